/*
 * Turns offer and answer requests into versioned session descriptions, holding them back while a
 * DTLS certificate is pending. A request passes its checks, then is queued in requests_ or run at
 * once; running it builds the description through offer_answer_, stamps it and hands the outcome
 * to a second queue, result_callbacks_. certificate_state_ decides which way a request goes, and
 * AcceptCertificate or CertificateRequestFailed empties the first queue. Each entry of the second
 * queue is paired with a task on the signaling thread, and the destructor delivers whatever those
 * tasks have not reached.
 */
#include "rtc/signaling/session_description_factory.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace rtc {

namespace {

// A failure message is a request name directly followed by a reason, so each reason starts with
// its own space: "CreateAnswer" plus kRemoteNotOfferReason reads "CreateAnswer failed because the
// remote description is not an offer."
constexpr std::string_view kCreateOfferName = "CreateOffer";
constexpr std::string_view kCreateAnswerName = "CreateAnswer";
constexpr std::string_view kCertificateFailedReason = " failed because the DTLS certificate could not be generated.";
constexpr std::string_view kInvalidOptionsReason = " called with invalid options: two senders share a track id.";
constexpr std::string_view kNoRemoteDescriptionReason = " cannot run before a remote description is set.";
constexpr std::string_view kRemoteNotOfferReason = " failed because the remote description is not an offer.";

}  // namespace

// With a supplied certificate, certificate_ready runs before the constructor returns, so that
// callback cannot count on its owner already holding the factory.
SessionDescriptionFactory::SessionDescriptionFactory(Params params)
    : signaling_(params.signaling),
      transport_factory_(*params.field_trials),
      certificate_generator_(params.dtls_enabled ? std::move(params.certificate_generator) : nullptr),
      state_(params.state),
      session_id_(std::move(params.session_id)),
      certificate_ready_(std::move(params.certificate_ready)) {
  CHECK(signaling_) << "the description factory needs the signaling thread";
  CHECK(state_) << "the description factory needs the description state";
  SendStreamIdSource* stream_ids = params.stream_ids;
  if (!stream_ids) {
    own_stream_ids_ = std::make_unique<SendStreamIdSource>();
    stream_ids = own_stream_ids_.get();
  }
  // offer_answer_ is given raw pointers to transport_factory_ and, when no source was passed in,
  // to own_stream_ids_. Both are declared before it in the class and so outlive it.
  offer_answer_.audio = std::move(params.audio_codecs);
  offer_answer_.video = std::move(params.video_codecs);
  offer_answer_.stream_id_source = stream_ids;
  offer_answer_.transport_factory = &transport_factory_;
  offer_answer_.field_trials = params.field_trials;

  // Without DTLS certificate_state_ stays kNotNeeded: requests run at once, a supplied certificate
  // is ignored and certificate_ready is not called.
  if (!params.dtls_enabled) {
    offer_answer_.sdes_policy = SdesPolicy::kRequired;
    LOG(VERBOSE) << "DTLS is disabled; SDES keys are required";
    return;
  }
  offer_answer_.sdes_policy = SdesPolicy::kDisabled;
  // Set before any of the outcomes below, because AcceptCertificate and CertificateRequestFailed
  // move the state on from here and a later assignment would undo that.
  certificate_state_ = CertificateRequestState::kWaiting;
  if (params.certificate) {
    LOG(VERBOSE) << "DTLS is enabled with a supplied certificate";
    LOG(INFO) << "Using the supplied DTLS certificate";
    AcceptCertificate(params.certificate);
    return;
  }
  if (!certificate_generator_) {
    // Nothing can make the certificate: fail the requests instead of holding them for good.
    LOG(ERROR) << "DTLS is enabled without a certificate or a certificate generator";
    CertificateRequestFailed();
    return;
  }
  CertificateKeyParams key;
  key.key_type = 1;  // ECDSA
  LOG(VERBOSE) << "Requesting a DTLS certificate with key type " << key.key_type << ".";
  // The factory may be destroyed while the certificate is being made, so the answer holds only a
  // weak reference and is dropped when that is null. A null certificate reports that generation
  // failed.
  certificate_generator_->GenerateCertificateAsync(
      key, std::nullopt,
      [factory = weak_factory_.GetWeakReference()](std::shared_ptr<RtcCertificate> certificate) {
        SessionDescriptionFactory* alive = factory.get();
        if (!alive) return;
        if (certificate) {
          alive->AcceptCertificate(certificate);
        } else {
          alive->CertificateRequestFailed();
        }
      });
}

SessionDescriptionFactory::~SessionDescriptionFactory() {
  // This only appends failures to result_callbacks_, so it has to come before the loop that drains
  // them. Observers therefore hear earlier results first, then the shutdown failures.
  FailQueuedRequests(kSessionShutDownReason);
  // Every notification posted so far reaches its observer before the factory is gone.
  while (!result_callbacks_.empty()) {
    base::OnceClosure callback = std::move(result_callbacks_.front());
    result_callbacks_.pop_front();
    std::move(callback).Run();
  }
  // Tasks already posted to the signaling thread may still run after this; with their references
  // invalidated they find null and do nothing.
  weak_factory_.InvalidateWeakReferences();
  certificate_waiters_.clear();
  certificate_ready_ = CertificateReadyCallback();
  session_id_.clear();
  certificate_generator_.reset();
}

void DestroyDescriptionFactoryState(std::unique_ptr<SessionDescriptionFactory> factory) { factory.reset(); }

// Any state but kWaiting counts as settled, kNotNeeded included, so the task may run before this
// call returns.
void SessionDescriptionFactory::RunWhenCertificateSettled(base::OnceClosure task) {
  if (!waiting_for_certificate()) {
    std::move(task).Run();
    return;
  }
  certificate_waiters_.push_back(std::move(task));
}

void SessionDescriptionFactory::RunCertificateWaiters() {
  base::WeakReference<SessionDescriptionFactory> alive = weak_factory_.GetWeakReference();
  // A task may destroy the factory, so `alive` is tested first and certificate_waiters_ is read
  // only if the factory still exists. Each task is moved out and popped before it runs, which
  // leaves the queue consistent whatever the task does.
  while (alive && !certificate_waiters_.empty()) {
    base::OnceClosure task = std::move(certificate_waiters_.front());
    certificate_waiters_.pop_front();
    std::move(task).Run();
  }
}

bool SessionDescriptionFactory::HasUniqueSenderTrackIds(const OfferAnswerOptions& options) {
  // The views point into `options`, so no id is copied. Sorting puts equal ids side by side:
  // senders "a" and "b" in one section and "a" in another sort to a, a, b, and the adjacent pair
  // makes the result false. Two empty ids count as shared too.
  std::vector<std::string_view> track_ids;
  for (const SectionOptions& section : options.sections) {
    for (const SectionSender& sender : section.senders) track_ids.push_back(sender.track_id);
  }
  std::sort(track_ids.begin(), track_ids.end());
  return std::adjacent_find(track_ids.begin(), track_ids.end()) == track_ids.end();
}

void SessionDescriptionFactory::CreateOffer(base::RefPtr<CreateDescriptionObserver> observer,
                                            const CreateDescriptionOptions& /*request_options*/,
                                            OfferAnswerOptions options) {
  std::string message(kCreateOfferName);
  // Checked before the options, so after a failed generation the observer is told of the
  // certificate even if its options are also invalid.
  if (certificate_state_ == CertificateRequestState::kFailed) {
    PostRequestFailure(observer, RtcErrorRecord(RtcErrorType::kInternalFailure,
                                                message + std::string(kCertificateFailedReason)));
    return;
  }
  if (!HasUniqueSenderTrackIds(options)) {
    PostRequestFailure(observer,
                       RtcErrorRecord(RtcErrorType::kInternalFailure, message + std::string(kInvalidOptionsReason)));
    return;
  }
  Request request{RequestKind::kOffer, std::move(observer), std::move(options)};
  if (certificate_state_ == CertificateRequestState::kWaiting) {
    requests_.push_back(std::move(request));
  } else {
    RunOfferRequest(std::move(request));
  }
}

void SessionDescriptionFactory::CreateAnswer(base::RefPtr<CreateDescriptionObserver> observer,
                                             OfferAnswerOptions options) {
  std::string message(kCreateAnswerName);
  std::string_view reason;
  const TypedSessionDescription* remote = state_->remote_description();
  // The first reason that applies wins, and the null test must precede the call to type(). These
  // checks hold at request time only; a queued answer reads the remote description again when it
  // runs.
  if (certificate_state_ == CertificateRequestState::kFailed) {
    reason = kCertificateFailedReason;
  } else if (!remote) {
    reason = kNoRemoteDescriptionReason;
  } else if (remote->type() != DescriptionType::kOffer) {
    reason = kRemoteNotOfferReason;
  } else if (!HasUniqueSenderTrackIds(options)) {
    reason = kInvalidOptionsReason;
  }
  if (!reason.empty()) {
    PostRequestFailure(observer, RtcErrorRecord(RtcErrorType::kInternalFailure, message + std::string(reason)));
    return;
  }
  Request request{RequestKind::kAnswer, std::move(observer), std::move(options)};
  if (certificate_state_ == CertificateRequestState::kWaiting) {
    requests_.push_back(std::move(request));
  } else {
    RunAnswerRequest(std::move(request));
  }
}

void SessionDescriptionFactory::RunOfferRequest(Request request) {
  const TypedSessionDescription* local = state_->local_description();
  if (local) {
    // Restart is only ever switched on here: a section whose caller already asked for it keeps it,
    // even if the state sees no need.
    for (SectionOptions& section : request.options.sections) {
      if (state_->NeedsIceRestart(section.mid)) section.transport_options.ice_restart = true;
    }
  }
  SessionDescriptionResult result =
      BuildOffer(offer_answer_, request.options, local ? local->description() : nullptr);
  FinishRequest(request, DescriptionType::kOffer, std::move(result));
}

void SessionDescriptionFactory::RunAnswerRequest(Request request) {
  const TypedSessionDescription* remote = state_->remote_description();
  if (remote) {
    for (SectionOptions& section : request.options.sections) {
      // Unlike in an offer, the caller's value is overwritten, since an answer restarts ICE just
      // where the remote offer did.
      section.transport_options.ice_restart = state_->IceRestartPending(section.mid);
      // Role 1 (server) sets the passive preference and role 0 clears it, so a transport with a
      // known role keeps it. With no role yet, the caller's preference stands.
      if (std::optional<int32_t> role = state_->GetDtlsRole(section.mid)) {
        section.transport_options.prefer_passive_role = *role == 1;
      }
    }
  }
  const TypedSessionDescription* local = state_->local_description();
  SessionDescriptionResult result = BuildAnswer(offer_answer_, remote ? remote->description() : nullptr,
                                                request.options, local ? local->description() : nullptr);
  FinishRequest(request, DescriptionType::kAnswer, std::move(result));
}

// Shared end of both request kinds. It moves the observer out of `request` on success, so the
// caller must not use the request afterwards.
void SessionDescriptionFactory::FinishRequest(Request& request, DescriptionType type, SessionDescriptionResult result) {
  if (!result.ok()) {
    PostRequestFailure(request.observer, result.error());
    return;
  }
  std::unique_ptr<SessionDescription> built = result.MoveValue();
  CHECK(built) << "a description build succeeded without a description";
  // Taken after the error check, so a failed build leaves no gap: the first success gets 2, and if
  // the next build fails, the one after it gets 3.
  const uint64_t version = session_version_++;
  auto description =
      std::make_unique<TypedSessionDescription>(type, std::move(built), session_id_, std::to_string(version));
  if (const TypedSessionDescription* local = state_->local_description()) {
    // The name indexes are built once and shared by all sections in the loop; a side without a
    // description passes null instead.
    std::optional<SectionNameIndex> local_names, new_names;
    if (local->description()) local_names.emplace(*local->description());
    if (description->description()) new_names.emplace(*description->description());
    for (const SectionOptions& section : request.options.sections) {
      // An ICE restart brings new credentials and a new gathering, so candidates from the earlier
      // one are not carried into a restarting section.
      if (!section.transport_options.ice_restart) {
        CopyCandidatesOfMid(*local, local_names ? &*local_names : nullptr, section.mid, *description,
                            new_names ? &*new_names : nullptr);
      }
    }
  }
  PostResultCallback(base::BindOnce(
      [](base::RefPtr<CreateDescriptionObserver> observer, std::unique_ptr<TypedSessionDescription> description) {
        observer->OnSuccess(std::move(description));
      },
      std::move(request.observer), std::move(description)));
}

void SessionDescriptionFactory::PostRequestFailure(const base::RefPtr<CreateDescriptionObserver>& observer,
                                                   const RtcErrorRecord& error) {
  // The callback gets its own reference to the observer, which lets FailQueuedRequests pop the
  // request right after this returns.
  PostResultCallback(base::BindOnce(
      [](base::RefPtr<CreateDescriptionObserver> observer, RtcErrorRecord error) {
        observer->OnFailure(std::move(error));
      },
      observer, error));
  LOG(ERROR) << "The session description could not be created: " << error.message();
}

// The callback is kept in result_callbacks_ and the posted task merely says "run the next one".
// This lets the destructor deliver results early, which it could not do if the task owned them.
// Both queues are first in, first out, so results arrive in the order they were posted.
void SessionDescriptionFactory::PostResultCallback(base::OnceClosure callback) {
  result_callbacks_.push_back(std::move(callback));
  signaling_->PostTask(base::SourceLocation::Current(),
                       base::BindOnce(
                           [](base::WeakReference<SessionDescriptionFactory> factory) {
                             if (SessionDescriptionFactory* alive = factory.get()) alive->RunFrontResultCallback();
                           },
                           weak_factory_.GetWeakReference()));
}

void SessionDescriptionFactory::RunFrontResultCallback() {
  if (result_callbacks_.empty()) return;  // the destructor ran it already
  // Moved to a local and popped first, because the observer may destroy the factory; no member is
  // touched after Run.
  base::OnceClosure callback = std::move(result_callbacks_.front());
  result_callbacks_.pop_front();
  std::move(callback).Run();
}

void SessionDescriptionFactory::AcceptCertificate(const std::shared_ptr<RtcCertificate>& certificate) {
  LOG(VERBOSE) << "Setting a new DTLS certificate";
  certificate_state_ = CertificateRequestState::kSucceeded;
  CHECK(certificate_ready_) << "a DTLS certificate arrived without a certificate-ready callback";
  certificate_ready_.Run(certificate);
  // Must precede the loop below, so that the certificate is in place when the queued requests
  // build their descriptions.
  transport_factory_.set_certificate(certificate);
  while (!requests_.empty()) {
    // Requests run in arrival order whatever their kind. Their observers are not called inside
    // this loop, as results are only posted.
    Request request = std::move(requests_.front());
    requests_.pop_front();
    if (request.kind == RequestKind::kOffer) {
      RunOfferRequest(std::move(request));
    } else {
      RunAnswerRequest(std::move(request));
    }
  }
  RunCertificateWaiters();
}

void SessionDescriptionFactory::CertificateRequestFailed() {
  LOG(ERROR) << "The asynchronous DTLS certificate generation failed";
  // Changed before the queues are emptied, so a request made by a waiter fails at once instead of
  // joining requests_.
  certificate_state_ = CertificateRequestState::kFailed;
  FailQueuedRequests(kCertificateFailedReason);
  RunCertificateWaiters();
}

void SessionDescriptionFactory::FailQueuedRequests(std::string_view reason) {
  while (!requests_.empty()) {
    // `front` refers into the deque, so the pop has to wait until the failure is posted.
    Request& front = requests_.front();
    std::string message(front.kind == RequestKind::kOffer ? kCreateOfferName : kCreateAnswerName);
    message += reason;
    PostRequestFailure(front.observer, RtcErrorRecord(RtcErrorType::kInternalFailure, std::move(message)));
    requests_.pop_front();
  }
}

}  // namespace rtc
