// Interfaces asked for by name from the render thread, through the process's router and the
// thread's broker, each on a pipe of its own: served by the browser's process channel, by binders
// claimed in this process, or refused.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/interface_routing.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

// Answers each message's text with `prefix` + the text.
class EchoReceiver : public ChannelReceiver {
 public:
  // The log is borrowed, not owned, so it has to outlive each receiver that writes to it.
  EchoReceiver(std::string prefix, testing::EventLog* log) : prefix_(std::move(prefix)), log_(log) {}
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    std::string text;
    // The payload must be exactly one string: a missing string or bytes left after it both return
    // false, with nothing logged and no reply sent.
    if (!payload.String(&text) || !payload.AtEnd()) return false;
    // Logged before the reply goes out, so once a caller has its answer the entry is already there
    // to be counted.
    log_->Add(prefix_ + text);
    PayloadWriter reply;
    reply.String(prefix_ + text);
    responder.Reply(reply.TakeBytes());
    return true;
  }

 private:
  std::string prefix_;
  testing::EventLog* log_;
};

// The reply's text; empty when none came.
std::string CallEcho(PipeRemote& remote, const std::string& text) {
  PayloadWriter payload;
  payload.String(text);
  std::string answer;
  bool answered = false;
  // The callback writes through pointers to the two locals above, so the function stays here,
  // running the loop, until it has been called.
  const bool sent = remote.remote().Call(1, std::move(payload), base::BindOnce(
                                                  [](std::string* answer, bool* answered, std::string reply) {
                                                    PayloadReader reader(reply);
                                                    // A reply with no readable string counts as an empty
                                                    // answer but still ends the wait.
                                                    if (!reader.String(answer)) answer->clear();
                                                    *answered = true;
                                                  },
                                                  &answer, &answered));
  // With no call sent there is no reply to wait for; the refused cases below expect this empty
  // text.
  if (!sent) return std::string();
  EXPECT_TRUE(testing::RunUntil([&] { return answered; }));
  return answer;
}

TEST(InterfaceRequestsTest, RendererAsksThroughTheRouterAndTheBroker) {
  testing::PageHarness harness;
  testing::EventLog browser_binds, local_binds;
  // Returning null refuses the name, before anything is logged. For a served name the log gets the
  // name here and the text later from the receiver, so one "hi" to test.Echo adds two entries:
  // "test.Echo" and "browser:hi".
  harness.bind_process_receiver = [&](const std::string& name) -> std::unique_ptr<ChannelReceiver> {
    if (name != "test.Echo") return nullptr;
    browser_binds.Add(name);
    return std::make_unique<EchoReceiver>("browser:", &browser_binds);
  };
  // Served in this process, for names claimed on the router's override endpoint or the broker.
  PipeInterfaceServer local(base::BindRepeating(
      [](testing::EventLog* log, const std::string& name) -> std::unique_ptr<ChannelReceiver> {
        // The name goes into the prefix, so the reply proves which name reached this server. The
        // bind itself is not logged, only the message.
        return std::make_unique<EchoReceiver>("local:" + name + ":", log);
      },
      &local_binds));
  InterfaceRequestRouter& router = ProcessInterfaceRequestRouter();
  ThreadInterfaceBroker& broker = GetThreadInterfaceBroker();
  // The name is claimed once for each route, since the cases ask for it both through the router
  // and through the broker.
  ASSERT_TRUE(router.override_endpoint()->RegisterOverrideName("test.Claimed", local.BinderFor("test.Claimed")));
  broker.SetBinder("test.Claimed", local.BinderFor("test.Claimed"));

  struct Case {
    const char* what;
    bool through_router;
    const char* name;
    std::string reply;  // empty: refused, the remote disconnects
  };
  const Case cases[] = {
      {"router to the browser", true, "test.Echo", "browser:hi"},
      {"broker to the browser", false, "test.Echo", "browser:hi"},
      {"router to a claimed name", true, "test.Claimed", "local:test.Claimed:hi"},
      {"broker to its own binder", false, "test.Claimed", "local:test.Claimed:hi"},
      {"router to a name nobody serves", true, "test.Missing", ""},
      {"broker to a name nobody serves", false, "test.Missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The logs keep growing over the cases, so each case checks the difference from its own start.
    const size_t browser_before = browser_binds.size(), local_before = local_binds.size();
    PipeRemote remote = c.through_router ? router.GetInterface(c.name) : broker.GetInterface(c.name);
    if (c.reply.empty()) {
      // A refused request still returns a remote; the refusal shows only as a later disconnect,
      // which the loop has to run to deliver.
      EXPECT_TRUE(testing::RunUntil([&] { return !remote.is_connected(); }));
      EXPECT_EQ(CallEcho(remote, "hi"), "");
      EXPECT_EQ(browser_binds.size(), browser_before);
      continue;
    }
    EXPECT_EQ(CallEcho(remote, "hi"), c.reply);
    const bool local_name = std::string(c.name) == "test.Claimed";
    // One bind and one message on the side that served it, none on the other.
    EXPECT_EQ(browser_binds.size(), browser_before + (local_name ? 0 : 2));
    // One entry here against two for the browser, because the local factory logs no bind.
    EXPECT_EQ(local_binds.size(), local_before + (local_name ? 1 : 0));
  }
  // The router and broker belong to the process and the thread, not to this test, so both claims
  // on the local server are withdrawn before it goes away.
  EXPECT_TRUE(router.override_endpoint()->UnregisterOverrideName("test.Claimed"));
  broker.SetBinder("test.Claimed", InterfacePipeBinder());
}

TEST(InterfaceRequestsTest, APipeClosedByTheAskingSideIsDroppedByTheServingOne) {
  testing::PageHarness harness;
  testing::EventLog log;
  PipeInterfaceServer server(base::BindRepeating(
      [](testing::EventLog* log, const std::string& name) -> std::unique_ptr<ChannelReceiver> {
        return std::make_unique<EchoReceiver>("", log);
      },
      &log));
  GetThreadInterfaceBroker().SetBinder("test.Served", server.BinderFor("test.Served"));
  {
    // The remote lives only in this block; leaving it closes the asking end of the pipe.
    PipeRemote remote = GetThreadInterfaceBroker().GetInterface("test.Served");
    EXPECT_EQ(CallEcho(remote, "x"), "x");
    EXPECT_EQ(server.channel_count(), 1u);
  }
  // The server learns of the closing through the loop, so the count is waited for, not read at
  // once.
  EXPECT_TRUE(testing::RunUntil([&] { return server.channel_count() == 0; }));
  GetThreadInterfaceBroker().SetBinder("test.Served", InterfacePipeBinder());
}

}  // namespace
}  // namespace engine
