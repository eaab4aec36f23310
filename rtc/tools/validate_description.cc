// validate_description STATE SOURCE TYPE FILE: a connection with DTLS on whose session-description
// handler is in signaling state STATE (0 stable ... 5 closed) checks the SDP in FILE as a
// description from SOURCE (local or remote) of TYPE (offer, pranswer or answer), as it would before
// applying it, and prints the error type on one line (0 when the description is accepted) and the
// message on the next.
//
// Exit status: 0 checked (whatever the outcome), 1 bad arguments, 2 the connection could not be
// made, 3 the file could not be read or parsed as SDP.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/testing/loopback_connection.h"
#include "rtc/tools/sdp_diagnostic.h"
#include "rtc/transport/rtc_certificate.h"

namespace {

std::optional<rtc::DescriptionType> ParseType(const std::string& text) {
  if (text == "offer") return rtc::DescriptionType::kOffer;
  if (text == "pranswer") return rtc::DescriptionType::kProvisionalAnswer;
  if (text == "answer") return rtc::DescriptionType::kAnswer;
  return std::nullopt;
}

int Run(int state, rtc::ContentSource source, rtc::DescriptionType type, const std::string& file) {
  std::optional<std::string> text = base::ReadFileToString(base::FilePath(file));
  rtc::SignalingSessionDescription parsed;
  rtc::SdpErrorReport report;
  if (!text || !rtc::ParseSdpForTool(*text, &parsed, &report) || !parsed.description()) {
    if (!text)
      std::fprintf(stderr, "%s: error: cannot read the file\n", file.c_str());
    else
      rtc::PrintSdpError(file, *text, report, "not SDP: ");
    return 3;
  }
  std::shared_ptr<rtc::SharedRtcContext> context = rtc::SharedRtcContext::Create({});
  if (!context) return 2;
  rtc::PeerConnectionObserver observer;
  int status = 0;
  rtc::BlockingCall(*context->signaling_thread(), [&] {
    rtc::ConnectionConfiguration configuration;
    configuration.certificates.push_back(rtc::RtcCertificate::Generate());
    auto created =
        rtc::CreateLoopbackConnection(context, configuration, &observer, &rtc::SessionDescriptionHandler::Create);
    if (!created.ok()) {
      std::fprintf(stderr, "validate_description: %s\n", created.error().message().c_str());
      status = 2;
      return;
    }
    std::shared_ptr<rtc::RtcPeerConnection> connection = created.MoveValue();
    auto* handler = static_cast<rtc::SessionDescriptionHandler*>(connection->offer_answer_handler());
    const rtc::RtcErrorRecord result =
        rtc::ValidateInState(*handler, static_cast<rtc::SignalingState>(state), source, type, *parsed.description());
    std::printf("%d\n%s\n", static_cast<int>(result.type()), result.message().c_str());
    connection.reset();
  });
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: validate_description STATE(0-5) local|remote offer|pranswer|answer FILE\n";
  if (argc != 5) {
    std::fprintf(stderr, "%s", usage);
    return 1;
  }
  const std::string state_text = argv[1];
  const std::string source_text = argv[2];
  const std::optional<rtc::DescriptionType> type = ParseType(argv[3]);
  if (state_text.size() != 1 || state_text[0] < '0' || state_text[0] > '5' ||
      (source_text != "local" && source_text != "remote") || !type) {
    std::fprintf(stderr, "%s", usage);
    return 1;
  }
  return Run(state_text[0] - '0',
             source_text == "local" ? rtc::ContentSource::kLocal : rtc::ContentSource::kRemote, *type, argv[4]);
}
