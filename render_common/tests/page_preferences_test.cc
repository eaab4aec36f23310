#include "render_common/page_preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/system/sys_info.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
using Map = PagePreferencesRecord::FontFamilyMap;

Message Write(const PagePreferencesRecord& r) {
  return Written([&](PayloadFragment* f) { SerializePagePreferencesStruct(r, f); });
}

bool Read(Message* m, PagePreferencesRecord* out) {
  return ReadPagePreferencesRecord(PayloadReader(m), kMessageHeaderSize, out);
}

std::vector<Map*> Maps(PagePreferencesRecord* r) {
  return {&r->standard_font_family_map, &r->monospace_font_family_map, &r->serif_font_family_map,
          &r->sans_serif_font_family_map, &r->cursive_font_family_map,
          &r->fantasy_font_family_map, &r->math_font_family_map};
}

// The switch bytes and the 32-bit number and ratio places of the wire struct.
constexpr uint64_t kSwitchBytes[] = {88, 89, 90, 91, 92, 93, 94, 95, 132, 133, 134, 135, 256};
constexpr uint64_t kWords[] = {64,  68,  72,  76,  96,  100, 104, 108, 112, 116, 120, 124, 128,
                               136, 140, 216, 220, 232, 236, 240, 244, 248, 252};

TEST(PagePreferencesTest, Defaults) {
  PagePreferencesRecord r;
  r.switch_045 = false;
  r.sans_serif_font_family_map.Set("Latn", u"Other");
  InitPagePreferencesRecord(&r);
  const char16_t* expected[] = {u"Times New Roman", u"Courier New", u"Times New Roman", u"Arial",
                                u"Script", u"Impact", u"Latin Modern Math"};
  const std::vector<Map*> maps = Maps(&r);
  for (size_t i = 0; i < maps.size(); ++i) {
    EXPECT_EQ(*maps[i], (Map{{"Zyyy", expected[i]}})) << i;
  }
  EXPECT_EQ(std::u16string(kDefaultFontFamilies[1]).size(), 11u);
  EXPECT_EQ(std::u16string(kDefaultFontFamilies[0]).size(), 15u);
  EXPECT_EQ(std::u16string(kDefaultFontFamilies[6]).size(), 17u);
  EXPECT_TRUE(r.switch_001 && r.switch_006 && r.switch_023 && r.switch_026 && r.switch_032);
  EXPECT_TRUE(r.switch_045 && r.switch_053 && r.switch_056 && r.switch_061 && r.switch_081);
  EXPECT_TRUE(r.switch_094 && r.switch_098 && r.switch_103 && r.switch_105 && r.switch_106);
  EXPECT_FALSE(r.switch_024 || r.switch_044 || r.switch_050 || r.switch_082 || r.switch_102);
  EXPECT_EQ(r.switch_101, base::IsLowEndDevice());
  EXPECT_EQ(r.number_11, 1);
  EXPECT_EQ(r.number_18, 2);
  EXPECT_EQ(r.text_01.size(), 10u);
  EXPECT_TRUE(r.url_01.empty());
  EXPECT_EQ(r.ratio_01, 0.0f);
}

TEST(PagePreferencesTest, EveryWireFieldSurvivesAndOffWireSwitchesStay) {
  PagePreferencesRecord sent;
  sent.standard_font_family_map = {{"Zyyy", u"A"}, {"Arab", u"B"}, {"Hani", u"\u5b8b\u4f53"}};
  sent.math_font_family_map.clear();
  sent.text_01 = "UTF-8";
  sent.text_05 = "five";
  sent.text_10 = "ten";
  sent.url_01 = "file:///app/index.html";
  Message m = Write(sent);
  // Every switch turned over, every number and ratio given a value of its own.
  for (uint64_t byte : kSwitchBytes) m.data()[Field(byte)] ^= 0xff;
  for (size_t i = 0; i < std::size(kWords); ++i) {
    Put<int32_t>(&m, Field(kWords[i]), static_cast<int32_t>(0x10203000 + i));
  }
  PagePreferencesRecord read;
  read.switch_044 = true;
  read.switch_061 = false;
  read.switch_102 = true;
  read.switch_105 = false;
  ASSERT_TRUE(Read(&m, &read));
  EXPECT_TRUE(read.switch_044);
  EXPECT_FALSE(read.switch_061);
  EXPECT_TRUE(read.switch_102);
  EXPECT_FALSE(read.switch_105);
  EXPECT_NE(read.switch_001, sent.switch_001);
  EXPECT_NE(read.switch_106, sent.switch_106);
  EXPECT_EQ(read.standard_font_family_map, sent.standard_font_family_map);
  EXPECT_TRUE(read.math_font_family_map.empty());
  EXPECT_EQ(read.url_01, sent.url_01);
  EXPECT_EQ(read.text_05, "five");
  EXPECT_EQ(read.number_07, 0x10203000 + 6);  // at 104
  EXPECT_EQ(read.number_10, 0x10203000 + 7);  // at 108

  // Writing what was read gives the same switch bytes (the unread bits 5 and 7 of byte 256
  // excepted) and numbers.
  Message again = Write(read);
  for (uint64_t byte : kSwitchBytes) {
    const uint8_t mask = byte == 256 ? 0x5f : 0xff;
    EXPECT_EQ(again.data()[Field(byte)] & mask, m.data()[Field(byte)] & mask) << byte;
  }
  for (uint64_t word : kWords) {
    EXPECT_EQ(std::memcmp(again.data() + Field(word), m.data() + Field(word), 4), 0) << word;
  }
  PagePreferencesRecord reread;
  ASSERT_TRUE(Read(&again, &reread));
  reread.switch_044 = true;
  reread.switch_061 = false;
  reread.switch_102 = true;
  reread.switch_105 = false;
  EXPECT_TRUE(PagePreferencesRecordsEqual(reread, read));

  PagePreferencesRecord copy;
  CopyPagePreferencesRecord(&copy, read);
  EXPECT_TRUE(PagePreferencesRecordsEqual(copy, read));
  EXPECT_TRUE(copy.switch_044);
  PagePreferencesRecord assigned;
  AssignPagePreferencesRecord(&assigned, read);
  EXPECT_TRUE(PagePreferencesRecordsEqual(assigned, read));
  AssignPagePreferencesRecord(&assigned, assigned);
  EXPECT_EQ(assigned.standard_font_family_map.size(), 3u);
  DestroyPagePreferencesRecord(&assigned);
  EXPECT_TRUE(assigned.standard_font_family_map.empty());
}

// Written straight from the native record, the bytes of a table of records are those the
// wire-record writer wrote before.
TEST(PagePreferencesTest, TheDirectWriterKeepsTheWireBytes) {
  std::vector<PagePreferencesRecord> table(4);
  InitPagePreferencesRecord(&table[1]);
  table[2].standard_font_family_map = {{"Zyyy", u"A"}, {"Arab", u"B"}, {"Hani", u"\u5b8b\u4f53"}};
  table[2].text_01 = "UTF-8";
  table[2].text_10 = "ten";
  table[2].url_01 = "file:///app/index.html";
  table[2].number_07 = -7;
  table[2].ratio_02 = 1.5f;
  table[2].switch_001 = !table[2].switch_001;
  table[2].switch_106 = !table[2].switch_106;
  for (Map* map : Maps(&table[3])) map->clear();
  for (int i = 0; i < 40; ++i) table[3].serif_font_family_map.Set("S" + std::to_string(i), std::u16string(i, u'x'));
  uint64_t digest = 0xcbf29ce484222325ull;
  for (PagePreferencesRecord& r : table) {
    r.switch_101 = false;  // the machine's own default
    digest = Fnv1a(Write(r), digest);
  }
  EXPECT_EQ(digest, 0x809f6a7e01152faull) << std::hex << digest;
}

TEST(PagePreferencesTest, NullUrlKeepsAndRepeatedKeysKeepTheFirst) {
  ipc::bindings::PagePreferencesWire w;
  for (auto* map : {&w.standard_font_family_map, &w.monospace_font_family_map,
                    &w.serif_font_family_map, &w.sans_serif_font_family_map,
                    &w.cursive_font_family_map, &w.fantasy_font_family_map,
                    &w.math_font_family_map}) {
    map->emplace();
  }
  w.cursive_font_family_map->push_back({"Zyyy", u"first"});
  w.cursive_font_family_map->push_back({"Latn", u"latin"});
  w.cursive_font_family_map->push_back({"Zyyy", u"second"});
  Message m = Written([&](PayloadFragment* f) { ipc::bindings::SerializePagePreferencesWire(w, f); });
  PagePreferencesRecord read;
  read.url_01 = "kept";
  ASSERT_TRUE(Read(&m, &read));
  EXPECT_EQ(read.url_01, "kept");
  EXPECT_EQ(read.cursive_font_family_map, (Map{{"Latn", u"latin"}, {"Zyyy", u"first"}}));
  EXPECT_TRUE(read.standard_font_family_map.empty());
}

// A font map read straight into the native map gives what the map's wire form gives: the same
// entries (long maps, unsorted and repeated keys, null keys and values included) and the same
// refusals, with or without the validator's claims, over copies with each payload word changed.
TEST(PagePreferencesTest, FontMapsReadStraightAsThroughTheirWireForm) {
  ipc::bindings::PagePreferencesWire w;
  std::vector<std::pair<std::string, std::u16string>> entries;
  for (int i = 19; i >= 0; --i) entries.push_back({"S" + std::to_string(i % 17), std::u16string(i, u'y')});
  w.cursive_font_family_map = std::move(entries);
  const Message valid = Written([&](PayloadFragment* f) { ipc::bindings::SerializePagePreferencesWire(w, f); });
  const uint64_t map_field = Field(40);
  const uint64_t map = Target(valid, map_field);
  ASSERT_NE(map, 0u);
  std::vector<uint8_t> bytes(valid.data(), valid.data() + valid.size());
  int compared = 0, refused = 0;
  auto compare = [&](const std::vector<uint8_t>& copy, const std::string& change) {
    for (const bool claims : {false, true}) {
      Message a(copy.data(), static_cast<uint32_t>(copy.size()), {});
      Message b(copy.data(), static_cast<uint32_t>(copy.size()), {});
      ipc::bindings::FontFamilyMapWire wire;
      Map through_wire, straight;
      const bool wire_read = ipc::bindings::ReadFontFamilyMapWire(PayloadReader(&a, claims), map_field, &wire) &&
                             ReadFontFamilyMap(std::move(wire), &through_wire);
      const bool straight_read = ReadFontFamilyMapWire(PayloadReader(&b, claims), map_field, &straight);
      ASSERT_EQ(straight_read, wire_read) << change << (claims ? " (claims)" : "");
      if (wire_read) {
        EXPECT_EQ(straight, through_wire) << change;
      }
      ++compared;
      refused += !wire_read;
    }
  };
  compare(bytes, "none");
  for (uint64_t at = map; at + 4 <= bytes.size(); at += 4) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, 4);
    for (const uint32_t value : {0u, 1u, 8u, 0xFFFFFFFFu, word + 8, word - 8}) {
      if (value == word) continue;
      std::vector<uint8_t> copy = bytes;
      std::memcpy(copy.data() + at, &value, 4);
      compare(copy, "word at " + std::to_string(at) + " = " + std::to_string(value));
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, compared);
  Message m(bytes.data(), static_cast<uint32_t>(bytes.size()), {});
  Map read;
  ASSERT_TRUE(ReadFontFamilyMapWire(PayloadReader(&m), map_field, &read));
  EXPECT_EQ(read.size(), 17u);
  EXPECT_EQ(read.at("S2"), std::u16string(19, u'y'));  // the first of "S2" (19 and 2)
}

// The map's block against std::map as a model: entries set and added in and out of order, families
// replaced by longer and shorter ones (moving every entry behind them), odd and unsigned-ordered
// script bytes, the block outgrowing the map's own room; copies and moves keep every entry.
TEST(PagePreferencesTest, FontFamilyMapsKeepWhatAnOrderedMapKeeps) {
  struct Step {
    bool set;  // Set, or else Add
    std::string script;
    std::u16string family;
  };
  const std::vector<std::vector<Step>> cases = {
      {{false, "Zyyy", u"A"}, {false, "Zyyy", u"B"}, {true, "Arab", u"Naskh"}},
      {{true, "Latn", u"Serif"}, {true, "Arab", u"N"}, {true, "Latn", u"A much longer family name"},
       {true, "Arab", u""}, {false, "Zyyy", u"Z"}, {true, "Latn", u"L"}},
      {{true, "b", u"1"}, {true, "a", u"2"}, {true, "\xff", u"3"}, {true, "", u"4"}, {true, "abc", u"5"},
       {true, "ab", u"6"}, {false, "a", u"x"}, {true, "b", std::u16string(40, u'q')}, {true, "\xff", u""}},
      {{true, "Hani", std::u16string(30, u'h')}, {true, "Arab", std::u16string(30, u'a')},
       {true, "Zyyy", std::u16string(30, u'z')}, {true, "Arab", u"a"}, {true, "Hani", u""}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    Map map;
    std::map<std::string, std::u16string> model;
    for (const Step& step : cases[c]) {
      if (step.set) {
        map.Set(step.script, step.family);
        model[step.script] = step.family;
      } else {
        EXPECT_EQ(map.Add(step.script, step.family), model.try_emplace(step.script, step.family).second) << c;
      }
      std::vector<std::pair<std::string, std::u16string>> held;
      for (const Map::Entry entry : map) held.emplace_back(std::string(entry.script), std::u16string(entry.family));
      const std::vector<std::pair<std::string, std::u16string>> expected(model.begin(), model.end());
      ASSERT_EQ(held, expected) << c;
      ASSERT_EQ(map.size(), model.size()) << c;
      for (const auto& [script, family] : model) EXPECT_EQ(map.Find(script), std::u16string_view(family)) << c;
      EXPECT_FALSE(map.contains("none")) << c;
    }
    // Entries set all at once, out of order and one script twice, as one Set after another.
    const std::pair<std::string_view, std::u16string_view> each[] = {
        {"b", u"9"}, {"Zyyy", u"zz"}, {"\xfe", u"last but one"}, {"b", u"10"}, {"", u"first"}};
    map.SetEach(each);
    for (const auto& [script, family] : each) model[std::string(script)] = family;
    {
      std::vector<std::pair<std::string, std::u16string>> held;
      for (const Map::Entry entry : map) held.emplace_back(std::string(entry.script), std::u16string(entry.family));
      EXPECT_EQ(held, (std::vector<std::pair<std::string, std::u16string>>(model.begin(), model.end()))) << c;
    }
    // The same entries set in another order make an equal map.
    Map reversed;
    for (auto it = model.rbegin(); it != model.rend(); ++it) reversed.Set(it->first, it->second);
    EXPECT_EQ(reversed, map) << c;
    Map copy = map;
    Map moved = std::move(copy);
    EXPECT_EQ(moved, map) << c;
    copy = moved;
    EXPECT_EQ(copy, map) << c;
    copy.Set("Zzzz", u"one more");
    EXPECT_FALSE(copy == map) << c;
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.begin(), map.end());
  }
}

// A record laid out as its writer lays it out is read as one run of objects, and otherwise object
// by object: a gap before an object, an object overlapping the one before it (that one's header
// claiming 8 bytes more), an object exchanged with the next one, or a header claiming bytes past the
// message's end, at every object of the record, reads as the reader that checks each object on its
// own reads it (accepted or refused, and what it reads), whether or not the reader claims. Both as
// the native record's writer writes it and as the wire record's writer does, with a map's keys out
// of order and repeated and a null text, which a run reads too.
TEST(PagePreferencesTest, RecordsReadInOneRunAsObjectByObjectInAnyLayout) {
  PagePreferencesRecord sent;
  sent.standard_font_family_map = Map{{"Arab", u"Naskh"}, {"Hani", u"Song"}, {"Zyyy", u"Serif"}};
  sent.serif_font_family_map.clear();
  sent.text_01 = "UTF-8";
  sent.text_05 = "a text of more than sixteen bytes";
  sent.url_01 = "file:///app/index.html";
  ipc::bindings::PagePreferencesWire wire_sent;
  for (auto* map : {&wire_sent.standard_font_family_map, &wire_sent.monospace_font_family_map,
                    &wire_sent.serif_font_family_map, &wire_sent.sans_serif_font_family_map,
                    &wire_sent.cursive_font_family_map, &wire_sent.fantasy_font_family_map,
                    &wire_sent.math_font_family_map}) {
    map->emplace();
  }
  *wire_sent.monospace_font_family_map = {{"Zyyy", u"first"}, {"Latn", u"latin"}, {"Zyyy", u"second"}, {"", u""}};
  wire_sent.text_02 = "second";
  auto write_wire = [&] {
    return Written([&](PayloadFragment* f) { ipc::bindings::SerializePagePreferencesWire(wire_sent, f); });
  };
  const Message written_forms[] = {Write(sent), write_wire()};
  for (const Message& written : written_forms) {
    SCOPED_TRACE(&written == &written_forms[0] ? "native writer" : "wire record's writer");
    const InOrderObjects objects = FindInOrderObjects(written);
    int refused = 0, accepted = 0;
    ForEachLayoutEdit(objects, [&](LayoutEdit edit, size_t k, bool claims) {
      // Into the native record.
      Message m = EditedLayout(written, objects, edit, k), oracle = EditedLayout(written, objects, edit, k);
      PagePreferencesRecord read{PagePreferencesRecord::WithoutDefaultFamilies{}},
          expected{PagePreferencesRecord::WithoutDefaultFamilies{}};
      read.url_01 = expected.url_01 = "kept where null";
      const PayloadReader reader(&m, claims), oracle_reader(&oracle, claims);
      const bool reads = ReadPagePreferencesRecord(reader, kMessageHeaderSize, &read);
      ASSERT_EQ(reads, ipc::bindings::ReadPagePreferencesWireIntoByObject(oracle_reader, kMessageHeaderSize, &expected));
      if (reads) {
        EXPECT_TRUE(PagePreferencesRecordsEqual(read, expected));
        ExpectClaimsEndAlike(m, reader, oracle_reader);
      }
      refused += !reads;
      accepted += reads;
      // Only the writer's own layout goes as a run.
      Message run = EditedLayout(written, objects, edit, k);
      PagePreferencesRecord by_run{PagePreferencesRecord::WithoutDefaultFamilies{}};
      EXPECT_EQ(ipc::bindings::ReadPagePreferencesWireIntoRun(PayloadReader(&run, claims), kMessageHeaderSize, &by_run),
                edit == LayoutEdit::kAsWritten);
      // Into the wire record.
      Message w = EditedLayout(written, objects, edit, k), w_oracle = EditedLayout(written, objects, edit, k);
      ipc::bindings::PagePreferencesWire wire_read, wire_expected;
      const bool wire_reads =
          ipc::bindings::ReadPagePreferencesWire(PayloadReader(&w, claims), kMessageHeaderSize, &wire_read);
      ASSERT_EQ(wire_reads, ipc::bindings::ReadPagePreferencesWireByObject(PayloadReader(&w_oracle, claims),
                                                                          kMessageHeaderSize, &wire_expected));
      if (wire_reads) {
        EXPECT_TRUE(wire_read == wire_expected);
      }
    });
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 1);
  }
  Message m = Write(sent);
  PagePreferencesRecord read;
  ASSERT_TRUE(ReadPagePreferencesRecord(PayloadReader(&m, true), kMessageHeaderSize, &read));
  EXPECT_TRUE(PagePreferencesRecordsEqual(read, sent));
  Message w = write_wire();
  read.url_01 = "kept";
  ASSERT_TRUE(ReadPagePreferencesRecord(PayloadReader(&w, true), kMessageHeaderSize, &read));
  EXPECT_EQ(read.url_01, "kept");
  EXPECT_EQ(read.monospace_font_family_map, (Map{{"", u""}, {"Latn", u"latin"}, {"Zyyy", u"first"}}));
}

// A map laid out as its writer lays it out is taken whole as the map's block, and reads as the
// object-by-object reader reads it when what the writer leaves as zeros holds anything else (the
// padding after a script's bytes or a family's units, a family struct's version word) or when its
// scripts are out of order: the map equals the one built by code and is written as its bytes.
TEST(PagePreferencesTest, FontMapsTakenWholeReadAndWriteAsBuiltByCode) {
  PagePreferencesRecord sent;
  sent.standard_font_family_map = Map{{"Arab", u"Naskh"}, {"Hani", u"Song"}, {"Zyyy", u"Serif"}, {"Qaaa-9", u"A"}};
  const Message written = Write(sent);
  const uint64_t map = Target(written, Field(8));
  const uint64_t scripts = Target(written, map + 8), families = Target(written, map + 16);
  struct Edit {
    std::string what;
    uint64_t at;
    uint8_t value;
  };
  std::vector<Edit> edits = {{"as written", 0, 0}};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t text = Target(written, scripts + 8 + 8 * i);
    const uint32_t bytes = Get<uint32_t>(written, text);
    if (bytes % 8) edits.push_back({"after script " + std::to_string(i), text + bytes, 0x5a});
    const uint64_t family = Target(written, families + 8 + 8 * i);
    edits.push_back({"version of family " + std::to_string(i), family + 4, 1});
    const uint64_t units = family + 16;
    const uint32_t unit_bytes = Get<uint32_t>(written, units);
    if (unit_bytes % 8) edits.push_back({"after family " + std::to_string(i), units + unit_bytes + 1, 0x5a});
  }
  // The first two scripts exchanged with each other's bytes ("Hani" before "Arab").
  const uint64_t first = Target(written, scripts + 8), second = Target(written, scripts + 16);
  ASSERT_GT(edits.size(), 8u);
  for (const Edit& edit : edits) {
    for (const bool exchanged : {false, true}) {
      SCOPED_TRACE(edit.what + (exchanged ? ", the first scripts exchanged" : ""));
      Message m = CopyOf(written);
      if (edit.at) m.data()[edit.at] = edit.value;
      if (exchanged) {
        std::swap_ranges(m.data() + first + 8, m.data() + first + 12, m.data() + second + 8);
      }
      Message oracle = CopyOf(m);
      for (const bool claims : {true, false}) {
        PagePreferencesRecord read{PagePreferencesRecord::WithoutDefaultFamilies{}},
            expected{PagePreferencesRecord::WithoutDefaultFamilies{}};
        ASSERT_TRUE(ReadPagePreferencesRecord(PayloadReader(&m, claims), kMessageHeaderSize, &read));
        ASSERT_TRUE(
            ipc::bindings::ReadPagePreferencesWireIntoByObject(PayloadReader(&oracle, claims), kMessageHeaderSize, &expected));
        EXPECT_EQ(read.standard_font_family_map, expected.standard_font_family_map);
        Map built = sent.standard_font_family_map;
        if (exchanged) {
          // The family read first for a script is the one kept.
          built.Set("Arab", u"Song");
          built.Set("Hani", u"Naskh");
        }
        EXPECT_EQ(read.standard_font_family_map, built);
        PagePreferencesRecord rebuilt = sent;
        rebuilt.standard_font_family_map = built;
        Message again = Write(read), expected_bytes = Write(rebuilt);
        ASSERT_EQ(again.size(), expected_bytes.size());
        EXPECT_EQ(std::memcmp(again.data(), expected_bytes.data(), again.size()), 0);
      }
    }
  }
}

// Any word of a map laid out as its writer lays it out set to another value, or a script or family
// whose size and count agree and reach past the message's end, reads as the object-by-object
// reader reads it (accepted or refused, what it reads and where its claims end): a map of a few
// scripts, one of more scripts than are checked in one pass, and one of an empty script and family.
// As written, each reads as built by code.
TEST(PagePreferencesTest, FontMapsTakenWholeReadAsObjectByObjectWhateverTheirWords) {
  Map many;
  for (int i = 0; i < 17; ++i) {
    many.Set("S" + std::to_string(100 + i), std::u16string(static_cast<size_t>(i % 6), u'f'));
  }
  const Map maps[] = {Map{{"Arab", u"Naskh"}, {"Hani", u"Song"}, {"Zyyy", u"Serif"}, {"Qaaa-9", u"Abcd"}}, many,
                      Map{{"", u""}}};
  for (const Map& map : maps) {
    SCOPED_TRACE(std::to_string(map.size()) + " scripts");
    PagePreferencesRecord sent;
    sent.standard_font_family_map = map;
    const Message written = Write(sent);
    {
      Message m = CopyOf(written);
      PagePreferencesRecord read{PagePreferencesRecord::WithoutDefaultFamilies{}};
      ASSERT_TRUE(ReadPagePreferencesRecord(PayloadReader(&m, true), kMessageHeaderSize, &read));
      EXPECT_EQ(read.standard_font_family_map, map);
    }
    int refused = 0, edits = 0;
    auto compare = [&](const Message& edited) {
      Message m = CopyOf(edited), oracle = CopyOf(edited);
      for (const bool claims : {true, false}) {
        PagePreferencesRecord read{PagePreferencesRecord::WithoutDefaultFamilies{}},
            expected{PagePreferencesRecord::WithoutDefaultFamilies{}};
        const PayloadReader reader(&m, claims), oracle_reader(&oracle, claims);
        const bool reads = ReadPagePreferencesRecord(reader, kMessageHeaderSize, &read);
        ASSERT_EQ(reads,
                  ipc::bindings::ReadPagePreferencesWireIntoByObject(oracle_reader, kMessageHeaderSize, &expected));
        if (reads) {
          EXPECT_TRUE(PagePreferencesRecordsEqual(read, expected));
          ExpectClaimsEndAlike(m, reader, oracle_reader);
        }
        refused += !reads;
        ++edits;
      }
    };
    // The map's bytes: up to the next map, which its writer writes right after it.
    const uint64_t begin = Target(written, Field(8)), end = Target(written, Field(16));
    ASSERT_LT(begin, end);
    for (uint64_t at = begin; at < end; at += 4) {
      const uint32_t word = Get<uint32_t>(written, at);
      for (const uint32_t value : {0u, 1u, 8u, 0xFFFFFFFFu, word + 8, word - 8}) {
        if (value == word) continue;
        SCOPED_TRACE("word at " + std::to_string(at - begin) + " = " + std::to_string(value));
        Message m = CopyOf(written);
        Put<uint32_t>(&m, at, value);
        compare(m);
      }
    }
    // A text whose size and count agree and reach past the message's end.
    const uint64_t scripts = Target(written, begin + 8), families = Target(written, begin + 16);
    for (uint32_t i = 0; i < map.size(); ++i) {
      const std::pair<uint64_t, uint32_t> texts[] = {{Target(written, scripts + 8 + 8 * i), 1},
                                                     {Target(written, families + 8 + 8 * i) + 16, 2}};
      for (const auto& [text, width] : texts) {
        SCOPED_TRACE("text at " + std::to_string(text - begin) + " past the end");
        Message m = CopyOf(written);
        const uint32_t count = static_cast<uint32_t>((m.size() - text) / width);
        Put<uint32_t>(&m, text, 8 + count * width);
        Put<uint32_t>(&m, text + 4, count);
        compare(m);
      }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, edits);
  }
}

TEST(PagePreferencesTest, BadNestedValuesFailTheRead) {
  PagePreferencesRecord sent;
  sent.text_03 = "three";
  const struct {
    const char* what;
    uint64_t field;
  } cases[] = {{"map keys and values differ in count", 8}, {"text_03 too long", 160}};
  for (const auto& c : cases) {
    Message m = Write(sent);
    if (c.field == 8) {
      // The key array of the first map claims a second key.
      const uint64_t keys = Target(m, Target(m, Field(8)) + 8);
      Put<uint32_t>(&m, keys + 4, 2);
      Put<uint32_t>(&m, keys, 24);
    } else {
      Put<uint32_t>(&m, Target(m, Field(c.field)), 0x7fffffff);
    }
    PagePreferencesRecord read;
    EXPECT_FALSE(Read(&m, &read)) << c.what;
  }
}

}  // namespace
}  // namespace render_common
