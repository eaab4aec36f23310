#include "runtime/api/page/page_save.h"

#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "base/files/file_util.h"
#include "engine/browser/url_loader.h"
#include "engine/common/page_url.h"

namespace runtime {
namespace {

constexpr char kSaveFailedMessage[] = "Failed to save the page";
constexpr char kNoDocumentMessage[] = "The page has no document to save";
constexpr char kDocumentTooLargeMessage[] = "The page's document is too large to save (more than 16 MiB)";
constexpr char kResourceFolderSuffix[] = "_files";
constexpr char kArchiveBoundary[] = "----=_BrontileSavedPage";

// The elements whose src or href names a resource of the document (a link's href only for
// links that load something: every <link> does).
const std::regex& ResourceReference() {
  static const std::regex pattern(
      R"re((<(?:img|script|link|source|video|audio|iframe|embed|input)\b[^>]*?\b(?:src|href)\s*=\s*)(?:"([^"]*)"|'([^']*)'))re",
      std::regex::icase);
  return pattern;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t a = static_cast<uint8_t>(bytes[i]);
    const uint32_t b = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
    const uint32_t c = i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0;
    const uint32_t triple = (a << 16) | (b << 8) | c;
    out += kAlphabet[(triple >> 18) & 63];
    out += kAlphabet[(triple >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(triple >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[triple & 63] : '=';
    // Lines of 76 characters, as mail bodies want them.
    if ((line += 4) == 76) {
      out += "\r\n";
      line = 0;
    }
  }
  return out;
}

// The resources the document names that can be read here, each once, in document order.
std::vector<SavedResource> LoadResources(const engine::PageUrl& base, const std::string& document) {
  std::vector<SavedResource> resources;
  std::set<std::string> seen;
  engine::FileUrlLoader loader;
  for (std::sregex_iterator it(document.begin(), document.end(), ResourceReference()), end; it != end; ++it) {
    const std::string reference = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    std::optional<engine::PageUrl> url = base.Resolve(reference);
    if (!url || url->scheme() != "file" || !seen.insert(url->spec()).second) continue;
    engine::UrlLoadResult result = loader.Load(*url);
    if (result.error != 0) continue;
    resources.push_back({url->spec(), std::move(result.body)});
  }
  return resources;
}

}  // namespace

bool SavePageTypeFromName(std::string_view name, SavePageType* type) {
  static const std::map<std::string_view, SavePageType> kNames = {
      {"HTMLOnly", SavePageType::kHtmlOnly}, {"HTMLComplete", SavePageType::kHtmlComplete},
      {"MHTML", SavePageType::kArchive}};
  auto found = kNames.find(name);
  if (found == kNames.end()) return false;
  *type = found->second;
  return true;
}

std::string ResourceFileName(std::string_view url) {
  std::string_view path = url;
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (size_t slash = path.find_last_of('/'); slash != std::string_view::npos) path = path.substr(slash + 1);
  std::string name;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool safe = std::isalnum(byte) || c == '.' || c == '-' || c == '_' || byte >= 0x80;
    name += safe ? c : '_';
  }
  // Dots alone ("." or "..") and a leading dot name no plain file of the folder.
  if (name.find_first_not_of('.') == std::string::npos) name.clear();
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name.empty() ? "resource" : name;
}

std::string BuildPageArchive(const std::string& document_url, const std::string& document,
                             const std::vector<SavedResource>& resources, std::string_view boundary) {
  std::string out;
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/related; type=\"text/html\"; boundary=\"" + std::string(boundary) + "\"\r\n\r\n";
  auto part = [&](const std::string& url, const std::string& type, const std::string& body) {
    out += "--" + std::string(boundary) + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Location: " + url + "\r\n\r\n";
    out += Base64(body) + "\r\n";
  };
  part(document_url, "text/html; charset=utf-8", document);
  for (const SavedResource& resource : resources) part(resource.url, "application/octet-stream", resource.body);
  out += "--" + std::string(boundary) + "--\r\n";
  return out;
}

SavePageRequest::SavePageRequest(engine::PageContents* page, ScriptPromise promise)
    : page_(page), promise_(std::move(promise)) {}

void SavePageRequest::Start(const base::FilePath& path, SavePageType type) {
  engine::FrameHost* frame = page_ ? page_->main_frame() : nullptr;
  std::optional<engine::PageUrl> base = frame ? engine::PageUrl::Parse(frame->last_committed_url()) : std::nullopt;
  if (!frame || !base) {
    RejectScriptPromiseWithError(promise_, kNoDocumentMessage);
    return;
  }
  if (!frame->has_document_source()) {
    RejectScriptPromiseWithError(promise_, kDocumentTooLargeMessage);
    return;
  }
  std::string document = frame->document_source();
  bool written = true;
  if (type == SavePageType::kHtmlOnly) {
    written = base::WriteFile(path, document);
  } else if (type == SavePageType::kArchive) {
    written = base::WriteFile(path, BuildPageArchive(base->spec(), document, LoadResources(*base, document),
                                                     kArchiveBoundary));
  } else {
    // The folder beside the document: its name without the extension, then the suffix.
    std::string stem = path.BaseName().value();
    if (size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
    const std::string folder_name = stem + kResourceFolderSuffix;
    const base::FilePath folder = path.DirName().Append(folder_name);
    std::map<std::string, std::string> file_of_url;
    std::set<std::string> names;
    std::vector<SavedResource> resources = LoadResources(*base, document);
    if (!resources.empty()) written = base::CreateDirectory(folder);
    for (const SavedResource& resource : resources) {
      std::string name = ResourceFileName(resource.url);
      for (int n = 1; !names.insert(name).second; ++n) name = std::to_string(n) + "-" + ResourceFileName(resource.url);
      std::optional<base::FilePath> file = folder.AppendRelativeSafely(name);
      written = written && file && base::WriteFile(*file, resource.body);
      file_of_url[resource.url] = folder_name + "/" + name;
    }
    // The document names the saved copies.
    std::string rewritten;
    auto last = document.cbegin();
    for (std::sregex_iterator it(document.begin(), document.end(), ResourceReference()), end; it != end; ++it) {
      const std::string reference = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
      std::optional<engine::PageUrl> url = base->Resolve(reference);
      auto saved = url ? file_of_url.find(url->spec()) : file_of_url.end();
      if (saved == file_of_url.end()) continue;
      rewritten.append(last, (*it)[0].first);
      rewritten += (*it)[1].str() + "\"" + saved->second + "\"";
      last = (*it)[0].second;
    }
    rewritten.append(last, document.cend());
    written = written && base::WriteFile(path, rewritten);
  }
  if (written)
    ResolveScriptPromiseWithUndefined(promise_);
  else
    RejectScriptPromiseWithError(promise_, kSaveFailedMessage);
}

}  // namespace runtime
