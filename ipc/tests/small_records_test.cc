// Node ids as text, route-link descriptions, link-state waiters and the small records of the
// system-call layer.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/core/routing/node_text.h"
#include "ipc/core/small_records.h"
#include "ipc/tests/routing_test_util.h"

namespace ipc {
namespace {

using routing::NodeId;
using routing::NodeIdToText;

TEST(NodeTextTest, BothWordsZeroPadded) {
  struct Case {
    NodeId id;
    const char* text;
  };
  for (const Case& c : {
           // The first word prints before the second, each as sixteen hex digits. {1, 0} therefore
           // puts its 1 in the sixteenth place, followed by sixteen zeros; swapped words or lost
           // padding would change the text.
           Case{{1, 0}, "00000000000000010000000000000000"},
           Case{{0, 0}, "00000000000000000000000000000000"},
           Case{{0xfedcba9876543210, 0xa}, "fedcba9876543210000000000000000a"},
       }) {
    EXPECT_EQ(NodeIdToText(c.id), c.text);
  }
}

TEST(NodeRouteLinkTest, DescriptionAndLinkStateWaiters) {
  using namespace routing;
  using namespace routing::testing;
  // Declared first so that it is destroyed last. The link, route and state references below are
  // released before ~Network compares the count of live driver handles with the count at its
  // start.
  Network net;
  Client& client = net.Connect();
  Ref<NodeLink> link = client.node->GetBrokerLink();
  const uint64_t number = link->memory()->AllocateRouteLinkNumber();
  Ref<Router> router = Router::Create();
  Ref<NodeRouteLink> route =
      link->AddRemoteRouterLink(number, {}, RouteLinkType::kOutward, link->side(), router);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->Describe(), "Outward link from " + NodeIdToText(link->local_id()) + " to " +
                                   NodeIdToText(link->remote_id()) + ", route link " +
                                   std::to_string(number));
  std::vector<int> ran;
  // No link state is set yet, so both waiters are held. SetLinkState later runs them in the order
  // they were added.
  route->WhenLinkStateReady([&] { ran.push_back(1); });
  route->WhenLinkStateReady([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  LinkStateRef state;
  link->memory()->AllocateLinkState([&](LinkStateRef s) { state = std::move(s); });
  // The callback writes to a local and the result is read at once, so this also requires the
  // allocation to have completed before AllocateLinkState returned.
  ASSERT_FALSE(state.is_null());
  route->SetLinkState(kApiContext, state);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  route->WhenLinkStateReady([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));  // ran before returning
  // This router is not among the client's portals, which ~Network closes, so the test has to take
  // it down itself.
  route->Detach();
  router->Close();
}

// A link state named past the end of its buffer, which is mapped here, is no record: the route
// link goes on without one and says so in the log.
TEST(NodeRouteLinkTest, LinkStatePastItsBufferIsLoggedAndLeftOut) {
  using namespace routing;
  using namespace routing::testing;
  Network net;
  Client& client = net.Connect();
  Ref<NodeLink> link = client.node->GetBrokerLink();
  Ref<Router> router = Router::Create();
  Ref<NodeRouteLink> route = link->AddRemoteRouterLink(link->memory()->AllocateRouteLinkNumber(), {},
                                                       RouteLinkType::kOutward, link->side(), router);
  ASSERT_TRUE(route);
  LinkStateRef state;
  link->memory()->AllocateLinkState([&](LinkStateRef s) { state = std::move(s); });
  ASSERT_FALSE(state.is_null());
  // Only the range is wrong: the buffer id is that of a real allocation, while the offset 1u << 30
  // is the 1073741824 expected in the log line.
  const LinkStateRef past{state.memory, {state.descriptor.buffer_id, 1u << 30, 64}, nullptr};
  std::vector<std::string> lines;
  base::SetLogMessageHandler([&](base::LogSeverity severity, const char*, int, std::string_view message) {
    if (severity >= base::LOG_ERROR) lines.emplace_back(message);
    return true;
  });
  route->SetLinkState(kApiContext, past);
  // The handler captures a local vector by reference, so it must be removed before the test ends.
  base::SetLogMessageHandler(nullptr);
  EXPECT_FALSE(route->has_link_state());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("offset 1073741824, 64 bytes of buffer"), std::string::npos) << lines[0];
  // A record inside the buffer is taken as before.
  route->SetLinkState(kApiContext, state);
  EXPECT_TRUE(route->has_link_state());
  route->Detach();
  router->Close();
}

// Builds a block with the length at byte 8 and 16-bit characters from byte 12. The size is
// independent of the length, so a test can make the two disagree: a length of 1 fits a size of 14
// exactly.
std::vector<uint8_t> NameBlock(uint32_t length, size_t size, char16_t fill = u'x') {
  std::vector<uint8_t> block(size, 0);
  if (size >= 12) std::memcpy(block.data() + 8, &length, 4);
  for (size_t at = 12; at + 1 < size; at += 2) std::memcpy(block.data() + at, &fill, 2);
  return block;
}

TEST(EndpointRecordTest, RecoversDescriptorsAndNames) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The registry takes over the read end here, so the test closes only the write end. The record
  // must hand back the same descriptor number, not a duplicate.
  core::RegisterLaunchDescriptor(41, core::ScopedFd(fds[0]));
  core::EndpointRecord from_fd({7, 41}, true);
  EXPECT_EQ(from_fd.endpoint().get(), fds[0]);
  ::close(fds[1]);

  core::RegisterLaunchBytes(42, NameBlock(1, 14, u'q'));
  core::EndpointRecord from_name({0, 42}, true);
  EXPECT_EQ(from_name.channel_name(), u"q");
  EXPECT_FALSE(from_name.endpoint().is_valid());

  // An id that was never registered gives an empty record; it does not end the process.
  core::EndpointRecord unknown({0, 43}, true);
  EXPECT_FALSE(unknown.endpoint().is_valid());
  EXPECT_TRUE(unknown.channel_name().empty());
}

TEST(EndpointRecordDeathTest, MalformedSourcesEndTheProcess) {
  EXPECT_DEATH(core::EndpointRecord({0, 0}, false), "names nothing");
  EXPECT_DEATH(core::EndpointRecord({0, ~uint64_t{0}}, false), "names nothing");
  EXPECT_DEATH(
      {
        core::RegisterLaunchBytes(50, NameBlock(0, 12));
        core::EndpointRecord record({0, 50}, true);
      },
      "malformed");
  // One character needs 12 + 2 = 14 bytes, so 16 leaves two over. The size must match the length
  // exactly, not merely be large enough. Registration happens inside the death statement, so it
  // stays in the child process.
  EXPECT_DEATH(
      {
        core::RegisterLaunchBytes(51, NameBlock(1, 16));
        core::EndpointRecord record({0, 51}, true);
      },
      "malformed");
}

TEST(HandleSlotTest, MovesTheDescriptorAndClosesIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  core::HandleSlot slot{core::ScopedFd(fds[1])};
  slot.tag = 3;
  slot.flag = 1;
  core::HandleSlot moved(std::move(slot));
  EXPECT_EQ(moved.tag, 3);
  EXPECT_EQ(moved.flag, 1);
  EXPECT_EQ(moved.handle.get(), fds[1]);
  // Reads the moved-from slot on purpose: had it kept the descriptor, two slots would close the
  // same number.
  EXPECT_FALSE(slot.handle.is_valid());
  { core::HandleSlot gone(std::move(moved)); }
  // This must directly follow the scope above, because a descriptor opened in between could reuse
  // the number and make fcntl succeed.
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);  // closed with its slot
}

class ThreadOwner : public core::TaskRunnerOwner {
 public:
  explicit ThreadOwner(base::Thread* thread) : thread_(thread) {}
  std::shared_ptr<base::TaskRunner> GetTaskRunner() override { return thread_->task_runner(); }

 private:
  // Not owned: the thread must outlive this object.
  base::Thread* thread_;
};

TEST(PostToOwnerTest, RunsTheBoundTaskOnTheOwnersRunner) {
  base::Thread thread("owner");
  ASSERT_TRUE(thread.Start());
  ThreadOwner owner(&thread);
  base::WaitableEvent done;
  std::string seen_name;
  int seen_value = 0;
  ASSERT_TRUE(core::PostToOwnerTaskRunner(
      owner, base::SourceLocation::Current(),
      [&](int value) {
        seen_value = value;
        seen_name = base::Thread::GetCurrentThreadName();
        // Signalled last, since the waiting test thread reads both results as soon as it wakes.
        done.Signal();
      },
      17));
  done.Wait();
  EXPECT_EQ(seen_value, 17);
  EXPECT_EQ(seen_name, "owner");
}

}  // namespace
}  // namespace ipc
