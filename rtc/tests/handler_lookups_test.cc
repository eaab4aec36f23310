/*
 * Calls small signaling helpers directly and checks what they return: stream lookup and removal,
 * codec comparison, section lookup, ICE credential gathering, DTLS role choice, mid generation and
 * bitrate splitting. Opus() and TwoSections() build a fresh input on every call, so a test can
 * change its copy without touching another's. The collection, the credential set and the mid
 * generator keep state within their test, so there each expectation depends on the calls before it
 * and the lines cannot be reordered.
 */
#include "rtc/signaling/handler_lookups.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "rtc/signaling/media_stream.h"
#include "rtc/signaling/video_bitrate_allocator.h"

namespace rtc {
namespace {

TEST(StreamCollectionTest, LookupAndRemovalTakeTheFirstStreamOfAnId) {
  auto collection = StreamCollection::Create();
  auto first = MediaStream::Create("s");
  auto second = MediaStream::Create("s");
  auto unnamed = MediaStream::Create("");
  collection->Add(first);
  collection->Add(second);
  // Two streams share the id "s", and the one added earlier is found. Ids are compared with letter
  // case, so "S" finds nothing.
  EXPECT_EQ(FindStreamById(*collection, "s"), first.get());
  EXPECT_EQ(FindStreamById(*collection, "S"), nullptr);
  EXPECT_EQ(FindStreamById(*collection, ""), nullptr);  // an empty id matches only an empty one
  collection->Add(unnamed);
  EXPECT_EQ(FindStreamById(*collection, ""), unnamed.get());

  // One stream in the collection twice: one removal takes out the first place only.
  collection->Add(first);
  // Removal goes by id, and no stream here is named "absent", so the four places (first, second,
  // unnamed, first) stay as they are.
  RemoveStreamById(*collection, *MediaStream::Create("absent"));
  EXPECT_EQ(collection->count(), 4u);
  RemoveStreamById(*collection, *second);  // by id: the first stream named "s" goes
  ASSERT_EQ(collection->count(), 3u);
  // Although second was passed in, place 0 held the earlier stream of that id and was removed.
  // What is left is second, unnamed, first, in the old order, so first is still present at index
  // 2.
  EXPECT_EQ(collection->streams()[0], second);
  EXPECT_EQ(collection->streams()[2], first);
}

// The baseline for the comparison cases. The optional clock rate is set so that a case can clear
// it.
CodecParameters Opus() {
  CodecParameters codec;
  codec.payload_type = 111;
  codec.name = "opus";
  codec.kind = MediaType::kAudio;
  codec.clock_rate = 48000;
  codec.channels = 2;
  // The two entries differ, and only the second has a message type. Swapping them therefore
  // changes the list, and resetting the second one's type tests absent against 3.
  codec.feedback = {{1, std::nullopt}, {2, 3}};
  codec.parameters = {{"minptime", "10"}, {"useinbandfec", "1"}};
  return codec;
}

TEST(CodecParametersEqualTest, ComparesEveryFieldButThePayloadType) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they change only the
    // codec they are given.
    void (*change)(CodecParameters&);
    bool equal;
  };
  const Case cases[] = {
      {"payload type only", [](CodecParameters& c) { c.payload_type = 96; }, true},
      {"name letter case", [](CodecParameters& c) { c.name = "OPUS"; }, false},
      {"kind", [](CodecParameters& c) { c.kind = MediaType::kVideo; }, false},
      {"clock rate absent on one side", [](CodecParameters& c) { c.clock_rate.reset(); }, false},
      {"channels", [](CodecParameters& c) { c.channels = 1; }, false},
      {"feedback message type absent", [](CodecParameters& c) { c.feedback[1].message_type.reset(); }, false},
      {"feedback order", [](CodecParameters& c) { std::swap(c.feedback[0], c.feedback[1]); }, false},
      {"feedback length", [](CodecParameters& c) { c.feedback.pop_back(); }, false},
      {"parameter value", [](CodecParameters& c) { c.parameters["minptime"] = "20"; }, false},
      {"parameter key", [](CodecParameters& c) {
         // Erasing one key and adding another with the same value "10" keeps the map at two
         // entries, so a comparison of sizes or values alone would miss the change.
         c.parameters.erase("minptime");
         c.parameters["maxptime"] = "10";
       }, false},
      {"extra parameter", [](CodecParameters& c) { c.parameters["stereo"] = "1"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodecParameters changed = Opus();
    c.change(changed);
    EXPECT_EQ(CodecParametersEqual(Opus(), changed), c.equal);
    // The swapped order matters for cases such as the extra parameter: a comparison that only
    // walked the keys of the first codec would find all of them in the second and call the two
    // equal.
    EXPECT_EQ(CodecParametersEqual(changed, Opus()), c.equal);
  }

  CodecParameters a = Opus(), b = Opus();
  a.clock_rate.reset();
  b.clock_rate.reset();
  EXPECT_TRUE(CodecParametersEqual(a, b));  // both absent
  b.clock_rate = 0;
  EXPECT_FALSE(CodecParametersEqual(a, b));  // 0 is a value, not an absence
}

// Sections "a" and "b" (audio), each with a transport.
std::unique_ptr<TypedSessionDescription> TwoSections(bool shared_credentials = false) {
  auto description = std::make_unique<SessionDescription>();
  for (const char* name : {"a", "b"}) {
    AddMediaSection(*description, name, MediaProtocolKind::kRtp, false, std::make_unique<AudioSectionDescription>());
    TransportInfo info;
    info.content_name = name;
    // The flag decides how many different pairs the two sections hold: one shared pair, or ufrag-a
    // and ufrag-b each with its own password.
    info.description.ice_ufrag = shared_credentials ? "ufrag" : std::string("ufrag-") + name;
    info.description.ice_pwd = shared_credentials ? "password-password-pw" : std::string("password-pw-") + name;
    description->transport_infos().push_back(std::move(info));
  }
  return std::make_unique<TypedSessionDescription>(DescriptionType::kOffer, std::move(description), "1", "2");
}

// A non-empty mid decides alone, even when it names no section. The index counts only when the mid
// is empty, and then a negative one is a bad argument while one at or past the section count is
// out of range.
TEST(FindSectionForCandidateTest, TheMidWinsOverTheIndex) {
  auto description = TwoSections();
  struct Case {
    const char* mid;
    int32_t index;
    RtcErrorType type;
    const char* section;    // when found
    const char* message;    // a piece of the error message
  };
  const Case cases[] = {
      {"b", 0, RtcErrorType::kOk, "b", nullptr},
      {"", 1, RtcErrorType::kOk, "b", nullptr},
      {"c", 0, RtcErrorType::kBadArgument, nullptr, "Mid c "},  // a valid index does not help
      {"", -1, RtcErrorType::kBadArgument, nullptr, "neither a mid nor a valid section index"},
      {"", 2, RtcErrorType::kValueOutOfRange, nullptr, "index 2 is past the last section; the description has 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mid) + "/" + std::to_string(c.index));
    SdpIceCandidate candidate(c.mid, c.index, IceCandidateRecord());
    RtcValueOrError<const MediaSectionEntry*> found = FindSectionForCandidate(*description, candidate);
    // The error can be read on success too, where its type is kOk, so this one check serves both
    // kinds of case.
    EXPECT_EQ(found.error().type(), c.type);
    if (c.section) {
      ASSERT_TRUE(found.ok());
      EXPECT_EQ(found.value()->name, c.section);
    } else {
      EXPECT_NE(found.error().message().find(c.message), std::string::npos) << found.error().message();
    }
  }
}

TEST(AppendIceCredentialsTest, KeepsOneEntryPerPair) {
  ReplacedIceCredentials credentials;
  AppendIceCredentials(credentials, *TwoSections(/*shared_credentials=*/true));
  EXPECT_EQ(credentials.size(), 1u);
  // The second description adds two new pairs to the one already held, 1 + 2 = 3: appending keeps
  // earlier entries.
  AppendIceCredentials(credentials, *TwoSections());
  EXPECT_EQ(credentials.size(), 3u);
  EXPECT_EQ(credentials.count({"ufrag-a", "password-pw-a"}), 1u);
}

TEST(FallbackDtlsRoleTest, NoneWithoutADataSectionElseAlwaysARole) {
  // Without a data section the second argument has no influence, known or not.
  EXPECT_EQ(FallbackDtlsRoleFor(std::nullopt, true), std::nullopt);
  EXPECT_EQ(FallbackDtlsRoleFor(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(FallbackDtlsRoleFor(std::string("2"), true), 1);
  EXPECT_EQ(FallbackDtlsRoleFor(std::string("2"), false), 0);
  EXPECT_EQ(FallbackDtlsRoleFor(std::string("2"), std::nullopt), 0);  // not yet known: not the offerer
}

TEST(MidGeneratorTest, GivesDecimalIdsNoDescriptionUsed) {
  MidGenerator mids;
  auto description = std::make_unique<SessionDescription>();
  for (const char* name : {"0", "2", "audio"}) {
    AddMediaSection(*description, name, MediaProtocolKind::kRtp, false, std::make_unique<AudioSectionDescription>());
  }
  // Numbers are tried upwards and known ones skipped: 0 is taken, so 1 comes out, then 2 is taken,
  // so 3 does. "audio" blocks no number.
  mids.AddKnownIds(*description);
  EXPECT_EQ(mids.GenerateString(), "1");
  EXPECT_EQ(mids.GenerateString(), "3");
  mids.AddKnownId("4");
  EXPECT_EQ(mids.GenerateString(), "5");
  // A generated id becomes known by itself, which keeps later calls from giving it out again.
  EXPECT_TRUE(mids.IsKnown("5"));
}

}  // namespace
}  // namespace rtc

namespace rtc {
namespace {

// Three layers have the weights 1, 2 and 4, seven parts in all, so 700,000 splits into parts of
// 100,000. With 1000 the lower two round down to 142 and 285, and the top one gets the other 573
// rather than its own rounded 571, so the sum is still 1000. Zero layers give an empty list
// whatever the rate.
TEST(VideoBitrateAllocatorTest, EachLayerGetsTwiceTheOneBelowAndTheWholeRateIsGiven) {
  auto factory = std::make_unique<DefaultVideoBitrateAllocatorFactory>();
  EXPECT_EQ(factory->Allocate(700'000, 3), (std::vector<uint32_t>{100'000, 200'000, 400'000}));
  EXPECT_EQ(factory->Allocate(1000, 3), (std::vector<uint32_t>{142, 285, 573}));  // the remainder on top
  EXPECT_EQ(factory->Allocate(5000, 1), (std::vector<uint32_t>{5000}));
  EXPECT_TRUE(factory->Allocate(5000, 0).empty());
}

}  // namespace
}  // namespace rtc
