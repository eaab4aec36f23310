/*
 * Writes whole commands into the space the stream helper hands out: a header word, the argument
 * words, then optional data bytes. Plain commands, bucket sizes and bucket texts all pass through
 * WriteCommandWithData, which reserves the full size before writing anything, so a refused command
 * leaves no partial entry.
 */
#include "gpu/client/command_buffer_writer.h"

#include <algorithm>
#include <cstring>

namespace gpu::client {

CommandEntry* CommandBufferWriter::ReserveCommandSpace(uint32_t words) {
  if (words == 0 || words > kMaxCommandSize) return nullptr;
  return GetSpace(static_cast<int32_t>(words));
}

bool CommandBufferWriter::WriteCommand(uint32_t id, std::span<const uint32_t> arguments) {
  return WriteCommandWithData(id, arguments, {});
}

bool CommandBufferWriter::WriteCommandWithData(uint32_t id, std::span<const uint32_t> arguments,
                                               std::span<const uint8_t> data) {
  // Counted in 64 bits so that huge spans cannot wrap past the limit. Three arguments and 5 data
  // bytes take 1 + 3 + 2 = 6 words.
  const uint64_t words = 1 + uint64_t{arguments.size()} + (uint64_t{data.size()} + 3) / 4;
  if (words > kMaxCommandSize) return false;
  CommandEntry* space = ReserveCommandSpace(static_cast<uint32_t>(words));
  if (space == nullptr) return false;
  space[0] = MakeCommandHeader(static_cast<uint32_t>(words), id);
  std::copy(arguments.begin(), arguments.end(), space + 1);
  if (!data.empty()) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(space + 1 + arguments.size());
    std::memcpy(bytes, data.data(), data.size());
    // Five bytes get 3 zeros; the outer remainder turns 4 into 0 when the data already fills its
    // last word.
    std::memset(bytes + data.size(), 0, (4 - data.size() % 4) % 4);
  }
  return true;
}

void CommandBufferWriter::PutBucketText(uint32_t bucket, std::string_view text, size_t max_bytes) {
  const uint32_t size = static_cast<uint32_t>(std::min(text.size(), max_bytes));
  SetBucketSize(bucket, size);
  // The size command goes first, then the chunks: 5000 bytes go as 4096 at offset 0 and 904 at
  // offset 4096. An empty text sends only the size.
  for (uint32_t offset = 0; offset < size; offset += kBucketChunkBytes) {
    const uint32_t count = std::min(kBucketChunkBytes, size - offset);
    const uint32_t arguments[] = {bucket, offset, count};
    WriteCommandWithData(kSetBucketDataImmediateCommand, arguments,
                         {reinterpret_cast<const uint8_t*>(text.data()) + offset, count});
  }
}

void CommandBufferWriter::SetBucketSize(uint32_t bucket, uint32_t size) {
  WriteCommand(kSetBucketSizeCommand, {bucket, size});
}

void NameToWords(const uint8_t name[16], uint32_t out[4]) { std::memcpy(out, name, 16); }

}  // namespace gpu::client
