// The start call's record: written and read back with its pipes, and refused when it is not one
// whole record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/common/utility_start_params.h"
#include "fuzz/corpus_files.h"
#include "fuzz/utility/utility_params_input.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

// Brings up the IPC core that the pipes need. The static local initializes it once per process,
// while the ASSERT runs for each test and keeps its body from running if that failed.
class UtilityStartParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool core = ipc::core::InitializeIpcCore();
    ASSERT_TRUE(core);
  }
};

TEST_F(UtilityStartParamsTest, RoundTripCarriesTheListsAndThePipes) {
  UtilityStartParams params;
  params.script_path = base::FilePath("/app/child.js");
  // The empty string in the middle must come back as an entry of its own, neither dropped nor
  // merged with its neighbours.
  params.script_args = {"one", "", "three"};
  params.runtime_args = {"--trace-warnings"};
  auto [mine, theirs] = MessagePortEndpoint::CreatePair();
  params.port = std::move(theirs);
  ipc::core::IpcHandle far = 0;
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &params.host_resolver, &far), ipc::core::kOk);
  PayloadWriter writer;
  WriteUtilityStartParams(&params, &writer);
  // Writing moves the pipes out of `params`, which is why it takes a pointer: the port turns
  // invalid and the handle 0, and the writer holds them now.
  EXPECT_FALSE(params.port.is_valid());
  EXPECT_EQ(params.host_resolver, 0u);
  // Two handles for three pipe slots: url_loader_factory was never set, adds no handle, and reads
  // back as 0 below.
  ASSERT_EQ(writer.handles().size(), 2u);

  // The reader takes its handles through a non-const pointer, so it gets a copy of the writer's
  // list.
  std::vector<ipc::core::IpcHandle> handles = writer.handles();
  PayloadReader reader(writer.bytes(), &handles);
  UtilityStartParams read;
  ASSERT_TRUE(ReadUtilityStartParams(&reader, &read));
  EXPECT_EQ(read.script_path.value(), "/app/child.js");
  EXPECT_EQ(read.script_args, (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(read.runtime_args, (std::vector<std::string>{"--trace-warnings"}));
  EXPECT_TRUE(read.port.is_valid());
  EXPECT_EQ(read.url_loader_factory, 0u);
  EXPECT_NE(read.host_resolver, 0u);
  ipc::core::Close(far);
}

TEST_F(UtilityStartParamsTest, AnythingButOneWholeRecordIsRefused) {
  UtilityStartParams params;
  params.script_path = base::FilePath("/a.js");
  params.script_args = {"x"};
  PayloadWriter writer;
  WriteUtilityStartParams(&params, &writer);
  const std::string whole = writer.bytes();
  // The cuts follow the record's layout. The path "/a.js" takes 4 bytes of length and 5 of text,
  // so 6 bytes end inside it and 9 end right after it, where the four 0xff bytes become a list
  // count. The last case turns the final byte, an empty pipe slot, into a filled one while the
  // reader has no handles.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut in the path", whole.substr(0, 6)},
      {"cut before the pipe slots", whole.substr(0, whole.size() - 3)},
      {"a byte after the end", whole + '\0'},
      {"a list longer than any message", whole.substr(0, 9) + std::string("\xff\xff\xff\xff", 4)},
      {"a pipe slot without its pipe", whole.substr(0, whole.size() - 1) + '\1' + std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    std::vector<ipc::core::IpcHandle> none;
    PayloadReader reader(c.bytes, &none);
    UtilityStartParams read;
    EXPECT_FALSE(ReadUtilityStartParams(&reader, &read)) << c.name;
  }
}

TEST(UtilityStartParamsCorpusTest, ReadsEveryCorpusFile) {
  const char* directory = std::getenv("BRONTILE_UTILITY_PARAMS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_UTILITY_PARAMS_CORPUS is not set";
  // At least one file must be found, so a set variable that names an empty directory fails.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) { fuzz::FeedUtilityParams(data, size); }),
            0u);
}

}  // namespace
}  // namespace engine
