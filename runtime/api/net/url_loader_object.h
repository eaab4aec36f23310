// The script URL loader: `urlLoading.createURLLoader(options)` turns one options object into a
// request, starts it at once and reports it as events on the loader object ("headers-received",
// "redirect", "body-bytes-sent", "downloaded-so-far", "data" with a resume function, "finished",
// "error", "login"); `cancel()` stops it without a further event. The request runs in a session:
// the application's handlers and interceptors of its schemes first (unless bypassed), the archive-
// aware loader for "file:", the session's own factory (the HTTP client) for the rest.
// With `lendChunks: true` a "data" chunk is lent: its ArrayBuffer is detached when the listener
// calls resume, and its block goes straight back to the client for a later chunk (no collection
// needed to get the memory back); by default a chunk is the script's to keep.
// Main thread of the browser process.
#ifndef BRONTILE_RUNTIME_API_NET_URL_LOADER_OBJECT_H_
#define BRONTILE_RUNTIME_API_NET_URL_LOADER_OBJECT_H_

#include <uv.h>
#include <v8.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "engine/browser/simple_url_loader.h"
#include "engine/browser/url_loader_network_observer.h"
#include "engine/common/url_request.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_arguments.h"

namespace runtime {

class SessionContext;

inline constexpr std::string_view kLoaderOptionsMessage = "Expected a dictionary";
inline constexpr std::string_view kLoaderHeaderMessage = "Invalid header name or value";
static_assert(kLoaderOptionsMessage.size() == 21 && kLoaderHeaderMessage.size() == 28);

// The factory-options word.
inline constexpr int32_t kLoaderOptionSniffMimeType = 0x2;
inline constexpr int32_t kLoaderOptionBlockAllCookies = 0x20;
inline constexpr int32_t kLoaderOptionBypassCustomProtocols = 0x40000000;

// Event names.
inline constexpr char kResponseStartedEvent[] = "headers-received";
inline constexpr char kRedirectEvent[] = "redirect";
inline constexpr char kUploadProgressEvent[] = "body-bytes-sent";
inline constexpr char kDownloadProgressEvent[] = "downloaded-so-far";
inline constexpr char kDataEvent[] = "data";
inline constexpr char kFinishedEvent[] = "finished";
inline constexpr char kErrorEvent[] = "error";
inline constexpr char kLoginEvent[] = "login";

class ScriptUrlLoader : public EngineWrappable<ScriptUrlLoader>,
                        public engine::StreamConsumer,
                        public engine::UrlLoaderNetworkObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;
  static constexpr char kCancelMethodName[] = "cancel";

  ScriptUrlLoader(v8::Isolate* isolate, SessionContext* context, engine::ResourceRequest request, int32_t options,
                  bool lend_chunks = false);
  ~ScriptUrlLoader() override;

  const char* GetTypeName() override { return "URLLoader"; }
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;

  // Keeps the object (and the body source's object) alive while the load runs.
  void Pin(v8::Local<v8::Object> self, v8::Local<v8::Object> body_source);
  void CancelScriptUrlLoader();

  int32_t options() const { return options_; }
  const engine::ResourceRequest& request() const { return request_; }

  // engine::StreamConsumer:
  void OnDataReceived(std::string data, base::OnceClosure resume) override;
  void OnComplete(bool success) override;

  // engine::UrlLoaderNetworkObserver:
  void OnAuthRequired(const engine::PageUrl& url, const net::HttpAuthChallengeInfo& info, AuthResponder responder) override;
  void OnCertificateError(const engine::PageUrl& url, int32_t net_error, base::BoundCallback<void(int32_t)> reply) override;
  base::WeakReference<engine::UrlLoaderNetworkObserver> Clone() override;

 private:
  void StartScriptUrlLoader();
  base::RefPtr<engine::UrlLoaderFactory> GetUrlLoaderFactoryForUrl(const engine::PageUrl& url);
  // The factory of the session that serves the URL, before the request hooks' own.
  base::RefPtr<engine::UrlLoaderFactory> GetSessionFactoryForUrl(const engine::PageUrl& url);
  void OnUrlLoaderResponseStarted(const engine::PageUrl& final_url, const engine::UrlResponseHead& head);
  void OnUrlLoaderRedirect(const engine::PageUrl& url_before, const engine::RedirectInfo& redirect,
                           const engine::UrlResponseHead& head, std::vector<std::string>* headers_to_remove);
  void OnUrlLoaderUploadProgress(uint64_t position, uint64_t total);
  void OnUrlLoaderDownloadProgress(uint64_t current);
  // Emits `name` with an event object and `args` (made inside the object's context) while the
  // object has its wrapper; false when it has none.
  bool Emit(const char* name, const std::function<std::vector<v8::Local<v8::Value>>(v8::Isolate*)>& args);
  void ReleasePins();

  v8::Isolate* const isolate_;
  SessionContext* const session_context_;
  const int32_t options_;
  // Chunks are detached at resume rather than kept by script.
  const bool lend_chunks_;
  engine::ResourceRequest request_;
  base::RefPtr<engine::UrlLoaderFactory> factory_;
  std::unique_ptr<engine::SimpleUrlLoader> loader_;
  // Redirects seen so far, restarts included.
  int redirects_ = 0;
  v8::Global<v8::Object> self_pin_;
  v8::Global<v8::Object> body_source_pin_;
  // The runtime loop this running loader keeps alive.
  uv_loop_t* held_loop_ = nullptr;
  base::WeakReferenceFactory<engine::UrlLoaderNetworkObserver> observer_factory_{this};
  base::WeakReferenceFactory<ScriptUrlLoader> weak_factory_{this};
};

// The module's loader function: one options object, the loader object (nothing after a TypeError).
void CreateScriptUrlLoader(ScriptArguments* args);

// The tables the options are read with (exposed for their tests).
bool ReferrerPolicyFromText(std::string text, int32_t* out);
bool RequestModeFromText(std::string_view text, int32_t* out);
bool RequestDestinationFromText(std::string_view text, int32_t* out);
bool CredentialsModeFromText(std::string_view text, int32_t* out);
// The load flags of a cache mode name; false for a name outside the table.
bool CacheModeLoadFlags(std::string_view text, int32_t* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_NET_URL_LOADER_OBJECT_H_
