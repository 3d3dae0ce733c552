/*
 * Puts a length header before outgoing data and cuts the incoming byte stream back into packets.
 * Received bytes gather in rx_ until ProcessReceivePackets moves complete frames to ready_, which
 * getRecvData empties in arrival order. An oversized length sets failed_, which stops receiving
 * and cutting until ResetReceive.
 */
#include "zavt/zavproto.h"

#include "zavt/byte_order.h"
#include "zavt/one_line_json.h"

namespace ZAVT {

std::string ZavprotoFrame(std::string_view data) {
  const auto n = static_cast<uint32_t>(data.size());
  std::string frame;
  frame.reserve(kZavprotoHeaderBytes + data.size());
  // High byte first, as make32 reads it back: 258 bytes of data give the header 00 00 01 02.
  frame += static_cast<char>(n >> 24);
  frame += static_cast<char>(n >> 16);
  frame += static_cast<char>(n >> 8);
  frame += static_cast<char>(n);
  frame.append(data);
  return frame;
}

std::string ZavprotoJsonText(const nlohmann::json& value) { return OneLineJsonText(value); }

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
      // Packets cut before the bad length stay in ready_ and can still be taken.
      rx_.clear();
      return -1;
    }
    // The header stays in rx_ with the partial data, so the next call reads the length again: 10
    // bytes held and a length of 8 leave 6, too few.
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
  // Only one packet is kept; a spare already held is destroyed here.
  spare_ = std::move(packet);
}

void zavproto::ResetReceive() {
  rx_.clear();
  ready_.clear();
  failed_ = false;
  error_.clear();
}

}  // namespace ZAVT
