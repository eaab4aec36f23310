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

TEST(RidDescriptionTest, Refusals) {
  for (const char* text : {"", "1", "1 sendrecv", "a$ send", "1 send pt=", "1 send pt=128", "1 send pt=x",
                           "1 send max-fs=1;pt=96", "1 send a=1;a=2", "1 send ;", "1 send =3"}) {
    RtcValueOrError<RidDescription> parsed = ParseRidDescription(text);
    EXPECT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().type(), RtcErrorType::kMalformedText);
  }
}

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
  SimulcastDescription paused = ParseSimulcastDescription("send ~a,b;c").MoveValue();
  ASSERT_EQ(paused.send_layers.size(), 2u);
  EXPECT_EQ(paused.send_layers[0], (std::vector<SimulcastLayer>{{"a", true}, {"b", false}}));
  EXPECT_TRUE(paused.receive_layers.empty());

  for (const char* text : {"", "send", "send 1 recv", "send 1 send 2", "both 1", "send 1;;2", "send ~", "send 1 recv 2 x"}) {
    EXPECT_FALSE(ParseSimulcastDescription(text).ok()) << text;
  }
}

}  // namespace
}  // namespace rtc
