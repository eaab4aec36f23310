// Runs every SDP line reader over each line of a text and checks what must hold for any input:
// nothing crashes, and what parses writes back to text that parses to the same record. Shared by
// the corpus test and the fuzzer.
#ifndef BRONTILE_RTC_TESTS_SDP_LINE_CHECKS_H_
#define BRONTILE_RTC_TESTS_SDP_LINE_CHECKS_H_

#include <string>
#include <string_view>

#include "base/strings/string_util.h"
#include "rtc/sdp/rid_simulcast.h"
#include "rtc/sdp/sdp_line_helpers.h"

namespace rtc {

// Empty when every check held; otherwise what failed.
inline std::string CheckSdpLineReaders(std::string_view text) {
  size_t offset = 0;
  for (std::string_view line : base::SplitStringView(text, '\n')) {
    SdpErrorReport report;
    EndpointAddress address;
    ParseConnectionData(line, &address, &report);
    HeaderExtensionEntry extmap;
    ParseExtmapAttribute(line, &extmap, &report);
    std::vector<std::string> options;
    ParseIceOptions(line, &options, &report);
    std::unique_ptr<CertificateFingerprint> fingerprint;
    if (ParseFingerprintAttribute(line, &fingerprint, &report)) {
      auto again = CertificateFingerprint::FromRfc8122(fingerprint->algorithm, fingerprint->GetRfc8122Text());
      if (!again || *again != *fingerprint) return "fingerprint does not read back: " + std::string(line);
    }
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    GetValueFromString(line, line.substr(line.find(':') == std::string_view::npos ? 0 : line.find(':') + 1), &i32, &report);
    GetValueFromString(line, line, &u32, &report);
    GetValueFromString(line, line, &u16, &report);
    std::string value;
    if (GetAttributeValue(line, "rid", &value, nullptr)) {
      RtcValueOrError<RidDescription> rid = ParseRidDescription(value);
      if (rid.ok()) {
        RtcValueOrError<RidDescription> again = ParseRidDescription(SerializeRidDescription(rid.value()));
        if (!again.ok() || again.value() != rid.value()) return "rid does not read back: " + std::string(line);
      }
    }
    if (GetAttributeValue(line, "simulcast", &value, nullptr)) {
      RtcValueOrError<SimulcastDescription> simulcast = ParseSimulcastDescription(value);
      if (simulcast.ok() && !simulcast.value().empty()) {
        auto again = ParseSimulcastDescription(SerializeSimulcastDescription(simulcast.value()));
        if (!again.ok() || again.value() != simulcast.value()) return "simulcast does not read back: " + std::string(line);
      }
    }
    std::string shown = SdpLineForLog(line);
    if (line.substr(0, 10) == "a=ice-pwd:" && shown != "a=ice-pwd:" + std::string(kRedactedMark)) {
      return "password shown in the log: " + std::string(line);
    }
    ReportSdpParseFailure(text, offset, "checked", &report);
    offset += line.size() + 1;
  }
  return {};
}

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_SDP_LINE_CHECKS_H_
