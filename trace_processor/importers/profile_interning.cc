/*
 * Resolves the iids of profile strings, mappings and frames, and finds or inserts the table rows
 * they stand for. An iid is looked up first in what the tracker already holds, then in the
 * sequence's interned data, if a generation is given. InternProfileFrame fetches its mapping
 * through FindMapping, which may decode and intern that mapping on the way. Rows are deduplicated
 * in two steps: by the tracker's own row maps, then by the indexes in the context, which trackers
 * on the same context share. A new row has to enter the context's index, or another tracker would
 * insert it again.
 */
#include "trace_processor/importers/profile_interning.h"

#include "trace_processor/importers/importer_context.h"

namespace trace_processor {

using tracing::proto::ReadPackedVarints;
using tracing::proto::WireType;

namespace {

// A function name leaves the switch by its break and shares the last return with values outside
// the enum, so a field is answered whatever is passed.
uint32_t InternedFieldOfKind(ProfileStringKind kind) {
  switch (kind) {
    case kProfileMappingPath:
      return kInternedMappingPaths;
    case kProfileBuildId:
      return kInternedBuildIds;
    case kProfileFunctionName:
      break;
  }
  return kInternedFunctionNames;
}

// Reads a repeated integer field in either encoding: one varint per field, or a length-delimited
// run of packed varints. Both go into one vector, so a message that mixes them still gives a
// single list. Fields of other wire types are skipped.
std::vector<uint64_t> CollectVarints(const IndexedFieldDecoder& decoder, uint32_t id) {
  std::vector<uint64_t> values;
  decoder.ForEach(id, [&](const ProtoFieldView& field) {
    if (field.type() == WireType::kVarInt)
      values.push_back(field.as_uint64());
    else if (field.type() == WireType::kLengthDelimited)
      ReadPackedVarints(field.data(), field.size, values);
  });
  return values;
}

}  // namespace

// Build ids arrive as raw bytes or as text; raw ones are shown as lower-case hex.
bool IsBuildIdText(std::string_view text) {
  for (char c : text) {
    // A byte from 0x80 on fails whatever the signedness of char: signed it is negative and so
    // below 0x20, unsigned it is above 0x7e. Empty text passes.
    if (c < 0x20 || c > 0x7e)
      return false;
  }
  return true;
}
std::string BuildIdToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned so that the shift gives a digit index from 0 to 15: 0xaf gives
  // 10 and 15, hence "af". As a signed char the same byte would give a negative index.
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

StringId SequenceProfileTracker::EmptyStringId() {
  // 0 marks the id as not interned yet; later calls answer the kept id.
  if (empty_string_id_ == 0)
    empty_string_id_ = context_->strings.Intern("");
  return empty_string_id_;
}

// An empty view and no value mean different things: iid 0 is a string left out and gives an empty
// view, while an iid that cannot be resolved gives nothing. The view does not own its text; for
// the tracker's own strings it points into strings_.
std::optional<std::string_view> SequenceProfileTracker::LookupProfileString(uint64_t iid,
                                                                            SequenceStateGeneration* generation,
                                                                            ProfileStringKind kind) {
  if (iid == 0)
    return std::string_view();
  if (auto own = strings_.find(iid); own != strings_.end())
    return std::string_view(own->second);
  // Without a generation there is nothing further to search, and the miss is not counted, unlike
  // the failed search below.
  if (!generation)
    return std::nullopt;
  LazyDecodedMessage* message = generation->FindInterned(InternedFieldOfKind(kind), iid);
  if (!message) {
    ++context_->stats.missing_interned_strings;
    return std::nullopt;
  }
  return GetDecodedMessage(*message).GetString(2);
}

// Missing and empty strings end in the same id here. A caller that has to tell them apart uses
// LookupProfileString, as InternProfileFrame does for function names.
StringId SequenceProfileTracker::InternProfileString(uint64_t iid, SequenceStateGeneration* generation,
                                                     ProfileStringKind kind) {
  std::optional<std::string_view> text = LookupProfileString(iid, generation, kind);
  if (!text || text->empty())
    return EmptyStringId();
  return context_->strings.Intern(*text);
}

// A record whose strings are missing still gets a row: the path stops before the first component
// that is not found, and a missing build id becomes the empty string. Calling again with the same
// iid replaces the mapping kept for it.
std::optional<uint32_t> SequenceProfileTracker::InternProfileMapping(uint64_t iid, const ProfileMappingRecord& record,
                                                                     SequenceStateGeneration* generation) {
  std::string path;
  for (uint64_t component_iid : record.path_iids) {
    std::optional<std::string_view> component = LookupProfileString(component_iid, generation, kProfileMappingPath);
    if (!component)
      break;
    path += '/';
    path += *component;
  }
  // Each component got a slash in front, so one that starts with a slash itself doubles it: "/lib"
  // and "a.so" give "//lib/a.so", which becomes "/lib/a.so".
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/')
    path.erase(0, 1);

  StringId build_id = InternProfileString(record.build_id_iid, generation, kProfileBuildId);
  const std::string_view build_id_text = context_->strings.Get(build_id);
  // The replacement comes before the row and the index key are built, so both hold the readable
  // form: the bytes 0x01 0xff are stored as "01ff".
  if (!build_id_text.empty() && !IsBuildIdText(build_id_text))
    build_id = context_->strings.Intern(BuildIdToHex(build_id_text));
  const StringId name = context_->strings.Intern(path);

  const MappingRow row{build_id, record.field8, record.field3, record.field4, record.field5, record.field6, name};
  uint32_t id;
  if (auto known = mapping_by_row_.find(row); known != mapping_by_row_.end()) {
    id = known->second;
  } else {
    ProfileMappingTable& table = context_->storage.profile_mapping_table;
    std::optional<uint32_t> found;
    std::vector<uint32_t>& candidates = context_->profile_indexes.mappings_by_name_and_build_id[{name, build_id}];
    // Candidates share only name and build id and may differ in the numeric fields, so the whole
    // row is compared before one is reused.
    for (uint32_t candidate : candidates) {
      const MappingRow existing{table.build_id_store().Get(candidate), table.mapping_f8_store().Get(candidate),
                                table.mapping_f3_store().Get(candidate), table.mapping_f4_store().Get(candidate),
                                table.mapping_f5_store().Get(candidate), table.mapping_f6_store().Get(candidate),
                                table.name_store().Get(candidate)};
      if (existing == row)
        found = candidate;
    }
    if (!found) {
      ProfileMappingTable::Row values;
      values.build_id = build_id;
      values.mapping_f8 = record.field8;
      values.mapping_f3 = record.field3;
      values.mapping_f4 = record.field4;
      values.mapping_f5 = record.field5;
      values.mapping_f6 = record.field6;
      values.name = name;
      found = table.Insert(values).id;
      candidates.push_back(*found);
    }
    id = *found;
    mapping_by_row_.emplace(row, id);
  }
  mapping_by_iid_[iid] = id;
  return id;
}

// A mapping the tracker already holds wins and needs no generation. Otherwise the interned message
// is decoded, and InternProfileMapping keeps its row under the iid, so the next frame with this
// mapping stops at the first lookup.
std::optional<uint32_t> SequenceProfileTracker::FindMapping(uint64_t iid, SequenceStateGeneration* generation) {
  if (auto known = mapping_by_iid_.find(iid); known != mapping_by_iid_.end())
    return known->second;
  if (!generation)
    return std::nullopt;
  LazyDecodedMessage* message = generation->FindInterned(kInternedMappings, iid);
  if (!message) {
    ++context_->stats.missing_interned_strings;
    return std::nullopt;
  }
  return InternProfileMapping(iid, DecodeProfileMapping(GetDecodedMessage(*message)), generation);
}

// A frame row needs both a function name and a mapping; when either cannot be resolved, nothing is
// inserted. A function name iid of 0 does resolve, to an empty name.
std::optional<uint32_t> SequenceProfileTracker::InternProfileFrame(uint64_t iid, const ProfileFrameRecord& record,
                                                                   SequenceStateGeneration* generation) {
  std::optional<std::string_view> function_name =
      LookupProfileString(record.function_name_iid, generation, kProfileFunctionName);
  if (!function_name) {
    ++context_->stats.missing_interned_strings;
    return std::nullopt;
  }
  const std::string function_text(*function_name);
  const StringId name = context_->strings.Intern(function_text);
  std::optional<uint32_t> mapping = FindMapping(record.mapping_iid, generation);
  if (!mapping) {
    ++context_->stats.frames_without_mapping;
    return std::nullopt;
  }
  ProfileMappingTable& mappings = context_->storage.profile_mapping_table;
  const std::string mapping_path(context_->strings.Get(mappings.name_store().Get(*mapping)));

  const FrameRow row{name, *mapping, record.field4};
  uint32_t id;
  if (auto known = frame_by_row_.find(row); known != frame_by_row_.end()) {
    id = known->second;
  } else {
    ProfileFrameTable& table = context_->storage.profile_frame_table;
    std::optional<uint32_t> found;
    // Frames at the same mapping and value can still differ in name, hence the comparison of full
    // rows below. The value of field4 is what the relative_pc column holds.
    std::vector<uint32_t>& candidates =
        context_->profile_indexes.frames_by_mapping_and_value[{*mapping, record.field4}];
    for (uint32_t candidate : candidates) {
      const FrameRow existing{table.name_store().Get(candidate), table.mapping_store().Get(candidate),
                              table.relative_pc_store().Get(candidate)};
      if (existing == row)
        found = candidate;
    }
    if (!found) {
      found = InsertProfileFrameRow(&table, {name, *mapping, record.field4, std::nullopt, kNullStringId}).id;
      candidates.push_back(*found);
      // This runs only for a newly inserted row, so a row is listed once in the package index.
      // Names without a dot are not listed at all.
      if (function_text.find('.') != std::string::npos) {
        // The path is counted as having no package before the marker is checked, so paths that
        // then get the default name are counted too.
        std::optional<std::string> package = PackageFromAppPath(mapping_path, &context_->stats.paths_without_package);
        if (!package && mapping_path.find(kGeneratedCodeMarker) == std::string::npos)
          package = std::string(kDefaultPackageName);
        if (package) {
          const StringId package_id = context_->strings.Intern(*package);
          context_->profile_indexes.frames_by_name_and_package[{name, package_id}].push_back(*found);
        }
      }
    }
    id = *found;
    frame_by_row_.emplace(row, id);
  }
  frame_by_iid_[iid] = id;
  return id;
}

ProfileMappingRecord DecodeProfileMapping(const IndexedFieldDecoder& decoder) {
  ProfileMappingRecord record;
  record.build_id_iid = decoder.Get(2).as_uint64();
  record.field8 = decoder.Get(8).as_int64();
  record.field3 = decoder.Get(3).as_int64();
  record.field4 = decoder.Get(4).as_int64();
  record.field5 = decoder.Get(5).as_int64();
  record.field6 = decoder.Get(6).as_int64();
  // Field 7 repeats, and the order of its iids is the order in which InternProfileMapping joins
  // the path.
  record.path_iids = CollectVarints(decoder, 7);
  return record;
}

std::vector<uint64_t> CollectRepeatedField2(const IndexedFieldDecoder& decoder) { return CollectVarints(decoder, 2); }

InsertResult InsertProfileFrameRow(ProfileFrameTable* table, const ProfileFrameRowValues& row) {
  ProfileFrameTable::Row values;
  values.name = row.name;
  values.mapping = row.mapping;
  values.relative_pc = row.relative_pc;
  values.symbol_set = row.symbol_set;
  values.col_190 = row.col_190;
  return table->Insert(values);
}

InsertResult InsertCallsiteRow(ProfileCallsiteTable* table, const ProfileCallsiteRowValues& row) {
  ProfileCallsiteTable::Row values;
  values.depth = row.depth;
  values.parent = row.parent;
  values.frame = row.frame;
  return table->Insert(values);
}

// With 10 leading characters followed by "~~x/com.foo-1/base.apk", the part up to the first slash
// is dropped because of the tilde, "com.foo-1" is the component, and "com.foo" is answered.
std::optional<std::string> PackageFromAppPath(std::string_view path, uint64_t* paths_without_package) {
  auto none = [&]() -> std::optional<std::string> {
    ++*paths_without_package;
    return std::nullopt;
  };
  // The first 10 characters are skipped without being compared with anything; a path of just that
  // length has nothing left to read.
  if (path.size() <= 10)
    return none();
  std::string_view rest = path.substr(10);
  if (!rest.empty() && rest[0] == '~') {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
      return none();
    rest.remove_prefix(slash + 1);
  }
  // The component has to be closed by a slash, so a path that ends with it gives no package.
  const size_t end = rest.find('/');
  if (end == std::string_view::npos)
    return none();
  const std::string_view component = rest.substr(0, end);
  // The first dash ends the package: "com.foo-a-b" gives "com.foo".
  const size_t dash = component.find('-');
  if (dash == std::string_view::npos)
    return none();
  return std::string(component.substr(0, dash));
}

// An outer name "Foo" and an inner name "bar" give "Foo.bar"; an inner "a.b" is answered
// unchanged.
std::string QualifyName(const IndexedFieldDecoder& outer, const IndexedFieldDecoder& inner) {
  const std::string_view name = inner.GetString(2);
  if (name.find('.') != std::string_view::npos)
    return std::string(name);
  return std::string(outer.GetString(2)) + "." + std::string(name);
}

}  // namespace trace_processor
