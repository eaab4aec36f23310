/*
 * Checks how interned ids in profile data become rows of the mapping and frame tables, and how the
 * small helpers around that work. Interned data is written as protobuf text, encoded, and fed to a
 * sequence; a tracker then resolves ids through that sequence's generation or through strings
 * added to the tracker itself. Trackers share the tables of one context, so equal content ends up
 * in one row whatever id or sequence it came from. Ids that can't be resolved show up in the
 * context's counters, which the tests read along with the rows.
 */
#include "trace_processor/importers/profile_interning.h"

#include <gtest/gtest.h>

#include "trace_processor/importers/packet_tokenizer.h"
#include "trace_processor/tests/proto_encode.h"

namespace trace_processor {
namespace {

// `reader_` is built from the address of `context_`, so the context must be declared first.
class ProfileInterningTest : public ::testing::Test {
 protected:
  // A generation of sequence `sequence` holding the interned data given as text.
  SequenceStateGeneration* Interned(uint32_t sequence, const std::string& text) {
    bool ok = false;
    const std::string bytes = testing::EncodeProto("InternedData", text, &ok);
    EXPECT_TRUE(ok) << text;
    SequenceState* state = reader_.sequences().Get(sequence);
    reader_.sequences().OnIncrementalStateCleared(state);
    reader_.sequences().OnInternedData(state, PacketBlob::CopyOf(bytes));
    // The pointer does not own the generation; the sequence's state does. The tests give each call
    // within a test its own sequence number, so an earlier generation is not replaced while in
    // use.
    return state->generation.get();
  }
  std::string Text(StringId id) { return std::string(context_.strings.Get(id)); }

  ImporterContext context_;
  PacketReader reader_{&context_};
  const ProfileMappingTable& mappings_ = context_.storage.profile_mapping_table;
};

// The doubled backslashes pass the escapes on to the protobuf text parser, so build id 9 is the
// two raw bytes 01 and ab, while build id 8 is plain text.
constexpr char kPaths[] =
    "mapping_paths { iid: 1 str: 'system' } mapping_paths { iid: 2 str: 'lib64' }"
    "mapping_paths { iid: 3 str: 'libc.so' } mapping_paths { iid: 4 str: '/data' }"
    "build_ids { iid: 9 str: '\\x01\\xab' } build_ids { iid: 8 str: 'abc123' }";

// Components are joined with a slash before each, and a build id of raw bytes is stored as hex
// digits, while one that is already text stays as it is.
TEST_F(ProfileInterningTest, MappingPathsAndBuildIds) {
  SequenceStateGeneration* generation = Interned(1, kPaths);
  SequenceProfileTracker tracker(&context_);
  struct Case {
    std::vector<uint64_t> path;
    uint64_t build_id;
    const char* name;
    const char* build_id_text;
  } cases[] = {
      {{1, 2, 3}, 9, "/system/lib64/libc.so", "01ab"},
      {{4, 3}, 8, "/data/libc.so", "abc123"},     // a leading slash is not doubled
      {{1, 77, 3}, 0, "/system", ""},             // the path ends at a missing component
  };
  // A fresh iid for each case makes the tracker resolve the record instead of meeting an iid it
  // has seen.
  uint64_t iid = 100;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ProfileMappingRecord record;
    record.path_iids = test.path;
    record.build_id_iid = test.build_id;
    std::optional<uint32_t> id = tracker.InternProfileMapping(iid++, record, generation);
    ASSERT_TRUE(id);
    EXPECT_EQ(Text(mappings_.name_store().Get(*id)), test.name);
    EXPECT_EQ(Text(mappings_.build_id_store().Get(*id)), test.build_id_text);
  }
  // The one count is for path iid 77. Build-id iid 0 in the same case gives an empty text without
  // being counted.
  EXPECT_EQ(context_.stats.missing_interned_strings, 1u);
}

// Two trackers with different iids and different generations must reach the same row when the
// content is equal, and a new row as soon as one field differs.
TEST_F(ProfileInterningTest, EqualMappingsShareARowAcrossSequences) {
  SequenceStateGeneration* first = Interned(1, kPaths);
  SequenceStateGeneration* second = Interned(2, kPaths);
  SequenceProfileTracker one(&context_), two(&context_);
  ProfileMappingRecord record;
  record.path_iids = {1, 2, 3};
  record.build_id_iid = 9;
  record.field3 = 3, record.field4 = 4, record.field5 = 5, record.field6 = 6, record.field8 = 8;
  const uint32_t shared = *one.InternProfileMapping(1, record, first);
  EXPECT_EQ(*two.InternProfileMapping(7, record, second), shared);
  EXPECT_EQ(mappings_.row_count(), 1u);
  // Walks over pointers to members, so each round changes exactly one field of a copy and leaves
  // the rest equal.
  for (int64_t ProfileMappingRecord::*field : {&ProfileMappingRecord::field3, &ProfileMappingRecord::field4,
                                               &ProfileMappingRecord::field5, &ProfileMappingRecord::field6,
                                               &ProfileMappingRecord::field8}) {
    ProfileMappingRecord changed = record;
    changed.*field += 1;
    // Iid 8 is used again with different content in each round, and the row count below shows that
    // each still gets its own row.
    EXPECT_NE(*two.InternProfileMapping(8, changed, second), shared);
  }
  ProfileMappingRecord other_build = record;
  other_build.build_id_iid = 8;
  EXPECT_NE(*two.InternProfileMapping(9, other_build, second), shared);
  // One shared row, five with a changed number and one with another build id make seven. A field
  // left out of the comparison would lower the count.
  EXPECT_EQ(mappings_.row_count(), 7u);
  EXPECT_EQ(mappings_.mapping_f8_store().Get(shared), 8);
}

TEST_F(ProfileInterningTest, FramesFromInternedData) {
  SequenceStateGeneration* generation = Interned(
      3, std::string(kPaths) +
             "function_names { iid: 1 str: 'com.example.Foo.run' } function_names { iid: 2 str: 'main' }"
             "mappings { iid: 5 path_string_ids: [1, 2, 3] build_id: 8 }");
  SequenceProfileTracker tracker(&context_);
  // The record holds the name iid, the mapping iid and the relative pc. Mapping 5 was not interned
  // beforehand, so making the frame also makes its mapping row from the interned data.
  const std::optional<uint32_t> frame = tracker.InternProfileFrame(10, {1, 5, 0x40}, generation);
  ASSERT_TRUE(frame);
  const ProfileFrameTable& frames = context_.storage.profile_frame_table;
  EXPECT_EQ(Text(frames.name_store().Get(*frame)), "com.example.Foo.run");
  EXPECT_EQ(frames.relative_pc_store().Get(*frame), 0x40);
  EXPECT_FALSE(frames.symbol_set_store().Get(*frame));
  EXPECT_EQ(Text(mappings_.name_store().Get(frames.mapping_store().Get(*frame))), "/system/lib64/libc.so");
  // Equal frame, other iid: same row. A dotted name in a path without a package: the default.
  EXPECT_EQ(tracker.InternProfileFrame(11, {1, 5, 0x40}, generation), frame);
  EXPECT_EQ(frames.row_count(), 1u);
  // The index is keyed by name and package. The repeated frame adds no second key.
  const auto& by_package = context_.profile_indexes.frames_by_name_and_package;
  ASSERT_EQ(by_package.size(), 1u);
  EXPECT_EQ(Text(by_package.begin()->first.second), kDefaultPackageName);

  // A missing name is counted twice (once by the interned-data lookup); a missing mapping once.
  EXPECT_FALSE(tracker.InternProfileFrame(12, {44, 5, 0}, generation));
  EXPECT_EQ(context_.stats.missing_interned_strings, 2u);
  // Name 2 does resolve, so the missing mapping 66 is what prevents the frame, and the string
  // counter stays at 2.
  EXPECT_FALSE(tracker.InternProfileFrame(13, {2, 66, 0}, generation));
  EXPECT_EQ(context_.stats.frames_without_mapping, 1u);
  // Without a generation only the tracker's own strings count.
  tracker.AddProfileString(50, "own");
  // The first text given for an iid stays, so the lookup below still finds "own".
  tracker.AddProfileString(50, "second");
  EXPECT_EQ(tracker.LookupProfileString(50, nullptr, kProfileFunctionName), "own");
  // Iid 0 stands for an empty text and is not counted as missing, unlike the unknown iid 51.
  EXPECT_EQ(tracker.LookupProfileString(0, nullptr, kProfileFunctionName), "");
  EXPECT_FALSE(tracker.LookupProfileString(51, nullptr, kProfileFunctionName));
  EXPECT_EQ(context_.stats.missing_interned_strings, 3u);
  // Where the lookup returns nothing, interning falls back to an id whose text is empty.
  EXPECT_EQ(Text(tracker.InternProfileString(51, nullptr, kProfileBuildId)), "");
}

// The package is the part before a dash in the directory that holds the file, after skipping a
// leading directory that starts with two tildes. Without a dash, or without a slash after that
// directory, there is no package. "-1/base.apk" does count as found, with an empty package.
TEST(ProfileHelpersTest, PackageFromAppPath) {
  const struct {
    const char* rest;
    std::optional<std::string> package;
  } cases[] = {
      {"~~abc==/com.example.app-xyz==/base.apk", "com.example.app"},
      {"com.example-1/base.apk", "com.example"},
      {"~~abc==/noversion/base.apk", std::nullopt},
      {"-1/base.apk", ""},
      {"~~abc==", std::nullopt},
      {"com.example-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.rest);
    // Starts at zero for each case, so the value checked below is what this one call added.
    uint64_t missing = 0;
    EXPECT_EQ(PackageFromAppPath(std::string("/data/app/") + test.rest, &missing), test.package);
    EXPECT_EQ(missing, test.package ? 0u : 1u);
  }
  uint64_t missing = 0;
  EXPECT_FALSE(PackageFromAppPath("/data/app", &missing));
}

// An inner name that contains a dot is taken as complete; otherwise the outer name and a dot go in
// front. An empty outer name still leaves the dot, giving ".run".
TEST(ProfileHelpersTest, QualifyName) {
  const struct {
    const char* outer;
    const char* inner;
    const char* expected;
  } cases[] = {{"a.b.C", "run", "a.b.C.run"}, {"a.b.C", "x.y", "x.y"}, {"", "run", ".run"}};
  for (const auto& test : cases) {
    bool ok = false;
    const std::string outer = testing::EncodeProto("Named", std::string("name: '") + test.outer + "'", &ok);
    const std::string inner = testing::EncodeProto("Named", std::string("name: '") + test.inner + "'", &ok);
    const IndexedFieldDecoder outer_decoder(reinterpret_cast<const uint8_t*>(outer.data()), outer.size(), 2);
    const IndexedFieldDecoder inner_decoder(reinterpret_cast<const uint8_t*>(inner.data()), inner.size(), 2);
    EXPECT_EQ(QualifyName(outer_decoder, inner_decoder), test.expected);
  }
}

TEST(ProfileHelpersTest, DecodeRecordsAndRows) {
  bool ok = false;
  const std::string mapping = testing::EncodeProto(
      "Mapping", "iid: 1 build_id: 2 start_offset: 3 start: 4 end: 5 load_bias: 6 path_string_ids: [7, 8] exact_offset: -8",
      &ok);
  const IndexedFieldDecoder decoder(reinterpret_cast<const uint8_t*>(mapping.data()), mapping.size(), 8);
  const ProfileMappingRecord record = DecodeProfileMapping(decoder);
  EXPECT_EQ(record.build_id_iid, 2u);
  EXPECT_EQ(record.field3, 3);
  EXPECT_EQ(record.field6, 6);
  // The negative value shows that the sign survives encoding and decoding.
  EXPECT_EQ(record.field8, -8);
  EXPECT_EQ(record.path_iids, (std::vector<uint64_t>{7, 8}));
  const std::string callstack = testing::EncodeProto("Callstack", "iid: 1 frame_ids: [3, 1, 2]", &ok);
  const IndexedFieldDecoder stack(reinterpret_cast<const uint8_t*>(callstack.data()), callstack.size(), 2);
  // The ids are deliberately unsorted: the order of frames is what makes a callstack, so it must
  // come back unchanged.
  EXPECT_EQ(CollectRepeatedField2(stack), (std::vector<uint64_t>{3, 1, 2}));

  StringInterner strings;
  TableStore storage(&strings);
  const InsertResult first = InsertCallsiteRow(&storage.profile_callsite_table, {0, std::nullopt, 4});
  // The parent column takes the id of the earlier insert, while the returned row number is what
  // the reads below use.
  const InsertResult second = InsertCallsiteRow(&storage.profile_callsite_table, {1, first.id, 5});
  EXPECT_EQ(storage.profile_callsite_table.parent_store().Get(second.row), first.id);
  EXPECT_FALSE(storage.profile_callsite_table.parent_store().Get(first.row));
  std::map<int32_t, std::vector<int>> records;
  // The first append for a key creates its list, and later ones go to the end of it.
  AppendProfileRecord(records, 3, 1);
  AppendProfileRecord(records, 3, 2);
  EXPECT_EQ(records[3], (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace trace_processor
