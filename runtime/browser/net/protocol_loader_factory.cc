#include "runtime/browser/net/protocol_loader_factory.h"

#include <charconv>
#include <string_view>

#include "engine/browser/http_url_loader.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "net/base/net_errors.h"
#include "engine/browser/file_body.h"
#include "engine/browser/response_helpers.h"
#include "net/http/http_util.h"
#include "runtime/browser/net/archive_loader.h"
#include "runtime/browser/net/redirect_hold_loader.h"
#include "runtime/browser/net/stream_body_loader.h"
#include "runtime/browser/net/url_forwarding_loader.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

ScriptSessionResolver g_session_resolver = nullptr;

// The key of an upload dictionary's content type.
constexpr char kUploadContentTypeKey[] = "contentType";

// The partition of the in-memory session that replies with a null session load through.
const std::string& ForwardingSessionPartition() {
  static const std::string partition = base::RandomUuid();
  return partition;
}

class ProtocolLoaderFactory : public engine::UrlLoaderFactory {
 public:
  ProtocolLoaderFactory(int32_t kind, ProtocolHandler handler) : kind_(kind), handler_(std::move(handler)) {}

  void CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart& start,
                    engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    // The reply callback carries the whole load, with a clone of this factory for a redirect to
    // come back to.
    ProtocolReplyCallback reply =
        base::BindOnce(&StartProtocolResponse, std::move(loader), start, request, std::move(client), Clone(), kind_);
    handler_.Run(request, std::move(reply));
  }

 private:
  ~ProtocolLoaderFactory() override = default;

  const int32_t kind_;
  const ProtocolHandler handler_;
};

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The raw value under `key` (a has-property test first, so an explicit null counts).
bool GetRawValue(const ScriptDictionary& dict, std::string_view key, v8::Local<v8::Value>* out) {
  v8::Local<v8::Context> context = dict.isolate()->GetCurrentContext();
  v8::Local<v8::String> name = StringToScript(dict.isolate(), key);
  if (!dict.object()->Has(context, name).FromMaybe(false)) return false;
  return dict.object()->Get(context, name).ToLocal(out);
}

bool GetFilePath(const ScriptDictionary& dict, std::string_view key, base::FilePath* out) {
  v8::Local<v8::Value> value;
  return GetRawValue(dict, key, &value) && ConvertValueToFilePath(dict.isolate(), value, out);
}

bool GetUrl(const ScriptDictionary& dict, std::string_view key, engine::PageUrl* out) {
  std::string text;
  if (!dict.Get(key, &text)) return false;
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(text);
  if (!url) return false;
  *out = *url;
  return true;
}

bool IsFunctionUnder(v8::Isolate* isolate, v8::Local<v8::Object> object, std::string_view key) {
  v8::Local<v8::Value> value;
  return object->Get(isolate->GetCurrentContext(), StringToScript(isolate, key)).ToLocal(&value) &&
         value->IsFunction();
}

bool IsReadableStream(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (!value->IsObject()) return false;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  return IsFunctionUnder(isolate, object, kReplyStreamOnKey) &&
         IsFunctionUnder(isolate, object, kReplyStreamRemoveListenerKey);
}

// Collects the reply's headers (name -> string, or name -> list of strings) in their order into
// `lines`, the first Content-Type giving the head's type and charset; answers whether a
// Content-Type entry was among them.
bool AddReplyHeaders(v8::Isolate* isolate, v8::Local<v8::Object> headers, engine::UrlResponseHead* head,
                     std::vector<std::pair<std::string, std::string>>* lines) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> names;
  if (!headers->GetOwnPropertyNames(context).ToLocal(&names)) return false;
  bool content_type_given = false;
  bool content_type_parsed = false;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    v8::Local<v8::Value> key, value;
    std::string name;
    if (!names->Get(context, i).ToLocal(&key) || !ConvertFromScript(isolate, key, &name) ||
        !headers->Get(context, key).ToLocal(&value))
      continue;
    std::string text;
    if (value->IsString()) {
      if (!ConvertFromScript(isolate, value, &text)) continue;
      // A name or value that cannot be a header line is left out.
      if (engine::IsValidHeaderName(name) && engine::IsValidHeaderValue(text)) lines->emplace_back(name, text);
    } else if (value->IsArray()) {
      v8::Local<v8::Array> list = value.As<v8::Array>();
      for (uint32_t j = 0; j < list->Length(); ++j) {
        v8::Local<v8::Value> element;
        if (!list->Get(context, j).ToLocal(&element) || !element->IsString()) continue;
        std::string item;
        if (ConvertFromScript(isolate, element, &item) && engine::IsValidHeaderName(name) &&
            engine::IsValidHeaderValue(item))
          lines->emplace_back(name, item);
      }
    } else {
      continue;
    }
    const std::string lower = ToLowerAscii(name);
    if (lower == "content-type") {
      if (!content_type_parsed) {
        for (const auto& [line_name, line_value] : *lines) {
          if (ToLowerAscii(line_name) != "content-type") continue;
          net::ParseContentType(line_value, &head->mime_type, &head->charset);
          content_type_parsed = true;
          break;
        }
      }
      content_type_given = true;
    } else if (lower == "content-length" && value->IsString()) {
      int64_t length = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
      if (error == std::errc() && end == text.data() + text.size()) head->content_length = length;
    }
  }
  return content_type_given;
}

// The method a redirect continues with: 303 turns everything but HEAD into GET, 301 and 302 turn
// POST into GET.
std::string RedirectMethod(const std::string& method, int32_t status) {
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

void SendEmptyBody(engine::UrlLoaderClientRemote client, const engine::UrlResponseHead& head) {
  client.SendResponse(head);
  client.Complete(net::kOk);
}

// A three-digit HTTP status, and a type and charset that are single header values.
bool IsUsableReplyHead(int32_t status, const engine::UrlResponseHead& head) {
  if (status < 100 || status > 599) {
    LOG(ERROR) << "A protocol handler replied with the status code " << status << "; the load fails";
    return false;
  }
  if (!engine::IsValidHeaderValue(head.mime_type) || !engine::IsValidHeaderValue(head.charset)) {
    LOG(ERROR) << "A protocol handler replied with a MIME type or charset holding a line break; the load fails";
    return false;
  }
  return true;
}

void AddProtocolHandledHeader(engine::UrlResponseHead* head) {
  if (head->headers) head->headers->AddHeader(kProtocolHandledHeaderName, kProtocolHandledHeaderValue);
}

}  // namespace

void SetScriptSessionResolver(ScriptSessionResolver resolver) { g_session_resolver = resolver; }

base::RefPtr<engine::UrlLoaderFactory> CreateProtocolLoaderFactory(int32_t kind, ProtocolHandler handler) {
  return base::MakeRefCounted<ProtocolLoaderFactory>(kind, std::move(handler));
}

std::optional<ScriptDictionary> ValueToDictionary(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (!value->IsObject() || value->IsFunction()) return std::nullopt;
  return ScriptDictionary(isolate, value.As<v8::Object>());
}

void StartProtocolResponse(engine::PendingUrlLoaderReceiver loader, engine::UrlLoadStart start,
                           engine::ResourceRequest request, engine::UrlLoaderClientRemote client,
                           base::RefPtr<engine::UrlLoaderFactory> factory, int32_t kind, ScriptArguments* reply) {
  if (reply->Length() < 1) return client.Complete(net::kErrNotImplemented);
  v8::Isolate* isolate = reply->isolate();
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Value> value = reply->At(0);
  std::optional<ScriptDictionary> dict = ValueToDictionary(isolate, value);

  int32_t error = 0;
  if (dict && dict->Get(kReplyErrorKey, &error)) return client.Complete(error);

  engine::UrlResponseHead head;
  head.request_time = head.response_time = base::Time::Now();
  head.mime_type = "text/html";
  head.charset = "utf-8";
  if (dict) {
    int32_t status = 200;
    dict->Get(kReplyStatusKey, &status);
    dict->Get(kReplyCharsetKey, &head.charset);
    const bool mime_given = dict->Get(kReplyMimeTypeKey, &head.mime_type);
    // What goes into the status line and the head must be able to stand there: a reply that
    // cannot is refused, as a reply's unusable data is.
    if (!IsUsableReplyHead(status, head)) return client.Complete(net::kErrFailed);
    engine::ScriptResponse response;
    response.response_time = head.response_time;
    response.status_code = static_cast<uint16_t>(status);
    response.status_text = std::string(net::HttpStatusReasonPhrase(status));
    bool content_type_given = false;
    v8::Local<v8::Value> headers;
    if (GetRawValue(*dict, kReplyHeadersKey, &headers) && headers->IsObject())
      content_type_given = AddReplyHeaders(isolate, headers.As<v8::Object>(), &head, &response.headers);
    if (mime_given && !content_type_given) response.headers.emplace_back("Content-Type", head.mime_type);
    if (!engine::FillResponseHeadFromScriptResponse(response, &head)) return client.Complete(net::kErrFailed);
  } else {
    engine::ScriptResponse response;
    response.response_time = head.response_time;
    engine::FillResponseHeadFromScriptResponse(response, &head);
  }

  std::string location;
  if (head.headers->IsRedirect(&location)) {
    std::optional<engine::PageUrl> new_url = request.url.Resolve(location);
    if (!new_url) return client.Complete(net::kErrInvalidUrl);
    engine::RedirectInfo redirect;
    redirect.status_code = head.headers->response_code();
    redirect.new_method = RedirectMethod(request.method, redirect.status_code);
    redirect.new_url = *new_url;
    redirect.new_site_for_cookies = engine::SiteForCookiesAfterRedirect(request, *new_url);
    // A secure page's referrer does not follow the load to an insecure one.
    const bool downgrade = request.url.scheme() == "https" && new_url->scheme() == "http";
    redirect.new_referrer = downgrade ? std::string() : request.referrer.spec();
    redirect.new_referrer_policy = request.referrer_policy;
    client.SendRedirect(redirect, head);
    // The load waits for the client to follow, then starts again on the same factory.
    RedirectHoldLoader::Hold(std::move(redirect), std::move(loader), start, std::move(request), std::move(client),
                             std::move(factory));
    return;
  }

  if (!dict) {
    switch (kind) {
      case kResponseText:
      case kResponseAuto:
        break;
      case kResponseFile: {
        base::FilePath path;
        if (ConvertValueToFilePath(isolate, value, &path)) return SendFileResponse(std::move(client), std::move(loader), head, request, path, dict);
        return client.Complete(net::kErrFailed);
      }
      default:
        return client.Complete(net::kErrNotImplemented);
    }
  }

  switch (kind) {
    case kResponseText: {
      std::string text;
      if (value->IsString() && ConvertFromScript(isolate, value, &text))
        return SendTextResponse(std::move(client), head, std::move(text));
      v8::Local<v8::Value> data;
      if (dict && GetRawValue(*dict, kReplyDataKey, &data) && data->IsString() && ConvertFromScript(isolate, data, &text))
        return SendTextResponse(std::move(client), head, std::move(text));
      return client.Complete(net::kErrFailed);
    }
    case kResponseFile: {
      base::FilePath path;
      if (ConvertValueToFilePath(isolate, value, &path) || GetFilePath(*dict, kReplyPathKey, &path))
        return SendFileResponse(std::move(client), std::move(loader), head, request, path, dict);
      return client.Complete(net::kErrFailed);
    }
    case kResponseBytes: {
      if (value->IsArrayBufferView())
        return SendBytesResponse(std::move(client), head, value.As<v8::ArrayBufferView>());
      v8::Local<v8::Value> data;
      if (GetRawValue(*dict, kReplyDataKey, &data) && data->IsArrayBufferView())
        return SendBytesResponse(std::move(client), head, data.As<v8::ArrayBufferView>());
      return client.Complete(net::kErrFailed);
    }
    case kResponseFetch: {
      engine::PageUrl url;
      if (GetUrl(*dict, kReplyUrlKey, &url)) return SendFetchResponse(std::move(client), request, *dict);
      return client.Complete(net::kErrFailed);
    }
    case kResponseStream:
      return SendStreamResponse(std::move(client), std::move(loader), head, value, dict);
    case kResponseAuto: {
      v8::Local<v8::Value> answer = value;
      if (dict) GetRawValue(*dict, kReplyDataKey, &answer);
      if (answer->IsArrayBufferView())
        return SendBytesResponse(std::move(client), head, answer.As<v8::ArrayBufferView>());
      std::string text;
      if (answer->IsString() && ConvertFromScript(isolate, answer, &text))
        return SendTextResponse(std::move(client), head, std::move(text));
      if (answer->IsNullOrUndefined()) return SendEmptyBody(std::move(client), head);
      if (IsReadableStream(isolate, answer))
        return SendStreamResponse(std::move(client), std::move(loader), head, value, dict);
      if (!dict) return client.Complete(net::kErrFailed);
      v8::Local<v8::Value> ignored;
      if (GetRawValue(*dict, kReplyUrlKey, &ignored)) return SendFetchResponse(std::move(client), request, *dict);
      base::FilePath path;
      if (GetFilePath(*dict, kReplyPathKey, &path)) return SendFileResponse(std::move(client), std::move(loader), head, request, path, dict);
      return client.Complete(net::kErrFailed);
    }
    default:
      return client.Complete(net::kErrNotImplemented);
  }
}

void SendTextResponse(engine::UrlLoaderClientRemote client, engine::UrlResponseHead head, std::string body) {
  AddProtocolHandledHeader(&head);
  client.SendResponse(head);
  engine::UrlLoaderCompletionStatus status;
  status.encoded_data_length = status.encoded_body_length = status.decoded_body_length =
      static_cast<int64_t>(body.size());
  if (!body.empty()) client.SendBodyChunk(std::move(body));
  client.Complete(status);
}

void SendBytesResponse(engine::UrlLoaderClientRemote client, engine::UrlResponseHead head,
                       v8::Local<v8::ArrayBufferView> bytes) {
  std::string body(bytes->ByteLength(), '\0');
  if (!body.empty()) bytes->CopyContents(body.data(), body.size());
  SendTextResponse(std::move(client), std::move(head), std::move(body));
}

void SendFileResponse(engine::UrlLoaderClientRemote client, engine::PendingUrlLoaderReceiver loader,
                      engine::UrlResponseHead head, const engine::ResourceRequest& request,
                      const base::FilePath& path, const std::optional<ScriptDictionary>& reply) {
  engine::ResourceRequest file_request = request;
  file_request.url = engine::FilePathToFileUrl(path.value());
  if (reply) {
    GetUrl(*reply, kReplyReferrerKey, &file_request.referrer);
    reply->Get(kReplyMethodKey, &file_request.method);
  }
  AddProtocolHandledHeader(&head);
  // The archive loader builds its own head around the same headers: the reply's status line and
  // header lines reach the client, type and length come from the file.
  PostArchiveLoad(std::move(file_request), std::move(loader), std::move(client), head.headers);
}

void SendFetchResponse(engine::UrlLoaderClientRemote client, const engine::ResourceRequest& request,
                       const ScriptDictionary& reply) {
  engine::ResourceRequest fetch;
  fetch.headers = request.headers;
  GetUrl(reply, kReplyUrlKey, &fetch.url);
  GetUrl(reply, kReplyReferrerKey, &fetch.referrer);
  if (!reply.Get(kReplyMethodKey, &fetch.method)) fetch.method = request.method;
  // A body goes with methods that carry one, and only when both of its entries are given.
  ForwardedUpload upload;
  if (fetch.method != "GET" && fetch.method != "HEAD") {
    v8::Local<v8::Value> upload_value;
    if (GetRawValue(reply, kReplyUploadDataKey, &upload_value)) {
      if (std::optional<ScriptDictionary> upload_dict = ValueToDictionary(reply.isolate(), upload_value)) {
        std::string content_type, data;
        if (upload_dict->Get(kUploadContentTypeKey, &content_type)) upload.content_type = std::move(content_type);
        if (upload_dict->Get(kReplyDataKey, &data)) upload.data = std::move(data);
      }
    }
  }
  // The reply's session, the process's one in-memory session for a null session, else the
  // default session. (One per load would leave a context behind for every such load.)
  SessionContext* context = nullptr;
  v8::Local<v8::Value> session;
  if (GetRawValue(reply, kReplySessionKey, &session)) {
    if (session->IsNull())
      context = GetOrCreateSessionContext(ForwardingSessionPartition(), /*in_memory=*/true, base::VariantValue());
    else if (g_session_resolver)
      context = g_session_resolver(reply.isolate(), session);
  }
  if (!context) context = GetOrCreateSessionContext(std::string(), /*in_memory=*/false, base::VariantValue());
  UrlForwardingLoader::Start(context->GetOrCreateUrlLoaderFactory(), std::move(fetch), std::move(client),
                             std::move(upload));
}

void SendStreamResponse(engine::UrlLoaderClientRemote client, engine::PendingUrlLoaderReceiver loader,
                        engine::UrlResponseHead head, v8::Local<v8::Value> reply,
                        const std::optional<ScriptDictionary>& dict) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::Local<v8::Value> stream = reply;
  v8::Local<v8::Value> data;
  if (dict && GetRawValue(*dict, kReplyDataKey, &data)) {
    if (data->IsNullOrUndefined()) return SendEmptyBody(std::move(client), head);
    if (!data->IsObject()) return client.Complete(net::kErrFailed);
    stream = data;
  } else if (reply->IsNullOrUndefined()) {
    return SendEmptyBody(std::move(client), head);
  }
  if (!IsReadableStream(isolate, stream)) return client.Complete(net::kErrFailed);
  StreamBodyLoader::Start(std::move(head), std::move(loader), std::move(client), isolate, stream.As<v8::Object>());
}

}  // namespace runtime
