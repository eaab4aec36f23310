/*
 * Sends recorder calls from one thread to another over a message pipe and checks that they arrive
 * complete and in order. The proxy lives on the caller thread and the receiver's stub is served on
 * the callee thread, where TextSink turns each call into a line of text. The test thread drives
 * both through RunOn(), then waits for the sink's event before it compares the lines. Endpoints
 * are created, used and released on their own threads.
 */
#include "render_common/watched_time_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/core/core.h"
#include "render_common/tests/messaging_test_util.h"

namespace render_common {
namespace {

namespace wire = ipc::bindings;

// Every call as text, the event set once `expected` calls arrived.
class TextSink : public WatchedTimeRecorderSink {
 public:
  // `expected` must match the number of calls the test sends. With too few calls arriving the wait
  // never ends, and with more the event is set before the last of them.
  explicit TextSink(size_t expected) : expected_(expected) {}
  void RecordWatchedTime(uint32_t key, int64_t elapsed) override { Add("record " + N(key) + " " + N(elapsed)); }
  void FinalizeWatchedTime(std::vector<uint32_t> keys) override {
    std::string text = "finalize";
    for (uint32_t k : keys) text += " " + N(k);
    Add(text);
  }
  void UpdateUnderflowCount(uint32_t count) override { Add("underflows " + N(count)); }
  void UpdateUnderflowDuration(uint32_t completed, int64_t total) override {
    Add("completed " + N(completed) + " " + N(total));
  }
  void UpdateVideoFrameCounters(uint32_t a, uint32_t b) override { Add("frames " + N(a) + " " + N(b)); }
  void OnCurrentTimestampChanged(int64_t t) override { Add("time " + N(t)); }
  void SendSecondaryProperties(SecondaryPropertiesRecord r) override {
    std::string text = "properties";
    for (int32_t v : r.values) text += " " + N(v);
    Add(text + " " + N(r.natural_size.width) + "x" + N(r.natural_size.height));
  }
  void SetPlaybackFlag(bool value) override { Add("flag " + N(value)); }
  void SetPlaybackTimeValue(int64_t v) override { Add("value " + N(v)); }

  // Returns a copy made under the lock, since calls are added on the callee thread while the test
  // thread reads.
  std::vector<std::string> Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  base::WaitableEvent all_arrived;

 private:
  // Widening to 64 bits keeps large unsigned keys positive: 0xFFFFFFFF prints as 4294967295, not
  // -1.
  static std::string N(int64_t v) { return std::to_string(v); }
  void Add(std::string text) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(text));
    if (calls_.size() == expected_) all_arrived.Signal();
  }
  const size_t expected_;
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// Runs `task` on `thread` and returns once it has finished. Calling it from `thread` itself would
// block forever, as the posted task could not start.
void RunOn(base::Thread& thread, std::function<void()> task) {
  base::WaitableEvent done;
  // Plain pointers to the local `task` and `done` are enough here, because Wait() keeps this frame
  // alive until the task has signalled.
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                      [](std::function<void()>* t, base::WaitableEvent* e) {
                                                                        (*t)();
                                                                        e->Signal();
                                                                      },
                                                                      &task, &done));
  done.Wait();
}

// Every report of a reporter crosses a real pipe in order, with its values intact.
TEST(WatchedTimeRecorderTest, ReportsCrossThePipeInOrder) {
  testing::CountingHandleOps::InitializeCoreForTests();
  IpcHandle near_pipe = 0, far_pipe = 0;
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &near_pipe, &far_pipe), ipc::core::kOk);
  base::Thread caller("caller"), callee("callee");
  ASSERT_TRUE(caller.Start());
  ASSERT_TRUE(callee.Start());

  // Nine calls are made below, and SetPlaybackTimeValue is not among them. Adding or removing one
  // means changing this number and the expected list.
  TextSink sink(9);
  WatchedTimeRecorderReceiver receiver(&sink);
  std::shared_ptr<wire::Endpoint> far, near;
  RunOn(callee, [&] {
    far = wire::Endpoint::Create(far_pipe, wire::WatchedTimeRecorderInterfaceInfo(), callee.task_runner());
    far->Start(receiver.stub());
  });
  std::unique_ptr<WatchedTimeRecorderSink> recorder;
  RunOn(caller, [&] {
    near = wire::Endpoint::Create(near_pipe, wire::WatchedTimeRecorderInterfaceInfo(), caller.task_runner());
    // This side only sends, so it has no stub to receive calls.
    near->Start(nullptr);
    recorder = MakeRecorderProxy(near);
    recorder->RecordWatchedTime(7, 5'000'000);
    // An empty key list must arrive as a call of its own, giving "finalize" with no keys behind
    // it.
    recorder->FinalizeWatchedTime({});
    recorder->FinalizeWatchedTime({3, 0xFFFFFFFFu});
    recorder->UpdateUnderflowCount(2);
    recorder->UpdateUnderflowDuration(1, -4);
    recorder->UpdateVideoFrameCounters(30, 1);
    recorder->OnCurrentTimestampChanged(INT64_MAX);
    SecondaryPropertiesRecord properties;
    // Starts at -1 so that a negative value crosses as well; the eight values run from -1 to 6.
    for (int i = 0; i < 8; ++i) properties.values[i] = i - 1;
    properties.natural_size = {640, 360};
    recorder->SendSecondaryProperties(properties);
    recorder->SetPlaybackFlag(true);
  });
  // RunOn() returns when the calls have been sent, not when they have arrived, so the comparison
  // has to wait for the event.
  sink.all_arrived.Wait();
  EXPECT_EQ(sink.Calls(), (std::vector<std::string>{
                              "record 7 5000000", "finalize", "finalize 3 4294967295", "underflows 2",
                              "completed 1 -4", "frames 30 1", "time 9223372036854775807",
                              "properties -1 0 1 2 3 4 5 6 640x360", "flag 1"}));
  // Without these resets the locals would be destroyed at the end of the test on the test thread,
  // rather than on the threads that use them.
  RunOn(caller, [&] {
    recorder.reset();
    near.reset();
  });
  RunOn(callee, [&] { far.reset(); });
}

}  // namespace
}  // namespace render_common
