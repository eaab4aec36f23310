/*
 * Implements one browser network context together with the loading helpers around it. A context
 * builds its HTTP client, cookie store and token store on first use, and hands out factories that
 * reach it through weak references, so a load that comes after its end gets an error. Work belongs
 * to the context's sequence; the HTTP client's hooks post their questions there, and the host
 * lookup blocks its calling thread until the answer comes. Whole-body loads and lookup clients own
 * themselves and are deleted when they answer. Completion callbacks are posted when there is a
 * sequence to post to.
 */
#include "engine/browser/network_context.h"

#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "engine/browser/cookie_service.h"
#include "net/tokens/memory_token_store_persister.h"
#include "net/tokens/sql_token_store_persister.h"
#include "engine/browser/network_context_control.h"
#include "ipc/bindings/runtime/endpoint.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/task/task_runner.h"
#include "engine/browser/http_url_loader.h"
#include "engine/browser/in_process_pipe.h"
#include "engine/browser/network_service.h"
#include "net/base/net_errors.h"
#include "net/http/content_disposition.h"

namespace engine {
// A lookup of the HTTP client, which asks on its network thread and waits for the answer there.
struct BlockingLookup {
  std::mutex mutex;
  std::condition_variable answered;
  // What the waiting thread tests; it is guarded by mutex along with result and addresses.
  bool done = false;
  int32_t result = net::kErrFailed;
  std::vector<std::string> addresses;

  // The first answer wins. The resolver, the context's destructor and the waiter's own time-out
  // may all try to end the same lookup, and a late one must not change a result that was already
  // read.
  void Finish(int32_t error, std::vector<std::string> found) {
    std::lock_guard<std::mutex> hold(mutex);
    if (done) return;
    done = true;
    result = error;
    addresses = std::move(found);
    answered.notify_all();
  }
};

// The lookups of one context's HTTP client that wait; they fail at once when the context goes.
struct BlockingLookups {
  std::mutex mutex;
  // Set under mutex in the same step that empties waiting, so a new lookup either is in the set
  // when it is emptied or sees closed and gives up.
  bool closed = false;
  std::set<std::shared_ptr<BlockingLookup>> waiting;
};


namespace {

// Serves a URL from the process-wide registry of loaders by scheme. The context's factory inherits
// this Load for the schemes that its HTTP client does not handle.
class RegistryUrlLoaderFactory : public UrlLoaderFactory {
 public:
  UrlLoadResult Load(std::string_view url) override { return UrlLoaderRegistry::Get()->Load(url); }
};

// The context's own factory: the network's schemes through its HTTP client, the rest by scheme.
class ContextUrlLoaderFactory : public RegistryUrlLoaderFactory {
 public:
  ContextUrlLoaderFactory(base::WeakReference<NetworkContext> context,
                          base::WeakReference<UrlLoaderFactoryHeaderClient> header_client)
      : context_(std::move(context)), header_client_(std::move(header_client)) {}
  void CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart& start, ResourceRequest request,
                    UrlLoaderClientRemote client) override {
    if (IsNetworkScheme(request.url.scheme())) {
      // The factory is reference counted and can outlive the context, so the context is looked up
      // anew for each load.
      if (NetworkContext* context = context_.get())
        return StartHttpLoad(context, std::move(loader), start, std::move(request), std::move(client), header_client_);
      return client.Complete(net::kErrContextShutDown);
    }
    // The rest: the whole-body load of the loaders by scheme.
    UrlLoaderFactory::CreateLoader(std::move(loader), start, std::move(request), std::move(client));
  }
  base::RefPtr<UrlLoaderFactory> CloneWithHeaderClient(
      base::WeakReference<UrlLoaderFactoryHeaderClient> header_client) override {
    // The clone shares the context and differs just in the header client that its loads are given.
    return base::MakeRefCounted<ContextUrlLoaderFactory>(context_, std::move(header_client));
  }

 private:
  base::WeakReference<NetworkContext> context_;
  base::WeakReference<UrlLoaderFactoryHeaderClient> header_client_;
};

// A load's client that follows its redirects and gathers the body, then answers once and deletes
// itself.
class WholeBodyClient : public UrlLoaderClient {
 public:
  WholeBodyClient(WholeBodyWithHeadersCallback done, WholeBodyRedirectCallback on_redirect, WholeBodyLimit limit)
      : done_(std::move(done)), on_redirect_(std::move(on_redirect)), limit_(limit) {
    // Registered for the whole life of the object: the destructor takes it out again, whichever
    // way the load ends.
    AddInFlightLoad(this);
  }
  ~WholeBodyClient() override { RemoveInFlightLoad(this); }
  void Start(UrlLoaderFactory* factory, ResourceRequest request) {
    // Copied before the request is moved away; OnReceiveRedirect judges the first hop against it.
    url_ = request.url;
    auto [control, pending] = CreateUrlLoaderPipe();
    // The control end is stored before the loader is made, because a factory may answer within
    // CreateLoader and a redirect then needs control_. Nothing may follow that call here, as such
    // an answer can already have deleted this object.
    control_ = std::move(control);
    factory->CreateLoader(std::move(pending), std::move(request), UrlLoaderClientRemote(weak_factory_.GetWeakReference()));
  }

  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override {
    // The count is raised first, so exactly kMaxFollowedRedirects hops are allowed and the next
    // one fails.
    if (++redirects_ > kMaxFollowedRedirects) return Finish({net::kErrTooManyRedirects, {}}, std::nullopt);
    // Whichever factory served the network URL, the load does not go on to a local one.
    if (IsUnsafeRedirect(url_, redirect.new_url)) return Finish({net::kErrUnsafeRedirect, {}}, std::nullopt);
    // Moves on with each hop, so the next redirect is checked against the URL that sent it and not
    // against the first one.
    url_ = redirect.new_url;
    if (on_redirect_) {
      // The callback may bring about the end of this client, so no member is touched after it
      // until the weak reference has been tested.
      base::WeakReference<WholeBodyClient> alive = weak_factory_.GetWeakReference();
      const bool follow = on_redirect_.Run(redirect);
      if (!alive) return;
      // A refused redirect is no error: `done` gets kOk with an empty body, and the redirect's URL
      // tells it apart from a finished load.
      if (!follow) return Finish({net::kOk, {}}, redirect.new_url);
    }
    control_.FollowRedirect();
  }
  void OnReceiveResponse(const UrlResponseHead& head) override {
    headers_ = head.headers;
    if (limit_.attachments_exempt && headers_) {
      const std::string* disposition = headers_->GetHeader("Content-Disposition");
      // An attachment lifts the limit for the rest of the load, so this must come before the
      // length check below.
      if (disposition && net::ParseContentDisposition(*disposition).is_attachment()) limit_.max_bytes = UINT64_MAX;
    }
    // A declared length over the limit fails the load before any body is gathered. A length of
    // zero or less says nothing here, and OnReceiveBodyChunk does the counting.
    if (head.content_length > 0 && static_cast<uint64_t>(head.content_length) > limit_.max_bytes)
      return Finish({net::kErrFileTooBig, {}}, std::nullopt);
  }
  void OnReceiveBodyChunk(std::string chunk) override {
    // Tested before appending, so body_ never grows past the limit. With a limit of 100 and 90
    // bytes held, a chunk of 10 is taken and one of 11 ends the load.
    if (body_.size() + chunk.size() > limit_.max_bytes) return Finish({net::kErrFileTooBig, {}}, std::nullopt);
    body_ += chunk;
  }
  void OnComplete(const UrlLoaderCompletionStatus& status) override {
    // A failed load hands over no partial body, just the error.
    Finish({status.error_code, status.error_code == net::kOk ? std::move(body_) : std::string()}, std::nullopt);
  }
  void OnLoaderGone() override { Finish({net::kErrAborted, {}}, std::nullopt); }

 private:
  // Everything `done` needs is moved into locals, then the object is deleted and only then the
  // callback runs. By that time the load is out of the in-flight set, and the callback may start
  // another one. Every caller must return right after Finish, since no member exists any more.
  void Finish(UrlLoadResult result, std::optional<PageUrl> redirect) {
    WholeBodyWithHeadersCallback done = std::move(done_);
    base::RefPtr<HttpResponseHeaders> headers = std::move(headers_);
    delete this;
    if (done) std::move(done).Run(std::move(result), std::move(redirect), std::move(headers));
  }

  WholeBodyWithHeadersCallback done_;
  WholeBodyRedirectCallback on_redirect_;
  WholeBodyLimit limit_;
  UrlLoaderRemote control_;
  int redirects_ = 0;
  PageUrl url_;
  base::RefPtr<HttpResponseHeaders> headers_;
  std::string body_;
  // Declared last and so destroyed first, before the members that a callback through a weak
  // reference would use.
  base::WeakReferenceFactory<WholeBodyClient> weak_factory_{this};
};

// The client end of one such lookup on the context's thread; it deletes itself once answered.
class BlockingLookupClient : public ResolveHostClient {
 public:
  explicit BlockingLookupClient(std::shared_ptr<BlockingLookup> lookup) : lookup_(std::move(lookup)) {}
  ResolveHostClientRemote Bind() { return ResolveHostClientRemote(weak_factory_.GetWeakReference()); }
  // Turns the resolver's answer into the plain form the network thread waits for: address texts
  // without their ports.
  void OnResolveHostComplete(int32_t result, const net::dns::ResolveErrorInfo& error_info,
                             const std::optional<net::dns::AddressList>& addresses,
                             const std::optional<std::vector<net::dns::EndpointResult>>&) override {
    std::vector<std::string> found;
    if (addresses)
      for (const net::IPEndpoint& endpoint : addresses->endpoints) found.push_back(endpoint.address().ToString());
    // The detailed error goes before the general result. A success without a single address is
    // turned into kErrNameNotResolved, so whoever sees kOk has at least one address.
    int32_t error = error_info.error != net::kOk ? error_info.error : result;
    if (error == net::kOk && found.empty()) error = net::kErrNameNotResolved;
    lookup_->Finish(error, std::move(found));
    delete this;
  }
  // A resolver that goes away unanswered must still wake the waiting thread, which would otherwise
  // sit until its time-out.
  void OnResolveHostDisconnected() override {
    lookup_->Finish(net::kErrFailed, {});
    delete this;
  }

 private:
  std::shared_ptr<BlockingLookup> lookup_;
  base::WeakReferenceFactory<ResolveHostClient> weak_factory_{this};
};

}  // namespace

namespace {

struct InFlightLoads {
  std::mutex lock;
  // Pointers are kept for identity; this set owns none of the loads.
  std::set<const UrlLoaderClient*> loads;
};

InFlightLoads& GetInFlightLoads() {
  // Allocated once and never freed, so a load that ends during process exit can still take itself
  // out. The language makes the first call safe against other threads racing to it.
  static InFlightLoads* const loads = new InFlightLoads;
  return *loads;
}

}  // namespace

void AddInFlightLoad(const UrlLoaderClient* load) {
  InFlightLoads& all = GetInFlightLoads();
  std::lock_guard<std::mutex> hold(all.lock);
  all.loads.insert(load);
}

void RemoveInFlightLoad(const UrlLoaderClient* load) {
  InFlightLoads& all = GetInFlightLoads();
  std::lock_guard<std::mutex> hold(all.lock);
  // Erasing a load that is not in the set does nothing.
  all.loads.erase(load);
}

void LoadWholeBody(UrlLoaderFactory* factory, ResourceRequest request, WholeBodyCallback done, WholeBodyLimit limit) {
  // Wraps the shorter callback in one that drops the headers. The empty redirect callback means
  // that redirects are followed without asking, within the client's own checks.
  LoadWholeBodyWithHeaders(factory, std::move(request),
                           base::BindOnce(
                               [](WholeBodyCallback done, UrlLoadResult result, std::optional<PageUrl> redirect,
                                  base::RefPtr<HttpResponseHeaders>) {
                                 std::move(done).Run(std::move(result), std::move(redirect));
                               },
                               std::move(done)),
                           {}, limit);
}

void LoadWholeBodyWithHeaders(UrlLoaderFactory* factory, ResourceRequest request, WholeBodyWithHeadersCallback done,
                              WholeBodyRedirectCallback on_redirect, WholeBodyLimit limit) {
  (new WholeBodyClient(std::move(done), std::move(on_redirect), limit))->Start(factory, std::move(request));
}

// Brings the request in line with the next hop and tells whether the body was dropped. The
// caller's changes in `args` are laid over what the redirect itself asks for.
bool ApplyRedirectToRequest(const RedirectInfo& redirect, const FollowRedirectArgs& args, ResourceRequest* request) {
  const bool drop_body = ApplyRedirectToMethodAndHeaders(redirect, args.removed_headers, &request->method, &request->headers);
  for (const auto& [name, value] : args.modified_headers.headers()) request->headers.SetHeader(name, value);
  for (const auto& [name, value] : args.modified_exempt_headers.headers()) request->cors_exempt_headers.SetHeader(name, value);
  // Removal comes after setting here, so a name found in both lists ends up absent from the exempt
  // headers.
  for (const std::string& name : args.removed_headers) request->cors_exempt_headers.RemoveHeader(name);
  if (drop_body) request->body = nullptr;
  // Called while request->url is still the URL of the hop being left; the next line overwrites it.
  NoteRedirectHopSite(request);
  // A URL chosen by the caller takes precedence over the one the server sent.
  request->url = args.new_url ? *args.new_url : redirect.new_url;
  request->site_for_cookies = redirect.new_site_for_cookies;
  // A referrer that does not parse becomes an empty URL, so the previous hop's referrer is not
  // carried along.
  std::optional<PageUrl> referrer = PageUrl::Parse(redirect.new_referrer);
  request->referrer = referrer ? *referrer : PageUrl();
  request->referrer_policy = redirect.new_referrer_policy;
  return drop_body;
}

// A receiving end dropped without being bound still reports to the link that nobody will serve it.
// A moved-from end has no link and says nothing.
PendingHeaderClientReceiver::~PendingHeaderClientReceiver() {
  if (link_) link_->ReceiverGone();
}

PendingHeaderClientReceiver& PendingHeaderClientReceiver::operator=(PendingHeaderClientReceiver&& other) noexcept {
  if (this != &other) {
    // The end held until now is given up before the new one is taken. The check for
    // self-assignment keeps an end from closing its own link.
    if (link_) link_->ReceiverGone();
    link_ = std::move(other.link_);
  }
  return *this;
}

// Both ends share one link object, which lives until the last of them lets go of it.
std::pair<HeaderClientRemote, PendingHeaderClientReceiver> CreateHeaderClientPipe() {
  auto link = std::make_shared<internal::HeaderClientLink>();
  std::pair<HeaderClientRemote, PendingHeaderClientReceiver> ends;
  ends.first.link_ = link;
  ends.second.link_ = std::move(link);
  return ends;
}

namespace {

// Runs `answer` with an aborted result unless the call it goes with reached the client, which
// then owns it. Answers go back to the sequence that asked.
template <typename Answer>
struct AnswerSlot {
  Answer answer;
  std::shared_ptr<base::SequencedTaskRunner> runner;
  std::function<void(Answer)> abort;
  // Runs when the last holder of the slot goes, be it a call that was dropped by the link, one
  // cleared from a receiver's held list or one never sent. An empty answer means that the client
  // took it. The abort is posted to the asking sequence where there is one, so it does not run
  // inside whatever destroyed the call.
  ~AnswerSlot() {
    if (!answer) return;
    auto run = base::BindOnce([](std::function<void(Answer)> abort, Answer answer) { abort(std::move(answer)); },
                              std::move(abort), std::move(answer));
    if (runner)
      runner->PostTask(base::SourceLocation::Current(), std::move(run));
    else
      std::move(run).Run();
  }
};

}  // namespace

HeaderClientRemote& HeaderClientRemote::operator=(HeaderClientRemote&& other) noexcept {
  if (this != &other) {
    reset();
    link_ = std::move(other.link_);
  }
  return *this;
}

void HeaderClientRemote::reset() {
  // The link is moved out of the member first, so a call coming back into this remote already
  // finds it disconnected.
  if (std::shared_ptr<internal::HeaderClientLink> link = std::move(link_)) link->RemoteGone(/*drop_waiting=*/false);
}

// The answer travels in a shared slot instead of in the call itself, so that losing the call
// anywhere on the way still yields an answer, kErrAborted.
void HeaderClientRemote::RequestHeadersReady(HttpRequestHeaders headers,
                                             UrlLoaderHeaderClient::RequestHeadersAnswer answer) {
  using Answer = UrlLoaderHeaderClient::RequestHeadersAnswer;
  auto slot = std::make_shared<AnswerSlot<Answer>>();
  slot->answer = std::move(answer);
  // Taken now, on the asking sequence; the slot may be destroyed on a different one.
  slot->runner = base::GetCurrentSequencedTaskRunner();
  slot->abort = [](Answer a) { std::move(a).Run(net::kErrAborted, std::nullopt); };
  // Returning drops the sole reference to the slot, which is what answers the caller when there is
  // no connection.
  if (!link_) return;
  link_->Send(base::BindOnce(
      [](std::shared_ptr<AnswerSlot<Answer>> slot, HttpRequestHeaders headers, UrlLoaderHeaderClient* client) {
        client->RequestHeadersReady(std::move(headers), std::move(slot->answer));
        // Emptied explicitly, so the slot's destructor does not take a moved-from callback for one
        // that still needs an abort.
        slot->answer = Answer();
      },
      slot, std::move(headers)));
}

// Works as RequestHeadersReady does; an abort here also carries an empty URL in place of a
// redirect target.
void HeaderClientRemote::ResponseHeadersArrived(std::string raw_headers, std::string remote_endpoint,
                                                UrlLoaderHeaderClient::ResponseHeadersAnswer answer) {
  using Answer = UrlLoaderHeaderClient::ResponseHeadersAnswer;
  auto slot = std::make_shared<AnswerSlot<Answer>>();
  slot->answer = std::move(answer);
  slot->runner = base::GetCurrentSequencedTaskRunner();
  slot->abort = [](Answer a) { std::move(a).Run(net::kErrAborted, std::nullopt, PageUrl()); };
  if (!link_) return;
  link_->Send(base::BindOnce(
      [](std::shared_ptr<AnswerSlot<Answer>> slot, std::string raw, std::string endpoint, UrlLoaderHeaderClient* client) {
        client->ResponseHeadersArrived(std::move(raw), std::move(endpoint), std::move(slot->answer));
        slot->answer = Answer();
      },
      slot, std::move(raw_headers), std::move(remote_endpoint)));
}

void HeaderClientReceiver::Bind(PendingHeaderClientReceiver pending) {
  // Ends any earlier binding. This also clears a pause and the disconnect handler, so both have to
  // be set after Bind.
  reset();
  if (!pending.link_) return;
  link_ = std::move(pending.link_);
  link_->Bind(weak_factory_.GetWeakReference());
}

void HeaderClientReceiver::Pause() { paused_ = true; }

// Runs the held calls in the order they came. Any of them may destroy this receiver, reset it or
// pause it again, so all three are checked before each call.
void HeaderClientReceiver::Resume() {
  if (!paused_) return;
  paused_ = false;
  base::WeakReference<HeaderClientReceiver> alive = weak_factory_.GetWeakReference();
  // Taken out of the member, so calls that are held again during the loop do not disturb the
  // iteration.
  std::vector<base::BoundCallback<void(UrlLoaderHeaderClient*)>> held = std::move(held_);
  for (auto& call : held) {
    // The calls left over are destroyed with the local list, and the slots inside them then answer
    // their askers with an abort.
    if (!alive || !link_) return;
    if (paused_) {
      held_.push_back(std::move(call));
      continue;
    }
    std::move(call).Run(impl_);
  }
}

// Weak references go first, so that nothing the link still has on its way can reach this object.
// Clearing held_ destroys the calls in it, which aborts their answers.
void HeaderClientReceiver::reset() {
  weak_factory_.InvalidateWeakReferences();
  if (link_) link_->ReceiverGone();
  link_.reset();
  held_.clear();
  paused_ = false;
  disconnect_handler_ = base::OnceClosure();
}

void HeaderClientReceiver::OnCall(base::BoundCallback<void(UrlLoaderHeaderClient*)> call) {
  // Without a link the receiver was reset; the call is dropped and its slot answers.
  if (!link_) return;
  if (paused_) return held_.push_back(std::move(call));
  std::move(call).Run(impl_);
}

void HeaderClientReceiver::OnDisconnected() {
  if (!link_) return;
  // Calls held by a pause came before the remote went: they still run.
  if (paused_) return held_.push_back(base::BindOnce(
                   [](base::WeakReference<HeaderClientReceiver> self, UrlLoaderHeaderClient*) {
                     if (HeaderClientReceiver* live = self.get()) live->OnDisconnected();
                   },
                   weak_factory_.GetWeakReference()));
  // Saved before reset, which would clear it, and run last, because the handler may destroy this
  // receiver.
  base::OnceClosure handler = std::move(disconnect_handler_);
  reset();
  if (handler) std::move(handler).Run();
}

namespace internal {
// Posting keeps a completion callback from running inside the call that caused it. Off any
// sequence it runs at once, before the caller's function returns, so callers must be ready for
// both.
void PostOrRun(base::OnceClosure task) {
  if (std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner())
    runner->PostTask(base::SourceLocation::Current(), std::move(task));
  else
    std::move(task).Run();
}
}  // namespace internal

SslConfigRecord SslConfigRecordFromSettings(const ipc::bindings::IpcValue80& settings) {
  SslConfigRecord config;
  auto version = [](uint32_t code, uint16_t fallback) -> uint16_t {
    // Code 0 gives 0x0303 and code 1 gives 0x0304; any other code leaves the default that a new
    // SslConfigRecord has.
    return code == 0 ? 0x0303 : code == 1 ? 0x0304 : fallback;
  };
  config.revocation_checking_enabled = settings.flag0;
  config.version_min = version(settings.first_number, config.version_min);
  config.version_max = version(settings.second_number, config.version_max);
  config.disabled_cipher_suites = settings.codes;
  return config;
}

ipc::bindings::IpcValue80 SettingsFromSslConfigRecord(const SslConfigRecord& config) {
  ipc::bindings::IpcValue80 settings;
  settings.flag0 = config.revocation_checking_enabled;
  // The two bounds fall back differently: a minimum other than 0x0304 is sent as 0, a maximum
  // other than 0x0303 as 1. A range of 0x0303 to 0x0304 is sent as 0 and 1, which
  // SslConfigRecordFromSettings turns back into the same range.
  settings.first_number = config.version_min == 0x0304 ? 1 : 0;
  settings.second_number = config.version_max == 0x0303 ? 0 : 1;
  settings.codes = config.disabled_cipher_suites;
  return settings;
}

// Serves the context's TLS settings client on its pipe, on the context's sequence. A closed pipe
// leaves the context with the settings it has.
class NetworkContext::SslSettingsReceiver : public ipc::bindings::ConfigUpdateClient {
 public:
  SslSettingsReceiver(NetworkContext* context, ipc::core::IpcHandle pipe,
                      std::shared_ptr<base::SequencedTaskRunner> runner)
      : context_(context), runner_(runner) {
    endpoint_ = ipc::bindings::Endpoint::Create(pipe, ipc::bindings::ConfigUpdateClientInfo(), std::move(runner));
    // Set before Start, so a pipe that closes as soon as it is served is noticed.
    endpoint_->set_close_handler([this] { bound_ = false; });
    endpoint_->Start(&stub_);
  }
  ~SslSettingsReceiver() override {
    // The handler is removed before closing, so the close cannot call back into an object that is
    // being destroyed.
    endpoint_->set_close_handler(nullptr);
    endpoint_->Close();
  }
  bool bound() const { return bound_; }
  // Takes in, on the context's sequence, what the pipe holds now.
  void DispatchPending() {
    // dispatching_ stops recursion: an update taken in here runs context code, which may ask for
    // ssl_config() and so come back. On another sequence nothing is dispatched.
    if (bound_ && !dispatching_ && runner_->RunsTasksInCurrentSequence()) {
      dispatching_ = true;
      endpoint_->DispatchPending();
      dispatching_ = false;
    }
  }

  void OnSslConfigUpdated(std::optional<ipc::bindings::IpcValue80> config) override {
    // An update without settings is passed on as null rather than as a record of defaults, which
    // leaves the difference to the context.
    if (!config) return context_->OnSslConfigUpdated(nullptr);
    const SslConfigRecord record = SslConfigRecordFromSettings(*config);
    context_->OnSslConfigUpdated(&record);
  }

 private:
  NetworkContext* const context_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  bool bound_ = true;
  // True while DispatchPending is on the stack.
  bool dispatching_ = false;
  ipc::bindings::ConfigUpdateClientStub stub_{this};
  // Declared after stub_, which it was started with, and so released before it.
  std::shared_ptr<ipc::bindings::Endpoint> endpoint_;
};

const SslConfigRecord& NetworkContext::ssl_config() const {
  // An update already waiting in the pipe is applied first, so a caller on the context's sequence
  // does not read settings that were replaced before it asked.
  if (ssl_settings_receiver_) ssl_settings_receiver_->DispatchPending();
  return ssl_config_;
}

bool NetworkContext::ssl_config_client_bound() const {
  // False both when no pipe was ever given and once the pipe has closed.
  return ssl_settings_receiver_ && ssl_settings_receiver_->bound();
}

NetworkContext::NetworkContext(NetworkContextParams params, base::WeakReference<NetworkService> service)
    : params_(std::move(params)),
      ssl_config_(params_.initial_ssl_config),
      proxy_config_(params_.initial_proxy_config.value_or(net::ProxyConfig::Direct())),
      service_(std::move(service)) {
  if (ProxyConfigLink* link = params_.proxy_config_client.get()) {
    link->client = proxy_weak_factory_.GetWeakReference();
    // An update that came before this context existed is newer than the initial configuration and
    // replaces it. The exchange empties the slot, so it is applied once.
    if (link->pending_update) proxy_config_ = *std::exchange(link->pending_update, std::nullopt);
  }
  if (params_.ssl_config_client.is_valid()) {
    if (std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner())
      ssl_settings_receiver_ =
          std::make_unique<SslSettingsReceiver>(this, params_.ssl_config_client.Take(), std::move(runner));
    else
      LOG(WARNING) << "a network context made off any sequence keeps the TLS settings it was made with";
  }
  // Stays empty without file paths, and the cache methods then find nothing to clear or count.
  if (params_.file_paths) http_cache_directory_ = params_.file_paths->http_cache_directory;
}

namespace {

// The regular files under `directory` last changed within [begin, end], for `visit`; false when
// the directory exists and cannot be read.
template <typename Visit>
bool VisitCacheFiles(const base::FilePath& directory, base::Time begin, base::Time end, Visit visit) {
  if (directory.empty()) return true;
  std::error_code error;
  const std::filesystem::path root(directory.value());
  // A directory that does not exist is an empty cache and no failure; only an error while looking
  // makes this false.
  if (!std::filesystem::exists(root, error)) return !error;
  std::filesystem::recursive_directory_iterator it(root, error), stop;
  for (; !error && it != stop; it.increment(error)) {
    struct stat info {};
    // lstat does not follow symbolic links, so a link is not a regular file here and what it
    // points to is neither counted nor deleted. A file that vanished since it was listed is passed
    // over.
    if (lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const base::Time changed = base::Time::FromTimeSpec(info.st_mtim);
    // Both ends of the range are included.
    if (changed < begin || changed > end) continue;
    visit(it->path(), info);
  }
  return !error;
}

}  // namespace

void NetworkContext::ClearHttpCache(base::Time begin, base::Time end, base::OnceClosure done) {
  // Paths are gathered first and removed afterwards, so the directory is not changed while it is
  // being walked.
  std::vector<std::filesystem::path> doomed;
  VisitCacheFiles(http_cache_directory_, begin, end,
                  [&](const std::filesystem::path& path, const struct stat&) { doomed.push_back(path); });
  std::error_code error;
  // Errors are ignored: a file that cannot be removed stays, and `done` runs all the same.
  for (const std::filesystem::path& path : doomed) std::filesystem::remove(path, error);
  // What is left empty goes too; the cache's own directory stays.
  if (!http_cache_directory_.empty() && begin.is_null() && end == base::Time::FromInternalValue(INT64_MAX)) {
    const std::filesystem::path root(http_cache_directory_.value());
    for (std::filesystem::directory_iterator it(root, error), stop; !error && it != stop; it.increment(error))
      std::filesystem::remove_all(it->path(), error);
  }
  if (done) internal::PostOrRun(std::move(done));
}

void NetworkContext::ComputeHttpCacheSize(base::Time begin, base::Time end, base::BoundCallback<void(int64_t)> done) {
  int64_t total = 0;
  const bool read = VisitCacheFiles(http_cache_directory_, begin, end, [&](const std::filesystem::path&, const struct stat& info) {
    total += static_cast<int64_t>(info.st_size);
  });
  // A sum cut short by a read error would look like a real size, so the error code takes its
  // place; callers must test for it.
  if (!read) total = net::kErrFailed;
  if (done) internal::PostOrRun(base::BindOnce([](base::BoundCallback<void(int64_t)> done, int64_t size) { std::move(done).Run(size); },
                                              std::move(done), total));
}

void NetworkContext::ClearHttpAuthCache(base::RepeatingCallback<bool(const std::string& origin)> origin_filter,
                                        base::OnceClosure done) {
  // Without a filter every entry goes; with one, those whose challenger it accepts.
  std::erase_if(auth_cache_, [&](const auto& entry) { return !origin_filter || origin_filter.Run(entry.first.challenger); });
  if (done) internal::PostOrRun(std::move(done));
}

void NetworkContext::ClearConnectionErrorReports(base::Time begin, base::Time end,
                                                 base::RepeatingCallback<bool(const std::string& origin)> origin_filter,
                                                 base::OnceClosure done) {
  std::erase_if(error_reports_, [&](const ConnectionErrorReport& report) {
    // A report goes only if its time lies in the range, ends included, and its origin passes the
    // filter. An empty filter passes every origin.
    return report.time >= begin && report.time <= end && (!origin_filter || origin_filter.Run(report.origin));
  });
  if (done) internal::PostOrRun(std::move(done));
}

void NetworkContext::ClearHostCache(base::OnceClosure done) {
  NetworkService* service = service_.get();
  // The host cache is the network service's. If the one this context was made with is gone, the
  // current service is asked instead, and having none is no error.
  if (!service) service = GetNetworkService();
  if (service) service->ClearHostCache();
  if (done) internal::PostOrRun(std::move(done));
}

void NetworkContext::SetNetworkConditions(const std::string& token, std::unique_ptr<NetworkConditions> conditions) {
  // Conditions equal to the defaults are the same as none, so the token is erased and
  // GetNetworkConditions gives null for it.
  if (conditions && !(*conditions == NetworkConditions()))
    conditions_[token] = *conditions;
  else
    conditions_.erase(token);
}

const NetworkConditions* NetworkContext::GetNetworkConditions(const std::string& token) const {
  auto found = conditions_.find(token);
  // Points into the map, so it must not be kept across a SetNetworkConditions call for the same
  // token.
  return found == conditions_.end() ? nullptr : &found->second;
}

void NetworkContext::CloseIdleConnections(base::OnceClosure done) {
  // No client is created just to close connections it could not have.
  if (http_client_) http_client_->CloseIdleConnections();
  if (done) internal::PostOrRun(std::move(done));
}

const net::HttpCredentials* NetworkContext::FindCachedCredentials(const HttpAuthCacheKey& key) const {
  auto found = auth_cache_.find(key);
  // Points into auth_cache_; ClearHttpAuthCache can end its life.
  return found == auth_cache_.end() ? nullptr : &found->second;
}

void NetworkContext::AddConnectionErrorReport(ConnectionErrorReport report) {
  // Reports are appended, so the first is the one added earliest, and it makes room when the list
  // is full.
  if (error_reports_.size() >= kMaxErrorReports) error_reports_.erase(error_reports_.begin());
  error_reports_.push_back(std::move(report));
}

void NetworkContext::ResolveHost(net::dns::LookupTarget host, const net::NetworkPartitionKey& partition_key,
                                 std::optional<net::dns::LookupParameters> parameters, ResolveHostClientRemote client) {
  NetworkService* service = service_.get();
  if (!service) service = GetNetworkService();
  service->ResolveHost(std::move(host), partition_key, std::move(parameters), std::move(client));
}

void NetworkContext::HostResolverHandle::ResolveHost(net::dns::LookupTarget host,
                                                     const net::NetworkPartitionKey& partition_key,
                                                     std::optional<net::dns::LookupParameters> parameters,
                                                     ResolveHostClientRemote client) {
  // Without the context the client's connection closes unanswered.
  if (NetworkContext* context = context_.get())
    context->ResolveHost(std::move(host), partition_key, std::move(parameters), std::move(client));
}

base::RefPtr<NetworkContext::HostResolverHandle> NetworkContext::CreateHostResolver() {
  // The handle refers to the context weakly and may outlive it.
  return base::MakeRefCounted<HostResolverHandle>(GetWeakReference());
}

net::CookieStore* NetworkContext::GetCookieStore() {
  // The first call decides where cookies live, and the choice holds from then on.
  if (cookie_store_) return cookie_store_.get();
  const NetworkContextParams::FilePaths* paths = params_.file_paths.get();
  // A store on disk needs a context that is not in memory and both a directory and a file name;
  // lacking any of these, cookies are kept in memory.
  if (!params_.in_memory && paths && !paths->unsandboxed_data_path.empty() && !paths->cookie_database_name.empty())
    cookie_store_ =
        std::make_unique<net::CookieStore>(paths->unsandboxed_data_path.Append(paths->cookie_database_name.value()));
  else
    cookie_store_ = std::make_unique<net::CookieStore>();
  return cookie_store_.get();
}

namespace {

// The store's judge of its redemption records: the context's key commitments.
class CommitmentExpiry : public net::RedemptionRecordExpiryDelegate {
 public:
  explicit CommitmentExpiry(net::KeyCommitmentGetter* getter) : getter_(getter) {}
  bool IsRedemptionRecordExpired(const net::RedemptionRecord& record, base::TimeDelta elapsed,
                                 const net::SuitableTokenOrigin& issuer) override {
    return getter_->IsRedemptionRecordExpired(record, elapsed, issuer);
  }

 private:
  // Borrowed from the context, and so must stay alive as long as the store that uses this
  // delegate.
  net::KeyCommitmentGetter* getter_;
};

}  // namespace

// Runs the operation on a token store that may not be open yet. The pending store is made on the
// first call and the real one is put into it when its persister is ready, so callers need not know
// which case they meet.
void NetworkContext::WithTokenStore(base::BoundCallback<void(net::TokenStore*)> operation) {
  if (!token_store_) {
    // Must exist before make_store runs, which fills it; on the in-memory path that happens
    // directly below.
    token_store_ = std::make_unique<net::PendingTokenStore>();
    auto make_store = [](base::WeakReference<NetworkContext> context, std::unique_ptr<net::TokenStorePersister> persister,
                         std::string /*problem*/) {
      NetworkContext* live = context.get();
      // The database may open after the context has gone; its persister is then dropped.
      if (!live) return;
      live->token_store_->SetStore(std::make_unique<net::TokenStore>(
          std::move(persister), std::make_unique<CommitmentExpiry>(live->GetKeyCommitmentGetter())));
    };
    const NetworkContextParams::FilePaths* paths = params_.file_paths.get();
    if (!params_.in_memory && paths && !paths->unsandboxed_data_path.empty() &&
        !paths->trust_token_database_name.empty()) {
      net::CreateSqlTokenStorePersister(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner(),
                                        paths->unsandboxed_data_path.Append(paths->trust_token_database_name.value()),
                                        base::TimeDelta::FromSeconds(2),
                                        base::BindOnce(make_store, GetWeakReference()));
    } else {
      make_store(GetWeakReference(), std::make_unique<net::MemoryTokenStorePersister>(), std::string());
    }
  }
  token_store_->ExecuteOrEnqueue(std::move(operation));
}

net::KeyCommitmentGetter* NetworkContext::GetKeyCommitmentGetter() {
  if (!key_commitments_) key_commitments_ = std::make_unique<net::KeyCommitmentGetter>();
  return key_commitments_.get();
}

NetworkContext::~NetworkContext() {
  // The control pipe and the factories served through it go first.
  control_.reset();
  ssl_settings_receiver_.reset();
  cookie_services_.clear();
  // The HTTP loads are ended while the context's members still exist.
  CancelHttpLoadsOf(this);
  if (!blocking_lookups_) return;
  std::set<std::shared_ptr<BlockingLookup>> waiting;
  {
    // Once closed is set no lookup can be added, so the set taken here is complete.
    std::lock_guard<std::mutex> hold(blocking_lookups_->mutex);
    blocking_lookups_->closed = true;
    waiting.swap(blocking_lookups_->waiting);
  }
  // A network thread waiting for a lookup needs an answer from the sequence this destructor
  // occupies, so it is released now. This happens outside the set's lock, which the woken threads
  // take to remove themselves.
  for (const std::shared_ptr<BlockingLookup>& lookup : waiting) lookup->Finish(net::kErrContextShutDown, {});
}

void NetworkContext::LookUpProxyForUrl(const std::string& url, const net::NetworkPartitionKey& partition_key,
                                       ProxyLookupClientRemote client) {
  // Resolved against the configuration of this moment; a change before the reply is sent does not
  // alter the answer.
  net::ProxyList answer = net::ResolveProxy(proxy_config_, url);
  // A context that goes before its answer is sent closes the client's connection instead.
  auto reply = base::BindOnce(
      [](base::WeakReference<NetworkContext> context, ProxyLookupClientRemote remote, net::ProxyList list) {
        if (context) remote.Complete(net::kOk, std::move(list));
      },
      GetWeakReference(), std::move(client), std::move(answer));
  internal::PostOrRun(std::move(reply));
}

base::RefPtr<UrlLoaderFactory> NetworkContext::CreateUrlLoaderFactory(const LoaderFactoryParams& params) {
  return base::MakeRefCounted<ContextUrlLoaderFactory>(GetWeakReference(), params.header_client);
}

// Makes a lookup that looks synchronous to the HTTP client's thread while the resolving is done on
// the context's sequence. It has to be made on that sequence, whose runner it captures, and must
// not be called there: the wait would block the very task that is to answer it.
net::HostLookupHook NetworkContext::MakeResolveHostLookup() {
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  // Without a loop to answer on, the system's resolver.
  if (!runner) return {};
  blocking_lookups_ = std::make_shared<BlockingLookups>();
  std::shared_ptr<BlockingLookups> lookups = blocking_lookups_;
  base::WeakReference<NetworkContext> context = GetWeakReference();
  return base::BindRepeating(
      [](std::shared_ptr<base::SequencedTaskRunner> runner, std::shared_ptr<BlockingLookups> lookups,
         base::WeakReference<NetworkContext> context, const std::string& host,
         std::vector<std::string>* addresses) -> int32_t {
        auto lookup = std::make_shared<BlockingLookup>();
        {
          std::lock_guard<std::mutex> hold(lookups->mutex);
          if (lookups->closed) return net::kErrContextShutDown;
          // Entered before the task is posted, so the context's destructor can release this lookup
          // from the start.
          lookups->waiting.insert(lookup);
        }
        bool posted = runner->PostTask(
            base::SourceLocation::Current(),
            base::BindOnce(
                [](base::WeakReference<NetworkContext> context, std::string host, std::shared_ptr<BlockingLookup> lookup) {
                  // The weak reference is tested on the context's own sequence, where the context
                  // cannot go away between the test and the call.
                  NetworkContext* live = context.get();
                  if (!live) {
                    lookup->Finish(net::kErrContextShutDown, {});
                    return;
                  }
                  auto* client = new BlockingLookupClient(lookup);
                  live->ResolveHost(net::dns::LookupTarget(std::move(host), 0), net::NetworkPartitionKey(), std::nullopt,
                                    client->Bind());
                },
                context, host, lookup));
        // With done already set, the wait below returns at once.
        if (!posted) lookup->Finish(net::kErrContextShutDown, {});
        int32_t result;
        {
          // Testing done covers an answer that came before the wait began. Setting it on a
          // time-out turns a later Finish into a no-op.
          std::unique_lock<std::mutex> hold(lookup->mutex);
          // Bounded: a thread that never turns its loop again fails the lookup instead of the
          // network thread waiting for ever.
          if (!lookup->answered.wait_for(hold, std::chrono::seconds(60), [&] { return lookup->done; }))
            lookup->result = net::kErrTimedOut, lookup->done = true;
          result = lookup->result;
          *addresses = lookup->addresses;
        }
        std::lock_guard<std::mutex> hold(lookups->mutex);
        // Does nothing if the destructor has already taken the set. The lookup's own lock is
        // released by now, so the two locks are never held together.
        lookups->waiting.erase(lookup);
        return result;
      },
      std::move(runner), std::move(lookups), std::move(context));
}

net::HttpClient* NetworkContext::GetHttpClient() {
  if (!http_client_) {
    // The context's own resolver unless a lookup was set.
    if (!host_lookup_) host_lookup_ = MakeResolveHostLookup();
    http_client_ = std::make_unique<net::HttpClient>(host_lookup_);
    // A verifier set earlier is put on a client made later, so no client starts without it.
    if (verifier_client_) http_client_->SetCertificateVerifier(MakeCertificateVerifyHook());
  }
  return http_client_.get();
}

void NetworkContext::SetCertificateVerifierClient(std::unique_ptr<CertificateVerifierClient> client) {
  // Stored first, because GetHttpClient and the hook's task both look at verifier_client_.
  verifier_client_ = std::move(client);
  if (verifier_client_)
    GetHttpClient()->SetCertificateVerifier(MakeCertificateVerifyHook());
  else if (http_client_)
    http_client_->SetCertificateVerifier({});
}

net::CertificateVerifyHook NetworkContext::MakeCertificateVerifyHook() {
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  // Without a loop to ask on, the context's own verification stands.
  if (!runner) return {};
  return base::BindRepeating(
      [](std::shared_ptr<base::SequencedTaskRunner> runner, base::WeakReference<NetworkContext> context,
         const net::CertificateVerifyFacts& facts, net::CertificateVerifyReply reply) {
        // A task that never runs drops the reply, which refuses.
        runner->PostTask(
            base::SourceLocation::Current(),
            base::BindOnce(
                [](base::WeakReference<NetworkContext> context, net::CertificateVerifyFacts facts,
                   net::CertificateVerifyReply reply) {
                  NetworkContext* live = context.get();
                  // The verifier may have been removed while the question was on its way; the
                  // reply then carries the result that the HTTP client's own check had reached.
                  if (!live || !live->verifier_client_) {
                    std::move(reply).Run(facts.net_error);
                    return;
                  }
                  // The verified chain is moved out, while the chain the server sent stays in
                  // `facts` for the call below.
                  CertVerifyResult result{std::move(facts.verified_chain), facts.is_issued_by_known_root};
                  live->verifier_client_->CheckCertificate(
                      facts.net_error, result, facts.chain, facts.host, std::string(), std::string(),
                      base::BindOnce([](net::CertificateVerifyReply answer, int32_t verdict,
                                        const CertVerifyResult&) { std::move(answer).Run(verdict); },
                                     std::move(reply)));
                },
                context, facts, std::move(reply)));
      },
      runner, GetWeakReference());
}

net::HostLookupHook NetworkContext::GetHostLookup() {
  // Kept in the member, so outside callers and the HTTP client share one hook.
  if (!host_lookup_) host_lookup_ = MakeResolveHostLookup();
  return host_lookup_;
}

void NetworkContext::SetHostLookup(net::HostLookupHook lookup) {
  // Remembered for a client made later, and passed on to one that exists.
  host_lookup_ = lookup;
  if (http_client_) http_client_->SetHostLookup(std::move(lookup));
}

// The default for factories that serve nothing by URL; CreateLoader turns the error into a failed
// completion.
UrlLoadResult UrlLoaderFactory::Load(std::string_view url) { return {net::kErrNotImplemented, {}}; }

void UrlLoaderFactory::CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart& start,
                                    ResourceRequest request, UrlLoaderClientRemote client) {
  // The whole load runs within this call, so there is nothing left for `loader` to control.
  AnswerWithWholeBody(std::move(client), Load(request.url.spec()));
}

void UrlLoaderFactory::Disconnect() {
  if (disconnected_) return;
  // Set before the watchers run, so one that calls Disconnect again returns at once. The list is
  // moved out for the same reason, and each watcher runs once.
  disconnected_ = true;
  std::vector<base::OnceClosure> watchers = std::move(disconnect_watchers_);
  for (base::OnceClosure& watcher : watchers) std::move(watcher).Run();
}

void UrlLoaderFactory::WatchDisconnect(base::OnceClosure handler) {
  // A handler that comes after the disconnect is dropped without being run.
  if (!disconnected_) disconnect_watchers_.push_back(std::move(handler));
}

// A clone is the same object with one more reference, so disconnecting one disconnects them all.
base::RefPtr<UrlLoaderFactory> UrlLoaderFactory::Clone() { return base::RefPtr<UrlLoaderFactory>(this); }

base::RefPtr<UrlLoaderFactory> UrlLoaderFactory::CloneWithHeaderClient(
    base::WeakReference<UrlLoaderFactoryHeaderClient> header_client) {
  // Null tells the caller that this kind of factory cannot take a header client;
  // ContextUrlLoaderFactory overrides it.
  return nullptr;
}

void AnswerWithWholeBody(UrlLoaderClientRemote client, UrlLoadResult result, const std::string& mime_type) {
  // An error is reported as a bare completion, without a response before it.
  if (result.error != net::kOk) {
    client.Complete(result.error);
    return;
  }
  UrlResponseHead head;
  head.request_time = head.response_time = base::Time::Now();
  head.headers = base::MakeRefCounted<HttpResponseHeaders>();
  if (!mime_type.empty()) {
    head.headers->AddHeader("Content-Type", mime_type);
    head.mime_type = mime_type;
  }
  // Read before the body is moved into its chunk below.
  head.content_length = static_cast<int64_t>(result.body.size());
  client.SendResponse(head);
  UrlLoaderCompletionStatus status;
  status.encoded_data_length = status.encoded_body_length = status.decoded_body_length = head.content_length;
  // An empty body sends no chunk: the client gets the response and then the completion.
  if (!result.body.empty()) client.SendBodyChunk(std::move(result.body));
  client.Complete(status);
}

bool InsertLoaderFactoryIfAbsent(LoaderFactoryMap* factories, std::string scheme, base::RefPtr<UrlLoaderFactory> factory) {
  // emplace leaves a factory already registered for the scheme in place, and false tells the
  // caller that the new one was not taken.
  return factories->emplace(std::move(scheme), std::move(factory)).second;
}

void NetworkContext::PreconnectSockets(const std::string& origin, int32_t count,
                                       const net::NetworkPartitionKey& partition_key) {
  // Makes the HTTP client if there is none yet. The partition goes along as text, in the form
  // PartitionKeyTextForSite produces.
  GetHttpClient()->Preconnect(origin, count, partition_key.ToDebugString());
}

std::string NetworkContext::PartitionKeyTextForSite(const PageUrl& url) {
  // Built from the scheme and host alone, so pages that differ only in path share a key. The one
  // site fills both parts of it.
  const std::string site = url.scheme() + "://" + url.host();
  return net::NetworkPartitionKey(site, site).ToDebugString();
}

}  // namespace engine
