#include "render_common/network/router_readers.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"

namespace render_common {
namespace {

using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;

constexpr uint32_t kPartSize = 32;
constexpr uint32_t kTextsSize = 40;
constexpr uint32_t kPatternSize = 80;
constexpr uint32_t kBoxSize = 16;
constexpr uint32_t kRequestSize = 32;
constexpr uint32_t kConditionSize = 48;
constexpr uint32_t kRuleSize = 24;
constexpr uint32_t kUnionSize = 16;

// Union tag to part kind.
constexpr uint32_t kKindOfTag[] = {PatternPart::kFullWildcard, PatternPart::kFixedText,
                                   PatternPart::kSegmentWildcard};
// Wire modifier (none, optional, zero or more, one or more) to the native one, and back.
constexpr int32_t kModifierFromWire[] = {PatternPart::kNone, PatternPart::kOptional, PatternPart::kZeroOrMore,
                                         PatternPart::kOneOrMore};

uint32_t ModifierToWire(int32_t modifier) {
  for (uint32_t w = 0; w < 4; ++w)
    if (kModifierFromWire[w] == modifier) return w;
  return 0;
}
uint32_t TagOfKind(uint32_t kind) {
  for (uint32_t t = 0; t < 3; ++t)
    if (kKindOfTag[t] == kind) return t;
  return 0;  // a regular expression never travels: it goes as a full wildcard
}

bool StructAt(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  if (!r.Target(field, at)) return false;
  return *at == 0 || r.Struct(*at, size);
}

// The element fields of a required or nullable array of pointers; `present` false for null.
bool PointerArray(const PayloadReader& r, uint64_t field, uint32_t width, bool* present, uint64_t* array,
                  uint32_t* count) {
  if (!r.Target(field, array)) return false;
  *present = *array != 0;
  *count = 0;
  return !*present || r.Array(*array, width, count);
}

template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}
void LinkString(Message* m, uint32_t field, const std::string& text) {
  PayloadFragment f{m};
  ipc::bindings::SerializeStringAsByteArray(text, &f);
  ipc::bindings::LinkPointer(m, field, f);
}
void Link(Message* m, uint32_t field, uint32_t target) {
  ipc::bindings::LinkPointer(m, field, PayloadFragment{m, target});
}

uint32_t WritePart(Message* m, const PatternPart& part) {
  const uint32_t at = ipc::bindings::AllocateBlock(m, kPartSize);
  Put<uint32_t>(m, at + 8, kUnionSize);
  Put<uint32_t>(m, at + 12, TagOfKind(part.kind));
  Put<uint32_t>(m, at + 24, ModifierToWire(part.modifier));
  const uint32_t texts = ipc::bindings::AllocateBlock(m, kTextsSize);
  Link(m, at + 16, texts);
  LinkString(m, texts + 8, part.name);
  LinkString(m, texts + 16, part.prefix);
  LinkString(m, texts + 24, part.value);
  LinkString(m, texts + 32, part.suffix);
  return at;
}

uint32_t WritePattern(Message* m, const UrlPatternRecord& pattern) {
  const uint32_t at = ipc::bindings::AllocateBlock(m, kPatternSize);
  for (int c = 0; c < kUrlPatternComponentCount; ++c) {
    const auto& parts = pattern.parts[c];
    const uint32_t array = ipc::bindings::AllocateElementArray(m, parts.size(), 8);
    Link(m, at + 8 + 8 * c, array);
    for (size_t i = 0; i < parts.size(); ++i) Link(m, array + 8 + 8 * static_cast<uint32_t>(i), WritePart(m, parts[i]));
  }
  const uint32_t options = ipc::bindings::AllocateBlock(m, kBoxSize);
  Put<uint8_t>(m, options + 8, pattern.ignore_case ? 1 : 0);
  Link(m, at + 72, options);
  return at;
}

uint32_t WriteCondition(Message* m, const RouterCondition& condition) {
  const uint32_t at = ipc::bindings::AllocateBlock(m, kConditionSize);
  if (condition.url_pattern) Link(m, at + 8, WritePattern(m, *condition.url_pattern));
  if (condition.request) {
    const RouterRequestPart& request = *condition.request;
    const uint32_t r = ipc::bindings::AllocateBlock(m, kRequestSize);
    Link(m, at + 16, r);
    if (request.method) LinkString(m, r + 8, *request.method);
    Put<int32_t>(m, r + 16, request.mode.value_or(0));
    Put<int32_t>(m, r + 20, request.destination.value_or(0));
    Put<uint8_t>(m, r + 24, (request.mode ? 1 : 0) | (request.destination ? 2 : 0));
  }
  if (condition.running_status) {
    const uint32_t box = ipc::bindings::AllocateBlock(m, kBoxSize);
    Put<int32_t>(m, box + 8, *condition.running_status);
    Link(m, at + 24, box);
  }
  if (condition.or_conditions) {
    const auto& alternatives = *condition.or_conditions;
    const uint32_t array = ipc::bindings::AllocateElementArray(m, alternatives.size(), 8);
    Link(m, at + 32, array);
    for (size_t i = 0; i < alternatives.size(); ++i)
      Link(m, array + 8 + 8 * static_cast<uint32_t>(i), WriteCondition(m, alternatives[i]));
  }
  return at;
}

}  // namespace

bool ReadPatternPart(const PayloadReader& r, uint64_t at, PatternPart* out) {
  if (!r.Struct(at, kPartSize)) return false;
  PatternPart part;
  if (r.Get<uint32_t>(at + 8) != 0) {
    const uint32_t tag = r.Get<uint32_t>(at + 12);
    if (tag >= std::size(kKindOfTag)) return false;
    uint64_t texts = 0;
    if (!StructAt(r, at + 16, kTextsSize, &texts) || texts == 0) return false;
    if (!r.String(texts + 8, &part.name) || !r.String(texts + 16, &part.prefix) ||
        !r.String(texts + 24, &part.value) || !r.String(texts + 32, &part.suffix))
      return false;
    part.kind = kKindOfTag[tag];
  }
  const uint32_t modifier = r.Get<uint32_t>(at + 24);
  if (modifier >= std::size(kModifierFromWire)) {
    base::ReportNotReached();
    return false;
  }
  out->name = std::move(part.name);
  out->prefix = std::move(part.prefix);
  out->value = std::move(part.value);
  out->suffix = std::move(part.suffix);
  out->kind = part.kind;
  out->modifier = kModifierFromWire[modifier];
  return true;
}

bool ReadPatternPartList(const PayloadReader& r, uint64_t field, std::vector<PatternPart>* out) {
  bool present = false;
  uint64_t array = 0;
  uint32_t count = 0;
  if (!PointerArray(r, field, 8, &present, &array, &count) || !present) return false;
  if (out->size() != count) *out = std::vector<PatternPart>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{8} * i, &element)) return false;
    if (element != 0 && !ReadPatternPart(r, element, &(*out)[i])) return false;
  }
  return true;
}

bool ReadUrlPatternRecord(const PayloadReader& r, uint64_t at, UrlPatternRecord* out) {
  if (!r.Struct(at, kPatternSize)) return false;
  for (int c = 0; c < kUrlPatternComponentCount; ++c) {
    uint64_t array = 0;
    if (!r.Target(at + 8 + 8 * c, &array)) return false;
    if (array == 0)
      out->parts[c].clear();
    else if (!ReadPatternPartList(r, at + 8 + 8 * c, &out->parts[c]))
      return false;
  }
  uint64_t options = 0;
  if (!StructAt(r, at + 72, kBoxSize, &options)) return false;
  if (options != 0) out->ignore_case = r.Get<uint8_t>(options + 8) & 1;
  return true;
}

bool ReadRouterRequestPart(const PayloadReader& r, uint64_t field, std::optional<RouterRequestPart>* out) {
  uint64_t at = 0;
  if (!StructAt(r, field, kRequestSize, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!out->has_value()) out->emplace();
  RouterRequestPart& request = **out;
  if (!r.OptionalString(at + 8, &request.method)) return false;
  const uint8_t present = r.Get<uint8_t>(at + 24);
  request.mode.reset();
  request.destination.reset();
  if (present & 1) request.mode = r.Get<int32_t>(at + 16);
  if (present & 2) request.destination = r.Get<int32_t>(at + 20);
  return true;
}

bool ReadRouterCondition(const PayloadReader& r, uint64_t at, RouterCondition* out, int depth) {
  if (depth > kMaxRouterConditionDepth || !r.Struct(at, kConditionSize)) return false;
  uint64_t pattern = 0;
  if (!StructAt(r, at + 8, kPatternSize, &pattern)) return false;
  if (pattern == 0) {
    out->url_pattern.reset();
  } else {
    out->url_pattern.emplace();
    if (!ReadUrlPatternRecord(r, pattern, &*out->url_pattern)) return false;
  }
  if (!ReadRouterRequestPart(r, at + 16, &out->request)) return false;
  uint64_t box = 0;
  if (!StructAt(r, at + 24, kBoxSize, &box)) return false;
  if (box == 0)
    out->running_status.reset();
  else
    out->running_status = r.Get<int32_t>(box + 8);
  uint64_t alternatives = 0;
  if (!r.Target(at + 32, &alternatives)) return false;
  if (alternatives == 0) {
    out->or_conditions.reset();
    return true;
  }
  if (!out->or_conditions) out->or_conditions.emplace();
  return ReadRouterConditionList(r, at + 32, &*out->or_conditions, depth + 1);
}

bool ReadRouterConditionList(const PayloadReader& r, uint64_t field, std::vector<RouterCondition>* out,
                             int depth) {
  bool present = false;
  uint64_t array = 0;
  uint32_t count = 0;
  if (!PointerArray(r, field, 8, &present, &array, &count) || !present) return false;
  if (out->size() != count) *out = std::vector<RouterCondition>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{8} * i, &element)) return false;
    if (element != 0 && !ReadRouterCondition(r, element, &(*out)[i], depth)) return false;
  }
  return true;
}

bool ReadRouterSourceList(const PayloadReader& r, uint64_t field, std::vector<RouterSource>* out) {
  bool present = false;
  uint64_t array = 0;
  uint32_t count = 0;
  if (!PointerArray(r, field, kUnionSize, &present, &array, &count) || !present) return false;
  if (out->size() != count) *out = std::vector<RouterSource>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t slot = array + 8 + uint64_t{kUnionSize} * i;
    if (r.Get<uint32_t>(slot) == 0) continue;
    const int32_t kind = r.Get<int32_t>(slot + 4);
    if (kind < RouterSource::kNetwork || kind > RouterSource::kCache) return false;
    RouterSource& source = (*out)[i];
    source.kind = kind;
    source.cache_name.reset();
    if (kind == RouterSource::kCache) {
      uint64_t cache = 0;
      if (!StructAt(r, slot + 8, kBoxSize, &cache) || cache == 0) return false;
      if (!r.OptionalString(cache + 8, &source.cache_name)) return false;
    }
  }
  return true;
}

bool ReadRouterRule(const PayloadReader& r, uint64_t at, RouterRule* out) {
  if (!r.Struct(at, kRuleSize)) return false;
  uint64_t condition = 0;
  if (!StructAt(r, at + 8, kConditionSize, &condition) || condition == 0) return false;
  return ReadRouterCondition(r, condition, &out->condition) && ReadRouterSourceList(r, at + 16, &out->sources);
}

bool ReadRouterRuleList(const PayloadReader& r, uint64_t field, std::vector<RouterRule>* out) {
  bool present = false;
  uint64_t array = 0;
  uint32_t count = 0;
  if (!PointerArray(r, field, 8, &present, &array, &count) || !present) return false;
  if (out->size() != count) *out = std::vector<RouterRule>(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{8} * i, &element)) return false;
    if (element != 0 && !ReadRouterRule(r, element, &(*out)[i])) return false;
  }
  return true;
}

void SerializeRouterRuleList(const std::vector<RouterRule>& rules, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t array = ipc::bindings::AllocateElementArray(m, rules.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < rules.size(); ++i) {
    const RouterRule& rule = rules[i];
    const uint32_t at = ipc::bindings::AllocateBlock(m, kRuleSize);
    Link(m, array + 8 + 8 * static_cast<uint32_t>(i), at);
    Link(m, at + 8, WriteCondition(m, rule.condition));
    const uint32_t sources = ipc::bindings::AllocateElementArray(m, rule.sources.size(), kUnionSize);
    Link(m, at + 16, sources);
    for (size_t s = 0; s < rule.sources.size(); ++s) {
      const uint32_t slot = sources + 8 + kUnionSize * static_cast<uint32_t>(s);
      Put<uint32_t>(m, slot, kUnionSize);
      Put<int32_t>(m, slot + 4, rule.sources[s].kind);
      if (rule.sources[s].kind == RouterSource::kCache) {
        const uint32_t cache = ipc::bindings::AllocateBlock(m, kBoxSize);
        Link(m, slot + 8, cache);
        if (rule.sources[s].cache_name) LinkString(m, cache + 8, *rule.sources[s].cache_name);
      }
    }
  }
}

std::vector<uint8_t> WriteRouterRulesPayload(const std::vector<RouterRule>& rules) {
  Message m;
  const uint32_t holder = ipc::bindings::AllocateBlock(&m, kBoxSize);
  PayloadFragment list{&m};
  SerializeRouterRuleList(rules, &list);
  ipc::bindings::LinkPointer(&m, holder + 8, list);
  return std::vector<uint8_t>(m.data(), m.data() + m.size());
}

bool ReadRouterRulesPayload(const uint8_t* data, size_t size, std::vector<RouterRule>* out) {
  if (size == 0 || size > 0xFFFFFFFFu) return false;
  Message m(data, static_cast<uint32_t>(size), {});
  PayloadReader r(&m);
  return r.Struct(0, kBoxSize) && ReadRouterRuleList(r, 8, out);
}

}  // namespace render_common
