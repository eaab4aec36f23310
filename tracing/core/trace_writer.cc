#include "tracing/core/trace_writer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "tracing/base/fatal.h"
#include "tracing/core/prefetch.h"
#include "tracing/proto/wire_format.h"

namespace tracing {
namespace {

// A chunk taken for writing was last read by the hub, which copied it out: its lines are in the
// cache of the hub's core. Stores reaching them one after another would each wait for a line to be
// taken over from there (a few at a time, as far as the store queue reaches, and slowly between
// cores that share no cache). Asking for every line of a chunk for writing at once has the transfers
// overlap; asking for those of the chunks likely taken next as a chunk is taken has them done by
// the time those are written.
const bool prefetch_chunks = HasPrefetchForWriting();
// Asked for one chunk ahead, the lines between cores that share no cache often arrive after the
// writer has reached them; two ahead mostly in time, three ahead more often still (the writer's
// time a packet some 3 % lower). Four ahead gained no more and eight lost: each chunk taken asks
// for the lines of all of them again.
constexpr int kChunksPrefetchedAhead = 3;

// Every line that [begin, begin + size) touches. A chunk is asked for four times over as it comes
// nearer (see AcquireChunk()), so this runs for some 256 lines a chunk: eight lines a step, at fixed
// offsets from one address, after the lines past a multiple of eight one by one.
void PrefetchForWriting(const uint8_t* begin, uint32_t size) {
  constexpr uintptr_t kLine = 64;
  constexpr size_t kStep = 8;
  uintptr_t line = reinterpret_cast<uintptr_t>(begin) & ~(kLine - 1);
  size_t lines = (reinterpret_cast<uintptr_t>(begin) + size - line + kLine - 1) / kLine;
#pragma GCC unroll 1
  for (; lines % kStep != 0; --lines, line += kLine)
    PrefetchLineForWriting(line);
#pragma GCC unroll 1
  for (; lines != 0; lines -= kStep, line += kStep * kLine) {
#pragma GCC unroll 8
    for (size_t at = 0; at < kStep * kLine; at += kLine)
      PrefetchLineForWriting(line + at);
  }
}

}  // namespace

NoOpTraceWriter::NoOpTraceWriter() : TraceWriter(this) {
  stream_.Reset(GetNewBuffer());
  packet_.Reset(&stream_, &arena_);
  packet_.Finalize();
}

NoOpTraceWriter::~NoOpTraceWriter() = default;

proto::ByteSpan NoOpTraceWriter::GetNewBuffer() { return {scratch_ + kFragmentHeaderSize, scratch_ + sizeof(scratch_)}; }

ProtoMessageWriter* TracePacketFieldWriter::OpenPacketAtRoom(void* owner) {
  auto* const writer = static_cast<TraceWriter*>(owner);
  uint8_t* const header = writer->packet_room().cursor;
  writer->packet_room().packet_open = false;  // the writer's own packet from here
  ProtoMessageWriter* const packet = writer->BeginTracePacketAtRoom();
  // A room in the current chunk has room for the next packet's header, and a fragment to count.
  TRACING_CHECK(packet->stream_writer()->cursor() == header + kFragmentHeaderSize)
      << "a packet begun in the room started elsewhere";
  return packet;
}

proto::ProtoFieldWriter::Room TracePacketFieldWriter::MovePacket(void* owner, size_t size, size_t more) {
  auto* const writer = static_cast<TraceWriter*>(owner);
  uint8_t* const header = writer->MovePacketToNewRoom(size, more);
  if (!header)
    return {nullptr, nullptr};
  return {header + kFragmentHeaderSize, writer->packet_room().end};
}

ProtoMessageWriter* TracePacketFieldWriter::BeginTracePacketThrough(TraceWriter* writer) {
  return writer->BeginTracePacket();
}

ProtoMessageWriter* NoOpTraceWriter::BeginNextTracePacket() {
  if (packet_open_)
    FinishTracePacket();
  stream_.Reset(GetNewBuffer());
  packet_.Reset(&stream_, &arena_);
  packet_open_ = true;
  return &packet_;
}

void NoOpTraceWriter::FinishTracePacket() {
  packet_.Finalize();
  packet_open_ = false;
}

void NoOpTraceWriter::Flush(Callable callback) {
  TRACING_CHECK(!packet_open_) << "a trace writer is flushed inside a packet";
  if (callback)
    callback();
}

ChunkTraceWriter::ChunkTraceWriter(TraceSharedBufferManager* manager, uint16_t writer_id,
                                   uint32_t target, uint32_t policy)
    : TraceWriter(this),
      manager_(manager),
      writer_id_(writer_id),
      target_(target),
      policy_(policy),
      thread_id_(static_cast<uint32_t>(::syscall(SYS_gettid))),
      first_packet_pending_(true) {
  TRACING_CHECK(writer_id != 0) << "a trace writer without a writer id";
  // The largest chunk a layout can have; packets that find no chunk are written here and lost.
  scratch_.resize(0x10000);
  packet_.Reset(&stream_, &arena_);
  packet_.Finalize();
}

ChunkTraceWriter::~ChunkTraceWriter() {
  // A packet written in place has its cursor with its field writer, which would write into a chunk
  // handed back.
  TRACING_CHECK(!room_.packet_open) << "a trace writer is destroyed inside a packet";
  if (packet_open_)
    FinishTracePacket();
  if (chunk_.is_valid() || !patches_.empty())
    FlushTraceWriter(Callable());
  manager_->ReleaseWriterId(writer_id_);
}

ProtoMessageWriter* ChunkTraceWriter::BeginNextTracePacket() {
  // The next packet starts in the current chunk when it can. A writer that drops holds no
  // chunk.
  CloseRoom();
  if (!chunk_.is_valid() ||
      stream_.bytes_available() <= kFragmentHeaderSize ||
      room_.fragments == ChunkPreamble::kMaxPacketCount) [[unlikely]]
    return BeginTracePacketSlowly();
  if (packet_open_)
    FinishOpenPacket();
  first_packet_pending_ = false;
  uint8_t* header = stream_.cursor();
  size_field_ = header;
  stream_.AdvanceTo(header + kFragmentHeaderSize);
  ++room_.fragments;
  packet_.Reset(&stream_, &arena_);  // the arena is empty between packets
  packet_open_ = true;
  return &packet_;
}

ProtoMessageWriter* ChunkTraceWriter::BeginTracePacketSlowly() {
  if (packet_open_)
    FinishOpenPacket();
  first_packet_pending_ = false;
  if (!chunk_.is_valid() || stream_.bytes_available() <= kFragmentHeaderSize ||
      room_.fragments == ChunkPreamble::kMaxPacketCount)
    return BeginTracePacketInNewChunk();
  uint8_t* header = stream_.cursor();
  size_field_ = header;
  stream_.AdvanceTo(header + kFragmentHeaderSize);
  ++room_.fragments;
  packet_.Reset(&stream_, &arena_);
  packet_open_ = true;
  return &packet_;
}

ProtoMessageWriter* ChunkTraceWriter::BeginTracePacketInNewChunk() {
  if (chunk_.is_valid())
    ReturnCurrentChunk();
  AcquireChunk(/*continues_packet=*/false);
  if (dropping_) {
    // After room for a header, as a packet in a chunk has.
    stream_.Reset(ScratchSpan());
    stream_.AdvanceTo(stream_.cursor() + kFragmentHeaderSize);
  } else {
    size_field_ = stream_.ReserveBytes(kFragmentHeaderSize);
    ++room_.fragments;
  }
  packet_.Reset(&stream_, &arena_);
  packet_open_ = true;
  return &packet_;
}

void ChunkTraceWriter::FinishTracePacket() {
  if (packet_open_)
    FinishOpenPacket();
  if (chunk_.is_valid() && !room_.end)
    OpenRoom();
}

bool ChunkTraceWriter::MakeRoomForPacket(size_t size) {
  CloseRoom();
  if (packet_open_)
    FinishOpenPacket();
  first_packet_pending_ = false;
  if (chunk_.is_valid()) {
    // A packet larger than a chunk is split from here, as BeginTracePacket() does: false.
    const size_t left = RoomLeft();
    if (left >= size || size > chunk_.payload_size()) {
      OpenRoom();
      return left >= size;
    }
    ReturnCurrentChunk();
  }
  // A packet the scratch buffer cannot hold goes through BeginTracePacket(), which looks for a chunk
  // itself: looking here first would make a writer that finds none wait twice, and flag a chunk
  // found the second time as following lost packets.
  if (size > scratch_.size())
    return false;
  AcquireChunk(/*continues_packet=*/false);
  if (dropping_) {
    // Room for just this packet, so that the next one looks for a chunk again.
    stream_.Reset(ScratchSpan());
    room_begin_ = room_.cursor = scratch_.data();
    room_begin_fragments_ = room_.fragments;
    room_.end = room_.cursor + size;
    room_.in_chunk = false;
    return true;
  }
  OpenRoom();
  return static_cast<size_t>(room_.end - room_.cursor) >= size;
}

uint8_t* ChunkTraceWriter::MovePacketToNewRoom(size_t size, size_t more) {
  // The packet with its header and `more` bytes must fit in a chunk of its own (the writer's chunks
  // are of one size); `more` is checked apart, so that no sum wraps.
  const size_t payload = chunk_.is_valid() ? std::min<size_t>(chunk_.payload_size(), kRoomOfAnEmptyChunk) : 0;
  if (!room_.in_chunk || !room_.end || packet_open_ || more > payload ||
      kFragmentHeaderSize + size > payload - more ||
      static_cast<size_t>(room_.end - room_.cursor) < kFragmentHeaderSize + size)
    return nullptr;
  // Out of the chunk first: the chunk is handed back before the next one is taken. The scratch
  // buffer is free (the room is in a chunk) and holds a whole chunk.
  uint8_t* const scratch = scratch_.data();
  std::memcpy(scratch + kFragmentHeaderSize, room_.cursor + kFragmentHeaderSize, size);
  CloseRoom();
  first_packet_pending_ = false;
  ReturnCurrentChunk();
  AcquireChunk(/*continues_packet=*/false);
  if (dropping_) {
    // The packet is lost: it goes on in the scratch buffer, where its bytes already are, as a room
    // of its own (the next packet looks for a chunk again).
    stream_.Reset(ScratchSpan());
    room_begin_ = room_.cursor = scratch;
    room_begin_fragments_ = room_.fragments;
    room_.end = scratch + scratch_.size();
    room_.in_chunk = false;
    return scratch;
  }
  OpenRoom();
  TRACING_CHECK(static_cast<size_t>(room_.end - room_.cursor) >= kFragmentHeaderSize + size)
      << "a trace writer's chunks differ in size";
  std::memcpy(room_.cursor + kFragmentHeaderSize, scratch + kFragmentHeaderSize, size);
  return room_.cursor;
}

ProtoMessageWriter* ChunkTraceWriter::BeginTracePacketAtRoom() {
  if (!room_.end || room_.in_chunk)
    return BeginNextTracePacket();
  // A scratch room: the packet, lost, goes on in the scratch buffer after its fragment header.
  uint8_t* const header = room_.cursor;
  CloseRoom();
  first_packet_pending_ = false;
  size_field_ = nullptr;
  stream_.Reset({header + kFragmentHeaderSize, scratch_.data() + scratch_.size()});
  packet_.Reset(&stream_, &arena_);
  packet_open_ = true;
  return &packet_;
}

proto::ByteSpan ChunkTraceWriter::GetNewBuffer() {
  // The rest of a packet that lost its chunk is lost with it.
  if (dropping_ || !packet_open_)
    return ScratchSpan();
  FinishFragment();
  // The packet's bytes so far are counted here: a packet begun right after it counts only its last
  // fragment.
  written_ += UncountedPacketBytes();
  counted_until_ = stream_.position();
  ChunkPreamble* preamble = chunk_.preamble();
  preamble->set_flags(preamble->flags() | ChunkPreamble::kFlagLastPacketContinues);
  ReturnCurrentChunk();
  AcquireChunk(/*continues_packet=*/true);
  if (dropping_)
    return ScratchSpan();
  uint8_t* payload = chunk_.payload();
  size_field_ = payload;
  room_.fragments = 1;
  return {FragmentBegin(), chunk_.begin + chunk_.size};
}

void ChunkTraceWriter::AcquireChunk(bool continues_packet) {
  chunk_ = manager_->TakeNewChunk(policy_);
  if (!chunk_.is_valid()) {
    dropping_ = true;
    packets_lost_ = true;
    size_field_ = nullptr;
    stream_.Reset(ScratchSpan());
    return;
  }
  uint8_t flags = 0;
  if (continues_packet)
    flags |= ChunkPreamble::kFlagFirstPacketContinues;
  if (packets_lost_)
    flags |= ChunkPreamble::kFlagPacketsLost;
  packets_lost_ = false;
  dropping_ = false;
  ChunkPreamble* preamble = chunk_.preamble();
  preamble->chunk_id = next_chunk_id_++;
  preamble->writer_id = writer_id_;
  preamble->packet_word = ChunkPreamble::MakePacketWord(0, flags);
  room_.fragments = 0;
  stream_.Reset({chunk_.payload(), chunk_.begin + chunk_.size});
  if (prefetch_chunks) {
    // The chunk's own lines again too: a line asked for when an earlier chunk was taken may still be
    // on its way, or the chunk taken may not be the one guessed.
    PrefetchForWriting(chunk_.begin, chunk_.size);
    ChunkView next = chunk_;
    for (int ahead = 0; ahead < kChunksPrefetchedAhead; ++ahead) {
      next.begin = manager_->ChunkLikelyTakenAfter(next);
      if (!next.begin)
        break;
      PrefetchForWriting(next.begin, next.size);
    }
  }
}

void ChunkTraceWriter::ReturnCurrentChunk() {
  // Open messages whose length lies in this chunk will finish after the chunk is gone (the hub may
  // have copied it, another writer may own it): their lengths go out as patches instead.
  uint8_t* begin = chunk_.payload();
  uint8_t* end = chunk_.begin + chunk_.size;
  ChunkPreamble* preamble = chunk_.preamble();
  for (ProtoMessageWriter* message = packet_open_ ? packet_.nested_message() : nullptr; message;
       message = message->nested_message()) {
    uint8_t* field = message->length_field();
    if (field < begin || field >= end)
      continue;
    PendingPatch& patch = patches_.Add();
    patch.chunk_id = preamble->chunk_id;
    patch.offset = static_cast<uint32_t>(field - begin);
    message->set_length_field(patch.data.data());
    preamble->set_flags(preamble->flags() | ChunkPreamble::kFlagAwaitingPatches);
  }
  preamble->set_packet_count(static_cast<uint16_t>(room_.fragments));
  ChunkView chunk = chunk_;
  chunk_ = ChunkView();
  manager_->ReturnChunk(chunk, writer_id_, target_, &patches_);
}

void ChunkTraceWriter::FlushTraceWriter(Callable callback) {
  TRACING_CHECK(!packet_open_ && !room_.packet_open) << "a trace writer is flushed inside a packet";
  CloseRoom();
  if (chunk_.is_valid())
    ReturnCurrentChunk();
  else if (!patches_.empty())
    manager_->SendPatches(writer_id_, target_, &patches_);
  manager_->FlushPendingCommits(std::move(callback));
  stream_.Reset();
  size_field_ = nullptr;
  dropping_ = false;
}

}  // namespace tracing
