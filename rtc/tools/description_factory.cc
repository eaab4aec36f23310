// description_factory OUTDIR: a connection with an audio and a video transceiver and no DTLS
// certificate asks its session-description handler for two offers at once, before the certificate
// generated on the worker thread has arrived, and writes them as OUTDIR/offer1.sdp and
// OUTDIR/offer2.sdp, with the certificate the offers name as OUTDIR/cert.pem. The tests read the
// offers with an outside SDP reader and the certificate with openssl.
//
// Exit status: 0 done, 1 bad arguments, 2 the connection could not be made, 3 an offer failed,
// 4 a file could not be written.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/threading/waitable_event.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/signaling/certificate_generator.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/testing/loopback_connection.h"

namespace {

struct Offers {
  base::WaitableEvent done;
  int pending = 2;
  std::unique_ptr<rtc::TypedSessionDescription> made[2];
  std::string error;
};

int Run(const std::string& out_dir) {
  std::shared_ptr<rtc::SharedRtcContext> context = rtc::SharedRtcContext::Create({});
  if (!context) return 2;
  rtc::PeerConnectionObserver observer;
  Offers offers;
  std::shared_ptr<rtc::RtcPeerConnection> connection;
  bool made = rtc::BlockingCall(*context->signaling_thread(), [&] {
    rtc::ConnectionDependencies dependencies =
        rtc::LoopbackDependencies(&observer, &rtc::SessionDescriptionHandler::Create);
    dependencies.cert_generator = std::make_unique<rtc::WorkerCertificateGenerator>(*context->signaling_thread(),
                                                                                    *context->worker_thread());
    rtc::ConnectionConfiguration configuration;  // no certificate: the handler has one generated
    auto created = rtc::CreatePeerConnection(context, {}, nullptr, nullptr, configuration, std::move(dependencies));
    if (!created.ok()) {
      std::fprintf(stderr, "description_factory: %s\n", created.error().message().c_str());
      return false;
    }
    connection = created.MoveValue();
    if (!connection->AddTransceiver(rtc::MediaType::kAudio, rtc::TransceiverInit()).ok() ||
        !connection->AddTransceiver(rtc::MediaType::kVideo, rtc::TransceiverInit()).ok()) {
      return false;
    }
    // Both in one task: the certificate, answered on this thread, cannot arrive in between.
    for (int i = 0; i < 2; ++i) {
      connection->CreateOffer(rtc::CreateDescriptionOptions(),
                              [&offers, i](rtc::RtcValueOrError<std::unique_ptr<rtc::TypedSessionDescription>> result) {
                                if (result.ok()) {
                                  offers.made[i] = result.MoveValue();
                                } else {
                                  offers.error = result.error().message();
                                }
                                if (--offers.pending == 0) offers.done.Signal();
                              });
    }
    return true;
  });
  if (!made) return 2;
  offers.done.Wait();

  int status = 0;
  rtc::BlockingCall(*context->signaling_thread(), [&] {
    if (!offers.error.empty() || !offers.made[0] || !offers.made[1]) {
      std::fprintf(stderr, "description_factory: an offer failed: %s\n", offers.error.c_str());
      status = 3;
    } else {
      auto* handler = static_cast<rtc::SessionDescriptionHandler*>(connection->offer_answer_handler());
      const std::shared_ptr<rtc::RtcCertificate>& certificate = handler->description_factory()->certificate();
      const base::FilePath dir(out_dir);
      const bool written =
          certificate && base::WriteFile(dir.Append("offer1.sdp"), rtc::WriteSdpText(offers.made[0]->signaling())) &&
          base::WriteFile(dir.Append("offer2.sdp"), rtc::WriteSdpText(offers.made[1]->signaling())) &&
          base::WriteFile(dir.Append("cert.pem"), certificate->CertificatePem());
      if (!written) status = 4;
    }
    offers.made[0].reset();
    offers.made[1].reset();
    connection.reset();
  });
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: description_factory OUTDIR\n");
    return 1;
  }
  return Run(argv[1]);
}
