// The messages of a frame channel: a 32-byte header followed by a payload record.
//
//   offset 0  u32 header size (32)      offset 16 u32 flags (1 expects a reply, 2 is a reply,
//   offset 4  u32 header version (1)              4 synchronous, 8 reserved)
//   offset 8  u32 endpoint              offset 20 u32 trace id
//   offset 12 u32 method                offset 24 u64 request id
//
// All integers are little-endian. Payloads are records read field by field by PayloadReader, which
// checks every length against what is left; handles travel beside the bytes and are named in the
// payload by their index.
#ifndef BRONTILE_ENGINE_COMMON_CHANNEL_MESSAGE_H_
#define BRONTILE_ENGINE_COMMON_CHANNEL_MESSAGE_H_

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/core/driver_object.h"

namespace engine {

inline constexpr uint32_t kChannelHeaderSize = 32;
inline constexpr uint32_t kChannelHeaderVersion = 1;
inline constexpr uint32_t kFlagExpectsReply = 1;
inline constexpr uint32_t kFlagIsReply = 2;
inline constexpr uint32_t kFlagIsSync = 4;
inline constexpr uint32_t kFlagReserved = 8;

struct ChannelMessage {
  uint32_t endpoint = 0;
  uint32_t method = 0;
  uint32_t flags = 0;
  uint32_t trace_id = 0;
  uint64_t request_id = 0;
  std::string payload;
};

// The header and payload as bytes.
std::string SerializeChannelMessage(const ChannelMessage& message);
// Null, with the reason in `error`, for bytes that are not a well-formed message: too short, a
// header size or version other than ours, unknown flag bits, a reply that also expects one, or a
// synchronous request that expects none.
std::optional<ChannelMessage> ParseChannelMessage(std::string_view bytes, std::string* error);

class PayloadWriter {
 public:
  PayloadWriter& U32(uint32_t value);
  PayloadWriter& I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }
  PayloadWriter& F32(float value) { return U32(std::bit_cast<uint32_t>(value)); }
  PayloadWriter& U64(uint64_t value);
  PayloadWriter& Bool(bool value);
  // A u32 length, then the bytes.
  PayloadWriter& String(std::string_view value);
  // The handle is carried beside the payload; the payload holds its index.
  PayloadWriter& Handle(ipc::core::IpcHandle handle);

  const std::string& bytes() const { return bytes_; }
  std::string TakeBytes() { return std::move(bytes_); }
  std::vector<ipc::core::IpcHandle>& handles() { return handles_; }

 private:
  std::string bytes_;
  std::vector<ipc::core::IpcHandle> handles_;
};

// Reads a payload. Every read answers false once the payload is too short (and from then on);
// nothing is read past the end.
class PayloadReader {
 public:
  PayloadReader(std::string_view bytes, std::vector<ipc::core::IpcHandle>* handles = nullptr)
      : bytes_(bytes), handles_(handles) {}

  bool U32(uint32_t* value);
  bool I32(int32_t* value);
  bool F32(float* value);
  bool U64(uint64_t* value);
  bool Bool(bool* value);
  bool String(std::string* value);
  // The same without a copy: a view into the payload.
  bool StringView(std::string_view* value);
  // Takes the handle at the index read; false for an index with no handle or one taken before.
  bool Handle(ipc::core::IpcHandle* handle);
  // What is left to read, and every handle not taken yet (the reader gives them up).
  std::string_view Remaining() const { return ok_ ? bytes_.substr(at_) : std::string_view(); }
  std::vector<ipc::core::IpcHandle> TakeHandles();
  // True when every byte was read (a message of ours carries nothing after its last field).
  bool AtEnd() const { return ok_ && at_ == bytes_.size(); }
  bool ok() const { return ok_; }

 private:
  bool Take(size_t count, const char** data);

  std::string_view bytes_;
  std::vector<ipc::core::IpcHandle>* handles_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_CHANNEL_MESSAGE_H_
