// The machine's power and session state as the desktop's services report it: logind on the
// system bus (PrepareForSleep: suspend and resume; Lock and Unlock of this process's own session;
// the idle hint and the session's locked hint), UPower's OnBattery, and the X server's idle time
// where a display is open. Thermal state and speed limit have no source here: the state stays
// unknown and the limit 100. Observers hear of changes on the main thread; the first
// observer connects to the system bus. Main thread only.
#ifndef BRONTILE_PLATFORM_DESKTOP_POWER_MONITOR_H_
#define BRONTILE_PLATFORM_DESKTOP_POWER_MONITOR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace platform {

class BusThread;

enum class IdleState : int32_t { kActive = 0, kIdle = 1, kLocked = 2, kUnknown = 3 };
// 0 no information, 1 to 4 rising thermal pressure.
enum class ThermalState : int32_t { kUnknown = 0, kNominal = 1, kFair = 2, kSerious = 3, kCritical = 4 };

class PowerObserver {
 public:
  virtual void OnPowerStateChange(bool on_battery) {}
  virtual void OnSuspend() {}
  virtual void OnResume() {}
  virtual void OnThermalStateChange(ThermalState state) {}
  virtual void OnSpeedLimitChange(int32_t limit) {}
  virtual void OnSessionLock() {}
  virtual void OnSessionUnlock() {}

 protected:
  virtual ~PowerObserver() = default;
};

class PowerMonitor {
 public:
  static PowerMonitor& Get();

  // Observers must be removed before they go.
  void AddObserver(PowerObserver* observer);
  void RemoveObserver(PowerObserver* observer);

  // Asked of the bus each time (false, or 0, without an answer).
  bool IsOnBattery();
  // Seconds since the user's last input: the X server's count where a display is open and its
  // screen-saver extension answers, else since logind's idle hint was set (0 while it is not, and
  // without an answer).
  int32_t GetIdleTime();
  // Locked while the session's locked hint is set; idle once idle for `threshold` seconds; unknown
  // when neither the display nor logind answers.
  IdleState GetIdleState(int32_t threshold);
  ThermalState thermal_state() const { return ThermalState::kUnknown; }
  int32_t speed_limit() const { return 100; }

  // The object path of this process's session: XDG_SESSION_ID's, else the one logind finds for
  // the process; empty without one.
  static std::string FindOwnSessionPath(sd_bus* bus);

 private:
  PowerMonitor();
  ~PowerMonitor();
  void Connect();
  void Disconnect();
  std::optional<int32_t> IdleSeconds();
  template <typename Call>
  void Notify(Call&& call);

  std::vector<PowerObserver*> observers_;
  std::unique_ptr<BusThread> bus_;
  bool on_battery_ = false;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DESKTOP_POWER_MONITOR_H_
