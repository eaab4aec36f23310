/*
 * Checks how an observer list behaves when it is changed while being walked. Observers append
 * their names to a shared log, so the log's order shows who was called and when; a removing
 * variant also edits the list from inside its own notification. The tests compare live entries
 * with slots, which may differ during a walk.
 */
#include "runtime/browser/observer_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace runtime {
namespace {

using ::testing::ElementsAre;

class Observer : public CheckedObserver {
 public:
  Observer(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  virtual ~Observer() = default;
  virtual void Notify() { log_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Removes another observer (or itself) when notified.
class Remover : public Observer {
 public:
  Remover(std::string name, std::vector<std::string>* log, ObserverList<Observer>* list)
      : Observer(std::move(name), log), list_(list) {}
  // Logs before removing, so an observer that removes itself still appears once. The slots are
  // counted while the walk is still under way.
  void Notify() override {
    Observer::Notify();
    if (target) list_->RemoveObserver(target);
    slots_seen = list_->slot_count_for_testing();
  }
  Observer* target = nullptr;
  size_t slots_seen = 0;

 private:
  ObserverList<Observer>* list_;
};

void NotifyAll(ObserverList<Observer>& list) {
  list.ForEach([](Observer* o) { o->Notify(); });
}

TEST(ObserverListTest, AddingTwiceKeepsOneEntry) {
  std::vector<std::string> log;
  ObserverList<Observer> list;
  Observer a("a", &log);
  list.AddObserver(&a);
  list.AddObserver(&a);
  // A null observer is ignored, like the duplicate before it.
  list.AddObserver(nullptr);
  EXPECT_EQ(list.size(), 1u);
  NotifyAll(list);
  EXPECT_THAT(log, ElementsAre("a"));
}

TEST(ObserverListTest, AnObserverRemovedDuringANotificationIsNotCalled) {
  std::vector<std::string> log;
  ObserverList<Observer> list;
  Observer a("a", &log), c("c", &log), d("d", &log);
  Remover b("b", &log, &list);
  for (Observer* o : std::vector<Observer*>{&a, &b, &c, &d}) list.AddObserver(o);

  b.target = &c;
  NotifyAll(list);
  EXPECT_THAT(log, ElementsAre("a", "b", "d"));
  // The slot stays while the walk goes on and is gone after it.
  EXPECT_EQ(b.slots_seen, 4u);
  EXPECT_EQ(list.slot_count_for_testing(), 3u);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_FALSE(list.HasObserver(&c));

  // Removing itself, and in a nested walk: the outer walk also skips the removed one.
  log.clear();
  b.target = &b;
  // At a, the nested walk logs a, b, d and b removes itself; then a logs again, and the outer walk
  // passes over b to d.
  list.ForEach([&](Observer* o) {
    if (o == &a) NotifyAll(list);
    o->Notify();
  });
  EXPECT_THAT(log, ElementsAre("a", "b", "d", "a", "d"));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.slot_count_for_testing(), 2u);
}

TEST(ObserverListTest, RemovingAnObserverThatIsNotListedChangesNothing) {
  std::vector<std::string> log;
  ObserverList<Observer> list;
  Observer a("a", &log), b("b", &log);
  list.AddObserver(&a);
  list.RemoveObserver(&b);
  list.RemoveObserver(nullptr);
  EXPECT_EQ(list.size(), 1u);
  NotifyAll(list);
  EXPECT_THAT(log, ElementsAre("a"));
}

TEST(ObserverListDeathTest, AnObserverDestroyedWhileListedIsFatal) {
  std::vector<std::string> log;
  // The body runs in a child process. Observers in the earlier tests also go before their list,
  // but no walk follows; here NotifyAll does.
  EXPECT_DEATH(
      {
        ObserverList<Observer> list;
        auto a = std::make_unique<Observer>("a", &log);
        list.AddObserver(a.get());
        a.reset();
        NotifyAll(list);
      },
      "destroyed while it was still in a list");
}

}  // namespace
}  // namespace runtime
