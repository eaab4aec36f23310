// Holds tokenized events until the import hands them on in timestamp order. Each event's data sits
// in a token store of chunks; a queue holds 16-byte references to it (timestamp, chunk, offset and
// kind), so that sorting moves little data. Events with equal timestamps leave in the order they
// arrived (chunk index, then offset).
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_TIMESTAMP_SORTER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_TIMESTAMP_SORTER_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trace_processor/importers/packet_blob.h"
#include "trace_processor/importers/sequence_state.h"

namespace trace_processor {

struct SortablePacket {
  PacketBlob packet;
  GenerationRef generation;  // the sequence state in force when the packet was tokenized
};

// What the tokenizer keeps of one track event for the parsing stage.
struct QueuedEventPayload {
  static constexpr size_t kMaxExtraCounters = 8;
  // The track event message, cut out of its packet when it was tokenized: the parser reads it
  // without decoding the packet again.
  PacketBlob event;
  GenerationRef generation;
  std::optional<int64_t> thread_timestamp;
  std::optional<int64_t> thread_instruction_count;
  double counter_value = 0;
  std::array<double, kMaxExtraCounters> extra_counter_values{};
  uint32_t extra_counter_count = 0;
  uint32_t sequence_id = 0;  // the packet's trusted sequence id
};

// A text line of a log-like source: a few numbers, then five strings.
struct TextLineRecord {
  int64_t timestamp = 0;
  uint32_t pid = 0;
  uint32_t tid = 0;
  uint32_t priority = 0;
  std::array<std::string, 5> strings;
};

// Kinds of queued events (4 bits).
inline constexpr uint8_t kSortedWholePacket = 2;
inline constexpr uint8_t kSortedTrackEvent = 7;
inline constexpr uint8_t kSortedTextLine = 8;
inline constexpr uint8_t kHighestSortedKind = 8;

// A queued event: its timestamp and a word of chunk index (bits 0-43), offset in the chunk (bits
// 44-59) and kind (bits 60-63). Bits 0-59 are the event's id in the token store.
struct SortedEventRef {
  static constexpr uint64_t kChunkBits = 44;
  static constexpr uint64_t kOffsetBits = 16;
  static constexpr uint64_t kIdMask = (uint64_t{1} << (kChunkBits + kOffsetBits)) - 1;

  int64_t timestamp = 0;
  uint64_t word = 0;

  static SortedEventRef Make(int64_t timestamp, uint8_t kind, uint64_t id) {
    return {timestamp, (id & kIdMask) | (uint64_t{kind} << 60)};
  }
  static uint64_t MakeId(uint64_t chunk, uint32_t offset) {
    return (chunk & ((uint64_t{1} << kChunkBits) - 1)) | (uint64_t{offset} << kChunkBits);
  }
  uint64_t chunk() const { return word & ((uint64_t{1} << kChunkBits) - 1); }
  uint32_t offset() const { return static_cast<uint32_t>((word >> kChunkBits) & 0xffff); }
  uint8_t kind() const { return static_cast<uint8_t>(word >> 60); }
  uint64_t id() const { return word & kIdMask; }
};
static_assert(sizeof(SortedEventRef) == 16, "a queued event is 16 bytes");

// By timestamp, then chunk index, then offset; the kind is not compared.
inline bool SortedEventLess(const SortedEventRef& a, const SortedEventRef& b) {
  if (a.timestamp != b.timestamp)
    return a.timestamp < b.timestamp;
  if (a.chunk() != b.chunk())
    return a.chunk() < b.chunk();
  return a.offset() < b.offset();
}

// The data of queued events, in chunks of at most 65536 events. A chunk keeps the blobs its events
// point into once each (an event stores a 16-bit position), and at most 65535 of them: a chunk
// whose blob table is full is closed and the next event opens a new one.
class EventTokenStore {
 public:
  static constexpr uint32_t kMaxEventsPerChunk = 65536;
  static constexpr uint32_t kMaxBlobsPerChunk = 65535;
  static constexpr uint32_t kBlobLookBack = 32;

  struct StoredPacket {
    uint16_t blob = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    GenerationRef generation;
  };
  struct StoredTrackEvent {
    uint16_t blob = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    QueuedEventPayload payload;  // its packet left empty: the blob table holds it
  };
  // Text lines are rare and large: they sit on the heap, so that every token stays small.
  using Token = std::variant<std::monostate, StoredPacket, StoredTrackEvent, std::unique_ptr<TextLineRecord>>;

  struct BlobView {
    PacketBlob blob;
    uint64_t offset = 0;
  };
  // Tokens in blocks of 128 allocated at once (a token is a few hundred bytes: a deque would
  // allocate a block for every two). Grows without moving what it holds.
  class TokenBlocks {
   public:
    static constexpr uint32_t kBlockSize = 128;
    size_t size() const { return size_; }
    Token& operator[](size_t i) { return blocks_[i / kBlockSize][i % kBlockSize]; }
    void push_back(Token token) {
      if (size_ % kBlockSize == 0)
        blocks_.push_back(std::make_unique<Token[]>(kBlockSize));
      (*this)[size_++] = std::move(token);
    }

   private:
    std::vector<std::unique_ptr<Token[]>> blocks_;
    size_t size_ = 0;
  };
  struct Chunk {
    TokenBlocks tokens;
    std::vector<PacketBlob> blobs;       // whole buffers
    std::vector<BlobView> blob_views;
    uint32_t live = 0;
  };

  uint64_t AppendPacket(SortablePacket packet);
  uint64_t AppendTrackEvent(QueuedEventPayload payload);
  uint64_t AppendTextLine(TextLineRecord record);

  // Take the data out by id; the slot is released.
  SortablePacket TakePacket(uint64_t id);
  QueuedEventPayload TakeTrackEvent(uint64_t id);
  TextLineRecord TakeTextLineRecord(uint64_t id);
  // Releases the data without handing it out.
  void Discard(uint64_t id) { Release(id); }

  // The position of `blob`'s whole buffer in the chunk's blob table: the same buffer among the last
  // 32 entries is found, otherwise it is appended. More than 65535 entries end the process.
  uint16_t FindOrAddChunkBlob(uint64_t chunk_index, PacketBlob blob);
  // Appends {a reference to the view's buffer, the view's offset in it}; its position.
  uint32_t AppendChunkBlobView(uint64_t chunk_index, const PacketBlob& view);

  size_t live_chunks() const { return chunks_.size(); }
  const Chunk* FindChunk(uint64_t chunk_index) const {
    return chunk_index >= first_chunk_ && chunk_index - first_chunk_ < chunks_.size()
               ? &chunks_[chunk_index - first_chunk_]
               : nullptr;
  }
  // The chunk the next event goes into, opened when needed.
  uint64_t OpenChunkForAppend();

 private:
  Chunk& ChunkAt(uint64_t chunk_index);
  Token& TokenAt(uint64_t id);
  void Release(uint64_t id);
  // Into chunk `chunk_index`, the one OpenChunkForAppend() gave.
  uint64_t Append(uint64_t chunk_index, Token token);

  std::deque<Chunk> chunks_;
  uint64_t first_chunk_ = 0;  // index of chunks_.front()
  bool current_closed_ = true;
};

class TimestampSorter {
 public:
  struct Queue {
    std::vector<SortedEventRef> events;
    int64_t max_timestamp = std::numeric_limits<int64_t>::min();
    void Append(int64_t timestamp, uint8_t kind, uint64_t id) {
      events.push_back(SortedEventRef::Make(timestamp, kind, id));
      max_timestamp = std::max(max_timestamp, timestamp);
    }
  };

  // Keeps the packet; the id names it in a queue.
  uint64_t AppendToTokenBuffer(SortablePacket packet) { return store_.AppendPacket(std::move(packet)); }
  uint64_t AppendTrackEvent(QueuedEventPayload payload) { return store_.AppendTrackEvent(std::move(payload)); }
  EventTokenStore& token_store() { return store_; }
  std::vector<Queue>& queues() { return queues_; }
  int64_t max_timestamp() const { return max_timestamp_; }
  void set_max_timestamp(int64_t timestamp) { max_timestamp_ = timestamp; }
  size_t size() const {
    size_t total = 0;
    for (const Queue& queue : queues_)
      total += queue.events.size();
    return total;
  }

  // Hands every queued event on in order and empties the sorter: whole packets to
  // on_packet(timestamp, kind, packet), track events to on_track_event(timestamp, payload).
  template <typename P, typename T>
  void ExtractAll(P on_packet, T on_track_event) {
    std::vector<SortedEventRef> all;
    all.reserve(size());
    for (Queue& queue : queues_) {
      all.insert(all.end(), queue.events.begin(), queue.events.end());
      queue.events.clear();
      queue.events.shrink_to_fit();
      queue.max_timestamp = std::numeric_limits<int64_t>::min();
    }
    std::sort(all.begin(), all.end(), SortedEventLess);
    for (const SortedEventRef& event : all)
      DispatchSortedEvent(event, on_packet, on_track_event);
  }
  // Track events (and other kinds) are released without being parsed.
  template <typename P>
  void ExtractAll(P on_packet) {
    ExtractAll(on_packet, [](int64_t, QueuedEventPayload&&) {});
  }

  // Takes the event's data out of the store and hands it to the operation of its kind; a kind this
  // dispatch has no operation for ends the process.
  template <typename P, typename T>
  void DispatchSortedEvent(const SortedEventRef& event, P& on_packet, T& on_track_event) {
    switch (CheckedKind(event)) {
      case kSortedWholePacket: {
        const SortablePacket packet = store_.TakePacket(event.id());
        on_packet(event.timestamp, kSortedWholePacket, packet);
        break;
      }
      case kSortedTrackEvent:
        on_track_event(event.timestamp, store_.TakeTrackEvent(event.id()));
        break;
      case kSortedTextLine:
        store_.Discard(event.id());  // no parser reads text lines yet
        break;
      default:
        FailUnhandledKind(event.kind());
    }
  }
  // Takes the data out and destroys it.
  void DiscardSortedEvent(const SortedEventRef& event) {
    CheckedKind(event);
    store_.Discard(event.id());
  }

 private:
  static uint8_t CheckedKind(const SortedEventRef& event);
  [[noreturn]] static void FailUnhandledKind(uint8_t kind);

  EventTokenStore store_;
  std::vector<Queue> queues_;
  int64_t max_timestamp_ = std::numeric_limits<int64_t>::min();
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TIMESTAMP_SORTER_H_
