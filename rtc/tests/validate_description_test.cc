// validate_description over SDP files of the test corpus and small edits of them: what it prints
// (the error type, then the message) and its exit status.
#include <fstream>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "gtest/gtest.h"
#include "rtc/tests/srtp_test_support.h"

namespace rtc {
namespace {

struct Outcome {
  // Starts at a value that no check in these tests expects.
  int exit_status = -1;
  std::string output;
};

Outcome RunValidate(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {BRONTILE_VALIDATE_DESCRIPTION};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Outcome outcome;
  base::GetAppOutput(argv, &outcome.output, &outcome.exit_status);
  return outcome;
}

std::string Corpus(const std::string& name) { return std::string(BRONTILE_SDP_CORPUS_DIR) + "/" + name; }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched
  // string is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ValidateDescriptionProgramTest, PrintsTheTypeAndMessage) {
  ScratchDir dir("validate-description");
  const std::string audio_offer = ReadText(Corpus("01_audio_offer.sdp"));
  // The edited files below are made from this text, so an unread corpus file would spoil those
  // cases too.
  ASSERT_FALSE(audio_offer.empty());
  const std::string long_mid = dir.File("long_mid.sdp");
  // The mid is changed in its own line and in the BUNDLE group, so that the group still names an
  // existing section and the length is what gets tested. The temporary stream closes at the end of
  // the statement, which completes the file before the program reads it.
  std::ofstream(long_mid) << Replaced(Replaced(audio_offer, "a=mid:0", "a=mid:" + std::string(17, 'x')),
                                      "BUNDLE 0", "BUNDLE " + std::string(17, 'x'));
  const std::string sixteen = dir.File("sixteen.sdp");
  // Sixteen characters is the longest mid accepted. Together with the 17 above, this pins both
  // sides of the limit.
  std::ofstream(sixteen) << Replaced(Replaced(audio_offer, "a=mid:0", "a=mid:" + std::string(16, 'x')),
                                     "BUNDLE 0", "BUNDLE " + std::string(16, 'x'));

  struct Case {
    std::string state, source, type, file;
    std::string printed_type;
    std::string message_part;
  };
  // The messages show what the state numbers mean: 0 is stable, 3 is have-remote-offer and 5 is
  // closed. In state 3 the same offer passes as remote and fails as local.
  const std::vector<Case> cases = {
      {"0", "remote", "offer", Corpus("01_audio_offer.sdp"), "0", ""},
      {"3", "remote", "offer", Corpus("01_audio_offer.sdp"), "0", ""},
      {"3", "local", "offer", Corpus("01_audio_offer.sdp"), "6", " state: have-remote-offer"},
      {"5", "remote", "offer", Corpus("01_audio_offer.sdp"), "6", " state: closed"},
      {"0", "remote", "offer", Corpus("12_sdes.sdp"), "3", "DTLS fingerprint"},
      {"0", "remote", "offer", Corpus("22_ptime_msid_sources.sdp"), "3", "more than one track"},
      {"0", "remote", "offer", long_mid, "3", "longer than 16"},
      {"0", "remote", "offer", sixteen, "0", ""},
      // Past the state check; no local offer to answer.
      {"1", "remote", "answer", Corpus("02_audio_answer.sdp"), "3", "answer does not match"},
      {"0", "remote", "answer", Corpus("02_audio_answer.sdp"), "6", " state: stable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + c.source + " " + c.type + " " + c.file);
    Outcome outcome = RunValidate({c.state, c.source, c.type, c.file});
    // A refused description still exits with 0, because the verdict is in the output.
    EXPECT_EQ(outcome.exit_status, 0);
    const size_t newline = outcome.output.find('\n');
    ASSERT_NE(newline, std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.substr(0, newline), c.printed_type) << outcome.output;
    // The search starts at the newline, so the type line cannot satisfy it. An empty part matches
    // at once, which leaves the message of the accepted rows unchecked.
    EXPECT_NE(outcome.output.find(c.message_part, newline), std::string::npos) << outcome.output;
  }

  // Arguments outside the accepted values, here a state, a source and a type, end with 1. A file
  // that does not exist ends with 3.
  EXPECT_EQ(RunValidate({"6", "remote", "offer", Corpus("01_audio_offer.sdp")}).exit_status, 1);
  EXPECT_EQ(RunValidate({"0", "peer", "offer", Corpus("01_audio_offer.sdp")}).exit_status, 1);
  EXPECT_EQ(RunValidate({"0", "remote", "rollback", Corpus("01_audio_offer.sdp")}).exit_status, 1);
  EXPECT_EQ(RunValidate({"0", "remote", "offer", dir.File("missing.sdp")}).exit_status, 3);
}

}  // namespace
}  // namespace rtc
