/*
 * Carries a loader's reports to its client as closures run on the client's sequence. Reports are
 * queued as tasks, and each task looks the client up through a weak reference, so reports for a
 * client that has gone are dropped. A body sent as a pipe puts a BodyDrain in the shared State;
 * while it lives, later reports are held in it and run after the last chunk. Tasks share ownership
 * of State, so a remote may be destroyed right after its last call.
 */
#include "engine/browser/url_loader_client.h"

#include <deque>
#include <utility>

#include "engine/common/handle_watcher.h"
#include "ipc/core/core.h"

namespace engine {

// Reads a body pipe into the client's chunks on the client's sequence, holds the loader's calls
// that come meanwhile, and deletes itself at the pipe's end (or when the client has gone).
class UrlLoaderClientRemote::BodyDrain {
 public:
  // Takes over the consumer handle. Must be built on the client's sequence, as the watcher is
  // given the current task runner.
  BodyDrain(ipc::core::IpcHandle consumer, base::WeakReference<UrlLoaderClient> client)
      : consumer_(consumer),
        client_(std::move(client)),
        watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual,
                 base::GetCurrentSequencedTaskRunner()) {}
  ~BodyDrain() {
    watcher_.Cancel();
    if (consumer_) ipc::core::Close(consumer_);
  }

  base::WeakReference<BodyDrain> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // May delete the drain before it returns, when the pipe has already ended, so the caller must
  // not touch it afterwards.
  void Start() {
    watcher_.Watch(consumer_, ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed,
                   HandleWatcher::kConditionSatisfied,
                   base::BindRepeating([](base::WeakReference<BodyDrain> drain, uint32_t) { if (drain) drain->Read(); },
                                       GetWeakReference()));
    Read();
  }
  void Hold(base::BoundCallback<void(UrlLoaderClient*)> call) { held_.push_back(std::move(call)); }

 private:
  void Read() {
    const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
    while (true) {
      // Checked again for each chunk, since the client may go away while handling the previous
      // one.
      if (!client_) return Finish();
      std::string chunk(64 * 1024, '\0');
      uint32_t count = static_cast<uint32_t>(chunk.size());
      const uint32_t result = ipc::core::ReadData(consumer_, &options, chunk.data(), &count);
      if (result == ipc::core::kShouldWait) {
        // With manual arming the watcher waits for this call, made once the pipe is empty; Read
        // then runs again on new data or on the producer's close.
        watcher_.ArmOrNotify();
        return;
      }
      // The producer has closed and everything it wrote is read.
      if (result != ipc::core::kOk) return Finish();
      chunk.resize(count);
      client_->OnReceiveBodyChunk(std::move(chunk));
    }
  }
  // The held calls and the client reference move to locals because the members die with the drain.
  // Deleting it first also clears the weak reference in State, so the drain takes no more calls.
  // The client is looked up for each held call, as an earlier one may have ended it; the rest are
  // then dropped.
  void Finish() {
    watcher_.Cancel();
    ipc::core::Close(std::exchange(consumer_, 0));
    std::deque<base::BoundCallback<void(UrlLoaderClient*)>> held = std::move(held_);
    base::WeakReference<UrlLoaderClient> client = client_;
    delete this;
    for (auto& call : held)
      if (UrlLoaderClient* target = client.get()) std::move(call).Run(target);
  }

  ipc::core::IpcHandle consumer_;
  base::WeakReference<UrlLoaderClient> client_;
  HandleWatcher watcher_;
  std::deque<base::BoundCallback<void(UrlLoaderClient*)>> held_;
  base::WeakReferenceFactory<BodyDrain> weak_factory_{this};
};

namespace {

// Posts `task` to the client's sequence, counted as waiting for the client until it runs.
template <typename RemoteState>
void PostCounted(const std::shared_ptr<RemoteState>& state, base::OnceClosure task) {
  // Raised before posting and lowered before the task runs, so a call made from inside the task
  // does not count that task as still waiting.
  state->queued.fetch_add(1);
  state->runner->PostTask(base::SourceLocation::Current(),
                          base::BindOnce(
                              [](std::shared_ptr<RemoteState> state, base::OnceClosure task) {
                                state->queued.fetch_sub(1);
                                std::move(task).Run();
                              },
                              state, std::move(task)));
}

}  // namespace

UrlLoaderClientRemote::UrlLoaderClientRemote(base::WeakReference<UrlLoaderClient> client)
    : state_(std::make_shared<State>()) {
  state_->client = std::move(client);
  state_->runner = base::GetCurrentSequencedTaskRunner();
}

// Keeps its own share of the state, so the count raised here is lowered again even if the remote
// is moved from or unbound during the scope.
UrlLoaderClientRemote::ScopedInPlaceDelivery::ScopedInPlaceDelivery(UrlLoaderClientRemote& remote)
    : state_(remote.state_) {
  if (state_) ++state_->in_place_scopes;
}

UrlLoaderClientRemote::ScopedInPlaceDelivery::~ScopedInPlaceDelivery() {
  if (state_) --state_->in_place_scopes;
}

UrlLoaderClientRemote::UrlLoaderClientRemote(UrlLoaderClientRemote&& other) noexcept
    : state_(std::move(other.state_)) {}

UrlLoaderClientRemote& UrlLoaderClientRemote::operator=(UrlLoaderClientRemote&& other) noexcept {
  // The client being replaced hears OnLoaderGone, as it would from the destructor; assigning a
  // remote to itself must not send it.
  if (this != &other) {
    if (state_) Post(base::BindOnce([](UrlLoaderClient* client) { client->OnLoaderGone(); }));
    state_ = std::move(other.state_);
  }
  return *this;
}

UrlLoaderClientRemote::~UrlLoaderClientRemote() {
  if (state_) Post(base::BindOnce([](UrlLoaderClient* client) { client->OnLoaderGone(); }));
}

bool UrlLoaderClientRemote::is_connected() const { return state_ && state_->client.MaybeValid(); }

void UrlLoaderClientRemote::Post(base::BoundCallback<void(UrlLoaderClient*)> call) {
  if (!state_) return;
  auto deliver = base::BindOnce(
      [](std::shared_ptr<State> state, base::BoundCallback<void(UrlLoaderClient*)> call) {
        // Asked first, so a call that arrives during a body waits behind the remaining chunks: a
        // Complete sent right after a pipe is heard as OnComplete after the last byte.
        if (BodyDrain* drain = state->drain.get()) return drain->Hold(std::move(call));
        if (UrlLoaderClient* target = state->client.get()) std::move(call).Run(target);
      },
      state_, std::move(call));
  // On the client's own sequence too each call waits for a task of its own, so a client never hears
  // from its loader inside the call that started the load; a relay's scope lets it through at once.
  if (!state_->runner) return std::move(deliver).Run();
  // Going at once would overtake calls still queued. Calls held by a drain have already left that
  // count, hence the separate test for one.
  if (state_->in_place_scopes > 0 && state_->queued.load() == 0 && !state_->drain &&
      state_->runner->RunsTasksInCurrentSequence())
    return std::move(deliver).Run();
  PostCounted(state_, std::move(deliver));
}



void UrlLoaderClientRemote::SendRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) {
  Post(base::BindOnce([](RedirectInfo r, UrlResponseHead h, UrlLoaderClient* client) { client->OnReceiveRedirect(r, h); },
                      redirect, head));
}

void UrlLoaderClientRemote::SendResponse(const UrlResponseHead& head) {
  Post(base::BindOnce([](UrlResponseHead h, UrlLoaderClient* client) { client->OnReceiveResponse(h); }, head));
}

void UrlLoaderClientRemote::SendResponse(const UrlResponseHead& head, uint64_t body_consumer) {
  if (!state_) {
    ipc::core::Close(body_consumer);
    return;
  }
  // Posted even inside an in-place scope. The count is then above zero, so calls made right after
  // it queue behind it.
  auto start = base::BindOnce(
      [](std::shared_ptr<State> state, UrlResponseHead h, uint64_t consumer) {
        if (BodyDrain* earlier = state->drain.get()) {
          // A second body waits like any other call; not something a loader does.
          earlier->Hold(base::BindOnce([](uint64_t c, UrlLoaderClient*) { ipc::core::Close(c); }, consumer));
          return;
        }
        UrlLoaderClient* client = state->client.get();
        if (!client) {
          ipc::core::Close(consumer);
          return;
        }
        client->OnReceiveResponse(h);
        // OnReceiveResponse may have ended the client, and nobody would then read the pipe.
        if (!state->client) {
          ipc::core::Close(consumer);
          return;
        }
        auto* drain = new BodyDrain(consumer, state->client);
        // Stored before Start, because Start may delete the drain, and calls delivered while it
        // reads must find it.
        state->drain = drain->GetWeakReference();
        drain->Start();
      },
      state_, head, body_consumer);
  if (!state_->runner) return std::move(start).Run();
  PostCounted(state_, std::move(start));
}

void UrlLoaderClientRemote::SendUploadProgress(uint64_t position, uint64_t total) {
  Post(base::BindOnce([](uint64_t p, uint64_t t, UrlLoaderClient* client) { client->OnUploadProgress(p, t); }, position,
                      total));
}

void UrlLoaderClientRemote::SendBodyChunk(std::string chunk) {
  Post(base::BindOnce([](std::string c, UrlLoaderClient* client) { client->OnReceiveBodyChunk(std::move(c)); },
                      std::move(chunk)));
}

void UrlLoaderClientRemote::SendBodyChunk(std::string chunk, base::OnceClosure taken) {
  // Runs `taken` as it goes, whether the call ran or was dropped unrun.
  struct Taken {
    explicit Taken(base::OnceClosure closure) : closure(std::move(closure)) {}
    ~Taken() {
      if (closure) std::move(closure).Run();
    }
    base::OnceClosure closure;
  };
  // An unbound remote drops the call inside Post, so `taken` then runs without waiting for a task.
  Post(base::BindOnce(
      [](std::string c, std::unique_ptr<Taken> taken, UrlLoaderClient* client) {
        client->OnReceiveBodyChunk(std::move(c));
        taken.reset();
      },
      std::move(chunk), std::make_unique<Taken>(std::move(taken))));
}

void UrlLoaderClientRemote::SendWholeResponse(const UrlResponseHead& head, std::string body,
                                              const UrlLoaderCompletionStatus& status) {
  if (!state_) return;
  Post(base::BindOnce(
      [](base::WeakReference<UrlLoaderClient> weak, UrlResponseHead h, std::string b, UrlLoaderCompletionStatus s,
         UrlLoaderClient* client) {
        // A client that answers true may have moved `b` out. After false the separate calls
        // follow, with the weak reference checked before the later ones because the client may end
        // in any of them; an empty body skips the chunk.
        if (client->OnReceiveWholeResponse(h, b, s)) return;
        client->OnReceiveResponse(h);
        if (UrlLoaderClient* target = weak.get(); target && !b.empty()) target->OnReceiveBodyChunk(std::move(b));
        if (UrlLoaderClient* target = weak.get()) target->OnComplete(s);
      },
      state_->client, head, std::move(body), status));
  state_.reset();
}

void UrlLoaderClientRemote::Complete(const UrlLoaderCompletionStatus& status) {
  // Post needs the state, so it comes before the unbinding. With the state gone the destructor
  // sends no OnLoaderGone after the completion.
  Post(base::BindOnce([](UrlLoaderCompletionStatus s, UrlLoaderClient* client) { client->OnComplete(s); }, status));
  state_.reset();
}

void UrlLoaderClientRemote::reset() {
  // A second reset finds no state and sends nothing, so the client hears OnLoaderGone once.
  if (state_) Post(base::BindOnce([](UrlLoaderClient* client) { client->OnLoaderGone(); }));
  state_.reset();
}

}  // namespace engine
