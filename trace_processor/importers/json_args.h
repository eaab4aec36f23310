// Flattens a JSON value (the arguments of a JSON trace event, or a JSON text inside a protobuf
// trace) into arguments: every scalar leaf is one argument whose flat key is its path of member
// names and whose key adds the array indexes ("args.list[1].x" under the flat key "args.list.x").
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_JSON_ARGS_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_JSON_ARGS_H_

#include <optional>
#include <string>
#include <string_view>

#include "trace_processor/importers/argument_sink.h"

namespace Json {
class Value;
}

namespace trace_processor {

// Objects and arrays nest at most this deep, in the text and in the flattening.
inline constexpr int kMaxJsonArgDepth = 64;
inline constexpr char kJsonKeySeparator = '.';

// True when at least one argument was written. Levels past kMaxJsonArgDepth are left out and
// `too_deep`, when given, is set.
bool FlattenJsonIntoArgs(const Json::Value& value, std::string_view flat_key, std::string_view key,
                         TableStore* storage, ArgumentSink* sink, bool* too_deep = nullptr);

// Parses `text` (nesting at most kMaxJsonArgDepth deep); none with `error` set when it is not JSON.
std::optional<Json::Value> ParseJsonArgText(std::string_view text, std::string* error);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_JSON_ARGS_H_
