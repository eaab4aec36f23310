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
  CertificateGenerator::Completion completion;

  void Answer(std::shared_ptr<RtcCertificate> certificate) {
    reply->PostTask(base::SourceLocation::Current(),
                    base::BindOnce([](CertificateGenerator::Completion completion,
                                      std::shared_ptr<RtcCertificate> certificate) {
                      std::move(completion).Run(std::move(certificate));
                    },
                                   std::move(completion), std::move(certificate)));
  }
  ~PendingGeneration() {
    if (!completion) return;
    LOG(ERROR) << "The worker thread dropped a certificate generation";
    Answer(nullptr);
  }
};

}  // namespace

void WorkerCertificateGenerator::GenerateCertificateAsync(const CertificateKeyParams& params,
                                                          std::optional<uint64_t> expires_ms, Completion completion) {
  auto pending = std::make_unique<PendingGeneration>();
  pending->reply = &reply_;
  pending->completion = std::move(completion);
  worker_.PostTask(base::SourceLocation::Current(),
                   base::BindOnce([](CertificateKeyParams params, std::optional<uint64_t> expires_ms,
                                     std::unique_ptr<PendingGeneration> pending) {
                     pending->Answer(RtcCertificate::Generate(params, expires_ms));
                   },
                                  params, expires_ms, std::move(pending)));
}

}  // namespace rtc
