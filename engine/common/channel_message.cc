/*
 * Turns a ChannelMessage into bytes and back, and packs and unpacks payload fields. Both
 * directions share the little-endian helpers at the top, so the field order in
 * SerializeChannelMessage and the offsets in ParseChannelMessage must change together.
 * PayloadWriter gathers bytes and handles side by side; PayloadReader walks the bytes with a
 * cursor that Take alone advances, and a failed read clears a flag that is not set again.
 */
#include "engine/common/channel_message.h"

#include <cstring>

namespace engine {
namespace {

// Lowest byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
void PutU64(std::string* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
uint32_t GetU32(const char* p) {
  uint32_t value = 0;
  // The uint8_t cast stops sign extension: where char is signed, byte 0x80 would otherwise widen
  // to 0xFFFFFF80 and spoil the higher bytes.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return value;
}
uint64_t GetU64(const char* p) {
  return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

}  // namespace

std::string SerializeChannelMessage(const ChannelMessage& message) {
  std::string out;
  out.reserve(kChannelHeaderSize + message.payload.size());
  PutU32(&out, kChannelHeaderSize);
  PutU32(&out, kChannelHeaderVersion);
  PutU32(&out, message.endpoint);
  PutU32(&out, message.method);
  PutU32(&out, message.flags);
  PutU32(&out, message.trace_id);
  PutU64(&out, message.request_id);
  out += message.payload;
  return out;
}

std::optional<ChannelMessage> ParseChannelMessage(std::string_view bytes, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<ChannelMessage> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Must come first, since the fixed-offset reads below reach up to byte 31.
  if (bytes.size() < kChannelHeaderSize) return fail("message shorter than its header");
  const char* p = bytes.data();
  if (GetU32(p) != kChannelHeaderSize) return fail("unexpected header size");
  if (GetU32(p + 4) != kChannelHeaderVersion) return fail("unexpected header version");
  ChannelMessage message;
  message.endpoint = GetU32(p + 8);
  message.method = GetU32(p + 12);
  message.flags = GetU32(p + 16);
  message.trace_id = GetU32(p + 20);
  message.request_id = GetU64(p + 24);
  constexpr uint32_t kKnownFlags = kFlagExpectsReply | kFlagIsReply | kFlagIsSync | kFlagReserved;
  if (message.flags & ~kKnownFlags) return fail("unknown flag bits");
  if ((message.flags & kFlagIsReply) && (message.flags & kFlagExpectsReply))
    return fail("a reply that expects a reply");
  // Flags of 4 alone fail here, while 5 (a request) and 6 (its reply) pass.
  if ((message.flags & kFlagIsSync) && !(message.flags & (kFlagExpectsReply | kFlagIsReply)))
    return fail("a synchronous request that expects no reply");
  message.payload = std::string(bytes.substr(kChannelHeaderSize));
  return message;
}

PayloadWriter& PayloadWriter::U32(uint32_t value) {
  PutU32(&bytes_, value);
  return *this;
}
PayloadWriter& PayloadWriter::U64(uint64_t value) {
  PutU64(&bytes_, value);
  return *this;
}
PayloadWriter& PayloadWriter::Bool(bool value) {
  bytes_.push_back(value ? 1 : 0);
  return *this;
}
PayloadWriter& PayloadWriter::String(std::string_view value) {
  PutU32(&bytes_, static_cast<uint32_t>(value.size()));
  bytes_.append(value);
  return *this;
}
PayloadWriter& PayloadWriter::Handle(ipc::core::IpcHandle handle) {
  // The index is written before the push, so the first handle is named 0.
  PutU32(&bytes_, static_cast<uint32_t>(handles_.size()));
  handles_.push_back(handle);
  return *this;
}

bool PayloadReader::Take(size_t count, const char** data) {
  // Comparing with what is left, rather than adding count to at_, cannot overflow; at_ never
  // passes the size, so the subtraction does not wrap.
  if (!ok_ || bytes_.size() - at_ < count) {
    ok_ = false;
    return false;
  }
  *data = bytes_.data() + at_;
  at_ += count;
  return true;
}

bool PayloadReader::U32(uint32_t* value) {
  const char* p = nullptr;
  if (!Take(4, &p)) return false;
  *value = GetU32(p);
  return true;
}
bool PayloadReader::F32(float* value) {
  uint32_t raw = 0;
  if (!U32(&raw)) return false;
  *value = std::bit_cast<float>(raw);
  return true;
}

bool PayloadReader::I32(int32_t* value) {
  uint32_t raw = 0;
  if (!U32(&raw)) return false;
  *value = static_cast<int32_t>(raw);
  return true;
}
bool PayloadReader::U64(uint64_t* value) {
  const char* p = nullptr;
  if (!Take(8, &p)) return false;
  *value = GetU64(p);
  return true;
}
bool PayloadReader::Bool(bool* value) {
  const char* p = nullptr;
  if (!Take(1, &p)) return false;
  // Only 0 and 1 are accepted, and any other byte fails the reader for good, as a short payload
  // does.
  if (static_cast<uint8_t>(*p) > 1) {
    ok_ = false;
    return false;
  }
  *value = *p == 1;
  return true;
}
bool PayloadReader::String(std::string* value) {
  std::string_view view;
  if (!StringView(&view)) return false;
  value->assign(view);
  return true;
}
bool PayloadReader::StringView(std::string_view* value) {
  uint32_t length = 0;
  if (!U32(&length)) return false;
  const char* p = nullptr;
  // Take checks the length before anything uses it, so a huge value fails without an allocation.
  // The view is valid only while the payload's bytes are.
  if (!Take(length, &p)) return false;
  *value = std::string_view(p, length);
  return true;
}

std::vector<ipc::core::IpcHandle> PayloadReader::TakeHandles() {
  if (!handles_) return {};
  std::vector<ipc::core::IpcHandle> taken = *handles_;
  // The slots are zeroed but not removed, so a later Handle call finds them taken.
  for (ipc::core::IpcHandle& handle : *handles_) handle = 0;
  return taken;
}

bool PayloadReader::Handle(ipc::core::IpcHandle* handle) {
  uint32_t index = 0;
  if (!U32(&index)) return false;
  // Zero marks an empty or taken slot, which is why naming the same index twice fails the second
  // time.
  if (!handles_ || index >= handles_->size() || (*handles_)[index] == 0) {
    ok_ = false;
    return false;
  }
  *handle = std::exchange((*handles_)[index], 0);
  return true;
}

}  // namespace engine
