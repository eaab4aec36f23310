// The first pass over each packet of a protobuf trace: keeps the packet's sequence state current,
// imports clock snapshots, works out the packet's trace-time timestamp, offers the packet to the
// importer modules of its fields and queues it in the sorter.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_PACKET_TOKENIZER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_PACKET_TOKENIZER_H_

#include <cstdint>
#include <optional>

#include "trace_processor/importers/importer_context.h"

namespace trace_processor {

// Packet fields read by the tokenizer.
enum PacketField : uint32_t {
  kPacketClockThreeMarker = 5,
  kPacketClockSnapshot = 6,
  kPacketTimestamp = 8,
  kPacketSequenceId = 10,
  kPacketUnobserved = 11,
  kPacketInternedData = 12,
  kPacketSequenceFlags = 13,
  kPacketConfiguration = 33,
  kPacketIncrementalStateCleared = 41,
  kPacketPreviousPacketDropped = 42,
  kPacketCompressedBatch = 50,
  kPacketClockThreeMarkerToo = 51,
  kPacketTimestampClockId = 58,
  kPacketDefaults = 59,
  kPacketTimedRecord = 69,
  kPacketRecord72 = 72,
  kPacketFirstOnSequence = 87,
};
inline constexpr uint32_t kPacketHighestId = 900;
inline constexpr uint64_t kSequenceFlagStateCleared = 1;
inline constexpr uint64_t kSequenceFlagNeedsState = 2;

// Reads packets into one import's context.
class PacketReader {
 public:
  explicit PacketReader(ImporterContext* context) : context_(context), sequences_(&context->stats) {}

  ImporterContext* context() const { return context_; }
  SequenceTable& sequences() { return sequences_; }
  int64_t latest_timestamp() const { return latest_timestamp_; }
  void set_latest_timestamp(int64_t timestamp) { latest_timestamp_ = timestamp; }
  // Where the reader is in its input (given to the packet observer for dropped packets).
  void set_position(uint32_t chunk, uint32_t packet) { position_ = {chunk, packet}; }
  std::pair<uint32_t, uint32_t> position() const { return position_; }
  // The name of a built-in clock.
  std::optional<StringId> ClockName(uint64_t clock_id);

 private:
  ImporterContext* context_;
  SequenceTable sequences_;
  int64_t latest_timestamp_ = 0;
  std::pair<uint32_t, uint32_t> position_{0, 0};
};

TraceStatus TokenizePacket(PacketReader* reader, PacketBlob packet);
// The same for a packet already decoded (with slots up to kPacketHighestId) by `decoder`.
TraceStatus TokenizeDecodedPacket(PacketReader* reader, const PacketBlob& packet, const IndexedFieldDecoder& decoder);
void PushPacketToSorter(TimestampSorter* sorter, int64_t timestamp, SortablePacket packet);
// Reads a clock snapshot (packet field 6) into the clocks and the clock-snapshot table.
TraceStatus ParseClockSnapshot(PacketReader* reader, const PacketBlob& bytes, uint32_t sequence_id);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_PACKET_TOKENIZER_H_
