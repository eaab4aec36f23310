// The context URL record the engine passes between frames: flags, kinds, five texts, a URL and an
// owned second URL, two shared value lists, a flag-set pair and three engine values; with its wire
// reader and writer (layout in ipc/bindings/defs/render/context_url_record.toml) and its trace
// writer.
#ifndef BRONTILE_RENDER_COMMON_CONTEXT_URL_RECORD_H_
#define BRONTILE_RENDER_COMMON_CONTEXT_URL_RECORD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/flag_set_pair.h"
#include "tracing/core/trace_arg_writer.h"

namespace render_common {

// Shared between records; the last holder's release frees it.
struct SharedValueList {
  std::vector<int32_t> values;
};

// An engine value with a presence word: traced only when present.
struct ContextEngineValue {
  std::string text;
  int64_t first = 0;
  int64_t second = 0;
  uint32_t present = 0;
  bool operator==(const ContextEngineValue&) const = default;
};

struct ContextUrlRecord {
  bool flag_1 = false;
  int32_t kind_1 = 0;  // 0..2
  std::string text_1;
  std::string text_2;
  std::string text_3;
  bool flag_2 = false;
  bool flag_3 = false;
  std::shared_ptr<const SharedValueList> shared_1;
  std::string text_4;
  int32_t mode = 0;  // 0..11
  std::string url;
  std::unique_ptr<std::string> owned_url;
  std::unique_ptr<int64_t> owned_value;
  std::optional<int32_t> optional_value;
  FlagSetPair flag_sets;
  ContextEngineValue engine_value;
  int32_t kind_2 = 0;  // 0..2
  std::string text_5;
  std::shared_ptr<const SharedValueList> shared_2;
};

void SerializeContextUrlRecord(const ContextUrlRecord& record, ipc::bindings::PayloadFragment* fragment);
// Reads into a fresh record that replaces `*out` whether or not the read succeeds; false at the
// first failing field (the caller drops the record).
bool ReadContextUrlRecord(const ipc::bindings::PayloadReader& reader, uint64_t at,
                          std::unique_ptr<ContextUrlRecord>* out);

// A dictionary of 19 entries in field order; the shared lists, the optional value and the flag
// sets are written as kUntracedValue.
inline constexpr char kUntracedValue[] = "<value>";
void WriteContextUrlRecordToTrace(const ContextUrlRecord& record, tracing::TraceArgWriter* writer);
// A dictionary with the one entry kTextEntryKey holding `text`.
inline constexpr char kTextEntryKey[] = "text";
void WriteTextAsTraceEntry(std::string_view text, tracing::TraceArgWriter* writer);
// The pointee, or a null pointer value.
void WriteOwnedToTrace(tracing::TraceArgWriter* writer, const std::string* value);
void WriteOwnedToTrace(tracing::TraceArgWriter* writer, const int64_t* value);
// The value when its presence word is set, else a null pointer value.
void WriteOptionalToTrace(tracing::TraceArgWriter* writer, const ContextEngineValue& value);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_CONTEXT_URL_RECORD_H_
