#include "tracing/core/trace_event_point.h"

#include "tracing/base/fatal.h"

namespace tracing {

using namespace arg_fields;

TraceEventPoint::TraceEventPoint(uint8_t type, uint64_t name_id,
                                 std::span<const char* const> arg_names)
    : type_(type & 0x7f), name_id_(name_id) {
  if (arg_names.size() > kMaxArgs)
    TRACING_FATAL() << "a trace point takes at most " << kMaxArgs << " arguments, not "
                    << arg_names.size();
  for (const char* name : arg_names)
    arg_names_[arg_count_++] = name;
  max_fixed_size_ = kMaxEventHeadSize + arg_count_ * kMaxArgSize;
}

void TraceEventPoint::WritePacketThroughWriter(TraceWriter* writer, TraceEventContext* context,
                                               const TracePacketHead* head,
                                               const TraceArgValue* values, size_t count) {
  TraceInterningState* state = context ? context->interning : nullptr;
  if (state && state->generation() == generation_ && count == arg_count_) {
    // The ids are cached: the packet is written whole into the room the writer makes for it.
    Args args{};
    for (size_t i = 0; i < count; ++i) {
      args.tags[i] = values[i].tag;
      args.numbers[i] = values[i].number;
      args.data[i] = values[i].data;
    }
    const bool has_head = head != nullptr;
    const uint64_t timestamp = has_head ? head->timestamp : 0;
    const uint64_t sequence_id = has_head ? head->sequence_id : 0;
    if (InPlaceBound(has_head, args, count) != 0) {
      const size_t size = ExactSize(has_head, timestamp, sequence_id, args, count);
      if (writer->MakeRoomForPacket(kFragmentHeaderSize + size)) {
        TraceWriter::PacketRoom& room = writer->packet_room();
        WriteIntoRoom(room, room.cursor, room.fragments, has_head, timestamp, sequence_id, args,
                      count);
        return;
      }
    }
  }
  WriteEvent(writer->NewTracePacket(), context, head, values, count);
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

  if (!state || ids_cached)
    return;
  // The names are interned by now: this finds their ids and writes nothing. With the ids known,
  // only the values' varints are left to bound in the in-place path's size check.
  size_t fixed = 1 + proto::kMessageLengthFieldSize + 2 + 1 + proto::VarIntSize(name_id_);
  for (size_t i = 0; i < arg_count_; ++i) {
    name_ids_[i] = InternTraceName(state, kInternedArgNames, arg_names_[i], WriteInternedArgName);
    fixed += 1 + proto::kMessageLengthFieldSize + 1 + proto::VarIntSize(name_ids_[i]) + 1 +
             proto::kMaxVarIntSize;
  }
  max_fixed_size_ = fixed;
  generation_ = state->generation();
}

}  // namespace tracing
