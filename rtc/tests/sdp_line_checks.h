// Runs every SDP line reader over each line of a text and checks what must hold for any input:
// nothing crashes, and what parses writes back to text that parses to the same record. Shared by
// the corpus test and the fuzzer.
#ifndef BRONTILE_RTC_TESTS_SDP_LINE_CHECKS_H_
#define BRONTILE_RTC_TESTS_SDP_LINE_CHECKS_H_

#include <string>
#include <string_view>

#include "base/strings/string_util.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/sdp/rid_simulcast.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/sdp/section_parser.h"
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

// A candidate that reads writes a line that reads back to the same record (the password is not
// written, and a related address without a host keeps no port); every kind of section reads the
// text without crashing.
inline std::string CheckCandidateAndSection(std::string_view text) {
  IceCandidateRecord candidate;
  if (ParseCandidateLine(text, &candidate, nullptr, /*raw=*/true)) {
    candidate.password.clear();
    if (candidate.related_address.IsNil()) candidate.related_address = EndpointAddress();
    std::string written;
    WriteCandidateLines({candidate}, /*include_ufrag=*/true, &written);
    IceCandidateRecord again;
    if (!ParseCandidateLine(written, &again, nullptr, true)) return "written candidate does not read: " + written;
    if (again != candidate) return "candidate does not read back: " + written;
  }
  for (MediaType type : {MediaType::kAudio, MediaType::kVideo, MediaType::kData, MediaType::kUnsupported}) {
    std::unique_ptr<MediaSectionDescription> section;
    switch (type) {
      case MediaType::kAudio: section = std::make_unique<AudioSectionDescription>(); break;
      case MediaType::kVideo: section = std::make_unique<VideoSectionDescription>(); break;
      case MediaType::kData: section = std::make_unique<DataSectionDescription>(); break;
      case MediaType::kUnsupported: section = std::make_unique<UnsupportedSectionDescription>("x"); break;
    }
    const std::string_view protocol = type == MediaType::kData ? "UDP/DTLS/SCTP" : "UDP/TLS/RTP/SAVPF";
    size_t pos = 0;
    std::string name;
    bool bundle_only = false;
    int32_t msid = 0;
    TransportDescription transport;
    IceCandidateList candidates;
    SdpErrorReport error;
    ParseSectionContent(text, type, 0, protocol, {0, 8, 96, 111}, &pos, &name, &bundle_only, &msid, section.get(),
                        &transport, &candidates, &error);
    if (pos > text.size()) return "section parse ran past the text";
  }
  return {};
}

// Whatever parses is written; the written text parses again and writes the same bytes.
inline std::string CheckWholeDescription(std::string_view text) {
  SignalingSessionDescription first;
  if (!ParseSdpDescription(text, &first, nullptr)) return {};
  const std::string written = WriteSdpText(first);
  SignalingSessionDescription second;
  SdpErrorReport error;
  if (!ParseSdpDescription(written, &second, &error)) {
    return "written text does not parse: " + error.line + ": " + error.description + "\n" + written;
  }
  std::string again = WriteSdpText(second);
  // The writer's one designed change here: an audio section without codecs is written with
  // format 0, which reads back as its static codec. From then on the text must hold still.
  bool codecless_audio = false;
  for (const MediaSectionEntry& entry : first.description()->contents()) {
    codecless_audio |= entry.description->type() == MediaType::kAudio && entry.description->codecs.empty();
  }
  std::string reference = written;
  if (codecless_audio && again != written) {
    SignalingSessionDescription third;
    if (!ParseSdpDescription(again, &third, nullptr)) return "normalised text does not parse:\n" + again;
    reference = again;
    again = WriteSdpText(third);
  }
  if (again != reference) return "second write differs:\n" + reference + "----\n" + again;
  return {};
}

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_SDP_LINE_CHECKS_H_
