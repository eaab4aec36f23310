// Holds tokenized packets until the import hands them on in timestamp order; packets with equal
// timestamps leave in the order they arrived.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_TIMESTAMP_SORTER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_TIMESTAMP_SORTER_H_

#include <algorithm>
#include <deque>
#include <cstdint>
#include <limits>
#include <vector>

#include "trace_processor/importers/packet_blob.h"
#include "trace_processor/importers/sequence_state.h"

namespace trace_processor {

struct SortablePacket {
  PacketBlob packet;
  GenerationRef generation;  // the sequence state in force when the packet was tokenized
};

// Kinds of queued events.
inline constexpr uint8_t kSortedWholePacket = 2;

class TimestampSorter {
 public:
  struct QueuedEvent {
    int64_t timestamp;
    uint8_t kind;
    uint32_t token;
  };
  struct Queue {
    std::vector<QueuedEvent> events;
    int64_t max_timestamp = std::numeric_limits<int64_t>::min();
    void Append(int64_t timestamp, uint8_t kind, uint32_t token) {
      events.push_back({timestamp, kind, token});
      max_timestamp = std::max(max_timestamp, timestamp);
    }
  };

  // Keeps the packet; the token names it in a queue.
  uint32_t AppendToTokenBuffer(SortablePacket packet) {
    tokens_.push_back(std::move(packet));
    return static_cast<uint32_t>(tokens_.size() - 1);
  }
  std::vector<Queue>& queues() { return queues_; }
  int64_t max_timestamp() const { return max_timestamp_; }
  void set_max_timestamp(int64_t timestamp) { max_timestamp_ = timestamp; }
  size_t size() const {
    size_t total = 0;
    for (const Queue& queue : queues_)
      total += queue.events.size();
    return total;
  }

  // Hands every queued event on, f(timestamp, kind, packet), by timestamp and then arrival, and
  // empties the sorter.
  template <typename F>
  void ExtractAll(F f) {
    std::vector<QueuedEvent> all;
    all.reserve(size());
    for (Queue& queue : queues_)
      all.insert(all.end(), queue.events.begin(), queue.events.end());
    std::sort(all.begin(), all.end(), [](const QueuedEvent& a, const QueuedEvent& b) {
      return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.token < b.token;
    });
    for (const QueuedEvent& event : all)
      f(event.timestamp, event.kind, tokens_[event.token]);
    for (Queue& queue : queues_) {
      queue.events.clear();
      queue.max_timestamp = std::numeric_limits<int64_t>::min();
    }
    tokens_.clear();
  }

 private:
  std::deque<SortablePacket> tokens_;  // grows without moving what it holds
  std::vector<Queue> queues_;
  int64_t max_timestamp_ = std::numeric_limits<int64_t>::min();
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TIMESTAMP_SORTER_H_
