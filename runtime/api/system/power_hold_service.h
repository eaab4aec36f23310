// The power-hold service: the holds that keep the machine or its display from sleeping, asked for
// by another process over the power-hold interfaces and kept by this one over platform::WakeLock,
// so that the inhibitors are held by the process that runs the service (a utility process started
// for it by the power-save blocker). Main thread of that process.
//
// The service is offered by name on the utility process's control channel; its one method hands
// it the receiving end of a PowerHoldProvider pipe:
//
//   BindProvider (handle) -> no reply
//
// What the objects do:
// - A provider serves its pipe: `GetHold` makes a hold, `BindContextById` binds a pipe to the
//   context of that id (one context per id, shared by every pipe bound to it), `WatchHoldType`
//   registers a watcher, `HasHolds` answers whether any hold of the service is requested.
// - A context's `GetHold` makes a hold as the provider's does.
// - A hold starts unrequested with the type and description it was asked with and one wake lock
//   of its own: `RequestHold` takes the lock, `CancelHold` lets it go, `ChangeHoldType` changes its
//   kind (replying whether the type changed), `GetHoldType` answers it, `AddHoldReceiver` serves
//   one more pipe for it. A hold lives while any of its pipes is open: when the last one closes
//   (its owner dropped it or its owner's process ended) a requested hold is let go.
// - A watcher is the calling end of a pipe that speaks PowerHold: it mirrors whether any hold of
//   the watched type is requested, `RequestHold` when the first one is (at once when one already
//   is), `CancelHold` when the last one goes. It is dropped when its pipe closes.
// Everything of a provider, context or hold goes when the service goes.
#ifndef BRONTILE_RUNTIME_API_SYSTEM_POWER_HOLD_SERVICE_H_
#define BRONTILE_RUNTIME_API_SYSTEM_POWER_HOLD_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/frame_channel.h"
#include "ipc/core/core.h"

namespace runtime {

inline constexpr char kPowerHoldServiceName[] = "brontile.PowerHoldService";
inline constexpr char kPowerHoldServiceDisplayName[] = "Power Hold Service";
inline constexpr uint32_t kBindPowerHoldProviderMethod = 1;

class PowerHoldService : public engine::ChannelReceiver {
 public:
  PowerHoldService();
  ~PowerHoldService() override;
  PowerHoldService(const PowerHoldService&) = delete;
  PowerHoldService& operator=(const PowerHoldService&) = delete;

  // engine::ChannelReceiver: BindProvider; false (the channel closes) for another method or a
  // payload that is not exactly one handle.
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override;

  // Serves a provider on `pipe` (taken over).
  void BindProvider(ipc::core::IpcHandle pipe);

  // Holds that are requested now.
  size_t requested_holds() const;

 private:
  class Hold;
  class Context;
  class Provider;
  struct Watcher;

  void MakeHold(int32_t type, std::string description, ipc::core::IpcHandle pipe);
  void BindContext(int32_t id, ipc::core::IpcHandle pipe);
  void AddWatcher(int32_t type, ipc::core::IpcHandle pipe);
  void DropHold(Hold* hold);
  void DropContext(int32_t id);
  void DropProvider(Provider* provider);
  void DropWatcher(Watcher* watcher);
  // Tells the watchers whose type changed between requested and not.
  void UpdateWatchers();

  std::vector<std::unique_ptr<Provider>> providers_;
  std::map<int32_t, std::unique_ptr<Context>> contexts_;
  std::vector<std::unique_ptr<Hold>> holds_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SYSTEM_POWER_HOLD_SERVICE_H_
