/*
 * Exercises binding, running, copying and cancelling callbacks, with a small counter class as the
 * receiver. Results show up in return values, in integers reached through bound pointers, or in a
 * weak pointer that watches the bound state. The weak and cancelable tests run callbacks again
 * after their target is gone or cancelled and check that the count stays put.
 */
#include "base/functional/callback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/functional/cancelable_callback.h"
#include "base/memory/weak_reference.h"

namespace base {
namespace {

int Add(int a, int b) { return a + b; }

class Counter {
 public:
  void Increment(int by) { value_ += by; }
  int Get() const { return value_; }
  WeakReference<Counter> GetWeak() { return weak_factory_.GetWeakReference(); }
  void Invalidate() { weak_factory_.InvalidateWeakReferences(); }

 private:
  int value_ = 0;
  // Declared last, so it is destroyed first and weak references end before value_ does.
  WeakReferenceFactory<Counter> weak_factory_{this};
};

TEST(CallbackTest, BindsFunctionsLambdasAndMethods) {
  BoundCallback<int(int)> add_two = BindOnce(&Add, 2);
  EXPECT_EQ(std::move(add_two).Run(3), 5);
  EXPECT_TRUE(add_two.is_null());  // a one-shot callback is consumed by running

  RepeatingCallback<std::string(const std::string&)> greet =
      BindRepeating([](const std::string& prefix, const std::string& name) { return prefix + name; },
                    std::string("hi "));
  EXPECT_EQ(greet.Run("a"), "hi a");
  EXPECT_EQ(greet.Run("b"), "hi b");

  Counter counter;
  // A raw pointer receiver is not owned, so counter has to outlive inc.
  RepeatingCallback<void(int)> inc = BindRepeating(&Counter::Increment, &counter);
  inc.Run(2);
  inc.Run(3);
  EXPECT_EQ(BindOnce(&Counter::Get, &counter).Run(), 5);

  auto shared = std::make_shared<Counter>();
  // A shared_ptr works as a receiver too; the temporary callback is gone after this statement, and
  // shared still holds the object for the check.
  BindOnce(&Counter::Increment, shared, 4).Run();
  EXPECT_EQ(shared->Get(), 4);
}

TEST(CallbackTest, OneShotMovesMoveOnlyArguments) {
  auto owned = std::make_unique<int>(41);
  // The lambda takes the unique_ptr by value, so running must move the bound argument out, which
  // only a one-shot callback can do.
  BoundCallback<int()> cb = BindOnce([](std::unique_ptr<int> p) { return *p + 1; }, std::move(owned));
  EXPECT_EQ(std::move(cb).Run(), 42);

  // A one-shot callback can itself be bound, and a repeating one converts to one-shot.
  int value = 0;
  BoundCallback<void(int)> set = BindOnce([](int* out, int v) { *out = v; }, &value);
  BindOnce(std::move(set), 9).Run();
  EXPECT_EQ(value, 9);
  RepeatingClosure repeat = BindRepeating([](int* out) { ++*out; }, &value);
  // Converting copies from repeat and leaves it usable: value goes from 9 to 10 through once and
  // to 11 through repeat.
  OnceClosure once = repeat;
  std::move(once).Run();
  repeat.Run();  // the repeating original still works
  EXPECT_EQ(value, 11);
}

TEST(CallbackTest, BoundStateIsDestroyedWithTheLastCallback) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // The token is moved in, so the bound state holds the only strong reference and watch expires
  // exactly when that state is destroyed.
  RepeatingClosure a = BindRepeating([](const std::shared_ptr<int>&) {}, std::move(token));
  RepeatingClosure b = a;
  // Copies compare equal, and the state outlives a.Reset() because b still holds it.
  EXPECT_TRUE(a == b);
  a.Reset();
  EXPECT_FALSE(watch.expired());
  b.Reset();
  EXPECT_TRUE(watch.expired());
}

TEST(CallbackTest, WeakReceiverIsDropped) {
  auto counter = std::make_unique<Counter>();
  WeakReference<Counter> weak = counter->GetWeak();
  RepeatingCallback<void(int)> inc = BindRepeating(&Counter::Increment, weak);
  // Bound before the invalidation and kept unrun, to be tried after the counter is destroyed.
  OnceClosure once = BindOnce(&Counter::Increment, weak, 10);
  inc.Run(1);
  EXPECT_EQ(counter->Get(), 1);
  EXPECT_FALSE(inc.IsCancelled());

  counter->Invalidate();
  EXPECT_FALSE(IsWeakReferenceValid(weak));
  // Running a repeating callback whose receiver is gone is a silent no-op, not a crash: the count
  // stays 1 instead of becoming 6.
  inc.Run(5);
  EXPECT_EQ(counter->Get(), 1);
  // New references after an invalidation work again; old ones stay null.
  BindOnce(&Counter::Increment, counter->GetWeak(), 2).Run();
  EXPECT_EQ(counter->Get(), 3);

  counter.reset();
  EXPECT_TRUE(once.IsCancelled());
  std::move(once).Run();  // dropped, not run on a dead object
}

TEST(WeakReferenceTest, NullAfterOwnerAndConvertsToBase) {
  struct Base {
    virtual ~Base() = default;
  };
  struct Derived : Base {
    WeakReferenceFactory<Derived> factory{this};
  };
  auto derived = std::make_unique<Derived>();
  WeakReference<Derived> weak = derived->factory.GetWeakReference();
  // The converted reference follows the same owner, so it turns null together with weak when
  // derived is destroyed.
  WeakReference<Base> as_base = weak;
  EXPECT_TRUE(derived->factory.HasWeakReferences());
  EXPECT_EQ(as_base.get(), derived.get());
  derived.reset();
  EXPECT_FALSE(weak);
  EXPECT_EQ(as_base.get(), nullptr);
  EXPECT_FALSE(IsWeakReferenceValid(WeakReference<Base>()));
}

TEST(CancelableCallbackTest, CancelStopsForwardersHandedOut) {
  int runs = 0;
  CancelableClosure cancelable(BindRepeating([](int* n) { ++*n; }, &runs));
  RepeatingClosure forwarder = cancelable.callback();
  forwarder.Run();
  EXPECT_EQ(runs, 1);
  cancelable.Cancel();
  EXPECT_TRUE(cancelable.IsCancelled());
  EXPECT_TRUE(cancelable.callback().is_null());
  forwarder.Run();
  EXPECT_EQ(runs, 1);

  // Reset installs a new closure without reviving earlier forwarders: runs goes from 1 to 11
  // through second alone, and would reach 21 if forwarder were live again.
  cancelable.Reset(BindRepeating([](int* n) { *n += 10; }, &runs));
  RepeatingClosure second = cancelable.callback();
  forwarder.Run();  // the old forwarder stays dead
  second.Run();
  EXPECT_EQ(runs, 11);

  RepeatingClosure outlives;
  {
    CancelableClosure scoped(BindRepeating([](int* n) { ++*n; }, &runs));
    outlives = scoped.callback();
  }
  // Destroying the CancelableClosure cancels its forwarders as Cancel() does, so outlives may
  // still be run afterwards.
  outlives.Run();
  EXPECT_EQ(runs, 11);
}

TEST(CallbackDeathTest, RunningANullCallbackIsFatal) {
  OnceClosure empty;
  // The statement runs in a child process, whose error output must match "null callback".
  EXPECT_DEATH(std::move(empty).Run(), "null callback");
}

}  // namespace
}  // namespace base
