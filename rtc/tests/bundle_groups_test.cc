// Bundle groups across offers and answers: each check's exact failure or success, and what the
// tracker holds afterwards.
#include "rtc/transport/bundle_groups.h"

#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace rtc {
namespace {

using Groups = std::vector<std::vector<std::string>>;

// An aggregate with a default, so {"0"} is a live section and {"1", true} a rejected one.
struct Section {
  std::string name;
  bool rejected = false;
};

// Builds one audio section per entry, whatever the group names say: groups go in unchecked and in
// the given order. That lets a case pass a repeated name or one with no section, such as {"0",
// "9"} over the single section 0, on to the check under test.
std::unique_ptr<SessionDescription> Describe(const std::vector<Section>& sections, const Groups& groups) {
  auto description = std::make_unique<SessionDescription>();
  for (const Section& section : sections) {
    AddMediaSection(*description, section.name, MediaProtocolKind::kRtp, section.rejected,
                    std::make_unique<AudioSectionDescription>());
    // The transport info carries the section's own name, so sections and transport infos stay
    // paired one to one and in the same order.
    description->transport_infos().push_back({section.name, {}});
  }
  for (const std::vector<std::string>& names : groups) description->groups().push_back({"BUNDLE", names});
  // Groups of other semantics are never bundle groups.
  description->groups().push_back({"LS", {sections.empty() ? "x" : sections.front().name}});
  return description;
}

// Copies the names out of the tracker's groups so that they compare by value with a case's lists.
// The comparison is ordered, both for groups and for the names inside a group, and an empty group
// shows up as {}.
Groups Held(const std::vector<std::unique_ptr<SectionGroup>>& groups) {
  Groups held;
  for (const auto& group : groups) held.push_back(group->names);
  return held;
}

const std::vector<Section> k01 = {{"0"}, {"1"}};
const std::vector<Section> k012 = {{"0"}, {"1"}, {"2"}};

// Runs each case on a tracker of its own: commit the established groups if there are any, build
// the offer and the description, run the check, then compare the error text, the error type, the
// current groups and the stable groups.
TEST(BundleGroupsTest, OfferAnswerChecks) {
  struct Case {
    const char* name;
    // 0 wherever the max-bundle rules are not what the case is about.
    int32_t policy;
    Groups established;  // committed by an earlier answer
    // Unset for offers, which answer nothing; the check then gets a null offer.
    std::optional<std::pair<std::vector<Section>, Groups>> offer;  // what an answer answers
    SdpType type;
    std::vector<Section> sections;
    Groups groups;
    const char* error;  // empty: success
    // The current groups once the check has returned, whether it succeeded or failed. The stable
    // groups are compared with established instead.
    Groups after;
  } cases[] = {
      {"name listed twice", 0, {}, {}, SdpType::kOffer, {{"0"}}, {{"0", "0"}},
       "A BUNDLE group contains a MID='0' that is already in a BUNDLE group.", {}},
      {"name in two groups", 0, {}, {}, SdpType::kOffer, k01, {{"0", "1"}, {"1"}},
       "A BUNDLE group contains a MID='1' that is already in a BUNDLE group.", {}},
      {"name of no section", 0, {}, {}, SdpType::kOffer, {{"0"}}, {{"0", "9"}},
       "A BUNDLE group contains a MID='9' matching no m= section.", {}},
      {"offer splitting an established group", 0, {{"0", "1"}}, {}, SdpType::kOffer, k01, {{"0"}, {"1"}},
       "MID='1' changed BUNDLE group in the offer.", {{"0", "1"}}},
      {"offer adding a section to an established group", 0, {{"0", "1"}}, {}, SdpType::kOffer, k012,
       {{"0", "1", "2"}}, "", {{"0", "1", "2"}}},
      {"offer group sharing no established name is not taken", 0, {{"0"}}, {}, SdpType::kOffer, k01, {{"0"}, {"1"}},
       "", {{"0"}}},
      {"answer grouping a name the offer grouped elsewhere", 0, {},
       std::make_pair(std::vector<Section>{{"0"}, {"1"}, {"2"}, {"3"}}, Groups{{"0", "1"}, {"2", "3"}}),
       SdpType::kAnswer, {{"0"}, {"1"}, {"2"}, {"3"}}, {{"0", "1", "2"}},
       "A BUNDLE group in the answer contains a MID='2' that was not in the offered group.", {}},
      {"answer adding a group", 0, {}, std::make_pair(k012, Groups{{"0", "1"}}), SdpType::kAnswer, k012, {{"2"}},
       "A BUNDLE group was added in the answer that did not exist in the offer.", {}},
      {"answer matching one offered group twice", 0, {}, std::make_pair(k012, Groups{{"0", "1", "2"}}),
       SdpType::kAnswer, k012, {{"0"}, {"1"}}, "A MID in the answer has changed group.", {}},
      {"answer dropping a grouped section without rejecting it", 0, {{"0", "1"}},
       std::make_pair(k01, Groups{{"0", "1"}}), SdpType::kAnswer, k01, {{"0"}},
       "Answer cannot remove m= section with mid='1' from already-established BUNDLE group.", {{"0", "1"}}},
      {"answer dropping a rejected grouped section", 0, {{"0", "1"}}, std::make_pair(k01, Groups{{"0", "1"}}),
       SdpType::kAnswer, {{"0"}, {"1", true}}, {{"0"}}, "", {{"0"}}},
      {"max-bundle with two sections and no group", kBundlePolicyMaxBundle, {}, {}, SdpType::kOffer, k01, {},
       "max-bundle is used but no bundle group found.", {}},
      {"max-bundle with one section and no group", kBundlePolicyMaxBundle, {}, {}, SdpType::kOffer, {{"0"}}, {}, "",
       {}},
      {"max-bundle takes an offer's groups at once", kBundlePolicyMaxBundle, {}, {}, SdpType::kOffer, k01,
       {{"0", "1"}}, "", {{"0", "1"}}},
      {"empty answer group", 0, {}, std::make_pair(k01, Groups{{"0", "1"}}), SdpType::kAnswer, k01, {{}, {"0", "1"}},
       "", {{}, {"0", "1"}}},
      {"provisional answer leaves the tracker", 0, {{"0", "1"}}, std::make_pair(k01, Groups{{"0", "1"}}),
       SdpType::kProvisionalAnswer, {{"0"}, {"1", true}}, {{"0"}}, "", {{"0", "1"}}},
      {"rejected tagged section with a live member", 0, {}, std::make_pair(k01, Groups{{"0", "1"}}), SdpType::kAnswer,
       {{"0", true}, {"1"}}, {{"0", "1"}}, "The m= section with mid='1' should be rejected.", {{"0", "1"}}},
      {"rejected tagged section with every member rejected", 0, {}, std::make_pair(k01, Groups{{"0", "1"}}),
       SdpType::kAnswer, {{"0", true}, {"1", true}}, {{"0", "1"}}, "", {{"0", "1"}}},
  };
  // Many cases fail on purpose, so logging below fatal is turned off for the loop. The level is
  // global to the process and is set back to LOG_INFO at the end of the test.
  base::SetMinLogLevel(base::LOG_FATAL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleGroupTracker tracker(c.policy);
    // Without established groups the tracker is left as constructed, with nothing current and
    // nothing stable.
    if (!c.established.empty()) {
      std::vector<Section> all;
      // The earlier description needs a section for each grouped name, so the sections are
      // collected from the groups: {{"0", "1"}} gives live sections 0 and 1.
      for (const auto& group : c.established) {
        for (const std::string& name : group) all.push_back({name});
      }
      // Applied as an answer because under policy 0 an offer does not introduce a new group, as
      // the case with the group sharing no established name shows. The commit then makes the
      // groups stable, which is what later checks treat as established.
      tracker.UpdateBundleGroups(*Describe(all, c.established), SdpType::kAnswer);
      tracker.CommitBundleGroups();
    }
    std::unique_ptr<SessionDescription> offer = c.offer ? Describe(c.offer->first, c.offer->second) : nullptr;
    std::unique_ptr<SessionDescription> description = Describe(c.sections, c.groups);
    // Only the description's type and the presence of an offer tell the check which rules apply,
    // so both have to match the case.
    RtcErrorRecord result = CheckAndUpdateBundleGroups(tracker, true, c.type, description.get(), offer.get());
    EXPECT_EQ(result.message(), c.error);
    // The type follows from the message: a first character of zero means an empty string and so
    // kOk, while any text means kBadArgument.
    EXPECT_EQ(result.type(), *c.error ? RtcErrorType::kBadArgument : RtcErrorType::kOk);
    // Failing does not always mean unchanged. With a rejected tagged section and a live member 1,
    // the case starts with no groups and ends with {"0", "1"}, so the groups were taken before
    // that check failed. The other failing cases end with the groups they began with.
    EXPECT_EQ(Held(tracker.groups()), c.after);
    // Only commits move the stable groups.
    EXPECT_EQ(Held(tracker.stable_groups()), c.established);
  }
  base::SetMinLogLevel(base::LOG_INFO);
}

// Follows one group {"0", "1"} through commit, removal of a name, erasure and restoration, looking
// at the group list and the lookup by name at each stage.
TEST(BundleGroupsTest, TagsMembersCommitAndRestore) {
  BundleGroupTracker tracker(0);
  tracker.UpdateBundleGroups(*Describe(k012, {{"0", "1"}}), SdpType::kAnswer);
  // The first name of a group is its tag, so 0 counts and 1 does not. 2 has a section but no
  // group, and 00 has neither; both count as ungrouped.
  struct {
    const char* name;
    bool tag_or_ungrouped;
  } names[] = {{"0", true}, {"1", false}, {"2", true}, {"00", true}};
  for (const auto& n : names) EXPECT_EQ(tracker.IsGroupTagOrUngrouped(n.name), n.tag_or_ungrouped) << n.name;

  // Has to come before the changes below: it stores {"0", "1"} as the stable state that the
  // restoration brings back.
  tracker.CommitBundleGroups();
  SectionGroup* group = tracker.GroupContaining("1");
  ASSERT_NE(group, nullptr);
  // Removing 1 must also drop it from the lookup by name. It then counts as ungrouped, and the
  // group lives on with 0 alone.
  tracker.RemoveNameFromBundleGroup(group, "1");
  EXPECT_EQ(tracker.GroupContaining("1"), nullptr);
  EXPECT_TRUE(tracker.IsGroupTagOrUngrouped("1"));
  EXPECT_EQ(Held(tracker.groups()), (Groups{{"0"}}));
  // Erasing the whole group has to clear both views of it: the list becomes empty and 0 no longer
  // leads to a group.
  tracker.EraseGroup(tracker.GroupContaining("0"));
  EXPECT_TRUE(tracker.groups().empty());
  EXPECT_EQ(tracker.GroupContaining("0"), nullptr);

  // Undoes the removal and the erasure together, and rebuilds the lookup as well as the list: 1 is
  // again a member that is not the tag.
  tracker.RestoreStableBundleGroups();
  EXPECT_EQ(Held(tracker.groups()), (Groups{{"0", "1"}}));
  EXPECT_FALSE(tracker.IsGroupTagOrUngrouped("1"));
  // The restored groups are copies: changing them leaves the stable ones alone.
  tracker.RemoveNameFromBundleGroup(tracker.GroupContaining("0"), "0");
  EXPECT_EQ(Held(tracker.stable_groups()), (Groups{{"0", "1"}}));
}

}  // namespace
}  // namespace rtc
