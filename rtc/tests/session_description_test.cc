/*
 * Builds SessionDescription objects by hand, then looks up, copies or edits their sections,
 * transport infos and groups. Lookups are compared by address, so the first of two equally named
 * entries can be told from the second. SectionNameIndex is held to the answers of the linear
 * finders, for present, repeated and absent names alike. The copy test changes or clears one side
 * and reads the other, which exposes a nested object that both would share.
 */
#include "rtc/sdp/session_description.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

std::unique_ptr<MediaSectionDescription> Audio() { return std::make_unique<AudioSectionDescription>(); }

TEST(SessionDescriptionTest, SectionsByExactName) {
  SessionDescription description;
  AddMediaSection(description, "0", MediaProtocolKind::kRtp, false, Audio());
  // Sections 1 and 2 have the same empty name and differ in the rejected flag, so the address
  // comparison below shows that the lower position wins.
  AddMediaSection(description, "", MediaProtocolKind::kRtp, false, Audio());
  AddMediaSection(description, "", MediaProtocolKind::kRtp, true, Audio());
  AddMediaSectionWithBundleOnly(description, "data", MediaProtocolKind::kSctp, false, true,
                                std::make_unique<DataSectionDescription>());
  // The empty name finds the first section whose name is empty.
  EXPECT_EQ(FindMediaSectionByName(description, ""), &description.contents()[1]);
  // "00" has the existing name "0" as a prefix and the same numeric value, yet names must match
  // character for character.
  EXPECT_EQ(FindMediaSectionByName(description, "00"), nullptr);
  EXPECT_EQ(FindMediaSectionByName(description, "DATA"), nullptr);  // no case folding
  // Only the bundle-only form sets the flag.
  EXPECT_FALSE(description.contents()[0].bundle_only);
  EXPECT_TRUE(description.contents()[3].bundle_only);

  // as_data() gives a pointer for a data section and null for another kind, as the audio section
  // shows below. The assertion stops the test before a null pointer is read.
  const DataSectionDescription* data = description.contents()[3].description->as_data();
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->use_sctpmap);
  EXPECT_EQ(data->port, 5000);
  EXPECT_EQ(data->max_message_size, 65536);
  EXPECT_EQ(description.contents()[0].description->as_data(), nullptr);
  // Zero does not mean a limit of zero bytes: it yields the cap of 262144. A value below the cap,
  // 100000, passes through, and 1 << 30 (1073741824) is cut down to it.
  EXPECT_EQ(AnswerMaxMessageSize(0), 262144);
  EXPECT_EQ(AnswerMaxMessageSize(100000), 100000);
  EXPECT_EQ(AnswerMaxMessageSize(1 << 30), 262144);

  // Transport infos sit in a list of their own and are tied to sections by name alone, so one is
  // pushed here by hand.
  description.transport_infos().push_back({"0", {}});
  EXPECT_EQ(FindTransportInfoByName(description, "0"), &description.transport_infos()[0]);
  EXPECT_EQ(FindTransportInfoByName(description, "1"), nullptr);

  // Session-level mixing reaches every existing section.
  description.set_extmap_allow_mixed(true);
  for (const MediaSectionEntry& entry : description.contents()) {
    EXPECT_EQ(entry.description->extmap_allow_mixed_enum, ExtmapMixedMode::kSession);
  }
}

// An index of the names finds what a scan finds, the first of equal names included.
TEST(SessionDescriptionTest, NameIndexFindsWhatTheScanFinds) {
  SessionDescription description;
  // "0" stands at positions 0 and 5 and "1" at 1 and 3; the index must answer 0 and 1, so a later
  // duplicate may not replace an earlier entry.
  for (const char* name : {"0", "1", "", "1", "10", "0"}) {
    AddMediaSection(description, name, MediaProtocolKind::kRtp, false, Audio());
  }
  // The order differs from that of the sections: "1" is section 1 but transport 0. "x" has a
  // transport and no section, while "" and "10" have a section and no transport, so mixing up the
  // two lists would show.
  for (const char* name : {"1", "0", "1", "x"}) description.transport_infos().push_back({name, {}});
  // Built once both lists are filled, and the description is left unchanged while the index is in
  // use.
  const SectionNameIndex index(description);
  for (const char* name : {"0", "1", "", "10", "01", "x", "2"}) {
    EXPECT_EQ(index.FindSection(name), FindMediaSectionByName(description, name)) << '"' << name << '"';
    EXPECT_EQ(index.FindTransport(name), FindTransportInfoByName(description, name)) << '"' << name << '"';
  }
  EXPECT_EQ(index.SectionIndex("1"), std::optional<size_t>(1));
  // Position 0 is a valid answer, which is why a missing name gives nullopt and not a number.
  EXPECT_EQ(index.SectionIndex("0"), std::optional<size_t>(0));
  EXPECT_EQ(index.SectionIndex("2"), std::nullopt);
  EXPECT_EQ(index.FindTransport("1"), &description.transport_infos()[0]);

  const SessionDescription empty;
  const SectionNameIndex none(empty);
  EXPECT_EQ(none.FindSection("0"), nullptr);
  EXPECT_EQ(none.FindTransport("0"), nullptr);

  // Enough names that their slots collide and wrap around the table, some of them twice.
  SessionDescription many;
  // The names "0" to "249" fill the first 250 sections, and "0" to "49" come again in the last 50.
  // As 7 and 260 share no factor, the first 260 transports have distinct names and the last 40
  // repeat the first 40: i = 260 gives 1820 % 260 = 0 again.
  for (int i = 0; i < 300; ++i) {
    AddMediaSection(many, std::to_string(i % 250), MediaProtocolKind::kRtp, false, Audio());
    many.transport_infos().push_back({std::to_string((i * 7) % 260), {}});
  }
  const SectionNameIndex many_index(many);
  // Runs past both lists: 250 to 259 name a transport but no section, and 260 to 269 name neither.
  for (int i = 0; i < 270; ++i) {
    const std::string name = std::to_string(i);
    EXPECT_EQ(many_index.FindSection(name), FindMediaSectionByName(many, name)) << name;
    EXPECT_EQ(many_index.FindTransport(name), FindTransportInfoByName(many, name)) << name;
  }
}

TEST(SessionDescriptionTest, Groups) {
  SessionDescription description;
  description.groups().push_back({"BUNDLE", {"a", "b", "a"}});
  description.groups().push_back({"LS", {"x"}});
  description.groups().push_back({"BUNDLE", {"c"}});
  // The result points into the description's own groups, in their order, with the "LS" group
  // between them left out.
  std::vector<const SectionGroup*> bundles = FindGroupsBySemantics(description, "BUNDLE");
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[0], &description.groups()[0]);
  EXPECT_EQ(bundles[1], &description.groups()[2]);
  EXPECT_TRUE(HasGroupWithSemantics(description, "LS"));
  EXPECT_FALSE(HasGroupWithSemantics(description, "bundle"));

  SectionGroup& group = description.groups()[0];
  EXPECT_TRUE(RemoveSectionGroupName(group, "a"));  // the first occurrence only
  EXPECT_EQ(group.names, (std::vector<std::string>{"b", "a"}));
  // An absent name is reported by false and leaves the list as it was.
  EXPECT_FALSE(RemoveSectionGroupName(group, "z"));
  EXPECT_EQ(group.names, (std::vector<std::string>{"b", "a"}));
  // A space follows each name, the last one included.
  EXPECT_EQ(SectionGroupToLogText(group), "BUNDLE(b a )");
}

TEST(SessionDescriptionTest, CopiesShareNothing) {
  SessionDescription description;
  auto audio = std::make_unique<AudioSectionDescription>();
  audio->codecs.push_back({111, "opus", 48000, 2, std::nullopt, {{"minptime", "10"}}, {{"transport-cc", ""}}});
  AddMediaSection(description, "0", MediaProtocolKind::kRtp, false, std::move(audio));
  TransportInfo info{"0", {}};
  // A SHA-1 digest has 20 bytes, so the text holds 20 hex pairs. The parse result is dereferenced
  // at once and therefore has to hold a value.
  info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>(
      *CertificateFingerprint::FromRfc8122("sha-1", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33"));
  description.transport_infos().push_back(std::move(info));

  std::unique_ptr<SessionDescription> copy = description.Clone();
  ASSERT_NE(copy->contents()[0].description.get(), description.contents()[0].description.get());
  copy->contents()[0].description->codecs[0].name = "changed";
  EXPECT_EQ(description.contents()[0].description->codecs[0].name, "opus");
  // The copy is made through the base type but keeps the concrete kind of section.
  EXPECT_EQ(copy->contents()[0].description->type(), MediaType::kAudio);
  ASSERT_TRUE(copy->transport_infos()[0].description.identity_fingerprint);
  EXPECT_NE(copy->transport_infos()[0].description.identity_fingerprint.get(),
            description.transport_infos()[0].description.identity_fingerprint.get());

  IceCandidateList candidates;
  IceCandidateRecord record;
  record.foundation = "1";
  record.address.ip = *net::IPAddress::FromLiteral("192.0.2.1");
  candidates.push_back(std::make_unique<SdpIceCandidate>("0", 0, record));
  // The same record is edited and passed again, so the two candidates differ in foundation, mid
  // and line index, and a clone that swapped or repeated them would fail the loop below.
  record.foundation = "2";
  candidates.push_back(std::make_unique<SdpIceCandidate>("1", 1, record));
  IceCandidateList cloned = CloneIceCandidateList(candidates);
  ASSERT_EQ(cloned.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(cloned[i].get(), candidates[i].get());
    EXPECT_EQ(cloned[i]->sdp_mid(), candidates[i]->sdp_mid());
    EXPECT_EQ(cloned[i]->sdp_mline_index(), candidates[i]->sdp_mline_index());
    EXPECT_EQ(cloned[i]->candidate(), candidates[i]->candidate());
  }
  candidates.clear();  // the clone outlives its source
  EXPECT_EQ(cloned[1]->candidate().foundation, "2");

  SimulcastLayerList layers;
  AddSimulcastLayerAlternative(layers, {"hi", false});
  AddSimulcastLayerAlternative(layers, {"lo", true});
  ASSERT_EQ(layers.size(), 2u);
  // Each call appended a new layer with a single alternative; "lo" did not join "hi" as a second
  // choice for the same layer.
  EXPECT_EQ(layers[1], (std::vector<SimulcastLayer>{{"lo", true}}));

  EndpointAddress nil;
  EXPECT_TRUE(nil.IsNil());
  // A host name alone makes an address non-nil, even with no IP and port 0.
  EXPECT_FALSE((EndpointAddress{"host.example", {}, 0}).IsNil());
}

}  // namespace
}  // namespace rtc
