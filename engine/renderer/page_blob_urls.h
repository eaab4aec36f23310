// The renderer's blob URLs: "blob:<origin>/<uuid>" names that URL.createObjectURL() gives a blob
// or file of a document. A name resolves to the blob's bytes and type for documents of the origin
// that made it (an opaque origin's only for the document itself) until it is revoked or the
// document that made it goes. Render thread only.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_BLOB_URLS_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_BLOB_URLS_H_

#include <memory>
#include <string>
#include <string_view>

namespace engine {

class RenderFrame;
struct BlobData;

class BlobUrlStore {
 public:
  // A new URL for `data`, made by the current document of `owner`.
  static std::string Add(const RenderFrame* owner, std::shared_ptr<const BlobData> data);
  // Forgets `url` when a document of its origin asks; anything else is left as it is.
  static void Revoke(const RenderFrame* asker, std::string_view url);
  // The blob under `url` (its fragment aside) for a document of `asker`; null when there is none,
  // it was revoked, or it belongs to another origin.
  static std::shared_ptr<const BlobData> Resolve(const RenderFrame* asker, std::string_view url);
  // The frame's document goes: so do the URLs it made.
  static void RevokeAllOf(const RenderFrame* owner);
  // How many URLs are live (for tests).
  static size_t CountForTesting();
};

// Whether `url` is of the blob scheme (any case, surrounding spaces aside).
bool IsBlobUrl(std::string_view url);

// The most of a blob a navigation carries to the browser.
inline constexpr size_t kMaxNavigationBlobBytes = size_t{32} << 20;

// A navigation to `url` named by `asker`'s document: when it is a blob URL the document may read,
// its bytes and type follow in `payload` for the browser to commit (none for a revoked URL or one
// of another origin, which then fails as a network error). Anything else adds nothing.
void AppendNavigationBlob(RenderFrame* asker, std::string_view url, class PayloadWriter* payload);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_BLOB_URLS_H_
