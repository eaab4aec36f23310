// A wake lock: while requested, logind's sleep inhibitor (Inhibit "sleep", mode "block") keeps
// the system from suspending; the display kind also takes the idle inhibitor and, when the
// session has a screen saver service, its inhibit, so the display stays on. Changing the kind of
// a held lock takes the new inhibitors before it lets the old ones go. The calls run in order on
// a worker of their own; their results are not awaited. Main thread only.
#ifndef BRONTILE_PLATFORM_DESKTOP_WAKE_LOCK_H_
#define BRONTILE_PLATFORM_DESKTOP_WAKE_LOCK_H_

#include <cstdint>
#include <memory>
#include <string>

namespace base {
class SequencedTaskRunner;
}

namespace platform {

enum class WakeLockType : int32_t { kPreventSystemSleep = 0, kPreventDisplaySleep = 1 };

class WakeLock {
 public:
  WakeLock(WakeLockType type, std::string description);
  // Lets a held lock go.
  ~WakeLock();
  WakeLock(const WakeLock&) = delete;
  WakeLock& operator=(const WakeLock&) = delete;

  void RequestWakeLock();
  void CancelWakeLock();
  void ChangeType(WakeLockType type);

  // The what argument of logind's Inhibit for a kind.
  static const char* InhibitWhat(WakeLockType type);

 private:
  struct Held;
  std::shared_ptr<base::SequencedTaskRunner> sequence_;
  std::shared_ptr<Held> held_;
  WakeLockType type_;
  bool requested_ = false;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DESKTOP_WAKE_LOCK_H_
