// The session-description model.
#include "rtc/sdp/session_description.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

TEST(SessionDescriptionTest, SectionsTransportsAndGroups) {
  SessionDescription description;
  description.AddMediaSection("", SectionProtocolKind::kRtp, false, std::make_unique<AudioSectionDescription>());
  description.AddMediaSection("v", SectionProtocolKind::kRtp, false, std::make_unique<VideoSectionDescription>());
  description.AddMediaSectionWithBundleOnly("d", SectionProtocolKind::kSctp, false, true,
                                            std::make_unique<DataSectionDescription>());
  description.AddMediaSection("", SectionProtocolKind::kRtp, true, std::make_unique<AudioSectionDescription>());
  EXPECT_EQ(description.FindMediaSectionByName(""), &description.contents()[0]);
  EXPECT_EQ(description.FindMediaSectionByName("V"), nullptr);
  EXPECT_FALSE(description.contents()[1].bundle_only);
  EXPECT_TRUE(description.contents()[2].bundle_only);

  const DataSectionDescription* data = description.contents()[2].description->AsData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->use_sctpmap);
  EXPECT_EQ(data->sctp_port, 5000);
  EXPECT_EQ(data->max_message_size, 65536);
  EXPECT_EQ(description.contents()[0].description->AsData(), nullptr);

  description.AddGroup({"BUNDLE", {"v", "d", "v"}});
  description.AddGroup({"LS", {"a"}});
  description.AddGroup({"BUNDLE", {"x"}});
  EXPECT_TRUE(description.HasGroupWithSemantics("BUNDLE"));
  EXPECT_FALSE(description.HasGroupWithSemantics("bundle"));
  std::vector<const SectionGroup*> bundles = description.FindGroupsBySemantics("BUNDLE");
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[1]->names[0], "x");
  SectionGroup group = *bundles[0];
  EXPECT_TRUE(RemoveSectionGroupName(&group, "v"));
  EXPECT_EQ(group.names, (std::vector<std::string>{"d", "v"}));
  EXPECT_FALSE(RemoveSectionGroupName(&group, "q"));
  EXPECT_EQ(SectionGroupToLogText(group), "BUNDLE(d v )");

  TransportInfo info;
  info.section_name = "v";
  info.description.fingerprint = std::make_unique<CertificateFingerprint>(CertificateFingerprint{"sha-256", {1, 2}});
  description.AddTransportInfo(info);
  ASSERT_NE(description.FindTransportInfoByName("v"), nullptr);
  EXPECT_EQ(*description.FindTransportInfoByName("v")->description.fingerprint, *info.description.fingerprint);
  EXPECT_NE(description.FindTransportInfoByName("v")->description.fingerprint.get(), info.description.fingerprint.get());

  description.set_extmap_allow_mixed(true);
  for (const MediaSectionEntry& entry : description.contents())
    EXPECT_EQ(entry.description->extmap_mixed, ExtmapMixedMode::kSession);

  std::unique_ptr<SessionDescription> copy = description.Clone();
  ASSERT_EQ(copy->contents().size(), 4u);
  EXPECT_NE(copy->contents()[2].description.get(), description.contents()[2].description.get());
  EXPECT_EQ(copy->contents()[2].description->type(), MediaType::kData);
}

TEST(SessionDescriptionTest, ClonedCandidatesShareNothing) {
  IceCandidateList source;
  IceCandidateRecord record;
  record.foundation = "1";
  record.address.host_name = "host.local";
  source.push_back(std::make_unique<SdpIceCandidate>("audio", 0, record));
  record.foundation = "2";
  source.push_back(std::make_unique<SdpIceCandidate>("video", 1, record));
  IceCandidateList copy = CloneIceCandidateList(source);
  ASSERT_EQ(copy.size(), 2u);
  for (size_t i = 0; i < copy.size(); ++i) {
    EXPECT_NE(copy[i].get(), source[i].get());
    EXPECT_EQ(copy[i]->section_id(), source[i]->section_id());
    EXPECT_EQ(copy[i]->section_index(), source[i]->section_index());
    EXPECT_EQ(copy[i]->candidate(), source[i]->candidate());
  }
  source.clear();
  EXPECT_EQ(copy[1]->candidate().foundation, "2");
  EXPECT_EQ(copy[0]->candidate().address.host_name, "host.local");
}

TEST(SessionDescriptionTest, KeyParametersAreWipedAndSimulcastAlternativesAdded) {
  CryptoParams crypto;
  crypto.key_params = "inline:secret";
  CryptoParams moved = std::move(crypto);
  EXPECT_EQ(moved.key_params, "inline:secret");
  EXPECT_TRUE(crypto.key_params.empty());  // NOLINT: the moved-from state is what is checked

  SimulcastLayerList list;
  AddSimulcastLayerAlternative(&list, {"a", true});
  AddSimulcastLayerAlternative(&list, {"b", false});
  ASSERT_EQ(list.alternatives.size(), 2u);
  EXPECT_EQ(list.alternatives[0], (std::vector<SimulcastLayer>{{"a", true}}));
}

}  // namespace
}  // namespace rtc
