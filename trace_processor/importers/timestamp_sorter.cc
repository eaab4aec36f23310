/*
 * Stores the data of tokenized events in numbered chunks and finds the queue that holds a
 * sequence's references to them. An append picks the open chunk, enters the event's buffer in that
 * chunk's blob table and returns an id made of chunk index and slot; taking or releasing decodes
 * the id again. A release empties the slot and drops drained chunks from the front, so an id is
 * good for one take. The chunk found last and the sequence looked up last are cached, and each
 * cache has to be reset when what it names goes away.
 */
#include "trace_processor/importers/timestamp_sorter.h"

#include "tracing/base/fatal.h"

namespace trace_processor {

static_assert(sizeof(EventTokenStore::Token) <= 96, "a queued track event's token is 96 bytes");

// The reference lasts until another sequence adds a queue, as queues_ may then reallocate. Queue 0
// is made before any other, so if sequence 5 comes first it gets index 1 and index 0 stays with
// sequence 0. last_sequence_ has 64 bits so that kNoSequence equals no 32-bit id.
TimestampSorter::Queue& TimestampSorter::QueueForSequence(uint32_t sequence_id) {
  if (last_sequence_ != sequence_id) {
    if (queues_.empty())
      queues_.resize(1);
    uint32_t index = 0;
    if (sequence_id != 0) {
      const auto [it, added] = sequence_queues_.try_emplace(sequence_id, static_cast<uint32_t>(queues_.size()));
      if (added)
        queues_.emplace_back();
      index = it->second;
    }
    last_sequence_ = sequence_id;
    last_queue_ = index;
  }
  return queues_[last_queue_];
}

uint64_t EventTokenStore::OpenChunkForAppend() {
  if (!current_closed_) {
    const Chunk& current = *current_;
    // An event adds at most one token and one blob, so a chunk below these limits has room for it.
    // A chunk with 65535 blobs is left even when the next event's buffer is already in its table.
    if (current.tokens.size() < kMaxEventsPerChunk && current.blobs.size() < kMaxBlobsPerChunk &&
        current.blob_views.size() < kMaxBlobsPerChunk)
      return current_index_;
  }
  current_ = &chunks_.emplace_back();
  // With first_chunk_ at 3 and two chunks after this append, the new chunk's index is 4.
  current_index_ = first_chunk_ + chunks_.size() - 1;
  current_closed_ = false;
  return current_index_;
}

EventTokenStore::Chunk& EventTokenStore::ChunkAt(uint64_t chunk_index) {
  if (chunk_index == found_index_)
    return *found_;
  // The lower bound comes first: for a chunk already dropped the unsigned subtraction would wrap.
  TRACING_CHECK(chunk_index >= first_chunk_ && chunk_index - first_chunk_ < chunks_.size())
      << "token store chunk " << chunk_index << " is not live";
  found_ = &chunks_[chunk_index - first_chunk_];
  found_index_ = chunk_index;
  return *found_;
}

EventTokenStore::Token& EventTokenStore::TokenIn(Chunk& chunk, uint64_t id) {
  // The timestamp is filler; the reference serves to decode the offset bits. TokenBlocks checks no
  // bounds itself.
  const SortedEventRef ref{0, id};
  TRACING_CHECK(ref.offset() < chunk.tokens.size()) << "token " << ref.offset() << " outside its chunk";
  return chunk.tokens[ref.offset()];
}

uint64_t EventTokenStore::Append(uint64_t chunk_index, Chunk& chunk, Token token) {
  // The slot is the size before the push: slot 5 of chunk 2 gives the id 5 * 2^44 + 2.
  const uint32_t offset = static_cast<uint32_t>(chunk.tokens.size());
  chunk.tokens.push_back(std::move(token));
  ++chunk.live;
  return SortedEventRef::MakeId(chunk_index, offset);
}

uint16_t EventTokenStore::FindOrAddChunkBlob(uint64_t chunk_index, PacketBlob blob) {
  return FindOrAddBlobIn(chunk_index, ChunkAt(chunk_index), std::move(blob));
}

uint16_t EventTokenStore::FindOrAddBlobIn(uint64_t chunk_index, Chunk& chunk, const PacketBlob& view) {
  const size_t count = chunk.blobs.size();
  // With 40 blobs, stop is 8 and positions 39 down to 8 are compared. A buffer further back is
  // entered a second time, which costs an entry but keeps the search short.
  const size_t stop = count < kBlobLookBack ? 0 : count - kBlobLookBack;
  for (size_t i = count; i > stop; --i) {
    if (chunk.blobs[i - 1].buffer_identity() == view.buffer_identity())
      return static_cast<uint16_t>(i - 1);
  }
  chunk.blobs.push_back(view.WholeBuffer());
  TRACING_CHECK(chunk.blobs.size() <= kMaxBlobsPerChunk) << "chunk " << chunk_index << " holds more than "
                                                         << kMaxBlobsPerChunk << " blobs";
  return static_cast<uint16_t>(chunk.blobs.size() - 1);
}

uint32_t EventTokenStore::AppendChunkBlobView(uint64_t chunk_index, const PacketBlob& view) {
  Chunk& chunk = ChunkAt(chunk_index);
  chunk.blob_views.push_back({view.WholeBuffer(), view.offset_in_buffer()});
  TRACING_CHECK(chunk.blob_views.size() <= kMaxBlobsPerChunk)
      << "chunk " << chunk_index << " holds more than " << kMaxBlobsPerChunk << " blob views";
  return static_cast<uint32_t>(chunk.blob_views.size() - 1);
}

uint64_t EventTokenStore::AppendPacket(SortablePacket packet) {
  const uint64_t chunk_index = OpenChunkForAppend();
  Chunk& chunk = *current_;  // the chunk OpenChunkForAppend() gave
  StoredPacket stored;
  // The offset counts from the start of the whole buffer, because that is what the blob table
  // holds.
  stored.offset = static_cast<uint32_t>(packet.packet.offset_in_buffer());
  stored.size = packet.packet.size();
  stored.blob = FindOrAddBlobIn(chunk_index, chunk, packet.packet.WholeBuffer());
  stored.generation = std::move(packet.generation);
  return Append(chunk_index, chunk, std::move(stored));
}

uint64_t EventTokenStore::AppendTrackEvent(const PacketBlob& packet, const uint8_t* event_data, uint32_t event_size,
                                           const GenerationRef& generation, QueuedEventPayload&& payload) {
  const uint64_t chunk_index = OpenChunkForAppend();
  Chunk& chunk = *current_;
  TRACING_CHECK(event_data >= packet.data() && event_data + event_size <= packet.data() + packet.size())
      << "a track event outside its packet";
  // The buffer is compared by identity first: a packet of the same buffer as a recent one adds no
  // reference to it.
  const uint16_t blob = FindOrAddBlobIn(chunk_index, chunk, packet);
  // A packet 100 bytes into its buffer with the event 20 bytes into the packet gives 120.
  const uint32_t offset = static_cast<uint32_t>(packet.offset_in_buffer() + static_cast<uint64_t>(event_data - packet.data()));
  // Chunks fill one after another: a generation is held by the chunk when it was last taken by
  // this one.
  if (generation && (generation->holding_store() != this || generation->holding_chunk() != chunk_index)) {
    chunk.generations.push_back(generation);
    generation->set_holder(this, chunk_index);
  }
  // A plain pointer: the entry in chunk.generations keeps the state alive until the chunk is
  // dropped, even after this event is released.
  payload.generation = generation.get();
  const uint32_t slot = static_cast<uint32_t>(chunk.tokens.size());
  chunk.tokens.append().emplace<StoredTrackEvent>(blob, offset, event_size, std::move(payload));
  ++chunk.live;
  return SortedEventRef::MakeId(chunk_index, slot);
}

uint64_t EventTokenStore::AppendTextLine(TextLineRecord record) {
  const uint64_t chunk_index = OpenChunkForAppend();
  return Append(chunk_index, *current_, std::make_unique<TextLineRecord>(std::move(record)));
}

namespace {

PacketBlob ViewOf(const PacketBlob& whole, uint32_t offset, uint32_t size) {
  return whole.data() ? whole.Slice(whole.data() + offset, size) : PacketBlob();
}

}  // namespace

SortablePacket EventTokenStore::TakePacket(uint64_t id) {
  Chunk& chunk = ChunkAt(SortedEventRef{0, id}.chunk());
  Token& token = TokenIn(chunk, id);
  StoredPacket* stored = std::get_if<StoredPacket>(&token);
  TRACING_CHECK(stored) << "token " << id << " holds no packet";
  // The view and the generation are taken before the release, which may destroy the chunk together
  // with its blob table.
  SortablePacket packet{ViewOf(chunk.blobs[stored->blob], stored->offset, stored->size),
                        std::move(stored->generation)};
  ReleaseIn(chunk, token, id);
  return packet;
}

void EventTokenStore::FailNoTrackEvent(uint64_t id) {
  TRACING_FATAL() << "token " << id << " holds no track event";
  __builtin_unreachable();
}

TextLineRecord EventTokenStore::TakeTextLineRecord(uint64_t id) {
  Chunk& chunk = ChunkAt(SortedEventRef{0, id}.chunk());
  Token& token = TokenIn(chunk, id);
  std::unique_ptr<TextLineRecord>* stored = std::get_if<std::unique_ptr<TextLineRecord>>(&token);
  TRACING_CHECK(stored && *stored) << "token " << id << " holds no text line";
  // Moved out first, since the release destroys the heap record.
  TextLineRecord record = std::move(**stored);
  ReleaseIn(chunk, token, id);
  return record;
}

void EventTokenStore::Release(uint64_t id) {
  Chunk& chunk = ChunkAt(SortedEventRef{0, id}.chunk());
  ReleaseIn(chunk, TokenIn(chunk, id), id);
}

// After this call neither chunk nor token may be used: the loop below can drop the chunk they lie
// in.
void EventTokenStore::ReleaseIn(Chunk& chunk, Token& token, uint64_t id) {
  TRACING_CHECK(!std::holds_alternative<std::monostate>(token)) << "token " << id << " was taken before";
  token = std::monostate();
  --chunk.live;
  // Chunks at the front whose events are all taken go, blobs and all; the one being appended to
  // stays open.
  while (!chunks_.empty() && chunks_.front().live == 0 && (chunks_.size() > 1 || current_closed_ ||
                                                           chunks_.front().tokens.size() >= kMaxEventsPerChunk)) {
    // Without this reset ChunkAt() would return a chunk that no longer exists.
    if (found_index_ == first_chunk_)
      found_index_ = kNoChunk;
    chunks_.pop_front();
    // Indexes go on counting even when no chunk is left, so an id from a dropped chunk fails the
    // check in ChunkAt() and later events still sort after earlier ones.
    ++first_chunk_;
    if (chunks_.empty())
      current_closed_ = true;
  }
}

// Rejects 9 to 15, the rest of the 4-bit range. A lower kind without a parser, such as 1, passes
// here and is stopped by the dispatch.
uint8_t TimestampSorter::CheckedKind(const SortedEventRef& event) {
  if (event.kind() > kHighestSortedKind)
    TRACING_FATAL() << "a queued event has the unknown kind " << static_cast<int>(event.kind());
  return event.kind();
}

void TimestampSorter::FailUnhandledKind(uint8_t kind) {
  TRACING_FATAL() << "queued events of kind " << static_cast<int>(kind) << " have no parser here";
  __builtin_unreachable();
}

}  // namespace trace_processor
