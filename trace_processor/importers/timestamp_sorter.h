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
#include <unordered_map>
#include <variant>
#include <vector>

#include "trace_processor/importers/indexed_field_decoder.h"
#include "trace_processor/importers/packet_blob.h"
#include "trace_processor/importers/sequence_state.h"

namespace trace_processor {

struct SortablePacket {
  PacketBlob packet;
  GenerationRef generation;  // the sequence state in force when the packet was tokenized
};

// What the tokenizer keeps of one track event for the parsing stage. The event message itself
// (cut out of its packet when it was tokenized, so that the parser does not decode the packet
// again) stays in the token store's buffers and is handed on beside the payload.
struct QueuedEventPayload {
  static constexpr size_t kMaxExtraCounters = 8;
  // Where the event message's fields are, as the tokenizer found them: the parser reads them
  // without decoding the message again.
  IndexedFieldSlots event_fields;
  // The sequence state in force when the event was tokenized; the token store keeps it alive
  // while the event waits.
  SequenceStateGeneration* generation = nullptr;
  double counter_value = 0;
  // Made for the first extra counter value: most events have none, and every queued event carries
  // its payload until it is parsed.
  std::unique_ptr<std::array<double, kMaxExtraCounters>> extra_counter_values;
  uint32_t sequence_id = 0;  // the packet's trusted sequence id
  uint8_t extra_counter_count = 0;

 private:
  // Beside the count, where the word has room (a token is 96 bytes).
  bool has_thread_timestamp_ = false;
  bool has_thread_instruction_count_ = false;

 public:

  std::optional<int64_t> thread_timestamp() const {
    return has_thread_timestamp_ ? std::optional<int64_t>(thread_timestamp_) : std::nullopt;
  }
  void set_thread_timestamp(int64_t value) {
    thread_timestamp_ = value;
    has_thread_timestamp_ = true;
  }
  std::optional<int64_t> thread_instruction_count() const {
    return has_thread_instruction_count_ ? std::optional<int64_t>(thread_instruction_count_) : std::nullopt;
  }
  void set_thread_instruction_count(int64_t value) {
    thread_instruction_count_ = value;
    has_thread_instruction_count_ = true;
  }

 private:
  // Two optional values without the padding of two std::optionals.
  int64_t thread_timestamp_ = 0;
  int64_t thread_instruction_count_ = 0;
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
    QueuedEventPayload payload;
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
    void push_back(Token token) { append() = std::move(token); }
    // The next slot, empty, made in place.
    Token& append() {
      if (size_ % kBlockSize == 0)  // each slot made empty, not zeroed whole first
        blocks_.push_back(std::unique_ptr<Token[]>(new Token[kBlockSize]));
      return (*this)[size_++];
    }

   private:
    std::vector<std::unique_ptr<Token[]>> blocks_;
    size_t size_ = 0;
  };
  struct Chunk {
    TokenBlocks tokens;
    std::vector<PacketBlob> blobs;       // whole buffers
    std::vector<BlobView> blob_views;
    // The sequence states the chunk's track events name, each once.
    std::vector<GenerationRef> generations;
    uint32_t live = 0;
  };

  uint64_t AppendPacket(SortablePacket packet);
  // The event message is the `event_size` bytes at `event_data`, inside `packet`'s buffer; the
  // store keeps the buffer and `generation` (the payload's) while the event waits.
  uint64_t AppendTrackEvent(const PacketBlob& packet, const uint8_t* event_data, uint32_t event_size,
                            const GenerationRef& generation, QueuedEventPayload&& payload);
  uint64_t AppendTextLine(TextLineRecord record);

  // Take the data out by id; the slot is released.
  SortablePacket TakePacket(uint64_t id);
  // Hands a track event's payload and message bytes to on_event(payload, bytes) in place, then
  // releases the slot (the bytes are valid during the call).
  template <typename F>
  void TakeTrackEvent(uint64_t id, F on_event) {
    Chunk& chunk = ChunkAt(SortedEventRef{0, id}.chunk());
    Token& token = TokenIn(chunk, id);
    StoredTrackEvent* stored = std::get_if<StoredTrackEvent>(&token);
    if (!stored) [[unlikely]]
      FailNoTrackEvent(id);
    const PacketBlob& blob = chunk.blobs[stored->blob];
    const std::string_view bytes =
        blob.data() ? std::string_view(reinterpret_cast<const char*>(blob.data()) + stored->offset, stored->size)
                    : std::string_view();
    on_event(stored->payload, bytes);
    ReleaseIn(chunk, token, id);
  }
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
  [[noreturn]] static void FailNoTrackEvent(uint64_t id);
  // The token of `id` in its chunk, which the caller looked up once for all it does with the token.
  Token& TokenIn(Chunk& chunk, uint64_t id);
  void Release(uint64_t id);
  void ReleaseIn(Chunk& chunk, Token& token, uint64_t id);
  // The position of the buffer `view` lies in (its whole buffer is added when new).
  uint16_t FindOrAddBlobIn(uint64_t chunk_index, Chunk& chunk, const PacketBlob& view);
  // Into chunk `chunk_index` (`chunk`), the one OpenChunkForAppend() gave.
  uint64_t Append(uint64_t chunk_index, Chunk& chunk, Token token);

  static constexpr uint64_t kNoChunk = ~uint64_t{0};
  std::deque<Chunk> chunks_;  // elements stay where they are while others come and go
  uint64_t first_chunk_ = 0;  // index of chunks_.front()
  bool current_closed_ = true;
  Chunk* current_ = nullptr;  // the chunk appended to, unless closed
  uint64_t current_index_ = 0;
  Chunk* found_ = nullptr;  // the chunk ChunkAt() found last
  uint64_t found_index_ = kNoChunk;
};

class TimestampSorter {
 public:
  // Events of one source in the order they arrived. A queue whose events arrived in order needs no
  // sort: the queues are merged. Events sit in blocks that never move (64 events first, doubling up
  // to 4096), so that many queues growing at once do not copy and fault in their memory again.
  struct Queue {
    static constexpr size_t kFirstBlock = 64;
    static constexpr size_t kLargestBlock = 4096;
    std::vector<std::vector<SortedEventRef>> blocks;
    size_t count = 0;
    int64_t max_timestamp = std::numeric_limits<int64_t>::min();
    bool in_order = true;
    size_t size() const { return count; }
    void Append(int64_t timestamp, uint8_t kind, uint64_t id) {
      const SortedEventRef event = SortedEventRef::Make(timestamp, kind, id);
      if (count != 0 && in_order && SortedEventLess(event, blocks.back().back()))
        in_order = false;
      if (blocks.empty() || blocks.back().size() == blocks.back().capacity())
        blocks.emplace_back().reserve(std::min(kFirstBlock << std::min<size_t>(blocks.size(), 6), kLargestBlock));
      blocks.back().push_back(event);
      ++count;
      max_timestamp = std::max(max_timestamp, timestamp);
    }
    // Every event in one run, blocks released.
    std::vector<SortedEventRef> TakeAll() {
      std::vector<SortedEventRef> all;
      all.reserve(count);
      for (const std::vector<SortedEventRef>& block : blocks)
        all.insert(all.end(), block.begin(), block.end());
      blocks.clear();
      count = 0;
      return all;
    }
  };

  // Keeps the packet; the id names it in a queue.
  uint64_t AppendToTokenBuffer(SortablePacket packet) { return store_.AppendPacket(std::move(packet)); }
  uint64_t AppendTrackEvent(const PacketBlob& packet, const uint8_t* event_data, uint32_t event_size,
                            const GenerationRef& generation, QueuedEventPayload&& payload) {
    return store_.AppendTrackEvent(packet, event_data, event_size, generation, std::move(payload));
  }
  EventTokenStore& token_store() { return store_; }
  std::vector<Queue>& queues() { return queues_; }
  // The queue of one packet sequence, made on its first event (sequence 0 shares queue 0).
  Queue& QueueForSequence(uint32_t sequence_id);
  // Every event in one sort, the queues not merged: the same order, kept to compare against.
  void set_sort_all(bool sort_all) { sort_all_ = sort_all; }
  int64_t max_timestamp() const { return max_timestamp_; }
  void set_max_timestamp(int64_t timestamp) { max_timestamp_ = timestamp; }
  size_t size() const {
    size_t total = 0;
    for (const Queue& queue : queues_)
      total += queue.size();
    return total;
  }

  // Hands every queued event on in order and empties the sorter: whole packets to
  // on_packet(timestamp, kind, packet), track events to on_track_event(timestamp, payload, event
  // bytes) with the payload in place (it is released after the call).
  template <typename P, typename T>
  void ExtractAll(P on_packet, T on_track_event) {
    // Taken out first: an event queued while these are handed on waits for the next extraction.
    std::vector<Queue> queues = std::move(queues_);
    queues_.clear();
    sequence_queues_.clear();
    last_sequence_ = kNoSequence;
    if (sort_all_ && queues.size() > 1) {
      Queue one;
      one.blocks.emplace_back();
      for (Queue& queue : queues) {
        const std::vector<SortedEventRef> events = queue.TakeAll();
        one.blocks.back().insert(one.blocks.back().end(), events.begin(), events.end());
      }
      one.count = one.blocks.back().size();
      one.in_order = false;
      queues.clear();
      queues.push_back(std::move(one));
    }
    for (Queue& queue : queues) {
      if (!queue.in_order) {
        std::vector<SortedEventRef> events = queue.TakeAll();
        std::sort(events.begin(), events.end(), SortedEventLess);
        queue.count = events.size();
        queue.blocks.push_back(std::move(events));
      }
    }
    queues.erase(std::remove_if(queues.begin(), queues.end(), [](const Queue& q) { return q.count == 0; }),
                 queues.end());
    // A heap of each queue's next event, the least on top; a block is released once handed on.
    // The key of the next event sits in the head (timestamp, then chunk and offset in one word), so
    // that the heap compares without reading the queues.
    struct Head {
      int64_t timestamp;
      uint64_t order;
      const SortedEventRef* next;
      const SortedEventRef* end;
      Queue* queue;
      size_t block;
      void Load() {
        timestamp = next->timestamp;
        order = (next->chunk() << 16) | next->offset();
      }
    };
    std::vector<Head> heads;
    heads.reserve(queues.size());
    for (Queue& queue : queues) {
      const std::vector<SortedEventRef>& first = queue.blocks[0];
      heads.push_back({0, 0, first.data(), first.data() + first.size(), &queue, 0});
      heads.back().Load();
    }
    const auto later = [](const Head& a, const Head& b) {
      return a.timestamp != b.timestamp ? a.timestamp > b.timestamp : a.order > b.order;
    };
    const auto advance = [](Head& head) {
      if (++head.next == head.end) {
        std::vector<SortedEventRef>().swap(head.queue->blocks[head.block]);
        if (++head.block == head.queue->blocks.size())
          return false;
        const std::vector<SortedEventRef>& block = head.queue->blocks[head.block];
        head.next = block.data();
        head.end = block.data() + block.size();
      }
      head.Load();
      return true;
    };
    if (heads.size() == 1) {
      do
        DispatchSortedEvent(*heads[0].next, on_packet, on_track_event);
      while (advance(heads[0]));
      return;
    }
    // The least head on top; the head handed on from moves down to its place again (one pass
    // down the heap instead of a pop and a push).
    std::make_heap(heads.begin(), heads.end(), later);
    const auto sift_down_top = [&heads, &later] {
      const size_t count = heads.size();
      const Head moving = heads[0];
      size_t at = 0;
      for (size_t child = 1; child < count; child = 2 * at + 1) {
        if (child + 1 < count && later(heads[child], heads[child + 1]))
          ++child;
        if (!later(moving, heads[child]))
          break;
        heads[at] = heads[child];
        at = child;
      }
      heads[at] = moving;
    };
    while (!heads.empty()) {
      DispatchSortedEvent(*heads[0].next, on_packet, on_track_event);
      if (!advance(heads[0])) {
        heads[0] = heads.back();
        heads.pop_back();
        if (heads.empty())
          break;
      }
      sift_down_top();
    }
  }
  // Track events (and other kinds) are released without being parsed.
  template <typename P>
  void ExtractAll(P on_packet) {
    ExtractAll(on_packet, [](int64_t, QueuedEventPayload&, std::string_view) {});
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
        store_.TakeTrackEvent(event.id(), [&](QueuedEventPayload& payload, std::string_view bytes) {
          on_track_event(event.timestamp, payload, bytes);
        });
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
  static constexpr uint64_t kNoSequence = ~uint64_t{0};
  std::vector<Queue> queues_;
  std::unordered_map<uint32_t, uint32_t> sequence_queues_;  // sequence id -> its queue's index
  uint64_t last_sequence_ = kNoSequence;                     // the last sequence looked up, and its queue
  uint32_t last_queue_ = 0;
  bool sort_all_ = false;
  int64_t max_timestamp_ = std::numeric_limits<int64_t>::min();
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TIMESTAMP_SORTER_H_
