/*
 * Generates a DTLS certificate on a worker queue and delivers the outcome through a reply queue.
 * One owned object carries the completion from thread to thread, and its destructor answers with
 * no certificate if nothing has answered by then. An unknown key type and a dropped worker task
 * therefore end the same way.
 */
#include "rtc/signaling/certificate_generator.h"

#include <utility>

#include "base/location.h"
#include "base/logging.h"

namespace rtc {

namespace {

// Answers on the reply queue exactly once: with the certificate made, or with none when the
// worker dropped the task unrun (a stopped worker), so that the requester never waits for good.
struct PendingGeneration {
  RtcTaskQueue* reply;
  std::function<void(std::shared_ptr<RtcCertificate>)> completion;

  // Takes the completion out as it posts, which is how the destructor knows that an answer has
  // gone. It may therefore be called once at most.
  void Answer(std::shared_ptr<RtcCertificate> certificate) {
    reply->PostTask(base::SourceLocation::Current(),
                    base::BindOnce([](std::function<void(std::shared_ptr<RtcCertificate>)> completion,
                                      std::shared_ptr<RtcCertificate> certificate) {
                      completion(std::move(certificate));
                    },
                                   std::exchange(completion, nullptr), std::move(certificate)));
  }
  ~PendingGeneration() {
    if (!completion) return;
    LOG(ERROR) << "A certificate generation ended without a certificate";
    Answer(nullptr);
  }
};

}  // namespace

std::optional<CertificateKeySpec> KeySpecOfKeyType(int32_t key_type) {
  switch (key_type) {
    case 0:
      return CertificateKeySpec::ForKeyType(CertificateKeyType::kRsa);
    case 1:
      return CertificateKeySpec::ForKeyType(CertificateKeyType::kEcdsa);
    default:
      return std::nullopt;
  }
}

void WorkerCertificateGenerator::GenerateCertificateAsync(const CertificateKeyParams& params,
                                                          std::optional<uint64_t> expires_ms,
                                                          std::function<void(std::shared_ptr<RtcCertificate>)> done) {
  // Made before the key type is checked, so that the early return below destroys it and thereby
  // posts the empty answer.
  auto pending = std::make_unique<PendingGeneration>();
  pending->reply = &reply_;
  pending->completion = std::move(done);
  std::optional<CertificateKeySpec> spec = KeySpecOfKeyType(params.key_type);
  if (!spec) {
    LOG(ERROR) << "Unknown key type " << params.key_type << " for a DTLS certificate";
    return;  // answered with none, later
  }
  // The task holds nothing of the generator itself: it has its own copies of the spec and expiry
  // and a pointer to the reply queue, so it can run after the generator is gone.
  worker_.PostTask(base::SourceLocation::Current(),
                   base::BindOnce([](CertificateKeySpec spec, std::optional<uint64_t> expires_ms,
                                     std::unique_ptr<PendingGeneration> pending) {
                     pending->Answer(RtcCertificate::Generate(spec, expires_ms));
                   },
                                  *spec, expires_ms, std::move(pending)));
}

}  // namespace rtc
