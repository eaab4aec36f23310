// The writer of one trace point's events: an event of a fixed type and name with a fixed list of
// argument names, written as packet field 11. The point keeps its arguments' interned name ids, for
// the interning state it last wrote with, so that an event that fits in the current buffer is
// written in one pass, its nested lengths computed in place, with no nested message writer and no
// interning look-up:
//
//   static thread_local TraceEventPoint point(/*type=*/1, /*name_id=*/3, {"bytes", "state"});
//   point.Write(packet, &context, {TraceArgValue::Uint(size), TraceArgValue::String("ok")});
//   // or with the packet's timestamp and sequence id (fields 8 and 10) before the event:
//   point.WritePacket(packet, &context, {timestamp, sequence_id}, {...});
//   // or as a whole packet of its own, straight into the writer's room between packets:
//   point.WritePacket(writer, &context, {timestamp, sequence_id}, {...});
//
// The bytes are exactly those of the field-by-field writers (BeginNestedMessage, BeginTraceArgWriter
// and the WriteTraceArg* functions), which the point itself uses on first use, after the interning
// state changes (another writer, or its sequence started again), for an event that would cross the
// end of the buffer and without an interning context.
//
// A point is used by one thread at a time: declare it `thread_local` at the call site.
#ifndef BRONTILE_TRACING_CORE_TRACE_EVENT_POINT_H_
#define BRONTILE_TRACING_CORE_TRACE_EVENT_POINT_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

#include "base/memory/small_copy.h"
#include "tracing/core/trace_arg_writer.h"
#include "tracing/core/trace_writer.h"
#include "tracing/proto/message_writer.h"

namespace tracing {

// One argument value: its field in the argument message and the value, a varint or bytes.
struct TraceArgValue {
  uint8_t tag = 0;  // the value field's tag (every value field is below 16: one byte)
  uint64_t number = 0;         // a varint's value; the size of bytes
  const char* data = nullptr;  // the bytes

  static TraceArgValue Bool(bool value) { return Varint(arg_fields::kBool, value ? 1 : 0); }
  static TraceArgValue Uint(uint64_t value) { return Varint(arg_fields::kUint, value); }
  static TraceArgValue Int(int64_t value) {
    return Varint(arg_fields::kInt, static_cast<uint64_t>(value));
  }
  static TraceArgValue Pointer(uint64_t address) { return Varint(arg_fields::kPointer, address); }
  // A null C string is an empty one.
  static TraceArgValue String(const char* text) {
    return String(text ? std::string_view(text) : std::string_view());
  }
  static TraceArgValue String(std::string_view text) {
    return {static_cast<uint8_t>(proto::MakeTag(arg_fields::kString, proto::WireType::kLengthDelimited)),
            text.size(), text.data()};
  }

  bool is_bytes() const { return IsBytesTag(tag); }
  static constexpr bool IsBytesTag(uint8_t tag) {
    return (tag & 7) == static_cast<uint8_t>(proto::WireType::kLengthDelimited);
  }

 private:
  static TraceArgValue Varint(uint32_t field, uint64_t value) {
    return {static_cast<uint8_t>(proto::MakeTag(field, proto::WireType::kVarInt)), value, nullptr};
  }
};

// The packet fields written before the event.
struct TracePacketHead {
  uint64_t timestamp = 0;
  uint64_t sequence_id = 0;
};

class TraceEventPoint {
 public:
  static constexpr size_t kMaxArgs = 8;
  static constexpr uint32_t kPacketEventField = 11;
  static constexpr uint32_t kEventTypeField = 9;
  static constexpr uint32_t kEventNameIdField = 10;
  static constexpr uint32_t kPacketTimestampField = 8;
  static constexpr uint32_t kPacketSequenceIdField = 10;
  static constexpr uint32_t kEventCategoryNameField = 22;

  // `arg_names` (at most kMaxArgs) must outlive the point: string literals, as trace points give.
  // With constant arguments a `thread_local` point is initialized as the thread starts, so that its
  // call site checks no guard.
  constexpr TraceEventPoint(uint8_t type, uint64_t name_id, std::initializer_list<const char*> arg_names)
      : TraceEventPoint(type, name_id, std::span<const char* const>(arg_names.begin(), arg_names.size())) {}
  // With a category, the event carries its name as a category name (event field 22).
  constexpr TraceEventPoint(uint8_t type, uint64_t name_id, std::initializer_list<const char*> arg_names,
                            std::string_view category)
      : TraceEventPoint(type, name_id, std::span<const char* const>(arg_names.begin(), arg_names.size()),
                        category) {}
  constexpr TraceEventPoint(uint8_t type, uint64_t name_id, std::span<const char* const> arg_names,
                            std::string_view category = std::string_view())
      : type_(type & 0x7f), name_id_(name_id), category_(category) {
    if (arg_names.size() > kMaxArgs)
      FailTooManyArgs(arg_names.size());
    for (const char* name : arg_names)
      arg_names_[arg_count_++] = name;
  }
  TraceEventPoint(const TraceEventPoint&) = delete;
  TraceEventPoint& operator=(const TraceEventPoint&) = delete;

  // Writes the event into `packet`, one value per argument name, in order; a count that differs
  // from the names' ends the process. Inline at the call site, where the values' kinds and count
  // are known: the in-place path then comes out unrolled, with every tag a constant.
  [[gnu::always_inline]] void Write(ProtoMessageWriter* packet, TraceEventContext* context,
                                    std::initializer_list<TraceArgValue> values) {
    Write(packet, context, values.begin(), values.size());
  }
  [[gnu::always_inline]] void Write(ProtoMessageWriter* packet, TraceEventContext* context,
                                    const TraceArgValue* values, size_t count) {
    WriteEvent(packet, context, nullptr, values, count);
  }
  [[gnu::always_inline]] void WritePacket(ProtoMessageWriter* packet, TraceEventContext* context,
                                          const TracePacketHead& head,
                                          std::initializer_list<TraceArgValue> values) {
    WriteEvent(packet, context, &head, values.begin(), values.size());
  }

  // The event as a packet of its own (after the head's fields, when given), finished on return.
  // With the ids cached and room in the writer's chunk for the whole packet, it is written there
  // without a call; otherwise through BeginTracePacket() and FinishTracePacket().
  [[gnu::always_inline]] void WritePacket(TraceWriter* writer, TraceEventContext* context,
                                          const TracePacketHead& head,
                                          std::initializer_list<TraceArgValue> values) {
    WriteWholePacket(writer, context, &head, values.begin(), values.size());
  }
  [[gnu::always_inline]] void WritePacket(TraceWriter* writer, TraceEventContext* context,
                                          std::initializer_list<TraceArgValue> values) {
    WriteWholePacket(writer, context, nullptr, values.begin(), values.size());
  }
  // `head` may be null: no head fields.
  [[gnu::always_inline]] void WritePacket(TraceWriter* writer, TraceEventContext* context,
                                          const TracePacketHead* head, const TraceArgValue* values,
                                          size_t count) {
    WriteWholePacket(writer, context, head, values, count);
  }

  size_t arg_count() const { return arg_count_; }

  // Whether the in-place path spreads varints by one bit deposit (pdep) or by shifts and masks; both
  // write the same bytes. Chosen once at start-up by proto::ChooseVarIntDeposit().
  static bool deposits_varints() { return deposit_varints_; }

 private:
  static constexpr proto::VarIntSpread kSteps = proto::VarIntSpread::kSteps;
  static constexpr proto::VarIntSpread kDeposit = proto::VarIntSpread::kDeposit;
  // A string this long or longer always goes field by field, which keeps every length in place
  // far below what a nested message holds.
  static constexpr size_t kMaxInPlaceString = size_t{1} << 20;
  // The runs' sizes with one-byte name ids.
  static constexpr size_t kShortHeadSize = 1 + proto::kMessageLengthFieldSize + 2 + 2;
  static constexpr size_t kShortArgRunSize = 1 + proto::kMessageLengthFieldSize + 2 + 1;
  // An argument's run bytes before those its length counts: its tag and the length field.
  static constexpr size_t kArgRunLengthExcluded = 1 + proto::kMessageLengthFieldSize;
  // The longest run an argument may have (a 9-byte name id).
  static constexpr size_t kMaxArgRunSize = 16;
  // An argument's length, its run's part (at most 11) and a bytes value's size, fits in one byte when
  // the bytes are fewer than this.
  static constexpr size_t kMaxBytesInOneByteLength = 128 - (kMaxArgRunSize - kArgRunLengthExcluded) - 1;

  // The values as the writers below read them, copied out of the caller's list field by field (a
  // copy of whole values would load what the caller just stored in pieces). Neither the list nor
  // the head is ever addressed out of line: the field-by-field path gets copies made on its own
  // branch, so the caller's constants (tags, string sizes) stay constants and nothing is stored for
  // that path unless it runs.
  struct Args {
    std::array<uint8_t, kMaxArgs> tags;
    std::array<uint64_t, kMaxArgs> numbers;
    std::array<const char*, kMaxArgs> data;
  };

  // Only the tags past `count` are set (zero, as InPlaceBound() compares them all at once); nothing
  // reads the other fields past it.
  [[gnu::always_inline]] static Args CopyArgs(const TraceArgValue* values, size_t count) {
    Args args;
    args.tags = {};
#pragma GCC unroll 8
    for (size_t i = 0; i < count; ++i) {
      args.tags[i] = values[i].tag;
      args.numbers[i] = values[i].number;
      args.data[i] = values[i].data;
    }
    return args;
  }
  // The out-of-line paths' own copies of the values, made on their branch.
  [[gnu::always_inline]] static void CopyArgsBack(const Args& args, size_t count,
                                                  TraceArgValue* copies) {
#pragma GCC unroll 8
    for (size_t i = 0; i < count; ++i)
      copies[i] = TraceArgValue{args.tags[i], args.numbers[i], args.data[i]};
  }

  // The path every entry point takes: the values copied out; with the ids cached for the context's
  // interning state, `in_place(has_head, timestamp, sequence_id, args)` may write the event and
  // return true; otherwise `slowly(head, values, count)` writes it from copies of its own.
  template <typename InPlace, typename Slowly>
  [[gnu::always_inline]] void WriteValues(TraceEventContext* context, const TracePacketHead* head,
                                          const TraceArgValue* values, size_t count,
                                          InPlace in_place, Slowly slowly) {
    if (count > kMaxArgs) [[unlikely]] {
      slowly(head, values, count);  // ends the process
      return;
    }
    const Args args = CopyArgs(values, count);
    const bool has_head = head != nullptr;
    const uint64_t timestamp = has_head ? head->timestamp : 0;
    const uint64_t sequence_id = has_head ? head->sequence_id : 0;
    TraceInterningState* state = context ? context->interning : nullptr;
    if (state && state->generation() == generation_ && count == arg_count_) [[likely]] {
      if (in_place(has_head, timestamp, sequence_id, args))
        return;
    }
    TraceArgValue copies[kMaxArgs];
    CopyArgsBack(args, count, copies);
    const TracePacketHead head_copy{timestamp, sequence_id};
    slowly(has_head ? &head_copy : nullptr, copies, count);
  }

  [[gnu::always_inline]] void WriteEvent(ProtoMessageWriter* packet, TraceEventContext* context,
                                         const TracePacketHead* head, const TraceArgValue* values,
                                         size_t count) {
    WriteValues(
        context, head, values, count,
        [&](bool has_head, uint64_t timestamp, uint64_t sequence_id, const Args& args)
            __attribute__((always_inline)) {
              return TryWriteInPlace(packet, has_head, timestamp, sequence_id, args, count);
            },
        [&](const TracePacketHead* given, const TraceArgValue* copies, size_t n) {
          WriteFieldByField(packet, context, given, copies, n);
        });
  }

  [[gnu::always_inline]] void WriteWholePacket(TraceWriter* writer, TraceEventContext* context,
                                               const TracePacketHead* head,
                                               const TraceArgValue* values, size_t count) {
    WriteValues(
        context, head, values, count,
        [&](bool has_head, uint64_t timestamp, uint64_t sequence_id, const Args& args)
            __attribute__((always_inline)) {
              // The room's cursor and end are read once: the packet's bytes go through `out`, which
              // may alias them as far as the compiler knows. A refused bound never fits.
              TraceWriter::PacketRoom& room = writer->packet_room();
              uint8_t* const cursor = room.cursor;
              uint8_t* const end = room.end;
              // Checked apart first, so that a refused kind goes straight to the slow path.
              if (!KindsMatch(args)) [[unlikely]]
                return false;
              const size_t bound = InPlaceBound(has_head, timestamp, sequence_id, args, count);
              if (kFragmentHeaderSize + bound > static_cast<size_t>(end - cursor)) [[unlikely]]
                return false;
              if (inline_form_ == InlineForm::kDeposited)
                WriteIntoRoom<kDeposit>(room, cursor, has_head, timestamp, sequence_id, args, count);
              else
                WriteIntoRoom<kSteps>(room, cursor, has_head, timestamp, sequence_id, args, count);
              return true;
            },
        [&](const TracePacketHead* given, const TraceArgValue* copies, size_t n) {
          WritePacketThroughWriter(writer, context, given, copies, n);
        });
  }

  // The fragment at `cursor` (the room's, read before): its length, then the packet; the room moves
  // past it. Its count is read after the packet's stores, as one add to memory.
  template <proto::VarIntSpread kSpread>
  [[gnu::always_inline]] void WriteIntoRoom(TraceWriter::PacketRoom& room, uint8_t* cursor,
                                            bool has_head, uint64_t timestamp,
                                            uint64_t sequence_id, const Args& args,
                                            size_t count) const {
    uint8_t* const packet = cursor + kFragmentHeaderSize;
    uint8_t* const out = EncodeInPlace<kSpread>(packet, has_head, timestamp, sequence_id, args, count);
    // From the cursor, which stays in a register, rather than from `packet`, which would not.
    proto::WriteRedundantVarInt<kSpread>(static_cast<uint32_t>(out - cursor) - kFragmentHeaderSize,
                                         cursor);
    room.cursor = out;
    ++room.fragments;
  }

  // `count` equals arg_count_ (the caller checked); it is taken from the caller's list, whose size
  // the compiler knows where the point is used.
  [[gnu::always_inline]] bool TryWriteInPlace(ProtoMessageWriter* packet, bool has_head,
                                              uint64_t timestamp, uint64_t sequence_id,
                                              const Args& args, size_t count) {
    const size_t bound = InPlaceBound(has_head, timestamp, sequence_id, args, count);
    if (bound == kRefusedBound) [[unlikely]]
      return false;
    uint8_t* out = packet->BeginInPlace(bound);
    if (!out) [[unlikely]] {
      // Near the end of the buffer: the event may still fit at its exact size.
      out = packet->BeginInPlace(ExactSize(has_head, timestamp, sequence_id, args, count));
      if (!out)
        return false;
    }
    if (inline_form_ == InlineForm::kDeposited)
      out = EncodeInPlace<kDeposit>(out, has_head, timestamp, sequence_id, args, count);
    else
      out = EncodeInPlace<kSteps>(out, has_head, timestamp, sequence_id, args, count);
    packet->EndInPlace(out);
    return true;
  }

  // Whether the values are of the kinds the point's runs were made for (one compare).
  [[gnu::always_inline]] bool KindsMatch(const Args& args) const {
    uint64_t tags;
    static_assert(sizeof(tags) == sizeof(args.tags));
    std::memcpy(&tags, args.tags.data(), sizeof(tags));
    return tags == value_tags_;
  }

  // InPlaceBound()'s answer for an event that must go field by field: larger than any room, so that
  // a room check refuses it without a check of its own.
  static constexpr size_t kRefusedBound = size_t{1} << 62;

  // The most EncodeInPlace() writes for these values with the cached ids, or kRefusedBound when the
  // event must go field by field (a string too long for the in-place lengths, or values of other
  // kinds than the ones the point's runs were made for). Inline, the varints' part is a constant:
  // what the compiler knows of each value where the point is used.
  [[gnu::always_inline]] size_t InPlaceBound(bool has_head, uint64_t timestamp, uint64_t sequence_id,
                                             const Args& args, size_t count) const {
    if (!KindsMatch(args)) [[unlikely]]
      return kRefusedBound;
    size_t size = runs_size_;
    if (has_head)
      size += 2 + VarIntBound(timestamp) + VarIntBound(sequence_id);
#pragma GCC unroll 8
    for (size_t i = 0; i < count; ++i) {
      const uint64_t number = args.numbers[i];
      if (TraceArgValue::IsBytesTag(args.tags[i])) {
        if (number >= kMaxInPlaceString) [[unlikely]]
          return kRefusedBound;
        size += number;
      }
      size += VarIntBound(number);  // for bytes, of their size
    }
    return size;
  }

  // The most bytes the varint of `value` takes, as far as the compiler can tell: exact for a
  // constant, less than the most for a value of a known range (a flag, a masked or checked number),
  // the most otherwise. No instruction either way.
  template <unsigned kBits>
  [[gnu::always_inline]] static bool KnownBelow(uint64_t value) {
    return __builtin_constant_p(value < (uint64_t{1} << kBits)) && value < (uint64_t{1} << kBits);
  }
  [[gnu::always_inline]] static size_t VarIntBound(uint64_t value) {
    if (KnownBelow<7>(value)) return 1;
    if (KnownBelow<14>(value)) return 2;
    if (KnownBelow<21>(value)) return 3;
    if (KnownBelow<28>(value)) return 4;
    if (KnownBelow<35>(value)) return 5;
    if (KnownBelow<42>(value)) return 6;
    if (KnownBelow<49>(value)) return 7;
    if (KnownBelow<56>(value)) return 8;
    if (KnownBelow<63>(value)) return 9;
    return proto::kMaxVarIntSize;
  }

  // Writes the packet's head fields (when given) and the event at `out`, which has room for
  // ExactSize() bytes, with the cached ids; returns the end of what it wrote.
  //
  // The constant runs of the event (see RefreshRuns()) go in by whole words, each argument's length
  // already in its run's word: the sizes of the value's varint and bytes are known before any of it
  // is stored. Varints go in as one word each. A word may cover bytes past what it is for; they are
  // always bytes of the event that are written afterwards, so nothing is stored past its end: the
  // last argument's varint goes in as a word ending where the varint ends, before the run ahead of
  // it.
  //
  // Inline it takes the common runs only: a one-byte event name id and one-byte argument name ids,
  // which make every run's size a constant. Other runs go out of line. The caller picks `kSpread` by
  // inline_form_, so that the one byte tells both.
  template <proto::VarIntSpread kSpread>
  [[gnu::always_inline]] uint8_t* EncodeInPlace(uint8_t* out, bool has_head, uint64_t timestamp,
                                                uint64_t sequence_id, const Args& args,
                                                size_t count) const {
    if (inline_form_ == InlineForm::kLongRuns) [[unlikely]] {
      // The copy is made on this branch only: the caller's values stay out of memory.
      Args copy{};
#pragma GCC unroll 8
      for (size_t i = 0; i < count; ++i) {
        copy.tags[i] = args.tags[i];
        copy.numbers[i] = args.numbers[i];
        copy.data[i] = args.data[i];
      }
      return EncodeWithLongRuns(out, has_head, timestamp, sequence_id, copy, count);
    }
    return Encode<true, kSpread>(out, has_head, timestamp, sequence_id, args, count);
  }

  template <bool kShortRuns, proto::VarIntSpread kSpread>
  [[gnu::always_inline]] uint8_t* Encode(uint8_t* out, bool has_head, uint64_t timestamp,
                                         uint64_t sequence_id, const Args& args, size_t count) const {
    const std::array<uint8_t, kMaxArgs>& tags = args.tags;
    const std::array<uint64_t, kMaxArgs>& numbers = args.numbers;
    const std::array<const char*, kMaxArgs>& data = args.data;
    if (has_head) {
      // At least the event's head follows each of them.
      *out = kTimestampTag;
      out = proto::WriteVarIntWithTrail<kSpread>(timestamp, out + 1);
      *out = kSequenceIdTag;
      out = proto::WriteVarIntWithTrail<kSpread>(sequence_id, out + 1);
    }
    // The event's bytes after its tag and length: what the length counts.
    uint8_t* const event_body = out + 1 + proto::kMessageLengthFieldSize;
    const size_t head_size = kShortRuns ? kShortHeadSize : head_size_;
    if (count == 0) [[unlikely]] {
      // Nothing follows the head to take a wide store's excess.
      base::CopySmallBytes(out, head_run_.data(), head_size);
    } else {
      // Anything past the head is the first argument's run, at least 8 bytes and written next.
      std::memcpy(out, head_run_.data(), 16);
      if (!kShortRuns && head_size > 16)
        std::memcpy(out + head_size - 16, head_run_.data() + head_size - 16, 16);
    }
    out += head_size;
#pragma GCC unroll 8
    for (size_t i = 0; i < count; ++i) {
      const uint64_t number = numbers[i];
      const bool is_bytes = TraceArgValue::IsBytesTag(tags[i]);
      const size_t bytes = is_bytes ? number : 0;
      const size_t run_size = kShortRuns ? kShortArgRunSize : arg_run_sizes_[i];
      uint8_t* const value = out + run_size;
      const proto::VarIntWord varint = proto::ToVarIntWord<kSpread>(number);
      const bool last = i + 1 == count;
      if (last)
        proto::StoreVarIntWordWithLead(varint, number, value);  // its lead lies in the run
      if (!kShortRuns && run_size > 8)
        std::memcpy(out + run_size - 8, &arg_run_tails_[i], 8);
      // The run's word holds the length of the run's bytes after the length field, in the field's
      // first byte; the value's size added keeps it there, but for long bytes.
      const size_t value_size = varint.size + bytes;
      if (!is_bytes || bytes < kMaxBytesInOneByteLength) {
        const uint64_t word = arg_run_words_[i] + (uint64_t{value_size} << 8);
        std::memcpy(out, &word, 8);
      } else {
        std::memcpy(out, &arg_run_words_[i], 8);
        proto::WriteRedundantVarInt(static_cast<uint32_t>(run_size - kArgRunLengthExcluded + value_size),
                                    out + 1);
      }
      if (!last)
        proto::StoreVarIntWordWithTrail(varint, number, value);  // the next argument follows
      out = value + varint.size;
      if (is_bytes) {
        base::CopySmallBytes(out, data[i], bytes);
        out += bytes;
      }
    }
    proto::WriteRedundantVarInt<kSpread>(
        static_cast<uint32_t>(out - event_body), event_body - proto::kMessageLengthFieldSize);
    return out;
  }

  // The bytes the event takes (strings below kMaxInPlaceString): the runs' sizes and the varints'
  // (through the word table: no loop). Inline: out of line it would take `args` from memory, which
  // would then be stored on every event.
  [[gnu::always_inline]] size_t ExactSize(bool has_head, uint64_t timestamp, uint64_t sequence_id,
                                          const Args& args, size_t count) const {
    size_t size = head_size_;
    if (has_head)
      size += 2 + proto::ToVarIntWord(timestamp).size + proto::ToVarIntWord(sequence_id).size;
#pragma GCC unroll 8
    for (size_t i = 0; i < count; ++i) {
      size += arg_run_sizes_[i] + proto::ToVarIntWord(args.numbers[i]).size;
      if (TraceArgValue::IsBytesTag(args.tags[i]))
        size += args.numbers[i];
    }
    return size;
  }

  // A whole packet that found no room: with the ids cached, into the room the writer makes for it;
  // otherwise through BeginTracePacket() and FinishTracePacket(), the event in place when it fits
  // there, field by field otherwise.
  void WritePacketThroughWriter(TraceWriter* writer, TraceEventContext* context,
                                const TracePacketHead* head, const TraceArgValue* values,
                                size_t count);

  uint8_t* EncodeWithLongRuns(uint8_t* out, bool has_head, uint64_t timestamp, uint64_t sequence_id,
                              const Args& args, size_t count) const;

  [[noreturn]] static void FailTooManyArgs(size_t count);

  // Makes the constant runs for the cached ids and these values' kinds; false when an id is too
  // large for them (never for ids a sequence hands out), and then nothing is cached.
  bool RefreshRuns(const TraceArgValue* values);

  // The field-by-field path (with the packet's head fields first when given); afterwards the cached
  // ids serve the context's interning state.
  void WriteFieldByField(ProtoMessageWriter* packet, TraceEventContext* context,
                         const TracePacketHead* head, const TraceArgValue* values, size_t count);

  static constexpr uint8_t kEventTag =
      proto::MakeTag(kPacketEventField, proto::WireType::kLengthDelimited);
  static constexpr uint8_t kArgTag =
      proto::MakeTag(arg_fields::kEventArgument, proto::WireType::kLengthDelimited);
  static constexpr uint8_t kTimestampTag =
      proto::MakeTag(kPacketTimestampField, proto::WireType::kVarInt);
  static constexpr uint8_t kSequenceIdTag =
      proto::MakeTag(kPacketSequenceIdField, proto::WireType::kVarInt);
  static constexpr uint8_t kTypeTag = proto::MakeTag(kEventTypeField, proto::WireType::kVarInt);
  static constexpr uint8_t kNameIdTag = proto::MakeTag(kEventNameIdField, proto::WireType::kVarInt);
  static constexpr uint32_t kCategoryTag =
      proto::MakeTag(kEventCategoryNameField, proto::WireType::kLengthDelimited);
  static constexpr uint8_t kArgNameIdTag = proto::MakeTag(arg_fields::kNameId, proto::WireType::kVarInt);

  // The constant runs of the event with the cached ids and the value kinds in `value_tags_`: the
  // event's head (its tag, a length to be filled in, the type field, the name-id field and the
  // category name, if any; 9 to 32 bytes), and per argument its tag, its length (that of its own run bytes after the length, to
  // which the value's size is added), the name-id field and the value's tag (8 to 16 bytes).
  // `arg_run_words_` holds a run's first 8 bytes, `arg_run_tails_` its last 8.
  alignas(16) std::array<uint8_t, 32> head_run_{};
  std::array<uint64_t, kMaxArgs> arg_run_words_{};
  std::array<uint64_t, kMaxArgs> arg_run_tails_{};
  std::array<uint8_t, kMaxArgs> arg_run_sizes_{};
  uint8_t head_size_ = 0;
  // How the in-place path writes: out of line (longer runs than the short sizes above) or inline, with
  // the varints spread by shifts or by deposit (deposits_varints() when the runs were made).
  enum class InlineForm : uint8_t { kLongRuns, kShifted, kDeposited };
  InlineForm inline_form_ = InlineForm::kLongRuns;
  uint64_t value_tags_ = 0;  // the value tags the runs hold, as Args::tags packs them
  uint8_t type_;  // below 128
  uint64_t name_id_;
  std::string_view category_;  // empty: none
  std::array<const char*, kMaxArgs> arg_names_{};
  size_t arg_count_ = 0;
  // The runs' bytes (head and arguments) with the name ids below: an event's size less its values'.
  size_t runs_size_ = 0;
  // The arguments' name ids in the interning state of `generation_`.
  std::array<uint64_t, kMaxArgs> name_ids_{};
  uint64_t generation_ = 0;  // 0: no ids cached

  static const bool deposit_varints_;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_TRACE_EVENT_POINT_H_
