// The commit parameters record: what a commit's reply carries back to the browser and what the
// frame commit requests carry to a renderer. Its wire layout is the definition in
// ipc/bindings/defs/render/commit_params.toml; this header holds the native record, its writer and
// its readers with their rules.
#ifndef BRONTILE_RENDER_COMMON_COMMIT_PARAMS_RECORD_H_
#define BRONTILE_RENDER_COMMON_COMMIT_PARAMS_RECORD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/policy_declaration_list.h"

namespace render_common {

// The last value of the small kind; the whole 32-bit value is checked.
inline constexpr int32_t kCommitSmallKindMax = 10;
inline constexpr int32_t kCommitKindBMax = 3;
// A URL's kind: 0 to 8; any other reads as kUrlKindDefault.
inline constexpr int32_t kUrlKindMax = 8;
inline constexpr int32_t kUrlKindDefault = 1;

struct UrlWithKind {
  std::string url;
  int32_t kind = 0;
  bool operator==(const UrlWithKind&) const = default;
};

struct CommitParamsRecord {
  // Provided, so that a new record (`std::make_unique<CommitParamsRecord>()`) is not zeroed whole
  // before its members' own initialisers: every member has one.
  CommitParamsRecord() {}

  uint64_t first_value = ~uint64_t{0};
  uint64_t second_value = ~uint64_t{0};
  std::string text_a;
  std::string url_a;
  // Absent: written as an empty URL of kind 0 (the wire field is required).
  std::optional<UrlWithKind> url_with_kind;
  int32_t small_kind = 0;  // 0..kCommitSmallKindMax
  bool flag_a = false;
  std::string text_b;
  bool flag_b = false;
  std::string text_c;
  uint64_t third_value = 0;
  int32_t int_a = 0;
  bool flag_c = false;
  std::string text_d;  // travels pickled
  bool flag_d = false;
  bool flag_e = false;
  uint64_t value_a = 0;
  std::optional<std::string> url_b;
  std::string text_e;
  PolicyDeclarationList declarations;  // all sources in one block, self origins shared
  std::vector<std::pair<int32_t, std::string>> texts_by_id;  // sorted by key, keys unique
  int32_t kind_b = 0;  // 0..kCommitKindBMax
  std::vector<int32_t> ints;
  bool flag_f = false;
  int32_t int_b = 0;
  ipc::bindings::Token token_a;
  std::optional<ipc::bindings::Token> token_b;
  std::optional<int64_t> time_a;
  std::optional<int64_t> time_b;
  std::optional<int64_t> time_c;
  bool operator==(const CommitParamsRecord&) const = default;
};

// A null record writes nothing (the fragment keeps offset 0, a null field).
void WriteCommitParamsRecord(const CommitParamsRecord* record, ipc::bindings::PayloadFragment* fragment);
// Reads the struct at `at` into the record `*out` holds, its storage reused (texts, the
// declarations' one block of sources, their parsed self origins), or into a new one when it holds
// none; the record then reads as a new one would. False at the first failing field (a small kind
// or kind b out of range, an unknown policy feature, a broken pointer or array), and `*out` is
// then null: nothing of a refused read is left.
bool ReadCommitParamsRecord(const ipc::bindings::PayloadReader& reader, uint64_t at,
                            std::unique_ptr<CommitParamsRecord>* out);
// The first way ReadCommitParamsRecord tries: the record read into `*out` as the runs of objects
// its writer lays out, each object checked by its place alone. False, with nothing claimed past
// `at` and `*out` left to be read again, at the first object laid out any other way and at
// anything the object-by-object reader would refuse or read otherwise.
bool ReadCommitParamsRecordInOneRun(const ipc::bindings::PayloadReader& reader, uint64_t at, CommitParamsRecord* out);
// The same for a nullable pointer field at `field`: null resets `*out` and is true.
bool ReadOptionalCommitParamsRecord(const ipc::bindings::PayloadReader& reader, uint64_t field,
                                    std::unique_ptr<CommitParamsRecord>* out);
// The writer's form the generated bindings call.
inline void SerializeCommitParamsRecord(CommitParamsRecord& record, ipc::bindings::PayloadFragment* fragment) {
  WriteCommitParamsRecord(&record, fragment);
}

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_COMMIT_PARAMS_RECORD_H_
