#include "render_common/written_page_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render_common/frame_setup_records.h"
#include "render_common/tests/frame_setup_samples.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

Message WritePage(PageSetupRecord& page) {
  return Written([&](PayloadFragment* f) { SerializePageSetupRecord(page, f); });
}

// A copy of `m` (its bytes as given) with the same associated ids and a fresh handle for each of
// its handles, so that the check and the reader each meet a message of their own.
Message WithEndpoints(const Message& m, const uint8_t* bytes, uint32_t size) {
  static const SampleEndpoints e = LocalEndpoints();
  std::vector<wire::IpcHandle> handles;
  for (uint32_t i = 0; i < m.handle_count(); ++i) handles.push_back(e.remote().release());
  Message copy(bytes, size, std::move(handles));
  copy.set_associated(m.associated());
  return copy;
}

bool Found(const Message& m, WrittenPageSetup* found = nullptr) {
  Message copy = WithEndpoints(m, m.data(), m.size());
  WrittenPageSetup ignored;
  return FindWrittenPageSetup(PayloadReader(&copy, true), kMessageHeaderSize, found ? found : &ignored);
}

bool ReadAlone(const Message& m, bool claims) {
  Message copy = WithEndpoints(m, m.data(), m.size());
  std::unique_ptr<PageSetupRecord> read;
  return ReadPageSetupRecord(PayloadReader(&copy, claims), kMessageHeaderSize, &read);
}

using PageEdit = std::function<void(PageSetupRecord*)>;

std::unique_ptr<PageSetupRecord> EditedPage(const PageEdit& edit) {
  auto page = FullPage();
  edit(page.get());
  return page;
}

FrameSetupVariant0& Variant(PageSetupRecord* p) { return *p->first_frame->variant_0(); }

// The objects of a written record, one after another from the payload's start, and every word
// naming an object's start: the record's pointers, and its inline unions' headers {16, tag}, which
// read as one when the object after the union's struct follows it.
InOrderObjects ObjectsOf(const Message& m) {
  InOrderObjects out;
  for (uint64_t at = kMessageHeaderSize; at < m.size();) {
    out.starts.push_back(at);
    at = (at + Get<uint32_t>(m, at) + 7) & ~uint64_t{7};
  }
  for (uint64_t word = kMessageHeaderSize; word + 8 <= m.size(); word += 8) {
    const uint64_t target = Target(m, word);
    if (target > word && std::binary_search(out.starts.begin(), out.starts.end(), target)) {
      out.field_of.emplace(target, word);
      out.fields.push_back(word);
    }
  }
  return out;
}

// Every shape of record the walk takes, as the writer writes it: found whole, and read by the
// claiming reader.
TEST(WrittenPageSetupTest, TheWritersLayoutsAreFoundWhole) {
  const struct {
    const char* name;
    PageEdit edit;
  } cases[] = {
      {"the sample", [](PageSetupRecord*) {}},
      {"every text empty, every list and map empty",
       [](PageSetupRecord* p) {
         p->settings.text_1.clear();
         p->settings.text_list.clear();
         p->preferences = PagePreferencesRecord(PagePreferencesRecord::WithoutDefaultFamilies{});
         p->preferences.text_01.clear();
         p->text_1.clear();
         p->frame_state->state.clear();
       }},
      {"texts of every padding",
       [](PageSetupRecord* p) {
         for (int n = 1; n <= 17; ++n) p->settings.text_list.push_back(std::string(n, 'x'));
         p->settings.text_2 = "seventeen bytes!!";
         p->settings.pair_3.text = u"odd";
         p->settings.number_list = {1, 2, 3};
         p->preferences.text_05 = "abc";
         p->preferences.url_01 = "file:///a";
         p->text_1 = "1234567";
       }},
      {"maps of several scripts",
       [](PageSetupRecord* p) {
         p->preferences.standard_font_family_map = {{"Zyyy", u"Serif"}, {"Arab", u"Naskh"}, {"Hani", u"Song"}};
         p->preferences.math_font_family_map = {{"Grek", u"M"}, {"Zyyy", u""}};
       }},
      {"maps of one entry, their scripts and families of every length",
       [](PageSetupRecord* p) {
         p->preferences.standard_font_family_map = {{"A", u""}};
         p->preferences.monospace_font_family_map = {{"Abcdefgh", u"x"}};
         p->preferences.serif_font_family_map = {{"Abcdefghi", u"xy"}};
         p->preferences.sans_serif_font_family_map = {{"", u"xyz"}};
         p->preferences.cursive_font_family_map = {{"Abcd", u"xyzw"}};
         p->preferences.fantasy_font_family_map = {{"Abcdefg", u"xyzwv"}};
       }},
      {"no kinded tokens, origin or number",
       [](PageSetupRecord* p) {
         p->kinded_token.reset();
         Variant(p).kinded_token.reset();
         Variant(p).view->kinded_token.reset();
         p->origin.reset();
         p->number.reset();
       }},
      {"an opaque origin", [](PageSetupRecord* p) { p->origin = net::Origin(); }},
      {"settings' optional value", [](PageSetupRecord* p) { p->settings.optional_value = -1; }},
      {"the geometry's token record and rects",
       [](PageSetupRecord* p) {
         ViewGeometryRecord& g = Variant(p).view->geometry;
         g.token_record = ViewTokenRecord{1, 2, {3, 4}};
         g.rect_list = {{0, 0, 1, 1}, {-5, -5, 20, 20}, {1, 2, 3, 4}};
         g.rect_02 = {-100, 7, 100, 0};
         g.size_03 = {640, 480};
         g.mode = 5;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = EditedPage(c.edit);
    Message m = WritePage(*page);
    WrittenPageSetup found;
    ASSERT_TRUE(Found(m, &found));
    EXPECT_EQ(found.begin, kMessageHeaderSize);
    EXPECT_EQ(found.end, m.size());
    EXPECT_EQ(found.first_associated, 0u);
    EXPECT_TRUE(ReadAlone(m, true));
    // What the check claims ends where the reader's claims end.
    Message checked = WithEndpoints(m, m.data(), m.size()), read = WithEndpoints(m, m.data(), m.size());
    const PayloadReader checking(&checked, true), reading(&read, true);
    std::unique_ptr<PageSetupRecord> record;
    ASSERT_TRUE(FindWrittenPageSetup(checking, kMessageHeaderSize, &found));
    ASSERT_TRUE(ReadPageSetupRecord(reading, kMessageHeaderSize, &record));
    ExpectClaimsEndAlike(m, checking, reading);
  }
}

// Records the writer writes that the walk leaves to the reader, and records the reader refuses:
// none is found.
TEST(WrittenPageSetupTest, OtherShapesAndRefusedRecordsAreLeftToTheReader) {
  const struct {
    const char* name;
    PageEdit edit;
    bool read;  // whether the claiming reader accepts it
  } cases[] = {
      {"an override with metadata",
       [](PageSetupRecord* p) { p->settings.user_agent_override.metadata.emplace(); }, true},
      {"owned handles", [](PageSetupRecord* p) { Variant(p).owned_handles = std::make_unique<OwnedHandleRecord>(); },
       true},
      {"the second variant",
       [](PageSetupRecord* p) {
         auto v = std::make_unique<FrameSetupVariant1>();
         v->pair_a = std::make_unique<HandlePairRecord>();
         v->pair_b = std::make_unique<HandlePairRecord>();
         p->first_frame->SetFrameSetupVariant1(std::move(v));
       },
       true},
      {"a view mode the reader maps to 0", [](PageSetupRecord* p) { Variant(p).view->geometry.mode = 6; }, true},
      {"a clamped rect", [](PageSetupRecord* p) { Variant(p).view->geometry.rect_01 = {INT32_MAX, 0, 1, 0}; }, true},
      {"a zero page token", [](PageSetupRecord* p) { p->token_1 = {}; }, false},
      {"a negative size", [](PageSetupRecord* p) { Variant(p).view->geometry.size_02 = {-1, 0}; }, false},
      {"a zero scale", [](PageSetupRecord* p) { Variant(p).view->geometry.scale_01 = 0.0f; }, false},
      {"a token record without its parts",
       [](PageSetupRecord* p) { Variant(p).view->geometry.token_record = ViewTokenRecord{0, 2, {3, 4}}; }, false},
      {"a page without its receiver", [](PageSetupRecord* p) { p->receiver = wire::PendingAssociated(); }, false},
      {"a frame without its remote", [](PageSetupRecord* p) { Variant(p).remote = wire::InterfaceEndpoint(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = EditedPage(c.edit);
    Message m = WritePage(*page);
    // The reader that falls back is the one the check was given: a check that fails leaves it
    // able to read the record.
    Message copy = WithEndpoints(m, m.data(), m.size());
    const PayloadReader reader(&copy, true);
    WrittenPageSetup found;
    EXPECT_FALSE(FindWrittenPageSetup(reader, kMessageHeaderSize, &found));
    std::unique_ptr<PageSetupRecord> read;
    EXPECT_EQ(ReadPageSetupRecord(reader, kMessageHeaderSize, &read), c.read);
  }
}

// A map's scripts must be strictly in order: short ones compared a word at a time (a prefix, a
// zero byte and an equal pair among them), a long one as text. Each script is edited in place in
// the written bytes: the reader takes every such map (it orders what it receives), the check finds
// only the ones in order, which is how the writer writes them. The short cases are met twice: in a
// map with a long script, walked a script at a time, and in one of short scripts only ("S..."),
// checked as one run.
TEST(WrittenPageSetupTest, AMapIsFoundOnlyWithItsScriptsInOrder) {
  auto page = FullPage();
  page->preferences.standard_font_family_map = {
      {"Qb", u"a"}, {"Qbc", u"b"}, {"Qbd", u"c"}, {"Rrrrrrrrrr", u"d"}};
  page->preferences.serif_font_family_map = {{"Sb", u"a"}, {"Sbc", u"b"}, {"Sbd", u"c"}, {"Sbe", u"d"}};
  const Message written = WritePage(*page);
  // The first byte of the script text `script` of an array {8 + n, n} in `m`.
  const auto script_at = [&](std::string_view script) {
    const uint8_t* begin = written.data();
    for (uint64_t at = kMessageHeaderSize; at + 8 + script.size() <= written.size(); at += 8) {
      if (Get<uint32_t>(written, at) == 8 + script.size() && Get<uint32_t>(written, at + 4) == script.size() &&
          std::memcmp(begin + at + 8, script.data(), script.size()) == 0) {
        return at + 8;
      }
    }
    ADD_FAILURE() << "no script " << script;
    return uint64_t{0};
  };
  const struct {
    const char* name;
    std::string_view script, edited;  // same length
    bool in_order;
  } cases[] = {
      {"as written", "Qb", "Qb", true},
      {"two equal", "Qbd", "Qbc", false},
      {"a prefix before a zero byte", "Qbc", std::string_view("Qb\0", 3), true},
      {"a zero byte after a smaller one", "Qbc", std::string_view("Qa\0", 3), false},
      {"one word out of order", "Qbd", "Qbb", false},
      {"the first after the second", "Qb", "Qc", false},
      {"a long one after its prefix", "Rrrrrrrrrr", std::string_view("Qbd\0\0\0\0\0\0\0", 10), true},
      {"a long one out of order", "Rrrrrrrrrr", std::string_view("Qbc\0\0\0\0\0\0\0", 10), false},
  };
  const auto check = [&](std::string_view script, std::string_view edited, bool in_order) {
    Message m = WithEndpoints(written, written.data(), written.size());
    const uint64_t at = script_at(script);
    for (size_t i = 0; i < edited.size(); ++i) Put<uint8_t>(&m, at + i, static_cast<uint8_t>(edited[i]));
    EXPECT_TRUE(ReadAlone(m, true));
    EXPECT_EQ(Found(m), in_order);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c.script, c.edited, c.in_order);
    if (c.script.size() > 8) continue;
    SCOPED_TRACE("among short scripts only");
    std::string script(c.script), edited(c.edited);
    script[0] = edited[0] = 'S';
    check(script, edited, c.in_order);
  }
  // A byte of a short script's padding set: the reader takes it, the check does not.
  for (std::string_view script : {"Qbc", "Sbc"}) {
    SCOPED_TRACE(script);
    Message m = WithEndpoints(written, written.data(), written.size());
    Put<uint8_t>(&m, script_at(script) + 4, 1);
    EXPECT_TRUE(ReadAlone(m, true));
    EXPECT_FALSE(Found(m));
  }
}

// A map of one entry, as every map is by default: a byte set after its script's bytes or after its
// family's units, where the writer leaves zero, is taken by the reader and not by the check, at
// each padding length.
TEST(WrittenPageSetupTest, AOneEntryMapIsFoundOnlyWithItsPaddingZero) {
  const struct {
    std::string_view script;
    std::u16string_view family;
  } cases[] = {{"A", u"x"}, {"Abc", u"xy"}, {"Abcdefg", u"xyz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script));
    auto page = FullPage();
    page->preferences.cursive_font_family_map = {{std::string(c.script), std::u16string(c.family)}};
    const Message written = WritePage(*page);
    ASSERT_TRUE(Found(written));
    // The map's struct is the object whose header is {24, 0} and whose script array holds the
    // one script.
    const InOrderObjects objects = ObjectsOf(written);
    uint64_t map = 0;
    for (const uint64_t at : objects.starts) {
      if (Get<uint64_t>(written, at) == 24 && at + 48 + c.script.size() <= written.size() &&
          Get<uint32_t>(written, at + 44) == c.script.size() &&
          std::memcmp(written.data() + at + 48, c.script.data(), c.script.size()) == 0) {
        map = at;
      }
    }
    ASSERT_NE(map, 0u);
    // The script's bytes at +48, the family's units at +96.
    for (const uint64_t padding : {map + 48 + c.script.size(), map + 96 + 2 * c.family.size()}) {
      Message m = WithEndpoints(written, written.data(), written.size());
      Put<uint8_t>(&m, padding, 1);
      EXPECT_TRUE(ReadAlone(m, true));
      EXPECT_FALSE(Found(m));
    }
  }
}

// The sample's objects laid out otherwise (a gap, an overlap, two exchanged, a size past the end),
// every pointer, size and count off by one step, and every value word changed: the walk finds
// only the record as written, and whatever it finds the claiming reader accepts.
TEST(WrittenPageSetupTest, OnlyTheWritersLayoutIsFound) {
  auto page = FullPage();
  const Message written = WritePage(*page);
  const InOrderObjects objects = ObjectsOf(written);
  ASSERT_GT(objects.starts.size(), 100u);
  ForEachLayoutEdit(objects, [&](LayoutEdit edit, size_t k, bool claims) {
    if (!claims) return;
    const Message m = EditedLayout(written, objects, edit, k);
    EXPECT_EQ(Found(WithEndpoints(written, m.data(), m.size())), edit == LayoutEdit::kAsWritten);
  });
  // Each pointer of the page struct off by 8 either way.
  for (const uint64_t field : {8, 16, 24, 40, 48, 56, 72, 96, 104, 112}) {
    for (const int64_t step : {-8, 8}) {
      SCOPED_TRACE("page field " + std::to_string(field) + " by " + std::to_string(step));
      Message m = WithEndpoints(written, written.data(), written.size());
      Put<uint64_t>(&m, Field(field), Get<uint64_t>(m, Field(field)) + step);
      EXPECT_FALSE(Found(m));
    }
  }
  // A byte that the writer leaves zero after an array's last element: after the page's text (of
  // 4 bytes, in an array of 12) and after the view geometry's pickled record (the array {28, 20}).
  // The reader takes it, the check does not.
  {
    const uint64_t text = Target(written, Field(24));
    ASSERT_EQ(Get<uint32_t>(written, text), 12u);
    const auto pickled = std::find_if(objects.starts.begin(), objects.starts.end(), [&](uint64_t at) {
      return Get<uint64_t>(written, at) == (uint64_t{20} << 32 | 28);
    });
    ASSERT_NE(pickled, objects.starts.end());
    for (const uint64_t padding : {text + 13, *pickled + 28, *pickled + 31}) {
      SCOPED_TRACE("padding byte at " + std::to_string(padding));
      Message m = WithEndpoints(written, written.data(), written.size());
      Put<uint8_t>(&m, padding, 1);
      EXPECT_FALSE(Found(m));
      EXPECT_TRUE(ReadAlone(m, true));
    }
  }
  // The preferences struct's unused bits and bytes (its last word holds six switches in bits 0-4
  // and 6 of its first byte): the reader takes any, the check only the zeros the writer leaves.
  {
    const uint64_t preferences = Target(written, Field(16));
    ASSERT_EQ(Get<uint32_t>(written, preferences), 264u);
    const struct {
      uint64_t at;
      uint8_t bits;
    } unused[] = {{256, 0x20}, {256, 0x80}, {257, 1}, {259, 0x80}, {260, 0x27}, {263, 0x80}};
    for (const auto& u : unused) {
      SCOPED_TRACE("preferences byte " + std::to_string(u.at) + " bits " + std::to_string(u.bits));
      Message m = WithEndpoints(written, written.data(), written.size());
      Put<uint8_t>(&m, preferences + u.at, Get<uint8_t>(m, preferences + u.at) | u.bits);
      EXPECT_FALSE(Found(m));
      EXPECT_TRUE(ReadAlone(m, true));
    }
  }
  // Every 32-bit word changed by a step either way: an object's size or count (or its header's
  // second word) never; whatever is found, the reader accepts.
  const std::vector<uint8_t> bytes(written.data(), written.data() + written.size());
  size_t found = 0;
  for (uint64_t at = kMessageHeaderSize; at + 4 <= bytes.size(); at += 4) {
    for (const int64_t step : {-8, -1, 1, 8}) {
      std::vector<uint8_t> edited = bytes;
      uint32_t word = 0;
      std::memcpy(&word, edited.data() + at, 4);
      word += static_cast<uint32_t>(step);
      std::memcpy(edited.data() + at, &word, 4);
      const Message m = WithEndpoints(written, edited.data(), static_cast<uint32_t>(edited.size()));
      SCOPED_TRACE(std::to_string(at) + " by " + std::to_string(step));
      const bool is_header = std::binary_search(objects.starts.begin(), objects.starts.end(), at) ||
                             std::binary_search(objects.starts.begin(), objects.starts.end(), at - 4);
      if (!Found(m)) continue;
      ++found;
      EXPECT_FALSE(is_header);
      EXPECT_TRUE(ReadAlone(m, true));
    }
  }
  EXPECT_GT(found, 0u);  // values the reader takes whatever they are
}

// The written record cut short at every length: never found (nor anything read past the cut, which
// the message's buffer ends at), while the whole record is.
TEST(WrittenPageSetupTest, ARecordCutShortIsNeverFound) {
  auto page = FullPage();
  const Message written = WritePage(*page);
  ASSERT_TRUE(Found(written));
  for (uint32_t size = kMessageHeaderSize; size < written.size(); ++size) {
    SCOPED_TRACE("cut at " + std::to_string(size));
    EXPECT_FALSE(Found(WithEndpoints(written, written.data(), size)));
  }
}

}  // namespace
}  // namespace render_common
