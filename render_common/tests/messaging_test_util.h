// Handle operations that count every close (over the real core) and an observer that logs the
// port life events, for the messaging tests.
#ifndef BRONTILE_RENDER_COMMON_TESTS_MESSAGING_TEST_UTIL_H_
#define BRONTILE_RENDER_COMMON_TESTS_MESSAGING_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ipc/core/core.h"
#include "render_common/messaging/message_port.h"

namespace render_common::testing {

class CountingHandleOps : public MessagingHandleOps {
 public:
  CountingHandleOps() {
    InitializeCoreForTests();
    SetMessagingHandleOpsForTesting(this);
  }
  static void InitializeCoreForTests() {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);  // once per process; later calls change nothing
  }
  ~CountingHandleOps() override { SetMessagingHandleOpsForTesting(nullptr); }

  bool CreatePipe(IpcHandle* first, IpcHandle* second) override {
    if (ipc::core::CreateMessagePipe(nullptr, first, second) != ipc::core::kOk) return false;
    Made(*first);
    Made(*second);
    return true;
  }
  // Handles made elsewhere (by a peer, a reader) that the test wants counted.
  void Made(IpcHandle handle) {
    current_[handle] = lives_.size();
    lives_.push_back({handle, 0});
  }
  void Close(IpcHandle handle) override {
    auto it = current_.find(handle);
    if (it != current_.end()) {
      ++lives_[it->second].second;
      // The core may give the number out again: the next one is a new life.
      current_.erase(it);
    } else {
      ++foreign_closes_;
    }
    ipc::core::Close(handle);
  }

  // Closes of the handle's latest life (0 when it was never made here).
  int closes(IpcHandle handle) const {
    for (auto it = lives_.rbegin(); it != lives_.rend(); ++it)
      if (it->first == handle) return it->second;
    return 0;
  }
  // Every handle made through these operations closed exactly once, and nothing else closed.
  void ExpectEachMadeHandleClosedOnce() const {
    for (const auto& [handle, count] : lives_) EXPECT_EQ(count, 1) << "handle " << handle;
    EXPECT_EQ(foreign_closes_, 0);
  }
  size_t made_count() const { return lives_.size(); }

 private:
  std::vector<std::pair<IpcHandle, int>> lives_;
  std::map<IpcHandle, size_t> current_;
  int foreign_closes_ = 0;
};

class LoggingPortObserver : public MessagePortObserver {
 public:
  LoggingPortObserver() { SetMessagePortObserver(this); }
  ~LoggingPortObserver() override { SetMessagePortObserver(nullptr); }

  struct Event {
    std::string what;
    PortId id;
    uint64_t sequence = 0;
    uint64_t context = 0;
    bool operator==(const Event&) const = default;
  };
  void OnPortPairCreated(const PortId& first, const PortId& second) override {
    events.push_back({"created", first, 0, 0});
    events.push_back({"created-second", second, 0, 0});
  }
  void OnPortHandleTaken(const PortId& id, uint64_t sequence, uint64_t context) override {
    events.push_back({"taken", id, sequence, context});
  }
  void OnPortHandleReturned(const PortId& id, uint64_t sequence) override {
    events.push_back({"returned", id, sequence, 0});
  }
  void OnPortRetired(const PortId& id, uint64_t sequence) override { events.push_back({"retired", id, sequence, 0}); }

  std::vector<Event> events;
};

}  // namespace render_common::testing

#endif  // BRONTILE_RENDER_COMMON_TESTS_MESSAGING_TEST_UTIL_H_
