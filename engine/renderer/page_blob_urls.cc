// Blob URLs of the render thread's documents, their natives (URL.createObjectURL(),
// URL.revokeObjectURL(), and the bytes a blob URL names for the page's loads), and the downloads
// of links to them.
#include "engine/renderer/page_blob_urls.h"

#include <algorithm>
#include <map>
#include <string>

#include "absl/strings/ascii.h"
#include "base/strings/string_util.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/common/page_url.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && absl::ascii_isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && absl::ascii_isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

struct Entry {
  const RenderFrame* owner;
  std::string origin;
  std::shared_ptr<const BlobData> data;
};

std::map<std::string, Entry, std::less<>>& Entries() {
  static auto* entries = new std::map<std::string, Entry, std::less<>>();
  return *entries;
}

// The URL as the store keys it: trimmed, the scheme in lower case, no fragment.
std::string KeyOf(std::string_view url) {
  url = Trim(url);
  if (const size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  std::string key(url);
  for (size_t i = 0; i < key.size() && i < 5; ++i) key[i] = absl::ascii_tolower(static_cast<unsigned char>(key[i]));
  return key;
}

bool MayUse(const Entry& entry, const RenderFrame* asker) {
  if (!asker) return false;
  // An opaque origin is that of one document alone.
  if (entry.origin == "null") return entry.owner == asker;
  return entry.origin == asker->document_origin();
}

// The blob URL's origin part as the web writes it: "null" for an opaque origin; a file: document's
// as "file://".
std::string UrlOrigin(const RenderFrame* owner) {
  const std::string& origin = owner->document_origin();
  return origin.empty() ? std::string("null") : origin;
}

using Info = v8::FunctionCallbackInfo<v8::Value>;

RenderFrame* Caller(const Info& info) { return RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext()); }

// createObjectURL(blob): a new URL (the platform script has checked it is a blob).
void CreateObjectUrl(const Info& info) {
  RenderFrame* frame = Caller(info);
  const BlobData* data = info.Length() > 0 ? RenderFrame::BlobDataOf(info[0]) : nullptr;
  if (!frame || !data) return;
  const std::string url = BlobUrlStore::Add(frame, std::make_shared<const BlobData>(*data));
  info.GetReturnValue().Set(PageText(info.GetIsolate(), url));
}

// revokeObjectURL(url).
void RevokeObjectUrl(const Info& info) {
  if (info.Length() < 1) return;
  BlobUrlStore::Revoke(Caller(info), PageUtf8(info.GetIsolate(), info[0]));
}

// blobUrlData(url): [ArrayBuffer bytes, type], or null when the URL names nothing for this document.
void BlobUrlData(const Info& info) {
  v8::Isolate* isolate = info.GetIsolate();
  std::shared_ptr<const BlobData> data =
      info.Length() > 0 ? BlobUrlStore::Resolve(Caller(info), PageUtf8(isolate, info[0])) : nullptr;
  if (!data) return info.GetReturnValue().SetNull();
  std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(isolate, data->bytes.size());
  if (!data->bytes.empty()) std::copy(data->bytes.begin(), data->bytes.end(), static_cast<char*>(store->Data()));
  v8::Local<v8::Value> items[] = {v8::ArrayBuffer::New(isolate, std::move(store)), PageText(isolate, data->type)};
  info.GetReturnValue().Set(v8::Array::New(isolate, items, 2));
}

// followLink(element): a script's click on a link, or on an element inside one, as a user's.
void FollowLink(const Info& info) {
  RenderFrame* keeper = nullptr;
  RenderFrame* frame = Caller(info);
  DomNode* node = info.Length() > 0 ? RenderFrame::NodeOfWrapper(info[0], &keeper) : nullptr;
  if (frame && node && keeper == frame) frame->FollowLink(*node);
}

}  // namespace

bool IsBlobUrl(std::string_view url) {
  url = Trim(url);
  return url.size() >= 5 && absl::AsciiStrToLower(std::string(url.substr(0, 5))) == "blob:";
}

std::string BlobUrlStore::Add(const RenderFrame* owner, std::shared_ptr<const BlobData> data) {
  std::string url = "blob:" + UrlOrigin(owner) + "/" + base::RandomUuid();
  Entries()[url] = Entry{owner, owner->document_origin(), std::move(data)};
  return url;
}

void BlobUrlStore::Revoke(const RenderFrame* asker, std::string_view url) {
  auto found = Entries().find(KeyOf(url));
  if (found != Entries().end() && MayUse(found->second, asker)) Entries().erase(found);
}

std::shared_ptr<const BlobData> BlobUrlStore::Resolve(const RenderFrame* asker, std::string_view url) {
  auto found = Entries().find(KeyOf(url));
  if (found == Entries().end() || !MayUse(found->second, asker)) return nullptr;
  return found->second.data;
}

void BlobUrlStore::RevokeAllOf(const RenderFrame* owner) {
  std::erase_if(Entries(), [owner](const auto& entry) { return entry.second.owner == owner; });
}

size_t BlobUrlStore::CountForTesting() { return Entries().size(); }

void AddPageBlobUrlNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"createObjectURL", CreateObjectUrl},
      {"revokeObjectURL", RevokeObjectUrl},
      {"blobUrlData", BlobUrlData},
      {"followLink", FollowLink},
  };
  AddPageNatives(context, natives, kNatives);
}

void RenderFrame::DownloadLink(const DomNode& anchor) {
  const std::string* href = anchor.GetAttribute("href");
  const std::string* name = anchor.GetAttribute("download");
  if (!href || !name) return;
  std::string url(Trim(*href));
  if (!IsBlobUrl(url)) {
    // A link of the document's own origin (or a data: URL) downloads through the browser under
    // the name the attribute suggests; one to another origin is followed as any link is, the
    // attribute ignored, so no page names another site's files.
    std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
    std::optional<PageUrl> parsed = base ? base->Resolve(url) : PageUrl::Parse(url);
    if (!parsed) {
      AddConsoleMessage(ConsoleLevel::kError, "Unable to download invalid URL '" + url + "'.", 0, document_url_);
      return;
    }
    if (parsed->scheme() != "data" && parsed->Origin() != document_origin()) return NavigateTo(url, /*replace=*/false);
    PayloadWriter request;
    request.String(parsed->spec()).String(*name);
    host_.Send(kDownloadLinkMethod, std::move(request));
    return;
  }
  std::shared_ptr<const BlobData> data = BlobUrlStore::Resolve(this, url);
  if (!data) {
    AddConsoleMessage(ConsoleLevel::kError, "Not allowed to download \"" + url + "\": it names no blob of this document's origin",
                      0, document_url_);
    return;
  }
  if (data->bytes.size() > kMaxDownloadBlobBytes) {
    AddConsoleMessage(ConsoleLevel::kError, "The blob of \"" + url + "\" is too large to download from the page", 0,
                      document_url_);
    return;
  }
  PayloadWriter request;
  request.String(KeyOf(url)).String(*name).String(data->type).String(data->bytes);
  host_.Send(kDownloadBlobMethod, std::move(request));
}

void AppendNavigationBlob(RenderFrame* asker, std::string_view url, PayloadWriter* payload) {
  if (!IsBlobUrl(url)) return;
  std::shared_ptr<const BlobData> data = BlobUrlStore::Resolve(asker, url);
  if (!data) return;
  if (data->bytes.size() > kMaxNavigationBlobBytes) {
    asker->AddConsoleMessage(ConsoleLevel::kError,
                             "Not allowed to navigate to a blob URL of more than " +
                                 std::to_string(kMaxNavigationBlobBytes >> 20) + " MiB: " + std::string(Trim(url)),
                             0, asker->document_url());
    return;
  }
  payload->String(data->bytes).String(data->type);
}

}  // namespace engine
