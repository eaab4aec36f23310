/*
 * Converts a RecordingConfig to protobuf bytes and back. Writing goes through small helpers that
 * leave out zero, false and empty values, and parsing starts from a default struct, so what was
 * left out comes back as its default. ForEachField hands each decoded field to the reader for its
 * message type, and readers descend through ReadNested; a single false travels all the way up and
 * voids the whole config. Field numbers in the writer, the readers and the header must be changed
 * together, since nothing checks them against each other.
 */
#include "tracing/hub/recording_config.h"

#include <cstring>

#include "tracing/proto/field_decoder.h"
#include "tracing/proto/heap_buffered.h"

namespace tracing {
namespace {

using proto::ProtoDecoder;
using proto::ProtoFieldView;
using proto::ProtoMessageWriter;
using proto::WireType;

// Leaving out 0 loses nothing only because the matching struct member defaults to 0. A field with
// another default, or one whose presence matters, must not go through here.
void Uint(ProtoMessageWriter* m, uint32_t id, uint64_t value) {
  if (value)
    m->AppendVarIntField(id, value);
}
// Tests for nonzero, not for positive, so a negative value such as a snapshot_score of -5 is still
// written.
void Int(ProtoMessageWriter* m, uint32_t id, int64_t value) {
  if (value)
    m->AppendSignedVarIntField(id, value);
}
void Bool(ProtoMessageWriter* m, uint32_t id, bool value) {
  if (value)
    m->AppendBoolField(id, true);
}
void Text(ProtoMessageWriter* m, uint32_t id, const std::string& value) {
  if (!value.empty())
    m->AppendStringField(id, value);
}

// Expects m to be the already opened source message, and leaves closing it to the caller.
void WriteSource(const SourceSpec& source, ProtoMessageWriter* m) {
  ProtoMessageWriter* config = m->BeginNestedMessage(1);
  Text(config, 1, source.config.name);
  Uint(config, 2, source.config.target_buffer);
  Uint(config, 3, source.config.stop_timeout_ms);
  Uint(config, 4, source.config.session_initiator);
  Text(config, 5, source.config.payload);
  Uint(config, 6, source.config.duration_ms);
  Bool(config, 7, source.config.prefer_suspend_clock);
  Bool(config, 8, source.config.extra_guardrails);
  Uint(config, 9, source.config.session_id);
  Text(config, 10, source.config.interceptor_name);
  // Closes the config message, so that the names below become fields of the source and not of its
  // config.
  m->FinishNestedMessage();
  // Appended directly rather than through Text, so an empty name still takes its place in the list
  // and the parsed spec compares equal to the written one.
  for (const std::string& name : source.producer_names)
    m->AppendStringField(2, name);
  for (const std::string& pattern : source.producer_patterns)
    m->AppendStringField(3, pattern);
}

// Decoding: each reader takes the message's bytes and fills its struct; false on malformed input
// (a known field with an unexpected wire type, or bytes that are no fields).
using Reader = bool (*)(ProtoFieldView, void*);

// The out pointer loses its type on the way, so it must point to the very struct that the reader
// casts it to. Empty input is valid and leaves the struct as it was.
bool ForEachField(const uint8_t* data, size_t size, void* out, Reader read) {
  ProtoDecoder decoder(data, size);
  for (ProtoFieldView field = proto::ReadNextProtoField(decoder); field;
       field = proto::ReadNextProtoField(decoder)) {
    if (!read(field, out))
      return false;
  }
  // The loop ends both at the end of the data and at bytes that cannot be decoded. Only leftover
  // bytes tell the two apart.
  return decoder.bytes_left() == 0;
}

bool IsVarInt(ProtoFieldView f) { return f.type() == WireType::kVarInt; }
bool IsBytes(ProtoFieldView f) { return f.type() == WireType::kLengthDelimited; }

// Serves signed members as well: a varint with all 64 bits set narrows to -1 in an int32_t. Values
// too large for the member keep only their low bits, so 4294967297 read into a uint32_t gives 1.
template <typename T>
bool SetUint(ProtoFieldView f, T* out) {
  if (!IsVarInt(f))
    return false;
  *out = static_cast<T>(f.as_uint64());
  return true;
}
bool SetBool(ProtoFieldView f, bool* out) {
  if (!IsVarInt(f))
    return false;
  *out = f.as_bool();
  return true;
}
// Also used for binary members such as payload and bytecode. The bytes are copied, so the result
// does not depend on the input buffer.
bool SetText(ProtoFieldView f, std::string* out) {
  if (!IsBytes(f))
    return false;
  *out = f.as_std_string();
  return true;
}
// Fills the struct in place without clearing it. When a single message field occurs twice, the
// second occurrence is therefore merged over the first: scalars are replaced and lists grow.
template <typename T>
bool ReadNested(ProtoFieldView f, T* out, Reader read) {
  return IsBytes(f) && ForEachField(f.data(), f.size, out, read);
}

// As in the other readers, an unknown field number is accepted and ignored, while a known number
// with the wrong wire type fails. Ignored fields are not kept, so they are missing when the config
// is written again.
bool ReadBuffer(ProtoFieldView f, void* out) {
  auto* b = static_cast<BufferSpec*>(out);
  switch (f.id()) {
    case 1: return SetUint(f, &b->size_kb);
    case 2: return SetUint(f, &b->fill_policy);
    case 3: return SetBool(f, &b->transfer_on_copy);
    case 4: return SetBool(f, &b->clear_before_copy);
  }
  return true;
}
// The fields the hub fills in for a producer are read like the rest, so the same encoding serves
// both the consumer's config and the copy sent to a producer.
bool ReadSourceConfig(ProtoFieldView f, void* out) {
  auto* c = static_cast<SourceConfig*>(out);
  switch (f.id()) {
    case 1: return SetText(f, &c->name);
    case 2: return SetUint(f, &c->target_buffer);
    case 3: return SetUint(f, &c->stop_timeout_ms);
    case 4: return SetUint(f, &c->session_initiator);
    case 5: return SetText(f, &c->payload);
    case 6: return SetUint(f, &c->duration_ms);
    case 7: return SetBool(f, &c->prefer_suspend_clock);
    case 8: return SetBool(f, &c->extra_guardrails);
    case 9: return SetUint(f, &c->session_id);
    case 10: return SetText(f, &c->interceptor_name);
  }
  return true;
}
bool ReadSource(ProtoFieldView f, void* out) {
  auto* s = static_cast<SourceSpec*>(out);
  switch (f.id()) {
    case 1: return ReadNested(f, &s->config, ReadSourceConfig);
    // The element is added before its type is checked. On failure an empty one stays behind, which
    // does no harm because the whole config is then discarded.
    case 2: return SetText(f, &s->producer_names.emplace_back());
    case 3: return SetText(f, &s->producer_patterns.emplace_back());
  }
  return true;
}
bool ReadProducer(ProtoFieldView f, void* out) {
  auto* p = static_cast<ProducerSpec*>(out);
  switch (f.id()) {
    case 1: return SetText(f, &p->producer_name);
    case 2: return SetUint(f, &p->shm_size_kb);
    case 3: return SetUint(f, &p->page_size_kb);
  }
  return true;
}
bool ReadBuiltin(ProtoFieldView f, void* out) {
  auto* b = static_cast<BuiltinSpec*>(out);
  switch (f.id()) {
    case 1: return SetBool(f, &b->disable_clock_snapshotting);
    case 2: return SetUint(f, &b->primary_clock);
    case 3: return SetUint(f, &b->snapshot_interval_ms);
    case 4: return SetBool(f, &b->suspend_aware_snapshots);
  }
  return true;
}
bool ReadTriggerRule(ProtoFieldView f, void* out) {
  auto* r = static_cast<TriggerRule*>(out);
  switch (f.id()) {
    case 1: return SetText(f, &r->name);
    case 2: return SetText(f, &r->producer_pattern);
    case 3: return SetUint(f, &r->stop_delay_ms);
    case 4: return SetUint(f, &r->max_per_24_h);
    // A double travels as a fixed 64-bit field, not as a varint, so SetUint cannot read it.
    case 5:
      if (f.type() != WireType::kFixed64)
        return false;
      r->skip_probability = f.as_double();
      return true;
  }
  return true;
}
bool ReadTrigger(ProtoFieldView f, void* out) {
  auto* t = static_cast<TriggerSpec*>(out);
  switch (f.id()) {
    case 1: return SetUint(f, &t->mode);
    case 2: return SetUint(f, &t->timeout_ms);
    // Each occurrence adds one rule, so the rules keep the order in which they were encoded.
    case 3: return ReadNested(f, &t->rules.emplace_back(), ReadTriggerRule);
    case 4: return SetBool(f, &t->snapshot_if_available);
  }
  return true;
}
bool ReadStringRule(ProtoFieldView f, void* out) {
  auto* r = static_cast<StringFilterRule*>(out);
  switch (f.id()) {
    case 1: return SetUint(f, &r->policy);
    case 2: return SetText(f, &r->pattern);
    case 3: return SetText(f, &r->prefix);
  }
  return true;
}
bool ReadFilter(ProtoFieldView f, void* out) {
  auto* p = static_cast<PacketFilterSpec*>(out);
  switch (f.id()) {
    case 1: return SetText(f, &p->bytecode);
    case 2: return SetText(f, &p->bytecode_v2);
    case 3: return ReadNested(f, &p->rules.emplace_back(), ReadStringRule);
  }
  return true;
}
// Here out is a bare uint32_t and not a struct, because the message has just one field of
// interest. Other fields pass unread.
bool ReadMetadata(ProtoFieldView f, void* out) {
  auto* id = static_cast<uint32_t*>(out);
  return f.id() != 1 || SetUint(f, id);
}
// Top of the reader tree. Repeated messages add an element per occurrence, while a plain field
// that occurs twice keeps its last value.
bool ReadConfig(ProtoFieldView f, void* out) {
  auto* c = static_cast<RecordingConfig*>(out);
  switch (f.id()) {
    case 1: return ReadNested(f, &c->buffers.emplace_back(), ReadBuffer);
    case 2: return ReadNested(f, &c->sources.emplace_back(), ReadSource);
    case 3: return ReadNested(f, &c->producers.emplace_back(), ReadProducer);
    case 4: return SetUint(f, &c->duration_ms);
    case 5: return SetBool(f, &c->extra_guardrails);
    case 6: return SetUint(f, &c->lockdown_operation);
    case 7: return SetBool(f, &c->write_into_file);
    case 8: return SetText(f, &c->output_path);
    case 9: return SetUint(f, &c->file_write_period_ms);
    case 10: return SetUint(f, &c->max_file_size_bytes);
    case 11: return SetBool(f, &c->deferred_start);
    case 12: return SetUint(f, &c->flush_period_ms);
    case 13: return SetUint(f, &c->flush_timeout_ms);
    case 14: return SetUint(f, &c->source_stop_timeout_ms);
    case 15: return SetBool(f, &c->suspend_aware_duration);
    case 16: return ReadNested(f, &c->trigger, ReadTrigger);
    case 17: return SetUint(f, &c->max_buffer_size_kb);
    case 18: return SetText(f, &c->unique_session_name);
    case 19: return SetUint(f, &c->compression_type);
    case 20: return SetBool(f, &c->compress_by_client);
    case 21: return SetUint(f, &c->event_logging_mode);
    case 22: return SetUint(f, &c->uuid_low);
    case 23: return SetUint(f, &c->uuid_high);
    // Created on first sight only, so a second occurrence adds to the same filter. Even an empty
    // message makes the filter present.
    case 24:
      if (!c->packet_filter)
        c->packet_filter.emplace();
      return ReadNested(f, &*c->packet_filter, ReadFilter);
    case 25: return ReadNested(f, &c->builtin, ReadBuiltin);
    case 26: return SetUint(f, &c->incremental_clear_period_ms);
    case 27: return SetUint(f, &c->snapshot_score);
    // Set to 0 first, so a message without field 1 means id 0 and not a missing id. A second
    // occurrence starts over from 0.
    case 28:
      c->metadata_id.emplace(0);
      return ReadNested(f, &*c->metadata_id, ReadMetadata);
  }
  return true;
}

}  // namespace

// Adds fields to a message the caller has opened, and does not finish it. Each nested message is
// finished before its parent gets the next field.
void WriteRecordingConfig(const RecordingConfig& c, ProtoMessageWriter* m) {
  // A buffer with only default values is still written, as an empty message. Sources name buffers
  // by index, so dropping the first of two would make a target_buffer of 1 point past the end.
  for (const BufferSpec& buffer : c.buffers) {
    ProtoMessageWriter* b = m->BeginNestedMessage(1);
    Uint(b, 1, buffer.size_kb);
    Uint(b, 2, buffer.fill_policy);
    Bool(b, 3, buffer.transfer_on_copy);
    Bool(b, 4, buffer.clear_before_copy);
    m->FinishNestedMessage();
  }
  for (const SourceSpec& source : c.sources) {
    WriteSource(source, m->BeginNestedMessage(2));
    m->FinishNestedMessage();
  }
  for (const ProducerSpec& producer : c.producers) {
    ProtoMessageWriter* p = m->BeginNestedMessage(3);
    Text(p, 1, producer.producer_name);
    Uint(p, 2, producer.shm_size_kb);
    Uint(p, 3, producer.page_size_kb);
    m->FinishNestedMessage();
  }
  Uint(m, 4, c.duration_ms);
  Bool(m, 5, c.extra_guardrails);
  Int(m, 6, c.lockdown_operation);
  Bool(m, 7, c.write_into_file);
  Text(m, 8, c.output_path);
  Uint(m, 9, c.file_write_period_ms);
  Uint(m, 10, c.max_file_size_bytes);
  Bool(m, 11, c.deferred_start);
  Uint(m, 12, c.flush_period_ms);
  Uint(m, 13, c.flush_timeout_ms);
  Uint(m, 14, c.source_stop_timeout_ms);
  Bool(m, 15, c.suspend_aware_duration);
  // Unlike a list element, a default trigger can be left out whole, because the parser's struct
  // already holds the same values.
  if (!(c.trigger == TriggerSpec())) {
    ProtoMessageWriter* t = m->BeginNestedMessage(16);
    Int(t, 1, c.trigger.mode);
    Uint(t, 2, c.trigger.timeout_ms);
    for (const TriggerRule& rule : c.trigger.rules) {
      ProtoMessageWriter* r = t->BeginNestedMessage(3);
      Text(r, 1, rule.name);
      Text(r, 2, rule.producer_pattern);
      Uint(r, 3, rule.stop_delay_ms);
      Uint(r, 4, rule.max_per_24_h);
      // There is no helper for doubles, so the rule of leaving out defaults is applied by hand.
      if (rule.skip_probability != 0)
        r->AppendDoubleField(5, rule.skip_probability);
      t->FinishNestedMessage();
    }
    Bool(t, 4, c.trigger.snapshot_if_available);
    m->FinishNestedMessage();
  }
  Uint(m, 17, c.max_buffer_size_kb);
  Text(m, 18, c.unique_session_name);
  Int(m, 19, c.compression_type);
  Bool(m, 20, c.compress_by_client);
  Int(m, 21, c.event_logging_mode);
  Uint(m, 22, c.uuid_low);
  Uint(m, 23, c.uuid_high);
  // Presence itself is the information here: a filter with no content is written as an empty
  // message and parsed as present, which keeps it distinct from no filter.
  if (c.packet_filter) {
    ProtoMessageWriter* f = m->BeginNestedMessage(24);
    Text(f, 1, c.packet_filter->bytecode);
    Text(f, 2, c.packet_filter->bytecode_v2);
    for (const StringFilterRule& rule : c.packet_filter->rules) {
      ProtoMessageWriter* r = f->BeginNestedMessage(3);
      Uint(r, 1, rule.policy);
      Text(r, 2, rule.pattern);
      Text(r, 3, rule.prefix);
      f->FinishNestedMessage();
    }
    m->FinishNestedMessage();
  }
  // Left out when it equals the default, like the trigger. A new member is covered by the
  // comparison, but still needs its own line here and in ReadBuiltin.
  if (!(c.builtin == BuiltinSpec())) {
    ProtoMessageWriter* b = m->BeginNestedMessage(25);
    Bool(b, 1, c.builtin.disable_clock_snapshotting);
    Uint(b, 2, c.builtin.primary_clock);
    Uint(b, 3, c.builtin.snapshot_interval_ms);
    Bool(b, 4, c.builtin.suspend_aware_snapshots);
    m->FinishNestedMessage();
  }
  Uint(m, 26, c.incremental_clear_period_ms);
  Int(m, 27, c.snapshot_score);
  // Written directly rather than through Uint, so an id of 0 is spelled out in the encoding.
  if (c.metadata_id) {
    m->BeginNestedMessage(28)->AppendVarIntField(1, *c.metadata_id);
    m->FinishNestedMessage();
  }
}

// The message buffer lives only for this call, and the returned string holds its own bytes.
std::string SerializeRecordingConfig(const RecordingConfig& config) {
  proto::HeapBufferedMessage message;
  WriteRecordingConfig(config, message.get());
  return message.SerializeAsString();
}

// Zero bytes give a default config, not nullopt. Only the encoding is checked: whether a source's
// target_buffer names an existing buffer, for example, is left to the caller.
std::optional<RecordingConfig> ParseRecordingConfig(const uint8_t* data, size_t size) {
  RecordingConfig config;
  if (!ForEachField(data, size, &config, ReadConfig))
    return std::nullopt;
  return config;
}

}  // namespace tracing
