// The transport sets of one section transport controller, and which media section uses which
// set: several sections share one set in a bundle group. A set that no section uses, neither now
// nor at the last commit, is destroyed. Every change of a section's binding is told to the
// controller through a callback first. Network thread only.
#ifndef BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_REGISTRY_H_
#define BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/transport/section_transport_set.h"

namespace rtc {

class SectionTransportRegistry {
 public:
  // (section name, set or null) → whether the controller took the change.
  using BindingChangedCallback = std::function<bool(const std::string&, SectionTransportSet*)>;
  using StateChangedCallback = std::function<void()>;

  SectionTransportRegistry(BindingChangedCallback on_binding_changed, StateChangedCallback on_state_changed);
  ~SectionTransportRegistry();
  SectionTransportRegistry(const SectionTransportRegistry&) = delete;
  SectionTransportRegistry& operator=(const SectionTransportRegistry&) = delete;

  // The binding changes whatever the callback answers; the answer is returned.
  bool BindSectionTransport(const std::string& name, SectionTransportSet* set);
  void UnbindSectionTransport(const std::string& name);
  SectionTransportSet* FindSectionTransport(std::string_view name) const;
  // Every owned set, by transport name.
  std::vector<SectionTransportSet*> ListSectionTransports() const;
  // The owned sets some current binding uses, by transport name.
  std::vector<SectionTransportSet*> ListActiveSectionTransports() const;
  // Takes a new set under its transport name (replacing none: the name must be free).
  SectionTransportSet* AddSectionTransport(std::unique_ptr<SectionTransportSet> set);
  // The stable bindings become the current ones.
  void CommitBindings();
  void ReleaseIfUnused(SectionTransportSet* set);
  void DestroyUnusedSectionTransports();
  // Back to the last commit; false when a callback refused (later ones are then not made).
  bool RestoreStableBindings();
  void DestroyAllSectionTransports();

  const std::map<std::string, SectionTransportSet*, std::less<>>& bindings() const { return bindings_; }
  const std::map<std::string, SectionTransportSet*, std::less<>>& stable_bindings() const { return stable_; }

 private:
  bool InUse(const SectionTransportSet* set) const;
  bool BindingChanged(const std::string& name, SectionTransportSet* set);
  void StateChanged();

  std::map<std::string, std::unique_ptr<SectionTransportSet>, std::less<>> transports_;
  std::map<std::string, SectionTransportSet*, std::less<>> bindings_;
  std::map<std::string, SectionTransportSet*, std::less<>> stable_;
  BindingChangedCallback on_binding_changed_;
  StateChangedCallback on_state_changed_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SECTION_TRANSPORT_REGISTRY_H_
