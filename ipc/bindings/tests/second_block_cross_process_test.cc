// The blob reference across a real process boundary (the child is second_block_test_child.cc):
// BindWithHeaders without headers writes the header list with an array {8, 0} and arrives with its
// receiver, text and remote; copying a script message of two blob entries sends one
// CloneReference on a fresh pipe per entry, whose far ends work, while the source keeps its
// remotes (the child checks that side and says so in its exit code).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "ipc/bindings/second_block/messaging/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/test_support.h"

namespace ipc::bindings {
namespace {

template <typename T>
T Get(const Message& m, uint64_t at) {
  T v;
  std::memcpy(&v, m.data() + at, sizeof(T));
  return v;
}

class BlobHost : public BlobReference {
 public:
  void CloneReference(UnboundReceiver receiver) override { clones.push_back(std::move(receiver)); }
  void AddReceiver(UnboundReceiver) override {}
  void PassHandleAndRemote(IpcHandle destination, UnboundRemote) override { core::Close(destination); }
  void PassValuesHandleAndRemote(uint64_t, uint64_t, IpcHandle destination, UnboundRemote) override {
    core::Close(destination);
  }
  void BindWithHeaders(UnboundReceiver receiver, std::string text, std::vector<HeaderPair> headers,
                       UnboundRemote remote) override {
    bound_receiver = std::move(receiver);
    bound_text = text;
    bound_headers = headers;
    bound_remote = std::move(remote);
  }
  void GetSize(GetSizeCallback callback) override { std::move(callback).Run(0); }
  void ReadRange(uint64_t, uint64_t, ReadRangeCallback callback) override { std::move(callback).Run({}); }
  void GetText(int32_t, GetTextCallback callback) override { std::move(callback).Run(""); }

  std::vector<UnboundReceiver> clones;
  UnboundReceiver bound_receiver;
  std::string bound_text = "none";
  std::vector<HeaderPair> bound_headers = {{"x", "y"}};
  UnboundRemote bound_remote;
};

// The next message on `pipe`, validated and handed to the stub.
Message Serve(BlobReferenceStub* stub, IpcHandle pipe) {
  Message m = testing::ReadWhenThere(pipe);
  Message copy(m.data(), m.size(), {});
  EXPECT_TRUE(m.has_header());
  EXPECT_TRUE(BlobReferenceMessageValidator(&m));
  EXPECT_TRUE(stub->Accept(&m));
  return copy;
}

TEST(SecondBlockCrossProcessTest, BlobReferencesFromAnotherProcess) {
  testing::EnsureTestSetUp();
  base::Process child;
  IpcHandle pipes[3] = {0, 0, 0};
  ASSERT_TRUE(testing::LaunchChildWithPipes(SECOND_BLOCK_TEST_CHILD_PATH, 3, pipes, &child));
  BlobHost host;
  BlobReferenceStub stub(&host);

  // Slot 0: BindWithHeaders, its header list {16, 0; +8 -> {8, 0}}.
  Message bind = Serve(&stub, pipes[0]);
  EXPECT_EQ(bind.method_id(), kBlobReference_BindWithHeadersId);
  const uint64_t list = 32 + 24 + Get<uint64_t>(bind, 32 + 24);
  EXPECT_EQ(Get<uint32_t>(bind, list), 16u);
  const uint64_t array = list + 8 + Get<uint64_t>(bind, list + 8);
  EXPECT_EQ(Get<uint32_t>(bind, array), 8u);
  EXPECT_EQ(Get<uint32_t>(bind, array + 4), 0u);
  EXPECT_TRUE(host.bound_receiver.is_valid());
  EXPECT_EQ(host.bound_text, "bound");
  EXPECT_TRUE(host.bound_headers.empty());
  EXPECT_TRUE(host.bound_remote.is_valid());
  EXPECT_EQ(host.bound_remote.version, 3u);

  // Slots 1 and 2: one CloneReference each, on fresh pipes that carry the child's next call.
  for (uint32_t slot = 1; slot < 3; ++slot) {
    Message clone = Serve(&stub, pipes[slot]);
    EXPECT_EQ(clone.method_id(), kBlobReference_CloneReferenceId);
  }
  ASSERT_EQ(host.clones.size(), 2u);
  EXPECT_NE(host.clones[0].handle, host.clones[1].handle);
  std::vector<UnboundReceiver> fresh = std::move(host.clones);
  host.clones.clear();
  for (UnboundReceiver& receiver : fresh) {
    ASSERT_TRUE(receiver.is_valid());
    Serve(&stub, receiver.handle);
  }
  EXPECT_EQ(host.clones.size(), 2u);
  // Nothing more arrived on the entries' own pipes.
  for (uint32_t slot = 1; slot < 3; ++slot) {
    Message none;
    EXPECT_NE(Message::ReadFrom(pipes[slot], &none, nullptr), core::kOk);
  }
  Message done(0x7e57, 0);
  ASSERT_TRUE(done.WriteTo(pipes[0]));
  int code = -1;
  ASSERT_TRUE(child.WaitForExit(&code));
  EXPECT_EQ(code, 0);
  for (IpcHandle pipe : pipes) core::Close(pipe);
}

}  // namespace
}  // namespace ipc::bindings
