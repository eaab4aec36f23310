// The second block's corpus: every file of BRONTILE_SECOND_BLOCK_CORPUS named
// <any>.<Interface>.<ordinal>[.reply].e<N> is one params (or reply) payload, its top struct at byte
// 0, giving validation error N (0: it passes). A passing one reaches the recording implementation
// (or callback) once, and what arrived, written and read again, writes the same bytes twice; an
// e17 one passes validation and its reader refuses it, naming that ordinal. Files named otherwise
// are fuzzer inputs (second_block_input.h): fed, they refuse at most once and crash nothing.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/second_block_input.h"
#include "ipc/bindings/tests/test_support.h"

namespace ipc::bindings {
namespace {

struct CorpusName {
  std::string interface_name;
  uint32_t ordinal = 0;
  bool reply = false;
  int32_t error = 0;
};

// False for a name not of the corpus's form.
bool ParseName(const std::string& name, CorpusName* out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1) parts.push_back(name.substr(start, dot - start));
  parts.push_back(name.substr(start));
  if (parts.size() < 4) return false;
  const std::string& error = parts.back();
  if (error.size() < 2 || error[0] != 'e' || error.find_first_not_of("0123456789", 1) != std::string::npos) return false;
  out->error = std::atoi(error.c_str() + 1);
  size_t i = parts.size() - 2;
  out->reply = parts[i] == "reply";
  if (out->reply) --i;
  if (i < 2 || parts[i].empty() || parts[i].find_first_not_of("0123456789") != std::string::npos) return false;
  out->ordinal = static_cast<uint32_t>(std::atoi(parts[i].c_str()));
  out->interface_name = parts[i - 1];
  return true;
}

std::string Bytes(const Message& m) { return std::string(reinterpret_cast<const char*>(m.payload()), m.size() - kMessageHeaderSize); }

void CheckNamedFile(const CorpusName& name, const std::string& bytes) {
  const RecordedMethod* method = FindRecordedMethod(testing::SecondBlockRecordedMethods(), name.interface_name, name.ordinal);
  ASSERT_NE(method, nullptr) << "no method " << name.interface_name << " " << name.ordinal;
  ASSERT_TRUE(!name.reply || method->has_reply) << "a reply of a method without one";
  Message m = testing::SecondBlockMessage(*method, name.reply, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  testing::ReportWatch watch;
  const bool valid = name.reply ? ValidateResponseForInterface(&m, method->info()) : ValidateMessageForInterface(&m, method->info());
  if (name.error != 0 && name.error != 17) {
    EXPECT_FALSE(valid);
    ASSERT_EQ(watch.reports().size(), 1u);
    EXPECT_EQ(watch.reports()[0].code, name.error);
    return;
  }
  ASSERT_TRUE(valid);
  EXPECT_TRUE(watch.reports().empty());
  int calls = 0;
  Message rewritten(method->method_id, m.flags());
  const bool read = testing::RunRecorded(*method, name.reply, &m, &calls, &rewritten);
  if (name.error == 17) {
    EXPECT_FALSE(read);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(watch.reports().size(), 1u);
    EXPECT_EQ(watch.reports()[0].code, 17);
    EXPECT_EQ(watch.reports()[0].ordinal, name.ordinal);
    EXPECT_EQ(watch.reports()[0].is_response, name.reply);
    return;
  }
  ASSERT_TRUE(read);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(testing::RewritesTheSame(*method, name.reply, rewritten)) << Bytes(rewritten).size();
}

TEST(SecondBlockCorpusTest, EveryFileGivesItsError) {
  const char* dir = std::getenv("BRONTILE_SECOND_BLOCK_CORPUS");
  if (dir == nullptr) GTEST_SKIP() << "BRONTILE_SECOND_BLOCK_CORPUS is not set";
  testing::EnsureTestSetUp();
  size_t named = 0, others = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    CorpusName name;
    if (ParseName(file, &name)) {
      CheckNamedFile(name, bytes);
      ++named;
    } else {
      testing::ReportWatch watch;
      testing::FeedSecondBlockInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      EXPECT_LE(watch.reports().size(), 1u);
      ++others;
    }
  }
  EXPECT_GT(named + others, 0u);
}

}  // namespace
}  // namespace ipc::bindings
