/*
 * Runs a simulated hub on loopback, answering the same command packets over HTTPS and over a
 * framed link. Each request is journaled on arrival, passed through the fault rules, run by the
 * handler registered for its first two bytes, perhaps spoiled or held by a rule, and then entered
 * in the journal as answered. Handlers work on the shared records, device and files through the
 * simulator reference they are given. lifeMutex_ serialises starting and stopping, while mutex_
 * guards the down flag and the handler tables; where both are needed, lifeMutex_ is taken first.
 */
#include "hub_simulator.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "zavt/hub_wire_format.h"
#include "zavt/time_seam.h"

namespace hubsim {
namespace {

using namespace ZAVT::hubwire;

// Names of the rules the fault setters keep.
constexpr const char* kBusyRule = "setBusy";
constexpr const char* kDelayRule = "setReplyDelayMs";
constexpr const char* kHttpRule = "setHttpStatus";
constexpr const char* kCertificateRule = "useWrongCertificate";
constexpr const char* kListeningRule = "setListening";

// What a garbage rule sends over HTTPS in place of each reply byte.
constexpr char kGarbageByte = static_cast<char>(0xA5);
// How long the simulator's certificates are valid.
constexpr int kPkiDays = 30;

bool isLoopback(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

int64_t wallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string ruleNote(const FaultRule& rule) {
  return std::string(FaultKindName(rule.kind)) + " (rule " + std::to_string(rule.id) + ")";
}

FaultRule simpleRule(FaultKind kind, int times) {
  FaultRule r;
  r.kind = kind;
  r.times = times;
  return r;
}

// Drop, reset and blackhole end an exchange alike on both transports: the
// connection closed or reset with nothing written (a blackhole holds it
// first, until the rule is released). True when `rule` is one of them;
// `reply` then says which, and the journal has the answer.
template <class Reply>
bool endsUnanswered(const FaultRule& rule, FaultRules& rules, Journal& journal, uint64_t sequence,
                    Reply& reply) {
  switch (rule.kind) {
    case FaultKind::blackhole:
      // The hold comes before the shared drop step, so the connection stays open and silent until
      // the rule is released.
      rules.hold(rule.id, kForeverTimes);
      [[fallthrough]];
    case FaultKind::drop:
      reply.drop = true;
      break;
    case FaultKind::reset:
      reply.reset = true;
      break;
    default:
      return false;
  }
  journal.answer(sequence, 0, "", ruleNote(rule));
  return true;
}

}  // namespace

// The reply echoes the first three request bytes and puts the status at byte 3, so data starts at
// byte 4. A two-byte request is padded with a zero to keep that layout.
std::string ReplyPacket(const std::string& request, uint8_t status, const std::string& data) {
  std::string out = request.substr(0, 3);
  out.resize(3, '\0');
  out += static_cast<char>(status);
  out += data;
  return out;
}

// Appends the highest byte first: 300 becomes 00 00 01 2C.
void PutU32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The callbacks capture this, so the simulator must stay at one address while its listeners exist.
HubSimulator::HubSimulator(SimulatorOptions options)
    : options_(std::move(options)),
      listener_([this](const vantor::http::Request& request) { return handle(request); }),
      link_([this](const LinkRequest& request) { return handleLink(request); }),
      events_([this](int connection) {
        JournalEntry entry;
        entry.wallMs = wallMs();
        entry.nominalMs = vantor::timeseam::monotonicMs();
        entry.connection = connection;
        entry.method = kEventMethod;
        // A keep-alive has nothing to wait for, so its entry is added and answered in one step.
        journal_.answer(journal_.add(std::move(entry)), 0, "", kKeepAliveNote);
      }) {}

HubSimulator::~HubSimulator() { stop(); }

bool HubSimulator::start(std::string* error) {
  if (!isLoopback(options_.address)) {
    if (error) *error = "the simulator serves loopback addresses only, not " + options_.address;
    return false;
  }
  if (options_.dir.empty()) {
    // mkdtemp rewrites the X characters in place, so this must be a writable array. The resulting
    // path is kept in options_.dir, and a later start uses the same folder.
    char pattern[] = "/tmp/hubsim-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      if (error) *error = "cannot make a folder under /tmp";
      return false;
    }
    options_.dir = pattern;
  }
  std::vector<std::string> names = {options_.address, "localhost"};
  if (options_.address != "127.0.0.1") names.push_back("127.0.0.1");
  // The hub's certificate, and a second one for the same names signed by an
  // unrelated CA, to play a hub the client must not trust.
  pki_ = vantor::pki::WriteServerChain(options_.dir,
                                       {"hub simulator test CA", names, kPkiDays, "ca", "hub"});
  const vantor::pki::ChainFiles wrong = vantor::pki::WriteServerChain(
      options_.dir, {"unrelated CA", names, kPkiDays, "wrong-ca", "wrong-hub"});
  if (!pki_.ok() || !wrong.ok()) {
    if (error) *error = !pki_.ok() ? pki_.error : wrong.error;
    return false;
  }
  if (!listener_.setCertificate(pki_.certFile, pki_.keyFile, error)) return false;
  // The callback leaves the choice of certificate to the rules, so a tls rule can take effect
  // without restarting the listener.
  if (!listener_.setSecondCertificate(wrong.certFile, wrong.keyFile,
                                      [this] { return rules_.takeHandshake(); }, error))
    return false;
  std::lock_guard life(lifeMutex_);
  started_ = true;
  downByRule_ = rules_.has(FaultKind::down);
  // A down rule set before the start is a success with no listener open. started_ is already true,
  // so lifting the rule lets reconcile() open them.
  if (downByRule_) return true;
  rules_.reopen();
  {
    std::lock_guard lock(mutex_);
    down_ = false;
  }
  if (!listener_.start(options_.address, options_.port, error)) return false;
  // A negative port leaves the link switched off. On failure, whatever was started before is
  // stopped again, so a failed start leaves no listener running; the event and kiosk steps below
  // do the same.
  if (options_.linkPort >= 0 && !link_.start(options_.address, options_.linkPort, error)) {
    listener_.stop();
    return false;
  }
  if (options_.eventPort >= 0 && !events_.start(options_.address, options_.eventPort, error)) {
    listener_.stop();
    link_.stop();
    return false;
  }
  if (options_.kioskPort >= 0 && !kiosk_.start(options_.address, options_.kioskPort, error)) {
    listener_.stop();
    link_.stop();
    events_.stop();
    return false;
  }
  return true;
}

void HubSimulator::stop() {
  std::lock_guard life(lifeMutex_);
  // Cleared first so that a later rule change cannot bring the listeners back through reconcile().
  started_ = false;
  takeDown();
}

// Call with lifeMutex_ held. The order matters: the down flag makes new requests drop, release()
// wakes those held by a rule, and only then can the stops join their connections. Stopping first
// would wait on a request that is still being held.
void HubSimulator::takeDown() {
  {
    std::lock_guard lock(mutex_);
    down_ = true;
  }
  rules_.release();
  listener_.stop();
  link_.stop();
  events_.stop();
  kiosk_.stop();
}

// Call with lifeMutex_ held, after takeDown(). The rules are reopened and the down flag cleared
// before listening starts, or the first requests would be dropped.
bool HubSimulator::bringUp(std::string* error) {
  // takeDown() has joined every connection, so no request still waits on
  // the release.
  rules_.reopen();
  {
    std::lock_guard lock(mutex_);
    down_ = false;
  }
  // A port of 0 makes each listener reuse the port it had.
  if (!listener_.start(options_.address, listener_.port(), error)) return false;
  if (options_.linkPort >= 0 && !link_.start(options_.address, link_.port(), error)) return false;
  if (options_.eventPort >= 0 && !events_.start(options_.address, events_.port(), error))
    return false;
  if (options_.kioskPort >= 0 && !kiosk_.start(options_.address, kiosk_.port(), error))
    return false;
  return true;
}

// Brings the listeners in line with the rules and acts only on a change, so it may be called after
// any rule edit. With two down rules, removing one changes nothing; removing the second brings the
// hub up. Before start() and after stop() it does nothing.
bool HubSimulator::reconcile(std::string* error) {
  std::lock_guard life(lifeMutex_);
  if (!started_) return true;
  const bool down = rules_.has(FaultKind::down);
  if (down && !downByRule_) {
    downByRule_ = true;
    takeDown();
  } else if (!down && downByRule_) {
    downByRule_ = false;
    return bringUp(error);
  }
  return true;
}

bool HubSimulator::isDown() const {
  std::lock_guard lock(mutex_);
  return down_;
}

std::string HubSimulator::hubAddress() const {
  return options_.address + ":" + std::to_string(port());
}

std::string HubSimulator::commandUrl(int clientId) const {
  return CommandUrl(hubAddress(), clientId);
}

// Registering a pair again replaces its handler.
void HubSimulator::setCommand(char group, char command, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  commands_[{group, command}] = std::move(handler);
}

void HubSimulator::setRoute(const std::string& path, RouteHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

uint64_t HubSimulator::addRule(FaultRule rule, std::string* error) {
  const FaultKind kind = rule.kind;
  const uint64_t id = rules_.add(std::move(rule), error);
  if (id == 0) return 0;
  // The certificate is settled in the handshake, so open connections are dropped to make clients
  // shake hands again under the new rule.
  if (kind == FaultKind::tls) listener_.dropConnections();
  if (kind == FaultKind::down) reconcile(nullptr);
  return id;
}

bool HubSimulator::removeRule(uint64_t id) {
  const bool found = rules_.remove(id);
  // Needed because the removed rule may have been the last one holding the listeners down.
  reconcile(nullptr);
  return found;
}

void HubSimulator::clearRules() {
  rules_.clear();
  reconcile(nullptr);
}

// Rules go first so that reconcile() finds no down rule and reopens the listeners. Registered
// commands and routes stay.
bool HubSimulator::reset(std::string* error) {
  rules_.clear();
  records_.clear();
  device_.clear();
  files_.clear();
  journal_.clear();
  return reconcile(error);
}

void HubSimulator::setBusy(int times) { rules_.put(kBusyRule, simpleRule(FaultKind::busy, times)); }

void HubSimulator::setReplyDelayMs(int ms) {
  // Zero times is how the setters switch a rule off: 0 ms ends the delay, and other values apply
  // until changed.
  FaultRule r = simpleRule(FaultKind::delay, ms == 0 ? 0 : kForeverTimes);
  r.ms = ms;
  rules_.put(kDelayRule, r);
}

void HubSimulator::setHttpStatus(int status) {
  FaultRule r = simpleRule(FaultKind::http, status == 0 ? 0 : kForeverTimes);
  r.httpStatus = status;
  rules_.put(kHttpRule, r);
}

bool HubSimulator::useWrongCertificate(bool on, std::string*) {
  rules_.put(kCertificateRule, simpleRule(FaultKind::tls, on ? kForeverTimes : 0));
  // Dropped in both directions, so switching back also takes effect on the next connection.
  listener_.dropConnections();
  return true;
}

bool HubSimulator::setListening(bool up, std::string* error) {
  rules_.put(kListeningRule, simpleRule(FaultKind::down, up ? 0 : kForeverTimes));
  if (!reconcile(error)) return false;
  // The setter replaces only its own named rule. A down rule added through addRule() can still
  // keep the hub down, and the caller is told so instead of getting a false success.
  if (up && rules_.has(FaultKind::down)) {
    if (error) *error = "a down rule holds the listeners down";
    return false;
  }
  return true;
}

vantor::http::Reply HubSimulator::handle(const vantor::http::Request& request) {
  JournalEntry entry;
  entry.wallMs = wallMs();
  entry.nominalMs = vantor::timeseam::monotonicMs();
  entry.connection = request.connection;
  entry.method = request.method;
  entry.path = request.path;
  entry.query = request.query;
  entry.headers = request.headers;
  entry.body = request.body;
  entry.packet = DecodedPacket::decode(request.body);
  // Only command packets are matched on their fields.
  const DecodedPacket packet = entry.packet;
  const DecodedPacket* matchable =
      request.path == kCommandPath && packet.valid ? &packet : nullptr;
  // The entry is moved into the journal here, which is why the packet was copied out first;
  // matchable points at that copy. Adding it before any rule runs means that even a dropped
  // request is on record.
  const uint64_t sequence = journal_.add(std::move(entry));

  vantor::http::Reply reply;
  reply.contentType = "application/octet-stream";
  auto dropped = [&](const std::string& note) {
    reply.drop = true;
    journal_.answer(sequence, 0, "", note);
    return reply;
  };
  if (isDown()) return dropped("dropped unanswered");
  // Delay rules are taken in a pass of their own, so one request can be delayed and then also meet
  // another fault.
  if (auto delay = rules_.take(Transport::https, matchable, true)) {
    // A hold that ends by release instead of by time means the hub is going down or the rule was
    // lifted, so the request is not carried on.
    if (rules_.hold(delay->id, delay->ms) == FaultRules::Hold::released)
      return dropped("dropped unanswered");
  }

  std::optional<FaultRule> rule = rules_.take(Transport::https, matchable, false);
  if (rule) {
    if (endsUnanswered(*rule, rules_, journal_, sequence, reply)) return reply;
    switch (rule->kind) {
      case FaultKind::busy:
        reply.status = kHttpBusy;
        journal_.answer(sequence, kHttpBusy, "", "busy");
        return reply;
      case FaultKind::http:
        reply.status = rule->httpStatus;
        journal_.answer(sequence, rule->httpStatus, "", "forced status");
        return reply;
      case FaultKind::status:
        // The forced status is answered without running the command, so the hub's records and
        // device stay untouched.
        reply.body = rule->statusReply(request.body);
        journal_.answer(sequence, reply.status, reply.body, ruleNote(*rule));
        return reply;
      default:  // garbage and truncate spoil the reply below
        break;
    }
  }

  RouteHandler route;
  {
    // The handler is copied under the lock and called outside it, so it may itself call methods
    // that take mutex_, such as setRoute() or isDown().
    std::lock_guard lock(mutex_);
    if (auto it = routes_.find(request.path); it != routes_.end()) route = it->second;
  }
  std::string note;
  // The command path is tested first, so a route registered under that same path is not reached.
  if (request.path == kCommandPath) {
    if (request.method != "POST") {
      reply.status = 405;
      note = "not a POST";
    } else if (request.body.size() < 2) {
      // runCommand() reads bytes 0 and 1 without checking, so shorter bodies must stop here.
      reply.status = 400;
      note = "not a packet";
    } else {
      reply.body = runCommand(request.body, &note);
    }
  } else if (route) {
    // The route's reply replaces the whole prepared one, including its content type.
    reply = route(request, *this);
  } else {
    reply.status = 404;
    note = "no such path";
  }
  if (rule && rule->kind == FaultKind::garbage) {
    // The command has already run, so its effects stand even though the client gets only garbage.
    // An empty reply is filled up to kMinReplyLength, so there is always something to send.
    reply.body.assign(std::max<size_t>(reply.body.size(), kMinReplyLength), kGarbageByte);
    note = ruleNote(*rule);
  } else if (rule && rule->kind == FaultKind::truncate) {
    // The size test keeps resize() from lengthening a short reply with zero bytes.
    if (reply.body.size() > rule->length) reply.body.resize(rule->length);
    note = ruleNote(*rule);
  } else if (rule && rule->kind == FaultKind::late) {
    // The hub has done the work; only its answer is late.
    note = ruleNote(*rule);
    // Even when the held answer is dropped, the work done by the command remains, so a client that
    // repeats the request runs it twice.
    if (rules_.hold(rule->id, rule->ms) == FaultRules::Hold::released) {
      reply.drop = true;
      journal_.answer(sequence, 0, "", note + ": dropped unanswered");
      return reply;
    }
  }
  journal_.answer(sequence, reply.status, reply.body, note);
  return reply;
}

// The packet must have at least two bytes. note is written only for an unknown command, so callers
// start with an empty one.
std::string HubSimulator::runCommand(const std::string& packet, std::string* note) {
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = commands_.find({packet[0], packet[1]});
    if (it != commands_.end()) handler = it->second;
  }
  // mutex_ is free again here, so handlers can call back into the simulator.
  if (handler) return handler(packet, *this);
  *note = "unknown command";
  return ReplyPacket(packet, kStatusUnknownCommand);
}

// Takes the same path as handle(), but there is no URL or HTTP status: a request that cannot be
// used ends in a closed connection instead of an error reply.
LinkReply HubSimulator::handleLink(const LinkRequest& request) {
  JournalEntry entry;
  entry.wallMs = wallMs();
  entry.nominalMs = vantor::timeseam::monotonicMs();
  entry.connection = request.connection;
  entry.method = kLinkMethod;
  entry.body = request.packet;
  entry.packet = DecodedPacket::decode(request.packet);
  const DecodedPacket packet = entry.packet;
  const DecodedPacket* matchable = packet.valid ? &packet : nullptr;
  const uint64_t sequence = journal_.add(std::move(entry));

  LinkReply reply;
  auto dropped = [&](const std::string& note) {
    reply.drop = true;
    journal_.answer(sequence, 0, "", note);
    return reply;
  };
  // Broken frames leave before any rule is taken, so they do not use up a rule's count.
  if (request.badFrame) return dropped("bad frame: connection closed");
  if (isDown()) return dropped("dropped unanswered");
  if (request.packet.size() < 2) return dropped("not a packet: connection closed");
  if (auto delay = rules_.take(Transport::link, matchable, true)) {
    if (rules_.hold(delay->id, delay->ms) == FaultRules::Hold::released)
      return dropped("dropped unanswered");
  }

  std::optional<FaultRule> rule = rules_.take(Transport::link, matchable, false);
  std::string note;
  std::string body;
  if (rule) {
    if (endsUnanswered(*rule, rules_, journal_, sequence, reply)) return reply;
    if (rule->kind == FaultKind::status) {
      body = rule->statusReply(request.packet);
      note = ruleNote(*rule);
    }
  }
  // Runs the command unless a status rule has already supplied the body.
  if (body.empty()) body = runCommand(request.packet, &note);
  reply.bytes = EncodeFrame(body);
  if (rule && rule->kind == FaultKind::garbage) {
    // The check bytes sit just before the end byte.
    const size_t crc = reply.bytes.size() - 3;
    // In a 10-byte frame the bytes at 7 and 8 are inverted and the end byte at 9 stays. The frame
    // still looks complete, but its check must fail.
    reply.bytes[crc] = static_cast<char>(~reply.bytes[crc]);
    reply.bytes[crc + 1] = static_cast<char>(~reply.bytes[crc + 1]);
    note = ruleNote(*rule);
  } else if (rule && rule->kind == FaultKind::truncate) {
    // Start byte and length, then the packet only as far as the cut.
    reply.bytes.resize(std::min(reply.bytes.size(), 3 + rule->length));
    note = ruleNote(*rule);
  } else if (rule && rule->kind == FaultKind::late) {
    note = ruleNote(*rule);
    // dropped() sets the drop flag on the reply that already holds the frame, and journals it as
    // unanswered.
    if (rules_.hold(rule->id, rule->ms) == FaultRules::Hold::released) return dropped(note);
  }
  // The link has no status of its own, so 200 marks an answered request. The journal gets the body
  // before framing, so a spoiled or cut frame shows up only in the note, whereas handle() records
  // the spoiled body itself.
  journal_.answer(sequence, 200, body, note);
  return reply;
}

}  // namespace hubsim
