// The process's node for the system-call tests: this test process is the broker.
#ifndef BRONTILE_IPC_TESTS_CORE_TEST_UTIL_H_
#define BRONTILE_IPC_TESTS_CORE_TEST_UTIL_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/core/core.h"

namespace ipc::core::testing {

inline void EnsureCore() {
  static const bool initialized = [] {
    IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    InitializeIpcCore(configuration);
    return true;
  }();
  (void)initialized;
}

inline uint32_t WriteText(IpcHandle pipe, const std::string& text,
                          std::vector<IpcHandle> handles = {}) {
  MessageHandle message = 0;
  EXPECT_EQ(CreateMessage(nullptr, &message), kOk);
  EXPECT_EQ(AppendMessageData(message, text.data(), static_cast<uint32_t>(text.size()),
                              handles.data(), static_cast<uint32_t>(handles.size())),
            kOk);
  const uint32_t result = WriteMessage(pipe, message, nullptr);
  // Only a refused write leaves the message with the caller; any other consumed it.
  if (result == kInvalidArgument || result == kOutOfRange) DestroyMessage(message);
  return result;
}

// Reads one message: its text and handles. The result of ReadMessage.
inline uint32_t ReadText(IpcHandle pipe, std::string* text,
                         std::vector<IpcHandle>* handles = nullptr) {
  MessageHandle message = 0;
  const uint32_t result = ReadMessage(pipe, nullptr, &message);
  if (result != kOk) return result;
  const void* bytes = nullptr;
  uint32_t num_bytes = 0;
  uint32_t num_handles = 0;
  const uint32_t sized = GetMessageData(message, &bytes, &num_bytes, nullptr, &num_handles);
  EXPECT_EQ(sized, num_handles ? kResourceExhausted : kOk);
  std::vector<IpcHandle> out(num_handles);
  EXPECT_EQ(GetMessageData(message, &bytes, &num_bytes, out.data(), &num_handles), kOk);
  text->assign(static_cast<const char*>(bytes), num_bytes);
  if (handles) {
    *handles = std::move(out);
  } else {
    for (IpcHandle h : out) Close(h);
  }
  DestroyMessage(message);
  return kOk;
}

// Waits, with a trap, until one of `signals` is satisfied on `handle` (true) or can no longer be
// (false), or until `timeout` passes (false).
inline bool WaitForSignals(IpcHandle handle, uint32_t signals,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  struct Waiter {
    std::mutex lock;
    std::condition_variable cv;
    bool fired = false;
    uint32_t result = 0;
  } waiter;
  auto handler = [](const TrapEvent* event) {
    auto* w = reinterpret_cast<Waiter*>(event->trigger_context);
    std::lock_guard guard(w->lock);
    if (w->fired) return;
    w->fired = true;
    w->result = event->result;
    w->cv.notify_all();
  };
  TrapHandle trap = 0;
  if (CreateTrap(handler, nullptr, &trap) != kOk) return false;
  bool met = false;
  if (AddTrigger(trap, handle, signals, reinterpret_cast<uintptr_t>(&waiter), nullptr) == kOk) {
    TrapEvent event{};
    uint32_t num_events = 1;
    if (ArmTrap(trap, nullptr, &num_events, &event) == kOk) {
      std::unique_lock guard(waiter.lock);
      waiter.cv.wait_for(guard, timeout, [&] { return waiter.fired; });
      met = waiter.fired && waiter.result == 0;
    } else {
      met = num_events == 1 && (event.satisfied & signals) != 0;
    }
  }
  DestroyTrap(trap);
  if (met) {
    HandleSignalsState state{};
    met = QueryHandleSignals(handle, &state) == kOk && (state.satisfied & signals) != 0;
  }
  return met;
}

}  // namespace ipc::core::testing

#endif  // BRONTILE_IPC_TESTS_CORE_TEST_UTIL_H_
