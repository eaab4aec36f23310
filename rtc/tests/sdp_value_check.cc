/*
 * Feeds each line of a text to the readers in turn and ignores refusals, since malformed input is
 * expected here. Accepted fingerprints, rids and simulcast values must survive being written out
 * and read again, and an error report made for the line must quote that line.
 */
#include "rtc/tests/sdp_value_check.h"

#include <memory>
#include <string>
#include <vector>

#include "rtc/sdp/sdp_format.h"
#include "rtc/sdp/sdp_lines.h"
#include "rtc/sdp/simulcast_rid.h"

namespace rtc {

bool CheckSdpValueReaders(std::string_view text) {
  size_t position = 0;
  std::string_view line;
  while (GetNextSdpLine(text, &position, &line)) {
    SdpErrorReport error;
    EndpointAddress address;
    ParseConnectionData(line, &address, &error);
    std::vector<std::string> options;
    ParseIceOptions(line, &options, &error);
    std::unique_ptr<CertificateFingerprint> fingerprint;
    if (ParseFingerprintAttribute(line, &fingerprint, &error)) {
      // Compares the parsed fingerprints, not their text, so a different spelling of the same
      // value passes; a null result counts as a mismatch.
      std::unique_ptr<CertificateFingerprint> again =
          MakeCertificateFingerprint(fingerprint->algorithm, FingerprintToRfc8122Text(*fingerprint));
      if (!again || *again != *fingerprint) return false;
    }
    HeaderExtensionEntry extension;
    ParseExtmapAttribute(line, &extension, &error);
    HideSdpSecrets(line);
    // The subtraction needs line to be a view into text, not a copy. In "v=0\r\ns=-\r\n" the
    // second line gives offset 5, from which the report must recover "s=-".
    ReportSdpParseFailure(text, static_cast<size_t>(line.data() - text.data()), "checked", &error);
    if (error.line != line) return false;

    std::string value;
    if (GetAttributeValue(line, kAttributeRid, &value, nullptr)) {
      RtcValueOrError<RidDescription> rid = ParseRidDescription(value);
      if (rid.ok()) {
        RtcValueOrError<RidDescription> again = ParseRidDescription(SerializeRidDescription(rid.value()));
        if (!again.ok() || !(again.value() == rid.value())) return false;
      }
    }
    if (GetAttributeValue(line, kAttributeSimulcast, &value, nullptr)) {
      RtcValueOrError<SimulcastDescription> simulcast = ParseSimulcastDescription(value);
      if (simulcast.ok()) {
        RtcValueOrError<SimulcastDescription> again =
            ParseSimulcastDescription(SerializeSimulcastDescription(simulcast.value()));
        if (!again.ok() || !(again.value() == simulcast.value())) return false;
      }
    }
  }
  // Also reached when no reader accepted anything.
  return true;
}

}  // namespace rtc
