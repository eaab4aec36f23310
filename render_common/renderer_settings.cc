#include "render_common/renderer_settings.h"

#include <utility>

#include "base/logging.h"

namespace render_common {
namespace {

namespace wire = ipc::bindings;

std::vector<wire::UaTextPairWire> PairsToWire(const std::vector<UserAgentTextPair>& pairs) {
  std::vector<wire::UaTextPairWire> out;
  out.reserve(pairs.size());
  for (const UserAgentTextPair& p : pairs) out.push_back({p.first, p.second});
  return out;
}

std::vector<UserAgentTextPair> PairsFromWire(std::vector<wire::UaTextPairWire>* pairs) {
  std::vector<UserAgentTextPair> out;
  out.reserve(pairs->size());
  for (wire::UaTextPairWire& p : *pairs) out.push_back({std::move(p.first), std::move(p.second)});
  return out;
}

wire::UserAgentOverrideWire OverrideToWire(const UserAgentOverride& value) {
  wire::UserAgentOverrideWire out;
  out.user_agent = value.user_agent;
  if (value.metadata) out.metadata = UserAgentMetadataToWire(*value.metadata);
  return out;
}

void OverrideFromWire(wire::UserAgentOverrideWire* in, UserAgentOverride* out) {
  out->user_agent = std::move(in->user_agent);
  if (!in->metadata) {
    out->metadata.reset();
    return;
  }
  UserAgentMetadataFromWire(&*in->metadata, &out->metadata.emplace());
}

void TakeText(wire::OptString16* in, int32_t number, TextWithNumber* out) {
  if (*in) out->text = std::move(**in);
  out->number = number;
}

}  // namespace

ipc::bindings::UserAgentMetadataWire UserAgentMetadataToWire(const UserAgentMetadata& m) {
  return ipc::bindings::UserAgentMetadataWire{PairsToWire(m.pair_list_1), PairsToWire(m.pair_list_2),
                                              m.text_1, m.text_2, m.text_3, m.text_4, m.text_5,
                                              m.flag_1, m.text_6, m.flag_2, m.text_7};
}

void UserAgentMetadataFromWire(ipc::bindings::UserAgentMetadataWire* w, UserAgentMetadata* m) {
  m->pair_list_1 = PairsFromWire(&w->pair_list_1);
  m->pair_list_2 = PairsFromWire(&w->pair_list_2);
  m->text_1 = std::move(w->text_1);
  m->text_2 = std::move(w->text_2);
  m->text_3 = std::move(w->text_3);
  m->text_4 = std::move(w->text_4);
  m->text_5 = std::move(w->text_5);
  m->flag_1 = w->flag_1;
  m->text_6 = std::move(w->text_6);
  m->flag_2 = w->flag_2;
  m->text_7 = std::move(w->text_7);
}

bool RendererSettingsRecordsEqual(const RendererSettingsRecord& a, const RendererSettingsRecord& b) {
  return a.flag_1 == b.flag_1 && a.flag_2 == b.flag_2 && a.mode_a == b.mode_a &&
         a.flag_3 == b.flag_3 && a.flag_4 == b.flag_4 && a.mode_b == b.mode_b &&
         a.flag_5 == b.flag_5 && std::equal(a.colours, a.colours + 5, b.colours) &&
         a.flag_6 == b.flag_6 && a.optional_value == b.optional_value && a.flag_7 == b.flag_7 &&
         a.flag_8 == b.flag_8 && a.flag_9 == b.flag_9 && a.flag_10 == b.flag_10 &&
         a.flag_11 == b.flag_11 && a.text_1 == b.text_1 && a.number_1 == b.number_1 &&
         a.number_2 == b.number_2 && a.text_list == b.text_list && a.flag_12 == b.flag_12 &&
         UserAgentOverridesEqual(a.user_agent_override, b.user_agent_override) &&
         a.text_2 == b.text_2 && a.flag_13 == b.flag_13 && a.pair_1 == b.pair_1 &&
         a.pair_2 == b.pair_2 && a.pair_3 == b.pair_3 && a.pair_4 == b.pair_4 &&
         a.pair_5 == b.pair_5 && a.number_3 == b.number_3 && a.number_4 == b.number_4 &&
         a.number_5 == b.number_5 && a.number_6 == b.number_6 && a.flag_14 == b.flag_14 &&
         a.flag_15 == b.flag_15 && a.number_list == b.number_list;
}

void InitRendererSettingsRecord(RendererSettingsRecord* record) {
  *record = RendererSettingsRecord();
}

void CopyRendererSettingsRecord(RendererSettingsRecord* dst, const RendererSettingsRecord& src) {
  *dst = src;
}

void AssignRendererSettingsRecord(RendererSettingsRecord* dst, const RendererSettingsRecord& src) {
  if (dst != &src) *dst = src;
}

void MoveAssignRendererSettingsRecord(RendererSettingsRecord* dst, RendererSettingsRecord* src) {
  if (dst == src) return;
  *dst = std::move(*src);
  // A moved-from string or vector need not be empty: make the source's so.
  src->text_1.clear();
  src->text_list.clear();
  src->user_agent_override.user_agent.clear();
  src->user_agent_override.metadata.reset();
  src->text_2.clear();
  for (TextWithNumber* pair : {&src->pair_1, &src->pair_2, &src->pair_3, &src->pair_4,
                               &src->pair_5}) {
    pair->text.clear();
  }
  src->number_list.clear();
}

void DestroyRendererSettingsRecord(RendererSettingsRecord* record) {
  std::vector<uint16_t>().swap(record->number_list);
  for (TextWithNumber* pair : {&record->pair_5, &record->pair_4, &record->pair_3, &record->pair_2,
                               &record->pair_1}) {
    std::u16string().swap(pair->text);
  }
  std::string().swap(record->text_2);
  record->user_agent_override.metadata.reset();
  std::string().swap(record->user_agent_override.user_agent);
  std::vector<std::string>().swap(record->text_list);
  std::string().swap(record->text_1);
}

bool ReadRendererSettingsRecord(const wire::PayloadReader& reader, uint64_t at,
                                RendererSettingsRecord* out) {
  wire::RendererSettingsWire in;
  if (!wire::ReadRendererSettingsWire(reader, at, &in)) return false;
  out->flag_1 = in.flag_1;
  out->flag_2 = in.flag_2;
  if (in.mode_a >= kRendererModeACount) {
    base::ReportNotReached();
    return false;
  }
  out->mode_a = static_cast<int32_t>(in.mode_a);
  out->flag_3 = in.flag_3;
  out->flag_4 = in.flag_4;
  if (in.mode_b >= kRendererModeBCount) {
    out->mode_b = 0;
    return false;
  }
  out->mode_b = static_cast<int32_t>(in.mode_b);
  out->flag_5 = in.flag_5;
  const uint32_t colours[5] = {in.colour_1, in.colour_2, in.colour_3, in.colour_4, in.colour_5};
  std::copy(colours, colours + 5, out->colours);
  out->flag_6 = in.flag_6;
  if (in.optional_value) {
    out->optional_value = in.optional_value->value;
  } else {
    out->optional_value.reset();
  }
  out->flag_7 = in.flag_7;
  out->flag_8 = in.flag_8;
  out->flag_9 = in.flag_9;
  out->flag_10 = in.flag_10;
  out->flag_11 = in.flag_11;
  out->text_1 = std::move(in.text_1);
  out->number_1 = in.number_1;
  out->number_2 = in.number_2;
  if (in.text_list) {
    out->text_list = std::move(*in.text_list);
  } else {
    out->text_list.clear();
  }
  out->flag_12 = in.flag_12;
  if (in.user_agent_override) OverrideFromWire(&*in.user_agent_override, &out->user_agent_override);
  out->text_2 = std::move(in.text_2);
  out->flag_13 = in.flag_13;
  TakeText(&in.pair_1_text, in.pair_1_number, &out->pair_1);
  TakeText(&in.pair_2_text, in.pair_2_number, &out->pair_2);
  TakeText(&in.pair_3_text, in.pair_3_number, &out->pair_3);
  TakeText(&in.pair_4_text, in.pair_4_number, &out->pair_4);
  TakeText(&in.pair_5_text, in.pair_5_number, &out->pair_5);
  out->number_3 = in.number_3;
  out->number_4 = in.number_4;
  out->number_5 = in.number_5;
  out->number_6 = in.number_6;
  out->flag_14 = in.flag_14;
  out->flag_15 = in.flag_15;
  if (in.number_list) {
    out->number_list = std::move(*in.number_list);
  } else {
    out->number_list.clear();
  }
  return true;
}

uint32_t RendererModeAToWire(int32_t mode) {
  if (mode >= 0 && static_cast<uint32_t>(mode) < kRendererModeACount) return static_cast<uint32_t>(mode);
  base::ReportNotReached();
  return 0;
}

uint32_t RendererModeBToWire(int32_t mode) {
  // Native and wire values of mode B are the same five numbers.
  static constexpr uint32_t kWire[kRendererModeBCount] = {0, 1, 2, 3, 4};
  if (mode >= 0 && static_cast<uint32_t>(mode) < kRendererModeBCount) return kWire[mode];
  base::ReportNotReached();
  return 0;
}

void SerializeRendererSettingsStruct(const RendererSettingsRecord& r,
                                     wire::PayloadFragment* fragment) {
  wire::RendererSettingsWire out;
  out.flag_1 = r.flag_1;
  out.flag_2 = r.flag_2;
  out.mode_a = RendererModeAToWire(r.mode_a);
  out.flag_3 = r.flag_3;
  out.flag_4 = r.flag_4;
  out.mode_b = RendererModeBToWire(r.mode_b);
  out.flag_5 = r.flag_5;
  out.colour_1 = r.colours[0];
  out.colour_2 = r.colours[1];
  out.colour_3 = r.colours[2];
  out.colour_4 = r.colours[3];
  out.colour_5 = r.colours[4];
  out.flag_6 = r.flag_6;
  if (r.optional_value) out.optional_value = wire::Int64ValueWire{*r.optional_value};
  out.flag_7 = r.flag_7;
  out.flag_8 = r.flag_8;
  out.flag_9 = r.flag_9;
  out.flag_10 = r.flag_10;
  out.flag_11 = r.flag_11;
  out.text_1 = r.text_1;
  out.number_1 = r.number_1;
  out.number_2 = r.number_2;
  out.text_list = r.text_list;
  out.flag_12 = r.flag_12;
  out.user_agent_override = OverrideToWire(r.user_agent_override);
  out.text_2 = r.text_2;
  out.flag_13 = r.flag_13;
  out.pair_1_text = r.pair_1.text;
  out.pair_1_number = r.pair_1.number;
  out.pair_2_text = r.pair_2.text;
  out.pair_2_number = r.pair_2.number;
  out.pair_3_text = r.pair_3.text;
  out.pair_3_number = r.pair_3.number;
  out.pair_4_text = r.pair_4.text;
  out.pair_4_number = r.pair_4.number;
  out.pair_5_text = r.pair_5.text;
  out.pair_5_number = r.pair_5.number;
  out.number_3 = r.number_3;
  out.number_4 = r.number_4;
  out.number_5 = r.number_5;
  out.number_6 = r.number_6;
  out.flag_14 = r.flag_14;
  out.flag_15 = r.flag_15;
  out.number_list = r.number_list;
  wire::SerializeRendererSettingsWire(out, fragment);
}

bool ReadUserAgentOverride(const wire::PayloadReader& reader, uint64_t at,
                           UserAgentOverride* out) {
  wire::UserAgentOverrideWire in;
  if (!wire::ReadUserAgentOverrideWire(reader, at, &in)) return false;
  OverrideFromWire(&in, out);
  return true;
}

void SerializeUserAgentOverride(const UserAgentOverride& value, wire::PayloadFragment* fragment) {
  wire::UserAgentOverrideWire out = OverrideToWire(value);
  wire::SerializeUserAgentOverrideWire(out, fragment);
}

}  // namespace render_common
