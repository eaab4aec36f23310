/*
 * Checks the parsers and writers of rid and simulcast text against each other. Accepted text is
 * parsed, written and parsed again, and both parsed values must be equal, so a writer that loses
 * something is caught even where it reorders. Refused text must give kMalformedText and a message
 * holding a given part. Direct checks of the parsed fields stand beside the round trips, because a
 * parser and a writer sharing one mistake would still agree. The tests share no state and can run
 * in any order.
 */
#include "rtc/sdp/rid_simulcast.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

TEST(RidDescriptionTest, RoundTrips) {
  struct Case {
    const char* text;
    const char* written;  // null: written as read
  } cases[] = {
      {"1 send", nullptr},
      {"hi recv", nullptr},
      {"f send pt=96,97", nullptr},
      {"h send pt=97;max-width=1280;max-height=720", "h send pt=97;max-height=720;max-width=1280"},
      {"l recv max-fps=30;max-br=64000;depend=h", "l recv depend=h;max-br=64000;max-fps=30"},
      {"x send flag;max-fs=100", nullptr},  // a restriction without a value
  };
  // The writer puts pt first and the restrictions in name order, as the map keeps them, not in the
  // order read. So max-width=1280;max-height=720 comes back with max-height first, and the table
  // needs a separate expected text for it.
  for (const Case& c : cases) {
    RtcValueOrError<RidDescription> parsed = ParseRidDescription(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    std::string written = SerializeRidDescription(parsed.value());
    EXPECT_EQ(written, c.written ? c.written : c.text);
    RtcValueOrError<RidDescription> again = ParseRidDescription(written);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), parsed.value());
  }
  RidDescription h = ParseRidDescription("h send pt=97;max-width=1280").MoveValue();
  EXPECT_EQ(h.direction, RidDirection::kSend);
  EXPECT_EQ(h.payload_types, (std::vector<int32_t>{97}));
  EXPECT_EQ(h.restrictions.at("max-width"), "1280");
}

// The table covers the token count, the direction, the id, the payload types and the restrictions.
// Payload types have to be numbers, with 128 already too large, and may not repeat. A pt that
// follows another restriction is refused, and so is a second "=" in one restriction.
TEST(RidDescriptionTest, Refusals) {
  struct Case {
    const char* text;
    const char* message_part;  // a text the message holds
  } cases[] = {
      {"", "id and a direction"},
      {"1", "id and a direction"},
      {"a send pt=96 x", "Too many"},
      {"1 sendrecv", " / recv."},
      {"a up", " / recv."},
      {"a$ send", "\"a$\""},
      {"1 send pt=", "at least one value"},
      {"1 send pt", "at least one value"},
      {"1 send pt=,", "at least one value"},
      {"1 send pt=128", "\"128\""},
      {"1 send pt=x", "\"x\""},
      {"a send pt=96,96", "Duplicate rid payload type: \"96\""},
      {"a send pt=96;pt=97", "ription."},
      {"1 send max-fs=1;pt=96", "ons."},
      {"1 send a=1;a=2", "\"a\""},
      {"a send w=1;w=2", "\"w\""},
      {"a send w=1=2", "\"w=1=2\""},
      {"1 send ;", "\";\""},
      {"a send ;;", "\";;\""},
  };
  for (const Case& c : cases) {
    RtcValueOrError<RidDescription> parsed = ParseRidDescription(c.text);
    // ASSERT rather than EXPECT, because error() is read next and there is none if the text was
    // accepted.
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().type(), RtcErrorType::kMalformedText);
    EXPECT_NE(parsed.error().message().find(c.message_part), std::string::npos) << c.text << ": " << parsed.error();
  }
}

TEST(RidDescriptionTest, BlanksAndBareRestrictions) {
  // Runs of blanks separate like one; "=3" is a restriction named "3" without a value.
  RtcValueOrError<RidDescription> parsed = ParseRidDescription("hi  recv   pt=96,97;max-width=1280;max-fps");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().payload_types, (std::vector<int32_t>{96, 97}));
  EXPECT_EQ(parsed.value().restrictions, (std::map<std::string, std::string>{{"max-fps", ""}, {"max-width", "1280"}}));
  // Written with single blanks and in name order, max-fps before max-width. A restriction with an
  // empty value is written as its bare name, without "=".
  EXPECT_EQ(SerializeRidDescription(parsed.value()), "hi recv pt=96,97;max-fps;max-width=1280");
  EXPECT_EQ(SerializeRidDescription(ParseRidDescription("a send max-width=640").value()), "a send max-width=640");
  EXPECT_EQ(ParseRidDescription("1 send =3").value().restrictions, (std::map<std::string, std::string>{{"3", ""}}));
}

// In this syntax ";" separates layers, "," separates alternatives for one layer, and "~" marks an
// alternative as paused.
TEST(SimulcastDescriptionTest, RoundTrips) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"send 1;2;3", nullptr},
      {"recv 1;~2", nullptr},
      {"send 1,2;3 recv 4", nullptr},
      {"recv h;l send f", "send f recv h;l"},  // written send first
      {"send ~a,b;c", nullptr},
  };
  for (const Case& c : cases) {
    RtcValueOrError<SimulcastDescription> parsed = ParseSimulcastDescription(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    std::string written = SerializeSimulcastDescription(parsed.value());
    EXPECT_EQ(written, c.written ? c.written : c.text);
    EXPECT_EQ(ParseSimulcastDescription(written).value(), parsed.value());
  }
  // "~a,b;c" splits at ";" into two layers. The first holds the alternatives a, paused, and b, not
  // paused; the second holds c alone.
  SimulcastDescription paused = ParseSimulcastDescription("send ~a,b;c").MoveValue();
  ASSERT_EQ(paused.send_layers.size(), 2u);
  EXPECT_EQ(paused.send_layers[0], (std::vector<SimulcastLayer>{{"a", true}, {"b", false}}));
  EXPECT_TRUE(paused.receive_layers.empty());

  // Two blanks read as one; identifiers are not held to the rid syntax here.
  RtcValueOrError<SimulcastDescription> spaced = ParseSimulcastDescription("send  1;2,~3");
  ASSERT_TRUE(spaced.ok()) << spaced.error();
  EXPECT_EQ(spaced.value().send_layers,
            (SimulcastLayerList{{{"1", false}}, {{"2", false}, {"3", true}}}));
  EXPECT_TRUE(spaced.value().receive_layers.empty());
  EXPECT_EQ(SerializeSimulcastDescription(spaced.value()), "send 1;2,~3");
  EXPECT_TRUE(ParseSimulcastDescription("send a.b").ok());
  // The direction word, not the position, decides which list a layer goes to: b lands in the send
  // list although it comes second.
  SimulcastDescription swapped = ParseSimulcastDescription("recv a send b").MoveValue();
  EXPECT_EQ(swapped.send_layers, (SimulcastLayerList{{{"b", false}}}));
  EXPECT_EQ(SerializeSimulcastDescription(swapped), "send b recv a");
}

// The text must be one or two pairs of direction and layer list, so one, three or five words are
// refused. Directions are case-sensitive and may not repeat. Empty layers are refused at the
// start, middle and end of a list, and a "~" with no identifier counts as an empty alternative.
TEST(SimulcastDescriptionTest, Refusals) {
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {
      {"", "one or two"},
      {"send", "one or two"},
      {"send a recv", "one or two"},
      {"send 1 recv 2 x", "one or two"},
      {"SEND a", "\"send\" and \"recv\""},
      {"both 1", "\"send\" and \"recv\""},
      {"send a send b", "\"send\" and \"recv\""},
      {"send a recv ;b", "group is empty"},
      {"send a;;b", "group is empty"},
      {"send a;", "group is empty"},
      {"send ;a", "group is empty"},
      {"send a,,b", "e empty."},
      {"send ~", "e empty."},
      {"send a,~", "e empty."},
  };
  for (const Case& c : cases) {
    RtcValueOrError<SimulcastDescription> parsed = ParseSimulcastDescription(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().type(), RtcErrorType::kMalformedText);
    EXPECT_NE(parsed.error().message().find(c.message_part), std::string::npos) << c.text << ": " << parsed.error();
  }
}

// One result holds a value and the other an error, so the swap has to carry a value one way and an
// error the other. Afterwards `bad` holds the single layer read from "a,~b", with a active and b
// paused.
TEST(SimulcastDescriptionTest, LayerListResultsSwap) {
  RtcValueOrError<SimulcastLayerList> good = ParseSimulcastLayerList("a,~b");
  RtcValueOrError<SimulcastLayerList> bad = ParseSimulcastLayerList("a;");
  SwapSimulcastLayerResults(good, bad);
  EXPECT_FALSE(good.ok());
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad.value(), (SimulcastLayerList{{{"a", false}, {"b", true}}}));
}

}  // namespace
}  // namespace rtc
