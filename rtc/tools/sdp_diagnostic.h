// The tools' form of an SDP parse failure on standard error: "FILE:LINE:1: error: DESCRIPTION",
// LINE the first line of the file whose text is the failing line the parser reports, or
// "FILE: error: DESCRIPTION" when it reports none of the file's lines (the text ended early).
#ifndef BRONTILE_RTC_TOOLS_SDP_DIAGNOSTIC_H_
#define BRONTILE_RTC_TOOLS_SDP_DIAGNOSTIC_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

// The 1-based number of the first line of `text` (lines end at "\n", a "\r" before it dropped)
// that equals `line`; 0 when none does or `line` is empty.
inline int SdpLineNumber(std::string_view text, std::string_view line) {
  if (line.empty()) return 0;
  int number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view current = text.substr(start, end - start);
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    ++number;
    if (current == line) return number;
    start = end + 1;
  }
  return 0;
}

// ParseSdpDescription without the parser's own log line: the tool reports the failure itself.
inline bool ParseSdpForTool(std::string_view text, SignalingSessionDescription* description, SdpErrorReport* report) {
  const base::LogSeverity level = base::GetMinLogLevel();
  base::SetMinLogLevel(base::LOG_FATAL);
  const bool parsed = ParseSdpDescription(text, description, report);
  base::SetMinLogLevel(level);
  return parsed;
}

inline std::string SdpErrorText(const std::string& file, std::string_view text, const SdpErrorReport& report,
                                std::string_view prefix = {}) {
  const int line = SdpLineNumber(text, report.line);
  std::string out = file;
  if (line > 0) out += ":" + std::to_string(line) + ":1";
  out += ": error: ";
  out += prefix;
  out += report.description;
  return out;
}

inline void PrintSdpError(const std::string& file, std::string_view text, const SdpErrorReport& report,
                          std::string_view prefix = {}) {
  std::fprintf(stderr, "%s\n", SdpErrorText(file, text, report, prefix).c_str());
}

}  // namespace rtc

#endif  // BRONTILE_RTC_TOOLS_SDP_DIAGNOSTIC_H_
