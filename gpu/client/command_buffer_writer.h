// The writer of a command set over the command stream helper: space for whole commands, commands
// written from their argument words, and the numbered buckets through which texts reach the
// service. A raster client and any other command-set client use it alike; it adds no state to
// the helper.
//
// Common commands of every set: 0x002 sets a bucket's size in bytes (0 frees the bucket), 0x004
// copies the data words that follow it into a bucket {bucket id, byte offset, byte count, data}.
#ifndef BRONTILE_GPU_CLIENT_COMMAND_BUFFER_WRITER_H_
#define BRONTILE_GPU_CLIENT_COMMAND_BUFFER_WRITER_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "gpu/client/command_stream_helper.h"

namespace gpu::client {

inline constexpr uint32_t kSetBucketSizeCommand = 0x002;
inline constexpr uint32_t kSetBucketDataImmediateCommand = 0x004;
// The most data bytes one bucket-data command carries.
inline constexpr uint32_t kBucketChunkBytes = 4096;

class CommandBufferWriter : public CommandStreamHelper {
 public:
  using CommandStreamHelper::CommandStreamHelper;

  // The first of `words` entries at the put offset (the caller fills them, header first), or null
  // when there is no room or `words` is 0 or above the largest command size; the caller then
  // drops its command.
  CommandEntry* ReserveCommandSpace(uint32_t words);
  // Header (size 1 + the arguments, `id`) and the arguments; false when the command was dropped.
  bool WriteCommand(uint32_t id, std::span<const uint32_t> arguments);
  bool WriteCommand(uint32_t id, std::initializer_list<uint32_t> arguments) {
    return WriteCommand(id, std::span<const uint32_t>(arguments.begin(), arguments.size()));
  }
  // As WriteCommand, then `data` as raw bytes padded with zeros to whole words.
  bool WriteCommandWithData(uint32_t id, std::span<const uint32_t> arguments,
                            std::span<const uint8_t> data);

  // Sizes bucket `bucket` to the text's first `max_bytes` bytes and copies them in.
  void PutBucketText(uint32_t bucket, std::string_view text, size_t max_bytes);
  void SetBucketSize(uint32_t bucket, uint32_t size);
};

// The arguments of a 16-byte name as four words of its raw bytes.
void NameToWords(const uint8_t name[16], uint32_t out[4]);

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_COMMAND_BUFFER_WRITER_H_
