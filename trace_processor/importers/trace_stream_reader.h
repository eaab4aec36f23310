// Cuts a protobuf trace stream (field 1 packets of a Trace message, arriving in chunks of any size)
// into whole packets, unpacks compressed packet batches (packet field 50, zlib streams) and hands
// every packet to the tokenizer. A packet that lies wholly inside one chunk is a view of the chunk's
// buffer; only packets split across chunks are copied, once, into a buffer of their own.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STREAM_READER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STREAM_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "trace_processor/importers/packet_blob.h"
#include "trace_processor/importers/packet_tokenizer.h"

namespace trace_processor {

// Limits on what a batch may do: how deep batches nest and how large one inflates.
inline constexpr int kMaxBatchDepth = 8;
inline constexpr size_t kMaxBatchInflatedBytes = size_t{64} << 20;
// The largest packet the stream accepts (its length must fit a 4-byte varint).
inline constexpr uint64_t kMaxStreamPacketSize = uint64_t{1} << 28;

// True when compressed batches can be unpacked (the build has zlib).
bool IsBatchDecompressorAvailable();
// Inflates a zlib stream of at most `limit` bytes of output into a new blob.
TraceStatus InflateBatch(const PacketBlob& input, size_t limit, PacketBlob* out);

class TraceStreamReader {
 public:
  explicit TraceStreamReader(ImporterContext* context) : reader_(context) {}
  TraceStreamReader(const TraceStreamReader&) = delete;
  TraceStreamReader& operator=(const TraceStreamReader&) = delete;

  // The next chunk of the stream.
  TraceStatus ParseTraceChunk(const PacketBlob& chunk);
  // A buffer that starts at a packet boundary; a packet cut off at its end is kept as pending.
  TraceStatus ParseTraceBuffer(const PacketBlob& buffer);
  // One packet: a batch is unpacked, anything else goes to the tokenizer.
  TraceStatus ParsePacket(const PacketBlob& packet) { return ParsePacketAt(packet, 0); }

  // Bytes of a packet whose end has not arrived (left unparsed if the stream ends here).
  size_t pending_bytes() const { return partial_.size(); }
  PacketReader& packet_reader() { return reader_; }

 private:
  TraceStatus ParsePacketAt(const PacketBlob& packet, int depth);
  TraceStatus ParseBatch(const PacketBlob& packet, const ProtoFieldView& batch, int depth);

  PacketReader reader_;
  std::string partial_;  // the leading bytes of one packet, or empty at a packet boundary
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STREAM_READER_H_
