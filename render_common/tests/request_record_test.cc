// The request record from the network request and from stored messages made by protoc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "fuzz/corpus_files.h"
#include "fuzz/render_common/stored_request_checks.h"
#include "render_common/network/request_record_conversions.h"

namespace render_common {
namespace {

TEST(RequestRecordTest, FlagWordClasses) {
  // The bits are tested in a fixed order. Bit 16 wins over all lower ones (31 gives 1), then bit 1
  // (15 gives 3), then bit 2 (6 gives 2), then bit 4. Bit 8 refines the latter two: 2 with 8 gives
  // 7, and 4 with 8 gives 5. Alone it gives 6. Bit 32 has no effect.
  struct Case {
    uint32_t word;
    int32_t expected;
  } cases[] = {{0, 0}, {16, 1}, {31, 1}, {1, 3}, {15, 3}, {2, 2}, {10, 7}, {4, 4}, {12, 5}, {8, 6}, {6, 2}, {32, 0}};
  for (const auto& c : cases) EXPECT_EQ(FlagsClassFromWord(c.word), c.expected) << c.word;
}

TEST(RequestRecordTest, HeaderMapsKeepTheFirstOfEachName) {
  RequestHeaderMap map;
  // Names are compared without regard to case, so "ACCEPT" is a duplicate and is dropped, while
  // the first spelling and value stay. The order ignores case as well: by plain byte order
  // "Accept" would come before "a".
  BuildHeaderMap({{"b", "1"}, {"Accept", "first"}, {"ACCEPT", "second"}, {"a", "3"}, {"accept-x", "4"}}, &map);
  std::vector<std::pair<std::string, std::string>> listed(map.begin(), map.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"a", "3"}, {"Accept", "first"}, {"accept-x", "4"}, {"b", "1"}}));
  EXPECT_EQ(map.find("aCCept")->second, "first");
}

TEST(RequestRecordTest, FromTheNetworkRequest) {
  NetworkRequest request;
  request.number_a = 4;
  request.mode = 3;
  request.url = net::Url::Parse("https://a.test/x");
  request.text_a = "POST";
  request.headers = {{"X-One", "1"}, {"x-one", "2"}, {"Content-Type", "text/plain"}};
  request.body = std::make_shared<RequestBody>(RequestBody{"data"});
  request.value_a = RequestSideValue{};
  // One byte that is not zero makes sure that a value left at its initial state is not mistaken
  // for a copy.
  request.value_a->bytes[79] = 7;
  request.url_list = {request.url, net::Url::Parse("https://b.test/")};
  request.second_url = net::Url::Parse("https://ref.test/");
  request.second_url_kind = 2;
  // 2 | 8 is 10, which the class table above turns into 7, the flags_class expected below.
  request.flag_word = 2 | 8;
  request.text_b = "b";
  request.number_g = -5;
  request.destination = 8;
  // Both low bits are set, and the record shows them as two separate switches, switch_c and
  // switch_d.
  request.option_bits = 3;
  request.sub_record = NestedRequestRecord{1, 2, 3, std::nullopt, "t", {"x", "y"}, {}, 9, true};
  request.number_h = 10;
  request.number_i = 11;
  auto record = RequestRecordFromNetworkRequest(request);
  EXPECT_EQ(record->number_a, 4);
  EXPECT_TRUE(record->switch_a);
  EXPECT_EQ(record->number_b, 3);
  // A record made from a network request has 0 here, whereas those made from stored messages have
  // 2.
  EXPECT_EQ(record->number_c, 0);
  EXPECT_EQ(record->url.text(), "https://a.test/x");
  // Three headers go in and two remain, because "X-One" and "x-one" are the same name. The lookup
  // below finds the first one's value.
  EXPECT_EQ(record->header_map.size(), 2u);
  EXPECT_EQ(record->header_map.at("X-ONE"), "1");
  EXPECT_EQ(record->body_ref, request.body);
  // The request and the record hold the same body, one reference each; the bytes are not copied. A
  // change made through one is visible through the other.
  EXPECT_EQ(request.body.use_count(), 2);
  EXPECT_EQ(record->value_a, request.value_a);
  EXPECT_EQ(record->url_list.size(), 2u);
  EXPECT_EQ(*record->linked_url, (LinkedUrlRecord{request.second_url, 2}));
  EXPECT_EQ(record->flags_class, 7);
  EXPECT_EQ(record->text_b, "b");
  EXPECT_EQ(record->number_g, -5);
  EXPECT_TRUE(record->switch_c);
  EXPECT_TRUE(record->switch_d);
  EXPECT_FALSE(record->text_c.has_value());
  ASSERT_TRUE(record->nested_record);
  EXPECT_EQ(*record->nested_record, *request.sub_record);
  EXPECT_EQ(record->number_i, 11);

  NetworkRequest bare;
  auto plain = RequestRecordFromNetworkRequest(bare);
  EXPECT_FALSE(plain->body_ref);
  EXPECT_FALSE(plain->nested_record);
  EXPECT_FALSE(plain->switch_a);
  // The field is an optional, and an unset one does not equal "". The network path therefore sets
  // it even when the request's text is empty, unlike the stored path, which leaves it unset if the
  // message lacks it.
  EXPECT_EQ(plain->text_b, "");
}

// Turns protobuf text format into wire bytes by running protoc, whose path and schema directory
// come from two environment variables. Without them the test fails here, and the early return
// keeps null pointers out of the strings below. ASSERT cannot be used, as the function returns a
// value.
std::string Encode(const std::string& text) {
  const char* protoc = std::getenv("RENDER_COMMON_PROTOC");
  const char* protos = std::getenv("RENDER_COMMON_PROTO_DIR");
  EXPECT_TRUE(protoc && protos);
  if (!protoc || !protos) return {};
  // Test processes run side by side: each call has files of its own.
  static int calls = 0;
  const std::string stem = ::testing::TempDir() + "/stored_request_" + std::to_string(getpid()) + "_" +
                           std::to_string(++calls);
  const std::string in = stem + ".txt";
  const std::string out = stem + ".bin";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before protoc reads it.
  std::ofstream(in) << text;
  const std::string command = std::string(protoc) + " --proto_path=" + protos +
                              " --encode=brontile.render_common.StoredRequest " + protos + "/stored_request.proto < " +
                              in + " > " + out;
  // The call waits for protoc to end, so the output is complete when it is opened below. A failure
  // is recorded, but the function still goes on to clean up its files.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream bytes(out, std::ios::binary);
  std::stringstream buffer;
  buffer << bytes.rdbuf();
  std::remove(in.c_str());
  std::remove(out.c_str());
  return buffer.str();
}

TEST(RequestRecordTest, FromStoredMessagesFieldByField) {
  // The text sets neither number_b nor number_c, so the 0 and 2 expected for them come from the
  // conversion. "Accept" is given twice in different case, and the first value stays.
  auto record = RequestRecordFromStoredMessage(Encode(R"(
      number_a: 3 switch_a: true url: "https://a.test/x" text_a: "GET"
      headers { key: "b" value: "2" } headers { key: "Accept" value: "*/*" } headers { key: "ACCEPT" value: "no" }
      linked_url { url: "https://b.test/" kind: 2 }
      number_d: 4 flags_class: 5 number_e: 6 text_b: "tb" switch_b: true switch_c: false switch_d: true number_h: 9
      )"));
  EXPECT_EQ(record->number_a, 3);
  EXPECT_TRUE(record->switch_a);
  EXPECT_EQ(record->number_b, 0);
  EXPECT_EQ(record->number_c, 2);
  EXPECT_EQ(record->url.text(), "https://a.test/x");
  EXPECT_EQ(record->text_a, "GET");
  std::vector<std::pair<std::string, std::string>> headers(record->header_map.begin(), record->header_map.end());
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "*/*"}, {"b", "2"}}));
  EXPECT_EQ(*record->linked_url, (LinkedUrlRecord{net::Url::Parse("https://b.test/"), 2}));
  EXPECT_EQ(record->number_d, 4);
  EXPECT_EQ(record->flags_class, 5);
  EXPECT_EQ(record->number_e, 6);
  EXPECT_EQ(record->text_b, "tb");
  EXPECT_TRUE(record->switch_b);
  EXPECT_FALSE(record->switch_c);
  EXPECT_TRUE(record->switch_d);
  EXPECT_EQ(record->number_h, 9);

  // A missing text_b stays unset, while one that is present but empty becomes an empty string.
  // Kind 3 is kept, but 77 is out of range and becomes 0 without losing the URL beside it.
  struct Case {
    const char* text;
    std::optional<std::string> text_b;
    int32_t kind;
    std::string linked;
  } cases[] = {
      {"number_a: 1", std::nullopt, 0, ""},
      {"text_b: \"\"", std::string(), 0, ""},
      {"linked_url { kind: 3 }", std::nullopt, 3, ""},
      {"linked_url { url: \"https://c.test/\" kind: 77 }", std::nullopt, 0, "https://c.test/"},
  };
  for (const auto& c : cases) {
    auto r = RequestRecordFromStoredMessage(Encode(c.text));
    EXPECT_EQ(r->number_c, 2) << c.text;
    EXPECT_EQ(r->text_b, c.text_b) << c.text;
    // The linked record exists even when the message has none, with kind 0 and an empty URL. The
    // assertion protects the dereferences below.
    ASSERT_TRUE(r->linked_url);
    EXPECT_EQ(r->linked_url->kind, c.kind) << c.text;
    EXPECT_EQ(r->linked_url->url.text(), c.linked) << c.text;
  }
}

TEST(RequestRecordTest, UnreadableStoredMessagesGiveTheDefaultRecord) {
  const RequestRecord fresh;
  const std::string valid = Encode("number_a: 5 text_a: \"abc\"");
  // The lengths are given because these are raw bytes and not text. The second literal is split
  // before "abc" since a, b and c are hex digits and would otherwise become part of the escape.
  for (const std::string& bytes : {valid.substr(0, valid.size() - 1), std::string("\x0a\x05" "abc", 5),
                                   std::string("\x08", 1), std::string("\x1a\x02\x08\x01\x0a", 5),
                                   std::string("\x22\x01", 2)}) {
    // The result must be entirely default: fields that were read before the damage was met, such
    // as number_a, may not remain in it.
    EXPECT_TRUE(RequestRecordsEqual(*RequestRecordFromStoredMessage(bytes), fresh)) << bytes.size();
  }
  // A number where text belongs.
  EXPECT_TRUE(RequestRecordsEqual(*RequestRecordFromStoredMessage(std::string("\x1a\x00", 2) + "\x20\x01"), fresh));
}

TEST(RequestRecordCorpusTest, EveryFileOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_STORED_REQUEST_CORPUS");
  // Unset and empty count alike, and the test is then reported as skipped and not as passed.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_STORED_REQUEST_CORPUS is not set";
  size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    EXPECT_TRUE(fuzz::CheckStoredRequest(std::string_view(reinterpret_cast<const char*>(data), size))) << size;
  });
  // A wrong or empty directory would otherwise pass without having checked anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace render_common
