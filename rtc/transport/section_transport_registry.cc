/*
 * Keeps two maps from section name to raw set pointer, the current bindings and the last committed
 * ones, beside a third map that owns the sets. Binding a section tells the controller first, then
 * writes the current map, then drops the old set unless either map still points at it. Committed
 * pointers keep replaced sets alive, which is what lets a restore go back to them. A commit only
 * copies the map, so a sweep of unused sets has to follow it to free what the commit let go.
 */
#include "rtc/transport/section_transport_registry.h"

#include <utility>

#include "base/logging.h"

namespace rtc {

SectionTransportRegistry::SectionTransportRegistry(BindingChangedCallback on_binding_changed,
                                                   StateChangedCallback on_state_changed)
    : on_binding_changed_(std::move(on_binding_changed)), on_state_changed_(std::move(on_state_changed)) {}

SectionTransportRegistry::~SectionTransportRegistry() {
  // Bindings go before the sets they point at.
  bindings_.clear();
  stable_.clear();
  transports_.clear();
}

bool SectionTransportRegistry::BindingChanged(const std::string& name, SectionTransportSet* set) {
  CHECK(on_binding_changed_) << "the binding-changed callback of the transport registry is empty";
  return on_binding_changed_(name, set);
}

void SectionTransportRegistry::StateChanged() {
  CHECK(on_state_changed_) << "the state-changed callback of the transport registry is empty";
  on_state_changed_();
}

bool SectionTransportRegistry::InUse(const SectionTransportSet* set) const {
  for (const auto& [name, bound] : bindings_) {
    if (bound == set) return true;
  }
  for (const auto& [name, bound] : stable_) {
    if (bound == set) return true;
  }
  return false;
}

// While the callback runs the old binding still stands, so FindSectionTransport called from it
// gives the old set. Rebinding to the same set returns true without a callback.
bool SectionTransportRegistry::BindSectionTransport(const std::string& name, SectionTransportSet* set) {
  auto it = bindings_.find(name);
  if (it != bindings_.end() && it->second == set) return true;
  const bool accepted = BindingChanged(name, set);
  if (it == bindings_.end()) {
    bindings_.emplace(name, set);
  } else {
    SectionTransportSet* old = it->second;
    it->second = set;
    ReleaseIfUnused(old);
  }
  return accepted;
}

// The callback hears of the unbinding even when the name has no binding, and its answer is
// dropped.
void SectionTransportRegistry::UnbindSectionTransport(const std::string& name) {
  BindingChanged(name, nullptr);
  auto it = bindings_.find(name);
  if (it == bindings_.end()) return;
  SectionTransportSet* set = it->second;
  bindings_.erase(it);
  ReleaseIfUnused(set);
}

SectionTransportSet* SectionTransportRegistry::FindSectionTransport(std::string_view name) const {
  auto it = bindings_.find(name);
  return it == bindings_.end() ? nullptr : it->second;
}

std::vector<SectionTransportSet*> SectionTransportRegistry::ListSectionTransports() const {
  std::vector<SectionTransportSet*> sets;
  for (const auto& [name, set] : transports_) sets.push_back(set.get());
  return sets;
}

std::vector<SectionTransportSet*> SectionTransportRegistry::ListActiveSectionTransports() const {
  std::vector<SectionTransportSet*> sets;
  for (const auto& [name, set] : transports_) {
    for (const auto& [section, bound] : bindings_) {
      if (bound == set.get()) {
        sets.push_back(set.get());
        // One match is enough: without the break a set shared by three sections would be listed
        // three times.
        break;
      }
    }
  }
  return sets;
}

// A set added here has no binding yet, so a sweep before its first bind would destroy it.
SectionTransportSet* SectionTransportRegistry::AddSectionTransport(std::unique_ptr<SectionTransportSet> set) {
  SectionTransportSet* raw = set.get();
  const std::string name = raw->transport_name();
  auto [it, inserted] = transports_.emplace(name, std::move(set));
  CHECK(inserted) << "a transport set named " << name << " exists already";
  return raw;
}

void SectionTransportRegistry::CommitBindings() { stable_ = bindings_; }

void SectionTransportRegistry::ReleaseIfUnused(SectionTransportSet* set) {
  if (InUse(set)) return;
  for (auto it = transports_.begin(); it != transports_.end(); ++it) {
    if (it->second.get() != set) continue;
    transports_.erase(it);
    StateChanged();
    return;
  }
}

void SectionTransportRegistry::DestroyUnusedSectionTransports() {
  bool destroyed = false;
  for (auto it = transports_.begin(); it != transports_.end();) {
    if (InUse(it->second.get())) {
      ++it;
    } else {
      it = transports_.erase(it);
      destroyed = true;
    }
  }
  if (destroyed) StateChanged();
}

// Say audio and video were committed on set A, and now video is on B and a new section data is on
// C. The callback hears data to null, then video to A; audio is unchanged and not told. B and C
// are then destroyed.
bool SectionTransportRegistry::RestoreStableBindings() {
  bool ok = true;
  for (const auto& [name, set] : bindings_) {
    if (!stable_.count(name) && ok) ok = BindingChanged(name, nullptr);
  }
  for (const auto& [name, set] : stable_) {
    auto current = bindings_.find(name);
    if ((current == bindings_.end() || current->second != set) && ok) ok = BindingChanged(name, set);
  }
  // The map goes back even after a refusal; ok only stops further callbacks.
  bindings_ = stable_;
  StateChanged();
  DestroyUnusedSectionTransports();
  return ok;
}

void SectionTransportRegistry::DestroyAllSectionTransports() {
  for (const auto& [name, set] : transports_) BindingChanged(name, nullptr);
  bindings_.clear();
  stable_.clear();
  transports_.clear();
}

}  // namespace rtc
