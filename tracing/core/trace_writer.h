// Trace writers: one thread's sequence of trace packets. A ChunkTraceWriter writes them into
// shared-memory chunks taken from its TraceSharedBufferManager; a NoOpTraceWriter discards them.
//
//   {
//     TracePacketFieldWriter packet = writer->NewTracePacket();
//     packet.AppendVarIntField(8, timestamp);
//   }                                 // the packet is finished with its writer (or by Finish())
//   writer->Flush(on_committed);      // between packets only
//
// A packet written field by field goes through the value NewTracePacket() gives, which holds the
// cursor as the caller's own (see TracePacketFieldWriter). Callers that need the packet as a
// message writer (to hand it to code written against one) begin it with BeginTracePacket() and end
// it with FinishTracePacket() or the next packet; a field writer started on what it returns takes the
// packet's room right away (see proto::BegunMessage).
//
// Between packets a chunk writer also offers the rest of its chunk as room for whole packets that
// the caller encodes itself, without a call (see PacketRoom): a trace point's event packet.
#ifndef BRONTILE_TRACING_CORE_TRACE_WRITER_H_
#define BRONTILE_TRACING_CORE_TRACE_WRITER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tracing/base/callable.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/proto/field_writer.h"
#include "tracing/proto/message_writer.h"
#include "tracing/proto/stream_writer.h"
#include "tracing/proto/wire_format.h"

namespace tracing {

using proto::ProtoMessageWriter;

class TracePacketFieldWriter;

class TraceWriter {
 public:
  // Room for whole packets written in place, between packets, without a call into the writer. A
  // caller whose packet of `size` bytes (at least one) fits with its fragment header,
  // kFragmentHeaderSize + size <= end - cursor, writes the fragment's length (a 4-byte redundant
  // varint) at `cursor` and the packet right after it, then moves `cursor` past the packet and adds
  // one to `fragments`. Otherwise (an empty room: a packet is open, the writer has no chunk, drops
  // or discards everything) it takes BeginTracePacket() and FinishTracePacket(), which open the room
  // again. The room never holds more packets than a chunk may count.
  struct PacketRoom {
    uint8_t* cursor = nullptr;
    uint8_t* end = nullptr;
    uint32_t fragments = 0;  // fragments in the current chunk
    bool in_chunk = false;   // in the current chunk (not a scratch buffer for one lost packet)
    // A packet field writer is writing a packet in place in the room (the writer is inside a
    // packet, which it cannot see otherwise).
    bool packet_open = false;
  };
  // The smallest fragment a whole packet in the room makes: its header and one byte.
  static constexpr size_t kMinRoomFragment = kFragmentHeaderSize + 1;

  virtual ~TraceWriter() = default;
  // Finishes the current packet, if any, and starts the next one, written field by field through
  // the value returned: in place in the room when there is some, else through BeginTracePacket().
  // The packet is finished with the value (its Finish(), or the end of its scope); one packet is
  // written at a time, and it is finished before the writer is flushed or destroyed.
  TracePacketFieldWriter NewTracePacket();
  // Finishes the current packet, if any, and starts the next one as a message writer, valid until
  // the packet is finished (FinishTracePacket(), or the next packet). What is returned converts to
  // the message writer, or starts a field writer in the room the packet has. A packet begun right
  // after one begun here, in the same chunk, is begun inline.
  [[gnu::always_inline]] proto::BegunMessage BeginTracePacket();
  virtual void FinishTracePacket() = 0;
  // Hands what was written to the hub; `callback` (may be empty) runs once it has been committed.
  // Only between packets: a flush inside a packet ends the process.
  virtual void Flush(Callable callback = Callable()) = 0;
  virtual uint16_t writer_id() const = 0;
  // Bytes written into packets so far.
  virtual uint64_t written() const = 0;

  PacketRoom& packet_room() { return room_; }
  // Finishes the open packet, if any, and makes the room hold `size` bytes (a whole packet with its
  // fragment header), in a new chunk when the current one has too little left: whole packets that
  // fit in a chunk are never split. With no chunk to be had, the room is a scratch buffer for this
  // one packet, which is lost as any packet written then. False when `size` is larger than a chunk
  // holds (the caller writes it through BeginTracePacket(), which splits it), or when the writer has
  // no room at all (it discards everything).
  virtual bool MakeRoomForPacket(size_t size) {
    (void)size;
    return false;
  }
  // Finishes the open packet, if any, and opens the room in the current chunk when there is one
  // (no chunk is taken for it).
  virtual void OpenRoomBetweenPackets() {}
  // For a packet being written into the room that has outgrown it, its `size` bytes so far right
  // after the fragment header at the room's cursor: opens the room in a new chunk, with the bytes
  // copied after the fragment header at its cursor and room for `more` bytes after them, so that a
  // packet that fits in a chunk is not split; returns the new room's cursor. (Without a chunk to be
  // had, the room is a scratch buffer, as for MakeRoomForPacket(), and the packet is lost.) Null,
  // with nothing changed, when the packet with `more` bytes would not fit in a chunk (or the writer
  // has none): it is then begun at the room and split as any packet.
  virtual uint8_t* MovePacketToNewRoom(size_t size, size_t more) {
    (void)size;
    (void)more;
    return nullptr;
  }
  // Starts the next packet at the room's cursor, after its fragment header, as BeginTracePacket() does
  // with a room in the current chunk; in a scratch room the packet goes on there and is lost.
  virtual ProtoMessageWriter* BeginTracePacketAtRoom() { return BeginNextTracePacket(); }

 protected:
  // The writer's stream, taking new buffers from `delegate` (the writer itself).
  explicit TraceWriter(proto::ProtoStreamWriter::Delegate* delegate) : stream_(delegate) {}

  // BeginTracePacket() beyond a packet begun right after the one before in its chunk. The
  // kFragmentHeaderSize bytes before the packet's first byte are its own: its fragment header,
  // stored after its fields, or as many bytes the writer keeps there for a packet whose bytes go
  // nowhere (see proto::BegunMessage).
  [[gnu::returns_nonnull]] virtual ProtoMessageWriter* BeginNextTracePacket() = 0;

  PacketRoom room_;  // empty unless the writer opens it
  // The packet written through a message writer, over the stream of the writer's buffers.
  proto::ProtoStreamWriter stream_;
  proto::ProtoMessageArena arena_;
  ProtoMessageWriter packet_;
  // The length field of the open packet's fragment, in the current chunk: its bytes begin right after
  // it. Null when there is none (no packet open, or one whose bytes go nowhere); a packet begun while
  // there is one may be begun inline after it.
  uint8_t* size_field_ = nullptr;
  uint64_t written_ = 0;  // bytes of the packets finished (see written())
  // The stream position up to which the open packet's bytes are counted in written_ already (those
  // of the fragments it left in chunks handed back); before the packet's first byte when none are.
  uint64_t counted_until_ = 0;
  // The bytes of the open packet not counted in written_ yet.
  uint64_t UncountedPacketBytes() const {
    return std::min<uint64_t>(packet_.size(), stream_.position() - counted_until_);
  }
};

[[gnu::always_inline]] inline proto::BegunMessage TraceWriter::BeginTracePacket() {
  // Packets begun one after another: the one before, its last fragment in this chunk and nothing
  // nested left open in it, is finished and the next one begun right after it in one step (the room
  // is closed while a packet is open).
  uint8_t* const size_field = size_field_;
  uint8_t* const header = stream_.cursor();
  uint8_t* const end = stream_.buffer_end();
  // The next packet's first byte, compared as an address: the same sum serves the room check and
  // the cursor (without a buffer the check on `size_field` comes first).
  const uintptr_t body_address = reinterpret_cast<uintptr_t>(header) + kFragmentHeaderSize;
  if (size_field && !packet_.has_open_child() && room_.fragments != ChunkPreamble::kMaxPacketCount &&
      body_address < reinterpret_cast<uintptr_t>(end)) [[likely]] {
    // Counted in a full word, as written_ is (a fragment in a chunk is far below 2^32 bytes).
    const size_t size = static_cast<size_t>(header - size_field) - kFragmentHeaderSize;
    uint8_t* const body = header + kFragmentHeaderSize;
    size_field_ = header;
    ++room_.fragments;
    // The stream's cursor stays at the header: whoever takes the packet's room moves it on (see
    // proto::BegunMessage).
    const uint64_t position = stream_.position();
    packet_.Restart(position, position + kFragmentHeaderSize);
    // The packet before, counted up to the fragment it ends with (see GetNewBuffer()).
    written_ += size;
    // The length of the fragment before, stored last: a store of bytes may change any object.
    if (size < 0x80) [[likely]] {
      // A small packet's length has its first group only, as WriteRedundantVarInt() writes it.
      const uint32_t bytes = static_cast<uint32_t>(size) | 0x808080;
      std::memcpy(size_field, &bytes, kFragmentHeaderSize);
    } else {
      proto::WriteRedundantVarInt(static_cast<uint32_t>(size), size_field);
    }
    // The room is the rest of the chunk, which holds less than a message may; a buffer with room
    // has an address, as the compiler cannot tell.
    if (!end)
      __builtin_unreachable();
    return {&packet_, body, end, /*header_before=*/true};
  }
  return proto::BegunMessage::Of(BeginNextTracePacket(), /*header_before=*/true);
}

// A trace packet written field by field through a field writer: whole into the writer's room when
// it has some (with no call into the writer), or else into a packet the writer starts. A packet
// that outgrows the room moves whole into the room of a new chunk and goes on in place there; only
// one larger than a chunk, or nested deeper than a field writer keeps (which goes on through the
// writer from where it is), is split across chunks. Finish() (or the destructor) finishes the
// packet, which leaves the room open for the next one.
//
//   TracePacketFieldWriter packet(writer);
//   packet.AppendVarIntField(8, timestamp);
//   packet.BeginNestedMessage(11);
//   ...
//   packet.Finish();
class TracePacketFieldWriter : public proto::ProtoFieldWriter {
 public:
  explicit TracePacketFieldWriter(TraceWriter* writer) : TracePacketFieldWriter(writer, RoomOf(writer)) {}
  [[gnu::always_inline]] ~TracePacketFieldWriter() { Finish(); }

  // Whether the packet is still written whole in the room (not yet through the writer).
  bool in_room() const { return owner() && !root() && in_place(); }

  [[gnu::always_inline]] void Finish() {
    while (depth() > 0)
      FinishNestedMessage();
    auto* const writer = static_cast<TraceWriter*>(owner());
    if (!writer)
      return;
    if (!root()) {
      // In the room, after its fragment header: a packet of one byte or more stays there.
      uint8_t* const end = cursor();
      uint8_t* const body = begin();
      if (end != body) [[likely]] {
        proto::WriteRedundantVarInt(static_cast<uint32_t>(end - body), body - kFragmentHeaderSize);
        TraceWriter::PacketRoom& room = writer->packet_room();
        room.cursor = end;
        ++room.fragments;
        room.packet_open = false;
        Close();
        return;
      }
      Spilled();  // an empty packet is the writer's own
    }
    ProtoFieldWriter::Finish();
    writer->FinishTracePacket();
    Close();
  }

 private:
  // Room for a packet's fragment header and one byte: a packet that outgrows the room moves to the
  // next chunk, and one begun at the room (an empty one, or one too large to move) starts there.
  static constexpr size_t kMinRoom = TraceWriter::kMinRoomFragment;

  TracePacketFieldWriter(TraceWriter* writer, const TraceWriter::PacketRoom& room)
      : TracePacketFieldWriter(writer, UsesRoom(room) ? room.cursor + kFragmentHeaderSize : nullptr, room.end) {}
  // Over [begin, end) of the room; without `begin` the packet is begun through the writer right
  // away. The ways to begin and move it are the same either way, as constants.
  TracePacketFieldWriter(TraceWriter* writer, uint8_t* begin, uint8_t* end)
      : ProtoFieldWriter(begin ? nullptr : BeginTracePacketThrough(writer), begin, end, OpenPacketAtRoom,
                         MovePacket, writer) {
    if (begin)
      writer->packet_room().packet_open = true;
  }
  // The writer's room, opened first after a packet begun through the writer.
  static const TraceWriter::PacketRoom& RoomOf(TraceWriter* writer) {
    if (!writer->packet_room().end) [[unlikely]]
      writer->OpenRoomBetweenPackets();
    return writer->packet_room();
  }
  // A packet begun through the writer, out of line (a packet field writer begins one only when the
  // room has too little).
  [[gnu::noinline]] static ProtoMessageWriter* BeginTracePacketThrough(TraceWriter* writer);
  static bool UsesRoom(const TraceWriter::PacketRoom& room) {
    return room.in_chunk && room.end && static_cast<size_t>(room.end - room.cursor) >= kMinRoom;
  }
  // The packet begun where the room's fragment header is, its fields so far in place after it.
  static ProtoMessageWriter* OpenPacketAtRoom(void* writer);
  static Room MovePacket(void* owner, size_t size, size_t more);
};

[[gnu::always_inline]] inline TracePacketFieldWriter TraceWriter::NewTracePacket() {
  return TracePacketFieldWriter(this);
}

class NoOpTraceWriter : public TraceWriter, private proto::ProtoStreamWriter::Delegate {
 public:
  NoOpTraceWriter();
  ~NoOpTraceWriter() override;

  void FinishTracePacket() override;
  void Flush(Callable callback = Callable()) override;
  uint16_t writer_id() const override { return 0; }
  uint64_t written() const override { return 0; }

 private:
  ProtoMessageWriter* BeginNextTracePacket() override;
  proto::ByteSpan GetNewBuffer() override;

  uint8_t scratch_[256];  // a packet's bytes after room for its header
  bool packet_open_ = false;
};

class ChunkTraceWriter : public TraceWriter, private proto::ProtoStreamWriter::Delegate {
 public:
  // Made by the manager; writer id 0 ends the process.
  ChunkTraceWriter(TraceSharedBufferManager* manager, uint16_t writer_id, uint32_t target,
                   uint32_t policy);
  ~ChunkTraceWriter() override;

  void FinishTracePacket() override;
  void Flush(Callable callback = Callable()) override { FlushTraceWriter(std::move(callback)); }
  bool MakeRoomForPacket(size_t size) override;
  uint8_t* MovePacketToNewRoom(size_t size, size_t more) override;
  ProtoMessageWriter* BeginTracePacketAtRoom() override;
  void OpenRoomBetweenPackets() override { FinishTracePacket(); }
  uint16_t writer_id() const override { return writer_id_; }

  void FlushTraceWriter(Callable callback);

  uint32_t target() const { return target_; }
  uint32_t policy() const { return policy_; }
  uint32_t thread_id() const { return thread_id_; }
  // True until the writer's first packet is started: the reader meets the sequence fresh.
  bool first_packet_pending() const { return first_packet_pending_; }
  uint64_t written() const override {
    if (!room_.end)
      return FinishedPacketBytes();
    return FinishedPacketBytes() + static_cast<uint64_t>(room_.cursor - room_begin_) -
           kFragmentHeaderSize * (room_.fragments - room_begin_fragments_);
  }

 private:
  // Stream delegate: the packet goes on in a new chunk.
  proto::ByteSpan GetNewBuffer() override;

  // BeginTracePacket() beyond packets begun one after another: the room closed first, and the packet
  // before (if any) finished whatever it left open.
  ProtoMessageWriter* BeginNextTracePacket() override;
  // BeginNextTracePacket() beyond its common case: after a packet left with an open nested message,
  // or for a packet that needs another chunk (or a writer that has none).
  [[gnu::noinline]] ProtoMessageWriter* BeginTracePacketSlowly();
  ProtoMessageWriter* BeginTracePacketInNewChunk();
  // Finishes the open packet.
  [[gnu::always_inline]] void FinishOpenPacket() {
    written_ += UncountedPacketBytes();
    packet_.Finalize();
    if (!dropping_)
      FinishFragment();
    packet_open_ = false;
  }
  // Between packets, with a chunk: the rest of the chunk becomes the room for whole packets, as
  // far as the chunk's fragment count allows.
  void OpenRoom() {
    uint8_t* cursor = stream_.cursor();
    room_begin_ = cursor;
    room_begin_fragments_ = room_.fragments;
    room_.cursor = cursor;
    room_.end = cursor + RoomLeft();
    room_.in_chunk = true;
  }
  // The room OpenRoom() opens in an empty chunk holds at most this (with its payload's size).
  static constexpr size_t kRoomOfAnEmptyChunk = size_t{ChunkPreamble::kMaxPacketCount} * kMinRoomFragment;
  // The size of the room OpenRoom() would open.
  size_t RoomLeft() const {
    const size_t fragments_left = ChunkPreamble::kMaxPacketCount - room_.fragments;
    return std::min(stream_.bytes_available(), fragments_left * kMinRoomFragment);
  }
  // Takes the packets written into the room into the stream and the count of bytes written, and
  // empties the room: the writer's own paths go on from its cursor.
  void CloseRoom() {
    if (!room_.end)
      return;
    written_ += static_cast<uint64_t>(room_.cursor - room_begin_) -
                kFragmentHeaderSize * (room_.fragments - room_begin_fragments_);
    stream_.AdvanceTo(room_.cursor);
    room_.cursor = nullptr;
    room_.end = nullptr;
  }
  // Takes a chunk and starts writing into its payload; without a chunk the packets go to the
  // scratch buffer and are lost.
  void AcquireChunk(bool continues_packet);
  // Hands the current chunk back; lengths of open messages inside it move to the patch list.
  void ReturnCurrentChunk();
  // written_ without the bytes of the open packet counted already.
  uint64_t FinishedPacketBytes() const {
    // A packet begun inline whose room a field writer holds has the stream's cursor still at its
    // fragment header (see BeginTracePacket()): none of its bytes is counted yet.
    if (!packet_open_ || (size_field_ && stream_.cursor() == size_field_))
      return written_;
    return written_ - (packet_.size() - UncountedPacketBytes());
  }
  // Fills in the length of the fragment being written.
  void FinishFragment() {
    if (!size_field_)
      return;
    auto size = static_cast<uint32_t>(stream_.cursor() - FragmentBegin());
    proto::WriteRedundantVarInt(size, size_field_);
    size_field_ = nullptr;
  }
  // The first byte of the current fragment's data (there being a fragment).
  uint8_t* FragmentBegin() const { return size_field_ + kFragmentHeaderSize; }
  proto::ByteSpan ScratchSpan() { return {scratch_.data(), scratch_.data() + scratch_.size()}; }

  TraceSharedBufferManager* manager_;
  uint16_t writer_id_;
  uint32_t target_;
  uint32_t policy_;
  uint32_t next_chunk_id_ = 0;
  ChunkView chunk_;
  PatchList patches_;
  uint32_t thread_id_;
  bool first_packet_pending_;

  // The current chunk's fragment count is room_.fragments, kept there while the chunk is written
  // and stored into its preamble when the chunk is handed back (nobody reads a chunk in the writing
  // state). Where the room was opened, and the count then: what was written into it since.
  uint8_t* room_begin_ = nullptr;
  uint32_t room_begin_fragments_ = 0;
  bool packet_open_ = false;
  bool dropping_ = false;      // the current packet goes to the scratch buffer
  bool packets_lost_ = false;  // flag the next chunk
  std::vector<uint8_t> scratch_;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_TRACE_WRITER_H_
