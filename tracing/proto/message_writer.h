// The protocol-buffer message writer of the tracing library. Fields are encoded straight into a
// ProtoStreamWriter; a nested message reserves a 4-byte length that is patched when it is finished,
// so nothing is buffered or copied twice. A message's size is the stream's position less the one it
// began at: no field counts its bytes.
//
//   HeapBufferedMessage packet;
//   packet->AppendVarIntField(8, timestamp);
//   ProtoMessageWriter* event = packet->BeginNestedMessage(11);
//   event->AppendStringField(23, "name");
//   packet->AppendVarIntField(10, sequence_id);   // finishes `event` first
//   std::vector<uint8_t> bytes = packet.SerializeAsArray();
//
// Writing any field on a message finishes the nested message still open on it; a pointer to a
// finished nested message must not be used again.
#ifndef BRONTILE_TRACING_PROTO_MESSAGE_WRITER_H_
#define BRONTILE_TRACING_PROTO_MESSAGE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "tracing/proto/stream_writer.h"
#include "tracing/proto/wire_format.h"

namespace tracing::proto {

class ProtoMessageArena;

class ProtoMessageWriter {
 public:
  ProtoMessageWriter() = default;
  ProtoMessageWriter(const ProtoMessageWriter&) = delete;
  ProtoMessageWriter& operator=(const ProtoMessageWriter&) = delete;

  // Starts a new empty message over `stream`; nested messages are allocated from `arena`. Without a
  // stream the message is empty and finished.
  void Reset(ProtoStreamWriter* stream, ProtoMessageArena* arena) {
    stream_ = stream;
    arena_ = arena;
    nested_ = nullptr;
    length_field_ = nullptr;
    start_ = stream ? stream->position() : 0;
    size_ = 0;
    finalized_ = !stream;
  }

  [[gnu::always_inline]] void AppendVarIntField(uint32_t id, uint64_t value) {
    WriteField([id, value](uint8_t* out) {
      out = WriteVarIntBytes(MakeTag(id, WireType::kVarInt), out);
      return WriteVarIntBytes(value, out);
    });
  }
  void AppendVarInt32Field(uint32_t id, uint32_t value) { AppendVarIntField(id, value); }
  // Negative values as their 64-bit two's complement (10 bytes), as int32/int64 fields are encoded.
  void AppendSignedVarIntField(uint32_t id, int64_t value) {
    AppendVarIntField(id, static_cast<uint64_t>(value));
  }
  // sint32/sint64 fields.
  void AppendZigZagVarIntField(uint32_t id, int64_t value) {
    AppendVarIntField(id, ZigZagEncode(value));
  }
  // A value below 128 (a bool, a small enum) as one byte.
  void AppendTinyVarIntField(uint32_t id, uint8_t value) {
    WriteField([id, value](uint8_t* out) {
      out = WriteVarIntBytes(MakeTag(id, WireType::kVarInt), out);
      StoreWireByte(out++, value & 0x7f);
      return out;
    });
  }
  void AppendBoolField(uint32_t id, bool value) { AppendTinyVarIntField(id, value ? 1 : 0); }
  void AppendFixed32Field(uint32_t id, uint32_t value) {
    WriteField([id, value](uint8_t* out) {
      out = WriteVarIntBytes(MakeTag(id, WireType::kFixed32), out);
      std::memcpy(out, &value, 4);
      return out + 4;
    });
  }
  void AppendFixed64Field(uint32_t id, uint64_t value) {
    WriteField([id, value](uint8_t* out) {
      out = WriteVarIntBytes(MakeTag(id, WireType::kFixed64), out);
      std::memcpy(out, &value, 8);
      return out + 8;
    });
  }
  void AppendFloatField(uint32_t id, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    AppendFixed32Field(id, bits);
  }
  void AppendDoubleField(uint32_t id, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    AppendFixed64Field(id, bits);
  }

  // A length-delimited field: tag, length, bytes. A field of 2^28 bytes or more is left out with an
  // error in the log (readers skip such fields).
  void AppendProtoBytes(uint32_t id, const void* data, size_t size);
  void AppendStringField(uint32_t id, std::string_view text) {
    AppendProtoBytes(id, text.data(), text.size());
  }
  // A packed repeated varint field.
  void AppendPackedVarInts(uint32_t id, const uint64_t* values, size_t count);
  // Bytes that are already encoded fields, written without a tag.
  void AppendRawBytes(const void* data, size_t size);
  void AppendRawBytes(std::string_view bytes) { AppendRawBytes(bytes.data(), bytes.size()); }

  // Fields the caller encodes itself, in place: BeginInPlace() finishes the open nested message and
  // gives the cursor when the current buffer has `size` contiguous bytes left (null otherwise, and
  // without an arena, so that the caller's field-by-field path decides); EndInPlace() takes the
  // bytes written up to `end` into this message.
  uint8_t* BeginInPlace(size_t size) {
    if (nested_)
      FinishOpenChild();
    if (!arena_ || stream_->bytes_available() < size) [[unlikely]]
      return nullptr;
    uint8_t* const cursor = stream_->cursor();
    // A buffer with room has an address: what the compiler cannot tell.
    if (size != 0 && !cursor)
      __builtin_unreachable();
    return cursor;
  }
  void EndInPlace(uint8_t* end) { stream_->AdvanceTo(end); }

  // A nested message whose tag the caller wrote in place, its 4-byte length field at `length_field`
  // left as it was and its first bytes written after it, up to `end`: it becomes this message's open
  // child, taking in place what its writer appends while it is open (see HasInPlaceChild()). Like a
  // nested message it is finished by the next field written on this message (or any of the calls
  // that finish a nested message), which writes its length; until then its length field keeps the
  // bytes it had, as a nested message's does, so that it can still go on as one
  // (ResumeInPlaceChild()).
  void OpenInPlaceChild(uint8_t* length_field, uint8_t* end) {
    stream_->AdvanceTo(end);
    in_place_child_ = length_field;
    nested_ = this;
  }
  // Whether the child begun in place with its length field at `length_field` is still open: nothing
  // else was written on this message since, so its bytes end at the stream's cursor.
  bool HasInPlaceChild(const uint8_t* length_field) const {
    return nested_ == this && in_place_child_ == length_field;
  }
  // The open child begun in place as the open nested message, as if begun by BeginNestedMessage().
  ProtoMessageWriter* ResumeInPlaceChild() {
    nested_ = nullptr;
    uint8_t* const length_field = in_place_child_;
    return ResumeNestedMessage(
        length_field,
        static_cast<uint32_t>(stream_->cursor() - length_field) - static_cast<uint32_t>(kMessageLengthFieldSize));
  }

  // Opens a nested message as field `id`; it stays open until a field is written on this message,
  // another nested message is begun, or this message is finished.
  ProtoMessageWriter* BeginNestedMessage(uint32_t id);
  // Takes the last `size` bytes written into this message as the body of a nested message whose
  // 4-byte length field is at `length_field`, right before them (a nested message a caller began in
  // place): it becomes the open nested message and goes on as one begun by BeginNestedMessage().
  ProtoMessageWriter* ResumeNestedMessage(uint8_t* length_field, uint32_t size);
  // Finishes the open nested message (there must be one).
  void FinishNestedMessage();
  // Finishes the open nested message, if any, and this message: patches its length into its parent.
  // Returns the message's size. Nothing may be written afterwards.
  uint32_t Finalize();

  // Whether a nested message is open on this message (one begun in place included).
  bool has_open_child() const { return nested_ != nullptr; }
  // For an open root message with nothing nested open: ends it at stream position `end` (the
  // cursor's) and starts the next message over the same stream and arena at the later position
  // `next`, as Finalize() and Reset() would, in one step. Returns the size of the message ended.
  [[gnu::always_inline]] uint32_t Restart(uint64_t end, uint64_t next) {
    const auto size = static_cast<uint32_t>(end - start_);
    start_ = next;
    return size;
  }

  // Bytes written into this message so far, those of its nested messages included.
  uint32_t size() const {
    if (finalized_)
      return size_;
    return static_cast<uint32_t>(stream_->position() - start_);
  }
  bool is_finalized() const { return finalized_; }
  // The open nested message (null when none is, or when the open child was begun in place).
  ProtoMessageWriter* nested_message() const { return nested_ == this ? nullptr : nested_; }
  ProtoStreamWriter* stream_writer() const { return stream_; }
  // Where this message's 4-byte length goes when it is finished (null for a root, or once
  // finished). A chunked writer that leaves the buffer holding it moves it elsewhere (a patch).
  uint8_t* length_field() const { return length_field_; }
  void set_length_field(uint8_t* length_field) { length_field_ = length_field; }

 private:
  // Writes one small field (at most 16 bytes) that `encode` (uint8_t* -> end) produces. With room
  // in the buffer it is encoded in place; otherwise into a local buffer that is then copied.
  // Inline at every call: with the field id known there, the tag folds into a constant.
  template <typename Encode>
  [[gnu::always_inline]] void WriteField(Encode encode) {
    // (An event's argument written in place is finished here, by the field after it.)
    if (nested_)
      FinishOpenChild();
    uint8_t* cursor = stream_->cursor();
    if (stream_->bytes_available() >= 16) [[likely]] {
      stream_->AdvanceTo(encode(cursor));
      return;
    }
    uint8_t buffer[16];
    size_t size = static_cast<size_t>(encode(buffer) - buffer);
    stream_->WriteBytes(buffer, size);
  }

  // Finishes the open nested message, there being one: inline for a child begun in place, which
  // the field after an argument finishes.
  void FinishOpenChild();
  void CloseInPlaceChild();
  [[gnu::noinline]] void CloseInPlaceChildOutOfLine();
  [[noreturn]] static void FailNoArena();
  [[noreturn]] static void FailOversized(uint64_t size);

  ProtoStreamWriter* stream_ = nullptr;
  ProtoMessageArena* arena_ = nullptr;
  // The open nested message; `this` while the open child is one begun in place.
  ProtoMessageWriter* nested_ = nullptr;
  uint8_t* length_field_ = nullptr;  // where this message's length is patched; null for a root
  uint8_t* in_place_child_ = nullptr;  // the length field of the child begun in place, while open
  uint64_t start_ = 0;  // the stream's position at the message's first byte
  uint32_t size_ = 0;   // the message's size, once finalized
  bool finalized_ = false;
};

// Allocates the nested message writers of one root message. Nested messages open and finish in
// stack order, so the arena is a stack of fixed blocks.
class ProtoMessageArena {
 public:
  ProtoMessageArena();
  ProtoMessageArena(const ProtoMessageArena&) = delete;
  ProtoMessageArena& operator=(const ProtoMessageArena&) = delete;
  ~ProtoMessageArena();

  ProtoMessageWriter* NewMessage() {
    Block* block = current_block_;
    if (block->used == Block::kCapacity) [[unlikely]]
      block = NextBlock();
    return &block->messages[block->used++];
  }
  // Releases the most recently allocated message, which must be `message`.
  void DeleteLastMessage(ProtoMessageWriter* message) {
    (void)message;
    if (--current_block_->used == 0 && current_ > 0) [[unlikely]]
      PreviousBlock();
  }
  // Drops every block but the first and empties it.
  void Reset();

 private:
  struct Block {
    static constexpr size_t kCapacity = 16;
    ProtoMessageWriter messages[kCapacity];
    size_t used = 0;
  };
  Block* NextBlock();
  void PreviousBlock();

  std::vector<std::unique_ptr<Block>> blocks_;
  size_t current_ = 0;  // the block that holds the most recent message; later blocks are spares
  Block* current_block_ = nullptr;
};

[[gnu::always_inline]] inline ProtoMessageWriter* ProtoMessageWriter::BeginNestedMessage(uint32_t id) {
  if (!arena_) [[unlikely]]
    FailNoArena();
  if (nested_)
    FinishOpenChild();
  uint8_t* length_field;
  const uint32_t tag = MakeTag(id, WireType::kLengthDelimited);
  if (stream_->bytes_available() >= 16) [[likely]] {
    length_field = WriteVarIntBytes(tag, stream_->cursor());
    stream_->AdvanceTo(length_field + kMessageLengthFieldSize);
  } else {
    uint8_t buffer[16];
    size_t tag_size = static_cast<size_t>(WriteVarInt(tag, buffer) - buffer);
    stream_->WriteBytes(buffer, tag_size);
    length_field = stream_->ReserveBytes(kMessageLengthFieldSize);
  }
  const uint64_t start = stream_->position();

  ProtoStreamWriter* const stream = stream_;
  ProtoMessageArena* const arena = arena_;
  ProtoMessageWriter* message = arena->NewMessage();
  // This message's fields are stored before the new one's, so that the caller's first writes on it
  // read back what was just stored without loading it.
  nested_ = message;
  message->stream_ = stream;
  message->arena_ = arena;
  message->nested_ = nullptr;
  message->length_field_ = length_field;
  message->start_ = start;
  message->finalized_ = false;
  return message;
}

inline ProtoMessageWriter* ProtoMessageWriter::ResumeNestedMessage(uint8_t* length_field,
                                                                   uint32_t size) {
  if (!arena_) [[unlikely]]
    FailNoArena();
  if (nested_)
    FinishNestedMessage();
  ProtoMessageWriter* message = arena_->NewMessage();
  message->stream_ = stream_;
  message->arena_ = arena_;
  message->nested_ = nullptr;
  message->length_field_ = length_field;
  message->start_ = stream_->position() - size;
  message->finalized_ = false;
  nested_ = message;
  return message;
}

[[gnu::always_inline]] inline void ProtoMessageWriter::CloseInPlaceChild() {
  // Its bytes end at the cursor (its writer keeps it below the limit of a nested message).
  uint8_t* const length_field = in_place_child_;
  nested_ = nullptr;
  WriteRedundantVarInt(static_cast<uint32_t>(stream_->cursor() - length_field) -
                           static_cast<uint32_t>(kMessageLengthFieldSize),
                       length_field);
}

[[gnu::always_inline]] inline void ProtoMessageWriter::FinishOpenChild() {
  if (nested_ == this) [[likely]] {
    CloseInPlaceChild();
    return;
  }
  FinishNestedMessage();
}

inline void ProtoMessageWriter::FinishNestedMessage() {
  // Read before the nested message's fields are stored, which might otherwise be this message's.
  ProtoMessageWriter* const nested = nested_;
  if (nested == this) {
    // Out of line here, so that a finish of a message (inline where its writer finishes a packet)
    // stays small.
    CloseInPlaceChildOutOfLine();
    return;
  }
  ProtoMessageArena* const arena = arena_;
  nested_ = nullptr;
  nested->Finalize();
  arena->DeleteLastMessage(nested);
}

inline uint32_t ProtoMessageWriter::Finalize() {
  if (finalized_)
    return size_;
  if (nested_)
    FinishNestedMessage();
  const uint64_t size = stream_->position() - start_;
  if (length_field_) {
    if (size >= kMaxMessageLength) [[unlikely]]
      FailOversized(size);
    WriteRedundantVarInt(static_cast<uint32_t>(size), length_field_);
    length_field_ = nullptr;
  }
  size_ = static_cast<uint32_t>(size);
  finalized_ = true;
  return size_;
}

}  // namespace tracing::proto

#endif  // BRONTILE_TRACING_PROTO_MESSAGE_WRITER_H_
