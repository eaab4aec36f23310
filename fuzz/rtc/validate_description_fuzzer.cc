// Feeds arbitrary text as SDP to a connection's session-description handler (DTLS on) for the
// checks it runs before applying a description. The first byte chooses the signaling state, the
// source and the type; the rest is the SDP. Aborts when a check changes the state, or refuses
// without a message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/signaling/description_checks.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/transport/rtc_certificate.h"

namespace {

// Text that parses as SDP is validated on the signaling thread against one connection that serves
// every input. The fixture builds that connection once, on the same thread. The entry point
// decodes the first byte, forces the chosen signaling state on the connection's handler and calls
// its validation directly. Because the handler outlives each run, the state must be set before
// every validation, or the previous input's state would leak in.
struct Fixture {
  Fixture() {
    context = rtc::SharedRtcContext::Create({});
    rtc::BlockingCall(*context->signaling_thread(), [&] {
      rtc::ConnectionDependencies dependencies;
      dependencies.observer = &observer;
      dependencies.allocator = std::make_unique<rtc::PortAllocator>(std::vector<std::string>{"127.0.0.1"});
      dependencies.offer_answer_handler_factory = &rtc::SessionDescriptionHandler::Create;
      rtc::ConnectionConfiguration configuration;
      configuration.certificates.push_back(rtc::RtcCertificate::Generate());
      auto created = rtc::CreatePeerConnection(context, {}, nullptr, nullptr, configuration, std::move(dependencies));
      if (!created.ok()) abort();
      connection = created.MoveValue();
    });
  }
  std::shared_ptr<rtc::SharedRtcContext> context;
  // Declared before the connection, which was given its address, so reverse-order destruction
  // would drop the connection reference first.
  rtc::PeerConnectionObserver observer;
  std::shared_ptr<rtc::RtcPeerConnection> connection;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  static Fixture* fixture = new Fixture();
  // The choice byte must exist before size - 1 is computed, which would wrap for an empty input.
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  rtc::SignalingSessionDescription parsed;
  rtc::SdpErrorReport report;
  if (!rtc::ParseSdpDescription(text, &parsed, &report) || !parsed.description()) return 0;

  // The byte is split as a mixed-radix number, so 0 to 35 cover each combination once and 36
  // starts over. Byte 20 gives state 2, a local source (20 / 6 = 3, odd) and type 1 (20 / 12 = 1).
  const auto state = static_cast<rtc::SignalingState>(choice % 6);
  const auto source = (choice / 6) % 2 == 0 ? rtc::ContentSource::kRemote : rtc::ContentSource::kLocal;
  const auto type = static_cast<rtc::DescriptionType>((choice / 12) % 3);
  rtc::BlockingCall(*fixture->context->signaling_thread(), [&] {
    auto* handler = static_cast<rtc::SessionDescriptionHandler*>(fixture->connection->offer_answer_handler());
    handler->SetSignalingState(state);
    // The typed description gets a clone, so parsed keeps its own.
    rtc::TypedSessionDescription description(type, parsed.description()->Clone());
    const rtc::RtcErrorRecord result = handler->ValidateDescription(
        &description, source, rtc::CollectBundleGroupsBySection(*description.description()));
    if (handler->signaling_state() != state) {
      fprintf(stderr, "validation changed the signaling state\n");
      abort();
    }
    if (!result.ok() && result.message().empty()) {
      fprintf(stderr, "a refusal of type %d without a message\n", static_cast<int>(result.type()));
      abort();
    }
  });
  return 0;
}
