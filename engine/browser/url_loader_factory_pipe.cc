/*
 * Carries URL loads over message pipes, in both directions. A create-loader message makes a
 * ServedLoad, held in FactoryReceiver's map, which acts as the engine's client and turns its
 * reports into loader-client messages and its body into data pipe writes. A load started on a
 * RemoteFactory makes a RemoteLoad, which owns itself and turns those messages back into client
 * calls. Both kinds of load end in two steps: they close or cut off what they hold at once and are
 * deleted by a posted task, because the end is often reached from inside their own callbacks.
 */
#include "engine/browser/url_loader_factory_pipe.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/browser/body_pipe.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/handle_watcher.h"
#include "engine/common/load_completion_status.h"
#include "engine/common/url_request_record.h"
#include "engine/common/url_response_head_record.h"
#include "ipc/bindings/records.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using ipc::bindings::Endpoint;
using ipc::bindings::InterfaceEndpoint;
using ipc::bindings::LoaderClientInfo;
using ipc::bindings::LoaderClientProxy;
using ipc::bindings::LoaderInfo;
using ipc::bindings::LoaderProxy;
using ipc::bindings::LoaderRequestTag;
using ipc::bindings::UrlRequestRecord;
using ipc::core::IpcHandle;

// Runs `task` in a later turn of the calling sequence, which lets an object be deleted after its
// methods now on the stack have returned.
void PostToCurrent(base::OnceClosure task) {
  base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(), std::move(task));
}

// --- the serving side ---------------------------------------------------------------------------

class FactoryReceiver;

// One load of the served factory: the engine's client of the load, whose reports go back through
// the client pipe, and the loader pipe's implementation, which steers the engine's load.
class ServedLoad : public UrlLoaderClient, public ipc::bindings::Loader {
 public:
  ServedLoad(FactoryReceiver* owner, uint64_t id, InterfaceEndpoint loader, InterfaceEndpoint client);
  ~ServedLoad() override;

  void Start(UrlLoaderFactory* factory, const UrlLoadStart& start, ResourceRequest request);
  // Completes the load with `net_error` before it started.
  void Fail(int32_t net_error);

  // UrlLoaderClient.
  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override;
  void OnReceiveResponse(const UrlResponseHead& head) override;
  void OnReceiveBodyChunk(std::string chunk) override;
  void OnComplete(const UrlLoaderCompletionStatus& status) override;
  void OnLoaderGone() override { End(); }

  // ipc::bindings::Loader.
  void ContinueAfterRedirect(std::vector<std::string> removed, std::vector<ipc::bindings::HeaderPair> modified,
                             std::vector<ipc::bindings::HeaderPair> modified_exempt,
                             std::optional<std::string> new_url) override {
    FollowRedirectArgs args;
    args.removed_headers = std::move(removed);
    for (const auto& header : modified)
      if (IsValidHeaderName(header.name) && IsValidHeaderValue(header.value))
        args.modified_headers.SetHeader(header.name, header.value);
    for (const auto& header : modified_exempt)
      if (IsValidHeaderName(header.name) && IsValidHeaderValue(header.value))
        args.modified_exempt_headers.SetHeader(header.name, header.value);
    if (new_url) {
      args.new_url = PageUrl::Parse(*new_url);
      // A URL that does not parse cannot be followed.
      if (!args.new_url) return Fail(net::kErrInvalidUrl);
    }
    control_.FollowRedirect(std::move(args));
  }
  void SetPriority(int32_t priority, int32_t value) override { control_.SetPriority(priority, value); }
  void PauseReadingBody() override { control_.PauseReadingBodyFromNet(); }
  void ResumeReadingBody() override { control_.ResumeReadingBodyFromNet(); }

 private:
  void WriteMore();
  void SendCompletion();
  // Stops the engine's load and the body; nothing more is sent. The client pipe stays open for
  // the client to close, so that what was sent last is not lost with a pipe closed at once.
  void Quiesce();
  // Closes everything and has the owner drop the load.
  void End();

  // Not owned. The owner's map holds this load, so the owner outlives it.
  FactoryReceiver* owner_;
  // Key of this load in the owner's map, given back to Remove.
  uint64_t id_;
  // Stays null, as does client_, when the create call brought no valid client pipe.
  std::shared_ptr<Endpoint> client_endpoint_;
  std::unique_ptr<LoaderClientProxy> client_;
  std::shared_ptr<Endpoint> loader_endpoint_;
  ipc::bindings::LoaderStub loader_stub_{this};
  // Empty until Start and again after Quiesce; steering messages that arrive without a link are
  // dropped in UrlLoaderRemote::Call.
  UrlLoaderRemote control_;
  // 0 means no open body pipe. Body chunks are accepted only while it is set, and a second
  // response is ignored then.
  IpcHandle producer_ = 0;
  HandleWatcher watcher_;
  std::string pending_;  // body bytes the pipe has not taken yet
  // Bytes of pending_ before this offset are already in the pipe; equal to pending_.size() means
  // nothing waits.
  size_t pending_offset_ = 0;
  // Held back while body bytes still wait, then sent by WriteMore.
  std::optional<UrlLoaderCompletionStatus> completion_;
  // Nothing more is sent once this is set, but the object may live on until the peer closes a
  // pipe.
  bool ended_ = false;
  // Set when the removal from the owner's map has been asked for, which can be long after ended_.
  bool removed_ = false;
  // The engine's client of the load: gone once nothing more is sent.
  base::WeakReferenceFactory<ServedLoad> client_weak_factory_{this};
  // Serves the pipes' close handlers and the watcher. It is separate from the client's factory
  // because a peer's close must still reach End after Quiesce has cut off the engine.
  base::WeakReferenceFactory<ServedLoad> weak_factory_{this};
};

// Serves one engine factory on one or more pipes: Clone adds a pipe, and the create calls of all
// of them arrive at the same stub and share one map of loads.
class FactoryReceiver : public UrlLoaderFactoryReceiver, public ipc::bindings::LoaderFactory {
 public:
  FactoryReceiver(IpcHandle pipe, base::RefPtr<UrlLoaderFactory> factory) : factory_(std::move(factory)) {
    Bind(pipe);
  }
  // The factory pipes close before the loads are dropped, and the loads are cleared while the
  // other members still exist.
  ~FactoryReceiver() override {
    for (auto& endpoint : endpoints_) endpoint->Close();
    loads_.clear();
  }

  // A load counts until the erase posted by Remove has run, so one that has sent its completion
  // still counts while the peer keeps its pipes open.
  size_t active_loads() const override { return loads_.size(); }

  void CreateLoader(InterfaceEndpoint loader, int32_t request_id, uint32_t options, UrlRequestRecord request,
                    InterfaceEndpoint client, LoaderRequestTag) override {
    // Trust comes from who holds a pipe, never from what the peer writes: a served pipe's
    // requests lose their trusted parameters.
    request.trusted.reset();
    // The map key is the receiver's own number. The peer picks request_id and may repeat it, which
    // would make two loads collide.
    const uint64_t id = next_id_++;
    auto load = std::make_unique<ServedLoad>(this, id, std::move(loader), std::move(client));
    ServedLoad* raw = load.get();
    // The load enters the map before the request is checked, since a refusal is reported through
    // its client pipe and it must stay alive until that pipe closes. `raw` stays valid through the
    // rest of this method even if the load ends at once, because the erase is only posted.
    loads_.emplace(id, std::move(load));
    ResourceRequest engine_request;
    std::vector<std::shared_ptr<InterfaceEndpoint>> data_pipes;
    if (!FromUrlRequestRecord(request, &engine_request, &data_pipes)) {
      raw->Fail(net::kErrInvalidArgument);
      return;
    }
    if (options & kUrlLoadOptionHeaderClient) {
      // The header client of a load would be the serving side's, under an id the peer chose.
      raw->Fail(net::kErrNotImplemented);
      return;
    }
    UrlLoadStart start;
    start.request_id = request_id;
    start.options = options;
    raw->Start(factory_.get(), start, std::move(engine_request));
  }
  // An invalid endpoint is ignored; a valid one gives up its handle to the new binding.
  void Clone(InterfaceEndpoint factory) override {
    if (factory.valid()) Bind(factory.release());
  }

  // Called from ServedLoad::End, with the load's own methods still on the stack, so an erase here
  // would delete the caller. The weak reference covers a receiver destroyed before the task runs,
  // which has then dropped its loads itself.
  void Remove(uint64_t id) {
    PostToCurrent(base::BindOnce(
        [](base::WeakReference<FactoryReceiver> self, uint64_t id) {
          if (self) self->loads_.erase(id);
        },
        weak_factory_.GetWeakReference(), id));
  }

 private:
  // Takes over `pipe`. Each endpoint dispatches to the one stub_, so CreateLoader does not see
  // which pipe a call came from.
  void Bind(IpcHandle pipe) {
    auto endpoint = Endpoint::Create(pipe, ipc::bindings::LoaderFactoryInfo(), base::GetCurrentSequencedTaskRunner());
    endpoint->Start(&stub_);
    endpoints_.push_back(std::move(endpoint));
  }

  base::RefPtr<UrlLoaderFactory> factory_;
  ipc::bindings::LoaderFactoryStub stub_{this};
  std::vector<std::shared_ptr<Endpoint>> endpoints_;
  // Sole owner of the served loads.
  std::map<uint64_t, std::unique_ptr<ServedLoad>> loads_;
  uint64_t next_id_ = 1;
  base::WeakReferenceFactory<FactoryReceiver> weak_factory_{this};
};

// Either endpoint may be invalid, and its members then stay null; Start and SendCompletion deal
// with a missing client. The handlers hold weak references since the endpoints are shared and
// could outlive the load.
ServedLoad::ServedLoad(FactoryReceiver* owner, uint64_t id, InterfaceEndpoint loader, InterfaceEndpoint client)
    : owner_(owner),
      id_(id),
      watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual,
               base::GetCurrentSequencedTaskRunner()) {
  auto runner = base::GetCurrentSequencedTaskRunner();
  auto weak = weak_factory_.GetWeakReference();
  if (client.valid()) {
    client_endpoint_ = Endpoint::Create(client.release(), LoaderClientInfo(), runner);
    client_endpoint_->set_close_handler([weak] {
      if (weak) weak->End();
    });
    // No stub is given: this side only sends on the client pipe and otherwise cares just for its
    // close, whose handler is set before the endpoint starts.
    client_endpoint_->Start(nullptr);
    client_ = std::make_unique<LoaderClientProxy>(client_endpoint_);
  }
  if (loader.valid()) {
    loader_endpoint_ = Endpoint::Create(loader.release(), LoaderInfo(), runner);
    loader_endpoint_->set_close_handler([weak] {
      if (weak) weak->End();
    });
    loader_endpoint_->Start(&loader_stub_);
  }
}

// After End the producer is already 0. A load dropped together with its receiver in the middle of
// a body still holds it, and it is closed here.
ServedLoad::~ServedLoad() {
  watcher_.Cancel();
  if (producer_) ipc::core::Close(producer_);
  if (client_endpoint_) client_endpoint_->Close();
  if (loader_endpoint_) loader_endpoint_->Close();
}

// Without a client pipe there is nobody to report to, so the factory is never asked. Otherwise
// control_ is set before CreateLoader, so that it is in place should the factory report back
// during the call.
void ServedLoad::Start(UrlLoaderFactory* factory, const UrlLoadStart& start, ResourceRequest request) {
  if (!client_) return End();
  auto [remote, pending] = CreateUrlLoaderPipe();
  control_ = std::move(remote);
  factory->CreateLoader(std::move(pending), start, std::move(request),
                        UrlLoaderClientRemote(client_weak_factory_.GetWeakReference()));
}

// Before Start control_ is empty, so the quiescing that follows has no engine load to stop and
// only the status goes out.
void ServedLoad::Fail(int32_t net_error) {
  completion_ = UrlLoaderCompletionStatus{net_error};
  SendCompletion();
}

void ServedLoad::OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) {
  if (ended_) return;
  ipc::bindings::UrlResponseHead record = ToUrlResponseHeadRecord(head);
  // client_ needs no check: Start passes the load to the factory only when it exists, and it is
  // not cleared afterwards.
  client_->SendRedirectWithHead(ToRedirectRecord(redirect), record);
  // The load waits for the client to follow (or to close its loader pipe).
}

void ServedLoad::OnReceiveResponse(const UrlResponseHead& head) {
  if (ended_ || producer_) return;
  IpcHandle consumer = 0;
  // With no pipe for the body the head is not sent either; the client gets just the failed
  // completion.
  if (!CreateBodyPipe(&producer_, &consumer)) {
    completion_ = UrlLoaderCompletionStatus{net::kErrInsufficientResources};
    return SendCompletion();
  }
  ipc::bindings::UrlResponseHead record = ToUrlResponseHeadRecord(head);
  std::optional<ipc::bindings::ValidateStringUnionVariant> none;
  client_->SendResponseHeadAndBody(record, consumer, none);
  // Manual arming means no callback comes until WriteMore arms the watcher after finding the pipe
  // full. Peer-closed is watched too, so a consumer that goes during that wait leads to a failing
  // write and from there to End.
  watcher_.Watch(producer_, ipc::core::kSignalWritable | ipc::core::kSignalPeerClosed,
                 HandleWatcher::kConditionSatisfied,
                 base::BindRepeating(
                     [](base::WeakReference<ServedLoad> load, uint32_t) {
                       if (load) load->WriteMore();
                     },
                     weak_factory_.GetWeakReference()));
}

// A chunk before the response has no pipe to go to and is dropped. When earlier bytes still wait,
// the new ones go behind them to keep the order: with 10 bytes pending, 4 of them written, a chunk
// of 6 gives size 16, offset 4 and 12 bytes to go.
void ServedLoad::OnReceiveBodyChunk(std::string chunk) {
  if (ended_ || !producer_) return;
  if (pending_offset_ == pending_.size()) {
    pending_ = std::move(chunk);
    pending_offset_ = 0;
  } else {
    pending_.append(chunk);
  }
  WriteMore();
}

// The status must not overtake the body. If 70 of 100 bytes are in the pipe, it is kept, and
// WriteMore sends it after the last 30; with nothing waiting it goes out now.
void ServedLoad::OnComplete(const UrlLoaderCompletionStatus& status) {
  if (ended_) return;
  completion_ = status;
  if (pending_offset_ == pending_.size()) SendCompletion();
}

// Writes until the buffer is empty or the pipe is full. `count` goes in as the bytes offered and
// is read back as the bytes taken: with 10 waiting and 4 taken the offset becomes 4, and the next
// round offers 6. Called for each new chunk and by the watcher.
void ServedLoad::WriteMore() {
  const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
  while (!ended_ && pending_offset_ < pending_.size()) {
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(pending_.size() - pending_offset_, kBodyPipeCapacity));
    const uint32_t result = ipc::core::WriteData(producer_, pending_.data() + pending_offset_, &count, &options);
    if (result == ipc::core::kShouldWait) {
      // The watcher stays silent unless armed, so without this the rest of the body, and a
      // completion waiting behind it, would stay here.
      watcher_.ArmOrNotify();
      return;
    }
    // The consumer went: the client does not want the rest.
    if (result != ipc::core::kOk) return End();
    pending_offset_ += count;
  }
  if (ended_) return;
  // The written part is freed only here, when all of it is out; until then just the offset moves.
  pending_.clear();
  pending_offset_ = 0;
  if (completion_) SendCompletion();
}

// completion_ must be set; each caller sees to that. Ends with Quiesce rather than End when there
// is a client, so the load waits for the peer to close a pipe.
void ServedLoad::SendCompletion() {
  if (ended_) return;
  // The watch is given up before the handle it refers to is closed.
  watcher_.Cancel();
  // The body ends where the producer closes; the status follows it.
  if (producer_) ipc::core::Close(std::exchange(producer_, 0));
  if (client_) {
    ipc::bindings::LoadCompletionStatus record = ToLoadCompletionStatus(*completion_);
    client_->SendLoadComplete(record);
  }
  Quiesce();
  // With no client pipe there is no close to wait for.
  if (!client_) End();
}

// May run twice, first after the completion and again from End; the exchange to 0 keeps the
// producer from being closed a second time. weak_factory_ is left valid on purpose, as the close
// handlers still have to reach End.
void ServedLoad::Quiesce() {
  ended_ = true;
  watcher_.Cancel();
  if (producer_) ipc::core::Close(std::exchange(producer_, 0));
  // The engine's load hears its consumer go, and its client is gone with this object.
  control_.reset();
  client_weak_factory_.InvalidateWeakReferences();
}

// Guarded by removed_, not ended_, which a sent completion has already set. After a completion
// ended_ is true and removed_ false; the peer's closing of one pipe then brings the load here, and
// a later close of the other returns at the first line, so one erase is posted.
void ServedLoad::End() {
  if (removed_) return;
  removed_ = true;
  Quiesce();
  if (client_endpoint_) client_endpoint_->Close();
  if (loader_endpoint_) loader_endpoint_->Close();
  owner_->Remove(id_);
}

// --- the calling side ---------------------------------------------------------------------------

// One load through the pipe: the loader-client messages back into the engine's client, the
// engine consumer's control calls into the loader pipe. It keeps itself until the load ends.
class RemoteLoad : public ipc::bindings::LoaderClient, public UrlLoaderControl {
 public:
  // Takes over both handles. The loader pipe only sends, so it starts at once without a stub; the
  // client pipe is left unstarted until Start has set up ownership and the close handler.
  RemoteLoad(IpcHandle loader, IpcHandle client_pipe, UrlLoaderClientRemote client)
      : client_(std::move(client)), control_receiver_(this) {
    auto runner = base::GetCurrentSequencedTaskRunner();
    loader_endpoint_ = Endpoint::Create(loader, LoaderInfo(), runner);
    loader_endpoint_->Start(nullptr);
    loader_ = std::make_unique<LoaderProxy>(loader_endpoint_);
    client_endpoint_ = Endpoint::Create(client_pipe, LoaderClientInfo(), runner);
  }
  ~RemoteLoad() override {
    if (loader_endpoint_) loader_endpoint_->Close();
    if (client_endpoint_) client_endpoint_->Close();
  }

  // Starts reading the client pipe; `control` (may be unbound) steers the load.
  static void Start(std::unique_ptr<RemoteLoad> owned, PendingUrlLoaderReceiver control) {
    // From here the object owns itself through self_, and End is what breaks that cycle.
    RemoteLoad* load = owned.release();
    load->self_.reset(load);
    auto weak = load->weak_factory_.GetWeakReference();
    load->client_endpoint_->set_close_handler([weak] {
      // The loader's side went before its completion: the client hears the loader go.
      if (weak) weak->End();
    });
    load->client_endpoint_->Start(&load->client_stub_);
    // Without a control the load runs but cannot be steered, and a redirect ends it. With one, the
    // consumer's dropping of its remote ends the load, which closes both pipes and so ends the
    // served load too.
    if (control.is_valid()) {
      load->control_receiver_.Bind(std::move(control));
      load->control_receiver_.set_disconnect_handler(base::BindOnce(
          [](base::WeakReference<RemoteLoad> load) {
            if (load) load->End();
          },
          weak));
    }
  }

  // ipc::bindings::LoaderClient.
  void EarlyResponse(ipc::bindings::EarlyResponseData) override {}
  void ResponseHeadAndBody(ipc::bindings::UrlResponseHead head, IpcHandle body,
                           std::optional<ipc::bindings::ValidateStringUnionVariant>) override {
    // A zero handle means a head without a body, which the client gets through the overload that
    // takes no pipe.
    if (body != 0) {
      client_.SendResponse(FromUrlResponseHeadRecord(head), body);
    } else {
      client_.SendResponse(FromUrlResponseHeadRecord(head));
    }
  }
  void RedirectWithHead(ipc::bindings::RedirectRecord redirect, ipc::bindings::UrlResponseHead head) override {
    RedirectInfo info;
    if (!FromRedirectRecord(redirect, &info)) {
      // The client is completed before End, which lets go of it.
      client_.Complete(net::kErrInvalidArgument);
      return End();
    }
    client_.SendRedirect(info, FromUrlResponseHeadRecord(head));
    // Followed through the control; without one nobody follows and the redirect ends the load.
    if (!control_receiver_.is_bound()) {
      client_.DetachAfterRedirect();
      End();
    }
  }
  void UploadProgress(int64_t position, int64_t total, UploadProgressCallback callback) override {
    client_.SendUploadProgress(static_cast<uint64_t>(position), static_cast<uint64_t>(total));
    // Answered as soon as the progress is passed on, without waiting for the client.
    std::move(callback).Run();
  }
  void TransferSizeUpdated(int32_t) override {}
  void LoadComplete(ipc::bindings::LoadCompletionStatus status) override {
    // Must come before End: once the client remote is reset, the status could no longer be
    // delivered.
    client_.Complete(FromLoadCompletionStatus(status));
    End();
  }

  // UrlLoaderControl.
  void FollowRedirect(FollowRedirectArgs args) override {
    std::vector<ipc::bindings::HeaderPair> modified, modified_exempt;
    for (const auto& [name, value] : args.modified_headers.headers()) modified.push_back({name, value});
    for (const auto& [name, value] : args.modified_exempt_headers.headers()) modified_exempt.push_back({name, value});
    std::optional<std::string> new_url;
    // The URL travels as text and is parsed again by ServedLoad::ContinueAfterRedirect; no new URL
    // stays an empty optional.
    if (args.new_url) new_url = args.new_url->spec();
    loader_->SendContinueAfterRedirect(std::move(args.removed_headers), std::move(modified), std::move(modified_exempt),
                                       std::move(new_url));
  }
  void SetPriority(int32_t priority, int32_t intra_priority) override {
    // Only the first value is limited: 9 is sent as 5 and -1 as 0, while intra_priority goes as
    // given.
    loader_->SendLoaderEnumIntMessage(std::clamp(priority, 0, 5), intra_priority);
  }
  void PauseReadingBodyFromNet() override { loader_->SendPauseReadingBody(); }
  void ResumeReadingBodyFromNet() override { loader_->SendResumeReadingBody(); }

 private:
  // Reached from a completion, a bad or unfollowed redirect, a closed client pipe or a dropped
  // control. Weak references are invalidated before the pipes close, so the close handler cannot
  // lead back here. self_ moves into the posted task, which keeps the object alive until the calls
  // now on the stack have returned.
  void End() {
    if (ended_) return;
    ended_ = true;
    // A client that got no completion hears the loader go (when its remote is destroyed).
    client_.reset();
    weak_factory_.InvalidateWeakReferences();
    loader_endpoint_->Close();
    client_endpoint_->Close();
    control_receiver_.reset();
    // Destroyed once the current dispatch is over.
    PostToCurrent(base::BindOnce([](std::unique_ptr<RemoteLoad>) {}, std::move(self_)));
  }

  UrlLoaderClientRemote client_;
  std::shared_ptr<Endpoint> loader_endpoint_;
  std::unique_ptr<LoaderProxy> loader_;
  std::shared_ptr<Endpoint> client_endpoint_;
  ipc::bindings::LoaderClientStub client_stub_{this};
  UrlLoaderReceiver control_receiver_;
  // Set from Start until End; the object's only owner in that time.
  std::unique_ptr<RemoteLoad> self_;
  bool ended_ = false;
  base::WeakReferenceFactory<RemoteLoad> weak_factory_{this};
};

class RemoteFactory : public UrlLoaderFactory {
 public:
  explicit RemoteFactory(IpcHandle pipe) {
    endpoint_ = Endpoint::Create(pipe, ipc::bindings::LoaderFactoryInfo(), base::GetCurrentSequencedTaskRunner());
    endpoint_->Start(nullptr);
    proxy_ = std::make_unique<ipc::bindings::LoaderFactoryProxy>(endpoint_);
  }

  void CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart& start, ResourceRequest request,
                    UrlLoaderClientRemote client) override {
    // Each refusal in this method completes the client directly and returns before a RemoteLoad
    // exists, so no message is sent for it.
    if (start.options & kUrlLoadOptionHeaderClient) {
      LOG(ERROR) << kHeaderClientAcrossPipeMessage;
      client.Complete(net::kErrNotImplemented);
      return;
    }
    UrlRequestRecord record;
    // Checked before any pipe is made, so there is nothing to close on this path.
    if (endpoint_->closed() || !ToUrlRequestRecord(request, nullptr, &record)) {
      client.Complete(net::kErrFailed);
      return;
    }
    // The near ends stay with the RemoteLoad; the far ends travel in the create-loader message.
    IpcHandle loader_near = 0, loader_far = 0, client_near = 0, client_far = 0;
    if (ipc::core::CreateMessagePipe(nullptr, &loader_near, &loader_far) != ipc::core::kOk) {
      client.Complete(net::kErrInsufficientResources);
      return;
    }
    if (ipc::core::CreateMessagePipe(nullptr, &client_near, &client_far) != ipc::core::kOk) {
      // The first pipe was already made and no object owns its ends yet, so both are closed by
      // hand.
      ipc::core::Close(loader_near);
      ipc::core::Close(loader_far);
      client.Complete(net::kErrInsufficientResources);
      return;
    }
    // The client moves into the load here. Later failures reach it through the load's client pipe,
    // as a completion or as a close.
    RemoteLoad::Start(std::make_unique<RemoteLoad>(loader_near, client_near, std::move(client)), std::move(loader));
    LoaderRequestTag tag;
    // A caller's nonzero id is kept; loads started with 0 are numbered 1, 2 and so on by this
    // factory.
    const int32_t request_id = start.request_id != 0 ? start.request_id : next_request_id_++;
    proxy_->SendCreateLoader(InterfaceEndpoint(loader_far), request_id, start.options, record,
                             InterfaceEndpoint(client_far), tag);
  }

  // Owns `pipe` on both paths: closed here when the factory pipe is gone, otherwise sent to the
  // far side.
  void CloneOnto(IpcHandle pipe) {
    if (endpoint_->closed()) {
      ipc::core::Close(pipe);
      return;
    }
    proxy_->Clone(InterfaceEndpoint(pipe));
  }

 protected:
  // Loads already started have pipes of their own and do not refer to the factory, so they go on
  // without it.
  ~RemoteFactory() override { endpoint_->Close(); }

 private:
  std::shared_ptr<Endpoint> endpoint_;
  std::unique_ptr<ipc::bindings::LoaderFactoryProxy> proxy_;
  int32_t next_request_id_ = 1;
};

}  // namespace

std::unique_ptr<UrlLoaderFactoryReceiver> BindUrlLoaderFactory(IpcHandle pipe, base::RefPtr<UrlLoaderFactory> factory) {
  return std::make_unique<FactoryReceiver>(pipe, std::move(factory));
}

base::RefPtr<UrlLoaderFactory> CreateRemoteUrlLoaderFactory(IpcHandle pipe) {
  return base::MakeRefCounted<RemoteFactory>(pipe);
}

bool CloneRemoteUrlLoaderFactoryOnto(UrlLoaderFactory* factory, IpcHandle pipe) {
  // A null factory gives null here as well and takes the false path.
  auto* remote = dynamic_cast<RemoteFactory*>(factory);
  if (!remote) {
    if (pipe) ipc::core::Close(pipe);
    return false;
  }
  // True tells only that the factory was a remote one; if its pipe is gone, CloneOnto closes
  // `pipe` and the result is still true.
  remote->CloneOnto(pipe);
  return true;
}

LoaderFactoryParams LoaderFactoryParamsFromRecord(const ipc::bindings::LoaderFactoryParams& record,
                                                  const FactoryPipeHolder& holder) {
  LoaderFactoryParams params;
  params.process_id = holder.process_id;
  // Both sides must agree: b0 set on an untrusted holder's pipe gives false, and so does b0 unset
  // on a trusted one's.
  params.is_trusted = holder.trusted && record.b0;
  params.skip_cross_origin_read_blocking = holder.trusted && record.b1;
  params.disable_web_security = holder.trusted && record.b2;
  return params;
}

}  // namespace engine
