#include "engine/browser/page_loads.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "engine/browser/body_pipe.h"
#include "engine/browser/http_url_loader.h"
#include "engine/browser/local_storage.h"
#include "engine/browser/net_log_exporter.h"
#include "engine/browser/network_context.h"
#include "engine/browser/page_login.h"
#include "engine/browser/request_throttle.h"
#include "engine/browser/storage_partition.h"
#include "engine/browser/url_loader.h"
#include "engine/common/data_url.h"
#include "engine/common/frame_messages.h"
#include "engine/common/page_url.h"
#include "engine/common/streamed_body.h"
#include "ipc/core/transport/loop_reads.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge.h"
#include "net/http/http_response_head.h"
#include "net/proxy/proxy_config.h"
#include "net/cookies/canonical_cookie.h"
#include "net/cookies/cookie_store.h"

namespace engine {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Headers a page may not set: the network's own.
bool IsForbiddenRequestHeader(const std::string& name) {
  static const std::set<std::string> kForbidden = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection", "content-length", "cookie", "cookie2", "date", "dnt", "expect", "host", "keep-alive", "origin",
      "referer", "set-cookie", "te", "trailer", "transfer-encoding", "upgrade", "via"};
  const std::string lower = Lower(name);
  return kForbidden.contains(lower) || lower.starts_with("proxy-") || lower.starts_with("sec-");
}

// A token (a method, a header's name) and a header value that cannot end the line it is on.
bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  return true;
}
bool IsHeaderValue(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

bool IsSimpleMethod(const std::string& method) { return method == "GET" || method == "HEAD" || method == "POST"; }

// A header a cross-origin request may carry without asking the server first.
bool IsSafelistedRequestHeader(const std::string& name, const std::string& value) {
  const std::string lower = Lower(name);
  if (lower == "accept" || lower == "accept-language" || lower == "content-language") return value.size() <= 128;
  if (lower != "content-type") return false;
  std::string type = Lower(value.substr(0, value.find(';')));
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  return type == "application/x-www-form-urlencoded" || type == "multipart/form-data" || type == "text/plain";
}

// The comma-separated tokens of a header, trimmed and in lower case.
std::set<std::string> HeaderTokens(const HttpResponseHeaders* headers, std::string_view name) {
  std::set<std::string> tokens;
  const std::string* value = headers ? headers->GetHeader(name) : nullptr;
  if (!value) return tokens;
  size_t at = 0;
  while (at <= value->size()) {
    size_t comma = value->find(',', at);
    if (comma == std::string::npos) comma = value->size();
    std::string token = value->substr(at, comma - at);
    const size_t first = token.find_first_not_of(" \t");
    const size_t last = token.find_last_not_of(" \t");
    if (first != std::string::npos) tokens.insert(Lower(token.substr(first, last - first + 1)));
    at = comma + 1;
  }
  return tokens;
}

// The server's answer lets `origin` read the response.
bool CorsAllows(const HttpResponseHeaders* headers, const std::string& origin, bool credentials) {
  const std::string* allowed = headers ? headers->GetHeader("Access-Control-Allow-Origin") : nullptr;
  if (!allowed) return false;
  if (*allowed == "*") return !credentials;
  if (*allowed != origin) return false;
  if (!credentials) return true;
  const std::string* with = headers->GetHeader("Access-Control-Allow-Credentials");
  return with && *with == "true";
}

// The response headers a cross-origin reader sees: the safelisted ones and those the server
// exposes.
bool IsExposedResponseHeader(const std::string& name, const std::set<std::string>& exposed, bool credentials) {
  static const std::set<std::string> kSafelisted = {"cache-control", "content-language", "content-length",
                                                    "content-type",  "expires",          "last-modified",
                                                    "pragma"};
  const std::string lower = Lower(name);
  return kSafelisted.contains(lower) || exposed.contains(lower) || (!credentials && exposed.contains("*"));
}

std::string StatusText(const HttpResponseHeaders* headers) {
  if (!headers) return "OK";
  // "HTTP/1.1 200 OK": what follows the code.
  const std::string& line = headers->status_line();
  const size_t code = line.find(' ');
  if (code == std::string::npos) return std::string();
  const size_t text = line.find(' ', code + 1);
  return text == std::string::npos ? std::string() : line.substr(text + 1);
}

// The payload bytes a sent report takes off a socket's count (never more than it holds).
uint64_t TakeSentBytes(std::atomic<uint64_t>* buffered, uint64_t reported) {
  uint64_t held = buffered->load();
  while (!buffered->compare_exchange_weak(held, held - std::min(held, reported))) {
  }
  return std::min(held, reported);
}

// A close the page may ask for: no code, 1000, 1009 (its own count passed the bound) or one of
// 3000-4999, with a reason of at most 123 bytes.
bool IsPageClose(int32_t code, const std::string& reason) {
  return (code == 0 || code == 1000 || code == net::kWebSocketCloseTooBig || (code >= 3000 && code <= 4999)) &&
         reason.size() <= 123;
}

// Counts `size` more payload bytes waiting on a socket, unless that would pass what a socket may
// hold (one larger message alone); the channel's reader and the pipe's may count at once.
bool TakeSocketRoom(std::atomic<uint64_t>* buffered, uint64_t size) {
  uint64_t held = buffered->load();
  do {
    if (held + size > std::max<uint64_t>(PageLoads::kMaxWebSocketBufferedBytes, size)) return false;
  } while (!buffered->compare_exchange_weak(held, held + size));
  return true;
}

BrowserClient* BrowserClientOf() {
  EngineClientBase* client = GetEngineClient();
  return client ? client->browser : nullptr;
}

// The largest message the frame channel carries to the page: its payload less the message's own
// fields.
constexpr size_t kMaxPageWebSocketMessageBytes = kMaxChannelPayloadBytes - 64;

net::CookieStore* CookieStoreOf(LoadsFrame* frame) {
  StoragePartition* partition = StoragePartition::ForContext(frame->LoadsBrowserContext());
  NetworkContext* network = partition ? partition->GetNetworkContext() : nullptr;
  return network ? network->GetCookieStore() : nullptr;
}

}  // namespace

// The renderer's end of an open socket: what it sends on the socket's own pipe (WebSocketPipe),
// written to the connection with no hop through the browser's sequence. The pipe came over the
// frame's channel for a socket of the frame's, so the sender is the frame's renderer; each message
// gets the checks the frame host's interface makes of it. The thread that finds the pipe readable
// (the renderer's own, writing to it in the same process, or the one that took the renderer's
// frame off its IPC socket) reads it and writes the socket's frames to the connection there and
// then, as long as nobody else is at the pipe or the connection; otherwise, and for whatever ends
// the pipe, the network loop does. For a renderer in a child that thread is the browser's own,
// which then may wait a moment for the server's answer and hand it to the renderer itself
// (LoopWriter::ReadAnswerHere), once it has let go of the renderer's connection (the wait runs
// when the delivery of the renderer's frame has ended); a renderer's own thread (in this process) never waits so, its
// page's script would wait with it. What ends the pipe ends the connection at once on the loop, then
// the owner hears of it on its own sequence: the renderer closed its end, a send past the bound
// (or the page's own 1009), a malformed message. The owner's sequence makes and drops it; the
// reading side lives on the loop.
class PageLoads::SocketPipe {
 public:
  enum class End : int32_t { kPeerClosed = 0, kOverflow = 1, kBadMessage = 2 };
  using Ended = base::BoundCallback<void(int32_t end, std::string why)>;

  // `answers_here`: the renderer is in a child (see above).
  SocketPipe(ipc::core::IpcHandle pipe, net::WebSocketClient::LoopWriter writer,
             std::shared_ptr<std::atomic<uint64_t>> buffered, bool answers_here, Ended ended)
      : reader_(std::make_shared<Reader>()) {
    reader_->pipe = pipe;
    reader_->answers_here = answers_here;
    reader_->writer = std::move(writer);
    reader_->buffered = std::move(buffered);
    reader_->owner = base::GetCurrentSequencedTaskRunner();
    reader_->ended = std::move(ended);
    reader_->loop = net::WebSocketClient::NetworkLoop();
    reader_->loop->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](std::shared_ptr<Reader> reader) { reader->Watch(); }, reader_));
  }
  // Nothing more is read: the loop closes the pipe (the renderer's writes then fail) when it comes
  // to it, and the owner hears nothing of it.
  ~SocketPipe() {
    reader_->loop->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](std::shared_ptr<Reader> reader) { reader->Stop(); }, reader_));
  }
  SocketPipe(const SocketPipe&) = delete;
  SocketPipe& operator=(const SocketPipe&) = delete;

 private:
  // What a read of the pipe leaves to the loop.
  enum class Next { kNothing, kRead, kEnd };

  struct Reader : std::enable_shared_from_this<Reader> {
    ipc::core::IpcHandle pipe = 0;
    net::WebSocketClient::LoopWriter writer;
    std::shared_ptr<std::atomic<uint64_t>> buffered;
    std::shared_ptr<base::SequencedTaskRunner> owner;
    std::shared_ptr<base::SequencedTaskRunner> loop;
    bool answers_here = false;
    // The loop's only.
    Ended ended;
    ipc::core::TrapHandle trap = 0;
    bool stopped = false;
    // One reader of the pipe at a time (the loop, or the thread that found it readable), and what
    // it guards: nothing more is read once `done`; `ending` is what a reader off the loop found to
    // end the pipe, for the loop to act on.
    std::mutex reading;
    bool done = false;
    std::optional<std::pair<End, std::string>> ending;
    // A read off the loop took a message to send (which the server may answer), and wrote
    // everything it took to the connection itself.
    bool took_send = false;
    bool wrote_here = false;

    ~Reader() {
      if (pipe) ipc::core::Close(pipe);
    }

    void Watch() {
      if (stopped) return;
      ipc::core::TrapHandle made = 0;
      if (ipc::core::CreateTrap(&Reader::OnTrapEvent, nullptr, &made) != ipc::core::kOk)
        return Finish(End::kBadMessage, "a WebSocket pipe that cannot be watched");
      // The trigger's context is released with its cancellation.
      auto* context = new std::weak_ptr<Reader>(weak_from_this());
      if (ipc::core::AddTrigger(made, pipe, ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed,
                                reinterpret_cast<uintptr_t>(context), nullptr) != ipc::core::kOk) {
        delete context;
        ipc::core::DestroyTrap(made);
        return Finish(End::kBadMessage, "a WebSocket pipe that cannot be watched");
      }
      trap = made;
      Read();
    }

    // On whatever thread made the pipe readable or closed it.
    static void OnTrapEvent(const ipc::core::TrapEvent* event) {
      auto* context = reinterpret_cast<std::weak_ptr<Reader>*>(event->trigger_context);
      if (event->result == 1) {  // cancelled: the last event
        delete context;
        return;
      }
      if (std::shared_ptr<Reader> reader = context->lock()) reader->Readable();
    }

    void Readable() {
      if (!loop->RunsTasksInCurrentSequence()) {
        std::unique_lock hold(reading, std::try_to_lock);
        // Another reader is at it: the loop reads whatever it leaves.
        if (hold) {
          if (done) return;
          took_send = wrote_here = false;
          const Next next = ReadLocked(true);
          const bool answer_here = answers_here && took_send && wrote_here;
          hold.unlock();
          if (next == Next::kNothing) {
            // The pipe is empty and watched again: whatever the renderer sends meanwhile is the
            // next reader's (this thread's after the wait, or the loop's). The wait comes once
            // this thread has delivered the renderer's frame and let go of its connection, which
            // other threads may read meanwhile.
            if (answer_here) {
              ipc::core::RunWhenDeliveryEnds([writer = writer]() mutable { writer.ReadAnswerHere(); });
            }
            return;
          }
          if (next == Next::kEnd) return PostToLoop(&Reader::TakeEnding);
        }
      }
      PostToLoop(&Reader::Read);
    }

    void PostToLoop(void (Reader::*method)()) {
      loop->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                          [](std::weak_ptr<Reader> weak, void (Reader::*method)()) {
                                                            if (auto reader = weak.lock()) (reader.get()->*method)();
                                                          },
                                                          weak_from_this(), method));
    }

    void Stop() {
      stopped = true;
      ended = {};
      {
        std::lock_guard hold(reading);
        done = true;
      }
      // Any event being handled ends before this returns; none comes after it.
      if (trap) ipc::core::DestroyTrap(std::exchange(trap, 0));
      std::lock_guard hold(reading);
      if (pipe) ipc::core::Close(std::exchange(pipe, 0));
    }

    void Finish(End end, std::string why) {
      if (stopped) return;
      // The connection goes now: the server hears nothing more of the page.
      writer.Drop();
      Ended callback = std::move(ended);
      Stop();
      owner->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](Ended callback, int32_t end,
                                        std::string why) { std::move(callback).Run(end, std::move(why)); },
                                     std::move(callback), static_cast<int32_t>(end), std::move(why)));
    }

    // What a reader off the loop found to end the pipe.
    void TakeEnding() {
      std::optional<std::pair<End, std::string>> found;
      {
        std::lock_guard hold(reading);
        found = std::move(ending);
        ending.reset();
      }
      if (found) Finish(found->first, std::move(found->second));
    }

    // The loop's read.
    void Read() {
      if (stopped) return;
      std::unique_lock hold(reading);
      if (done) {
        hold.unlock();
        return TakeEnding();
      }
      const Next next = ReadLocked(false);
      hold.unlock();
      if (next == Next::kRead) return PostToLoop(&Reader::Read);
      if (next == Next::kEnd) TakeEnding();
    }

    // Reads what the pipe holds and has the connection write it, under `reading`: on the loop, or
    // (`off_loop`) on the thread that found it readable. Watches the pipe again once it is empty.
    Next ReadLocked(bool off_loop) {
      const auto flush = [&] {
        if (off_loop)
          wrote_here = writer.FlushFromAnyThread();
        else
          writer.Flush();
      };
      const auto end_with = [&](End end, std::string why) {
        done = true;
        ending.emplace(end, std::move(why));
        return Next::kEnd;
      };
      for (size_t read = 0;; ++read) {
        if (read == FrameChannel::kMaxDispatchBatch) {
          // A renderer that keeps the pipe full leaves the loop's other sockets their turn.
          flush();
          return Next::kRead;
        }
        ipc::core::MessageHandle message = 0;
        const uint32_t result = ipc::core::ReadMessage(pipe, nullptr, &message);
        if (result == ipc::core::kShouldWait) {
          flush();
          ipc::core::TrapEvent event{};
          event.struct_size = sizeof(event);
          uint32_t num_events = 1;
          // Armed: the next message or the renderer's close is heard. Otherwise one came
          // meanwhile (or the pipe can never be read again): read on.
          const uint32_t armed = ipc::core::ArmTrap(trap, nullptr, &num_events, &event);
          if (armed == ipc::core::kOk) return Next::kNothing;
          if (armed != ipc::core::kFailedPrecondition)
            return end_with(End::kBadMessage, "a WebSocket pipe that cannot be watched");
          continue;
        }
        if (result == ipc::core::kFailedPrecondition) return end_with(End::kPeerClosed, std::string());
        if (result != ipc::core::kOk) return end_with(End::kBadMessage, "a WebSocket pipe that is not a message pipe");
        const void* bytes = nullptr;
        uint32_t num_bytes = 0, num_handles = 0;
        uint32_t got = ipc::core::GetMessageData(message, &bytes, &num_bytes, nullptr, &num_handles);
        if (got == ipc::core::kResourceExhausted) {
          // Handles have no place here: they are taken only to be closed.
          std::vector<ipc::core::IpcHandle> handles(num_handles);
          ipc::core::GetMessageData(message, &bytes, &num_bytes, handles.data(), &num_handles);
          for (ipc::core::IpcHandle handle : handles)
            if (handle) ipc::core::Close(handle);
          got = ipc::core::kInvalidArgument;
        }
        std::string why;
        End end = End::kBadMessage;
        const bool taken =
            got == ipc::core::kOk && Take(std::string_view(static_cast<const char*>(bytes), num_bytes), &end, &why);
        ipc::core::DestroyMessage(message);
        if (got != ipc::core::kOk) return end_with(End::kBadMessage, "a WebSocket pipe message with handles");
        if (!taken) return end_with(end, std::move(why));
      }
    }

    // One message; false when it ends the pipe (`end`, `why`).
    bool Take(std::string_view bytes, End* end, std::string* why) {
      PayloadReader payload(bytes);
      uint32_t method = 0;
      const auto malformed = [&] {
        *end = End::kBadMessage;
        *why = "a malformed payload for method " + std::to_string(method) + " on a WebSocket pipe";
        return false;
      };
      if (!payload.U32(&method)) return malformed();
      switch (method) {
        case kWebSocketSendMethod: {
          bool binary = false;
          std::string_view data;
          if (!payload.Bool(&binary) || !payload.StringView(&data) || !payload.AtEnd() ||
              data.size() > kMaxPageWebSocketMessageBytes)
            return malformed();
          if (!TakeSocketRoom(buffered.get(), data.size())) {
            *end = End::kOverflow;
            return false;
          }
          writer.Send(binary, data);
          took_send = true;
          return true;
        }
        case kWebSocketCloseMethod: {
          int32_t code = 0;
          std::string reason;
          if (!payload.I32(&code) || !payload.String(&reason) || !payload.AtEnd() || !IsPageClose(code, reason))
            return malformed();
          // The page's own count of what waits passed the bound (as ours would): the socket ends.
          if (code == net::kWebSocketCloseTooBig) {
            *end = End::kOverflow;
            return false;
          }
          writer.Close(code, reason);
          return true;
        }
        case kWebSocketConsumedMethod: {
          uint32_t messages = 0;
          uint64_t count = 0;
          if (!payload.U32(&messages) || !payload.U64(&count) || !payload.AtEnd()) return malformed();
          writer.Consumed(messages, count);
          return true;
        }
        default:
          *end = End::kBadMessage;
          *why = "an unknown method " + std::to_string(method) + " on a WebSocket pipe";
          return false;
      }
    }
  };

  std::shared_ptr<Reader> reader_;
};

// One fetch of the page until its head went to the renderer: its load, the cross-origin checks,
// and the streamed body whose reading ends go with the head (the load then runs on by itself,
// held while the renderer's pipe is full, and cancelled when the renderer closes its ends).
class PageLoads::Fetch {
 public:
  Fetch(PageLoads* owner, int32_t id) : owner_(owner), id_(id) {}
  // A beacon: nothing of its answer goes to the page, and it goes on once its document (or its
  // frame) is gone, until its answer came (`bytes`: its body's, counted against the quota).
  static std::unique_ptr<Fetch> Beacon(PageLoads* owner, size_t bytes) {
    auto fetch = std::make_unique<Fetch>(owner, 0);
    fetch->beacon_bytes_ = bytes;
    fetch->beacon_ = true;
    return fetch;
  }
  size_t beacon_bytes() const { return beacon_bytes_; }
  // The document went: the beacon goes on alone, with the factories it had, asking nobody.
  void Detach() { owner_ = nullptr; }
  // A fetch that goes before its head (the page cancelled it, or went) ends its load: what waits
  // for a connection no longer takes one, and a held connection is let go. After the head the
  // renderer's reading ends keep the load.
  ~Fetch() {
    if (BodyPumpControl* pump = pump_.get()) pump->Cancel();
  }

  void Start(ResourceRequest request, FetchMode mode, FetchRedirect redirect) {
    // A style sheet's load is a no-cors one but for what its opaque answer keeps.
    style_sheet_ = mode == FetchMode::kNoCorsStyle;
    media_ = mode == FetchMode::kNoCorsMedia;
    mode_ = style_sheet_ || media_ ? FetchMode::kNoCors : mode;
    redirect_ = redirect;
    request_ = std::move(request);
    document_origin_ = owner_->DocumentOrigin();
    header_origin_ = OriginHeaderValue(document_origin_);
    // A web page's document, and an opaque one (a data: frame, a sandboxed frame, a window a web
    // page opened), get the web's rules; the application's own documents keep theirs.
    web_document_ = owner_->frame_->LoadsUseWebRules();
    opaque_document_ = web_document_ && document_origin_ == "null";
    if (!CheckUrl(request_.url)) return Fail(net::kErrAccessDenied);
    // The browser client's throttles see the request first; it goes on once they all let it.
    RequestThrottleList throttles;
    if (BrowserClient* client = BrowserClientOf()) {
      auto found = factories_.find(request_.url.scheme());
      throttles = client->CreateRequestThrottles(request_, owner_->frame_->LoadsFrameTreeNodeId(),
                                                 found == factories_.end() ? nullptr : found->second);
    }
    if (!throttles.empty()) {
      throttle_run_ = std::make_unique<RequestThrottleRun>(
          std::move(throttles), std::move(request_),
          base::BindOnce(
              [](base::WeakReference<Fetch> weak, int32_t error, ResourceRequest request) {
                Fetch* fetch = weak.get();
                if (!fetch) return;
                fetch->request_ = std::move(request);
                if (error != net::kOk) return fetch->Fail(error);
                fetch->StartAfterThrottles();
              },
              weak_factory_.GetWeakReference()));
      return throttle_run_->Start();
    }
    StartAfterThrottles();
  }

 private:
  void StartAfterThrottles() {
    // A throttle may have sent the request elsewhere.
    if (!CheckUrl(request_.url)) return Fail(net::kErrAccessDenied);
    const bool cross = IsCrossOrigin(request_.url);
    if (cross && mode_ == FetchMode::kSameOrigin) {
      if (opaque_document_) RefuseCors("a document with an opaque origin has no same-origin requests");
      return Fail(net::kErrFailed);
    }
    if (cross && web_document_ && mode_ == FetchMode::kNoCors) {
      if (!IsSimpleMethod(request_.method)) return Fail(net::kErrFailed);
      opaque_ = true;
    }
    cors_ = cross && web_document_ && mode_ == FetchMode::kCors;
    // The server hears whose document asks, as on the web: with each request to another origin
    // but a no-cors one's, and with each that may change something (neither GET nor HEAD). The
    // application's own documents, which keep their rules, send their origin the same way.
    const bool safe_method = request_.method == "GET" || request_.method == "HEAD";
    if (cors_ || (cross && mode_ != FetchMode::kNoCors) || !safe_method)
      request_.headers.SetHeader("Origin", header_origin_);
    if (cors_) {
      if (NeedsPreflight()) {
        preflighted_origin_ = request_.url.Origin();
        return Preflight();
      }
    }
    Load();
  }

  bool Credentialed() const { return request_.credentials_mode == kCredentialsInclude; }
  // Whether `url` is of another origin than the document's. An opaque document's origin is its
  // own alone: every URL is another's but what is made locally (data:, about:).
  bool IsCrossOrigin(const PageUrl& url) const {
    if (url.scheme() == kDataScheme || url.scheme() == kAboutScheme) return false;
    return opaque_document_ || url.Origin() != document_origin_;
  }
  // The load is over: a page's fetch leaves its owner's list, a beacon its owner's or the kept ones.
  void Done() {
    if (!beacon_) return owner_->Finish(id_);  // deletes this
    PageLoads::DropBeacon(owner_, this);         // deletes this
  }

  // The origin the server must allow: the document's, or "null" once a redirect went from one
  // other origin to another (the request's origin is then opaque).
  std::string RequestOrigin() const { return tainted_origin_ ? std::string("null") : header_origin_; }

  void RefuseCors(const std::string& why) {
    LOG(INFO) << "fetch of " << request_.url.spec() << " from " << document_origin_ << " refused: " << why;
    if (!owner_) return;
    owner_->frame_->LoadsConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError),
                                     "Access to fetch at '" + request_.url.spec() + "' from origin '" +
                                         document_origin_ + "' has been blocked by the cross-origin policy: " + why,
                                     0, owner_->frame_->LoadsCommittedUrl());
  }

  bool CheckUrl(const PageUrl& url) {
    // A beacon whose frame went follows what its factories load of the web, and nothing else.
    if (!owner_) return IsWebScheme(url.scheme()) && factories_.contains(url.scheme());
    factories_ = owner_->frame_->LoadsSubresourceFactories();
    if (owner_->frame_->LoadsMayRequest(url, factories_)) return true;
    owner_->frame_->LoadsReportRefusedRequest(url);
    return false;
  }

  bool NeedsPreflight() const {
    if (!IsSimpleMethod(request_.method)) return true;
    for (const auto& [name, value] : request_.headers.headers())
      if (Lower(name) != "origin" && !IsSafelistedRequestHeader(name, value)) return true;
    return false;
  }

  // Asks the server whether the request may go (OPTIONS with the method and header names).
  void Preflight() {
    ResourceRequest ask;
    ask.method = "OPTIONS";
    ask.url = request_.url;
    ask.request_initiator = request_.request_initiator;
    ask.site_for_cookies = request_.site_for_cookies;
    ask.credentials_mode = kCredentialsOmit;
    ask.referrer = request_.referrer;
    ask.referrer_policy = request_.referrer_policy;
    ask.headers.SetHeader("Origin", header_origin_);
    ask.headers.SetHeader("Access-Control-Request-Method", request_.method);
    std::vector<std::string> names;
    for (const auto& [name, value] : request_.headers.headers())
      if (Lower(name) != "origin" && !IsSafelistedRequestHeader(name, value)) names.push_back(Lower(name));
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
    if (!list.empty()) ask.headers.SetHeader("Access-Control-Request-Headers", list);
    auto found = factories_.find(request_.url.scheme());
    if (found == factories_.end()) return Fail(net::kErrFailed);
    LoadWholeBodyWithHeaders(
        found->second.get(), std::move(ask),
        base::BindOnce(
            [](base::WeakReference<Fetch> weak, std::vector<std::string> names, UrlLoadResult result,
               std::optional<PageUrl> redirect, base::RefPtr<HttpResponseHeaders> headers) {
              Fetch* fetch = weak.get();
              if (!fetch) return;
              const int code = headers ? headers->response_code() : 0;
              bool allowed = result.error == net::kOk && !redirect && code >= 200 && code < 300 &&
                             CorsAllows(headers.get(), fetch->header_origin_, fetch->Credentialed());
              const std::set<std::string> methods = HeaderTokens(headers.get(), "Access-Control-Allow-Methods");
              const std::set<std::string> allowed_headers =
                  HeaderTokens(headers.get(), "Access-Control-Allow-Headers");
              const bool wildcard = !fetch->Credentialed();
              if (allowed && !IsSimpleMethod(fetch->request_.method) &&
                  !methods.contains(Lower(fetch->request_.method)) && !(wildcard && methods.contains("*")))
                allowed = false;
              for (const std::string& name : names)
                if (allowed && !allowed_headers.contains(name) && !(wildcard && allowed_headers.contains("*")))
                  allowed = false;
              if (!allowed) return fetch->Fail(net::kErrFailed);
              fetch->Load();
            },
            weak_factory_.GetWeakReference(), std::move(names)),
        base::BindRepeating([](const RedirectInfo&) { return false; }));
  }

  void Load() {
    auto found = factories_.find(request_.url.scheme());
    if (found == factories_.end()) {
      // A scheme served by the URL loaders alone (about:, the engine's own): whole at once, with
      // the head when it is small.
      UrlLoadResult result = UrlLoaderRegistry::Get()->Load(request_.url);
      if (result.error != net::kOk) return Fail(result.error);
      std::string mime_type = result.mime_type;
      if (result.body.size() <= kFetchWholeBodyBytes) {
        whole_body_ = std::move(result.body);
        return SendHead(200, "OK", FetchResponseType::kBasic, nullptr, std::move(mime_type));
      }
      StreamedBodySender sender;
      if (!CreateStreamedBody(&sender, &body_)) return Fail(net::kErrInsufficientResources);
      WriteWholeBodyIntoPipe(std::move(sender), std::move(result));
      return SendHead(200, "OK", FetchResponseType::kBasic, nullptr, std::move(mime_type));
    }
    BodyPipeOptions options;
    options.on_redirect_with_head = base::BindRepeating(
        [](base::WeakReference<Fetch> weak, const RedirectInfo& redirect, const UrlResponseHead& head,
           FollowRedirectArgs* args) { return weak ? weak->OnRedirect(redirect, head, args) : false; },
        weak_factory_.GetWeakReference());
    // A small body that came whole goes with the head.
    options.whole_bytes = kFetchWholeBodyBytes;
    // The body's pipe comes with the head: a fetch waiting for a connection holds none.
    pump_ = PumpBodyIntoNewPipe(found->second.get(), request_, std::move(options),
                                base::BindOnce(
                                    [](base::WeakReference<Fetch> weak, BodyPipeResponse response) {
                                      if (Fetch* fetch = weak.get()) fetch->OnResponse(std::move(response));
                                    },
                                    weak_factory_.GetWeakReference()));
  }

  // Whether the load follows `redirect` (it stops otherwise, answering with the redirect). A web
  // document's request that has once been to another origin stays tainted by it: a no-cors
  // answer is opaque from then on, a cors one must be allowed by every server it passes (with an
  // opaque origin after a hop between two other origins), and a same-origin one fails.
  bool OnRedirect(const RedirectInfo& redirect, const UrlResponseHead& head, FollowRedirectArgs* args) {
    if (redirect_ != FetchRedirect::kFollow) return false;
    // The redirect itself is a response of the URL it came from: a cors request reads it only
    // when that server allows it.
    if (cors_ && !CorsAllows(head.headers.get(), RequestOrigin(), Credentialed())) {
      RefuseCors("the redirect from '" + request_.url.spec() + "' does not allow it");
      refused_ = true;
      return false;
    }
    if (!CheckUrl(redirect.new_url)) {
      refused_ = true;
      return false;
    }
    const std::string from = request_.url.Origin();
    request_.url = redirect.new_url;
    redirected_ = true;
    // The request as the network sends it on (a 303 asks with GET, without its body's headers).
    if (redirect.new_method != request_.method) {
      if (redirect.new_method == "GET" || redirect.new_method == "HEAD")
        for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                                 "Content-Location", "Origin"})
          request_.headers.RemoveHeader(name);
      request_.method = redirect.new_method;
    }
    const std::string to = request_.url.Origin();
    const bool cross = IsCrossOrigin(request_.url);
    if (cross && mode_ == FetchMode::kSameOrigin) {
      refused_ = true;
      return false;
    }
    if (!web_document_) return true;
    if (mode_ == FetchMode::kCors && to != from && from != document_origin_) tainted_origin_ = true;
    if (!cross) {
      // Back at the document's origin, a request that went elsewhere stays what it became.
      if (cors_) {
        request_.headers.SetHeader("Origin", RequestOrigin());
        args->modified_headers.SetHeader("Origin", RequestOrigin());
      }
      return true;
    }
    if (mode_ == FetchMode::kNoCors) {
      if (!IsSimpleMethod(redirect.new_method)) {
        refused_ = true;
        return false;
      }
      opaque_ = true;
      return true;
    }
    if (mode_ != FetchMode::kCors) return true;
    cors_ = true;
    // What needed asking first was asked of one origin only: a redirect to another is not sent.
    if (NeedsPreflight() && preflighted_origin_ != to) {
      RefuseCors("the redirect to '" + request_.url.spec() + "' would need a preflight");
      refused_ = true;
      return false;
    }
    request_.headers.SetHeader("Origin", RequestOrigin());
    args->modified_headers.SetHeader("Origin", RequestOrigin());
    return true;
  }

  void OnResponse(BodyPipeResponse response) {
    // The load runs on by itself from here: the reading ends hold it.
    pump_.reset();
    body_ = std::move(response.body);
    whole_body_ = std::move(response.whole_body);
    if (response.redirect) {
      if (redirect_ != FetchRedirect::kManual) return Fail(refused_ ? net::kErrAccessDenied : net::kErrFailed);
      body_.reset();
      whole_body_.reset();
      return SendHead(0, std::string(), FetchResponseType::kOpaqueRedirect, nullptr);
    }
    if (response.error != net::kOk) return Fail(response.error);
    const HttpResponseHeaders* headers = response.head.headers.get();
    if (opaque_) {
      // A style sheet of another origin is applied, so its body goes to the page when it is one:
      // text/css as the server says; anything else (a document, a script the page could not
      // read) fails the sheet's load.
      std::string mime_type = response.head.mime_type, charset;
      if (headers) headers->GetMimeTypeAndCharset(&mime_type, &charset);
      if (style_sheet_ && Lower(mime_type) != "text/css") {
        body_.reset();
        whole_body_.reset();
        return Fail(net::kErrFailed);
      }
      if (media_) {
        // The player needs where the bytes lie; the page hears nothing of them.
        base::RefPtr<HttpResponseHeaders> placing = HttpResponseHeaders::FromStatusCode(headers ? headers->response_code() : 200);
        if (headers)
          for (const auto& [name, value] : headers->lines()) {
            const std::string lower = Lower(name);
            if (lower == "content-range" || lower == "content-length" || lower == "accept-ranges" ||
                lower == "content-type")
              placing->AddHeader(name, value);
          }
        return SendHead(placing->response_code(), std::string(), FetchResponseType::kOpaque, placing.get());
      }
      if (!style_sheet_) {
        body_.reset();
        whole_body_.reset();
      }
      return SendHead(0, std::string(), FetchResponseType::kOpaque, nullptr);
    }
    if (cors_ && !CorsAllows(headers, RequestOrigin(), Credentialed())) {
      RefuseCors("no Access-Control-Allow-Origin for '" + RequestOrigin() + "'");
      return Fail(net::kErrFailed);
    }
    SendHead(headers ? headers->response_code() : 200, StatusText(headers),
             cors_ ? FetchResponseType::kCors : FetchResponseType::kBasic, headers,
             headers ? std::nullopt : std::optional<std::string>(response.head.mime_type));
  }

  // The head (with the body's reading ends, when there is a body); the fetch is then done here.
  void SendHead(int32_t status, const std::string& status_text, FetchResponseType type,
                const HttpResponseHeaders* headers, std::optional<std::string> mime_type = std::nullopt) {
    if (beacon_) {
      // Nobody reads a beacon's answer: its body's ends close, which ends its load.
      body_.reset();
      whole_body_.reset();
      return Done();  // deletes this
    }
    std::vector<std::pair<std::string, std::string>> lines;
    if (headers) {
      const std::set<std::string> exposed = HeaderTokens(headers, "Access-Control-Expose-Headers");
      for (const auto& [name, value] : headers->lines()) {
        const std::string lower = Lower(name);
        if (lower == "set-cookie" || lower == "set-cookie2") continue;
        if (type == FetchResponseType::kCors && !IsExposedResponseHeader(name, exposed, Credentialed())) continue;
        lines.emplace_back(name, value);
      }
    } else if (mime_type && !mime_type->empty()) {
      lines.emplace_back("Content-Type", *mime_type);
    }
    if (lines.size() > kMaxFetchHeaders) lines.resize(kMaxFetchHeaders);
    PayloadWriter payload;
    payload.I32(id_).I32(status).String(status_text).String(request_.url.spec()).Bool(redirected_);
    payload.I32(static_cast<int32_t>(type)).U32(static_cast<uint32_t>(lines.size()));
    for (const auto& [name, value] : lines) payload.String(name).String(value);
    payload.Bool(body_.is_valid());
    if (body_.is_valid()) {
      body_.Write(&payload);
    } else {
      payload.Bool(whole_body_.has_value());
      if (whole_body_) payload.String(*whole_body_);
    }
    owner_->Send(kFetchResponseMethod, std::move(payload));
    owner_->Finish(id_);  // deletes this
  }

  void Fail(int32_t error) {
    if (beacon_) {
      LOG(INFO) << "beacon to " << request_.url.spec() << " failed: " << net::ErrorToString(error);
      return Done();  // deletes this
    }
    PayloadWriter payload;
    payload.I32(id_).I32(error == net::kOk ? net::kErrFailed : error);
    owner_->Send(kFetchCompleteMethod, std::move(payload));
    owner_->Finish(id_);  // deletes this
  }

  // Null once a beacon's document went.
  PageLoads* owner_;
  const int32_t id_;
  bool beacon_ = false;
  size_t beacon_bytes_ = 0;
  ResourceRequest request_;
  LoaderFactoryMap factories_;
  FetchMode mode_ = FetchMode::kCors;
  bool style_sheet_ = false;  // a kNoCorsStyle load
  bool media_ = false;        // a kNoCorsMedia load
  FetchRedirect redirect_ = FetchRedirect::kFollow;
  std::string document_origin_;
  // The document's origin as the server hears it ("null" for a file: document).
  std::string header_origin_;
  bool web_document_ = false;
  bool opaque_document_ = false;
  bool cors_ = false;
  bool opaque_ = false;
  bool redirected_ = false;
  bool refused_ = false;
  bool tainted_origin_ = false;
  // The origin a preflight was made for (empty for none).
  std::string preflighted_origin_;
  // The reading ends of the body's pipe, until they go with the head; or the body itself, when it
  // came whole with the head.
  StreamedBody body_;
  std::optional<std::string> whole_body_;
  // The load, until its head comes.
  base::WeakReference<BodyPumpControl> pump_;
  // The throttles, until they let the request start.
  std::unique_ptr<RequestThrottleRun> throttle_run_;
  base::WeakReferenceFactory<Fetch> weak_factory_{this};
};

class PageLoads::SessionSocketSlot {
 public:
  enum class Refusal { kNone, kSession, kPage };
  // A slot of `context`'s for a socket of `page`, or null (and why in `refusal`) when the session's
  // sockets or the page's are as many as they may be.
  static std::shared_ptr<SessionSocketSlot> Take(const BrowserContext* context, const void* page,
                                                 Refusal* refusal) {
    size_t& count = Counts()[context];
    size_t& page_count = PageCounts()[page];
    *refusal = count >= kMaxSessionWebSockets ? Refusal::kSession
               : page_count >= kMaxPageWebSockets ? Refusal::kPage
                                                  : Refusal::kNone;
    if (*refusal != Refusal::kNone) {
      if (count == 0) Counts().erase(context);
      if (page_count == 0) PageCounts().erase(page);
      return nullptr;
    }
    ++count;
    ++page_count;
    return std::make_shared<SessionSocketSlot>(context, page);
  }
  SessionSocketSlot(const BrowserContext* context, const void* page) : context_(context), page_(page) {}
  ~SessionSocketSlot() {
    auto found = Counts().find(context_);
    if (found != Counts().end() && --found->second == 0) Counts().erase(found);
    auto on_page = PageCounts().find(page_);
    if (on_page != PageCounts().end() && --on_page->second == 0) PageCounts().erase(on_page);
  }
  SessionSocketSlot(const SessionSocketSlot&) = delete;
  SessionSocketSlot& operator=(const SessionSocketSlot&) = delete;

 private:
  // The browser's main thread only.
  static std::map<const BrowserContext*, size_t>& Counts() {
    static auto* counts = new std::map<const BrowserContext*, size_t>;
    return *counts;
  }
  static std::map<const void*, size_t>& PageCounts() {
    static auto* counts = new std::map<const void*, size_t>;
    return *counts;
  }
  const BrowserContext* context_;
  const void* page_;
};

PageLoads::Socket::~Socket() { net_log.EndEventWithNetErrorCode(kNetLogEventRequestAlive, net_error); }

PageLoads::PageLoads(LoadsFrame* frame) : frame_(frame) {}
PageLoads::~PageLoads() { KeepBeaconsGoing(); }

bool PageLoads::Handles(uint32_t method) {
  return (method >= kStartFetchMethod && method <= kWebSocketPipeMethod) || method == kSendBeaconMethod;
}

std::map<PageLoads::Fetch*, std::unique_ptr<PageLoads::Fetch>>& PageLoads::KeptBeacons() {
  static auto* kept = new std::map<Fetch*, std::unique_ptr<Fetch>>;  // the browser's main thread only
  return *kept;
}

size_t PageLoads::kept_beacon_count() { return KeptBeacons().size(); }

void PageLoads::KeepBeaconsGoing() {
  for (auto& [fetch, owned] : beacons_) {
    fetch->Detach();
    KeptBeacons()[fetch] = std::move(owned);
  }
  beacons_.clear();
  beacon_bytes_ = 0;
}

void PageLoads::DropBeacon(PageLoads* owner, Fetch* fetch) {
  if (!owner) {
    KeptBeacons().erase(fetch);
    return;
  }
  owner->beacon_bytes_ -= std::min(owner->beacon_bytes_, fetch->beacon_bytes());
  owner->beacons_.erase(fetch);
}

void PageLoads::DocumentChanged() {
  KeepBeaconsGoing();
  fetches_.clear();
  sockets_.clear();
}

void PageLoads::Finish(int32_t id) { fetches_.erase(id); }

void PageLoads::Send(uint32_t method, PayloadWriter payload) { frame_->LoadsSend(method, std::move(payload)); }

std::string PageLoads::DocumentOrigin() const { return frame_->LoadsDocumentOrigin(); }


bool PageLoads::OnMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) {
  switch (method) {
    case kStartFetchMethod:
      return StartFetch(payload);
    case kSendBeaconMethod:
      return SendBeacon(payload, std::move(responder));
    case kCancelFetchMethod: {
      int32_t id = 0;
      if (!payload.I32(&id) || !payload.AtEnd()) return false;
      fetches_.erase(id);
      return true;
    }
    case kGetCookiesMethod: {
      if (!payload.AtEnd()) return false;
      std::string line;
      if (net::CookieStore* store = CookieStoreOf(frame_)) {
        net::CookieOptions options;
        options.include_httponly = false;
        line = store->GetCookieHeader(frame_->LoadsCommittedUrl(), options);
      }
      PayloadWriter reply;
      reply.String(line);
      responder.Reply(reply.TakeBytes());
      return true;
    }
    case kSetCookieMethod: {
      std::string line;
      if (!payload.String(&line) || !payload.AtEnd()) return false;
      if (net::CookieStore* store = CookieStoreOf(frame_)) {
        net::CookieOptions options;
        options.include_httponly = false;
        store->SetCookieFromLine(frame_->LoadsCommittedUrl(), line, options);
      }
      return true;
    }
    case kWebSocketConnectMethod:
      return ConnectWebSocket(payload);
    case kWebSocketSendMethod: {
      int32_t id = 0;
      bool binary = false;
      std::string data;
      if (!payload.I32(&id) || !payload.Bool(&binary) || !payload.String(&data) || !payload.AtEnd() ||
          data.size() > kMaxPageWebSocketMessageBytes)
        return false;
      if (auto found = sockets_.find(id); found != sockets_.end() && found->second.connection) {
        Socket& socket = found->second;
        if (!TakeSocketRoom(socket.buffered.get(), data.size())) {
          OverflowWebSocket(id);
          return true;
        }
        socket.connection->Send(binary, std::move(data));
      }
      return true;
    }
    case kWebSocketCloseMethod: {
      int32_t id = 0, code = 0;
      std::string reason;
      if (!payload.I32(&id) || !payload.I32(&code) || !payload.String(&reason) || !payload.AtEnd() ||
          !IsPageClose(code, reason))
        return false;
      // The page's own count of what waits passed the bound (as ours would): the socket ends.
      if (code == net::kWebSocketCloseTooBig) {
        OverflowWebSocket(id);
        return true;
      }
      if (auto found = sockets_.find(id); found != sockets_.end()) {
        if (found->second.connection) {
          found->second.connection->Close(code, std::move(reason));
        } else {
          // Closed while its handshake waits for the hooks: it never connects.
          sockets_.erase(found);
          PayloadWriter closed;
          closed.I32(id).Bool(false).I32(1006).String("");
          Send(kWebSocketClosedMethod, std::move(closed));
        }
      }
      return true;
    }
    case kWebSocketConsumedMethod: {
      int32_t id = 0;
      uint32_t messages = 0;
      uint64_t bytes = 0;
      if (!payload.I32(&id) || !payload.U32(&messages) || !payload.U64(&bytes) || !payload.AtEnd()) return false;
      if (auto found = sockets_.find(id); found != sockets_.end() && found->second.connection)
        found->second.connection->Consumed(messages, bytes);
      return true;
    }
    case kWebSocketPipeMethod: {
      int32_t id = 0;
      ipc::core::IpcHandle pipe = 0;
      if (!payload.I32(&id) || !payload.Handle(&pipe) || !payload.AtEnd()) {
        if (pipe) ipc::core::Close(pipe);
        return false;
      }
      return TakeWebSocketPipe(id, pipe);
    }
    case kLocalStorageMethod: {
      int32_t operation = 0;
      std::string key, value;
      uint32_t index = 0;
      if (!payload.I32(&operation) || !payload.String(&key) || !payload.String(&value) || !payload.U32(&index) ||
          !payload.AtEnd() || operation < 0 || operation > static_cast<int32_t>(StorageOperation::kClear))
        return false;
      RunLocalStorage(operation, key, value, index, std::move(responder));
      return true;
    }
  }
  return false;
}

bool PageLoads::StartFetch(PayloadReader& payload) {
  int32_t id = 0, mode = 0, credentials = 0, redirect = 0, referrer_policy = 0;
  std::string method, url;
  uint32_t count = 0;
  if (!payload.I32(&id) || !payload.String(&method) || !payload.String(&url) || !payload.U32(&count) ||
      count > kMaxFetchHeaders)
    return false;
  // The page's script checked these; text that could change the request's lines is a broken renderer's.
  if (!IsToken(method)) return false;
  ResourceRequest request;
  request.method = method;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name, value;
    if (!payload.String(&name) || !payload.String(&value) || !IsToken(name) || !IsHeaderValue(value)) return false;
    if (IsForbiddenRequestHeader(name)) continue;
    // A name given twice is sent once, its values joined.
    if (const std::string* had = request.headers.GetHeader(name)) value = *had + ", " + value;
    request.headers.SetHeader(name, value);
  }
  bool has_body = false;
  std::string body;
  if (!payload.Bool(&has_body) || !payload.String(&body) || !payload.I32(&mode) || !payload.I32(&credentials) ||
      !payload.I32(&redirect) || !payload.I32(&referrer_policy) || !payload.AtEnd() || mode < 0 ||
      mode > static_cast<int32_t>(FetchMode::kNoCorsMedia) || credentials < 0 ||
      credentials > static_cast<int32_t>(FetchCredentials::kInclude) || redirect < 0 ||
      redirect > static_cast<int32_t>(FetchRedirect::kManual) || referrer_policy < 0 ||
      referrer_policy > kReferrerPolicyLast || fetches_.contains(id))
    return false;
  auto fetch = std::make_unique<Fetch>(this, id);
  Fetch* started = fetch.get();
  fetches_[id] = std::move(fetch);
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed) {
    PayloadWriter failed;
    failed.I32(id).I32(net::kErrInvalidUrl);
    Send(kFetchCompleteMethod, std::move(failed));
    fetches_.erase(id);
    return true;
  }
  if (has_body) {
    request.body = base::MakeRefCounted<UploadBody>();
    request.body->AppendBytes({body.begin(), body.end()});
  }
  FillPageRequest(&request, *parsed, referrer_policy, credentials, mode);
  // The fetch's challenges go to the embedder's login handler, as the frame's navigations' do.
  if (!request.trusted_params) request.trusted_params.emplace();
  if (!request.trusted_params->observer) request.trusted_params->observer = frame_->LoadsLoginObserver()->Clone();
  started->Start(std::move(request), static_cast<FetchMode>(mode), static_cast<FetchRedirect>(redirect));
  return true;
}

void PageLoads::FillPageRequest(ResourceRequest* request, const PageUrl& url, int32_t referrer_policy,
                                int32_t credentials, int32_t mode) {
  request->url = url;
  request->request_initiator = DocumentOrigin();
  request->frame_process_id = frame_->LoadsRendererProcessId();
  request->frame_routing_id = frame_->LoadsRoutingId();
  if (std::optional<std::string> top = frame_->LoadsMainFrameUrl())
    if (std::optional<PageUrl> site = PageUrl::Parse(*top)) request->site_for_cookies = *site;
  if (std::optional<PageUrl> referrer = PageUrl::Parse(frame_->LoadsCommittedUrl());
      referrer && IsWebScheme(referrer->scheme()))
    request->referrer = *referrer;
  request->referrer_policy = referrer_policy;
  request->credentials_mode = credentials;
  request->mode = mode;
}

bool PageLoads::SendBeacon(PayloadReader& payload, ChannelResponder responder) {
  std::string url, type, body;
  bool has_body = false;
  if (!payload.String(&url) || !payload.String(&type) || !payload.Bool(&has_body) || !payload.String(&body) ||
      !payload.AtEnd() || !IsHeaderValue(type) || body.size() > kMaxBeaconBytes)
    return false;
  const auto answer = [&](bool taken) {
    PayloadWriter reply;
    reply.Bool(taken);
    responder.Reply(reply.TakeBytes());
    return true;
  };
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed || !IsWebScheme(parsed->scheme())) return answer(false);
  if (beacon_bytes_ + body.size() > kMaxBeaconBytes) {
    frame_->LoadsConsoleMessage(static_cast<int32_t>(ConsoleLevel::kWarning),
                                "navigator.sendBeacon: the beacons under way hold " + std::to_string(beacon_bytes_) +
                                    " bytes; " + std::to_string(body.size()) + " more would pass the " +
                                    std::to_string(kMaxBeaconBytes) + " bytes they may",
                                0, frame_->LoadsCommittedUrl());
    return answer(false);
  }
  ResourceRequest request;
  request.method = "POST";
  if (!type.empty()) request.headers.SetHeader("Content-Type", type);
  if (has_body) {
    request.body = base::MakeRefCounted<UploadBody>();
    request.body->AppendBytes({body.begin(), body.end()});
  }
  // A body of a type a form could send goes as a form would; any other type asks the server first.
  const FetchMode mode =
      type.empty() || IsSafelistedRequestHeader("Content-Type", type) ? FetchMode::kNoCors : FetchMode::kCors;
  FillPageRequest(&request, *parsed, kReferrerPolicyDefault, static_cast<int32_t>(FetchCredentials::kInclude),
                  static_cast<int32_t>(mode));
  std::unique_ptr<Fetch> beacon = Fetch::Beacon(this, body.size());
  Fetch* started = beacon.get();
  beacons_[started] = std::move(beacon);
  beacon_bytes_ += body.size();
  answer(true);
  started->Start(std::move(request), mode, FetchRedirect::kFollow);
  return true;
}

namespace {

net::HttpAuthChallengeInfo ChallengeOf(const net::HttpResponseHead& head, const PageUrl& url) {
  net::HttpAuthChallengeInfo info;
  info.is_proxy = head.status_code == 407;
  std::vector<std::string> values;
  for (const auto& [name, value] : head.headers)
    if (net::EqualsIgnoringAsciiCase(name, info.is_proxy ? "proxy-authenticate" : "www-authenticate"))
      values.push_back(value);
  net::HttpAuthChallenge challenge;
  net::ChooseAuthChallenge(values, &challenge);
  info.challenger_scheme = url.scheme() == "wss" ? "https" : "http";
  info.challenger_host = url.host();
  if (const size_t colon = info.challenger_host.rfind(':');
      colon != std::string::npos && info.challenger_host.find(']', colon) == std::string::npos) {
    info.challenger_port = static_cast<uint16_t>(std::atoi(info.challenger_host.c_str() + colon + 1));
    info.challenger_host.resize(colon);
  } else {
    info.challenger_port = url.scheme() == "wss" ? 443 : 80;
  }
  info.scheme = challenge.scheme;
  info.realm = challenge.Param("realm");
  info.head = head;
  return info;
}

base::RefPtr<HttpResponseHeaders> HeadersOf(const net::HttpResponseHead& head) {
  auto headers = base::MakeRefCounted<HttpResponseHeaders>(head.status_line);
  for (const auto& [name, value] : head.headers) headers->AddHeader(name, value);
  return headers;
}

}  // namespace

bool PageLoads::ConnectWebSocket(PayloadReader& payload) {
  int32_t id = 0;
  std::string url, protocols;
  if (!payload.I32(&id) || !payload.String(&url) || !payload.String(&protocols) || !payload.AtEnd() ||
      sockets_.contains(id) || protocols.find_first_of("\r\n") != std::string::npos)
    return false;
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  auto refuse = [&] {
    PayloadWriter closed;
    closed.I32(id).Bool(false).I32(1006).String("");
    Send(kWebSocketClosedMethod, std::move(closed));
    return true;
  };
  if (!parsed || (parsed->scheme() != "ws" && parsed->scheme() != "wss")) return refuse();
  if (!frame_->LoadsMayRequest(*parsed, frame_->LoadsSubresourceFactories())) {
    LOG(WARNING) << "frame " << frame_->LoadsRoutingId() << " may not connect to " << parsed->spec();
    return refuse();
  }
  SessionSocketSlot::Refusal refusal = SessionSocketSlot::Refusal::kNone;
  std::shared_ptr<SessionSocketSlot> slot =
      SessionSocketSlot::Take(frame_->LoadsBrowserContext(), frame_->LoadsPageKey(), &refusal);
  if (!slot) {
    const std::string error =
        "WebSocket connection to '" + parsed->spec() + "' failed: " +
        (refusal == SessionSocketSlot::Refusal::kSession
             ? "the session has " + std::to_string(kMaxSessionWebSockets) + " WebSockets open, as many as it may"
             : "the page has " + std::to_string(kMaxPageWebSockets) + " WebSockets open, as many as one page may");
    LOG(WARNING) << error;
    frame_->LoadsConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError), error, 0, std::string());
    return refuse();
  }
  // The handshake is a request of the session's network context: its proxies, TLS settings, name
  // lookups, certificate verifier, cookies and user agent.
  net::WebSocketClient::Params params;
  params.url = parsed->spec();
  params.max_message_bytes = kMaxPageWebSocketMessageBytes;
  // What the page has not taken holds the socket's reading (the renderer reports it).
  params.consumer_acknowledges = true;
  // What left for the server comes off the socket's bufferedAmount, with the next message when
  // one comes soon.
  params.report_sent = true;
  params.sent_report_delay = base::TimeDelta::FromMilliseconds(kWebSocketSentReportDelayMs);
  // The handshake's headers as they go, for the network log.
  params.report_request = true;
  ResourceRequest request;
  request.url = *parsed;
  request.headers.SetHeader("Origin", OriginHeaderValue(DocumentOrigin()));
  if (!protocols.empty()) request.headers.SetHeader("Sec-WebSocket-Protocol", protocols);
  std::string http = parsed->spec();
  http.replace(0, parsed->scheme().size(), parsed->scheme() == "wss" ? "https" : "http");
  StoragePartition* partition = StoragePartition::ForContext(frame_->LoadsBrowserContext());
  if (NetworkContext* network = partition ? partition->GetNetworkContext() : nullptr) {
    params.proxies = net::ResolveProxy(network->proxy_config(), http).servers;
    params.tls.version_min = network->ssl_config().version_min;
    params.tls.version_max = network->ssl_config().version_max;
    params.tls.disabled_cipher_suites = network->ssl_config().disabled_cipher_suites;
    params.host_lookup = network->GetHostLookup();
    params.verifier = network->GetCertificateVerifyHook();
    const std::string cookies = network->GetCookieStore()->GetCookieHeader(http, net::CookieOptions::MakeAllInclusive());
    if (!cookies.empty()) request.cors_exempt_headers.SetHeader("Cookie", cookies);
    if (!network->params().user_agent.empty())
      request.cors_exempt_headers.SetHeader("User-Agent", network->params().user_agent);
  }
  request.request_initiator = DocumentOrigin();
  if (std::optional<std::string> top = frame_->LoadsMainFrameUrl())
    if (std::optional<PageUrl> site = PageUrl::Parse(*top)) request.site_for_cookies = *site;
  const uint64_t serial = ++last_socket_serial_;
  Socket& socket = sockets_[id];
  socket.net_log = net::NetLogWithSource::Make(net::NetLog::Get(), kNetLogSourceUrlRequest);
  socket.net_log.BeginEvent(kNetLogEventRequestAlive, [&params] {
    Json::Value value(Json::objectValue);
    value["url"] = params.url;
    value["method"] = "GET";
    return value;
  });
  // Its frames go under the same source.
  params.net_log = socket.net_log;
  // Until its handshake ends one way or the other, a socket that goes was given up.
  socket.net_error = net::kErrAborted;
  socket.slot = std::move(slot);
  socket.serial = serial;
  socket.params = std::move(params);
  // The headers as they go without hooks: the page's, then the network's own not named by them.
  HttpRequestHeaders direct = request.headers;
  for (const auto& [name, value] : request.cors_exempt_headers.headers())
    if (!direct.GetHeader(name)) direct.SetHeader(name, value);
  std::unique_ptr<WebSocketHandshakeWatcher> watcher = frame_->LoadsWatchWebSocketHandshake(
      std::move(request),
      base::BindOnce(
          [](base::WeakReference<PageLoads> weak, int32_t id, uint64_t serial, int32_t error,
             HttpRequestHeaders headers, bool header_client) {
            if (PageLoads* loads = weak.get())
              loads->OnWebSocketHandshakeReady(id, serial, error, std::move(headers), header_client);
          },
          weak_factory_.GetWeakReference(), id, serial));
  auto found = sockets_.find(id);
  // Refused at once: the watcher goes with the refusal.
  if (found == sockets_.end() || found->second.serial != serial) return true;
  found->second.watcher = std::move(watcher);
  if (!found->second.watcher) StartWebSocketConnection(id, std::move(direct), false);
  return true;
}

void PageLoads::OnWebSocketHandshakeReady(int32_t id, uint64_t serial, int32_t error, HttpRequestHeaders headers,
                                          bool header_client) {
  auto found = sockets_.find(id);
  if (found == sockets_.end() || found->second.serial != serial || found->second.connection) return;
  if (error != net::kOk) {
    LOG(INFO) << "WebSocket to " << found->second.params.url << " refused by the request hooks";
    found->second.net_error = error;
    sockets_.erase(found);
    PayloadWriter closed;
    closed.I32(id).Bool(false).I32(1006).String("");
    Send(kWebSocketClosedMethod, std::move(closed));
    return;
  }
  StartWebSocketConnection(id, std::move(headers), header_client);
}

void PageLoads::StartWebSocketConnection(int32_t id, HttpRequestHeaders headers, bool header_client) {
  auto found = sockets_.find(id);
  if (found == sockets_.end()) return;
  Socket& socket = found->second;
  socket.params.headers = headers.headers();
  socket.params.ask_headers = header_client;
  socket.connection = std::make_unique<net::WebSocketClient>(
      socket.params, [weak = weak_factory_.GetWeakReference(), id](net::WebSocketClient::Event event) {
        if (PageLoads* loads = weak.get()) loads->OnWebSocketEvent(id, std::move(event));
      });
}

void PageLoads::OnWebSocketEvent(int32_t id, net::WebSocketClient::Event event) {
  auto found = sockets_.find(id);
  if (found == sockets_.end()) return;
  Socket& socket = found->second;
  using Event = net::WebSocketClient::Event;
  if (event.kind == Event::kRequestSent) {
    socket.net_log.AddEvent(kNetLogEventSendRequestHeaders, net::NetLogPhase::kNone, [&event] {
      Json::Value value(Json::objectValue);
      value["line"] = event.data;
      Json::Value& headers = value["headers"] = Json::Value(Json::arrayValue);
      for (const auto& [name, header] : event.headers) headers.append(name + ": " + header);
      return value;
    });
    return;
  }
  if (event.kind == Event::kRefused || event.kind == Event::kOpened) {
    socket.net_log.AddEvent(kNetLogEventReadResponseHeaders, net::NetLogPhase::kNone, [&event] {
      Json::Value value(Json::objectValue);
      Json::Value& headers = value["headers"] = Json::Value(Json::arrayValue);
      headers.append(event.response.status_line);
      for (const auto& [name, header] : event.response.headers) headers.append(name + ": " + header);
      return value;
    });
    // The handshake is done at the upgrade; a refusal's reason comes with the close.
    if (event.kind == Event::kOpened) socket.net_error = net::kOk;
  }
  if (socket.held) {
    socket.waiting.push_back(std::move(event));
    return;
  }
  const uint64_t serial = socket.serial;
  // The watcher's answers run in tasks of their own: the watcher that gives one may be dropped by it.
  auto post = [weak = weak_factory_.GetWeakReference(), id, serial](void (PageLoads::*method)(int32_t, uint64_t, int32_t),
                                                                    int32_t error) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce(
            [](base::WeakReference<PageLoads> weak, int32_t id, uint64_t serial,
               void (PageLoads::*method)(int32_t, uint64_t, int32_t), int32_t error) {
              if (PageLoads* loads = weak.get()) (loads->*method)(id, serial, error);
            },
            weak, id, serial, method, error));
  };
  switch (event.kind) {
    case Event::kSendingHeaders: {
      if (!socket.watcher) return socket.connection->ProvideHeaders(net::kOk, std::move(event.headers));
      HttpRequestHeaders headers;
      for (const auto& [name, value] : event.headers) headers.SetHeader(name, value);
      socket.watcher->BeforeSendHeaders(
          std::move(headers),
          base::BindOnce(
              [](base::WeakReference<PageLoads> weak, int32_t id, uint64_t serial, int32_t error,
                 HttpRequestHeaders headers) {
                base::GetCurrentSequencedTaskRunner()->PostTask(
                    base::SourceLocation::Current(),
                    base::BindOnce(
                        [](base::WeakReference<PageLoads> weak, int32_t id, uint64_t serial, int32_t error,
                           HttpRequestHeaders headers) {
                          PageLoads* loads = weak.get();
                          if (!loads) return;
                          auto found = loads->sockets_.find(id);
                          if (found == loads->sockets_.end() || found->second.serial != serial ||
                              !found->second.connection)
                            return;
                          found->second.connection->ProvideHeaders(error, headers.headers());
                        },
                        weak, id, serial, error, std::move(headers)));
              },
              weak_factory_.GetWeakReference(), id, serial));
      return;
    }
    case Event::kRefused:
      StoreWebSocketCookies(socket.params.url, event.response);
      if (socket.watcher && (event.response.status_code == 401 || event.response.status_code == 407)) {
        PageUrl url = *PageUrl::Parse(socket.params.url);
        socket.held = true;
        // This connection cannot send credentials again: answered either way, the refusal stands.
        socket.watcher->AuthRequired(
            ChallengeOf(event.response, url), HeadersOf(event.response), event.remote_endpoint,
            base::BindOnce([](decltype(post) post,
                              std::optional<net::HttpCredentials>) { post(&PageLoads::OnWebSocketAuthAnswered, net::kOk); },
                           post));
      }
      return;
    case Event::kOpened:
      StoreWebSocketCookies(socket.params.url, event.response);
      if (socket.watcher) {
        socket.held = true;
        const std::string endpoint = event.remote_endpoint;
        auto headers = HeadersOf(event.response);
        socket.waiting.push_back(std::move(event));
        socket.watcher->ConnectionEstablished(
            std::move(headers), endpoint,
            base::BindOnce([](decltype(post) post, int32_t error) { post(&PageLoads::OnWebSocketProceed, error); }, post));
        return;
      }
      break;
    default:
      break;
  }
  const bool opened = event.kind == Event::kOpened;
  DeliverWebSocketEvent(id, std::move(event));
  if (opened) SendWebSocketEventsDirectly(id);
}

void PageLoads::DeliverWebSocketEvent(int32_t id, net::WebSocketClient::Event event) {
  using Event = net::WebSocketClient::Event;
  PayloadWriter payload;
  payload.I32(id);
  switch (event.kind) {
    case Event::kOpened:
      if (auto found = sockets_.find(id); found != sockets_.end()) found->second.opened = true;
      payload.String(event.data);
      return Send(kWebSocketOpenedMethod, std::move(payload));
    case Event::kMessage: {
      auto found = sockets_.find(id);
      if (found == sockets_.end()) return;
      payload.U64(TakeSentBytes(found->second.buffered.get(), event.sent_bytes)).Bool(event.binary).String(event.data);
      return Send(kWebSocketMessageMethod, std::move(payload));
    }
    case Event::kSent: {
      auto found = sockets_.find(id);
      if (found == sockets_.end()) return;
      payload.U64(TakeSentBytes(found->second.buffered.get(), event.sent_bytes));
      return Send(kWebSocketSentMethod, std::move(payload));
    }
    case Event::kClosed:
      if (auto found = sockets_.find(id); found != sockets_.end() && !found->second.opened) {
        const int32_t why = event.net_error != net::kOk ? event.net_error : net::kErrConnectionClosed;
        found->second.net_error = why;
        if (found->second.watcher) found->second.watcher->Finished(why);
      }
      payload.Bool(event.clean).I32(event.code).String(event.reason);
      Send(kWebSocketClosedMethod, std::move(payload));
      sockets_.erase(id);
      return;
    default:
      return;
  }
}

void PageLoads::OnWebSocketProceed(int32_t id, uint64_t serial, int32_t error) {
  auto found = sockets_.find(id);
  if (found == sockets_.end() || found->second.serial != serial || !found->second.held) return;
  if (error != net::kOk) {
    LOG(INFO) << "WebSocket to " << found->second.params.url << " dropped by the request hooks";
    found->second.net_error = error;
    return FailWebSocket(id);
  }
  found->second.held = false;
  // The upgrade first, then what came while it was held, as long as the socket lasts.
  std::deque<net::WebSocketClient::Event> waiting = std::move(found->second.waiting);
  for (net::WebSocketClient::Event& event : waiting) {
    if (!sockets_.contains(id)) return;
    DeliverWebSocketEvent(id, std::move(event));
  }
  SendWebSocketEventsDirectly(id);
}

void PageLoads::SendWebSocketEventsDirectly(int32_t id) {
  auto found = sockets_.find(id);
  if (found == sockets_.end() || !found->second.opened || found->second.held || !found->second.waiting.empty() ||
      !found->second.connection)
    return;
  // From the upgrade on, a message or a sent report goes from the network loop onto the frame
  // channel itself, with no hop through this sequence (which adds nothing to either); the rest of
  // the socket's events still come here.
  ChannelDirectSender sender = frame_->LoadsDirectSender();
  if (!sender) return;
  found->second.connection->SetDirectEvents(
      [sender, id, buffered = found->second.buffered](net::WebSocketClient::Event& event) {
        PayloadWriter payload;
        payload.I32(id);
        const bool message = event.kind == net::WebSocketClient::Event::kMessage;
        if (!message && event.kind != net::WebSocketClient::Event::kSent) return false;
        // Taken off only once the report went: one refused comes here and is taken off then.
        const uint64_t sent = std::min(buffered->load(), event.sent_bytes);
        payload.U64(sent);
        if (message) payload.Bool(event.binary).String(event.data);
        if (!sender.Send(message ? kWebSocketMessageMethod : kWebSocketSentMethod, std::move(payload))) return false;
        TakeSentBytes(buffered.get(), sent);
        return true;
      });
}

bool PageLoads::TakeWebSocketPipe(int32_t id, ipc::core::IpcHandle pipe) {
  auto found = sockets_.find(id);
  // A socket that ended meanwhile (or of the document before this one): its pipe just closes.
  if (found == sockets_.end() || !found->second.connection) {
    ipc::core::Close(pipe);
    return true;
  }
  Socket& socket = found->second;
  // The renderer sends it once, after the socket's WebSocketOpened.
  if (!socket.opened || socket.pipe) {
    ipc::core::Close(pipe);
    return false;
  }
  // Everything the renderer sent for the socket on the channel ran before this: what it sends on
  // the pipe is read from now on, in its order after them.
  socket.pipe = std::make_unique<SocketPipe>(
      pipe, socket.connection->MakeLoopWriter(), socket.buffered, frame_->LoadsRendererInChild(),
      base::BindOnce(
          [](base::WeakReference<PageLoads> weak, int32_t id, uint64_t serial, int32_t end, std::string why) {
            if (PageLoads* loads = weak.get()) loads->OnWebSocketPipeEnded(id, serial, end, std::move(why));
          },
          weak_factory_.GetWeakReference(), id, socket.serial));
  return true;
}

void PageLoads::OnWebSocketPipeEnded(int32_t id, uint64_t serial, int32_t end, std::string why) {
  auto found = sockets_.find(id);
  if (found == sockets_.end() || found->second.serial != serial) return;
  switch (static_cast<SocketPipe::End>(end)) {
    case SocketPipe::End::kOverflow:
      return OverflowWebSocket(id);
    case SocketPipe::End::kBadMessage:
      FailWebSocket(id);
      // The frame's renderer broke the protocol, as on its channel.
      return frame_->LoadsBadMessage(std::move(why));
    case SocketPipe::End::kPeerClosed:
      // The page let go of the socket (or its renderer went): it ends unannounced to the server.
      return FailWebSocket(id);
  }
}

void PageLoads::OnWebSocketAuthAnswered(int32_t id, uint64_t serial, int32_t) {
  auto found = sockets_.find(id);
  if (found == sockets_.end() || found->second.serial != serial || !found->second.held) return;
  // Answered or not, the handshake got its refusal: the closing event that followed goes on.
  found->second.held = false;
  std::deque<net::WebSocketClient::Event> waiting = std::move(found->second.waiting);
  for (net::WebSocketClient::Event& event : waiting) {
    if (!sockets_.contains(id)) return;
    DeliverWebSocketEvent(id, std::move(event));
  }
}

void PageLoads::FailWebSocket(int32_t id) {
  sockets_.erase(id);
  PayloadWriter closed;
  closed.I32(id).Bool(false).I32(1006).String("");
  Send(kWebSocketClosedMethod, std::move(closed));
}

void PageLoads::OverflowWebSocket(int32_t id) {
  auto found = sockets_.find(id);
  if (found == sockets_.end()) return;
  const std::string error = "WebSocket connection to '" + found->second.params.url +
                            "' closed: its messages would hold more than the " +
                            std::to_string(kMaxWebSocketBufferedBytes) + " bytes a socket may wait to send";
  LOG(WARNING) << error;
  frame_->LoadsConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError), error, 0, std::string());
  // The connection goes at once: what it held is dropped, and the server hears no more.
  sockets_.erase(found);
  PayloadWriter closed;
  closed.I32(id).Bool(false).I32(net::kWebSocketCloseTooBig).String("");
  Send(kWebSocketClosedMethod, std::move(closed));
}

void PageLoads::StoreWebSocketCookies(const std::string& url, const net::HttpResponseHead& response) {
  StoragePartition* partition = StoragePartition::ForContext(frame_->LoadsBrowserContext());
  NetworkContext* network = partition ? partition->GetNetworkContext() : nullptr;
  if (!network) return;
  std::string http = url;
  http.replace(0, http.find(':'), http.starts_with("wss:") ? "https" : "http");
  for (const auto& [name, value] : response.headers)
    if (net::EqualsIgnoringAsciiCase(name, "set-cookie"))
      network->GetCookieStore()->SetCookieFromLine(http, value, net::CookieOptions::MakeAllInclusive());
}

void PageLoads::RunLocalStorage(int32_t operation, const std::string& key, const std::string& value, uint32_t index,
                                ChannelResponder responder) {
  const std::string origin = DocumentOrigin();
  PayloadWriter reply;
  LocalStorage* storage = LocalStorage::ForContext(frame_->LoadsBrowserContext());
  if (origin == "null" || !storage) {
    reply.I32(static_cast<int32_t>(StorageResult::kUnavailable)).String("").U32(0);
    return responder.Reply(reply.TakeBytes());
  }
  const auto op = static_cast<StorageOperation>(operation);
  LocalStorage::Outcome outcome = storage->Run(origin, op, key, value, index);
  reply.I32(static_cast<int32_t>(outcome.result)).String(outcome.value).U32(outcome.length);
  responder.Reply(reply.TakeBytes());
  if (!outcome.changed) return;
  // The origin's other documents of the context hear of the change.
  const bool cleared = op == StorageOperation::kClear;
  const bool has_new = op == StorageOperation::kSetItem;
  const std::string url = frame_->LoadsCommittedUrl();
  BrowserContext* context = frame_->LoadsBrowserContext();
  frame_->ForEachLiveLoadsFrame([&](LoadsFrame* other) {
    if (other == frame_ || other->LoadsBrowserContext() != context) return;
    std::optional<PageUrl> document = PageUrl::Parse(other->LoadsCommittedUrl());
    if (!document || document->Origin() != origin) return;
    PayloadWriter event;
    event.String(origin).Bool(!cleared).String(cleared ? "" : key);
    event.Bool(outcome.old_value.has_value()).String(outcome.old_value.value_or(""));
    event.Bool(has_new).String(has_new ? value : "").String(url);
    other->LoadsSend(kStorageChangedMethod, std::move(event));
  });
}

}  // namespace engine
