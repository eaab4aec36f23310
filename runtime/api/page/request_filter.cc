#include "runtime/api/page/request_filter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "runtime/browser/net/network_hooks.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {
namespace {

struct ResourceTypeEntry {
  std::string_view name;
  uint8_t code;
};

// Sorted by name (byte order), for binary search.
constexpr std::array<ResourceTypeEntry, 12> kResourceTypeNames = {{
    {"fetch", kResourceFetch},
    {"font", kResourceFont},
    {"image", kResourceImage},
    {"media", kResourceMedia},
    {"object", kResourceObject},
    {"page", kResourcePage},
    {"ping", kResourcePing},
    {"script", kResourceScript},
    {"stylesheet", kResourceStylesheet},
    {"subframe", kResourceSubframe},
    {"websocket", kResourceWebSocket},
    {"worker", kResourceWorker},
}};
constexpr std::string_view kOtherResourceTypeName = "other";

constexpr bool TableIsSortedWithEveryCode() {
  uint32_t codes = 0;
  for (size_t i = 0; i < kResourceTypeNames.size(); ++i) {
    if (i > 0 && !(kResourceTypeNames[i - 1].name < kResourceTypeNames[i].name)) return false;
    codes |= 1u << kResourceTypeNames[i].code;
  }
  return codes == 0xfff;
}
static_assert(TableIsSortedWithEveryCode());

// The property as a set of strings; false (the set left empty) unless it is an array whose every
// element converts. An element whose read throws ends the read with its exception cleared.
bool ReadStringSetProperty(const ScriptDictionary& dictionary, std::string_view key, std::set<std::string>* out) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> value;
  if (!dictionary.object()->Get(context, StringToScript(isolate, key)).ToLocal(&value) || !value->IsArray())
    return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  std::set<std::string> read;
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    std::string text;
    if (!array->Get(context, i).ToLocal(&element) || !ConvertFromScript(isolate, element, &text)) return false;
    read.insert(std::move(text));
  }
  *out = std::move(read);
  return true;
}

}  // namespace

std::string_view ResourceTypeName(uint8_t code) {
  for (const ResourceTypeEntry& entry : kResourceTypeNames)
    if (entry.code == code) return entry.name;
  return kOtherResourceTypeName;
}

bool FindResourceType(std::string_view name, uint8_t* code) {
  auto found = std::lower_bound(kResourceTypeNames.begin(), kResourceTypeNames.end(), name,
                                [](const ResourceTypeEntry& entry, std::string_view key) { return entry.name < key; });
  if (found == kResourceTypeNames.end() || found->name != name) return false;
  *code = found->code;
  return true;
}

bool ReadFilterLists(const ScriptDictionary& filter, ScriptArguments* args, std::set<std::string>* urls,
                     std::set<std::string>* types) {
  if (!ReadStringSetProperty(filter, kFilterUrlsKey, urls)) {
    ThrowArgumentsError(*args, kFilterUrlListMessage);
    return false;
  }
  // A missing or malformed type list restricts nothing.
  ReadStringSetProperty(filter, kFilterTypesKey, types);
  return true;
}

bool BuildRequestFilter(const std::set<std::string>& urls, const std::set<std::string>& types,
                        ScriptArguments* args, RequestFilter* out) {
  RequestFilter filter;
  for (const std::string& text : urls) {
    engine::UrlPattern pattern(engine::UrlPattern::kSchemeAll);
    const engine::UrlPattern::ParseResult result = pattern.Parse(text);
    if (result != engine::UrlPattern::ParseResult::kSuccess) {
      ThrowArgumentsError(*args, std::string(kFilterBadPatternPrefix) + text + std::string(kFilterBadPatternSeparator) +
                                     std::string(engine::UrlPatternParseResultText(result)));
      return false;
    }
    filter.url_patterns.insert(std::move(pattern));
  }
  for (const std::string& name : types) {
    uint8_t code = 0;
    if (!FindResourceType(name, &code)) {
      ThrowArgumentsError(*args, std::string(kFilterBadTypePrefix) + name);
      return false;
    }
    filter.resource_types.insert(code);
  }
  *out = std::move(filter);
  return true;
}

namespace {

// An empty type list takes every type.
bool TypeMatches(const RequestFilter& filter, uint8_t resource_type) {
  return filter.resource_types.empty() || filter.resource_types.count(resource_type) != 0;
}

}  // namespace

bool RequestFilterMatches(const RequestFilter& filter, const engine::PageUrl& url, uint8_t resource_type) {
  if (!filter.url_patterns.empty() &&
      std::none_of(filter.url_patterns.begin(), filter.url_patterns.end(),
                   [&](const engine::UrlPattern& pattern) { return pattern.MatchesUrl(url); }))
    return false;
  return TypeMatches(filter, resource_type);
}

bool RequestFilterMatches(const RequestFilter& filter, std::string_view url, uint8_t resource_type) {
  // Without patterns the URL is not looked at (it need not even parse).
  if (filter.url_patterns.empty()) return TypeMatches(filter, resource_type);
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  return parsed && RequestFilterMatches(filter, *parsed, resource_type);
}

}  // namespace runtime
