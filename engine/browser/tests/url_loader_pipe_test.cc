// The two ends of a load: the consumer's calls reach the loader in order on the loader's sequence
// (those made before it binds as soon as it does), the consumer's going away runs the disconnect
// handler once, and nothing reaches a receiver that was reset.
#include "engine/browser/url_loader_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/task/message_loop.h"

namespace engine {
namespace {

class RecordingLoader : public UrlLoaderControl {
 public:
  void FollowRedirect(FollowRedirectArgs) override { calls.push_back("redirect"); }
  void SetPriority(int32_t priority, int32_t intra_priority) override {
    calls.push_back("priority " + std::to_string(priority) + " " + std::to_string(intra_priority));
  }
  void PauseReadingBodyFromNet() override { calls.push_back("pause"); }
  void ResumeReadingBodyFromNet() override { calls.push_back("resume"); }
  std::vector<std::string> calls;
};

TEST(UrlLoaderPipeTest, CallsAndTheDisconnectionReachTheLoaderOnItsSequence) {
  base::MessageLoop loop;
  auto [remote, pending] = CreateUrlLoaderPipe();
  EXPECT_TRUE(remote.is_bound());
  EXPECT_TRUE(pending.is_valid());
  remote.SetPriority(3, 1);
  RecordingLoader loader;
  UrlLoaderReceiver receiver(&loader);
  int disconnects = 0;
  receiver.Bind(std::move(pending));
  receiver.set_disconnect_handler(base::BindOnce([](int* count) { ++*count; }, &disconnects));
  remote.PauseReadingBodyFromNet();
  remote.ResumeReadingBodyFromNet();
  remote.FollowRedirect();
  EXPECT_TRUE(loader.calls.empty()) << "calls wait for a task of the loader's sequence";
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(loader.calls, (std::vector<std::string>{"priority 3 1", "pause", "resume", "redirect"}));
  remote.reset();
  remote.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(receiver.is_bound());
}

TEST(UrlLoaderPipeTest, EitherEndMayGoFirst) {
  base::MessageLoop loop;
  RecordingLoader loader;
  // The consumer gone before the loader binds: the handler runs once it has.
  {
    auto [remote, pending] = CreateUrlLoaderPipe();
    remote.SetPriority(1, 0);
    remote.reset();
    UrlLoaderReceiver receiver(&loader);
    bool disconnected = false;
    receiver.Bind(std::move(pending));
    receiver.set_disconnect_handler(base::BindOnce([](bool* flag) { *flag = true; }, &disconnected));
    base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(disconnected);
    EXPECT_TRUE(loader.calls.empty()) << "the calls of a consumer that went are dropped";
  }
  // The loader's end reset: later calls and the disconnection reach nothing.
  {
    auto [remote, pending] = CreateUrlLoaderPipe();
    UrlLoaderReceiver receiver(&loader);
    bool disconnected = false;
    receiver.Bind(std::move(pending));
    receiver.set_disconnect_handler(base::BindOnce([](bool* flag) { *flag = true; }, &disconnected));
    remote.FollowRedirect();
    receiver.reset();
    remote.reset();
    base::RunLoop().RunUntilIdle();
    EXPECT_FALSE(disconnected);
    EXPECT_TRUE(loader.calls.empty());
  }
  // An unbound pending end binds nothing.
  UrlLoaderReceiver receiver(&loader);
  receiver.Bind(PendingUrlLoaderReceiver());
  EXPECT_FALSE(receiver.is_bound());
}

}  // namespace
}  // namespace engine
