/*
 * Walks a JSON value depth first and hands each non-null scalar to an ArgumentSink under two keys
 * built on the way down. FlattenJsonIntoArgs copies the caller's prefixes into two strings that
 * the recursion extends and cuts back in place, while array indexes come from the sink.
 * ParseJsonArgText turns text into such a value under a matching nesting limit.
 */
#include "trace_processor/importers/json_args.h"

#include <json/json.h>

#include "base/json_text.h"

#include "tracing/base/fatal.h"

namespace trace_processor {

namespace {

// Returns whether the subtree wrote an argument; array numbering depends on this. Nulls and empty
// containers write nothing. With the root at depth 0, containers at depths 0 to 63 are entered,
// and a scalar at depth 64 is still written.
bool Flatten(const Json::Value& value, std::string& flat_key, std::string& key, TableStore* storage,
             ArgumentSink* sink, int depth, bool* too_deep) {
  StringInterner* strings = storage->string_interner();
  if (value.isObject() || value.isArray()) {
    if (depth >= kMaxJsonArgDepth) {
      if (too_deep)
        *too_deep = true;
      return false;
    }
  }
  if (value.isObject()) {
    bool any = false;
    const size_t flat_size = flat_key.size(), key_size = key.size();
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string name = it.name();
      flat_key.push_back(kJsonKeySeparator);
      flat_key.append(name);
      key.push_back(kJsonKeySeparator);
      key.append(name);
      // `|=` visits every member even after one has written something; a short-circuiting `||`
      // would skip the rest.
      any |= Flatten(*it, flat_key, key, storage, sink, depth + 1, too_deep);
      flat_key.resize(flat_size);
      key.resize(key_size);
    }
    return any;
  }
  if (value.isArray()) {
    bool any = false;
    const StringId array_key = strings->Intern(key);
    const size_t key_size = key.size();
    for (const Json::Value& element : value) {
      const uint64_t index = sink->NextArrayIndex(array_key);
      key.push_back('[');
      key.append(std::to_string(index));
      key.push_back(']');
      // The index advances only when the element wrote something: in [null, 7], the 7 takes the
      // index tried for the null.
      if (Flatten(element, flat_key, key, storage, sink, depth + 1, too_deep)) {
        sink->IncrementArrayIndex(array_key);
        any = true;
      }
      key.resize(key_size);
    }
    return any;
  }
  const StringId flat_id = strings->Intern(flat_key);
  const StringId key_id = strings->Intern(key);
  ArgValue arg;
  switch (value.type()) {
    case Json::nullValue:
      return false;
    case Json::intValue:
      arg = ArgValue::Int(value.asInt64());
      break;
    case Json::uintValue:
      arg = ArgValue::Uint(value.asUInt64());
      break;
    case Json::realValue:
      arg = ArgValue::Real(value.asDouble());
      break;
    case Json::stringValue:
      arg = ArgValue::String(strings->Intern(value.asString()));
      break;
    case Json::booleanValue:
      arg = ArgValue::Bool(value.asBool());
      break;
    default:
      TRACING_FATAL() << "a JSON container reached the scalar branch";
  }
  sink->Add(flat_id, key_id, arg);
  return true;
}

}  // namespace

bool FlattenJsonIntoArgs(const Json::Value& value, std::string_view flat_key, std::string_view key,
                         TableStore* storage, ArgumentSink* sink, bool* too_deep) {
  std::string flat(flat_key), full(key);
  return Flatten(value, flat, full, storage, sink, 0, too_deep);
}

std::optional<Json::Value> ParseJsonArgText(std::string_view text, std::string* error) {
  Json::CharReaderBuilder builder;
  // A scalar inside 64 nested containers is one more level of the parser's recursion, hence the
  // extra one.
  builder["stackLimit"] = kMaxJsonArgDepth + 1;
  builder["collectComments"] = false;
  Json::Value value;
  std::string errors;
  if (!base::ParseJsonText(builder, text, &value, &errors)) {
    if (error)
      *error = errors;
    return std::nullopt;
  }
  return value;
}

}  // namespace trace_processor
