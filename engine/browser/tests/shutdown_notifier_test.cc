// The notice of the end of the browser process's services: the closures still subscribed run
// once, the latest first; one dropped before (or by an earlier closure) never runs, and one
// subscribed while the notice runs is dropped.
#include "engine/browser/shutdown_notifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace engine {
namespace {

TEST(ShutdownNotifierTest, StillSubscribedRunOnceLatestFirst) {
  std::vector<std::string> ran;
  const auto record = [&](const char* name) {
    return base::BindOnce([](std::vector<std::string>* ran, std::string name) { ran->push_back(name); }, &ran,
                          std::string(name));
  };
  ShutdownNotifier::Subscription first, dropped, dropped_by_third, third, late;
  {
    std::optional<ShutdownNotifier> notifier;
    notifier.emplace();
    first = notifier->Subscribe(record("first"));
    dropped = notifier->Subscribe(record("dropped"));
    dropped_by_third = notifier->Subscribe(record("dropped by third"));
    third = notifier->Subscribe(base::BindOnce(
        [](std::vector<std::string>* ran, ShutdownNotifier* notifier, ShutdownNotifier::Subscription* drop,
           ShutdownNotifier::Subscription* late) {
          ran->push_back("third");
          drop->Reset();
          *late = notifier->Subscribe(base::BindOnce([](std::vector<std::string>* ran) { ran->push_back("late"); }, ran));
        },
        &ran, &*notifier, &dropped_by_third, &late));
    dropped.Reset();
    EXPECT_EQ(notifier->subscribed(), 3u);
    // A moved subscription keeps its closure subscribed.
    ShutdownNotifier::Subscription moved = std::move(first);
    first = std::move(moved);
    EXPECT_EQ(notifier->subscribed(), 3u);
    EXPECT_TRUE(ran.empty());
    notifier.reset();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"third", "first"}));
  // Dropping a subscription after the notifier went does nothing.
  first.Reset();
  third.Reset();
  late.Reset();
  EXPECT_EQ(ran.size(), 2u);
}

}  // namespace
}  // namespace engine
