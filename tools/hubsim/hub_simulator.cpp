#include "hub_simulator.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <chrono>

#include "zavt/hub_wire_format.h"
#include "zavt/time_seam.h"

namespace hubsim {
namespace {

using namespace ZAVT::hubwire;

bool isLoopback(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

int64_t wallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ReplyPacket(const std::string& request, uint8_t status, const std::string& data) {
  std::string out = request.substr(0, 3);
  out.resize(3, '\0');
  out += static_cast<char>(status);
  out += data;
  return out;
}

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

HubSimulator::HubSimulator(SimulatorOptions options)
    : options_(std::move(options)),
      listener_([this](const HttpRequest& request) { return handle(request); }) {}

HubSimulator::~HubSimulator() { stop(); }

bool HubSimulator::start(std::string* error) {
  if (!isLoopback(options_.address)) {
    if (error) *error = "the simulator serves loopback addresses only, not " + options_.address;
    return false;
  }
  if (options_.dir.empty()) {
    char pattern[] = "/tmp/hubsim-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      if (error) *error = "cannot make a folder under /tmp";
      return false;
    }
    options_.dir = pattern;
  }
  std::vector<std::string> names = {options_.address, "localhost"};
  if (options_.address != "127.0.0.1") names.push_back("127.0.0.1");
  pki_ = MakeHubPki(options_.dir, names);
  if (!pki_.ok) {
    if (error) *error = pki_.error;
    return false;
  }
  if (!listener_.setCertificate(pki_.certFile, pki_.keyFile, error)) return false;
  {
    std::lock_guard lock(mutex_);
    down_ = false;
  }
  return listener_.start(options_.address, options_.port, error);
}

void HubSimulator::stop() {
  releaseHeld();
  listener_.stop();
}

std::string HubSimulator::hubAddress() const {
  return options_.address + ":" + std::to_string(port());
}

std::string HubSimulator::commandUrl(int clientId) const {
  return CommandUrl(hubAddress(), clientId);
}

void HubSimulator::setCommand(char group, char command, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  commands_[{group, command}] = std::move(handler);
}

void HubSimulator::setRoute(const std::string& path, RouteHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

void HubSimulator::setBusy(int times) {
  std::lock_guard lock(mutex_);
  busy_ = times;
}

void HubSimulator::setReplyDelayMs(int ms) {
  {
    std::lock_guard lock(mutex_);
    delayMs_ = ms;
  }
  changed_.notify_all();
}

void HubSimulator::setHttpStatus(int status) {
  std::lock_guard lock(mutex_);
  httpStatus_ = status;
}

bool HubSimulator::useWrongCertificate(bool on, std::string* error) {
  return on ? listener_.setCertificate(pki_.wrongCertFile, pki_.wrongKeyFile, error)
            : listener_.setCertificate(pki_.certFile, pki_.keyFile, error);
}

bool HubSimulator::setListening(bool up, std::string* error) {
  if (!up) {
    stop();
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    down_ = false;
  }
  return listener_.start(options_.address, port(), error);
}

void HubSimulator::releaseHeld() {
  {
    std::lock_guard lock(mutex_);
    down_ = true;
    ++releases_;
  }
  changed_.notify_all();
}

bool HubSimulator::waitDelay() {
  std::unique_lock lock(mutex_);
  if (down_) return false;
  if (delayMs_ == 0) return true;
  const uint64_t releases = releases_;
  auto over = [&] { return releases_ != releases || delayMs_ == 0; };
  if (delayMs_ == kForever) {
    changed_.wait(lock, over);
  } else {
    changed_.wait_for(lock, std::chrono::milliseconds(delayMs_), over);
  }
  return releases_ == releases;
}

HttpReply HubSimulator::handle(const HttpRequest& request) {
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
  const uint64_t sequence = journal_.add(std::move(entry));

  HttpReply reply;
  if (!waitDelay()) {
    reply.drop = true;
    journal_.answer(sequence, 0, "", "dropped unanswered");
    return reply;
  }
  int forced = 0;
  RouteHandler route;
  {
    std::lock_guard lock(mutex_);
    forced = httpStatus_;
    if (forced == 0 && busy_ != 0) {
      if (busy_ > 0) --busy_;
      forced = kHttpBusy;
    }
    if (auto it = routes_.find(request.path); it != routes_.end()) route = it->second;
  }
  if (forced != 0) {
    reply.status = forced;
    journal_.answer(sequence, forced, "", forced == kHttpBusy ? "busy" : "forced status");
    return reply;
  }
  if (request.path == kCommandPath) return command(request, sequence);
  if (route) {
    reply = route(request, *this);
    journal_.answer(sequence, reply.status, reply.body, "");
    return reply;
  }
  reply.status = 404;
  journal_.answer(sequence, 404, "", "no such path");
  return reply;
}

HttpReply HubSimulator::command(const HttpRequest& request, uint64_t sequence) {
  HttpReply reply;
  if (request.method != "POST") {
    reply.status = 405;
    journal_.answer(sequence, 405, "", "not a POST");
    return reply;
  }
  if (request.body.size() < 4) {
    reply.status = 400;
    journal_.answer(sequence, 400, "", "not a packet");
    return reply;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = commands_.find({request.body[0], request.body[1]});
    if (it != commands_.end()) handler = it->second;
  }
  std::string note;
  if (handler) {
    reply.body = handler(request.body, *this);
  } else {
    reply.body = ReplyPacket(request.body, kStatusUnknownCommand);
    note = "unknown command";
  }
  journal_.answer(sequence, reply.status, reply.body, note);
  return reply;
}

}  // namespace hubsim
