// Reads the SDP offer named as the argument and prints an answer that negotiates every audio and
// video section against the tests' local codec and header-extension lists. A parse failure prints
// "FILE:LINE:1: error: DESCRIPTION" on standard error and exits with 1.
#include <cstdio>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/tests/codec_answer.h"
#include "rtc/tools/sdp_diagnostic.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: answer_codecs OFFER\n");
    return 2;
  }
  base::SetMinLogLevel(base::LOG_ERROR);
  std::optional<std::string> text = base::ReadFileToString(base::FilePath(argv[1]));
  if (!text) {
    std::fprintf(stderr, "%s: error: cannot read the file\n", argv[1]);
    return 2;
  }
  rtc::SignalingSessionDescription offer;
  rtc::SdpErrorReport report;
  if (!rtc::ParseSdpForTool(*text, &offer, &report)) {
    rtc::PrintSdpError(argv[1], *text, report);
    return 1;
  }
  std::string error;
  std::optional<std::string> answer = rtc::BuildCodecAnswer(*text, &error);
  if (!answer) {
    std::fprintf(stderr, "%s: error: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::fputs(answer->c_str(), stdout);
  return 0;
}
