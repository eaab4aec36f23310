// A field-by-field writer whose cursor is a value on the caller's stack. It writes the fields of an
// open message, and messages nested in it, straight into the room the message's current buffer has
// left, holding the cursor, the buffer's end and the length fields of the nested messages it opened
// itself rather than in the message writers: nothing it writes is read back from memory, and no
// slow path taken elsewhere makes the compiler reload it. The bytes are those the message writer
// would write for the same calls.
//
//   ProtoFieldWriter fields(packet);
//   fields.AppendVarIntField(8, timestamp);
//   fields.BeginNestedMessage(11);
//   fields.AppendStringField(23, "name");
//   fields.FinishNestedMessage();
//   fields.Finish();   // the message goes on through `packet`
//
// A field that does not fit in the room, or a nesting deeper than kMaxInPlaceDepth, hands what was
// written to the message writers (the nested messages still open are resumed on them) and the rest
// goes through them, across buffers as any field does. (A writer of a message not begun yet may
// first move it to a new room for a field that does not fit, and go on in place there: see the
// protected constructor.) While the writer is open nothing else may write on the message; Finish()
// (or the destructor) finishes the nested messages still open and gives the message back.
#ifndef BRONTILE_TRACING_PROTO_FIELD_WRITER_H_
#define BRONTILE_TRACING_PROTO_FIELD_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tracing/proto/message_writer.h"
#include "tracing/proto/wire_format.h"

namespace tracing::proto {

// Whether varints written in place spread their 7-bit groups by one bit deposit (pdep) rather than
// by shifts and masks (both write the same bytes): where the processor's deposit is fast and it has
// lzcnt. BRONTILE_TRACE_VARINT_DEPOSIT=0 forces the shifts, =1 the deposit wherever the processor
// has the two at all. The field writers, the field arguments and the trace points each keep the
// answer from start-up.
bool ChooseVarIntDeposit();

namespace internal {
// ChooseVarIntDeposit() at start-up, for the values of the varint fields the field writers write.
// False until set: fields written from earlier initializers take the shifts.
extern const bool deposit_varints;
// All ones where deposit_varints is set, else zero (zero until set, as the flag is false): the
// mask of a field writer's limit for the fields that spread a varint by the deposit.
extern const uintptr_t deposit_limit_mask;
// Whether the field writers spread `value` at all: not when the compiler knows it (or knows it to
// be below 128).
[[gnu::always_inline]] inline bool SpreadsVarInt(uint64_t value) {
  return !__builtin_constant_p(value) && !(__builtin_constant_p(value < 0x80) && value < 0x80);
}
}  // namespace internal

// A message just begun by the code that owns its stream, with the room its current buffer has from
// the message's first byte: [cursor, end), fewer than kMaxMessageLength bytes (both null when no
// field goes in place). A field writer started on it takes that room as it is, without asking the
// message. Otherwise it stands for the message writer, as the value it is returned as: it converts
// to it, and -> reaches it. (Only as that value: once anything is written on the message, the room
// it holds is gone.) With `header_before`, the kHeaderBeforeSize bytes right before `cursor` are the
// message's own header, stored only after its fields and before anything reads them (a trace packet's
// fragment header): the field writer may store over them meanwhile. The stream's cursor may still
// be short of `cursor` (before such a header): a field writer started on the value stores its own
// when it finishes or hands the message over, and the value moves it to `cursor` when it converts to
// the message writer or is dropped unused.
//
//   ProtoFieldWriter fields(writer->BeginTracePacket());   // the packet's room, as it is
//   ProtoMessageWriter* packet = writer->BeginTracePacket();
class BegunMessage {
 public:
  static constexpr size_t kHeaderBeforeSize = kMessageLengthFieldSize;

  [[gnu::always_inline]] BegunMessage(ProtoMessageWriter* message, uint8_t* cursor, uint8_t* end,
                                      bool header_before = false)
      : message_(message), cursor_(cursor), end_(end), header_before_(header_before) {}
  [[gnu::always_inline]] ~BegunMessage() { Settle(); }
  // `message`, begun with nothing written on it yet, with the room BeginInPlace() gives it.
  static BegunMessage Of(ProtoMessageWriter* message, bool header_before = false) {
    uint8_t* const cursor = message->BeginInPlace(0);
    if (!cursor)
      return {message, nullptr, nullptr};
    // A nested message holds less than kMaxMessageLength bytes: the room never gives more.
    const size_t available = message->stream_writer()->bytes_available();
    return {message, cursor, cursor + (available < kMaxMessageLength ? available : kMaxMessageLength - 1),
            header_before};
  }
  BegunMessage(const BegunMessage&) = delete;
  BegunMessage& operator=(const BegunMessage&) = delete;

  [[gnu::always_inline, gnu::returns_nonnull]] operator ProtoMessageWriter*() && {
    Settle();
    return message_;
  }
  [[gnu::always_inline, gnu::returns_nonnull]] ProtoMessageWriter* operator->() && {
    Settle();
    return message_;
  }

 private:
  friend class ProtoFieldWriter;

  // The stream's cursor at the message's first byte, once; the room is not handed out afterwards.
  [[gnu::always_inline]] void Settle() {
    if (cursor_) {
      message_->EndInPlace(cursor_);
      cursor_ = nullptr;
    }
  }
  // The room taken by a field writer, which stores the stream's cursor itself.
  [[gnu::always_inline]] void Take() { cursor_ = nullptr; }

  ProtoMessageWriter* message_;
  uint8_t* cursor_;
  uint8_t* end_;
  bool header_before_;
};

class ProtoFieldWriter {
 public:
  static constexpr uint32_t kMaxInPlaceDepth = 8;
  using LengthFields = std::array<uint8_t*, kMaxInPlaceDepth>;

  // Finishes the nested message open on `message`, if any, and starts after its last field.
  explicit ProtoFieldWriter(ProtoMessageWriter* message) : root_(message), open_(nullptr), move_(nullptr), owner_(nullptr) {
    StartOn(message);
  }
  // Starts on a message just begun, in the room it comes with.
  [[gnu::always_inline]] explicit ProtoFieldWriter(BegunMessage&& begun)
      : root_(begun.message_),
        cursor_(begun.cursor_),
        limit_(LimitOf(begun.end_)),
        spread_limit_(SpreadLimitOf(limit_)),
        header_before_(begun.header_before_) {
    begun.Take();
  }
  ProtoFieldWriter(const ProtoFieldWriter&) = delete;
  ProtoFieldWriter& operator=(const ProtoFieldWriter&) = delete;
  [[gnu::always_inline]] ~ProtoFieldWriter() { Finish(); }

  [[gnu::always_inline]] void AppendVarIntField(uint32_t id, uint64_t value) {
    constexpr size_t kNeed = kTagRoom + kMaxVarIntSize;
    if (internal::SpreadsVarInt(value)) {
      // One compare for the room and the spread where the deposit spreads varints; where shifts
      // do, the room's own limit decides (the limit of the deposit is zero then).
      if (FitsSpreading(kNeed)) [[likely]] {
        WriteVarIntFieldInPlace(id, value, /*deposit=*/true);
        return;
      }
      if (HasRoom(kNeed)) {
        WriteVarIntFieldInPlace(id, value, /*deposit=*/false);
        return;
      }
    }
    if (!Fits(kNeed)) [[unlikely]] {
      Spilled()->AppendVarIntField(id, value);
      return;
    }
    WriteVarIntFieldInPlace(id, value, internal::deposit_varints);
  }
  void AppendSignedVarIntField(uint32_t id, int64_t value) {
    AppendVarIntField(id, static_cast<uint64_t>(value));
  }
  void AppendZigZagVarIntField(uint32_t id, int64_t value) { AppendVarIntField(id, ZigZagEncode(value)); }
  // A value below 128 as one byte.
  [[gnu::always_inline]] void AppendTinyVarIntField(uint32_t id, uint8_t value) {
    if (!Fits(kTagRoom + 1)) [[unlikely]] {
      Spilled()->AppendTinyVarIntField(id, value);
      return;
    }
    uint8_t* const out = WriteVarIntBytes(MakeTag(id, WireType::kVarInt), cursor_);
    StoreWireByte(out, value & 0x7f);
    cursor_ = out + 1;
    header_before_ = false;
  }
  void AppendBoolField(uint32_t id, bool value) { AppendTinyVarIntField(id, value ? 1 : 0); }
  [[gnu::always_inline]] void AppendFixed64Field(uint32_t id, uint64_t value) {
    if (!Fits(kTagRoom + 8)) [[unlikely]] {
      Spilled()->AppendFixed64Field(id, value);
      return;
    }
    uint8_t* const out = WriteVarIntBytes(MakeTag(id, WireType::kFixed64), cursor_);
    std::memcpy(out, &value, 8);
    cursor_ = out + 8;
    header_before_ = false;
  }
  [[gnu::always_inline]] void AppendFixed32Field(uint32_t id, uint32_t value) {
    if (!Fits(kTagRoom + 4)) [[unlikely]] {
      Spilled()->AppendFixed32Field(id, value);
      return;
    }
    uint8_t* const out = WriteVarIntBytes(MakeTag(id, WireType::kFixed32), cursor_);
    std::memcpy(out, &value, 4);
    cursor_ = out + 4;
    header_before_ = false;
  }
  void AppendDoubleField(uint32_t id, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    AppendFixed64Field(id, bits);
  }
  // A length-delimited field; one too long for the room (or for a trace field at all) goes through
  // the message writer, which leaves out a field of 2^28 bytes or more.
  [[gnu::always_inline]] void AppendProtoBytes(uint32_t id, const void* data, size_t size) {
    if (size >= kMaxMessageLength || !Fits(size + kTagRoom + kMaxVarIntSize)) [[unlikely]] {
      Spilled()->AppendProtoBytes(id, data, size);
      return;
    }
    uint8_t* const out =
        WriteVarIntBytes(size, WriteVarIntBytes(MakeTag(id, WireType::kLengthDelimited), cursor_));
    if (size != 0)
      std::memcpy(out, data, size);
    cursor_ = out + size;
    header_before_ = false;
  }
  void AppendStringField(uint32_t id, std::string_view text) { AppendProtoBytes(id, text.data(), text.size()); }
  void AppendFloatField(uint32_t id, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    AppendFixed32Field(id, bits);
  }
  // A packed repeated varint field (through the message writer: it is counted before it is written).
  void AppendPackedVarInts(uint32_t id, const uint64_t* values, size_t count) {
    Spilled()->AppendPackedVarInts(id, values, count);
  }
  // Bytes that are already encoded fields, written without a tag.
  [[gnu::always_inline]] void AppendRawBytes(const void* data, size_t size) {
    if (size >= kMaxMessageLength || !Fits(size)) [[unlikely]] {
      Spilled()->AppendRawBytes(data, size);
      return;
    }
    if (size != 0)
      std::memcpy(cursor_, data, size);
    cursor_ += size;
    header_before_ = false;
  }
  void AppendRawBytes(std::string_view bytes) { AppendRawBytes(bytes.data(), bytes.size()); }

  // Whether the innermost open message's next `bound` bytes go in place, at in_place_cursor(); false
  // when the room has less or the fields already go through the message writers. For callers that
  // encode whole fields themselves (a nested message whose length they know before its bytes): they
  // store at most `bound` bytes from there and pass the end of what they stored to EndInPlace()
  // before any other call; refused, they write the same fields through the other calls.
  [[gnu::always_inline]] bool TryBeginInPlace(size_t bound) { return bound < kMaxMessageLength && Fits(bound); }
  // TryBeginInPlace() for callers that spread a varint by the deposit in what they store: false
  // also where varints spread by shifts (and never moves a message for room). One compare for both.
  [[gnu::always_inline]] bool TryBeginInPlaceSpreading(size_t bound) const {
    return bound < kMaxMessageLength && FitsSpreading(bound);
  }
  // TryBeginInPlace() in the room as it is, without moving a message for room: after
  // TryBeginInPlaceSpreading() refused, true only where varints spread by shifts.
  [[gnu::always_inline]] bool TryBeginInPlaceAsRoomIs(size_t bound) const {
    return bound < kMaxMessageLength && HasRoom(bound);
  }
  [[gnu::always_inline]] uint8_t* in_place_cursor() const { return cursor_; }
  [[gnu::always_inline]] void EndInPlace(uint8_t* end) {
    cursor_ = end;
    header_before_ = false;
  }

  // Opens a nested message as field `id` of the innermost open message; it takes the fields that
  // follow until FinishNestedMessage().
  [[gnu::always_inline]] void BeginNestedMessage(uint32_t id) {
    if (depth_ >= kMaxInPlaceDepth || !Fits(kTagRoom + kMessageLengthFieldSize)) [[unlikely]] {
      Spilled()->BeginNestedMessage(id);
      ++depth_;
      return;
    }
    // The length field is left as it is until the message is finished, as the message writer
    // leaves it.
    uint8_t* const length_field = WriteVarIntBytes(MakeTag(id, WireType::kLengthDelimited), cursor_);
    length_fields_[depth_++] = length_field;
    cursor_ = length_field + kMessageLengthFieldSize;
    // Its length field stays as it was until it is finished (a chunk may be handed back before).
    header_before_ = false;
  }
  // Finishes the innermost nested message this writer opened (there must be one).
  [[gnu::always_inline]] void FinishNestedMessage() {
    if (cursor_) [[likely]] {
      uint8_t* const length_field = length_fields_[--depth_];
      WriteRedundantVarInt(static_cast<uint32_t>(cursor_ - length_field) - kMessageLengthFieldSize,
                           length_field);
      header_before_ = false;
      return;
    }
    MessageAt(root_, --depth_)->FinishNestedMessage();
  }
  // Finishes the nested messages still open and hands the message back to its writer.
  [[gnu::always_inline]] void Finish() {
    while (depth_ > 0)
      FinishNestedMessage();
    if (cursor_) {
      root_->EndInPlace(cursor_);
      cursor_ = nullptr;
      limit_ = 0;
      spread_limit_ = 0;
    }
  }

  // The innermost open message as a message writer, for code written against one: what was written
  // in place is handed over first, and the rest of the message goes through the message writers.
  // The message may be written on through the pointer until the next call on this writer; nested
  // messages begun through it are finished by that call as the message writer finishes them.
  [[gnu::always_inline]] ProtoMessageWriter* message() { return Spilled(); }

  // Nested messages open.
  uint32_t depth() const { return depth_; }
  // Whether the fields still go in place (false once handed to the message writers).
  [[gnu::always_inline]] bool in_place() const { return cursor_ != nullptr; }

 protected:
  // A writer of a message not begun yet, in place over [begin, end): `open` (called with `owner`)
  // begins it when the fields must go through a message writer, its stream's cursor at `begin`.
  using OpenMessage = ProtoMessageWriter* (*)(void* owner);
  // A room of bytes: [begin, end).
  struct Room {
    uint8_t* begin;
    uint8_t* end;
  };
  // When a field does not fit, `move` (when given) may move the message to a new room instead, with
  // room for `more` bytes after the `size` bytes written so far, which it copies to the new room's
  // begin: the fields go on in place there. {null, null} when it cannot, with nothing changed: the
  // message is begun by `open` where it is. (A room the move gives with less than `more` bytes
  // left has the message begun there by `open`.)
  using MoveMessage = Room (*)(void* owner, size_t size, size_t more);
  // With `begun` (a message begun already), the writer starts on it as the public constructor does
  // and never calls `open` or `move`. The BegunMessage::kHeaderBeforeSize bytes before `begin` (and
  // before the begin of a room a move gives) are the message's header, stored after its fields.
  ProtoFieldWriter(ProtoMessageWriter* begun, uint8_t* begin, uint8_t* end, OpenMessage open, MoveMessage move,
                   void* owner)
      : root_(begun),
        cursor_(begun ? nullptr : begin),
        limit_(begun || !begin ? 0 : LimitOf(end)),
        spread_limit_(SpreadLimitOf(limit_)),
        header_before_(!begun && begin),
        begin_(begin),
        open_(open),
        move_(move),
        owner_(owner) {
    if (begun)
      StartOn(begun);
  }
  ProtoMessageWriter* root() const { return root_; }
  uint8_t* cursor() const { return cursor_; }
  // Where the bytes written in place begin, for a message not begun yet (it changes with a move).
  uint8_t* begin() const { return begin_; }
  void* owner() const { return owner_; }
  // Ends the writer (after what Finish() does): nothing more is written, through the owner either.
  void Close() {
    cursor_ = nullptr;
    limit_ = 0;
    spread_limit_ = 0;
    owner_ = nullptr;
  }
  // The innermost open message as a message writer, handing over first what was written in place.
  // (Out of line, with the writer's fields as values: the writer itself stays out of memory.)
  [[gnu::always_inline]] ProtoMessageWriter* Spilled() {
    if (cursor_) {
      // A copy of the length fields goes by address: the writer's own stay out of memory.
      // The levels open only: those past depth_ were never written, and HandOver() reads none of
      // them (the copy is not cleared first: that would be a string store of the whole array on
      // every hand-over, as a chunk runs out inside a packet).
      LengthFields length_fields;
      for (uint32_t level = 0; level < InPlaceDepth(); ++level)
        length_fields[level] = length_fields_[level];
      // Only a writer of a message not begun yet (which has a begin) has a way to begin it.
      root_ = HandOver(root_, begin_ ? open_ : nullptr, begin_ ? owner_ : nullptr, cursor_, InPlaceDepth(),
                       &length_fields);
      cursor_ = nullptr;
      limit_ = 0;
      spread_limit_ = 0;
    }
    // Whatever is written next goes after the header, through the message writers.
    header_before_ = false;
    return MessageAt(root_, depth_);
  }

 private:
  static constexpr size_t kTagRoom = 5;  // a tag of any field id
  // A varint from this value on has three bytes or more: with its one-byte tag it covers
  // the word of WriteVarIntFieldOverHeader() from the header before it on.
  static constexpr uint64_t kMinValueOverHeader = uint64_t{1} << 14;

  // Writes a varint field of one-byte tag `tag` and a value of kMinValueOverHeader up to
  // kWordValueLimit at `out`, the header before it stored over (it is stored later): the varint as
  // one word ending where it ends, then the tag. Returns the end.
  [[gnu::always_inline]] static uint8_t* WriteVarIntFieldOverHeader(uint8_t tag, uint64_t value, uint8_t* out,
                                                                   bool deposit) {
    static_assert(kVarIntWordSize <= 1 + 3 + BegunMessage::kHeaderBeforeSize);
    const VarIntWord varint = deposit ? ToVarIntWord<VarIntSpread::kDeposit>(value) : ToVarIntWord(value);
    if (varint.size > kVarIntWordSize)
      __builtin_unreachable();  // the value is below kWordValueLimit
    uint8_t* const end = out + 1 + varint.size;
    const uint64_t ending = varint.bytes * varint.to_end;
    std::memcpy(end - kVarIntWordSize, &ending, kVarIntWordSize);
    StoreWireByte(out, tag);
    return end;
  }

  // The room is kept as the last place a field of kSlack bytes may begin (plus one), so that the
  // check of most fields is one compare of the cursor with it. A field of up to kSlack bytes is
  // refused in the last kSlack - 1 bytes of the room even when it would fit (it then goes through
  // the message writer, or the packet moves on, as any field that does not fit: the bytes are the
  // same); a larger one is checked at its size. With no room (or once handed over) the limit is 0,
  // which no cursor is below. Callers keep `need` below kMaxMessageLength.
  static constexpr size_t kSlack = 18;  // an argument's head word and its value's varint
  static uintptr_t LimitOf(const uint8_t* end) {
    return end ? reinterpret_cast<uintptr_t>(end) - (kSlack - 1) : 0;
  }
  // The limit for the fields that spread a varint by the deposit: the room's where the deposit
  // spreads varints, else 0 (no room), so that their one check also chooses the spread.
  static uintptr_t SpreadLimitOf(uintptr_t limit) { return limit & internal::deposit_limit_mask; }
  [[gnu::always_inline]] bool HasRoom(size_t need) const { return HasRoomBelow(limit_, need); }
  [[gnu::always_inline]] bool FitsSpreading(size_t need) const { return HasRoomBelow(spread_limit_, need); }
  [[gnu::always_inline]] bool HasRoomBelow(uintptr_t limit, size_t need) const {
    const auto cursor = reinterpret_cast<uintptr_t>(cursor_);
    if (__builtin_constant_p(need) && need <= kSlack)
      return cursor < limit;
    // cursor + need <= end; with no room (both 0) the left side wraps round below nothing.
    return cursor + need - kSlack < limit;
  }
  // A varint field written in place, there being room, its varint spread by the deposit or not.
  [[gnu::always_inline]] void WriteVarIntFieldInPlace(uint32_t id, uint64_t value, bool deposit) {
    if (!cursor_)
      __builtin_unreachable();  // there is room
    constexpr uint32_t kOneByteTagLimit = 16;  // field ids below it have a one-byte tag
    if (__builtin_constant_p(id) && id < kOneByteTagLimit) {
      const auto tag = static_cast<uint8_t>(MakeTag(id, WireType::kVarInt));
      // The first field of a message with its header right before it (a packet's timestamp):
      // a varint of three bytes or more as a word ending where it ends, over the header.
      if (header_before_ && !__builtin_constant_p(value) && value - kMinValueOverHeader < kWordValueLimit - kMinValueOverHeader)
        cursor_ = WriteVarIntFieldOverHeader(tag, value, cursor_, deposit);
      else
        cursor_ = WriteVarIntFieldBytes(tag, value, cursor_, deposit);
    } else {
      cursor_ = WriteVarIntExactly(value, WriteVarIntBytes(MakeTag(id, WireType::kVarInt), cursor_), deposit);
    }
    header_before_ = false;
  }
  // The nested messages open in place: depth_ while the fields go in place (it is never above
  // kMaxInPlaceDepth then), as the compiler cannot tell.
  uint32_t InPlaceDepth() const { return depth_ < kMaxInPlaceDepth ? depth_ : kMaxInPlaceDepth; }
  // Whether `need` bytes fit in place: in the room, or in the room a message not begun yet moves to.
  [[gnu::always_inline]] bool Fits(size_t need) {
    if (HasRoom(need) || MovedForRoom(need)) [[likely]] {
      // The room has no limit without a cursor: what the compiler cannot tell.
      if (!cursor_)
        __builtin_unreachable();
      return true;
    }
    return false;
  }
  // Moves a message not begun yet to a new room with `need` bytes left after what was written (and
  // the slack the room check keeps), when the writer has a way to move it; the length fields of the
  // nested messages open move with it. Whether `need` bytes fit now.
  [[gnu::always_inline]] bool MovedForRoom(size_t need) {
    // Only a writer of a message not begun yet has a begin while it writes in place (one started
    // on a message has none, and a move always gives one): the test the compiler can follow where
    // the writer is started, so that a writer on a begun message keeps nothing for a move.
    if (!begin_ || !move_ || root_ || !cursor_ || need >= kMaxMessageLength)
      return false;
    const Room room = move_(owner_, static_cast<size_t>(cursor_ - begin_), need < kSlack ? kSlack : need);
    if (!room.begin)
      return false;
    for (uint32_t level = 0; level < InPlaceDepth(); ++level)
      length_fields_[level] = room.begin + (length_fields_[level] - begin_);
    cursor_ = room.begin + (cursor_ - begin_);
    begin_ = room.begin;
    limit_ = LimitOf(room.end);
    spread_limit_ = SpreadLimitOf(limit_);
    return HasRoom(need);
  }
  void StartOn(ProtoMessageWriter* message) {
    BegunMessage begun = BegunMessage::Of(message);
    if (begun.cursor_) {
      cursor_ = begun.cursor_;
      limit_ = LimitOf(begun.end_);
      spread_limit_ = SpreadLimitOf(limit_);
      begun.Take();
    }
  }
  // Takes the bytes up to `cursor` into `root` (begun by `open`, called with `owner`, when null: a
  // message not begun yet) and resumes the `depth` nested messages open in them; returns the root.
  [[gnu::cold]] static ProtoMessageWriter* HandOver(ProtoMessageWriter* root, OpenMessage open, void* owner,
                                                    uint8_t* cursor, uint32_t depth, const LengthFields* length_fields);
  // The message open `depth` levels below `root`.
  static ProtoMessageWriter* MessageAt(ProtoMessageWriter* root, uint32_t depth) {
    ProtoMessageWriter* message = root;
    for (uint32_t level = 0; level < depth; ++level)
      message = message->nested_message();
    return message;
  }

  ProtoMessageWriter* root_;
  uint8_t* cursor_ = nullptr;  // null once handed over (or with no room to begin with)
  uintptr_t limit_ = 0;  // see HasRoom()
  uintptr_t spread_limit_ = 0;  // see SpreadLimitOf()
  // Nothing was written in place yet, and the BegunMessage::kHeaderBeforeSize bytes before the cursor
  // are the message's header (see BegunMessage).
  bool header_before_ = false;
  uint8_t* begin_ = nullptr;  // where the bytes written in place begin (for a message not begun yet)
  uint32_t depth_ = 0;
  LengthFields length_fields_;  // the levels below depth_ only are written (not cleared per packet)
  // A writer of a message not begun yet: the ways to begin and move it, and what they are called with.
  // Left unset for a writer started on a begun message, which never reads them (it has no begin), so
  // that nothing of them is stored for each message where the writer is inlined.
  OpenMessage open_;
  MoveMessage move_;
  void* owner_;
};

}  // namespace tracing::proto

#endif  // BRONTILE_TRACING_PROTO_FIELD_WRITER_H_
