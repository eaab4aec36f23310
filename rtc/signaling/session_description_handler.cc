/*
 * Runs the offer/answer requests of one peer connection one after another. A public call packs its
 * arguments into a QueuedOperation and puts it on operations_; when its turn comes, the operation
 * calls a Run method of the handler and then signals its QueueCompletion so that the queue moves
 * on. Operations hold weak references, so a run that finds the handler gone skips the work and, in
 * the forms that carry a callback or a create observer, reports a failure. The runs share
 * signaling_state_, session_error_, the pending and current descriptions and description_factory_.
 * InitializeSessionDescriptionHandler has to follow construction, because it builds the factory
 * that creates offers and answers.
 */
#include "rtc/signaling/session_description_handler.h"

#include <atomic>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "rtc/base/random_text.h"
#include "rtc/peer_connection/peer_connection_observer.h"
#include "rtc/peer_connection/rtc_histograms.h"
#include "rtc/peer_connection/rtp_transceiver.h"
#include "rtc/peer_connection/shared_rtc_context.h"
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/signaling/certificate_generator.h"
#include "rtc/transport/data_channel_hub.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/section_transport_controller.h"
#include "rtc/transport/section_transport_set.h"
#include "tracing/client/trace_event.h"

namespace rtc {

namespace {

// A counter rather than a flag, so that scopes may nest: with two scopes alive it is 2, and when
// one ends it is 1 and unencrypted sessions are still allowed.
std::atomic<int> g_unencrypted_allowed{0};

// Starts with a space because it is appended directly to an operation name: "CreateOffer" becomes
// "CreateOffer failed: the request was dropped before it completed."
constexpr std::string_view kDroppedReason = " failed: the request was dropped before it completed.";

// Joins the operation name and the shared shut-down reason without a separator, so the reason text
// has to bring its own spacing.
RtcErrorRecord ShutDownError(std::string_view operation, RtcErrorType type = RtcErrorType::kInternalFailure) {
  return RtcErrorRecord(type, std::string(operation) + std::string(kSessionShutDownReason));
}

// Hands a created description (or the failure) to a connection's callback.
class CallbackObserver final : public CreateDescriptionObserver {
 public:
  explicit CallbackObserver(CreateDescriptionCallback done) : done_(std::move(done)) {}
  void OnSuccess(std::unique_ptr<TypedSessionDescription> description) override {
    // The callback is taken out of done_ before it is called, so a second outcome, or one that
    // arrives from inside the callback, finds done_ empty and is ignored. An empty callback is
    // accepted and the result is dropped.
    if (done_) std::exchange(done_, nullptr)(std::move(description));
  }
  void OnFailure(RtcErrorRecord error) override {
    if (done_) std::exchange(done_, nullptr)(std::move(error));
  }

 private:
  CreateDescriptionCallback done_;
};

// Stands between the description factory and the requester: completes the queued operation
// first, then tells the requester, so that a request the requester makes from its callback runs
// at once. Dropped without a result (a lost posted task), it still completes the operation and
// tells the requester.
class CreateDescriptionObserverWrapper final : public CreateDescriptionObserver {
 public:
  CreateDescriptionObserverWrapper(std::string_view operation, base::RefPtr<CreateDescriptionObserver> observer,
                     QueueCompletion completion)
      : operation_(operation), observer_(std::move(observer)), completion_(std::move(completion)) {}
  // observer_ doubles as the mark for "not answered yet": OnSuccess and Deliver both empty it, so
  // after a normal outcome the destructor returns at once. If it is still set here, the last
  // reference went away without a result.
  ~CreateDescriptionObserverWrapper() override {
    if (!observer_) return;
    LOG(WARNING) << operation_ << " was dropped without a result";
    Deliver(RtcErrorRecord(RtcErrorType::kInternalFailure, std::string(operation_) + std::string(kDroppedReason)));
  }
  void OnSuccess(std::unique_ptr<TypedSessionDescription> description) override {
    if (!observer_) return;
    // Both members are emptied as they are used, completion first. Swapping these two lines would
    // make a request issued from the observer's callback wait behind this finished one.
    std::exchange(completion_, QueueCompletion())();
    std::exchange(observer_, nullptr)->OnSuccess(std::move(description));
  }
  void OnFailure(RtcErrorRecord error) override { Deliver(std::move(error)); }

 private:
  // Shared by OnFailure and the destructor. Because it empties observer_, a failure delivered
  // normally is not followed by a "dropped" failure when the wrapper is destroyed.
  void Deliver(RtcErrorRecord error) {
    if (!observer_) return;
    std::exchange(completion_, QueueCompletion())();
    std::exchange(observer_, nullptr)->OnFailure(std::move(error));
  }

  // A view that does not own its text. CreateOfferOperation::Run passes a string literal, which
  // outlives the wrapper; a temporary std::string passed here would leave the destructor reading
  // freed memory.
  std::string_view operation_;
  base::RefPtr<CreateDescriptionObserver> observer_;
  QueueCompletion completion_;
};

// Builds lists.all as the send codecs followed by the receive codecs whose payload type is not in
// it yet. With send 96, 97 and receive 97, 98 it becomes 96, 97, 98, and the entry for 97 is the
// one from the send list. The check runs against the growing list, so a payload type repeated
// within receive is also added once.
KindCodecLists CodecListsOf(const std::vector<SectionCodec>& send, const std::vector<SectionCodec>& receive) {
  KindCodecLists lists;
  lists.send = send;
  lists.receive = receive;
  lists.send_receive = send;
  lists.all = send;
  for (const SectionCodec& codec : receive) {
    bool known = false;
    for (const SectionCodec& have : lists.all) known = known || have.payload_type == codec.payload_type;
    if (!known) lists.all.push_back(codec);
  }
  return lists;
}

// The switch has no default, which lets the compiler warn when an enumerator is added without a
// name. A value outside the enum falls through to the empty view at the end.
std::string_view SessionErrorName(SessionErrorKind kind) {
  switch (kind) {
    case SessionErrorKind::kNone:
      return "none";
    case SessionErrorKind::kContent:
      return "content";
    case SessionErrorKind::kTransport:
      return "transport";
  }
  return {};
}

}  // namespace

// These names end up in log lines and in the error text of RunCreateAnswer. As in
// SessionErrorName, the missing default lets the compiler point out an unnamed state.
std::string_view SignalingStateName(SignalingState state) {
  switch (state) {
    case SignalingState::kStable:
      return "stable";
    case SignalingState::kHaveLocalOffer:
      return "have-local-offer";
    case SignalingState::kHaveLocalProvisionalAnswer:
      return "have-local-pranswer";
    case SignalingState::kHaveRemoteOffer:
      return "have-remote-offer";
    case SignalingState::kHaveRemoteProvisionalAnswer:
      return "have-remote-pranswer";
    case SignalingState::kClosed:
      return "closed";
  }
  return {};
}

// Permission lasts as long as at least one of these objects lives.
// InitializeSessionDescriptionHandler reads it once, while setting up the description factory, so
// a scope opened after that does not change an existing handler.
ScopedAllowUnencryptedSessionsForTesting::ScopedAllowUnencryptedSessionsForTesting() { ++g_unencrypted_allowed; }
ScopedAllowUnencryptedSessionsForTesting::~ScopedAllowUnencryptedSessionsForTesting() { --g_unencrypted_allowed; }
bool UnencryptedSessionsAllowed() { return g_unencrypted_allowed.load() > 0; }

// ---------------------------------------------------------------------------------------------
// Queued operations. Each run first moves what it holds into locals: completing the operation
// destroys it at once, possibly while its run is still on the stack.

class SessionDescriptionHandler::CreateOfferOperation final : public QueuedOperation {
 public:
  // One class serves both kinds of create request; answer_ picks the Run method and the operation
  // name used in errors.
  CreateOfferOperation(bool answer, base::WeakReference<SessionDescriptionHandler> handler,
                       base::RefPtr<CreateDescriptionObserver> observer, const CreateDescriptionOptions& options,
                       QueueCompletion completion)
      : answer_(answer),
        handler_(std::move(handler)),
        observer_(std::move(observer)),
        options_(options),
        completion_(std::move(completion)) {}

  // Starts the creation but does not wait for it. The description may arrive after this function
  // has returned, and until then the completion sits in the wrapper and keeps the queue from
  // moving on.
  void Run() override {
    const std::string_view name = answer_ ? "CreateAnswer" : "CreateOffer";
    base::WeakReference<SessionDescriptionHandler> handler = handler_;
    base::RefPtr<CreateDescriptionObserver> observer = std::move(observer_);
    const CreateDescriptionOptions options = options_;
    QueueCompletion completion = std::move(completion_);
    SessionDescriptionHandler* alive = handler.get();
    if (!alive) {
      // No wrapper exists yet on this path, so the observer and the completion are both served by
      // hand. The observer hears first here, whereas the wrapper completes first.
      observer->OnFailure(ShutDownError(name));
      completion();
      return;
    }
    // The wrapper takes over the completion, so from here on whoever holds the wrapper decides
    // when the operation ends: by reporting an outcome or by releasing the last reference.
    base::RefPtr<CreateDescriptionObserver> wrapper(new CreateDescriptionObserverWrapper(name, observer, std::move(completion)));
    if (answer_) {
      alive->RunCreateAnswer(options, std::move(wrapper));
    } else {
      alive->RunCreateOffer(options, std::move(wrapper));
    }
  }
  // Run moves observer_ out, so this reports only for an operation whose run has not taken it yet;
  // afterwards the wrapper is responsible for the outcome.
  void OnCompletionDropped() override {
    if (observer_) {
      std::exchange(observer_, nullptr)
          ->OnFailure(RtcErrorRecord(RtcErrorType::kInternalFailure,
                                     std::string(answer_ ? "CreateAnswer" : "CreateOffer") + std::string(kDroppedReason)));
    }
  }

 private:
  const bool answer_;
  base::WeakReference<SessionDescriptionHandler> handler_;
  base::RefPtr<CreateDescriptionObserver> observer_;
  CreateDescriptionOptions options_;
  QueueCompletion completion_;
};

// Set-local and set-remote with a completion callback: the callback hears the outcome, then the
// queue moves on. While the DTLS certificate is still being generated the operation waits for it
// (the transports need it); a factory that goes first fails it as shut down.
class SessionDescriptionHandler::SetDescriptionOperation final : public QueuedOperation {
 public:
  // source selects between the local and the remote run, and also the name that appears in error
  // messages.
  SetDescriptionOperation(ContentSource source, base::WeakReference<SessionDescriptionHandler> handler,
                          std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done,
                          QueueCompletion completion)
      : source_(source),
        handler_(std::move(handler)),
        description_(std::move(description)),
        done_(std::move(done)),
        completion_(std::move(completion)) {}

  void Run() override {
    if (source_ == ContentSource::kRemote && !done_) {
      // Nobody to tell: the handler is not touched and the description goes with the operation.
      std::exchange(completion_, QueueCompletion())();
      return;
    }
    // The state moves to the heap because it may have to outlive this stack frame and the
    // operation's own members, when Finish is put off until the certificate is settled.
    auto pending = std::make_unique<Pending>(source_, handler_, std::move(description_), std::exchange(done_, nullptr),
                                             std::move(completion_));
    SessionDescriptionHandler* alive = pending->handler.get();
    SessionDescriptionFactory* factory = alive ? alive->description_factory_.get() : nullptr;
    // The closure owns the Pending. If the factory discards the closure without running it, the
    // Pending is destroyed unfinished and its destructor reports the shut-down error and moves the
    // queue on.
    if (factory && factory->waiting_for_certificate() && pending->done) {
      factory->RunWhenCertificateSettled(
          base::BindOnce([](std::unique_ptr<Pending> pending) { pending->Finish(); }, std::move(pending)));
      return;
    }
    pending->Finish();
  }
  // done_ is emptied when Run hands it to the Pending, so this speaks only for an operation whose
  // run did not get that far.
  void OnCompletionDropped() override {
    if (done_) std::exchange(done_, nullptr)(RtcErrorRecord(RtcErrorType::kInternalFailure, Name(source_) + std::string(kDroppedReason)));
  }

 private:
  static std::string Name(ContentSource source) {
    return source == ContentSource::kLocal ? "SetLocalDescription" : "SetRemoteDescription";
  }

  // What the run took out of the operation; reports exactly once, also when destroyed unrun.
  struct Pending {
    Pending(ContentSource source, base::WeakReference<SessionDescriptionHandler> handler,
            std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done,
            QueueCompletion completion)
        : source(source),
          handler(std::move(handler)),
          description(std::move(description)),
          done(std::move(done)),
          completion(std::move(completion)) {}
    // Covers a Pending that was given to the factory and destroyed before Finish ran. Once
    // finished is set the destructor does nothing, so the caller does not hear a second outcome.
    ~Pending() {
      if (!finished) Report(ShutDownError(Name(source)));
    }
    // The caller hears the outcome from inside the run (before its follow-up work); the queue
    // moves on only once the run returned.
    void Finish() {
      // Set before any callback runs, so that destroying the Pending later does not report again.
      finished = true;
      QueueCompletion complete = std::move(completion);
      // The weak reference is read again here instead of reusing the pointer from Run, because the
      // handler can go away while the operation waits for the certificate.
      SessionDescriptionHandler* alive = handler.get();
      if (!alive) {
        // With the handler gone the description is not applied. The callback, if there is one,
        // hears the shut-down error, and the queue still moves on through complete() below.
        if (ApplyDescriptionCallback callback = std::exchange(done, nullptr)) callback(ShutDownError(Name(source)));
      } else if (source == ContentSource::kLocal) {
        alive->RunSetLocalDescription(std::move(description), std::exchange(done, nullptr));
      } else {
        alive->RunSetRemoteDescription(std::move(description), std::exchange(done, nullptr));
      }
      complete();
    }
    // Ends the operation without touching the handler, which makes it usable from the destructor.
    // The order is the same as in Finish: callback first, then the queue.
    void Report(RtcErrorRecord result) {
      finished = true;
      QueueCompletion complete = std::move(completion);
      if (ApplyDescriptionCallback callback = std::exchange(done, nullptr)) callback(std::move(result));
      complete();
    }

    const ContentSource source;
    base::WeakReference<SessionDescriptionHandler> handler;
    std::unique_ptr<TypedSessionDescription> description;
    ApplyDescriptionCallback done;
    QueueCompletion completion;
    bool finished = false;
  };

  const ContentSource source_;
  base::WeakReference<SessionDescriptionHandler> handler_;
  std::unique_ptr<TypedSessionDescription> description_;
  ApplyDescriptionCallback done_;
  QueueCompletion completion_;
};

// Stands between a set-description run and an older observer: the outcome goes through the
// connection's message handler, and nowhere once the handler is gone.
class SessionDescriptionHandler::SetDescriptionObserverAdapter final
    : public base::RefCountedThreadSafe<SetDescriptionObserverAdapter> {
 public:
  // Holds both references itself, because the outcome can arrive after the operation that created
  // the adapter has let go of its arguments.
  SetDescriptionObserverAdapter(base::WeakReference<SessionDescriptionHandler> handler,
                                base::RefPtr<SetDescriptionObserver> observer)
      : handler_(std::move(handler)), observer_(std::move(observer)) {}

  void OnComplete(RtcErrorRecord error) {
    SessionDescriptionHandler* handler = handler_.get();
    // The message handler belongs to the connection and is reached through the session handler, so
    // without the latter there is no route to the observer and the outcome is dropped. A null
    // observer is accepted and ends here as well.
    if (!handler || !observer_) return;
    PeerConnectionMessageHandler* messages = handler->connection_->message_handler();
    if (!error.ok()) {
      // The observer is moved out on delivery, so a further OnComplete finds observer_ empty and
      // returns.
      messages->DeliverSetDescriptionFailure(std::move(observer_), std::move(error));
    } else {
      messages->DeliverSetDescriptionSuccess(std::move(observer_));
    }
  }
  // The completion callable the runs take.
  static ApplyDescriptionCallback AsCompletion(base::RefPtr<SetDescriptionObserverAdapter> adapter) {
    // The lambda owns a reference, so the adapter lives for as long as the callback does, even
    // when the operation that made it has been destroyed.
    return [adapter = std::move(adapter)](RtcErrorRecord error) { adapter->OnComplete(std::move(error)); };
  }

 private:
  friend class base::RefCountedThreadSafe<SetDescriptionObserverAdapter>;
  // Private, with the reference-counting base as a friend, so outside code cannot delete an
  // adapter directly or put one on the stack.
  ~SetDescriptionObserverAdapter() = default;

  base::WeakReference<SessionDescriptionHandler> handler_;
  base::RefPtr<SetDescriptionObserver> observer_;
};

// The older observer forms of set-local and set-remote: the run of the completion form with the
// observer's adapter as its completion. A handler gone before the run leaves the observer unheard.
class SessionDescriptionHandler::SetDescriptionObserverOperation : public QueuedOperation {
 public:
  // handler is copied for both uses and not moved: the order in which the arguments are evaluated
  // is unspecified, so a move could leave the other use with an empty reference. The completion
  // made here is non-empty even for a null observer, so a remote description set through this form
  // does not take the early exit for "nobody to tell" in SetDescriptionOperation::Run.
  SetDescriptionObserverOperation(ContentSource source, base::WeakReference<SessionDescriptionHandler> handler,
                                  base::RefPtr<SetDescriptionObserver> observer,
                                  std::unique_ptr<TypedSessionDescription> description, QueueCompletion completion)
      : run_(source, handler, std::move(description),
             SetDescriptionObserverAdapter::AsCompletion(
                 base::MakeRefCounted<SetDescriptionObserverAdapter>(handler, std::move(observer))),
             std::move(completion)) {}
  // SetDescriptionOperation is final, so its run is reused through a member. That member is
  // destroyed together with this object when the operation completes.
  void Run() override { run_.Run(); }
  void OnCompletionDropped() override { run_.OnCompletionDropped(); }

 private:
  SetDescriptionOperation run_;
};

// Only fixes the source to local; the remaining arguments are forwarded in the order of the base
// constructor: handler, observer, description, completion.
class SessionDescriptionHandler::SetLocalOperation final : public SetDescriptionObserverOperation {
 public:
  template <typename... Args>
  explicit SetLocalOperation(Args&&... args)
      : SetDescriptionObserverOperation(ContentSource::kLocal, std::forward<Args>(args)...) {}
};

// The remote counterpart. It forwards in the same way, so the base constructor's parameter order
// binds the enqueue methods of both classes.
class SessionDescriptionHandler::SetRemoteOperation final : public SetDescriptionObserverOperation {
 public:
  template <typename... Args>
  explicit SetRemoteOperation(Args&&... args)
      : SetDescriptionObserverOperation(ContentSource::kRemote, std::forward<Args>(args)...) {}
};

// Stands between an implicit set-local's description creation and its requester: a created
// description is set as the local one, a failure reaches the requester with the creation named,
// and either way the queue moves on after that.
class SessionDescriptionHandler::ImplicitCreateDescriptionObserver final : public CreateDescriptionObserver {
 public:
  // Created before the operation exists, hence without a completion. Until
  // ImplicitSetLocalOperation::Run supplies one, completion_ is empty and the outcome methods skip
  // it.
  ImplicitCreateDescriptionObserver(base::WeakReference<SessionDescriptionHandler> handler, ApplyDescriptionCallback done)
      : handler_(std::move(handler)), done_(std::move(done)) {}
  // Dropped unnotified (a creation request lost on the way): the requester still hears.
  ~ImplicitCreateDescriptionObserver() override {
    if (done_) {
      std::exchange(done_, nullptr)(
          RtcErrorRecord(RtcErrorType::kInternalFailure, "SetLocalDescription" + std::string(kDroppedReason)));
    }
  }

  // The queue completion of the running operation; replaces (without invoking) what was there.
  void SetCompletion(QueueCompletion completion) { completion_ = std::move(completion); }

  // Both members are emptied before any work, so neither the destructor nor a second outcome can
  // reach the requester again.
  void OnSuccess(std::unique_ptr<TypedSessionDescription> description) override {
    QueueCompletion complete = std::exchange(completion_, QueueCompletion());
    ApplyDescriptionCallback done = std::exchange(done_, nullptr);
    if (SessionDescriptionHandler* alive = handler_.get()) {
      // The run is called directly and not enqueued. The implicit operation still holds the queue
      // at this point, so an enqueued set would wait behind it, and other requests could get in
      // between creating the description and applying it.
      alive->RunSetLocalDescription(std::move(description), std::move(done));
    } else if (done) {
      // The description was made for a handler that has gone since: its requester hears it.
      done(ShutDownError("SetLocalDescription"));
    }
    if (complete) complete();
  }
  // Keeps the error type and puts the creation prefix before the message. A closed state, for
  // example, arrives as kWrongState with "Implicit SetLocalDescription failed to create
  // description: SetLocalDescription called while the connection is closed".
  void OnFailure(RtcErrorRecord error) override {
    QueueCompletion complete = std::exchange(completion_, QueueCompletion());
    if (ApplyDescriptionCallback done = std::exchange(done_, nullptr)) {
      RtcErrorRecord described(error.type(), std::string(kImplicitCreationFailed) + error.message());
      done(std::move(described));
    }
    if (complete) complete();
  }

  static constexpr std::string_view kImplicitCreationFailed = "Implicit SetLocalDescription failed to create description: ";

 private:
  base::WeakReference<SessionDescriptionHandler> handler_;
  ApplyDescriptionCallback done_;
  QueueCompletion completion_;
};

class SessionDescriptionHandler::ImplicitSetLocalOperation final : public QueuedOperation {
 public:
  // The requester's callback is not held here but in the observer, which also survives this
  // operation while a description is being created.
  ImplicitSetLocalOperation(base::WeakReference<SessionDescriptionHandler> handler,
                            base::RefPtr<ImplicitCreateDescriptionObserver> observer, QueueCompletion completion)
      : handler_(std::move(handler)), observer_(std::move(observer)), completion_(std::move(completion)) {}

  void Run() override {
    // The local reference to the observer matters: a failure reported below completes the
    // operation, which destroys it while this function is still running.
    base::WeakReference<SessionDescriptionHandler> handler = handler_;
    base::RefPtr<ImplicitCreateDescriptionObserver> observer = std::move(observer_);
    // From here on the observer completes the operation.
    observer->SetCompletion(std::move(completion_));
    SessionDescriptionHandler* alive = handler.get();
    if (!alive) {
      observer->OnFailure(ShutDownError("SetLocalDescription"));
      return;
    }
    // The signaling state decides what to create. If a remote offer is waiting for its final
    // answer (have-remote-offer, have-local-pranswer) the result is an answer; in the other open
    // states it is an offer.
    switch (alive->signaling_state()) {
      case SignalingState::kStable:
      case SignalingState::kHaveLocalOffer:
      case SignalingState::kHaveRemoteProvisionalAnswer:
        alive->RunCreateOffer(CreateDescriptionOptions(), observer);
        break;
      case SignalingState::kHaveLocalProvisionalAnswer:
      case SignalingState::kHaveRemoteOffer:
        alive->RunCreateAnswer(CreateDescriptionOptions(), observer);
        break;
      case SignalingState::kClosed:
        // Reported directly, without going through PostCreateFailure, so the requester hears from
        // inside this run and the queue moves on after that.
        observer->OnFailure(RtcErrorRecord(RtcErrorType::kWrongState,
                                           "SetLocalDescription called while the connection is closed"));
        break;
    }
  }
  // Run has not passed its completion to the observer in this case, so OnFailure finds completion_
  // empty and only informs the requester. The text carries both prefixes: "Implicit
  // SetLocalDescription failed to create description: SetLocalDescription failed: the request was
  // dropped before it completed."
  void OnCompletionDropped() override {
    if (observer_) {
      std::exchange(observer_, nullptr)
          ->OnFailure(RtcErrorRecord(RtcErrorType::kInternalFailure, "SetLocalDescription" + std::string(kDroppedReason)));
    }
  }

 private:
  base::WeakReference<SessionDescriptionHandler> handler_;
  base::RefPtr<ImplicitCreateDescriptionObserver> observer_;
  QueueCompletion completion_;
};

class SessionDescriptionHandler::AddIceCandidateOperation final : public QueuedOperation {
 public:
  // done may be empty; both places that report check for it.
  AddIceCandidateOperation(base::WeakReference<SessionDescriptionHandler> handler,
                           std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done,
                           QueueCompletion completion)
      : handler_(std::move(handler)),
        candidate_(std::move(candidate)),
        done_(std::move(done)),
        completion_(std::move(completion)) {}

  // The candidate is added synchronously, so unlike the create operations this one is finished
  // when Run returns. Everything needed after completion() lives in locals, because that call
  // destroys the operation and its members.
  void Run() override {
    base::WeakReference<SessionDescriptionHandler> handler = handler_;
    std::unique_ptr<SdpIceCandidate> candidate = std::move(candidate_);
    ApplyDescriptionCallback done = std::exchange(done_, nullptr);
    QueueCompletion completion = std::move(completion_);
    SessionDescriptionHandler* alive = handler.get();
    RtcErrorRecord result;
    if (alive) {
      result = alive->RunAddIceCandidate(std::move(candidate));
    } else {
      // This case is counted here because RunAddIceCandidate, a member of the handler, cannot run
      // without one. The same result code then selects the error given to the caller.
      AddHistogramSample(GetEnumerationHistogram(kAddCandidateResultHistogram, 8), kCandidateHandlerGone);
      result = AddCandidateReply(kCandidateHandlerGone);
    }
    // The queue moves on before the caller hears, so that a request made from the callback does
    // not wait behind this one.
    completion();
    if (done) done(std::move(result));
  }
  // Run empties done_ at its start, so a callback still present here has not heard anything yet.
  void OnCompletionDropped() override {
    if (done_) {
      std::exchange(done_, nullptr)(RtcErrorRecord(RtcErrorType::kInternalFailure,
                                                   std::string("AddIceCandidate") + std::string(kDroppedReason)));
    }
  }

 private:
  base::WeakReference<SessionDescriptionHandler> handler_;
  std::unique_ptr<SdpIceCandidate> candidate_;
  ApplyDescriptionCallback done_;
  QueueCompletion completion_;
};

// ---------------------------------------------------------------------------------------------

std::unique_ptr<OfferAnswerHandler> SessionDescriptionHandler::Create(PeerConnectionInternal* connection,
                                                                      const ConnectionConfiguration& configuration,
                                                                      ConnectionDependencies& dependencies,
                                                                      SharedRtcContext* context) {
  // Creation takes two steps: the constructor sets up the queue callback and the name, and the
  // initializer builds the description factory, which needs a pointer to the finished handler.
  // dependencies is not const because the initializer moves objects out of it.
  auto handler = std::make_unique<SessionDescriptionHandler>(connection, context);
  InitializeSessionDescriptionHandler(*handler, configuration, dependencies, context);
  return handler;
}

// The canonical name is drawn once per handler and copied into the options of each offer and
// answer, so the descriptions of one connection all carry the same name.
SessionDescriptionHandler::SessionDescriptionHandler(PeerConnectionInternal* connection, SharedRtcContext* context)
    : connection_(connection), context_(context), canonical_name_(CreateRandomText(16)) {
  // Checked once here; the other methods use connection_ without testing it.
  CHECK(connection_) << "a session-description handler needs its connection";
  // UpdateNegotiationNeeded returns early while operations are queued, so this callback is what
  // repeats the check once the queue has drained. Without it a need noticed during a request could
  // go unreported until something else triggered the check.
  operations_->SetQueueEmptyCallback(MakeWeakHandlerCallable());
}

SessionDescriptionHandler::~SessionDescriptionHandler() {
  // No queued operation or handed-out callable reaches the handler from here on; the members go
  // in reverse order, the description factory last.
  weak_factory_.InvalidateWeakReferences();
}

// Copies settings from the configuration, builds the description factory and applies the
// encryption policy to it. It needs access to the handler's private members and takes ownership of
// the certificate generator and the bitrate allocator factory from dependencies.
void InitializeSessionDescriptionHandler(SessionDescriptionHandler& handler,
                                         const ConnectionConfiguration& configuration,
                                         ConnectionDependencies& dependencies, SharedRtcContext* context) {
  PeerConnectionInternal* connection = handler.connection_;
  handler.video_settings_.screencast_min_bitrate_kbps = configuration.screencast_min_bitrate_bps.value_or(100);
  handler.audio_settings_.jitter_buffer_max_packets = configuration.audio_jitter_buffer_max_packets;
  handler.audio_settings_.jitter_buffer_fast_accelerate = configuration.audio_jitter_buffer_fast_accelerate;
  handler.audio_settings_.jitter_buffer_min_delay_ms = configuration.audio_jitter_buffer_min_delay_ms;

  SessionDescriptionFactory::Params params;
  params.signaling = connection->signaling_thread();
  // Without a context or a media engine the codec lists stay empty and the factory is still built.
  if (const RtcMediaEngine* engine = context ? context->media_engine() : nullptr) {
    params.audio_codecs = CodecListsOf(engine->audio_send_codecs(), engine->audio_receive_codecs());
    params.video_codecs = CodecListsOf(engine->video_send_codecs(true), engine->video_receive_codecs(true));
  }
  params.state = &handler;
  params.session_id = handler.session_id();
  params.dtls_enabled = connection->dtls_enabled();
  params.certificate_generator = std::move(dependencies.cert_generator);
  // A generator supplied through dependencies takes precedence. The default one is made only if
  // DTLS is on and there is a worker thread for it; otherwise the factory gets no generator.
  if (params.dtls_enabled && !params.certificate_generator && connection->worker_thread()) {
    params.certificate_generator =
        std::make_unique<WorkerCertificateGenerator>(*connection->signaling_thread(), *connection->worker_thread());
  }
  // Just the first configured certificate is used; further entries in the list are ignored.
  if (!configuration.certificates.empty()) params.certificate = configuration.certificates.front();
  params.certificate_ready = handler.MakeCertificateReadyCallable();
  params.field_trials = &connection->settings();
  // A plain assignment would construct the new factory while the old one is still alive. Resetting
  // first makes sure that two factories do not refer to this handler at the same time.
  handler.description_factory_.reset();
  handler.description_factory_ = std::make_unique<SessionDescriptionFactory>(std::move(params));

  // Asking for unencrypted sessions is not enough by itself: a
  // ScopedAllowUnencryptedSessionsForTesting must be alive at this moment. Otherwise the request
  // is logged and the SDES policy is left as the factory set it.
  if (connection->factory_options().disable_encryption) {
    if (UnencryptedSessionsAllowed()) {
      handler.description_factory_->set_sdes_policy(SdesPolicy::kDisabled);
    } else {
      LOG(WARNING) << "Turning encryption off is for tests only; the connection stays encrypted";
    }
  }
  handler.description_factory_->set_encrypted_header_extensions(
      connection->crypto_options().encrypt_rtp_header_extensions);
  handler.description_factory_->set_unified_mode(connection->IsUnifiedMode());

  std::unique_ptr<VideoBitrateAllocatorFactory> allocators = std::move(dependencies.video_bitrate_allocator_factory);
  handler.video_bitrate_allocator_factory_ =
      allocators ? std::move(allocators) : CreateDefaultVideoBitrateAllocatorFactory();
}

// --- Descriptions and state ------------------------------------------------------------------

const TypedSessionDescription* SessionDescriptionHandler::local_description() const {
  // A pending description hides the current one, so during a negotiation callers see the newest
  // one set. The result is null when neither exists.
  return pending_local_ ? pending_local_.get() : current_local_.get();
}

const TypedSessionDescription* SessionDescriptionHandler::remote_description() const {
  // The same precedence as on the local side. FindSectionForCandidate relies on the null result to
  // detect that no remote description has been set.
  return pending_remote_ ? pending_remote_.get() : current_remote_.get();
}

std::string SessionDescriptionHandler::session_id() const { return connection_->session_id(); }

// Setting the state it already has is a no-op, so the observer hears about real changes and not
// about repeated calls.
void SessionDescriptionHandler::SetSignalingState(SignalingState state) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::SetSignalingState");
  if (signaling_state_ == state) return;
  LOG(INFO) << "Session " << connection_->session_id() << ": signaling state " << SignalingStateName(signaling_state_) << " -> "
            << SignalingStateName(state);
  // Stored before the observer is told, so that code reading the state from within
  // OnSignalingChange sees the new value.
  signaling_state_ = state;
  if (PeerConnectionObserver* observer = connection_->observer()) {
    // The observer receives the enumerator's numeric value, so reordering SignalingState changes
    // what observers see.
    observer->OnSignalingChange(static_cast<int32_t>(state));
  }
}

// A different kind replaces both the kind and the text, and kNone therefore clears an earlier
// error. While a kind other than kNone is set, RunCreateOffer and RunCreateAnswer refuse to work.
void SessionDescriptionHandler::SetSessionError(SessionErrorKind kind, std::string description) {
  if (kind == session_error_) return;  // the first description of a kind stays
  session_error_ = kind;
  session_error_description_ = std::move(description);
}

// With kind kContent and the text "bad codec" the result is "Session error kind: content. Session
// error description: bad codec."
std::string SessionDescriptionHandler::DescribeSessionError() const {
  return "Session error kind: " + std::string(SessionErrorName(session_error_)) +
         ". Session error description: " + session_error_description_ + ".";
}

// The two modes match differently: unified mode goes by the transceiver's mid, the older mode by
// media type. The returned pointer refers into the given description and is valid only as long as
// that is.
const MediaSectionEntry* SessionDescriptionHandler::LocateSectionForTransceiver(
    const RtpTransceiver& transceiver, const TypedSessionDescription& description) const {
  const SessionDescription* session = description.description();
  if (!session) return nullptr;
  if (connection_->IsUnifiedMode()) {
    std::optional<std::string> mid = transceiver.mid();
    // A transceiver that has not been given a mid yet belongs to no section, so the result is
    // null.
    return mid ? FindMediaSectionByName(*session, *mid) : nullptr;
  }
  for (const MediaSectionEntry& entry : session->contents()) {
    // Returns the first section of the matching type, since in this mode one transceiver stands
    // for a whole media type. Entries without a description are passed over.
    if (entry.description && entry.description->type() == transceiver.media_type()) return &entry;
  }
  return nullptr;
}

// Does the same lookup through an index of section names, which saves scanning when many
// transceivers are looked up. The index has to be built from the description passed along with it,
// because its hit is returned without being compared to that description.
const MediaSectionEntry* SessionDescriptionHandler::LocateSectionForTransceiver(
    const RtpTransceiver& transceiver, const TypedSessionDescription& description,
    const SectionNameIndex& index) const {
  // The index knows sections by name, while the older mode matches by media type, so that case
  // goes to the scanning overload.
  if (!description.description() || !connection_->IsUnifiedMode()) {
    return LocateSectionForTransceiver(transceiver, description);
  }
  std::optional<std::string> mid = transceiver.mid();
  return mid ? index.FindSection(*mid) : nullptr;
}

RtcValueOrError<const MediaSectionEntry*> SessionDescriptionHandler::FindSectionForCandidate(
    const SdpIceCandidate& candidate) const {
  const TypedSessionDescription* remote = remote_description();
  if (!remote) return MakeRtcError(RtcErrorType::kWrongState, "No remote description is set.");
  // The rtc:: qualifier is needed: inside this member the plain name would find the member itself
  // and not the free function.
  return rtc::FindSectionForCandidate(*remote, candidate);
}

std::optional<int32_t> SessionDescriptionHandler::FallbackDtlsRole() const {
  return FallbackDtlsRoleFor(connection_->data_channel_section_id(), is_caller_);
}

// Translates the numeric fallback role: 1 means server and any other value client. If there is no
// fallback role the result stays empty and no guess is made.
std::optional<DtlsRole> SessionDescriptionHandler::GuessDataChannelTlsRole() const {
  std::optional<int32_t> role = FallbackDtlsRole();
  if (!role) return std::nullopt;
  return *role == 1 ? DtlsRole::kServer : DtlsRole::kClient;
}

// RestartIce records the credentials that are to be replaced, and a section needs a restart while
// the local description still carries a recorded pair. If u1/p1 is recorded for "audio", the
// answer is true until a local description with another pair, say u2/p2, is in place; then the
// lookup misses and the need ends by itself.
bool SessionDescriptionHandler::NeedsIceRestart(const std::string& mid) const {
  if (replaced_ice_credentials_->empty()) return false;  // no restart asked for: no section to look up
  const TypedSessionDescription* local = local_description();
  if (!local || !local->description()) return false;
  const TransportInfo* info = FindTransportInfoByName(*local->description(), mid);
  return info && replaced_ice_credentials_->count({info->description.ice_ufrag, info->description.ice_pwd}) != 0;
}

// Answers from the mids noted in pending_ice_restarts_, independently of the credentials that
// NeedsIceRestart compares.
bool SessionDescriptionHandler::IceRestartPending(const std::string& mid) const {
  return pending_ice_restarts_.count(mid) != 0;
}

// Reads the role that was pushed to the section's RTP DTLS transport. The lookup runs on the
// network thread while the caller blocks, which is why capturing by reference works. An unknown
// mid, a missing transport or a role not yet pushed gives an empty result.
std::optional<int32_t> SessionDescriptionHandler::GetDtlsRole(const std::string& mid) const {
  SectionTransportController* controller = connection_->transport_controller();
  if (!controller || !connection_->network_thread()) return std::nullopt;
  return BlockingCall(*connection_->network_thread(), [&]() -> std::optional<int32_t> {
    SectionTransportSet* set = controller->GetTransportSet(mid);
    if (!set || !set->rtp_dtls()) return std::nullopt;
    std::optional<DtlsTransportHandle::Pushed> pushed = set->rtp_dtls()->pushed();
    if (!pushed || !pushed->role) return std::nullopt;
    return static_cast<int32_t>(*pushed->role);
  });
}

// --- Callables -------------------------------------------------------------------------------

SessionDescriptionFactory::CertificateReadyCallback SessionDescriptionHandler::MakeCertificateReadyCallable() {
  // Binds the raw handler pointer, so the callable must not run after the handler is gone. It is
  // passed to the description factory, which the handler owns.
  return base::BindRepeating(
      [](SessionDescriptionHandler* handler, const std::shared_ptr<RtcCertificate>& certificate) {
        SectionTransportController* controller = handler->connection_->transport_controller();
        if (!controller) return;
        RtcTaskQueue* network = handler->connection_->network_thread();
        // Without a network thread the controller is called in place. With one the call blocks, so
        // the certificate has been set by the time the callable returns.
        if (!network) {
          controller->SetLocalCertificate(certificate);
          return;
        }
        BlockingCall(*network, [&] { controller->SetLocalCertificate(certificate); });
      },
      this);
}

std::function<RtpMediaTransport*(std::string_view)> SessionDescriptionHandler::MakeSectionTransportCallable() {
  // Captures the raw pointer, so whoever keeps this callable must drop it before the handler goes.
  // The result is null when there is no transport controller.
  return [handler = this](std::string_view name) -> RtpMediaTransport* {
    SectionTransportController* controller = handler->connection_->transport_controller();
    if (!controller) return nullptr;
    RtcTaskQueue* network = handler->connection_->network_thread();
    if (!network) return controller->GetRtpTransport(name);
    return BlockingCall(*network, [&] { return controller->GetRtpTransport(name); });
  };
}

std::function<void()> SessionDescriptionHandler::MakeWeakHandlerCallable() {
  // Weak, unlike the callables around it: the operation queue is reference-counted and can outlive
  // the handler, in which case this does nothing.
  return [handler = weak_factory_.GetWeakReference()] {
    if (SessionDescriptionHandler* alive = handler.get()) alive->UpdateNegotiationNeeded();
  };
}

// The callables receive only a track and a stream, so the media kind is fixed when each one is
// made. They capture the raw handler pointer and must be dropped before it is destroyed.
LegacyStreamObserverCallables SessionDescriptionHandler::MakeLegacyStreamObserverCallables() {
  LegacyStreamObserverCallables callables;
  callables.audio_track_added = [handler = this](const std::shared_ptr<MediaTrack>& track, MediaStream* stream) {
    handler->OnLegacyTrackAdded(MediaType::kAudio, track, stream);
  };
  callables.audio_track_removed = [handler = this](const std::shared_ptr<MediaTrack>& track, MediaStream* stream) {
    handler->OnLegacyTrackRemoved(MediaType::kAudio, track, stream);
  };
  callables.video_track_added = [handler = this](const std::shared_ptr<MediaTrack>& track, MediaStream* stream) {
    handler->OnLegacyTrackAdded(MediaType::kVideo, track, stream);
  };
  callables.video_track_removed = [handler = this](const std::shared_ptr<MediaTrack>& track, MediaStream* stream) {
    handler->OnLegacyTrackRemoved(MediaType::kVideo, track, stream);
  };
  return callables;
}

void SessionDescriptionHandler::OnLegacyTrackAdded(MediaType kind, const std::shared_ptr<MediaTrack>& track,
                                                   MediaStream* stream) {
  TransceiverRegistry* registry = connection_->transceivers();
  // Stream observers matter only in the older mode, where adding a track to a stream is what
  // creates its sender. In unified mode or on a closed connection the event is ignored.
  if (connection_->IsClosed() || connection_->IsUnifiedMode() || !registry || !track || !stream) return;
  if (registry->FindSenderForTrack(track.get())) {
    LOG(WARNING) << "Track " << track->id() << " of stream " << stream->id() << " already has a sender";
    return;
  }
  std::shared_ptr<TransceiverProxy> transceiver =
      kind == MediaType::kAudio ? registry->GetAudioTransceiver() : registry->GetVideoTransceiver();
  if (!transceiver) return;
  // The sender normally takes the track's id. If a sender with that id exists already, for another
  // track given the checks above, a random id keeps the two apart.
  const std::string id = registry->FindSenderById(track->id()) ? NewRandomId() : track->id();
  std::shared_ptr<SenderProxy> sender = registry->CreateSender(kind, id, track, {stream->id()}, {SendEncoding{}});
  // The sender joins the channel of the transceiver shared by its media kind, and gets it before
  // it becomes visible in the transceiver's list.
  sender->internal()->SetMediaChannel(transceiver->internal()->channel());
  transceiver->internal()->AddSender(std::move(sender));
  UpdateNegotiationNeeded();
}

void SessionDescriptionHandler::OnLegacyTrackRemoved(MediaType kind, const std::shared_ptr<MediaTrack>& track,
                                                     MediaStream* stream) {
  TransceiverRegistry* registry = connection_->transceivers();
  // Unlike on adding, a null stream is accepted: it is needed only for the warning text, which
  // then shows an empty id.
  if (connection_->IsClosed() || connection_->IsUnifiedMode() || !registry || !track) return;
  std::shared_ptr<SenderProxy> sender = registry->FindSenderForTrack(track.get());
  std::shared_ptr<TransceiverProxy> transceiver =
      kind == MediaType::kAudio ? registry->GetAudioTransceiver() : registry->GetVideoTransceiver();
  if (!sender || !transceiver) {
    LOG(WARNING) << "Track " << track->id() << " left stream " << (stream ? stream->id() : std::string())
                 << " without having a sender";
    return;
  }
  // Stopped before it is taken out of the list. The local shared pointer keeps the sender alive
  // through both steps even if the transceiver held the last other reference.
  sender->internal()->Stop();
  transceiver->internal()->RemoveSender(sender.get());
  UpdateNegotiationNeeded();
}

// --- Queueing --------------------------------------------------------------------------------

void SessionDescriptionHandler::CreateOffer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) {
  // The callback is wrapped in an observer so that both forms of the request share one operation
  // class and one path through the queue.
  EnqueueCreateOffer(base::RefPtr<CreateDescriptionObserver>(new CallbackObserver(std::move(done))), options);
}

void SessionDescriptionHandler::CreateAnswer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) {
  EnqueueCreateAnswer(base::RefPtr<CreateDescriptionObserver>(new CallbackObserver(std::move(done))), options);
}

void SessionDescriptionHandler::SetLocalDescription(std::unique_ptr<TypedSessionDescription> description,
                                                    ApplyDescriptionCallback done) {
  EnqueueSetLocalDescription(std::move(description), std::move(done));
}

void SessionDescriptionHandler::SetRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                                                     ApplyDescriptionCallback done) {
  EnqueueSetRemoteDescription(std::move(description), std::move(done));
}

// The argument order selects the form. Observer first leads to an operation that answers through
// the connection's message handler; description first leads to one that calls the callback from
// inside the run.
void SessionDescriptionHandler::SetLocalDescription(base::RefPtr<SetDescriptionObserver> observer,
                                                    std::unique_ptr<TypedSessionDescription> description) {
  EnqueueSetLocalDescription(std::move(observer), std::move(description));
}

void SessionDescriptionHandler::SetRemoteDescription(base::RefPtr<SetDescriptionObserver> observer,
                                                     std::unique_ptr<TypedSessionDescription> description) {
  EnqueueSetRemoteDescription(std::move(observer), std::move(description));
}

void SessionDescriptionHandler::AddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate,
                                                ApplyDescriptionCallback done) {
  OfferAnswerAddIceCandidate(std::move(candidate), std::move(done));
}

// The pattern shared by the enqueue methods: hand the queue a builder that receives the completion
// and returns the operation.
void SessionDescriptionHandler::EnqueueCreateOffer(base::RefPtr<CreateDescriptionObserver> observer,
                                                   const CreateDescriptionOptions& options) {
  // An idle queue can run the operation inside Enqueue, and a callback from that run may destroy
  // the handler. The local reference keeps the queue alive until Enqueue has returned.
  base::RefPtr<OperationQueue> queue = operations_;
  // Captures by reference and moves the arguments out, so the builder must be invoked before
  // Enqueue returns, and not more than once.
  queue->Enqueue([&](QueueCompletion completion) {
    return std::make_unique<CreateOfferOperation>(false, weak_factory_.GetWeakReference(), std::move(observer),
                                                  options, std::move(completion));
  });
}

void SessionDescriptionHandler::EnqueueCreateAnswer(base::RefPtr<CreateDescriptionObserver> observer,
                                                    const CreateDescriptionOptions& options) {
  base::RefPtr<OperationQueue> queue = operations_;
  queue->Enqueue([&](QueueCompletion completion) {
    // The same operation class as for offers; the leading true makes it an answer.
    return std::make_unique<CreateOfferOperation>(true, weak_factory_.GetWeakReference(), std::move(observer),
                                                  options, std::move(completion));
  });
}

// With an empty callback the description is still applied, only without a report. The remote form
// differs: there an empty callback makes the operation finish without applying anything.
void SessionDescriptionHandler::EnqueueSetLocalDescription(std::unique_ptr<TypedSessionDescription> description,
                                                           ApplyDescriptionCallback done) {
  base::RefPtr<OperationQueue> queue = operations_;
  queue->Enqueue([&](QueueCompletion completion) {
    return std::make_unique<SetDescriptionOperation>(ContentSource::kLocal, weak_factory_.GetWeakReference(),
                                               std::move(description), std::move(done), std::move(completion));
  });
}

void SessionDescriptionHandler::EnqueueSetLocalDescription(base::RefPtr<SetDescriptionObserver> observer,
                                                           std::unique_ptr<TypedSessionDescription> description) {
  base::RefPtr<OperationQueue> queue = operations_;
  queue->Enqueue([&](QueueCompletion completion) {
    return std::make_unique<SetLocalOperation>(weak_factory_.GetWeakReference(), std::move(observer),
                                               std::move(description), std::move(completion));
  });
}

void SessionDescriptionHandler::EnqueueSetRemoteDescription(base::RefPtr<SetDescriptionObserver> observer,
                                                            std::unique_ptr<TypedSessionDescription> description) {
  base::RefPtr<OperationQueue> queue = operations_;
  queue->Enqueue([&](QueueCompletion completion) {
    return std::make_unique<SetRemoteOperation>(weak_factory_.GetWeakReference(), std::move(observer),
                                                std::move(description), std::move(completion));
  });
}

void SessionDescriptionHandler::SetImplicitLocalDescription(ApplyDescriptionCallback done) {
  EnqueueImplicitSetLocalDescription(std::move(done));
}

void SessionDescriptionHandler::EnqueueImplicitSetLocalDescription(ApplyDescriptionCallback done) {
  // The observer takes the callback before anything is queued. If the operation is lost, the
  // observer's destructor still gives the requester an outcome.
  base::RefPtr<ImplicitCreateDescriptionObserver> observer(
      new ImplicitCreateDescriptionObserver(weak_factory_.GetWeakReference(), std::move(done)));
  base::RefPtr<OperationQueue> queue = operations_;
  queue->Enqueue([&](QueueCompletion completion) {
    return std::make_unique<ImplicitSetLocalOperation>(weak_factory_.GetWeakReference(), std::move(observer),
                                                       std::move(completion));
  });
}

void SessionDescriptionHandler::EnqueueSetRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                                                            ApplyDescriptionCallback done) {
  base::RefPtr<OperationQueue> queue = operations_;
  queue->Enqueue([&](QueueCompletion completion) {
    return std::make_unique<SetDescriptionOperation>(ContentSource::kRemote, weak_factory_.GetWeakReference(),
                                               std::move(description), std::move(done), std::move(completion));
  });
}

// Candidates go through the same queue as descriptions, so one that is added right after a remote
// description is handled after that description's operation has finished.
void SessionDescriptionHandler::OfferAnswerAddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate,
                                                           ApplyDescriptionCallback done) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::OfferAnswerAddIceCandidate");
  base::RefPtr<OperationQueue> queue = operations_;
  queue->Enqueue([&](QueueCompletion completion) {
    return std::make_unique<AddIceCandidateOperation>(weak_factory_.GetWeakReference(), std::move(candidate),
                                                      std::move(done), std::move(completion));
  });
}

// --- Runs ------------------------------------------------------------------------------------

void SessionDescriptionHandler::PostCreateFailure(base::RefPtr<CreateDescriptionObserver> observer,
                                                  RtcErrorRecord error) {
  // The failure is delivered from a task of its own, so the observer is not called from inside the
  // run that failed. For queued requests the observer holds the queue completion, so later
  // operations wait until this task has run or has been discarded.
  connection_->signaling_thread()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce([](base::RefPtr<CreateDescriptionObserver> observer,
                        RtcErrorRecord error) { observer->OnFailure(std::move(error)); },
                     std::move(observer), std::move(error)));
}

namespace {

// What a create request's options start from before the request fills them.
constexpr std::string_view kDefaultCanonicalName = "DefaultCanonName";
// The same length as the 16 characters that the constructor asks of CreateRandomText for the real
// name.
static_assert(kDefaultCanonicalName.size() == 16);

// BuildOfferOptions and BuildAnswerOptions overwrite nearly all of this. The exception is
// rtcp_mux, which their own bodies do not assign, so the value set here is the one handed on to
// the section builders.
OfferAnswerOptions StartOfferAnswerOptions() {
  OfferAnswerOptions options;
  options.comfort_noise_allowed = true;
  options.rtcp_mux = true;
  options.bundle = false;
  options.extmap_allow_mixed = false;
  options.raw_packetization_for_video = false;
  options.canonical_name = std::string(kDefaultCanonicalName);
  options.crypto_options = CryptoOptions();
  options.use_obsolete_sctp_sdp = true;
  return options;
}

}  // namespace

// Validates the request in a fixed order, builds the options and passes the observer on to the
// factory. Each refusal goes out through PostCreateFailure and ends the run, so the observer gets
// a single outcome.
void SessionDescriptionHandler::RunCreateOffer(const CreateDescriptionOptions& options,
                                               base::RefPtr<CreateDescriptionObserver> observer) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::RunCreateOffer");
  if (!observer) {
    LOG(ERROR) << "CreateOffer called with no observer.";
    return;
  }
  // Asks the connection and not signaling_state_, since an offer is otherwise possible in any
  // signaling state.
  if (connection_->IsClosed()) {
    const std::string message = "CreateOffer called when the connection is closed.";
    LOG(ERROR) << message;
    PostCreateFailure(std::move(observer), RtcErrorRecord(RtcErrorType::kWrongState, message));
    return;
  }
  // A session error blocks new offers until SetSessionError replaces it with kNone.
  if (session_error_ != SessionErrorKind::kNone) {
    LOG(ERROR) << "CreateOffer: " << DescribeSessionError();
    PostCreateFailure(std::move(observer), RtcErrorRecord(RtcErrorType::kInternalFailure, DescribeSessionError()));
    return;
  }
  // Accepts -1, 0 and 1. A value such as 2 or -2 fails the request with kBadArgument before any
  // transceiver or option has been touched.
  const auto in_range = [](int32_t value) { return value >= -1 && value <= 1; };
  if (!in_range(options.offer_to_receive_audio) || !in_range(options.offer_to_receive_video)) {
    const std::string message = "CreateOffer called with invalid options.";
    LOG(ERROR) << message;
    PostCreateFailure(std::move(observer), RtcErrorRecord(RtcErrorType::kBadArgument, message));
    return;
  }
  if (connection_->IsUnifiedMode()) {
    RtcErrorRecord handled = HandleLegacyOfferOptions(options);
    if (!handled.ok()) {
      PostCreateFailure(std::move(observer), std::move(handled));
      return;
    }
  }
  OfferAnswerOptions offer = StartOfferAnswerOptions();
  RtcErrorRecord built = BuildOfferOptions(options, offer);
  if (!built.ok()) {
    PostCreateFailure(std::move(observer), std::move(built));
    return;
  }
  // DestroyDescriptionFactoryState can take the factory away while requests are still queued; they
  // then end with the shut-down error.
  if (!description_factory_) {
    PostCreateFailure(std::move(observer), ShutDownError("CreateOffer"));
    return;
  }
  description_factory_->CreateOffer(std::move(observer), options, std::move(offer));
}

void SessionDescriptionHandler::RunCreateAnswer(const CreateDescriptionOptions& options,
                                                base::RefPtr<CreateDescriptionObserver> observer) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::RunCreateAnswer");
  if (!observer) {
    LOG(ERROR) << "CreateAnswer called with no observer.";
    return;
  }
  if (session_error_ != SessionErrorKind::kNone) {
    LOG(ERROR) << "CreateAnswer: " << DescribeSessionError();
    PostCreateFailure(std::move(observer), RtcErrorRecord(RtcErrorType::kInternalFailure, DescribeSessionError()));
    return;
  }
  // An answer needs an open remote offer, and a provisional local answer leaves that offer open.
  // This also covers a closed handler: kClosed is neither of the two states, so the request fails
  // with kWrongState.
  if (signaling_state_ != SignalingState::kHaveRemoteOffer &&
      signaling_state_ != SignalingState::kHaveLocalProvisionalAnswer) {
    const std::string message = "CreateAnswer called in signaling state " +
                                std::string(SignalingStateName(signaling_state_)) +
                                "; an answer needs a remote offer (have-remote-offer or have-local-pranswer).";
    LOG(ERROR) << message;
    PostCreateFailure(std::move(observer), RtcErrorRecord(RtcErrorType::kWrongState, message));
    return;
  }
  if (connection_->IsUnifiedMode()) {
    // Compared with a default-constructed request, so the warning appears only if the caller
    // changed the option. The request continues either way.
    if (options.offer_to_receive_audio != CreateDescriptionOptions().offer_to_receive_audio) {
      LOG(WARNING) << "The offer-to-receive-audio option of CreateAnswer is not used with one section per transceiver";
    }
    if (options.offer_to_receive_video != CreateDescriptionOptions().offer_to_receive_video) {
      LOG(WARNING) << "The offer-to-receive-video option of CreateAnswer is not used with one section per transceiver";
    }
  }
  OfferAnswerOptions answer = StartOfferAnswerOptions();
  RtcErrorRecord built = BuildAnswerOptions(options, answer);
  if (!built.ok()) {
    PostCreateFailure(std::move(observer), std::move(built));
    return;
  }
  if (!description_factory_) {
    PostCreateFailure(std::move(observer), ShutDownError("CreateAnswer"));
    return;
  }
  description_factory_->CreateAnswer(std::move(observer), std::move(answer));
}

// Overwrites the starting values with those of the request and the connection, then lets the
// builder for the current mode add the sections. Only the unified builder can fail, and its error
// is returned unchanged.
RtcErrorRecord SessionDescriptionHandler::BuildOfferOptions(const CreateDescriptionOptions& request,
                                                           OfferAnswerOptions& options) {
  options.comfort_noise_allowed = request.voice_activity_detection;
  options.bundle = request.use_rtp_mux;
  options.extmap_allow_mixed = connection_->configuration().offer_extmap_allow_mixed;
  options.raw_packetization_for_video = request.raw_packetization_for_video;
  options.canonical_name = canonical_name_;
  options.use_obsolete_sctp_sdp = request.use_obsolete_sctp_sdp;
  const TransportCryptoOptions crypto = connection_->crypto_options();
  options.crypto_options.enable_gcm_suites = crypto.enable_gcm_suites;
  options.crypto_options.enable_aes128_sha1_32 = crypto.enable_aes128_sha1_32;
  options.crypto_options.enable_aes128_sha1_80 = crypto.enable_aes128_sha1_80;
  options.crypto_options.enable_encrypted_header_extensions = crypto.encrypt_rtp_header_extensions;
  if (connection_->IsUnifiedMode()) {
    RtcErrorRecord built = BuildUnifiedOfferOptions(options);
    if (!built.ok()) return built;
  } else {
    BuildLegacyOfferOptions(request, options);
  }
  // Has to come after the sections are built, because earlier the list would not contain them yet.
  // The flag is only raised here: a section that its builder already marked for restart keeps the
  // mark when the request does not ask for one.
  for (SectionOptions& section : options.sections) {
    if (request.ice_restart) section.transport_options.ice_restart = true;
  }
  return RtcErrorRecord::Ok();
}

// Fills in the same general options as for an offer but does not apply request.ice_restart to the
// sections afterwards. The unified builder is not given the request at all.
RtcErrorRecord SessionDescriptionHandler::BuildAnswerOptions(const CreateDescriptionOptions& request,
                                                            OfferAnswerOptions& options) const {
  options.comfort_noise_allowed = request.voice_activity_detection;
  options.bundle = request.use_rtp_mux;
  options.extmap_allow_mixed = connection_->configuration().offer_extmap_allow_mixed;
  options.raw_packetization_for_video = request.raw_packetization_for_video;
  options.canonical_name = canonical_name_;
  options.use_obsolete_sctp_sdp = request.use_obsolete_sctp_sdp;
  const TransportCryptoOptions crypto = connection_->crypto_options();
  options.crypto_options.enable_gcm_suites = crypto.enable_gcm_suites;
  options.crypto_options.enable_aes128_sha1_32 = crypto.enable_aes128_sha1_32;
  options.crypto_options.enable_aes128_sha1_80 = crypto.enable_aes128_sha1_80;
  options.crypto_options.enable_encrypted_header_extensions = crypto.encrypt_rtp_header_extensions;
  return connection_->IsUnifiedMode() ? BuildUnifiedAnswerOptions(options) : BuildLegacyAnswerOptions(request, options);
}

// Creates no offer itself. It records the credentials in use, which makes NeedsIceRestart true for
// their sections, and then checks whether to ask the application to negotiate. Without a local
// description there is nothing to replace and only the check runs.
void SessionDescriptionHandler::RestartIce() {
  if (const TypedSessionDescription* local = local_description()) {
    AppendIceCredentials(*replaced_ice_credentials_, *local);
  }
  UpdateNegotiationNeeded();
}

void SessionDescriptionHandler::UpdateNegotiationNeeded() {
  // While a request runs the check waits: the queue-empty callback runs it again.
  if (connection_->IsClosed() || !operations_->empty()) return;
  // Outside the stable state the check is skipped and negotiation_needed_ keeps its value, so it
  // has to be repeated once the state is stable again.
  if (signaling_state_ != SignalingState::kStable) return;
  if (!CheckNegotiationNeeded()) {
    // Clearing the flag re-arms the event: the next time negotiation is needed, the observer is
    // told again.
    negotiation_needed_ = false;
    return;
  }
  // The observer hears about the change from not needed to needed. If the need persists over three
  // checks it is told once; if the need goes away and comes back, it is told again with an id one
  // higher.
  if (negotiation_needed_) return;
  // The flag and the id are updated before the observer is called, so a nested check made from its
  // callback stops at the test above and does not raise a second event.
  negotiation_needed_ = true;
  ++negotiation_needed_event_id_;
  if (PeerConnectionObserver* observer = connection_->observer()) {
    observer->OnRenegotiationNeeded();
    observer->OnNegotiationNeededEvent(negotiation_needed_event_id_);
  }
}

// Changes only the state. Answers and implicit set-local requests that run later fail with
// kWrongState because of it; channels, the factory and the weak references have their own teardown
// methods below.
void SessionDescriptionHandler::Close() { SetSignalingState(SignalingState::kClosed); }

// Detaches the channel from each transceiver but leaves the transceivers in the registry.
void SessionDescriptionHandler::DestroyMediaChannels() {
  TransceiverRegistry* registry = connection_->transceivers();
  if (!registry) return;
  for (const std::shared_ptr<TransceiverProxy>& proxy : registry->transceivers()) proxy->internal()->ClearChannel();
}

void SessionDescriptionHandler::DestroyDescriptionFactoryState() {
  // The qualifier selects the free function, since the plain name would find this member. Create
  // requests that run later test for an empty factory and report a shut-down error.
  rtc::DestroyDescriptionFactoryState(std::move(description_factory_));
}

// Cuts off the operations already queued while the handler object still exists: their runs find no
// handler and take the shut-down path, and the queue-empty callback does nothing.
void SessionDescriptionHandler::PrepareForShutdown() { weak_factory_.InvalidateWeakReferences(); }

}  // namespace rtc
