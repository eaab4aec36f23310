// The images of a frame's document: loaded through the browser as the document's other
// resources, decoded (PNG, JPEG), and counted against the page's budget of decoded images when the
// page is a web page. A decoded image is counted while its element shows it (an <img>'s, a video's
// poster) or while the document keeps it (a style's background image, by URL, loaded once a layout
// first asks for it); the page's display list draws it by its id (page_paint.cc sends its pixels).
#include <cstdio>
#include <optional>
#include <set>
#include <memory>
#include <string>

#include "base/location.h"
#include "base/task/task_runner.h"
#include "engine/common/frame_messages.h"
#include "engine/common/image/codecs.h"
#include "engine/common/page_url.h"
#include "engine/renderer/render_frame.h"
#include "graphics/core/bitmap.h"

namespace engine {
namespace {

std::string Mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

uint32_t RenderFrame::NextPageImageId() {
  static uint32_t next = 0;
  if (++next == 0) next = 1;
  return next;
}

void RenderFrame::ReleasePageImages() {
  RenderFrame* main = this;
  while (main->parent_) main = main->parent_;
  main->page_image_bytes_ -= std::min(main->page_image_bytes_, image_bytes_);
  images_.clear();
  background_images_.clear();
  failed_background_images_.clear();
  wanted_background_images_.clear();
  shown_pixels_.clear();
  image_bytes_ = 0;
}

bool RenderFrame::DecodePageImage(const DomNode* element, const std::string& url, uint32_t* width,
                                  uint32_t* height) {
  RenderFrame* main = this;
  while (main->parent_) main = main->parent_;
  // What the element showed before is let go first.
  if (auto found = images_.find(element); found != images_.end()) {
    image_bytes_ -= found->second.bytes;
    main->page_image_bytes_ -= std::min(main->page_image_bytes_, found->second.bytes);
    images_.erase(found);
  }
  PageImage image;
  if (!LoadImageBody(url, &image, width, height)) return false;
  image_bytes_ += image.bytes;
  main->page_image_bytes_ += image.bytes;
  images_[element] = std::move(image);
  // The element's box takes the picture's size, and its pixels are drawn.
  SchedulePaint(true);
  return true;
}

bool RenderFrame::LoadImageBody(const std::string& url, PageImage* out, uint32_t* width, uint32_t* height) {
  RenderFrame* main = this;
  while (main->parent_) main = main->parent_;
  auto refuse = [&](const std::string& why) {
    AddConsoleMessage(ConsoleLevel::kError, "Image \"" + url + "\" " + why, 0, document_url_);
    return false;
  };
  std::string body;
  if (const int32_t error = FetchResourceBody(url, kMaxScriptBodyBytes, &body); error != 0)
    return refuse("failed to load (error " + std::to_string(error) + ")");
  const auto* data = reinterpret_cast<const uint8_t*>(body.data());
  uint32_t w = 0, h = 0;
  if (!image::ReadImageSize(data, body.size(), &w, &h)) return refuse("is not a PNG or JPEG image");
  const uint64_t bytes = uint64_t{w} * h * 4;
  uint64_t max_pixels = image::kMaxDecodedPixels;
  // A web page's images share one budget; the application's own pages keep the codecs' bound.
  std::optional<PageUrl> document = PageUrl::Parse(document_url_);
  if (document && (document->scheme() == "http" || document->scheme() == "https")) {
    const uint64_t left = kPageImageBudgetBytes - std::min(kPageImageBudgetBytes, main->page_image_bytes_);
    if (bytes > left)
      return refuse("of " + std::to_string(w) + "x" + std::to_string(h) + " pixels (" + Mebibytes(bytes) +
                    " decoded) is past the page's budget of decoded images (" + Mebibytes(kPageImageBudgetBytes) +
                    ", " + Mebibytes(main->page_image_bytes_) + " in use): it is shown as broken");
    max_pixels = std::min(max_pixels, left / 4);
  }
  graphics::Bitmap bitmap;
  const bool decoded = image::HasPngSignature(data, body.size())
                           ? image::DecodePng(data, body.size(), max_pixels, &bitmap)
                           : image::DecodeJpeg(data, body.size(), max_pixels, &bitmap);
  if (!decoded) return refuse("could not be decoded");
  // Whether a canvas that draws it is tainted: an image of another origin than the document's (data:
  // and the document's own blob URLs are its own).
  std::optional<PageUrl> source = PageUrl::Parse(url);
  const bool cross_origin = !source || (source->scheme() != "data" && source->scheme() != "blob" &&
                                        source->Origin() != document_origin());
  *out = {bytes, std::make_shared<const graphics::Bitmap>(std::move(bitmap)), cross_origin, NextPageImageId()};
  *width = w;
  *height = h;
  return true;
}

const RenderFrame::PageImage* RenderFrame::FindBackgroundImage(const std::string& url) {
  std::optional<PageUrl> base = PageUrl::Parse(document_url_);
  std::optional<PageUrl> resolved = base ? base->Resolve(url) : PageUrl::Parse(url);
  if (!resolved) return nullptr;
  const std::string spec = resolved->spec();
  if (auto found = background_images_.find(spec); found != background_images_.end()) return &found->second;
  if (failed_background_images_.count(spec)) return nullptr;
  // Loaded after the paint that asked (fetching waits for the browser), at most a page's worth.
  if (wanted_background_images_.size() < 256) wanted_background_images_.insert(spec);
  if (!background_load_posted_) {
    if (std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner()) {
      background_load_posted_ = true;
      runner->PostTask(base::SourceLocation::Current(),
                       base::BindOnce(&RenderFrame::LoadWantedBackgroundImages, weak_factory_.GetWeakReference()));
    }
  }
  return nullptr;
}

void RenderFrame::LoadWantedBackgroundImages() {
  background_load_posted_ = false;
  RenderFrame* main = this;
  while (main->parent_) main = main->parent_;
  const std::set<std::string> wanted = std::move(wanted_background_images_);
  wanted_background_images_.clear();
  bool loaded = false;
  for (const std::string& url : wanted) {
    if (background_images_.count(url) || failed_background_images_.count(url)) continue;
    PageImage image;
    uint32_t width = 0, height = 0;
    if (!LoadImageBody(url, &image, &width, &height)) {
      failed_background_images_.insert(url);
      continue;
    }
    image_bytes_ += image.bytes;
    main->page_image_bytes_ += image.bytes;
    background_images_[url] = std::move(image);
    loaded = true;
  }
  if (loaded) SchedulePaint(true);
}

const RenderFrame::PageImage* RenderFrame::FindPageImage(const DomNode* element) const {
  auto found = images_.find(element);
  return found == images_.end() ? nullptr : &found->second;
}

}  // namespace engine
