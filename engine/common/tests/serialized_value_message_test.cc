// A message's ports on a channel: written and read back as the pipes the payload carries, and
// refused when the payload names more ports than a message carries or a handle it does not carry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/common/serialized_value_message.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

class MessagePortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool core = ipc::core::InitializeIpcCore();
    ASSERT_TRUE(core);
  }
};

bool PeerClosed(const MessagePortEndpoint& end) {
  ipc::core::HandleSignalsState state{};
  return ipc::core::QueryHandleSignals(end.handle(), &state) == ipc::core::kOk &&
         (state.satisfied & ipc::core::kSignalPeerClosed);
}

TEST_F(MessagePortsTest, PortsTravelAsTheHandlesOfThePayload) {
  auto [mine_a, sent_a] = MessagePortEndpoint::CreatePair();
  auto [mine_b, sent_b] = MessagePortEndpoint::CreatePair();
  const ipc::core::IpcHandle a = sent_a.handle(), b = sent_b.handle();
  std::vector<MessagePortEndpoint> ports;
  ports.push_back(std::move(sent_a));
  ports.push_back(std::move(sent_b));
  PayloadWriter writer;
  WriteMessagePorts(&ports, &writer);
  writer.U32(7);
  EXPECT_TRUE(ports.empty());
  ASSERT_EQ(writer.handles(), (std::vector<ipc::core::IpcHandle>{a, b}));

  std::vector<ipc::core::IpcHandle> handles = writer.handles();
  PayloadReader reader(writer.bytes(), &handles);
  std::vector<MessagePortEndpoint> read;
  ASSERT_TRUE(ReadMessagePorts(&reader, &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].handle(), a);
  EXPECT_EQ(read[1].handle(), b);
  // What follows the ports is the caller's.
  uint32_t after = 0;
  EXPECT_TRUE(reader.U32(&after) && after == 7 && reader.AtEnd());

  // No ports: a count of none.
  PayloadWriter none;
  std::vector<MessagePortEndpoint> empty;
  WriteMessagePorts(&empty, &none);
  PayloadReader none_reader(none.bytes());
  EXPECT_TRUE(ReadMessagePorts(&none_reader, &read));
  EXPECT_TRUE(read.empty());
  EXPECT_TRUE(none_reader.AtEnd());
}

// A payload that names a port it does not carry is refused, and the ports read before the bad
// one close with the list they were read into. A count over the bound is refused before any pipe
// is taken.
TEST_F(MessagePortsTest, APortThePayloadDoesNotCarryIsRefused) {
  struct Case {
    const char* what;
    std::function<void(PayloadWriter*, ipc::core::IpcHandle)> write;
    bool pipe_taken;  // whether the reader took the pipe before it refused
  };
  const Case cases[] = {
      {"no count", [](PayloadWriter* p, ipc::core::IpcHandle h) { p->handles().push_back(h); }, false},
      {"an index past its handles", [](PayloadWriter* p, ipc::core::IpcHandle h) { p->U32(2).Handle(h).U32(1); },
       true},
      {"a handle named twice", [](PayloadWriter* p, ipc::core::IpcHandle h) { p->U32(2).Handle(h).U32(0); }, true},
      {"fewer handles than the count", [](PayloadWriter* p, ipc::core::IpcHandle h) { p->U32(2).Handle(h); }, true},
      {"more ports than a message carries",
       [](PayloadWriter* p, ipc::core::IpcHandle h) { p->U32(kMaxMessagePorts + 1).Handle(h); }, false},
  };
  for (const Case& c : cases) {
    auto [mine, sent] = MessagePortEndpoint::CreatePair();
    PayloadWriter writer;
    c.write(&writer, sent.TakeHandle());
    std::vector<ipc::core::IpcHandle> handles = writer.handles();
    PayloadReader reader(writer.bytes(), &handles);
    {
      std::vector<MessagePortEndpoint> read;
      EXPECT_FALSE(ReadMessagePorts(&reader, &read)) << c.what;
    }
    // A pipe the reader did not take is still the payload's to close.
    const std::vector<ipc::core::IpcHandle> left = reader.TakeHandles();
    ASSERT_EQ(left.size(), 1u) << c.what;
    EXPECT_EQ(left[0] == 0, c.pipe_taken) << c.what;
    if (left[0] != 0) ipc::core::Close(left[0]);
    EXPECT_TRUE(PeerClosed(mine)) << c.what;
  }
}

}  // namespace
}  // namespace engine
