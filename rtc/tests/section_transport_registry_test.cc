// The section transport registry: bindings, what each change tells the controller, and when sets
// are destroyed, against sets of plain RTP transports.
#include "rtc/transport/section_transport_registry.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/transport/sctp_transport.h"

namespace rtc {
namespace {

// A registry whose callbacks write down what they were told, refusing the calls listed.
struct Recorder {
  std::vector<std::string> calls;  // "name->transport" or "name->none"
  std::vector<size_t> refuse;      // indexes of calls to refuse
  int state_changes = 0;
  SectionTransportRegistry registry{
      [this](const std::string& name, SectionTransportSet* set) {
        const bool refused = std::find(refuse.begin(), refuse.end(), calls.size()) != refuse.end();
        calls.push_back(name + "->" + (set ? set->transport_name() : std::string("none")));
        return !refused;
      },
      [this] { ++state_changes; }};

  SectionTransportSet* Add(const std::string& name) {
    return registry.AddSectionTransport(std::make_unique<SectionTransportSet>(
        name, nullptr, nullptr, nullptr, std::make_unique<RtpMediaTransport>(), nullptr, nullptr, nullptr, nullptr,
        nullptr, [] {}));
  }
  size_t Sets() const { return registry.ListSectionTransports().size(); }
};

TEST(SectionTransportRegistryTest, BindingsAndTheirCallbacks) {
  Recorder r;
  SectionTransportSet* a = r.Add("a");
  SectionTransportSet* b = r.Add("b");
  EXPECT_TRUE(r.registry.BindSectionTransport("a", a));
  EXPECT_TRUE(r.registry.BindSectionTransport("v", a));
  EXPECT_EQ(r.registry.FindSectionTransport("v"), a);
  // The set it has already: nothing is told.
  EXPECT_TRUE(r.registry.BindSectionTransport("v", a));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"a->a", "v->a"}));

  // A refused change is still made, and the refusal returned.
  r.refuse = {r.calls.size()};
  EXPECT_FALSE(r.registry.BindSectionTransport("v", b));
  EXPECT_EQ(r.registry.FindSectionTransport("v"), b);
  EXPECT_EQ(r.calls.back(), "v->b");

  // An unknown name is told as unbound and changes nothing else.
  r.registry.UnbindSectionTransport("nothing");
  EXPECT_EQ(r.calls.back(), "nothing->none");
  EXPECT_EQ(r.Sets(), 2u);
  EXPECT_EQ(r.state_changes, 0);
  EXPECT_EQ(r.registry.ListActiveSectionTransports(), (std::vector<SectionTransportSet*>{a, b}));

  // Its last binding gone, a set that was never committed goes at once.
  r.registry.UnbindSectionTransport("v");
  EXPECT_EQ(r.Sets(), 1u);
  EXPECT_EQ(r.state_changes, 1);
  EXPECT_EQ(r.registry.FindSectionTransport("v"), nullptr);
}

TEST(SectionTransportRegistryTest, StableBindingsKeepSetsAlive) {
  Recorder r;
  SectionTransportSet* a = r.Add("a");
  r.registry.BindSectionTransport("a", a);
  r.registry.CommitBindings();
  r.registry.UnbindSectionTransport("a");
  // Still bound at the last commit.
  EXPECT_EQ(r.registry.ListSectionTransports(), (std::vector<SectionTransportSet*>{a}));
  EXPECT_TRUE(r.registry.ListActiveSectionTransports().empty());
  EXPECT_EQ(r.state_changes, 0);
  r.registry.CommitBindings();
  r.registry.DestroyUnusedSectionTransports();
  EXPECT_EQ(r.Sets(), 0u);
  EXPECT_EQ(r.state_changes, 1);
  r.registry.DestroyUnusedSectionTransports();
  EXPECT_EQ(r.state_changes, 1);  // nothing destroyed, nothing told
}

TEST(SectionTransportRegistryTest, RestoreReturnsToTheLastCommit) {
  for (bool refuse_first : {false, true}) {
    SCOPED_TRACE(refuse_first ? "first callback refused" : "all accepted");
    Recorder r;
    SectionTransportSet* a = r.Add("a");
    SectionTransportSet* b = r.Add("b");
    r.registry.BindSectionTransport("0", a);
    r.registry.CommitBindings();
    r.registry.BindSectionTransport("0", b);  // a survives: stable
    r.registry.BindSectionTransport("1", b);
    r.calls.clear();
    if (refuse_first) r.refuse = {0};
    EXPECT_EQ(r.registry.RestoreStableBindings(), !refuse_first);
    // Unbinding "1" first, then "0" back to a; after a refusal no further call is made.
    const std::vector<std::string> told =
        refuse_first ? std::vector<std::string>{"1->none"} : std::vector<std::string>{"1->none", "0->a"};
    EXPECT_EQ(r.calls, told);
    // Restored all the same, and b, which nothing uses any more, destroyed.
    EXPECT_EQ(r.registry.FindSectionTransport("0"), a);
    EXPECT_EQ(r.registry.FindSectionTransport("1"), nullptr);
    EXPECT_EQ(r.registry.ListSectionTransports(), (std::vector<SectionTransportSet*>{a}));
    EXPECT_EQ(r.state_changes, 2);  // the restore, then the destruction
  }
}

TEST(SectionTransportRegistryTest, DestroyAllTellsEachTransportName) {
  Recorder r;
  r.registry.BindSectionTransport("x", r.Add("b"));
  r.Add("a");
  r.calls.clear();
  r.registry.DestroyAllSectionTransports();
  EXPECT_EQ(r.calls, (std::vector<std::string>{"a->none", "b->none"}));
  EXPECT_EQ(r.Sets(), 0u);
  EXPECT_EQ(r.registry.FindSectionTransport("x"), nullptr);
}

}  // namespace
}  // namespace rtc
