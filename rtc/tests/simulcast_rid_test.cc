// Simulcast and rid attribute values (RFC 8853, RFC 8851).
#include "rtc/sdp/simulcast_rid.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

TEST(SimulcastRidTest, SimulcastValuesRoundTrip) {
  // Semicolons separate layers, commas separate alternatives for one layer, and a tilde marks a
  // paused one. Where the text is not in written form, the output differs: the send list comes
  // first and a doubled space becomes one.
  const struct {
    const char* text;
    const char* written;  // null: the same text
  } kCases[] = {
      {"send 1;2,~3", nullptr},
      {"recv a send b", "send b recv a"},
      // RFC 8853's examples: alternatives, paused layers, both directions.
      {"send 1,2;3 recv 4", nullptr},
      {"send ~1;2;3", nullptr},
      {"send  a", "send a"},
  };
  for (const auto& c : kCases) {
    RtcValueOrError<SimulcastDescription> parsed = ParseSimulcastDescription(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    const std::string written = SerializeSimulcastDescription(parsed.value());
    EXPECT_EQ(written, c.written ? c.written : c.text);
    // Comparing values as well as text shows that rewriting the order or the spacing lost nothing.
    RtcValueOrError<SimulcastDescription> again = ParseSimulcastDescription(written);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), parsed.value()) << c.text;
  }
  RtcValueOrError<SimulcastDescription> paused = ParseSimulcastDescription("send 1;2,~3");
  ASSERT_TRUE(paused.ok());
  // "1;2,~3" has two layers, and index [1][1] is the second alternative of the second layer. The
  // tilde becomes the flag and is not part of the rid.
  EXPECT_TRUE(paused.value().send_layers.alternatives[1][1].is_paused);
  EXPECT_EQ(paused.value().send_layers.alternatives[1][1].rid, "3");
  EXPECT_TRUE(paused.value().receive_layers.empty());
  // The round trip does not extend to an empty description: it is written as "", which the parser
  // rejects below.
  EXPECT_EQ(SerializeSimulcastDescription(SimulcastDescription()), "");
}

TEST(SimulcastRidTest, BadSimulcastValues) {
  // Covers a repeated direction, a direction without a list, empty layers and alternatives, a
  // tilde with no rid, and a direction in upper case.
  for (const char* text : {"send a send b", "send a recv", "send a;;b", "send a;", "send ;a", "send a,,b",
                           "send ~", "SEND a", "send", ""}) {
    RtcValueOrError<SimulcastDescription> parsed = ParseSimulcastDescription(text);
    EXPECT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().type(), RtcErrorType::kMalformedText) << text;
  }
  EXPECT_TRUE(ParseSimulcastDescription("send ~").error().message().ends_with("e empty."));
}

TEST(SimulcastRidTest, RidValuesRoundTripWithRestrictionsInKeyOrder) {
  // Payload types stay in front and keep their order, while the other restrictions are sorted by
  // key, so max-fps moves ahead of max-width.
  const struct {
    const char* text;
    const char* written;
  } kCases[] = {
      {"1 send", "1 send"},
      {"hi recv pt=96,97;max-width=1280;max-fps", "hi recv pt=96,97;max-fps;max-width=1280"},
      {"a send max-width=640", "a send max-width=640"},
      // RFC 8851's example.
      {"5 send pt=99,102;max-br=64000;max-width=1280;max-height=720;max-fps=30",
       "5 send pt=99,102;max-br=64000;max-fps=30;max-height=720;max-width=1280"},
  };
  for (const auto& c : kCases) {
    RtcValueOrError<RidDescription> parsed = ParseRidDescription(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(SerializeRidDescription(parsed.value()), c.written);
    RtcValueOrError<RidDescription> again = ParseRidDescription(c.written);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), parsed.value());
  }
  RtcValueOrError<RidDescription> restricted = ParseRidDescription("hi recv pt=96,97;max-width=1280;max-fps");
  ASSERT_TRUE(restricted.ok());
  EXPECT_EQ(restricted.value().direction, RidDirection::kReceive);
  EXPECT_EQ(restricted.value().payload_types, (std::vector<int32_t>{96, 97}));
  // A restriction without "=" is kept with an empty value and written back without the sign; "pt"
  // is stricter and fails without a value, as tested below.
  EXPECT_EQ(restricted.value().restrictions.at("max-fps"), "");
}

TEST(SimulcastRidTest, BadRidValues) {
  // Among the rules: pt must precede other restrictions and appear once, payload types and keys
  // may not repeat, and a value may not hold a second "=".
  const struct {
    const char* text;
    const char* ends_with;  // the message's fixed ending, when it has one
  } kCases[] = {
      {"a send max-width=640;pt=96", "ons."}, {"a send pt=96;pt=97", "ription."}, {"a send pt=96,96", nullptr},
      {"a send pt=x", nullptr},              {"a send pt=", nullptr},            {"a send pt", nullptr},
      {"a send ;;", nullptr},                {"a send w=1=2", nullptr},          {"a send w=1;w=2", nullptr},
      {"a up", " / recv."},                  {"a send b c", nullptr},            {"a", nullptr},
      {"a! send", nullptr},
  };
  for (const auto& c : kCases) {
    RtcValueOrError<RidDescription> parsed = ParseRidDescription(c.text);
    // Must be fatal, since the error is read next and exists only when parsing failed.
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().type(), RtcErrorType::kMalformedText);
    if (c.ends_with) {
      EXPECT_TRUE(parsed.error().message().ends_with(c.ends_with)) << parsed.error().message();
    }
  }
}

}  // namespace
}  // namespace rtc
