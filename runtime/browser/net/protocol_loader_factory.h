// The loader factory of one scheme the application serves: each load runs the application's
// handler with the request and waits for its reply, then turns the reply (a value, or an object
// of options) into an HTTP/1.1 response head and a body (text, bytes, a local file through the
// archive-aware loader, another URL fetched through a session), a redirect, or a network error.
// Browser main thread (where the handler runs and replies).
#ifndef BRONTILE_RUNTIME_BROWSER_NET_PROTOCOL_LOADER_FACTORY_H_
#define BRONTILE_RUNTIME_BROWSER_NET_PROTOCOL_LOADER_FACTORY_H_

#include <v8.h>

#include <cstdint>
#include <string>

#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

// The keys of a reply object.
inline constexpr char kReplyErrorKey[] = "error";
inline constexpr char kReplyStatusKey[] = "statusCode";
inline constexpr char kReplyMimeTypeKey[] = "mimeType";
inline constexpr char kReplyCharsetKey[] = "charset";
inline constexpr char kReplyHeadersKey[] = "headers";
inline constexpr char kReplyDataKey[] = "data";
inline constexpr char kReplyPathKey[] = "path";
inline constexpr char kReplyUrlKey[] = "url";
inline constexpr char kReplyMethodKey[] = "method";
inline constexpr char kReplyReferrerKey[] = "referrer";
inline constexpr char kReplySessionKey[] = "session";
inline constexpr char kReplyUploadDataKey[] = "uploadData";
// A reply object with functions under both of these is a readable stream.
inline constexpr char kReplyStreamOnKey[] = "on";
inline constexpr char kReplyStreamRemoveListenerKey[] = "removeListener";

// The header every text, byte and file body of a handler carries.
inline constexpr char kProtocolHandledHeaderName[] = "X-Brontile-Protocol-Handled";
inline constexpr char kProtocolHandledHeaderValue[] = "1";

class SessionContext;

// Finds the session context of a session script object (null for any other value). The layer that
// owns the session objects sets it; without it a reply's session object names the default session.
using ScriptSessionResolver = SessionContext* (*)(v8::Isolate* isolate, v8::Local<v8::Value> value);
void SetScriptSessionResolver(ScriptSessionResolver resolver);

// A factory holding the kind and a reference to the handler.
base::RefPtr<engine::UrlLoaderFactory> CreateProtocolLoaderFactory(int32_t kind, ProtocolHandler handler);

// Answers one load from the application's reply (`reply`'s first argument). A redirect reply is
// held for the client to follow (redirect_hold_loader.h), which restarts the load on `factory`.
void StartProtocolResponse(engine::PendingUrlLoaderReceiver loader, engine::UrlLoadStart start,
                           engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                           base::RefPtr<engine::UrlLoaderFactory> factory, int32_t kind, ScriptArguments* reply);

// A dictionary over `value` when it is an object that is not a function; null otherwise.
std::optional<ScriptDictionary> ValueToDictionary(v8::Isolate* isolate, v8::Local<v8::Value> value);

// The bodies of handler replies.
void SendTextResponse(engine::UrlLoaderClientRemote client, engine::UrlResponseHead head, std::string body);
void SendBytesResponse(engine::UrlLoaderClientRemote client, engine::UrlResponseHead head,
                       v8::Local<v8::ArrayBufferView> bytes);
void SendFileResponse(engine::UrlLoaderClientRemote client, engine::PendingUrlLoaderReceiver loader,
                      engine::UrlResponseHead head, const engine::ResourceRequest& request,
                      const base::FilePath& path, const std::optional<ScriptDictionary>& reply);
void SendFetchResponse(engine::UrlLoaderClientRemote client, const engine::ResourceRequest& request,
                       const ScriptDictionary& reply);
void SendStreamResponse(engine::UrlLoaderClientRemote client, engine::PendingUrlLoaderReceiver loader,
                        engine::UrlResponseHead head, v8::Local<v8::Value> reply,
                        const std::optional<ScriptDictionary>& dict);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_PROTOCOL_LOADER_FACTORY_H_
