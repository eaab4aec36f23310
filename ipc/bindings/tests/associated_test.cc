// Associated interfaces over one real pipe, each side on its own thread: arrival order across the
// pipe's interfaces, ends sent in messages and bound on the far side, closes of one interface
// only, synchronous calls, and the refusals (an end named twice, an id never announced).
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using testing::RunOn;

// What arrived, across all interfaces of the far side, in order.
struct Log {
  std::mutex lock;
  std::vector<int> values;
  base::WaitableEvent changed{base::WaitableEvent::ResetPolicy::AUTOMATIC};
  void Add(int v) {
    {
      std::lock_guard guard(lock);
      values.push_back(v);
    }
    changed.Signal();
  }
  // Waits until `n` values are there.
  std::vector<int> WaitFor(size_t n) {
    for (;;) {
      {
        std::lock_guard guard(lock);
        if (values.size() >= n) return values;
      }
      changed.Wait();
    }
  }
};

class Leaf : public TestLeaf {
 public:
  explicit Leaf(Log* log) : log_(log) {}
  void Record(int32_t value) override { log_->Add(value); }
  void Square(int32_t value, SquareCallback callback) override {
    std::move(callback).Run(value * value);
  }

 private:
  Log* log_;
};

class Hub : public TestHub {
 public:
  Hub(Log* log, base::Thread* thread) : log_(log), thread_(thread) {}
  void Record(int32_t value) override { log_->Add(value); }
  void Attach(PendingAssociated leaf) override {
    leaves.push_back(leaf.Bind(TestLeafInfo(), &leaf_stub_));
    if (leaves.back()) {
      leaves.back()->set_close_handler([this] { log_->Add(-1); });
    }
    log_->Add(leaves.back() ? 1000 : -1000);
  }
  void Offer(PendingAssociated leaf) override {
    offered = leaf.Bind(TestLeafInfo(), nullptr);
    if (offered) {
      TestLeafProxy proxy(offered);
      proxy.Record(77);
    }
  }
  void AttachTwo(PendingAssociated, PendingAssociated) override { log_->Add(-2000); }

  std::vector<std::shared_ptr<Endpoint>> leaves;
  std::shared_ptr<Endpoint> offered;

 private:
  Log* log_;
  base::Thread* thread_;
  Leaf leaf_impl_{log_};
  TestLeafStub leaf_stub_{&leaf_impl_};
};

class AssociatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureTestSetUp();
    ASSERT_TRUE(far_thread_.Start());
    ASSERT_TRUE(near_thread_.Start());
    IpcHandle a = 0, b = 0;
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &a, &b), core::kOk);
    RunOn(far_thread_, [&] {
      far_ = Endpoint::Create(b, TestHubInfo(), far_thread_.task_runner());
      far_->Start(&hub_stub_);
    });
    RunOn(near_thread_, [&] {
      near_ = Endpoint::Create(a, TestHubInfo(), near_thread_.task_runner());
      near_->Start(nullptr);
      hub_ = std::make_unique<TestHubProxy>(near_);
    });
    SetBadMessageObserver([this](const BadMessageReport& report) {
      std::lock_guard guard(reports_lock_);
      reports_.push_back(report);
    });
  }
  void TearDown() override {
    SetBadMessageObserver(nullptr);
    RunOn(near_thread_, [&] {
      hub_.reset();
      leaf_.reset();
      near_.reset();
    });
    RunOn(far_thread_, [&] {
      hub_impl_.leaves.clear();
      hub_impl_.offered.reset();
      far_.reset();
    });
  }
  // A new leaf whose receiving end travels in Attach; the near end is kept in leaf_.
  void AttachLeaf() {
    PendingAssociated far;
    leaf_ = near_->NewAssociated(TestLeafInfo(), &far);
    leaf_->Start(nullptr);
    hub_->Attach(std::move(far));
  }

  Log log_;
  base::Thread far_thread_{"far"};
  base::Thread near_thread_{"near"};
  Hub hub_impl_{&log_, &far_thread_};
  TestHubStub hub_stub_{&hub_impl_};
  std::shared_ptr<Endpoint> far_, near_, leaf_;
  std::unique_ptr<TestHubProxy> hub_;
  std::mutex reports_lock_;
  std::vector<BadMessageReport> reports_;
};

TEST_F(AssociatedTest, PrimaryAssociatedPrimaryArriveInOrderAndTheReceiverBindsFarAway) {
  RunOn(near_thread_, [&] {
    hub_->Record(1);
    AttachLeaf();
    TestLeafProxy leaf(leaf_);
    leaf.Record(2);
    hub_->Record(3);
    leaf.Record(4);
    EXPECT_EQ(leaf_->interface_id(), 1u);  // the pipe's maker numbers from 1
  });
  EXPECT_EQ(log_.WaitFor(5), (std::vector<int>{1, 1000, 2, 3, 4}));
}

TEST_F(AssociatedTest, ClosingAnAssociatedRemoteClosesOnlyIt) {
  RunOn(near_thread_, [&] {
    AttachLeaf();
    leaf_->Close();
    EXPECT_TRUE(leaf_->closed());
    EXPECT_FALSE(near_->closed());
    hub_->Record(5);
  });
  // The far leaf heard the close (-1), then the pipe's own interface went on.
  EXPECT_EQ(log_.WaitFor(3), (std::vector<int>{1000, -1, 5}));
  RunOn(far_thread_, [&] {
    ASSERT_EQ(hub_impl_.leaves.size(), 1u);
    EXPECT_TRUE(hub_impl_.leaves[0]->closed());
    EXPECT_FALSE(far_->closed());
  });
}

TEST_F(AssociatedTest, SynchronousCallOnAnAssociatedInterface) {
  RunOn(near_thread_, [&] {
    AttachLeaf();
    TestLeafProxy leaf(leaf_);
    int32_t squared = 0;
    EXPECT_TRUE(leaf.Square(12, &squared));
    EXPECT_EQ(squared, 144);
  });
}

TEST_F(AssociatedTest, AnAremoteBindsAProxyOnTheFarSide) {
  Leaf near_leaf(&log_);
  TestLeafStub near_stub(&near_leaf);
  RunOn(near_thread_, [&] {
    PendingAssociated far;
    leaf_ = near_->NewAssociated(TestLeafInfo(), &far);
    leaf_->Start(&near_stub);
    hub_->Offer(std::move(far));
  });
  EXPECT_EQ(log_.WaitFor(1), (std::vector<int>{77}));
  RunOn(far_thread_, [&] { EXPECT_EQ(hub_impl_.offered->interface_id(), 1u); });
  RunOn(near_thread_, [&] { leaf_.reset(); });
}

TEST_F(AssociatedTest, OneEndNamedTwiceAndUnannouncedIdsAreRefused) {
  RunOn(near_thread_, [&] {
    PendingAssociated far;
    leaf_ = near_->NewAssociated(TestLeafInfo(), &far);
    // Both fields name entry 0 of the list.
    Message twice(kTestHub_AttachTwoId, 0);
    PendingAssociated none;
    SerializeTestHub_AttachTwo_Params(&twice, far, none);
    std::memset(twice.payload() + 12, 0, 4);
    EXPECT_TRUE(near_->Send(std::move(twice)));
    // A message for an id the far side never heard of.
    Message stray(kTestLeaf_RecordId, 0);
    SerializeTestLeaf_Record_Params(&stray, 9);
    stray.set_interface_id(41);
    EXPECT_TRUE(near_->Send(std::move(stray)));
    hub_->Record(6);
  });
  EXPECT_EQ(log_.WaitFor(1), (std::vector<int>{6}));
  std::lock_guard guard(reports_lock_);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].interface_name, kTestHubName);
  EXPECT_EQ(reports_[0].code, kErrorIllegalRange);  // the claim error
  EXPECT_EQ(reports_[0].ordinal, 3u);
  EXPECT_EQ(reports_[1].code, kErrorIllegalRange);
}

}  // namespace
}  // namespace ipc::bindings
