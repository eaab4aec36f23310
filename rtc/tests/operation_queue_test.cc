#include "rtc/signaling/operation_queue.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "gtest/gtest.h"

namespace rtc {
namespace {

// Stands in for the queue's owner: the operations reach it through weak references.
struct Owner {
  std::vector<std::string> served;
  base::WeakReferenceFactory<Owner> weak{this};
};

enum class Finish { kHold, kInline, kDropInRun };

// Records what happens to it in `log`; holds its completion for the test (kHold), completes
// inside Run (kInline) or lets its completion go unrun inside Run (kDropInRun).
class RecordingOperation : public QueuedOperation {
 public:
  RecordingOperation(std::string name, Finish finish, QueueCompletion completion, std::vector<std::string>* log,
                     std::map<std::string, QueueCompletion>* held, base::WeakReference<Owner> owner)
      : name_(std::move(name)),
        finish_(finish),
        completion_(std::move(completion)),
        log_(log),
        held_(held),
        owner_(std::move(owner)) {}
  ~RecordingOperation() override { log_->push_back(name_ + " destroyed"); }

  void Run() override {
    Owner* owner = owner_.get();
    log_->push_back(name_ + (owner ? " run" : " run, owner gone"));
    if (owner) owner->served.push_back(name_);
    if (!owner || finish_ == Finish::kInline) {
      completion_();
      // Still alive: the queue keeps an operation until its Run returns.
      log_->push_back(name_ + " returned");
      return;
    }
    if (finish_ == Finish::kDropInRun) {
      QueueCompletion dropped = std::move(completion_);
      return;
    }
    (*held_)[name_] = std::move(completion_);
  }
  void OnCompletionDropped() override { log_->push_back(name_ + " failed"); }

 private:
  std::string name_;
  Finish finish_;
  QueueCompletion completion_;
  std::vector<std::string>* log_;
  std::map<std::string, QueueCompletion>* held_;
  base::WeakReference<Owner> owner_;
};

class OperationQueueTest : public ::testing::Test {
 protected:
  void Add(const std::string& name, Finish finish = Finish::kHold) {
    queue_->Enqueue([&](QueueCompletion completion) {
      return std::make_unique<RecordingOperation>(name, finish, std::move(completion), &log_, &held_,
                                                  owner_->weak.GetWeakReference());
    });
  }
  void Complete(const std::string& name) {
    QueueCompletion completion = held_.at(name);
    held_.erase(name);
    completion();
  }
  std::vector<std::string> TakeLog() { return std::exchange(log_, {}); }

  std::unique_ptr<Owner> owner_ = std::make_unique<Owner>();
  base::RefPtr<OperationQueue> queue_ = OperationQueue::Create();
  std::vector<std::string> log_;
  std::map<std::string, QueueCompletion> held_;
};

TEST_F(OperationQueueTest, OneOperationRunsAtATimeInOrder) {
  Add("a");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a run"}));  // before Enqueue returned
  Add("b");
  Add("c");
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(queue_->size(), 3u);
  Complete("a");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a destroyed", "b run"}));
  Complete("b");
  Complete("c");
  EXPECT_EQ(owner_->served, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(queue_->empty());
}

TEST_F(OperationQueueTest, InlineCompletionRunsTheNextInsideIt) {
  Add("a", Finish::kHold);
  Add("b", Finish::kInline);
  Add("c", Finish::kHold);
  TakeLog();
  Complete("a");
  // b completes inside its Run, so c starts before b's Run has returned; b is destroyed after.
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"a destroyed", "b run", "c run", "b returned", "b destroyed"}));
}

TEST_F(OperationQueueTest, EmptyCallbackRunsOnceAfterTheLastAndCanBeReplaced) {
  int first = 0, second = 0;
  // Marks when its last copy (the one the queue keeps) is destroyed.
  auto first_destroyed = std::make_shared<bool>(false);
  struct Tracked {
    int* calls;
    std::shared_ptr<bool> destroyed;
    Tracked(int* c, std::shared_ptr<bool> d) : calls(c), destroyed(std::move(d)) {}
    Tracked(const Tracked&) = default;
    ~Tracked() {
      if (destroyed.use_count() == 2) *destroyed = true;  // the last copy besides the test's
    }
    void operator()() const { ++*calls; }
  };
  queue_->SetQueueEmptyCallback(Tracked(&first, first_destroyed));
  Add("a");
  Add("b");
  EXPECT_EQ(first, 0);  // adding does not call it
  Complete("a");
  EXPECT_EQ(first, 0);  // a had a successor
  Complete("b");
  EXPECT_EQ(first, 1);
  Add("c", Finish::kInline);
  EXPECT_EQ(first, 2);

  queue_->SetQueueEmptyCallback([&second] { ++second; });
  EXPECT_TRUE(*first_destroyed);
  Add("d", Finish::kInline);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
}

TEST_F(OperationQueueTest, OutlivesItsOwnerUntilTheLastCompletionGoes) {
  Add("running");
  Add("waiting1", Finish::kInline);
  Add("waiting2", Finish::kInline);
  TakeLog();
  owner_.reset();
  queue_.reset();  // the completions still hold the queue
  Complete("running");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"running destroyed", "waiting1 run, owner gone",
                                                 "waiting2 run, owner gone", "waiting2 returned",
                                                 "waiting2 destroyed", "waiting1 returned", "waiting1 destroyed"}));
  // The queue went with the last completion; a leak or a use after free shows under the sanitizer.
}

TEST_F(OperationQueueTest, ADroppedCompletionFailsItsOperationAndTheNextRuns) {
  Add("held");
  Add("dropped-in-run", Finish::kDropInRun);
  Add("last");
  TakeLog();
  // The running operation's completion is lost without being invoked (the holder went away).
  {
    QueueCompletion lost = std::move(held_.at("held"));
    held_.erase("held");
  }
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"held failed", "held destroyed", "dropped-in-run run",
                                                 "dropped-in-run failed", "last run", "dropped-in-run destroyed"}));
  Complete("last");
  EXPECT_TRUE(queue_->empty());
  EXPECT_EQ(owner_->served, (std::vector<std::string>{"held", "dropped-in-run", "last"}));
}

// An operation that lets go of its completion at once: it can never complete, so when its turn
// comes it fails in place of running.
class ForgetfulOperation : public QueuedOperation {
 public:
  explicit ForgetfulOperation(std::vector<std::string>* log) : log_(log) {}
  void Run() override { log_->push_back("forgetful run"); }
  void OnCompletionDropped() override { log_->push_back("forgetful failed"); }

 private:
  std::vector<std::string>* log_;
};

TEST_F(OperationQueueTest, AWaitingOperationThatLostItsCompletionFailsOnItsTurn) {
  int emptied = 0;
  queue_->SetQueueEmptyCallback([&emptied] { ++emptied; });
  Add("a");
  queue_->Enqueue([&](QueueCompletion) { return std::make_unique<ForgetfulOperation>(&log_); });
  TakeLog();
  Complete("a");
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"a destroyed", "forgetful failed"}));
  EXPECT_TRUE(queue_->empty());
  EXPECT_EQ(emptied, 1);
}

TEST_F(OperationQueueTest, ASecondCompletionIsIgnored) {
  Add("a");
  Add("b");
  QueueCompletion first = held_.at("a");
  Complete("a");
  first();  // a is done; b keeps running
  EXPECT_EQ(queue_->size(), 1u);
  EXPECT_EQ(held_.count("b"), 1u);
  Complete("b");
  EXPECT_TRUE(queue_->empty());
}

}  // namespace
}  // namespace rtc
