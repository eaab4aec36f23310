// The browser's pieces of a page's loads on their own: a server's WebSocket frames as the
// connection reads them (with BRONTILE_WEBSOCKET_FRAMES_CORPUS through the fuzzer's checks), the
// accept key, and local storage in an SQLite file read back with the sqlite3 command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "engine/browser/local_storage.h"
#include "engine/browser/page_websocket.h"
#include "fuzz/corpus_files.h"
#include "fuzz/websocket_frames/websocket_frames_input.h"

namespace engine {
namespace {

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t read;
  while (pipe && (read = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  if (pipe) pclose(pipe);
  return out;
}

TEST(WebSocketFramesTest, AServersFramesAreReadOrRefused) {
  const struct {
    const char* name;
    std::string bytes;
    int result;
    uint8_t opcode;
    bool fin;
    size_t payload;
    size_t left;
  } kCases[] = {
      {"text", std::string("\x81\x05hello", 7), 1, 0x1, true, 5, 0},
      {"first fragment", std::string("\x01\x03helrest", 9), 1, 0x1, false, 3, 4},
      {"two-byte length", std::string("\x82\x7e\x01\x00", 4) + std::string(256, 'b'), 1, 0x2, true, 256, 0},
      {"eight-byte length", std::string("\x82\x7f\0\0\0\0\0\x01\0\0", 10) + std::string(65536, 'b'), 1, 0x2, true, 65536, 0},
      {"empty close", std::string("\x88\x00", 2), 1, 0x8, true, 0, 0},
      {"one byte", std::string("\x81", 1), 0, 0, false, 0, 1},
      {"short payload", std::string("\x81\x05hel", 5), 0, 0, false, 0, 5},
      {"short length", std::string("\x82\x7f\0\0", 4), 0, 0, false, 0, 4},
      {"masked", std::string("\x81\x81" "abcdx", 7), -1, 0, false, 0, 7},
      {"reserved bit", std::string("\xc1\x01x", 3), -1, 0, false, 0, 3},
      {"unknown opcode", std::string("\x83\x00", 2), -1, 0, false, 0, 2},
      {"fragmented ping", std::string("\x09\x00", 2), -1, 0, false, 0, 2},
      {"long ping", std::string("\x89\x7e\x00\x7e", 4) + std::string(126, 'p'), -1, 0, false, 0, 130},
      {"past the message limit", std::string("\x82\x7f\0\0\0\0\x01\0\0\x01", 10), -1, 0, false, 0, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    WebSocketConnection::Frame frame;
    EXPECT_EQ(WebSocketConnection::DecodeFrame(&bytes, &frame), c.result);
    EXPECT_EQ(bytes.size(), c.left);
    if (c.result != 1) continue;
    EXPECT_EQ(frame.opcode, c.opcode);
    EXPECT_EQ(frame.fin, c.fin);
    EXPECT_EQ(frame.payload.size(), c.payload);
  }
  // A client's frame is masked; the key's accept value is the handshake's example.
  const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  EXPECT_EQ(WebSocketConnection::EncodeFrame(0x1, "Hello", mask), std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
  EXPECT_EQ(WebSocketConnection::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFramesTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_WEBSOCKET_FRAMES_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_WEBSOCKET_FRAMES_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedWebSocketFrames), 0u);
}

TEST(LocalStorageTest, ItemsLiveInAnSqliteFilePerOrigin) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  LocalStorage storage(temp.GetPath());
  const std::string origin = "http://127.0.0.1:8080";
  // A read of an origin that stored nothing makes no file.
  EXPECT_EQ(storage.Run(origin, StorageOperation::kGetItem, "k", "", 0).result, StorageResult::kMissing);
  EXPECT_FALSE(std::filesystem::exists(storage.FileFor(origin).value()));
  EXPECT_EQ(storage.FileFor(origin).value(), temp.GetPath().Append("http_127.0.0.1_8080").Append("items.sqlite").value());
  const struct {
    StorageOperation operation;
    const char* key;
    std::string value;
    StorageResult result;
    uint32_t length;
    bool changed;
    const char* old_value;  // null: none
  } kSteps[] = {
      {StorageOperation::kSetItem, "b", "two", StorageResult::kOk, 1, true, nullptr},
      {StorageOperation::kSetItem, "a", "it's \"quoted\"; DROP TABLE items", StorageResult::kOk, 2, true, nullptr},
      {StorageOperation::kSetItem, "b", "two", StorageResult::kOk, 2, false, nullptr},
      {StorageOperation::kSetItem, "b", "2", StorageResult::kOk, 2, true, "two"},
      {StorageOperation::kSetItem, "big", std::string(kLocalStorageQuotaBytes / 2, 'x'), StorageResult::kQuotaExceeded, 2, false, nullptr},
      {StorageOperation::kSetItem, "c", "\xf0\x9f\x98\x80", StorageResult::kOk, 3, true, nullptr},
      {StorageOperation::kRemoveItem, "c", "", StorageResult::kOk, 2, true, "\xf0\x9f\x98\x80"},
      {StorageOperation::kRemoveItem, "none", "", StorageResult::kOk, 2, false, nullptr},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.key);
    const LocalStorage::Outcome outcome = storage.Run(origin, step.operation, step.key, step.value, 0);
    EXPECT_EQ(outcome.result, step.result);
    EXPECT_EQ(outcome.length, step.length);
    EXPECT_EQ(outcome.changed, step.changed);
    EXPECT_EQ(outcome.old_value.has_value(), step.old_value != nullptr);
    if (step.old_value && outcome.old_value) EXPECT_EQ(*outcome.old_value, step.old_value);
  }
  EXPECT_EQ(storage.Run(origin, StorageOperation::kKey, "", "", 1).value, "b");
  EXPECT_EQ(storage.Run(origin, StorageOperation::kKey, "", "", 2).result, StorageResult::kMissing);
  EXPECT_EQ(Output("sqlite3 '" + storage.FileFor(origin).value() + "' 'SELECT key, value, bytes FROM items ORDER BY key'"),
            "a|it's \"quoted\"; DROP TABLE items|64\nb|2|4\n");
  // Another origin's items are its own; a removed folder is an empty storage.
  EXPECT_EQ(storage.Run("http://other.test", StorageOperation::kLength, "", "", 0).length, 0u);
  std::filesystem::remove_all(storage.FileFor(origin).DirName().value());
  EXPECT_EQ(storage.Run(origin, StorageOperation::kGetItem, "a", "", 0).result, StorageResult::kMissing);
  // In memory, the same rules.
  LocalStorage memory{base::FilePath()};
  EXPECT_EQ(memory.Run(origin, StorageOperation::kSetItem, "k", std::string(kLocalStorageQuotaBytes / 2, 'x'), 0).result,
            StorageResult::kQuotaExceeded);
  EXPECT_EQ(memory.Run(origin, StorageOperation::kSetItem, "k", "v", 0).length, 1u);
  memory.ForgetMemory(origin);
  EXPECT_EQ(memory.Run(origin, StorageOperation::kLength, "", "", 0).length, 0u);
}

}  // namespace
}  // namespace engine
