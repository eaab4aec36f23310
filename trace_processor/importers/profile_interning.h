// Profile mappings, frames and their strings arrive as small ids (iids) given once per sequence or
// per packet; the tracker turns them into rows of the mapping and frame tables, shared by every
// sequence that describes the same mapping or frame.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROFILE_INTERNING_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROFILE_INTERNING_H_

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trace_processor/importers/indexed_field_decoder.h"
#include "trace_processor/tables/column_table.h"
#include "trace_processor/util/string_interner.h"

namespace trace_processor {

class ProfileFrameTable;
class ProfileCallsiteTable;
class SequenceStateGeneration;
struct ImporterContext;

// Kinds of profile strings, each looked up in its own part of a sequence's interned data.
enum ProfileStringKind : uint32_t {
  kProfileMappingPath = 0,
  kProfileBuildId = 1,
  kProfileFunctionName = 2,
};

// A function without a package of its own in a mapping that holds this marker (code generated at
// run time) is not indexed by package; one in any other mapping without a package gets the default.
inline constexpr std::string_view kGeneratedCodeMarker = "/memfd:";
inline constexpr std::string_view kDefaultPackageName = "other";

struct ProfileMappingRecord {
  uint64_t build_id_iid = 0;
  int64_t field8 = 0;
  int64_t field3 = 0;
  int64_t field4 = 0;
  int64_t field5 = 0;
  int64_t field6 = 0;
  std::vector<uint64_t> path_iids;
};

struct ProfileFrameRecord {
  uint64_t function_name_iid = 0;
  uint64_t mapping_iid = 0;
  int64_t field4 = 0;
};

// Indexes of all sequences' rows, kept by the import's context.
struct ProfileIndexes {
  std::map<std::pair<StringId, StringId>, std::vector<uint32_t>> mappings_by_name_and_build_id;
  std::map<std::pair<uint32_t, int64_t>, std::vector<uint32_t>> frames_by_mapping_and_value;
  std::map<std::pair<StringId, StringId>, std::vector<uint32_t>> frames_by_name_and_package;
};

class SequenceProfileTracker {
 public:
  explicit SequenceProfileTracker(ImporterContext* context) : context_(context) {}

  void AddProfileString(uint64_t iid, std::string_view bytes) { strings_.try_emplace(iid, bytes); }
  std::optional<std::string_view> LookupProfileString(uint64_t iid, SequenceStateGeneration* generation,
                                                      ProfileStringKind kind);
  StringId InternProfileString(uint64_t iid, SequenceStateGeneration* generation, ProfileStringKind kind);
  std::optional<uint32_t> InternProfileMapping(uint64_t iid, const ProfileMappingRecord& record,
                                               SequenceStateGeneration* generation);
  std::optional<uint32_t> InternProfileFrame(uint64_t iid, const ProfileFrameRecord& record,
                                             SequenceStateGeneration* generation);

 private:
  struct MappingRow {
    StringId build_id;
    int64_t field8, field3, field4, field5, field6;
    StringId name;
    auto operator<=>(const MappingRow&) const = default;
  };
  struct FrameRow {
    StringId name;
    uint32_t mapping;
    int64_t field4;
    auto operator<=>(const FrameRow&) const = default;
  };

  // The mapping of a frame: this tracker's, else the sequence's interned one.
  std::optional<uint32_t> FindMapping(uint64_t iid, SequenceStateGeneration* generation);
  StringId EmptyStringId();

  ImporterContext* context_;
  std::map<uint64_t, std::string> strings_;
  std::unordered_map<uint64_t, uint32_t> mapping_by_iid_;
  std::unordered_map<uint64_t, uint32_t> frame_by_iid_;
  std::map<MappingRow, uint32_t> mapping_by_row_;
  std::map<FrameRow, uint32_t> frame_by_row_;
  StringId empty_string_id_ = 0;
};

// Build ids arrive as raw bytes or as text; raw ones are shown as lower-case hex.
bool IsBuildIdText(std::string_view text);
std::string BuildIdToHex(std::string_view bytes);

// A mapping message (fields up to 8) as a record.
ProfileMappingRecord DecodeProfileMapping(const IndexedFieldDecoder& decoder);
// The iids of a callstack message's field 2, in order.
std::vector<uint64_t> CollectRepeatedField2(const IndexedFieldDecoder& decoder);

struct ProfileFrameRowValues {
  StringId name = kNullStringId;
  uint32_t mapping = 0;
  int64_t relative_pc = 0;
  std::optional<uint32_t> symbol_set;
  StringId col_190 = kNullStringId;
};
struct ProfileCallsiteRowValues {
  uint32_t depth = 0;
  std::optional<uint32_t> parent;
  uint32_t frame = 0;
};
InsertResult InsertProfileFrameRow(ProfileFrameTable* table, const ProfileFrameRowValues& row);
InsertResult InsertCallsiteRow(ProfileCallsiteTable* table, const ProfileCallsiteRowValues& row);

template <typename Record>
void AppendProfileRecord(std::map<int32_t, std::vector<Record>>& records, int32_t key, Record record) {
  records[key].push_back(std::move(record));
}

// The package of an application path ("<10 characters>[~...~/]<package>-<suffix>/..."); none (and
// counted) when the path does not have that shape.
std::optional<std::string> PackageFromAppPath(std::string_view path, uint64_t* paths_without_package);
// The inner message's name (field 2) qualified by the outer message's, unless it is dotted already.
std::string QualifyName(const IndexedFieldDecoder& outer, const IndexedFieldDecoder& inner);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROFILE_INTERNING_H_
