// Serialized-value wire structs from files: each `*.svm` is one struct at byte 0 with no
// handles. It is validated and read; `<file>.out` gets the encoded bytes and `<file>.ids` the
// carried ids, the two flags and the sender context id's words in hexadecimal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ipc/bindings/render/validators.h"
#include "render_common/messaging/serialized_value_message.h"
#include "render_common/tests/messaging_test_util.h"

namespace render_common {
namespace {

namespace wire = ipc::bindings;

// Reads one file's struct and writes its two outputs; false when it fails to validate or read.
bool ReadOneFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  wire::Message message(0, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(message.data() + at, bytes.data(), bytes.size());
  wire::ValidationContext context(message.data(), message.size(), 0);
  context.claimed_end = wire::kMessageHeaderSize;
  if (!wire::ValidateSerializedValueMessage(message.payload(), &context)) return false;
  SerializedValueMessage read;
  wire::PayloadReader reader(&message);
  if (!ReadSerializedValueMessage(reader, wire::kMessageHeaderSize, &read)) return false;
  std::ofstream(file.string() + ".out", std::ios::binary)
      .write(reinterpret_cast<const char*>(read.encoded_message.data),
             static_cast<std::streamsize>(read.encoded_message.length));
  char line[160];
  std::snprintf(line, sizeof(line), "%" PRIu64 " %" PRId64 " %" PRId64 " %d %d %016" PRIx64 " %016" PRIx64 "\n",
                read.carried_id, read.carried_id_high, read.carried_id_low, read.carried_flag, read.sender_lock_flag,
                read.sender_context_id.first, read.sender_context_id.second);
  std::ofstream(file.string() + ".ids") << line;
  return true;
}

int ReadDirectory(const std::filesystem::path& dir) {
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".svm") continue;
    if (ReadOneFile(entry.path())) ++read;
  }
  return read;
}

TEST(MessagingCorpusTest, EveryFileOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_MESSAGING_CORPUS");
  if (dir == nullptr) GTEST_SKIP() << "BRONTILE_MESSAGING_CORPUS is not set";
  testing::CountingHandleOps::InitializeCoreForTests();
  EXPECT_GT(ReadDirectory(dir), 0);
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Bytes the script runtime's serialiser wrote come back out of the reader as bytes it
// deserialises to equal values.
TEST(MessagingCorpusTest, ScriptSerializedBytesSurviveTheReader) {
  const char* node = std::getenv("RENDER_COMMON_NODE");
  const char* data = std::getenv("RENDER_COMMON_TEST_DATA");
  if (node == nullptr || data == nullptr || !std::filesystem::exists(node))
    GTEST_SKIP() << "no script runtime to serialise with";
  testing::CountingHandleOps::InitializeCoreForTests();
  const auto dir = std::filesystem::temp_directory_path() / ("svm_" + std::to_string(::getpid()));
  const std::string script = std::string(data) + "/serialized_values.js";
  ASSERT_EQ(RunCommand(std::string(node) + " " + script + " make " + dir.string()), 0);
  EXPECT_EQ(ReadDirectory(dir), 11);
  std::ifstream ids(dir / "3.svm.ids");
  std::string line;
  std::getline(ids, line);
  EXPECT_EQ(line, "3007 -3 3298534883328 1 1 0123456789abcdf2 fedcba9876543210");
  EXPECT_EQ(RunCommand(std::string(node) + " " + script + " check " + dir.string()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace render_common
