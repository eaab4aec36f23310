// Reads the SDP file named as the argument and prints what the writer makes of it. A parse
// failure prints the failing line and its description on standard error and exits with 1.
#include <cstdio>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sdp_roundtrip FILE\n");
    return 2;
  }
  base::SetMinLogLevel(base::LOG_ERROR);
  std::optional<std::string> text = base::ReadFileToString(base::FilePath(argv[1]));
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  rtc::SignalingSessionDescription description;
  rtc::SdpErrorReport error;
  if (!rtc::ParseSdpDescription(*text, &description, &error)) {
    std::fprintf(stderr, "%s\n%s\n", error.line.c_str(), error.description.c_str());
    return 1;
  }
  std::fputs(rtc::WriteSdpText(description).c_str(), stdout);
  return 0;
}
