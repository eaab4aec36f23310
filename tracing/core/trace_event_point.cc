#include "tracing/core/trace_event_point.h"

#include "tracing/base/fatal.h"

namespace tracing {

using namespace arg_fields;

// Zero until set at start-up: points written from earlier initializers take the shifts.
const bool TraceEventPoint::deposit_varints_ = proto::ChooseVarIntDeposit();

void TraceEventPoint::FailTooManyArgs(size_t count) {
  TRACING_FATAL() << "a trace point takes at most " << kMaxArgs << " arguments, not " << count;
}

void TraceEventPoint::WritePacketThroughWriter(TraceWriter* writer, TraceEventContext* context,
                                               const TracePacketHead* head,
                                               const TraceArgValue* values, size_t count) {
  TraceInterningState* state = context ? context->interning : nullptr;
  if (state && state->generation() == generation_ && count == arg_count_) {
    // The ids are cached: the packet is written whole into the room the writer makes for it.
    const Args args = CopyArgs(values, count);
    const bool has_head = head != nullptr;
    const uint64_t timestamp = has_head ? head->timestamp : 0;
    const uint64_t sequence_id = has_head ? head->sequence_id : 0;
    if (InPlaceBound(has_head, timestamp, sequence_id, args, count) != kRefusedBound) {
      const size_t size = ExactSize(has_head, timestamp, sequence_id, args, count);
      if (writer->MakeRoomForPacket(kFragmentHeaderSize + size)) {
        TraceWriter::PacketRoom& room = writer->packet_room();
        if (inline_form_ == InlineForm::kDeposited)
          WriteIntoRoom<kDeposit>(room, room.cursor, has_head, timestamp, sequence_id, args, count);
        else
          WriteIntoRoom<kSteps>(room, room.cursor, has_head, timestamp, sequence_id, args, count);
        return;
      }
    }
  }
  WriteEvent(writer->BeginTracePacket(), context, head, values, count);
  writer->FinishTracePacket();
}

void TraceEventPoint::WriteFieldByField(ProtoMessageWriter* packet, TraceEventContext* context,
                                        const TracePacketHead* head, const TraceArgValue* values,
                                        size_t count) {
  if (count != arg_count_)
    TRACING_FATAL() << "a trace point of " << arg_count_ << " arguments was given " << count
                    << " values";
  if (head) {
    packet->AppendVarIntField(kPacketTimestampField, head->timestamp);
    packet->AppendVarIntField(kPacketSequenceIdField, head->sequence_id);
  }
  ProtoMessageWriter* event = packet->BeginNestedMessage(kPacketEventField);
  event->AppendTinyVarIntField(kEventTypeField, type_);
  event->AppendVarIntField(kEventNameIdField, name_id_);
  if (!category_.empty())
    event->AppendStringField(kEventCategoryNameField, category_);
  TraceInterningState* state = context ? context->interning : nullptr;
  // With the ids cached for this state (an event crossing into the next chunk), the look-ups would
  // only find them again: each argument opens with its name id directly, as BeginTraceArg writes it.
  const bool ids_cached = state && state->generation() == generation_;
  TraceEventRecord record{0, event, context};
  for (size_t i = 0; i < count; ++i) {
    ProtoMessageWriter* arg;
    if (ids_cached) {
      arg = event->BeginNestedMessage(kEventArgument);
      arg->AppendVarIntField(kNameId, name_ids_[i]);
    } else {
      arg = BeginTraceArg(record, arg_names_[i]);
    }
    const uint32_t field = values[i].tag >> 3;
    if (values[i].is_bytes())
      arg->AppendProtoBytes(field, values[i].data, values[i].number);
    else
      arg->AppendVarIntField(field, values[i].number);
  }

  if (!state)
    return;
  if (ids_cached) {
    // The in-place path turned this event away: it crosses into the next buffer, holds long bytes,
    // or has values of other kinds than the runs were made for.
    std::array<uint8_t, kMaxArgs> tags{};
    for (size_t i = 0; i < count; ++i)
      tags[i] = values[i].tag;
    if (std::memcmp(tags.data(), &value_tags_, sizeof(value_tags_)) != 0 && !RefreshRuns(values))
      generation_ = 0;
    return;
  }
  // The names are interned by now: this finds their ids and writes nothing.
  for (size_t i = 0; i < arg_count_; ++i)
    name_ids_[i] = InternTraceName(state, kInternedArgNames, arg_names_[i], WriteInternedArgName);
  generation_ = RefreshRuns(values) ? state->generation() : 0;
}

uint8_t* TraceEventPoint::EncodeWithLongRuns(uint8_t* out, bool has_head, uint64_t timestamp,
                                             uint64_t sequence_id, const Args& args,
                                             size_t count) const {
  if (deposits_varints())
    return Encode<false, kDeposit>(out, has_head, timestamp, sequence_id, args, count);
  return Encode<false, kSteps>(out, has_head, timestamp, sequence_id, args, count);
}

bool TraceEventPoint::RefreshRuns(const TraceArgValue* values) {
  std::array<uint8_t, 32> head{};
  uint8_t* out = head.data();
  *out++ = kEventTag;
  out += proto::kMessageLengthFieldSize;  // stored over when the event is written
  *out++ = kTypeTag;
  *out++ = type_;
  *out++ = kNameIdTag;
  out = proto::WriteVarInt(name_id_, out);
  if (!category_.empty()) {
    // A head that holds the category must fit the run (a long category goes field by field).
    const size_t room = head.size() - static_cast<size_t>(out - head.data());
    if (category_.size() > 127 || 2 + 1 + category_.size() > room)
      return false;
    out = proto::WriteVarInt(kCategoryTag, out);
    *out++ = static_cast<uint8_t>(category_.size());
    std::memcpy(out, category_.data(), category_.size());
    out += category_.size();
  }
  const size_t head_size = static_cast<size_t>(out - head.data());
  size_t runs_size = head_size;
  std::array<uint8_t, kMaxArgs> tags{};
  bool short_runs = head_size == kShortHeadSize;
  for (size_t i = 0; i < arg_count_; ++i) {
    const size_t run_size = kArgRunLengthExcluded + 1 + proto::VarIntSize(name_ids_[i]) + 1;
    if (run_size > kMaxArgRunSize)
      return false;
    std::array<uint8_t, kMaxArgRunSize> run{};
    run[0] = kArgTag;
    proto::WriteRedundantVarInt(static_cast<uint32_t>(run_size - kArgRunLengthExcluded), &run[1]);
    run[kArgRunLengthExcluded] = kArgNameIdTag;
    proto::WriteVarInt(name_ids_[i], &run[kArgRunLengthExcluded + 1]);
    run[run_size - 1] = values[i].tag;
    std::memcpy(&arg_run_words_[i], run.data(), 8);
    std::memcpy(&arg_run_tails_[i], run.data() + run_size - 8, 8);
    arg_run_sizes_[i] = static_cast<uint8_t>(run_size);
    short_runs = short_runs && run_size == kShortArgRunSize;
    tags[i] = values[i].tag;
    runs_size += run_size;
  }
  head_run_ = head;
  head_size_ = static_cast<uint8_t>(head_size);
  inline_form_ = !short_runs          ? InlineForm::kLongRuns
                 : deposits_varints() ? InlineForm::kDeposited
                                      : InlineForm::kShifted;
  std::memcpy(&value_tags_, tags.data(), sizeof(value_tags_));
  runs_size_ = runs_size;
  return true;
}

}  // namespace tracing
