/*
 * Plays the server side of an event bus on loopback: it greets clients, takes their identity,
 * decodes their packets and journals each step. In a connection, bytes go from run() through
 * consume() to the handler of the current stage. Once welcomed, the socket is entered in ready_,
 * where sendPacket() and sendRaw() find it, and serve() takes it out when run() ends. The mode is
 * copied when a connection starts, so a change affects later ones only, while the reading switch
 * acts on open ones too.
 */
#include "event_bus.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "zavt/tcp_client.h"
#include "zavt/zavproto.h"

namespace eventbus {
namespace {

using Clock = std::chrono::steady_clock;

// Bound on an identity: far above any real one, and the bus never buffers
// more for a client that sends no end.
constexpr size_t kMaxIdentityBytes = 64 * 1024;
// sendToReady() sends with the bus mutex held, so a larger value can also hold up other users of
// that mutex for longer.
constexpr int kSendTimeoutMs = 5000;
// How often a bus that does not read looks whether it reads again.
constexpr int kDeafLookMs = 20;

// Both directions of the JSON conversion use this table. A new Greeting needs a row here, or at()
// throws when the mode is written.
const std::map<Greeting, std::string>& greetingNames() {
  static const std::map<Greeting, std::string> names = {
      {Greeting::normal, "normal"},
      {Greeting::whoWithoutNewline, "who-without-newline"},
      {Greeting::welcomeWithoutNewline, "welcome-without-newline"},
      {Greeting::silent, "silent"}};
  return names;
}

// The length of the JSON object at the start of `text` (strings and escapes
// followed), 0 while it is incomplete, npos when the text does not start
// with an object.
size_t objectLength(const std::string& text) {
  if (text.empty()) return 0;
  if (text[0] != '{') return std::string::npos;
  // Braces and brackets share one count and are not matched by kind; only the end is sought, not
  // validity. In {"a":"}"}X the brace at index 6 is inside a string and skipped, and the one at
  // index 8 brings the depth to 0, so the length is 9.
  int depth = 0;
  bool inString = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return 0;
}

}  // namespace

nlohmann::json ModeToJson(const BusMode& mode) {
  return {{"greeting", greetingNames().at(mode.greeting)},
          {"closeAfterBytes", mode.closeAfterBytes}};
}

// Both pointers must be valid, since each failure writes its reason through `error` unchecked.
bool ModeFromJson(const nlohmann::json& json, BusMode* mode, std::string* error) {
  if (!json.is_object()) {
    *error = "the mode is an object with \"greeting\" and \"closeAfterBytes\"";
    return false;
  }
  // All changes go to a copy that is stored after the last check, so a refused body leaves the
  // mode as it was, and keys that are absent keep their values.
  BusMode read = *mode;
  if (json.contains("greeting")) {
    const nlohmann::json& g = json["greeting"];
    bool known = false;
    for (const auto& [value, name] : greetingNames()) {
      if (g.is_string() && g.get<std::string>() == name) {
        read.greeting = value;
        known = true;
      }
    }
    if (!known) {
      *error = "\"greeting\" is one of \"normal\", \"who-without-newline\", "
               "\"welcome-without-newline\", \"silent\"";
      return false;
    }
  }
  if (json.contains("closeAfterBytes")) {
    const nlohmann::json& n = json["closeAfterBytes"];
    // A number written as 2.0 is a float to the JSON library and is refused. A value of 0 means
    // that no byte limit applies.
    if (!n.is_number_integer() || n.get<int64_t>() < 0) {
      *error = "\"closeAfterBytes\" is a whole number, 0 or more";
      return false;
    }
    read.closeAfterBytes = n.get<int64_t>();
  }
  for (const auto& [key, value] : json.items()) {
    if (key != "greeting" && key != "closeAfterBytes") {
      *error = "unknown key \"" + key + "\"";
      return false;
    }
  }
  *mode = read;
  return true;
}

// One client connection, served on its own thread: the greeting, then
// packets until either side closes.
class BusConnection {
 public:
  BusConnection(EventBus& bus, int fd, int number, BusMode mode)
      : bus_(bus), fd_(fd), number_(number), mode_(mode) {}

  void run() {
    char buffer[8192];
    int64_t received = 0;
    for (;;) {
      int timeout = -1;
      if (welcomeAt_) {
        // Clamped at 0 because poll() takes a negative timeout as waiting without end, which is
        // what a deadline already past would give.
        timeout = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(*welcomeAt_ - Clock::now())
                   .count()));
      }
      // A bus that stops reading looks only for the end of the connection,
      // and for whether it reads again.
      const bool deaf = stage_ == Stage::packets && !bus_.reading();
      // Even with no events asked for, poll() reports a hang-up or an error. Unread data stays in
      // the kernel's buffers, so a client that keeps sending is held back in the end.
      pollfd p{fd_, static_cast<short>(deaf ? 0 : POLLIN), 0};
      const int rc = poll(&p, 1, deaf ? kDeafLookMs : timeout);
      if (rc < 0 && errno == EINTR) continue;
      // Must come before the next check, or each look of a deaf bus would be taken for the
      // identity deadline and send a welcome.
      if (rc == 0 && deaf) continue;
      if (rc == 0) {
        // No identity came, as a client that was not asked properly should
        // behave: welcome it.
        welcomeAt_.reset();
        if (!welcome()) return;
        continue;
      }
      const ssize_t n = rc < 0 ? -1 : recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // hello() waits for a byte after the plain greeting before it accepts it, so a client that
        // sends just that and closes has its greeting recorded here.
        if (stage_ == Stage::hello && in_ == ZAVT::kEventBusHelloPlain)
          journal("greeting", std::string(ZAVT::kEventBusHelloPlain));
        journal("disconnect", n == 0 ? "" : std::strerror(errno));
        return;
      }
      size_t take = static_cast<size_t>(n);
      // With a limit of 100 and 80 bytes received, a read of 50 is cut to 20. Those 20 are still
      // handled, then the connection closes; the other 30 are dropped.
      if (mode_.closeAfterBytes > 0)
        take = static_cast<size_t>(std::min<int64_t>(take, mode_.closeAfterBytes - received));
      received += static_cast<int64_t>(take);
      if (!consume(std::string_view(buffer, take))) return;
      if (mode_.closeAfterBytes > 0 && received >= mode_.closeAfterBytes) {
        journal("close", "after " + std::to_string(received) + " bytes");
        return;
      }
    }
  }

 private:
  // A connection only moves forward: from hello to identity to packets, from hello straight to
  // packets in plain mode, or from hello to silent, where it stays.
  enum class Stage { hello, identity, packets, silent };

  void journal(const char* kind, std::string text = "") {
    bus_.journal_.add(number_, kind, std::move(text));
  }

  bool reply(std::string_view text) {
    // A partial send counts as a failure.
    return u_tcp_send_wait(fd_, text.data(), static_cast<int>(text.size()), kSendTimeoutMs) ==
           static_cast<int>(text.size());
  }

  bool fail(const std::string& why) {
    journal("error", why);
    return false;
  }

  // Takes received bytes; false when the bus closes the connection.
  bool consume(std::string_view bytes) {
    if (stage_ == Stage::packets) return packets(bytes);
    if (stage_ == Stage::silent) {
      journal("bytes", std::string(bytes));
      return true;
    }
    in_.append(bytes);
    // These are separate tests rather than alternatives, because one read can hold the greeting,
    // the identity and the first packets. Each step removes its part from in_ and the next goes on
    // with the rest.
    if (stage_ == Stage::hello && !hello()) return false;
    if (stage_ == Stage::identity && !identity()) return false;
    if (stage_ == Stage::packets && !in_.empty()) {
      const std::string rest = std::move(in_);
      in_.clear();
      return packets(rest);
    }
    return true;
  }

  bool hello() {
    const std::string_view json = ZAVT::kEventBusHelloJson, plain = ZAVT::kEventBusHelloPlain;
    // The JSON greeting is tested first because it begins with the plain one.
    if (in_.rfind(json, 0) == 0) {
      in_.erase(0, json.size());
      journal("greeting", std::string(json));
      switch (mode_.greeting) {
        case Greeting::silent:
          stage_ = Stage::silent;
          if (!in_.empty()) journal("bytes", std::move(in_));
          in_.clear();
          return true;
        case Greeting::whoWithoutNewline:
          // The malformed question may get no answer, so run() welcomes the client at this time
          // unless an identity comes first.
          welcomeAt_ = Clock::now() + std::chrono::milliseconds(kNoIdentityGraceMs);
          stage_ = Stage::identity;
          return reply("WHO ARE YOU?");
        default:
          stage_ = Stage::identity;
          return reply(ZAVT::kEventBusWhoAreYou);
      }
    }
    if (in_.size() > plain.size() && in_.rfind(plain, 0) == 0) {
      // Plain mode: no reply is awaited, packets follow at once.
      in_.erase(0, plain.size());
      journal("greeting", std::string(plain));
      return ready();
    }
    // A start such as "CEV" waits for the next read, while text that departs from the greeting
    // ends the connection.
    if (json.substr(0, in_.size()) == in_) return true;  // more to come
    return fail("not a greeting: " + in_.substr(0, 64));
  }

  bool identity() {
    const size_t length = objectLength(in_);
    if (length == std::string::npos) return fail("the identity is not a JSON object");
    if (length == 0) {
      if (in_.size() > kMaxIdentityBytes) return fail("the identity has no end");
      return true;
    }
    journal("identity", in_.substr(0, length));
    // What follows the object stays in in_, and consume() then treats it as packets.
    in_.erase(0, length);
    // Cancels the pending deadline; otherwise run() would welcome the same client again.
    welcomeAt_.reset();
    return welcome();
  }

  bool welcome() {
    const std::string_view text =
        mode_.greeting == Greeting::welcomeWithoutNewline ? "WELCOME" : ZAVT::kEventBusWelcome;
    if (!reply(text)) return fail("the welcome could not be sent");
    // The socket is registered only after the welcome has gone out, so a packet sent from another
    // thread cannot arrive ahead of it.
    return ready();
  }

  bool ready() {
    stage_ = Stage::packets;
    bus_.setReady(number_, fd_);
    return true;
  }

  bool packets(std::string_view bytes) {
    codec_.receivePacket(bytes.data(), static_cast<int>(bytes.size()));
    if (codec_.ProcessReceivePackets() < 0) return fail(codec_.Error());
    // One read can complete several packets or none, so the codec is drained until it has no more.
    while (codec_.ReceiveDataCount() > 0) {
      std::unique_ptr<ZAVT::zavproto_packet> packet = codec_.getRecvData();
      journal("message", packet->data);
      codec_.freeRecvData(std::move(packet));
    }
    return true;
  }

  EventBus& bus_;
  const int fd_;
  const int number_;
  const BusMode mode_;
  Stage stage_ = Stage::hello;
  std::string in_;  // greeting bytes not yet understood
  // Set while the bus waits for an identity it did not ask for properly.
  std::optional<Clock::time_point> welcomeAt_;
  ZAVT::zavproto codec_;
};

EventBus::~EventBus() { stop(); }

bool EventBus::start(const std::string& address, int port, std::string* error) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
    if (error) *error = "the event bus listens on loopback addresses only, not " + address;
    return false;
  }
  address_ = address;
  std::string why;
  if (!core_.start(address, port, &why)) {
    if (error) *error = why;
    return false;
  }
  return true;
}

void EventBus::stop() { core_.stop(); }

void EventBus::setMode(const BusMode& mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

BusMode EventBus::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

// The mode and the reading switch are restored before the connections drop, so a client that
// reconnects at once meets the normal greeting. The journal is cleared last, to take entries from
// the old connections with it.
void EventBus::reset() {
  setMode(BusMode{});
  reading_.store(true);
  dropConnections();
  journal_.clear();
}

int EventBus::sendPacket(const std::string& data) {
  // Clients get the framed bytes, while the journal shows the data before framing.
  return sendToReady(ZAVT::ZavprotoFrame(data), data);
}

int EventBus::sendRaw(const std::string& bytes) {
  return sendToReady(bytes, "(" + std::to_string(bytes.size()) + " bytes as they are)");
}

int EventBus::readyConnections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(ready_.size());
}

void EventBus::setReading(bool reading) { reading_.store(reading); }

int EventBus::sendToReady(const std::string& bytes, const std::string& journalText) {
  // Held over the whole loop, so two senders cannot mix their bytes on one socket and forget()
  // waits until the sends are done. A journal listener called from here runs with this mutex held
  // and must not call bus methods that take it, such as mode().
  std::lock_guard lock(mutex_);
  int reached = 0;
  for (const auto& [number, fd] : ready_) {
    // A connection that cannot take all the bytes is skipped and not counted; it stays listed
    // until its own thread removes it.
    if (u_tcp_send_wait(fd, bytes.data(), static_cast<int>(bytes.size()), kSendTimeoutMs) !=
        static_cast<int>(bytes.size()))
      continue;
    journal_.add(number, "sent", journalText);
    ++reached;
  }
  return reached;
}

bool EventBus::serve(int fd, int number) {
  journal_.add(number, "connect");
  BusConnection connection(*this, fd, number, mode());
  connection.run();
  // Must happen before the return, so that no sender still finds the descriptor listed once this
  // connection is over. A connection that never became ready has no entry, and erasing it does
  // nothing.
  forget(number);
  return false;
}

void EventBus::setReady(int number, int fd) {
  std::lock_guard lock(mutex_);
  // Keyed by connection number because the system reuses descriptors, so a late removal cannot hit
  // a newer client.
  ready_[number] = fd;
}

void EventBus::forget(int number) {
  std::lock_guard lock(mutex_);
  ready_.erase(number);
}

}  // namespace eventbus
