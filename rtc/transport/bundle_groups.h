// Bundle groups (RFC 8843): media sections that share one transport, the first name of a group
// being its tagged section, the only one that owns a transport. The tracker keeps the groups the
// section transport controller established; each new description's groups are checked against
// them and against the other side's offer before the tracker takes them. Network thread only.
#ifndef BRONTILE_RTC_TRANSPORT_BUNDLE_GROUPS_H_
#define BRONTILE_RTC_TRANSPORT_BUNDLE_GROUPS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/sdp_type.h"

namespace rtc {

// The bundle policy that puts every section into a bundle group.
inline constexpr int32_t kBundlePolicyMaxBundle = 1;

// The opening of the failures that name a section which should have been rejected, shared with
// the controller's RTCP multiplexing check.
inline constexpr std::string_view kSectionWithMidText = "The m= section with mid='";

class BundleGroupTracker {
 public:
  explicit BundleGroupTracker(int32_t bundle_policy) : bundle_policy_(bundle_policy) {}
  BundleGroupTracker(const BundleGroupTracker&) = delete;
  BundleGroupTracker& operator=(const BundleGroupTracker&) = delete;

  // Takes the description's bundle groups: all of them for an answer or under max-bundle; for an
  // offer, each group that shares a name with an established group replaces that group.
  void UpdateBundleGroups(const SessionDescription& description, SdpType type);
  bool IsGroupTagOrUngrouped(std::string_view name) const;
  void RemoveNameFromBundleGroup(SectionGroup* group, std::string_view name);
  // Drops a whole current group (its names are gone from the name map already).
  void EraseGroup(const SectionGroup* group);
  void CommitBundleGroups();
  void RestoreStableBundleGroups();

  // The current group that lists `name`, or null.
  SectionGroup* GroupContaining(std::string_view name) const;
  int32_t bundle_policy() const { return bundle_policy_; }
  const std::vector<std::unique_ptr<SectionGroup>>& groups() const { return groups_; }
  const std::vector<std::unique_ptr<SectionGroup>>& stable_groups() const { return stable_groups_; }

 private:
  void RefreshNameMap();

  int32_t bundle_policy_;
  std::vector<std::unique_ptr<SectionGroup>> groups_;
  std::vector<std::unique_ptr<SectionGroup>> stable_groups_;
  // Looked up by name only, for every section at each apply.
  absl::flat_hash_map<std::string, SectionGroup*> names_;
};

// Checks the bundle groups of the local (`local`) or remote description against the tracker and
// the other description, then updates the tracker. BadArgument on the first fault; a fault found
// before the update leaves the tracker as it was.
RtcErrorRecord CheckAndUpdateBundleGroups(BundleGroupTracker& tracker, bool local, SdpType type,
                                          const SessionDescription* local_description,
                                          const SessionDescription* remote_description);

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_BUNDLE_GROUPS_H_
