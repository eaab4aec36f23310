/*
 * Copies producers' chunks into a ring of records and reads whole packets back out of it. A copy
 * first clears the space ahead of the write position, then writes the record and adds an index
 * entry; the reader walks that index rather than the ring, and patches reach a record through it
 * too. BeginRead starts a pass and ReadNextPacket is then called until it returns false. Writing
 * and reading share the index, the iterators kept into it and the count of unread chunks, so
 * entries are removed through EraseIndexEntry, which keeps these in step.
 */
#include "tracing/hub/central_trace_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "tracing/base/fatal.h"
#include "tracing/core/shared_memory_layout.h"

namespace tracing {
namespace {

// Record header fields.
struct RecordHeader {
  uint32_t chunk_id;
  uint16_t producer_id;
  uint16_t writer_id;
  uint16_t payload_size;
  uint16_t record_size;
  uint8_t flags;
  uint8_t reserved[3];
};
static_assert(sizeof(RecordHeader) == kRecordHeaderSize);

// Rounds up to the next multiple of the alignment, which works because that is a power of two: a
// header and 5 payload bytes make 21, and (21 + 15) & ~15 is 32.
uint64_t AlignRecord(uint64_t size) { return (size + kRecordAlignment - 1) & ~(kRecordAlignment - 1); }

// Producer 2 with writer 3 gives 0x00020003. The cast comes before the shift because a 16-bit id
// would otherwise be promoted to a signed int, which ids from 0x8000 up would overflow.
uint32_t WriterStatsKey(uint16_t producer_id, uint16_t writer_id) {
  return static_cast<uint32_t>(producer_id) << 16 | writer_id;
}

}  // namespace

// Copies the slices in order into one block, which stays usable after the ring is written again.
std::vector<uint8_t> PacketSlices::Join() const {
  std::vector<uint8_t> bytes;
  bytes.reserve(total_size);
  for (const PacketSlice& slice : slices)
    bytes.insert(bytes.end(), slice.start, slice.start + slice.size);
  return bytes;
}

// The iterators can start from index_.end() because index_ is declared, and so constructed, before
// them. The object has no ring until Init succeeds.
CentralTraceBuffer::CentralTraceBuffer(BufferFillPolicy policy)
    : read_pos_(index_.end()), clear_hint_(index_.end()), insert_hint_(index_.end()), fill_policy_(policy) {}

CentralTraceBuffer::~CentralTraceBuffer() = default;

std::unique_ptr<CentralTraceBuffer> CentralTraceBuffer::Create(uint64_t size, BufferFillPolicy policy) {
  std::unique_ptr<CentralTraceBuffer> buffer(new CentralTraceBuffer(policy));
  if (!buffer->Init(size))
    return nullptr;
  return buffer;
}

// Builds a second ring of the same size and copies the state over. Whatever points into this
// object, such as the write position and the index iterators, has to be rebuilt against the copy's
// own ring and map.
std::unique_ptr<CentralTraceBuffer> CentralTraceBuffer::CloneReadOnly() const {
  std::unique_ptr<CentralTraceBuffer> copy = Create(size_, fill_policy_);
  if (!copy)
    return nullptr;
  // Just the committed part of the ring is copied, since the rest was never written; the copy must
  // commit as much before the memcpy.
  if (memory_.committed() != 0) {
    copy->memory_.EnsureCommitted(memory_.committed());
    std::memcpy(copy->ring(), ring(), memory_.committed());
  }
  copy->used_size_ = used_size_;
  copy->max_chunk_size_ = max_chunk_size_;
  copy->write_pos_ = copy->ring() + (write_pos_ - ring());
  copy->index_ = index_;
  copy->unread_chunks_ = unread_chunks_;
  copy->discarding_ = discarding_;
  copy->stats_ = stats_;
  copy->has_data_ = has_data_;
  // An iterator belongs to one map, so those of this buffer would be invalid for the copied index.
  copy->read_pos_ = copy->index_.end();
  copy->clear_hint_ = copy->index_.end();
  copy->insert_hint_ = copy->index_.end();
  copy->read_through_ = read_through_;
  copy->pass_read_everything_ = pass_read_everything_;
  copy->frozen_ = true;
  return copy;
}

// The limit on the size lets a record's offset fit the 32 bits it has in ChunkMeta. The new memory
// is held in a local until it proves valid, so a failed call leaves an earlier ring and its index
// as they were.
bool CentralTraceBuffer::Init(uint64_t size) {
  TRACING_CHECK(size <= 0xffffffffull) << "a central trace buffer of " << size << " bytes";
  // Records are 16-byte aligned: so is the ring.
  const uint64_t ring_size = size & ~(kRecordAlignment - 1);
  // A size of 100 becomes a ring of 96 bytes, and one below 16 becomes 0, for which no allocation
  // is tried.
  PagedMemory memory;
  if (ring_size != 0)
    memory = PagedMemory::Allocate(ring_size, PagedMemory::kMayFail | PagedMemory::kCommitOnDemand);
  if (!memory.is_valid()) {
    LOG(ERROR) << "no memory for a central trace buffer of " << size << " bytes";
    return false;
  }
  memory_ = std::move(memory);
  size_ = ring_size;
  used_size_ = 0;
  stats_.buffer_size.Set(size_);
  // A record's size is stored in 16 bits, which caps it however large the ring is. As record sizes
  // are multiples of 16, the largest that passes is 65520.
  max_chunk_size_ = std::min<uint64_t>(size_, 0xffff);
  write_pos_ = ring();
  index_.clear();
  unread_chunks_ = 0;
  discarding_ = false;
  // Clearing the index made the old iterators invalid, so they are set again after it.
  read_pos_ = index_.end();
  clear_hint_ = index_.end();
  insert_hint_ = index_.end();
  read_through_.reset();
  pass_read_everything_ = false;
  return true;
}

// Returns 0 for a place where no record was written yet, which ClearSpaceForRecord takes as the
// end of the chain.
uint16_t CentralTraceBuffer::RecordSizeAt(uint64_t offset) const {
  // Memory not committed yet was never written.
  if (offset + kRecordHeaderSize > memory_.committed())
    return 0;
  uint16_t size;
  std::memcpy(&size, ring() + offset + offsetof(RecordHeader, record_size), 2);
  return size;
}

// Walks the chain of records from the write position until the requested bytes are covered. With
// two records of 32 bytes ahead and 48 bytes wanted, next goes to 32 and then 64, and 64 - 48 = 16
// is returned for the caller to fill with padding. The range must not run past the ring's end.
int64_t CentralTraceBuffer::ClearSpaceForRecord(uint64_t bytes) {
  TRACING_CHECK(!no_delete_) << "clearing space in a buffer that keeps its records";
  uint64_t next = write_offset();
  const uint64_t end = next + bytes;
  // Totals are gathered in locals, and entries to drop in a list, so that a refusal halfway leaves
  // the counters and the index untouched.
  uint64_t chunks_overwritten = stats_.chunks_overwritten.value;
  uint64_t bytes_overwritten = stats_.bytes_overwritten.value;
  uint64_t padding_cleared = stats_.padding_bytes_cleared.value;
  std::vector<ChunkIndex::iterator>& erase = clear_scratch_;
  erase.clear();
  while (next < end) {
    TRACING_CHECK(next + kRecordHeaderSize <= size_) << "a record header past the ring at " << next;
    used_size_ = std::max(used_size_, next + kRecordHeaderSize);
    const uint16_t record_size = RecordSizeAt(next);
    if (record_size == 0)
      return 0;
    RecordHeader header;
    std::memcpy(&header, ring() + next, sizeof(header));
    // Padding has no index entry to drop. This also covers records that a newer copy of the same
    // chunk replaced, as they were given the same flag.
    if (header.flags & kRecordPaddingFlag) {
      padding_cleared += record_size;
    } else {
      // Records are overwritten in the order they were written, which for one writer is key
      // order: the entry after the last one cleared is tried before a search.
      const ChunkKey key{header.producer_id, header.writer_id, header.chunk_id};
      auto it = clear_hint_ != index_.end() && clear_hint_->first == key ? clear_hint_ : index_.find(key);
      if (it != index_.end())
        clear_hint_ = std::next(it);
      // The entry is dropped only if it describes the record at this very offset, not another
      // record under the same key.
      if (it != index_.end() && it->second.offset == next) {
        // Overwriting a chunk that was read to its end loses nothing: it is not counted and the
        // discard policy allows it.
        if (it->second.fragments_read < it->second.num_fragments) {
          if (fill_policy_ == kFillDiscard)
            return -1;
          ++chunks_overwritten;
          bytes_overwritten += record_size;
        }
        erase.push_back(it);
      }
    }
    next += record_size;
    TRACING_CHECK(next <= size_) << "the record chain runs past the ring's end";
  }
  // Erasing one map entry leaves iterators to the others valid, so the collected ones can be
  // erased in turn.
  for (ChunkIndex::iterator it : erase)
    EraseIndexEntry(it);
  erase.clear();
  stats_.chunks_overwritten.Set(chunks_overwritten);
  stats_.bytes_overwritten.Set(bytes_overwritten);
  stats_.padding_bytes_cleared.Set(padding_cleared);
  return static_cast<int64_t>(next - end);
}

// Writes only a header; the old bytes behind it stay and are stepped over by size. The size must
// fit 16 bits, and it does for both uses: the rest of the ring is smaller than the record that did
// not fit there, and an overshoot is smaller than the last record cleared.
void CentralTraceBuffer::WritePadding(uint64_t offset, uint64_t size) {
  RecordHeader header = {};
  header.record_size = static_cast<uint16_t>(size);
  header.flags = kRecordPaddingFlag;
  std::memcpy(ring() + offset, &header, sizeof(header));
  used_size_ = std::max(used_size_, offset + kRecordHeaderSize);
}

// Works in a fixed order: refuse what cannot fit, retire an earlier copy of the chunk, pad and
// wrap if the ring's end is too near, clear the space, write the record, then index it. The index
// entry comes last because clearing may still refuse the chunk or remove other entries.
bool CentralTraceBuffer::CopyChunkUntrusted(uint16_t producer_id, uint32_t producer_uid,
                                            int32_t producer_pid, uint16_t writer_id,
                                            uint32_t chunk_id, uint16_t num_fragments, uint8_t flags,
                                            bool chunk_complete, const uint8_t* payload, size_t size) {
  const uint64_t record_size = AlignRecord(kRecordHeaderSize + size);
  // The payload size is tested on its own as well, since a huge one could wrap around in the
  // rounding and give a small record size. In a large ring a payload of 65504 bytes still fits (a
  // record of 65520), while 65505 rounds up to 65536 and is refused.
  if (record_size > max_chunk_size_ || size > 0xffff || discarding_) {
    stats_.chunks_discarded.Add(1);
    return false;
  }
  // A chunk copied again (taken earlier while still written) replaces its earlier record, which
  // becomes padding so that the ring's chain stays whole.
  const ChunkKey key{producer_id, writer_id, chunk_id};
  // A key above every key in the index (a writer's next chunk, the usual case) needs no search.
  // Otherwise one search finds both an earlier copy and where the new entry goes; the entry after
  // that place is the insert's hint (kept right by EraseIndexEntry while space is cleared).
  const bool beyond_index = index_.empty() || index_.rbegin()->first < key;
  insert_hint_ = beyond_index ? index_.end() : index_.lower_bound(key);
  if (insert_hint_ != index_.end() && insert_hint_->first == key) {
    // Erasing this entry steps insert_hint_ on to the one after it, which is still the right place
    // for the new entry.
    auto it = insert_hint_;
    ring()[it->second.offset + offsetof(RecordHeader, flags)] |= kRecordPaddingFlag;
    EraseIndexEntry(it);
    stats_.chunks_rewritten.Add(1);
  }

  // In a ring of 4096 bytes with the write position at 4064, a record of 64 does not fit: the last
  // 32 bytes become padding and the record goes to offset 0.
  if (write_offset() + record_size > size_) {
    const uint64_t padding = size_ - write_offset();
    // The range ends exactly at the ring's end, which no record crosses, so there is no overshoot
    // to handle here.
    if (ClearSpaceForRecord(padding) < 0) {
      discarding_ = true;
      insert_hint_ = index_.end();
      stats_.chunks_discarded.Add(1);
      return false;
    }
    memory_.EnsureCommitted(size_);
    WritePadding(write_offset(), padding);
    stats_.padding_bytes_written.Add(padding);
    stats_.write_wrap_count.Add(1);
    write_pos_ = ring();
  }
  const int64_t overshoot = ClearSpaceForRecord(record_size);
  if (overshoot < 0) {
    discarding_ = true;
    insert_hint_ = index_.end();
    stats_.chunks_discarded.Add(1);
    return false;
  }
  const uint64_t offset = write_offset();
  // Commits one header more than the record needs, as a padding header may be written right behind
  // it.
  memory_.EnsureCommitted(offset + record_size + kRecordHeaderSize);
  RecordHeader header = {};
  header.chunk_id = chunk_id;
  header.producer_id = producer_id;
  header.writer_id = writer_id;
  header.payload_size = static_cast<uint16_t>(size);
  header.record_size = static_cast<uint16_t>(record_size);
  // Keeps the producer's flags out of bits 6 and 7, which belong to the ring: a producer could
  // otherwise have its record taken for padding.
  header.flags = flags & 0x3f;
  std::memcpy(ring() + offset, &header, sizeof(header));
  if (size)
    std::memcpy(ring() + offset + kRecordHeaderSize, payload, size);
  // Zeroes the alignment gap so that no bytes of an older record remain in it: a payload of 5
  // bytes in a record of 32 leaves 11.
  std::memset(ring() + offset + kRecordHeaderSize + size, 0, record_size - kRecordHeaderSize - size);
  // The tail of the last record cleared becomes padding, so that the next walk finds a header
  // right after the new record.
  if (overshoot > 0)
    WritePadding(offset + record_size, static_cast<uint64_t>(overshoot));
  used_size_ = std::max(used_size_, offset + kRecordHeaderSize);
  // A record that ends exactly at the ring's end moves the position to 0 at once, so the write
  // offset stays below the ring's size.
  write_pos_ = ring() + (offset + record_size == size_ ? 0 : offset + record_size);

  // The key is not in the index (an earlier copy was dropped above). The entry's fields are set
  // in place: a copy assembled field by field on the stack and then moved stalls the store buffer.
  ChunkIndex::iterator inserted;
  // Reusing the node of an erased entry saves an allocation, but its ChunkMeta still holds the old
  // values. Each field is therefore assigned below, and a field added to ChunkMeta must be
  // assigned there too.
  if (spare_node_) {
    spare_node_.key() = key;
    inserted = index_.insert(insert_hint_, std::move(spare_node_));
  } else {
    inserted = index_.emplace_hint(insert_hint_, key, ChunkMeta());
  }
  insert_hint_ = index_.end();
  ChunkMeta& meta = inserted->second;
  meta.offset = static_cast<uint32_t>(offset);
  meta.flags = header.flags;
  meta.num_fragments = num_fragments;
  meta.fragments_read = 0;
  meta.payload_size = static_cast<uint16_t>(size);
  meta.read_offset = 0;
  meta.complete = chunk_complete;
  meta.producer_uid = producer_uid;
  meta.producer_pid = producer_pid;
  // A chunk without fragments counts as read from the start; EraseIndexEntry uses the same rule
  // when it lowers the count.
  if (num_fragments > 0)
    ++unread_chunks_;
  if (pass_read_everything_ && (read_pos_ == index_.end() || key < read_pos_->first))
    pass_read_everything_ = false;  // behind the reader: not read in this pass
  // If chunks 1, 2, 4 and 5 of a writer are read and the key stands at 5, copying in chunk 3 moves
  // it back to 2, so that the next pass meets 3.
  if (read_through_ && key <= *read_through_) {
    if (inserted == index_.begin())
      read_through_.reset();
    else
      read_through_ = std::prev(inserted)->first;
  }

  stats_.chunks_written.Add(1);
  stats_.bytes_written.Add(record_size);
  WriterStats* writer = writer_stats_.Insert(WriterStatsKey(producer_id, writer_id), WriterStats()).first;
  ++writer->chunks;
  // Payload bytes only, whereas bytes_written counts whole records: 5 bytes of payload add 5 here
  // and 32 there.
  writer->bytes += size;
  if (flags & ChunkPreamble::kFlagPacketsLost) {
    ++writer->packets_lost;
    stats_.trace_writer_packet_loss.Add(1);
  }
  has_data_ = true;
  return true;
}

// Edits the record in place, finding it by key. A chunk that is no longer in the index, or never
// was, adds one failure however many patches came.
bool CentralTraceBuffer::PatchChunk(uint16_t producer_id, uint16_t writer_id, uint32_t chunk_id,
                                    const BufferPatch* patches, size_t count, bool more_pending) {
  TRACING_CHECK(!frozen_) << "patching a frozen buffer";
  auto it = index_.find({producer_id, writer_id, chunk_id});
  if (it == index_.end()) {
    stats_.patches_failed.Add(1);
    return false;
  }
  uint8_t* record = ring() + it->second.offset;
  uint16_t record_size;
  std::memcpy(&record_size, record + offsetof(RecordHeader, record_size), 2);
  uint8_t* payload = record + kRecordHeaderSize;
  used_size_ = std::max<uint64_t>(used_size_, it->second.offset + kRecordHeaderSize);
  // The offsets come from the producer: compared as integers, never as pointers.
  const int64_t last_offset = static_cast<int64_t>(record_size) - static_cast<int64_t>(kRecordHeaderSize) - 4;
  for (size_t i = 0; i < count; ++i) {
    if (patches[i].offset < 0 || patches[i].offset > last_offset) {
      stats_.patches_failed.Add(1);
      return false;
    }
    std::memcpy(payload + patches[i].offset, patches[i].data.data(), 4);
  }
  stats_.patches_succeeded.Add(count);
  // The reader goes by the flags in the index; the record's copy is brought in line while its bits
  // 6 and 7 are kept. A failed patch returns before this point, so such a chunk goes on awaiting
  // patches.
  if (!more_pending) {
    it->second.flags &= static_cast<uint8_t>(~ChunkPreamble::kFlagAwaitingPatches);
    uint8_t& flags = record[offsetof(RecordHeader, flags)];
    flags = static_cast<uint8_t>((flags & 0xc0) | (it->second.flags & 0x3f));
  }
  return true;
}

// Steps any stored iterator off the entry first, since removal would leave it dangling. At most
// one node is kept back for reuse; when one is already held, the entry is freed.
void CentralTraceBuffer::EraseIndexEntry(ChunkIndex::iterator it) {
  if (read_pos_ == it)
    ++read_pos_;
  if (clear_hint_ == it)
    ++clear_hint_;
  if (insert_hint_ == it)
    ++insert_hint_;
  if (it->second.fragments_read < it->second.num_fragments)
    --unread_chunks_;
  if (spare_node_)
    index_.erase(it);
  else
    spare_node_ = index_.extract(it);
}

void CentralTraceBuffer::BeginRead() {
  // The key itself may have been overwritten since: upper_bound finds the first entry after it
  // either way.
  read_pos_ = read_through_ ? index_.upper_bound(*read_through_) : index_.begin();
  pass_read_everything_ = true;
}

// From the key (3, 7, 20) this searches for (3, 8, 0), and from writer 0xffff of producer 3 for
// (4, 0, 0), because adding 1 there would wrap to 0. The read position must not be at the end.
void CentralTraceBuffer::SkipSequence() {
  const ChunkKey& key = read_pos_->first;
  if (key.writer_id != 0xffff)
    read_pos_ = index_.lower_bound({key.producer_id, static_cast<uint16_t>(key.writer_id + 1), 0});
  else if (key.producer_id != 0xffff)
    read_pos_ = index_.lower_bound({static_cast<uint16_t>(key.producer_id + 1), 0, 0});
  else
    read_pos_ = index_.end();
}

// Advances the read position until a whole packet can be handed out. Chunks that cannot be read
// yet make it skip the rest of their sequence, so that a writer's packets stay in order. On false
// the packet is left empty and origin is not touched.
bool CentralTraceBuffer::ReadNextPacket(PacketSlices* packet, PacketOrigin* origin) {
  packet->slices.clear();
  packet->total_size = 0;
  // The next fragment of a chunk: {data, size}, or size -1 when the chunk's fragments are broken.
  struct Fragment {
    const uint8_t* data = nullptr;
    int64_t size = -1;
  };
  // Decodes the next fragment's length without moving on. Each header byte gives 7 bits, lowest
  // first: 0x85 then 0x02, with zeros after, make 5 + 256 = 261. Header and data are both checked
  // against the payload size, since the length was written by the producer.
  auto peek = [this](const ChunkMeta& meta) {
    Fragment fragment;
    const uint64_t at = meta.read_offset;
    if (at + kFragmentHeaderSize > meta.payload_size)
      return fragment;
    const uint8_t* base = ring() + meta.offset + kRecordHeaderSize;
    uint32_t size = 0;
    for (size_t i = 0; i < kFragmentHeaderSize; ++i)
      size |= static_cast<uint32_t>(base[at + i] & 0x7f) << (7 * i);
    if (at + kFragmentHeaderSize + size > meta.payload_size)
      return fragment;
    fragment.data = base + at + kFragmentHeaderSize;
    fragment.size = size;
    return fragment;
  };
  // Moves past a fragment that peek accepted, which is why the new offset still fits 16 bits.
  // Reaching the last fragment takes the chunk off the unread count, and this must happen once per
  // chunk.
  auto consume = [this](ChunkMeta& meta, const Fragment& fragment) {
    meta.read_offset = static_cast<uint16_t>(meta.read_offset + kFragmentHeaderSize + fragment.size);
    if (++meta.fragments_read == meta.num_fragments) {
      stats_.chunks_read.Add(1);
      --unread_chunks_;
      // The next record is most often the writer's next chunk: fetch its first fragment's header.
      const uint64_t next = meta.offset + AlignRecord(kRecordHeaderSize + meta.payload_size) + kRecordHeaderSize;
      if (next < size_)
        __builtin_prefetch(ring() + next);
    } else {
      // The next fragment's header, read on the next call.
      __builtin_prefetch(ring() + meta.offset + kRecordHeaderSize + meta.read_offset);
    }
  };
  // Marks the whole chunk as read, so the loop steps over it next time round. The chunk must still
  // be unread, or the unread count would drop twice.
  auto give_up_chunk = [this](ChunkMeta& meta) {
    stats_.abi_violations.Add(1);
    meta.fragments_read = meta.num_fragments;
    stats_.chunks_read.Add(1);
    --unread_chunks_;
  };

  while (read_pos_ != index_.end()) {
    // The count covers the entire index, so the last key can be recorded here even if this pass
    // skipped something earlier.
    if (unread_chunks_ == 0) {
      // No chunk in the index is left unread: the pass is over.
      read_through_ = index_.rbegin()->first;
      read_pos_ = index_.end();
      break;
    }
    ChunkMeta& meta = read_pos_->second;
    if (meta.fragments_read >= meta.num_fragments) {
      // Once the pass has left an unread chunk behind, the key must stay before it, or later
      // passes would never come back to that chunk.
      if (pass_read_everything_)
        read_through_ = read_pos_->first;
      ++read_pos_;
      continue;
    }
    if (meta.flags & ChunkPreamble::kFlagAwaitingPatches) {
      pass_read_everything_ = false;
      SkipSequence();  // lengths inside are not known yet; later chunks follow this one
      continue;
    }
    const bool first = meta.fragments_read == 0;
    const bool last = meta.fragments_read + 1 == meta.num_fragments;
    // Only the last fragment is held back; the ones before it have already been handed out.
    if (last && !meta.complete) {
      pass_read_everything_ = false;
      SkipSequence();  // the writer may still be writing this fragment
      continue;
    }
    Fragment fragment = peek(meta);
    if (fragment.size < 0) {
      give_up_chunk(meta);
      continue;
    }
    if (first && (meta.flags & ChunkPreamble::kFlagFirstPacketContinues)) {
      // The rest of a packet whose beginning is gone (overwritten or read past).
      consume(meta, fragment);
      continue;
    }
    const bool dropped_before = first && (meta.flags & ChunkPreamble::kFlagPacketsLost);
    if (!(last && (meta.flags & ChunkPreamble::kFlagLastPacketContinues))) {
      consume(meta, fragment);
      packet->AddSliceView(fragment.data, static_cast<uint64_t>(fragment.size));
      origin->producer_id = read_pos_->first.producer_id;
      origin->writer_id = read_pos_->first.writer_id;
      origin->producer_uid = meta.producer_uid;
      origin->producer_pid = meta.producer_pid;
      origin->previous_packet_dropped = dropped_before;
      stats_.bytes_read.Add(static_cast<uint64_t>(fragment.size));
      return true;
    }
    // The packet goes on in the writer's next chunks: join them when they are all here.
    std::vector<std::pair<ChunkMeta*, Fragment>> parts = {{&meta, fragment}};
    const ChunkKey key = read_pos_->first;
    bool whole = false, broken = false;
    for (uint32_t chunk_id = key.chunk_id + 1;; ++chunk_id) {
      auto next = index_.find({key.producer_id, key.writer_id, chunk_id});
      if (next == index_.end())
        break;  // not committed yet
      ChunkMeta& next_meta = next->second;
      if (next_meta.flags & ChunkPreamble::kFlagAwaitingPatches)
        break;
      if (!(next_meta.flags & ChunkPreamble::kFlagFirstPacketContinues) ||
          next_meta.fragments_read != 0 || next_meta.num_fragments == 0) {
        broken = true;  // the continuation was lost
        break;
      }
      // A chunk in the middle of a packet holds one fragment that continues at both ends. For a
      // packet over chunks 5, 6 and 7, chunk 6 goes on and chunk 7 completes it.
      const bool goes_on = next_meta.num_fragments == 1 &&
                           (next_meta.flags & ChunkPreamble::kFlagLastPacketContinues);
      if (next_meta.num_fragments == 1 && !next_meta.complete)
        break;
      Fragment part = peek(next_meta);
      if (part.size < 0) {
        give_up_chunk(next_meta);
        broken = true;
        break;
      }
      parts.emplace_back(&next_meta, part);
      if (!goes_on) {
        whole = true;
        break;
      }
    }
    if (broken) {
      consume(meta, fragment);  // drop the packet's beginning; the rest is dropped as orphans
      continue;
    }
    if (!whole) {
      pass_read_everything_ = false;
      SkipSequence();
      continue;
    }
    // The read position stays on the first chunk; the later calls step over the parts that are now
    // read to their end.
    for (auto& [part_meta, part] : parts) {
      consume(*part_meta, part);
      packet->AddSliceView(part.data, static_cast<uint64_t>(part.size));
      stats_.bytes_read.Add(static_cast<uint64_t>(part.size));
    }
    origin->producer_id = key.producer_id;
    origin->writer_id = key.writer_id;
    origin->producer_uid = meta.producer_uid;
    origin->producer_pid = meta.producer_pid;
    origin->previous_packet_dropped = dropped_before;
    return true;
  }
  return false;
}

}  // namespace tracing
