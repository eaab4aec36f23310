// Reads the SDP file named as the argument and prints what the writer makes of it. A parse
// failure prints "FILE:LINE:1: error: DESCRIPTION" on standard error and exits with 1.
#include <cstdio>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/tools/sdp_diagnostic.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sdp_roundtrip FILE\n");
    return 2;
  }
  base::SetMinLogLevel(base::LOG_ERROR);
  std::optional<std::string> text = base::ReadFileToString(base::FilePath(argv[1]));
  if (!text) {
    std::fprintf(stderr, "%s: error: cannot read the file\n", argv[1]);
    return 2;
  }
  rtc::SignalingSessionDescription description;
  rtc::SdpErrorReport error;
  if (!rtc::ParseSdpForTool(*text, &description, &error)) {
    rtc::PrintSdpError(argv[1], *text, error);
    return 1;
  }
  std::fputs(rtc::WriteSdpText(description).c_str(), stdout);
  return 0;
}
