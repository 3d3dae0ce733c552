#include "zavt/zavproto.h"

#include <cmath>
#include <cstdio>

#include "zavt/byte_order.h"
#include "zavt/u_string.h"

namespace ZAVT {
namespace {

// Bytes a text may hold as they are; the others may need an escape.
bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c != 0xe2; }

void appendText(std::string_view raw, std::string& out) {
  const std::string text = RepairUtf8(raw);
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text, i, run - i);
    if (run == text.size()) break;
    i = run;
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c <= 0x1f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else if (i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          // The line and paragraph separators, which some readers take for
          // line ends.
          out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void appendValue(const nlohmann::json& value, std::string& out) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      const char* separator = "";
      for (auto it = value.begin(); it != value.end(); ++it) {
        out += separator;
        appendText(it.key(), out);
        out += ": ";
        appendValue(it.value(), out);
        separator = ", ";
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      const char* separator = "";
      for (const nlohmann::json& element : value) {
        out += separator;
        appendValue(element, out);
        separator = ", ";
      }
      out += ']';
      return;
    }
    case Type::string:
      appendText(value.get_ref<const std::string&>(), out);
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case Type::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", d);
      out += text;
      return;
    }
    default:
      out += "null";
      return;
  }
}

}  // namespace

std::string ZavprotoFrame(std::string_view data) {
  const auto n = static_cast<uint32_t>(data.size());
  std::string frame;
  frame.reserve(kZavprotoHeaderBytes + data.size());
  frame += static_cast<char>(n >> 24);
  frame += static_cast<char>(n >> 16);
  frame += static_cast<char>(n >> 8);
  frame += static_cast<char>(n);
  frame.append(data);
  return frame;
}

std::string ZavprotoJsonText(const nlohmann::json& value) {
  std::string out;
  appendValue(value, out);
  return out;
}

void zavproto::json_pack(const nlohmann::json& message) { pack(ZavprotoJsonText(message)); }

void zavproto::pack(std::string_view data) { tx_ = ZavprotoFrame(data); }

void zavproto::receivePacket(const void* bytes, int count) {
  if (failed_ || bytes == nullptr || count <= 0) return;
  rx_.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
}

int zavproto::ProcessReceivePackets() {
  if (failed_) return -1;
  size_t at = 0;
  while (rx_.size() - at >= kZavprotoHeaderBytes) {
    const uint32_t len = make32(reinterpret_cast<const unsigned char*>(rx_.data() + at));
    if (len > kZavprotoMaxData) {
      // The data is never read: a length this large is corruption or abuse,
      // and the stream has no way to find the next frame after it.
      failed_ = true;
      error_ = "a packet announced " + std::to_string(len) + " bytes, more than the " +
               std::to_string(kZavprotoMaxData) + " allowed";
      rx_.clear();
      return -1;
    }
    if (rx_.size() - at - kZavprotoHeaderBytes < len) break;
    std::unique_ptr<zavproto_packet> packet = spare_ ? std::move(spare_) : std::make_unique<zavproto_packet>();
    packet->data.assign(rx_, at + kZavprotoHeaderBytes, len);
    packet->len = len;
    ready_.push_back(std::move(packet));
    at += kZavprotoHeaderBytes + len;
  }
  rx_.erase(0, at);
  return ReceiveDataCount();
}

std::unique_ptr<zavproto_packet> zavproto::getRecvData() {
  if (ready_.empty()) return nullptr;
  std::unique_ptr<zavproto_packet> packet = std::move(ready_.front());
  ready_.pop_front();
  return packet;
}

void zavproto::freeRecvData(std::unique_ptr<zavproto_packet> packet) {
  if (!packet) return;
  packet->data.clear();
  packet->len = 0;
  spare_ = std::move(packet);
}

void zavproto::ResetReceive() {
  rx_.clear();
  ready_.clear();
  failed_ = false;
  error_.clear();
}

}  // namespace ZAVT
