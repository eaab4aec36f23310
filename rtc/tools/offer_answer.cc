// Offers and answers as SDP files, for looking at them by hand and for the tests:
//   offer [--sdes] OUT        an audio, video and data offer in one bundle (SDES keys, no DTLS,
//                             with --sdes)
//   answer OFFER OUT          answers any offer with local audio, video and data
//   reoffer OFFER ANSWER OUT  the offerer's next offer once ANSWER answered OFFER (sections the
//                             answer rejected are offered stopped); it has a new certificate, so
//                             only the fingerprints differ from what the offerer itself would send
// Exits with 1 (the reason on standard error) when a file does not parse or a build fails.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/tests/offer_answer_endpoint.h"
#include "rtc/tools/sdp_diagnostic.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

std::unique_ptr<rtc::SessionDescription> ReadDescription(const char* path, std::string* version, std::string* error) {
  std::optional<std::string> text = base::ReadFileToString(base::FilePath(path));
  if (!text) {
    *error = std::string(path) + ": error: cannot read the file";
    return nullptr;
  }
  rtc::SignalingSessionDescription parsed;
  rtc::SdpErrorReport report;
  if (!rtc::ParseSdpForTool(*text, &parsed, &report)) {
    *error = rtc::SdpErrorText(path, *text, report);
    return nullptr;
  }
  std::string parse_error;
  std::unique_ptr<rtc::SessionDescription> description = rtc::SdpToDescription(*text, &parse_error, nullptr, version);
  if (!description) *error = std::string(path) + ": error: " + parse_error;
  return description;
}

int Write(const rtc::SessionDescriptionResult& result, const char* path, const std::string& version) {
  if (!result.ok()) return Fail("offer_answer: error: " + result.error().message());
  if (!base::WriteFile(base::FilePath(path), rtc::DescriptionToSdp(*result.value(), "4611731400430051336", version))) {
    return Fail(std::string(path) + ": error: cannot write the file");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::SetMinLogLevel(base::LOG_ERROR);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "offer" && (argc == 3 || (argc == 4 && std::strcmp(argv[2], "--sdes") == 0))) {
    rtc::EndpointConfig config;
    config.dtls = argc == 3;
    config.offerer = true;
    rtc::OfferAnswerEndpoint endpoint(config);
    return Write(rtc::BuildOffer(endpoint.factory(), rtc::OfferAnswerEndpoint::AudioVideoDataOptions(), nullptr),
                 argv[argc - 1], "2");
  }
  if (command == "answer" && argc == 4) {
    std::string error;
    std::unique_ptr<rtc::SessionDescription> offer = ReadDescription(argv[2], nullptr, &error);
    if (!offer) return Fail(error);
    rtc::OfferAnswerEndpoint endpoint;
    return Write(rtc::BuildAnswer(endpoint.factory(), offer.get(), rtc::OfferAnswerEndpoint::AnswerOptions(*offer), nullptr),
                 argv[3], "2");
  }
  if (command == "reoffer" && argc == 5) {
    std::string error, version;
    std::unique_ptr<rtc::SessionDescription> offer = ReadDescription(argv[2], &version, &error);
    if (!offer) return Fail(error);
    std::unique_ptr<rtc::SessionDescription> answer = ReadDescription(argv[3], nullptr, &error);
    if (!answer) return Fail(error);
    rtc::EndpointConfig config;
    config.dtls = std::any_of(offer->transport_infos().begin(), offer->transport_infos().end(),
                              [](const rtc::TransportInfo& info) { return info.description.identity_fingerprint != nullptr; });
    config.offerer = true;
    rtc::OfferAnswerEndpoint endpoint(config);
    char* end = nullptr;
    unsigned long long next = std::strtoull(version.c_str(), &end, 10) + 1;
    return Write(rtc::BuildOffer(endpoint.factory(), rtc::OfferAnswerEndpoint::ReofferOptions(*offer, *answer), offer.get()),
                 argv[4], std::to_string(next));
  }
  std::fprintf(stderr, "usage: offer_answer offer [--sdes] OUT | answer OFFER OUT | reoffer OFFER ANSWER OUT\n");
  return 2;
}
