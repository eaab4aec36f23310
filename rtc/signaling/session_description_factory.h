// The front through which a connection's create-offer and create-answer requests become typed
// descriptions. It owns the offer/answer factory and the transport-description factory under it,
// and the connection's DTLS certificate: with DTLS on, requests made while the certificate is
// being generated wait, in order, and run once it arrives (or all fail when generation fails).
// Every description is stamped with the connection's session id and the next session version
// (2, 3, ... shared by offers and answers; a failed build takes none) and gets the candidates
// gathered so far for its sections.
//
// Results and failures always reach the observer later, through a posted task on the signaling
// thread, never inside the call that made the request. Destroying the factory fails what still
// waits ("session shut down") and delivers every posted notification before it returns.
//
// Everything here runs on the signaling thread.
#ifndef BRONTILE_RTC_SIGNALING_SESSION_DESCRIPTION_FACTORY_H_
#define BRONTILE_RTC_SIGNALING_SESSION_DESCRIPTION_FACTORY_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "rtc/base/rtc_thread.h"
#include "rtc/offer_answer/offer_answer_factory.h"
#include "rtc/offer_answer/send_streams.h"
#include "rtc/offer_answer/transport_description_factory.h"
#include "rtc/signaling/certificate_generator.h"
#include "rtc/signaling/description_requests.h"

namespace rtc {

// What the factory asks of the connection's description state (the session-description handler).
class DescriptionStateSource {
 public:
  virtual ~DescriptionStateSource() = default;
  // The pending description if there is one, else the current one; null when neither.
  virtual const TypedSessionDescription* local_description() const = 0;
  virtual const TypedSessionDescription* remote_description() const = 0;
  // Whether our next offer restarts ICE for the section `mid`.
  virtual bool NeedsIceRestart(const std::string& mid) const = 0;
  // Whether the remote offer restarted ICE for the section `mid`.
  virtual bool IceRestartPending(const std::string& mid) const = 0;
  // The DTLS role of the section's transport (0 client, 1 server) once it is known.
  virtual std::optional<int32_t> GetDtlsRole(const std::string& mid) const = 0;
};

// What a request's name is followed by when it fails because its handler or factory went
// ("CreateOffer failed, since the session was shut down.").
inline constexpr std::string_view kSessionShutDownReason = " failed, since the session was shut down.";

enum class CertificateRequestState : int32_t { kNotNeeded = 0, kWaiting = 1, kSucceeded = 2, kFailed = 3 };

class SessionDescriptionFactory {
 public:
  using CertificateReadyCallback = base::RepeatingCallback<void(const std::shared_ptr<RtcCertificate>&)>;

  struct Params {
    // Where results are posted; must outlive the factory.
    RtcTaskQueue* signaling = nullptr;
    // The media engine's codecs.
    KindCodecLists audio_codecs;
    KindCodecLists video_codecs;
    // The send-stream ids of the connection's context; the factory keeps its own when null.
    SendStreamIdSource* stream_ids = nullptr;
    DescriptionStateSource* state = nullptr;
    std::string session_id;
    bool dtls_enabled = true;
    // Used only with DTLS on and no certificate given.
    std::unique_ptr<CertificateGenerator> certificate_generator;
    std::shared_ptr<RtcCertificate> certificate;
    // Called once the certificate is known; required with DTLS on.
    CertificateReadyCallback certificate_ready;
    // Never null; must outlive the factory.
    const RtcSettingsSource* field_trials = nullptr;
  };

  explicit SessionDescriptionFactory(Params params);
  ~SessionDescriptionFactory();
  SessionDescriptionFactory(const SessionDescriptionFactory&) = delete;
  SessionDescriptionFactory& operator=(const SessionDescriptionFactory&) = delete;

  // The request's options (only the observer and `options` are read).
  void CreateOffer(base::RefPtr<CreateDescriptionObserver> observer, const CreateDescriptionOptions& request_options,
                   OfferAnswerOptions options);
  void CreateAnswer(base::RefPtr<CreateDescriptionObserver> observer, OfferAnswerOptions options);

  // The certificate is known (the generator's answer, or the one given at construction).
  void AcceptCertificate(const std::shared_ptr<RtcCertificate>& certificate);
  // The generator could not make one: waiting and later requests fail.
  void CertificateRequestFailed();

  // Whether requests wait for the certificate now.
  bool waiting_for_certificate() const { return certificate_state_ == CertificateRequestState::kWaiting; }
  // Runs `task` once the certificate is known or its generation failed, after the requests that
  // waited for it; a factory destroyed first destroys it unrun.
  void RunWhenCertificateSettled(base::OnceClosure task);

  // Settings the connection's set-up changes after construction.
  void set_sdes_policy(SdesPolicy policy) { offer_answer_.sdes_policy = policy; }
  SdesPolicy sdes_policy() const { return offer_answer_.sdes_policy; }
  void set_encrypted_header_extensions(bool enabled) { offer_answer_.encrypted_header_extensions = enabled; }
  bool encrypted_header_extensions() const { return offer_answer_.encrypted_header_extensions; }
  void set_unified_mode(bool unified) { offer_answer_.unified_mode = unified; }
  bool unified_mode() const { return offer_answer_.unified_mode; }

  CertificateRequestState certificate_request_state() const { return certificate_state_; }
  const std::shared_ptr<RtcCertificate>& certificate() const { return transport_factory_.certificate(); }
  // The version the next description gets.
  uint64_t next_session_version() const { return session_version_; }
  size_t waiting_requests() const { return requests_.size(); }

  // True when no two senders of all sections share a track id (no senders at all is valid).
  static bool HasUniqueSenderTrackIds(const OfferAnswerOptions& options);

 private:
  enum class RequestKind : int32_t { kOffer = 0, kAnswer = 1 };
  struct Request {
    RequestKind kind;
    base::RefPtr<CreateDescriptionObserver> observer;
    OfferAnswerOptions options;
  };

  void RunOfferRequest(Request request);
  void RunAnswerRequest(Request request);
  void FinishRequest(Request& request, DescriptionType type, SessionDescriptionResult result);
  void FailQueuedRequests(std::string_view reason);
  void PostRequestFailure(const base::RefPtr<CreateDescriptionObserver>& observer, const RtcErrorRecord& error);
  void PostResultCallback(base::OnceClosure callback);
  void RunCertificateWaiters();
  void RunFrontResultCallback();

  std::deque<Request> requests_;
  RtcTaskQueue* signaling_;
  std::unique_ptr<SendStreamIdSource> own_stream_ids_;
  TransportDescriptionFactory transport_factory_;
  OfferAnswerFactory offer_answer_;
  uint64_t session_version_ = 2;
  std::unique_ptr<CertificateGenerator> certificate_generator_;
  DescriptionStateSource* state_;
  std::string session_id_;
  CertificateRequestState certificate_state_ = CertificateRequestState::kNotNeeded;
  std::deque<base::OnceClosure> result_callbacks_;
  std::deque<base::OnceClosure> certificate_waiters_;
  CertificateReadyCallback certificate_ready_;
  base::WeakReferenceFactory<SessionDescriptionFactory> weak_factory_{this};
};

// Destroys the factory state of a handler that is going: every waiting request fails and every
// posted notification is delivered before this returns.
void DestroyDescriptionFactoryState(std::unique_ptr<SessionDescriptionFactory> factory);

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_SESSION_DESCRIPTION_FACTORY_H_
