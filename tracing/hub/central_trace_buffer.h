// A central trace buffer of the hub: a ring of chunk records in lazily committed paged memory, an
// index of the records by (producer, writer, chunk id), and the chunk copier and packet reader
// that fill it and read packets back out.
//
// Chunk record (16-byte header, then the chunk's payload, padded to a multiple of 16 bytes):
//   0-3 chunk id   4-5 producer id   6-7 writer id   8-9 payload size   10-11 record size
//   12  bits 0-5 chunk flags, bit 6 padding record, bit 7 kept   13-15 zero
// Records tile the ring without gaps; a record that does not fit before the ring's end is preceded
// by a padding record up to the end.
#ifndef BRONTILE_TRACING_HUB_CENTRAL_TRACE_BUFFER_H_
#define BRONTILE_TRACING_HUB_CENTRAL_TRACE_BUFFER_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "tracing/base/paged_memory.h"
#include "tracing/hub/flat_id_map.h"

namespace tracing {

inline constexpr size_t kRecordHeaderSize = 16;
inline constexpr size_t kRecordAlignment = 16;
inline constexpr uint8_t kRecordPaddingFlag = 0x40;

enum BufferFillPolicy : uint32_t {
  kFillOverwrite = 0,  // the ring wraps over the oldest records
  kFillDiscard = 1,    // new data is refused once it would overwrite a record not fully read
};

// A counter that tells whether it was ever written.
struct BufferCounter {
  uint64_t value = 0;
  bool present = false;
  void Set(uint64_t v) {
    value = v;
    present = true;
  }
  void Add(uint64_t d) { Set(value + d); }
};

struct BufferStats {
  BufferCounter buffer_size;
  BufferCounter bytes_written;
  BufferCounter bytes_overwritten;
  BufferCounter bytes_read;
  BufferCounter padding_bytes_written;
  BufferCounter padding_bytes_cleared;
  BufferCounter chunks_written;
  BufferCounter chunks_rewritten;
  BufferCounter chunks_overwritten;
  BufferCounter chunks_discarded;
  BufferCounter chunks_read;
  BufferCounter write_wrap_count;
  BufferCounter patches_succeeded;
  BufferCounter patches_failed;
  BufferCounter abi_violations;
  BufferCounter trace_writer_packet_loss;
};

// What the copier keeps per writer, under the key producer id << 16 | writer id.
struct WriterStats {
  uint64_t chunks = 0;
  uint64_t bytes = 0;
  uint64_t packets_lost = 0;  // chunks that came after lost packets
};

// A packet as the reader hands it out: slices of the ring (owning nothing) or of buffers that the
// slice owns.
struct PacketSlice {
  const uint8_t* start = nullptr;
  uint64_t size = 0;
  std::unique_ptr<uint8_t[]> owned;
};
struct PacketSlices {
  // Most packets are one fragment and the trusted fields the hub appends: no allocation for those.
  absl::InlinedVector<PacketSlice, 2> slices;
  uint64_t total_size = 0;

  void AddSlice(std::unique_ptr<uint8_t[]> data, uint64_t size) {
    total_size += size;
    const uint8_t* start = data.get();
    slices.push_back({start, size, std::move(data)});
  }
  void AddSliceView(const uint8_t* start, uint64_t size) {
    total_size += size;
    slices.push_back({start, size, nullptr});
  }
  std::vector<uint8_t> Join() const;
};

// Where a packet came from.
struct PacketOrigin {
  uint16_t producer_id = 0;
  uint16_t writer_id = 0;
  uint32_t producer_uid = 0;
  int32_t producer_pid = 0;
  bool previous_packet_dropped = false;  // the writer lost packets just before this one
};

struct BufferPatch {
  int64_t offset = 0;  // from the record's first payload byte; untrusted
  std::array<uint8_t, 4> data = {};
};

class CentralTraceBuffer {
 public:
  struct ChunkKey {
    uint16_t producer_id;
    uint16_t writer_id;
    uint32_t chunk_id;
    friend auto operator<=>(const ChunkKey&, const ChunkKey&) = default;
  };
  struct ChunkMeta {
    uint32_t offset = 0;  // of the record from the ring's start
    uint8_t flags = 0;
    uint16_t num_fragments = 0;
    uint16_t fragments_read = 0;
    uint16_t payload_size = 0;
    uint16_t read_offset = 0;  // in the payload: the next fragment to read
    bool complete = true;      // false for a chunk copied while its writer still wrote it
    uint32_t producer_uid = 0;
    int32_t producer_pid = 0;
  };
  using ChunkIndex = std::map<ChunkKey, ChunkMeta>;

  // Null when the memory cannot be had.
  static std::unique_ptr<CentralTraceBuffer> Create(uint64_t size, BufferFillPolicy policy);
  // A read-only copy of what the buffer holds (its records, index and statistics), read from the
  // start; none when there is no memory for it.
  std::unique_ptr<CentralTraceBuffer> CloneReadOnly() const;
  CentralTraceBuffer(const CentralTraceBuffer&) = delete;
  CentralTraceBuffer& operator=(const CentralTraceBuffer&) = delete;
  ~CentralTraceBuffer();

  // (Re)initialises the ring with `size` bytes (above 0xffffffff ends the process); false when the
  // memory cannot be had.
  bool Init(uint64_t size);

  // Drops the index entries of the records that a record of `bytes` at the write position will
  // cover. Returns by how many bytes the last covered record reaches past them (0 when it ends
  // there, or when the ring was never written from here on), or -1 under the discard policy when a
  // record not fully read is in the way (nothing changes then).
  int64_t ClearSpaceForRecord(uint64_t bytes);

  // The copier: one committed chunk's payload into a new record. False when the chunk was not
  // taken (too large, or refused by the discard policy; counted in the statistics).
  bool CopyChunkUntrusted(uint16_t producer_id, uint32_t producer_uid, int32_t producer_pid,
                          uint16_t writer_id, uint32_t chunk_id, uint16_t num_fragments,
                          uint8_t flags, bool chunk_complete, const uint8_t* payload, size_t size);

  // Applies 4-byte patches to the payload of a copied chunk. A patch outside the record fails it
  // (the patches before it stay applied). With no more pending the chunk stops awaiting patches.
  bool PatchChunk(uint16_t producer_id, uint16_t writer_id, uint32_t chunk_id,
                  const BufferPatch* patches, size_t count, bool more_pending);

  // Starts a read pass at the first chunk of the first sequence. When every chunk up to a key is
  // read to its end (see read_through_), the pass starts after that key instead: it would only
  // step over those chunks, and in a ring-sized index that is most of them, on every pass of every
  // read-out.
  void BeginRead();
  // The next whole packet in index order (sequences by producer and writer, chunks by id): its
  // fragments joined, as views of the ring valid until the next write. Packets whose next chunk
  // has not arrived, and chunks awaiting patches, are held back for a later pass. False at the end.
  bool ReadNextPacket(PacketSlices* packet, PacketOrigin* origin);

  uint64_t size() const { return size_; }
  uint64_t used_size() const { return used_size_; }
  uint64_t max_chunk_size() const { return max_chunk_size_; }
  uint64_t write_offset() const { return static_cast<uint64_t>(write_pos_ - ring()); }
  BufferFillPolicy fill_policy() const { return fill_policy_; }
  const BufferStats& stats() const { return stats_; }
  const ChunkIndex& index() const { return index_; }
  FlatIdMap<WriterStats>& writer_stats() { return writer_stats_; }
  bool has_data() const { return has_data_; }
  bool frozen() const { return frozen_; }
  void set_frozen(bool frozen) { frozen_ = frozen; }
  void set_no_delete(bool no_delete) { no_delete_ = no_delete; }
  uint8_t* ring() const { return memory_.base(); }

 private:
  explicit CentralTraceBuffer(BufferFillPolicy policy);

  uint16_t RecordSizeAt(uint64_t offset) const;
  void WritePadding(uint64_t offset, uint64_t size);
  // Moves the read position to the first chunk of the sequence after the current one.
  void SkipSequence();
  // Drops an index entry, keeping its node for the next insert.
  void EraseIndexEntry(ChunkIndex::iterator it);

  PagedMemory memory_;
  uint64_t size_ = 0;
  uint64_t used_size_ = 0;
  uint64_t max_chunk_size_ = 0;
  uint8_t* write_pos_ = nullptr;
  ChunkIndex index_;
  ChunkIndex::iterator read_pos_;
  // Every chunk up to this key is read to its end, so a read pass starts after it (ring-sized
  // indexes are mostly read chunks). Kept while the pass has read every chunk it stepped past and
  // nothing was copied in behind it; a chunk copied in at or below it lowers it.
  std::optional<ChunkKey> read_through_;
  bool pass_read_everything_ = false;
  ChunkIndex::iterator clear_hint_;  // where ClearSpaceForRecord looks first; end() for none
  ChunkIndex::iterator insert_hint_;  // during a copy: the entry the new one goes before
  // Index entries with fragments not read yet: none left ends a read pass at once.
  uint64_t unread_chunks_ = 0;
  ChunkIndex::node_type spare_node_;
  std::vector<ChunkIndex::iterator> clear_scratch_;
  BufferFillPolicy fill_policy_;
  bool frozen_ = false;
  bool no_delete_ = false;
  bool discarding_ = false;  // the discard policy refused a record: later ones are refused too
  BufferStats stats_;
  FlatIdMap<WriterStats> writer_stats_{75};
  bool has_data_ = false;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_CENTRAL_TRACE_BUFFER_H_
