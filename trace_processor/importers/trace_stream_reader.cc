/*
 * Cuts the incoming chunks into packets and sends each one on, either to the tokenizer or, for a
 * compressed batch, through inflation and back into the same packet path. ParseTraceChunk deals
 * with a packet left over from the previous chunk, then lets ParseTraceBuffer walk what follows.
 * The two share `partial_`: ParseTraceBuffer appends a cut-off tail to it, and the next
 * ParseTraceChunk call completes and empties it before it parses further, so chunks have to arrive
 * in stream order. ParsePacketAt and ParseBatch call each other, with a depth count that ends the
 * recursion. The first error status stops the walk and goes back to the caller.
 */
#include "trace_processor/importers/trace_stream_reader.h"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>

namespace trace_processor {

using tracing::MakeErrorStatus;
using tracing::proto::WireType;

namespace {

constexpr uint8_t kPacketTag = 0x0a;  // field 1, length-delimited

// kIncomplete asks for more bytes and is not an error; kBad cannot be mended by further bytes.
enum class HeaderState { kIncomplete, kBad, kComplete };

// `size` and `length` describe the packet only in the state kComplete, and `error` is filled only
// for kBad.
struct PacketHeader {
  HeaderState state = HeaderState::kIncomplete;
  size_t size = 0;      // tag and varint bytes
  uint64_t length = 0;  // the packet's own bytes
  std::string error;
};

// Reads a varint of at most 10 bytes at data[0, size). Answers the number of bytes it took, or 0
// when the data ends first (`*overlong` set when 10 bytes were read and it had not ended).
size_t ReadVarint(const uint8_t* data, size_t size, uint64_t* value, bool* overlong) {
  uint64_t result = 0;
  *overlong = false;
  for (size_t i = 0; i < tracing::proto::kMaxVarIntSize; ++i) {
    if (i >= size)
      return 0;
    // Seven bits per byte, lowest group first: the bytes 0x96 0x01 give 22 | (1 << 7) = 150, and
    // the answer is 2 bytes taken.
    result |= static_cast<uint64_t>(data[i] & 0x7f) << (7 * i);
    if (!(data[i] & 0x80)) {
      *value = result;
      return i + 1;
    }
  }
  *overlong = true;
  return 0;
}

// The header of the packet whose first bytes are `bytes`.
PacketHeader ReadPacketHeader(const std::string& bytes) {
  PacketHeader header;
  if (bytes.empty())
    return header;
  if (static_cast<uint8_t>(bytes[0]) != kPacketTag) {
    header.state = HeaderState::kBad;
    header.error = "a packet split across chunks starts with byte " +
                   std::to_string(static_cast<uint8_t>(bytes[0])) + ", not a packet field";
    return header;
  }
  bool overlong = false;
  const size_t varint = ReadVarint(reinterpret_cast<const uint8_t*>(bytes.data()) + 1, bytes.size() - 1,
                                   &header.length, &overlong);
  if (overlong) {
    header.state = HeaderState::kBad;
    header.error = "a packet split across chunks has a length of more than 10 varint bytes";
    return header;
  }
  // Neither overlong nor finished: the length continues in bytes that have not arrived, so the
  // state stays kIncomplete.
  if (varint == 0)
    return header;
  if (header.length == 0) {
    header.state = HeaderState::kBad;
    header.error = "a packet split across chunks has length 0";
    return header;
  }
  if (header.length >= kMaxStreamPacketSize) {
    header.state = HeaderState::kBad;
    header.error = "a packet of " + std::to_string(header.length) + " bytes exceeds the 256 MiB limit";
    return header;
  }
  header.state = HeaderState::kComplete;
  // One tag byte plus the varint. For 0x0a 0x96 0x01 the size is 3 and the length 150, so the
  // whole packet takes 153 bytes.
  header.size = 1 + varint;
  return header;
}

}  // namespace

bool IsBatchDecompressorAvailable() { return true; }

// `*out` is written only on success. Each exit after inflateInit() has to pass inflateEnd(), or
// zlib's state leaks.
TraceStatus InflateBatch(const PacketBlob& input, size_t limit, PacketBlob* out) {
  // Inflate into a scratch buffer kept by the thread, then copy the result once into a buffer of
  // its exact size: no doubling copies and no zero-filling of the output.
  thread_local std::string scratch;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK)
    return MakeErrorStatus("the batch decompressor could not start");
  // The first guess is eight times the input, at least 4096 bytes and at most `limit`: 100 input
  // bytes ask for 4096, 1 MiB asks for 8 MiB. Room left by an earlier batch on this thread is
  // reused as it is.
  if (scratch.size() < std::min(limit, std::max<size_t>(4096, size_t{input.size()} * 8)))
    scratch.resize(std::min(limit, std::max<size_t>(4096, size_t{input.size()} * 8)));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = input.size();
  size_t produced = 0;
  int result = Z_OK;
  for (;;) {
    // The scratch buffer is full, so it doubles, capped at `limit`. Resizing may move the buffer,
    // which is why next_out is worked out again from `produced` in each round.
    if (produced == std::min(scratch.size(), limit)) {
      if (produced >= limit) {
        inflateEnd(&stream);
        return MakeErrorStatus("a compressed batch inflates to more than " + std::to_string(limit >> 20) + " MiB");
      }
      scratch.resize(std::min(limit, scratch.size() * 2));
    }
    const size_t room = std::min(scratch.size(), limit) - produced;
    stream.next_out = reinterpret_cast<Bytef*>(scratch.data() + produced);
    stream.avail_out = static_cast<uInt>(room);
    result = inflate(&stream, Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (result == Z_STREAM_END)
      break;
    // Z_BUF_ERROR means that no progress was possible. With input still left, the next round
    // brings more output room; with none left, more room would not help.
    if (result == Z_BUF_ERROR && stream.avail_in == 0)
      break;  // the input ended before the stream did
    if (result != Z_OK && result != Z_BUF_ERROR)
      break;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    return MakeErrorStatus(std::string("a compressed batch does not inflate: ") +
                           (result == Z_BUF_ERROR ? "the stream is truncated"
                            : stream.msg         ? stream.msg
                                                 : "zlib error " + std::to_string(result)));
  }
  *out = PacketBlob::Adopt(std::string(scratch.data(), produced));
  if (scratch.size() > (size_t{8} << 20))
    std::string().swap(scratch);  // do not keep a large batch's room
  return TraceStatus::Ok();
}

// With nothing pending, the chunk starts at a packet boundary and is parsed in place. Otherwise
// its first bytes belong to the packet in `partial_`.
TraceStatus TraceStreamReader::ParseTraceChunk(const PacketBlob& chunk) {
  if (partial_.empty())
    return ParseTraceBuffer(chunk);
  const uint8_t* cursor = chunk.data();
  size_t left = chunk.size();
  // Complete the pending packet's header a byte at a time, so that no byte past it is taken.
  PacketHeader header = ReadPacketHeader(partial_);
  while (header.state == HeaderState::kIncomplete) {
    if (left == 0)
      return TraceStatus::Ok();
    partial_.push_back(static_cast<char>(*cursor++));
    --left;
    header = ReadPacketHeader(partial_);
  }
  if (header.state == HeaderState::kBad)
    return MakeErrorStatus(header.error);
  const size_t total = header.size + header.length;
  if (partial_.size() > total)  // a pending packet holds only its own bytes
    return MakeErrorStatus("the pending packet holds " + std::to_string(partial_.size() - total) +
                           " bytes beyond its end");
  const size_t needed = total - partial_.size();
  if (left < needed) {
    partial_.append(reinterpret_cast<const char*>(cursor), left);
    return TraceStatus::Ok();
  }
  // `partial_` has to be empty before the packet is parsed, because ParseTraceBuffer() appends to
  // it whenever a buffer ends inside a field. The explicit clear() is needed since a moved-from
  // string has no specified content.
  std::string packet = std::move(partial_);
  partial_.clear();
  packet.append(reinterpret_cast<const char*>(cursor), needed);
  TraceStatus status = ParseTraceBuffer(PacketBlob::Adopt(std::move(packet)));
  if (!status.ok)
    return status;
  cursor += needed;
  left -= needed;
  if (left == 0)
    return TraceStatus::Ok();
  return ParseTraceBuffer(chunk.Slice(cursor, static_cast<uint32_t>(left)));
}

TraceStatus TraceStreamReader::ParseTraceBuffer(const PacketBlob& buffer) {
  ProtoDecoder decoder(buffer.data(), buffer.size());
  // One view walks the buffer's packets: no reference is taken and dropped for each packet.
  PacketBlob packet = buffer;
  for (;;) {
    ProtoFieldView field;
    const uint8_t* at = decoder.cursor;
    // The length is compared with the bytes left after the two header bytes, so a packet that runs
    // past the buffer falls through to the general reader and ends up as pending.
    if (decoder.end - at >= 2 && at[0] == kPacketTag && at[1] < 0x80 && at[1] <= decoder.end - at - 2) {
      // A packet of fewer than 128 bytes, as most are: its tag and a length of one byte.
      field.value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(at + 2));
      field.size = at[1];
      // Builds the field as the general reader would deliver it: the id in the low bits, the wire
      // type from bit 24 up.
      field.id_and_type = 1 | (static_cast<uint32_t>(WireType::kLengthDelimited) << 24);
      decoder.cursor = at + 2 + at[1];
    } else {
      field = ReadNextProtoField(decoder);
      if (!field.valid())
        break;
    }
    if (field.id() != 1)
      continue;
    if (field.type() != WireType::kLengthDelimited)
      return MakeErrorStatus("a trace field 1 is not length-delimited (wire type " +
                             std::to_string(static_cast<int>(field.type())) + ")");
    packet.MoveWithin(buffer, field.data(), field.size);
    TraceStatus status = ParsePacketAt(packet, 0);
    if (!status.ok)
      return status;
  }
  // The cursor stands at the start of the field that could not be read whole, so these bytes begin
  // with its tag, as ReadPacketHeader() expects.
  if (decoder.bytes_left() != 0)
    partial_.append(reinterpret_cast<const char*>(decoder.cursor), decoder.bytes_left());
  return TraceStatus::Ok();
}

TraceStatus TraceStreamReader::ParsePacketAt(const PacketBlob& packet, int depth) {
  const IndexedFieldDecoder decoder(packet.data(), packet.size(), kPacketHighestId);
  const ProtoFieldView batch = decoder.GetBytes(kPacketCompressedBatch);
  if (batch.valid())
    return ParseBatch(packet, batch, depth);
  return TokenizeDecodedPacket(&reader_, packet, decoder);
}

TraceStatus TraceStreamReader::ParseBatch(const PacketBlob& packet, const ProtoFieldView& batch, int depth) {
  if (!IsBatchDecompressorAvailable())
    return MakeErrorStatus("compressed packet batches cannot be read by this build");
  // Packets of the stream have depth 0 and those inside a batch one more than the batch. Batches
  // at depths 0 to 7 are unpacked; one at depth 8 is refused.
  if (depth >= kMaxBatchDepth)
    return MakeErrorStatus("compressed packet batches nest more than " + std::to_string(kMaxBatchDepth) + " deep");
  PacketBlob data;
  TraceStatus status = InflateBatch(packet.Slice(batch.data(), batch.size), kMaxBatchInflatedBytes, &data);
  if (!status.ok)
    return status;
  // A packet with content needs at least three bytes: tag, length and one byte. Anything shorter
  // is taken as an empty batch, and the loop below may read its first byte without a check.
  if (data.size() < 3)
    return TraceStatus::Ok();
  size_t position = 0;
  const uint8_t* bytes = data.data();
  const size_t size = data.size();
  for (;;) {
    if (bytes[position] != kPacketTag)
      return MakeErrorStatus("a batch holds byte " + std::to_string(bytes[position]) + " at offset " +
                             std::to_string(position) + " where a packet should start");
    uint64_t length = 0;
    bool overlong = false;
    const size_t varint = ReadVarint(bytes + position + 1, size - position - 1, &length, &overlong);
    if (varint == 0)
      return MakeErrorStatus("a batch packet at offset " + std::to_string(position) + " has a malformed length");
    const size_t start = position + 1 + varint;
    // Comparing with the remaining size, instead of adding `length` to `start`, keeps a huge
    // length from wrapping around.
    if (length > size - start)
      return MakeErrorStatus("a batch packet at offset " + std::to_string(position) + " runs past the batch");
    status = ParsePacketAt(data.Slice(bytes + start, static_cast<uint32_t>(length)), depth + 1);
    if (!status.ok)
      return status;
    position = start + length;
    // One or two leftover bytes cannot hold a packet with content, so they end the batch without
    // an error.
    if (size - position <= 2)
      return TraceStatus::Ok();
  }
}

}  // namespace trace_processor
