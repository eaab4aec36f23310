/*
 * Keeps the BUNDLE groups of a session in a tracker and checks a new description's groups against
 * them. The tracker holds its own copies of the groups, a map from each name to its group, and a
 * second set of copies to roll back to. CheckAndUpdateBundleGroups validates first, then has the
 * tracker take over the groups, then looks for rejected tagged sections in the result. The map
 * points into the current groups, so code that replaces or erases them rebuilds it before
 * returning.
 */
#include "rtc/transport/bundle_groups.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "rtc/sdp/sdp_constants.h"

namespace rtc {
namespace {

RtcErrorRecord Fail(std::string message) { return MakeRtcError(RtcErrorType::kBadArgument, std::move(message)); }

RtcErrorRecord FailNaming(std::string_view before, std::string_view name, std::string_view after) {
  return Fail(std::string(before) + std::string(name) + std::string(after));
}

// A name as the hashed tables take it.
absl::string_view Key(std::string_view name) { return absl::string_view(name.data(), name.size()); }

// Names to the groups that list them, as views into the groups' own names.
using GroupsByName = absl::flat_hash_map<absl::string_view, const SectionGroup*>;

// How many names `groups` list, for a table sized before it is filled.
size_t NameCount(const std::vector<const SectionGroup*>& groups) {
  size_t count = 0;
  for (const SectionGroup* group : groups) count += group->names.size();
  return count;
}

std::vector<const SectionGroup*> BundleGroupsOf(const SessionDescription& description) {
  return FindGroupsBySemantics(description, kGroupSemanticsBundle);
}

}  // namespace

// Rebuilds the map from nothing, so names that have left their group vanish too. If two groups
// list the same name, the later group wins.
void BundleGroupTracker::RefreshNameMap() {
  names_.clear();
  size_t count = 0;
  for (const std::unique_ptr<SectionGroup>& group : groups_) count += group->names.size();
  names_.reserve(count);
  for (const std::unique_ptr<SectionGroup>& group : groups_) {
    for (const std::string& name : group->names) names_[name] = group.get();
  }
}

// The pointer is non-owning and null for an unlisted name. It dangles once the groups are
// replaced, restored or erased, so look it up again after any of these.
SectionGroup* BundleGroupTracker::GroupContaining(std::string_view name) const {
  auto it = names_.find(Key(name));
  return it == names_.end() ? nullptr : it->second;
}

// An answer, or any type under max-bundle, replaces all groups. Otherwise only an offer has an
// effect, and only on established groups: with {a b} established, an offered {a c} overwrites it,
// while an offered {d e} is not recorded until an answer brings it. A provisional answer changes
// nothing here.
void BundleGroupTracker::UpdateBundleGroups(const SessionDescription& description, SdpType type) {
  if (type == SdpType::kAnswer || bundle_policy_ == kBundlePolicyMaxBundle) {
    groups_.clear();
    for (const SectionGroup* group : BundleGroupsOf(description)) groups_.push_back(std::make_unique<SectionGroup>(*group));
    RefreshNameMap();
    return;
  }
  if (type != SdpType::kOffer) return;
  bool changed = false;
  for (const SectionGroup* group : BundleGroupsOf(description)) {
    for (const std::string& name : group->names) {
      auto it = names_.find(Key(name));
      // One known name is enough to pick the group to overwrite. The group object stays at its
      // address and only its contents change.
      if (it == names_.end()) continue;
      *it->second = *group;
      changed = true;
      break;
    }
  }
  if (changed) RefreshNameMap();
}

// The tag is the first name of a group. With {0 1}, this is true for 0, false for 1 and true for a
// name in no group.
bool BundleGroupTracker::IsGroupTagOrUngrouped(std::string_view name) const {
  auto it = names_.find(Key(name));
  if (it == names_.end() || !it->second) return true;
  return !it->second->names.empty() && it->second->names.front() == name;
}

// Only this name's map entry is dropped. The group stays in the tracker even when its last name
// goes, which is why readers test for empty names before calling front().
void BundleGroupTracker::RemoveNameFromBundleGroup(SectionGroup* group, std::string_view name) {
  LOG(VERBOSE) << "Removing " << name << " from bundle group " << SectionGroupToLogText(*group);
  RemoveSectionGroupName(*group, name);
  auto it = names_.find(Key(name));
  if (it != names_.end()) names_.erase(it);
}

// Matches by address, not by content, and destroys the group, so the caller's pointer is dead
// afterwards.
void BundleGroupTracker::EraseGroup(const SectionGroup* group) {
  groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                               [group](const std::unique_ptr<SectionGroup>& g) { return g.get() == group; }),
                groups_.end());
  RefreshNameMap();
}

// Copies deeply, so later changes to the current groups leave the rollback point as it was.
void BundleGroupTracker::CommitBundleGroups() {
  stable_groups_.clear();
  for (const std::unique_ptr<SectionGroup>& group : groups_) stable_groups_.push_back(std::make_unique<SectionGroup>(*group));
}

// Copies rather than moves, so the same stable state can be restored more than once.
void BundleGroupTracker::RestoreStableBundleGroups() {
  groups_.clear();
  for (const std::unique_ptr<SectionGroup>& group : stable_groups_) groups_.push_back(std::make_unique<SectionGroup>(*group));
  RefreshNameMap();
}

// Steps 1 to 5 return errors before the tracker is touched. Step 7 runs after the update, so an
// error from it leaves the new groups in place.
RtcErrorRecord CheckAndUpdateBundleGroups(BundleGroupTracker& tracker, bool local, SdpType type,
                                          const SessionDescription* local_description,
                                          const SessionDescription* remote_description) {
  const SessionDescription* description = local ? local_description : remote_description;
  const SessionDescription* other = local ? remote_description : local_description;
  if (!description) return Fail("No description to apply");

  // The description does not change here: one index serves the look-ups of every step.
  const SectionNameIndex sections(*description);
  // 1, 2: every name once over all new groups, and every name a section of the description.
  const std::vector<const SectionGroup*> new_groups = BundleGroupsOf(*description);
  GroupsByName new_names;  // names of `new_groups`
  new_names.reserve(NameCount(new_groups));
  for (const SectionGroup* group : new_groups) {
    for (const std::string& name : group->names) {
      // Catches a repeat within one group as well as across two.
      if (new_names.count(Key(name))) {
        return FailNaming("A BUNDLE group contains a MID='", name, "' that is already in a BUNDLE group.");
      }
      new_names[Key(name)] = group;
      if (!sections.FindSection(name)) {
        return FailNaming("A BUNDLE group contains a MID='", name, "' matching no m= section.");
      }
    }
  }

  // 3: an offer may not move sections of one established group into different groups.
  if (type == SdpType::kOffer) {
    // Two maps are needed to keep the pairing one to one. With {a b} established, offering {a} and
    // {b} fails the forward check at b; with {a} and {b} established, offering {a b} fails the
    // backward check at b.
    std::map<const SectionGroup*, const SectionGroup*> existing_to_new, new_to_existing;
    for (const SectionGroup* group : new_groups) {
      for (const std::string& name : group->names) {
        const SectionGroup* existing = tracker.GroupContaining(name);
        // Names new to bundling may join any group.
        if (!existing) continue;
        auto forward = existing_to_new.find(existing);
        auto backward = new_to_existing.find(group);
        if ((forward != existing_to_new.end() && forward->second != group) ||
            (backward != new_to_existing.end() && backward->second != existing)) {
          return FailNaming("MID='", name, "' changed BUNDLE group in the offer.");
        }
        existing_to_new.emplace(existing, group);
        new_to_existing.emplace(group, existing);
      }
    }
  }

  // 4: an answer's groups are those of the offer, less sections it rejects.
  if (type == SdpType::kAnswer && other) {
    const std::vector<const SectionGroup*> offered_groups = BundleGroupsOf(*other);
    GroupsByName offered;  // names of `offered_groups`
    offered.reserve(NameCount(offered_groups));
    for (const SectionGroup* group : offered_groups) {
      for (const std::string& name : group->names) offered[Key(name)] = group;
    }
    std::map<const SectionGroup*, const SectionGroup*> matched;
    for (const SectionGroup* group : new_groups) {
      if (group->names.empty()) continue;
      auto first = offered.find(Key(group->names.front()));
      if (first == offered.end()) return Fail("A BUNDLE group was added in the answer that did not exist in the offer.");
      const SectionGroup* offered_group = first->second;
      // Each offered group may be answered by one group at most: offer {0 1 2} with answer {0 1}
      // passes, but {0} and {1} fails at the second group.
      if (matched.count(offered_group)) return Fail("A MID in the answer has changed group.");
      matched[offered_group] = group;
      for (const std::string& name : group->names) {
        auto it = offered.find(Key(name));
        if (it == offered.end() || it->second != offered_group) {
          return FailNaming("A BUNDLE group in the answer contains a MID='", name,
                            "' that was not in the offered group.");
        }
      }
    }
    // Looks at the established groups rather than the offered ones: a name missing from the
    // answer's groups is accepted only if its section is present and rejected.
    for (const std::unique_ptr<SectionGroup>& group : tracker.groups()) {
      for (const std::string& name : group->names) {
        if (new_names.count(Key(name))) continue;
        const MediaSectionEntry* section = sections.FindSection(name);
        if (!section || !section->rejected) {
          return FailNaming("Answer cannot remove m= section with mid='", name,
                            "' from already-established BUNDLE group.");
        }
      }
    }
  }

  // 5: max-bundle wants a group as soon as there are two sections.
  if (tracker.bundle_policy() == kBundlePolicyMaxBundle && !HasGroupWithSemantics(*description, kGroupSemanticsBundle) &&
      description->contents().size() >= 2) {
    // A description with a single section passes without a group.
    return Fail("max-bundle is used but no bundle group found.");
  }

  // 6
  tracker.UpdateBundleGroups(*description, type);

  // 7: a rejected tagged section takes its whole group with it.
  for (const std::unique_ptr<SectionGroup>& group : tracker.groups()) {
    if (group->names.empty()) continue;
    const MediaSectionEntry* tagged = sections.FindSection(group->names.front());
    // Step 2 covered only the description's own groups. The tracker may still hold an older group
    // that the update left alone, so the tag can be missing here.
    if (!tagged) return Fail("No content for the first BUNDLE tag.");
    if (!tagged->rejected) continue;
    // With {0 1} and 0 rejected, 1 must be rejected too. The reverse, 1 rejected under an accepted
    // 0, is fine.
    for (const std::string& name : group->names) {
      const MediaSectionEntry* section = sections.FindSection(name);
      if (!section || !section->rejected) {
        return FailNaming(kSectionWithMidText, name, "' should be rejected.");
      }
    }
  }
  return RtcErrorRecord::Ok();
}

}  // namespace rtc
