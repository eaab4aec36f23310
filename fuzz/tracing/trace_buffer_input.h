// The central trace buffer's chunk copier and packet reader fed what producers write into shared
// memory, which the hub cannot trust. Input: one byte for the ring (256 bytes to 16 KiB in 256-byte
// steps, bits 0-5) and the fill policy (bit 6: discard), then operations until the bytes run out:
//   0  copy a chunk: producer, writer, chunk id, fragment count, flags, complete (bit 0), payload
//      size (2 bytes, little-endian), the payload
//   1  patch a chunk: producer, writer, chunk id, offset (2 bytes, little-endian, signed), 4 bytes
//      of data, more pending (bit 0)
//   2  a read pass
// Producers and writers are 1 to 3, so that sequences meet; chunk ids from 250 on stand for the
// last ids before the 32-bit wrap. Every packet read must lie inside the ring and no pass may hand
// out more packets than fragments were copied. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_TRACING_TRACE_BUFFER_INPUT_H_
#define BRONTILE_FUZZ_TRACING_TRACE_BUFFER_INPUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_assert.h"
#include "tracing/hub/central_trace_buffer.h"

namespace fuzz {

class TraceBufferInput {
 public:
  TraceBufferInput(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

  void Run() {
    uint8_t setup = 0;
    if (!Byte(&setup)) return;
    const uint64_t ring_size = (setup & 0x3fu) * 256u + 256u;
    auto buffer = tracing::CentralTraceBuffer::Create(
        ring_size, (setup & 0x40) ? tracing::kFillDiscard : tracing::kFillOverwrite);
    FUZZ_ASSERT(buffer);
    buffer_ = buffer.get();
    for (uint8_t op = 0; Byte(&op);) {
      if (op % 3 == 0 && !Copy()) break;
      if (op % 3 == 1 && !Patch()) break;
      if (op % 3 == 2) ReadPass();
    }
    ReadPass();
    const tracing::BufferStats& stats = buffer_->stats();
    FUZZ_ASSERT(stats.chunks_read.value <= stats.chunks_written.value);
    FUZZ_ASSERT(buffer_->used_size() <= buffer_->size());
  }

 private:
  bool Byte(uint8_t* out) {
    if (at_ == end_) return false;
    *out = *at_++;
    return true;
  }
  bool Key(uint16_t* producer, uint16_t* writer, uint32_t* chunk_id) {
    uint8_t p = 0, w = 0, c = 0;
    if (!Byte(&p) || !Byte(&w) || !Byte(&c)) return false;
    *producer = static_cast<uint16_t>(p % 3 + 1);
    *writer = static_cast<uint16_t>(w % 3 + 1);
    *chunk_id = c < 250 ? c : 0xffffffffu - (255u - c);
    return true;
  }

  bool Copy() {
    uint16_t producer = 0, writer = 0;
    uint32_t chunk_id = 0;
    uint8_t fragments = 0, flags = 0, complete = 0, low = 0, high = 0;
    if (!Key(&producer, &writer, &chunk_id) || !Byte(&fragments) || !Byte(&flags) || !Byte(&complete) ||
        !Byte(&low) || !Byte(&high))
      return false;
    size_t size = static_cast<size_t>(low | high << 8);
    if (size > static_cast<size_t>(end_ - at_)) size = static_cast<size_t>(end_ - at_);
    buffer_->CopyChunkUntrusted(producer, 1000, 42, writer, chunk_id, fragments, flags, complete & 1, at_, size);
    at_ += size;
    fragments_copied_ += fragments;
    return true;
  }

  bool Patch() {
    uint16_t producer = 0, writer = 0;
    uint32_t chunk_id = 0;
    uint8_t low = 0, high = 0, more = 0;
    tracing::BufferPatch patch;
    if (!Key(&producer, &writer, &chunk_id) || !Byte(&low) || !Byte(&high)) return false;
    patch.offset = static_cast<int16_t>(low | high << 8);
    for (uint8_t& byte : patch.data)
      if (!Byte(&byte)) return false;
    if (!Byte(&more)) return false;
    buffer_->PatchChunk(producer, writer, chunk_id, &patch, 1, more & 1);
    return true;
  }

  void ReadPass() {
    const uint8_t* ring = buffer_->ring();
    const uint8_t* ring_end = ring + buffer_->size();
    buffer_->BeginRead();
    tracing::PacketSlices packet;
    tracing::PacketOrigin origin;
    uint64_t packets = 0;
    while (buffer_->ReadNextPacket(&packet, &origin)) {
      FUZZ_ASSERT(++packets <= fragments_copied_);
      FUZZ_ASSERT(origin.producer_id >= 1 && origin.producer_id <= 3 && origin.writer_id >= 1 && origin.writer_id <= 3);
      uint64_t total = 0;
      for (const tracing::PacketSlice& slice : packet.slices) {
        FUZZ_ASSERT(slice.start >= ring && slice.start + slice.size <= ring_end);
        total += slice.size;
      }
      FUZZ_ASSERT(total == packet.total_size);
      (void)packet.Join();
    }
  }

  const uint8_t* at_;
  const uint8_t* const end_;
  tracing::CentralTraceBuffer* buffer_ = nullptr;
  uint64_t fragments_copied_ = 0;
};

inline void FeedTraceBuffer(const uint8_t* data, size_t size) { TraceBufferInput(data, size).Run(); }

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_TRACING_TRACE_BUFFER_INPUT_H_
