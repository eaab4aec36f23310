// The page set-up interface across a real process boundary: the child's page and frame setup
// records arrive with every field intact (written again, they give the sender's bytes), a
// {0, 0} frame token is refused with its code and ordinal and never reaches the implementation,
// and a receiver sent beside a record carries the pipe's waiting message.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/render_frames/bindings.h"
#include "ipc/bindings/tests/render_frames_input.h"
#include "ipc/bindings/tests/test_support.h"
#include "render_common/tests/frame_setup_samples.h"
#include "render_common/tests/wire_test_util.h"

namespace ipc::bindings {
namespace {

using render_common::FrameSetupRecord;
using render_common::PageSetupRecord;

IpcHandle LaunchChild(base::Process* child) {
  int sockets[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(sockets[1], 3);
  *child = base::LaunchProcess(
      {RENDER_FRAMES_TEST_CHILD_PATH, std::string("--") + core::kEndpointSwitch + "=3"}, options);
  ::close(sockets[1]);
  IpcHandle invitation = 0;
  EXPECT_EQ(core::CreateInvitation(nullptr, &invitation), core::kOk);
  const uint32_t slot = 0;
  IpcHandle pipe = 0;
  EXPECT_EQ(core::AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe), core::kOk);
  core::PlatformHandleRecord handle{sizeof(handle), core::kPlatformHandleFd,
                                    static_cast<uint64_t>(sockets[0])};
  core::TransportEndpointRecord endpoint{sizeof(endpoint), 0, 1, 0, &handle};
  EXPECT_EQ(core::SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr), core::kOk);
  return pipe;
}

// A record's wire bytes: equal bytes mean every field survived.
template <typename Record, typename Serialize>
std::vector<uint8_t> Bytes(Record& record, Serialize serialize) {
  Message m = render_common::testing::Written([&](PayloadFragment* f) { serialize(record, f); });
  return std::vector<uint8_t>(m.payload(), m.data() + m.size());
}

class PageSetupImpl : public PageSetupInterface {
 public:
  void BindEndpointPair(PendingAssociated, PendingAssociated) override { ++pairs; }
  void SetUpPage(std::unique_ptr<PageSetupRecord> record) override {
    pages.push_back(std::move(record));
  }
  void SetUpFrame(std::unique_ptr<FrameSetupRecord> record) override {
    frames.push_back(std::move(record));
  }
  void BindReceiverWithRecord(InterfaceEndpoint receiver,
                              std::unique_ptr<FrameSetupRecord> record) override {
    receivers.push_back(std::move(receiver));
    bound_records.push_back(std::move(record));
  }
  int pairs = 0;
  std::vector<std::unique_ptr<PageSetupRecord>> pages;
  std::vector<std::unique_ptr<FrameSetupRecord>> frames;
  std::vector<InterfaceEndpoint> receivers;
  std::vector<std::unique_ptr<FrameSetupRecord>> bound_records;
  std::shared_ptr<Endpoint> callee;
};

TEST(RenderFramesBindingsTest, PageAndFrameSetupCrossTheProcessBoundaryIntact) {
  testing::EnsureTestSetUp();
  testing::ReportWatch watch;
  base::Process child;
  const IpcHandle pipe = LaunchChild(&child);
  ASSERT_TRUE(child.IsValid());
  PageSetupImpl impl;
  PageSetupInterfaceStub stub(&impl);
  base::Thread thread("parent page setup callee");
  ASSERT_TRUE(thread.Start());
  base::WaitableEvent closed;
  testing::RunOn(thread, [&] {
    impl.callee = Endpoint::Create(pipe, PageSetupInterfaceInfo(), thread.task_runner());
    impl.callee->set_close_handler([&] { closed.Signal(); });
    impl.callee->Start(&stub);
  });
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0);
  closed.Wait();
  testing::RunOn(thread, [&] { impl.callee.reset(); });

  ASSERT_EQ(impl.pages.size(), 1u);
  auto expected_page = render_common::testing::FullPage();
  EXPECT_EQ(Bytes(*impl.pages[0], render_common::SerializePageSetupRecord),
            Bytes(*expected_page, render_common::SerializePageSetupRecord));
  EXPECT_EQ(impl.pages[0]->text_1, "page");
  // The zeroed frame token: refused, one report, ordinal 2, no call.
  ASSERT_EQ(impl.frames.size(), 1u);
  auto expected_frame = render_common::testing::FullFrame();
  EXPECT_EQ(Bytes(*impl.frames[0], render_common::SerializeFrameSetupRecord),
            Bytes(*expected_frame, render_common::SerializeFrameSetupRecord));
  const auto reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].interface_name, kPageSetupInterfaceName);
  EXPECT_EQ(reports[0].ordinal, 2u);
  EXPECT_FALSE(reports[0].is_response);
  // The receiver beside its record: the record intact, the pipe's message waiting.
  ASSERT_EQ(impl.receivers.size(), 1u);
  ASSERT_EQ(impl.bound_records.size(), 1u);
  auto again = render_common::testing::FullFrame();
  EXPECT_EQ(Bytes(*impl.bound_records[0], render_common::SerializeFrameSetupRecord),
            Bytes(*again, render_common::SerializeFrameSetupRecord));
  ASSERT_TRUE(impl.receivers[0].valid());
  EXPECT_EQ(testing::ReadWhenThere(impl.receivers[0].handle()).method_id(), 0x1001u);
  EXPECT_EQ(impl.pairs, 0);
}

// Inputs of the page set-up fuzzer: each is handled or refused with one report at most.
TEST(RenderFramesCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  const char* dir = std::getenv("BRONTILE_RENDER_FRAMES_BINDINGS_CORPUS");
  if (dir == nullptr || *dir == '\0') {
    GTEST_SKIP() << "BRONTILE_RENDER_FRAMES_BINDINGS_CORPUS is not set";
  }
  testing::EnsureTestSetUp();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    testing::ReportWatch watch;
    testing::FeedPageSetupInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_LE(watch.reports().size(), 1u);
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace ipc::bindings
