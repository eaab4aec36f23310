#include "runtime/browser/badge_service.h"

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/image/image_value.h"
#include "engine/main/resource_bundle.h"
#include "engine/views/canvas.h"
#include "engine/views/controls.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/paint.h"
#include "graphics/core/vector_path.h"
#include "platform/shell/app_shell.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/browser/window_list.h"

namespace runtime {
namespace {

const char kBadgeServiceKey = 0;
static_assert(sizeof(kZeroBadgeMessage) - 1 == 85);

}  // namespace

class BadgeService::Receiver : public engine::ChannelReceiver {
 public:
  Receiver(base::WeakReference<BadgeService> service, Binding binding)
      : service_(std::move(service)), binding_(std::move(binding)) {}

  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder) override {
    if (method == kClearBadgeMethod) {
      if (!payload.AtEnd()) return false;
      if (service_) service_->SetBadgeCount(0);
      return true;
    }
    if (method != kSetBadgeMethod) return false;
    uint32_t tag = 0;
    uint64_t number = 0;
    if (!payload.U32(&tag)) return false;
    if (tag == 0) {
      if (!payload.AtEnd()) return false;
      if (service_) service_->SetBadgeCount(std::nullopt);
      return true;
    }
    // Any other tag is a malformed message: the renderer's endpoint closes, the browser goes on.
    if (tag != 1 || !payload.U64(&number) || !payload.AtEnd()) return false;
    if (number == 0) {
      LOG(ERROR) << kZeroBadgeMessage;
      return false;
    }
    if (service_) service_->SetBadgeCount(static_cast<int32_t>(static_cast<uint32_t>(number)));
    return true;
  }

 private:
  base::WeakReference<BadgeService> service_;
  const Binding binding_;
};

BadgeService* BadgeService::GetForContext(engine::BrowserContext* context) {
  if (!context) return nullptr;
  auto* service = static_cast<BadgeService*>(context->GetUserData(&kBadgeServiceKey));
  if (!service) {
    auto created = std::make_unique<BadgeService>();
    service = created.get();
    context->SetUserData(&kBadgeServiceKey, std::move(created));
  }
  return service;
}

std::unique_ptr<engine::ChannelReceiver> BadgeService::Bind(Binding binding) {
  return std::make_unique<Receiver>(weak_factory_.GetWeakReference(), std::move(binding));
}

void BadgeService::SetBadgeCount(std::optional<int32_t> count) { SetApplicationBadge(count); }

std::string FormatBadgeText(std::optional<int32_t> count) {
  if (!count) return "\xE2\x80\xA2";
  if (*count < 100) return std::to_string(*count);
  std::string_view text;
  if (engine::ResourceBundle::HasSharedInstance())
    text = engine::ResourceBundle::GetSharedInstance().GetRawDataResource(kBadgeOverflowMessageId);
  if (text.empty()) text = kDefaultBadgeOverflowText;
  std::string result;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '$' && at + 1 < text.size() && text[at + 1] == '1') {
      result += "99";
      ++at;
    } else {
      result += text[at];
    }
  }
  return result;
}

namespace {

// A bundle text (or the fallback) with "$1" replaced.
std::string BadgeText(int32_t id, std::string_view fallback, const std::string& value) {
  std::string_view text;
  if (engine::ResourceBundle::HasSharedInstance()) text = engine::ResourceBundle::GetSharedInstance().GetRawDataResource(id);
  if (text.empty()) text = fallback;
  std::string result(text);
  if (const size_t at = result.find("$1"); at != std::string::npos) result.replace(at, 2, value);
  return result;
}

}  // namespace

graphics::Bitmap MakeBadgeOverlay(const std::string& label) {
  graphics::Bitmap bitmap;
  if (!graphics::TryAllocNative32BitmapPixels(&bitmap, kBadgeOverlaySize, kBadgeOverlaySize, false)) return bitmap;
  graphics::EraseBitmap(&bitmap, 0);
  std::unique_ptr<graphics::DrawingCanvas> canvas = graphics::MakeBitmapCanvas(bitmap);
  graphics::Paint circle;
  graphics::SetPaintColor(&circle, kBadgeCircleColor);
  graphics::SetPaintAntiAlias(&circle, true);
  graphics::VectorPath path;
  graphics::AddCircleToPath(&path, kBadgeCircleRadius, kBadgeCircleRadius, kBadgeCircleRadius, 0);
  graphics::DrawCanvasPath(canvas.get(), path, circle);
  // The label, opaque white, centred on the circle ("99+" a little smaller to fit).
  if (!label.empty()) {
    views::Font font;
    font.size = label.size() > 2 ? kBadgeSmallTextSize : kBadgeTextSize;
    const std::u16string text = base::Utf8ToUtf16(label);
    const int32_t width = views::GetStringWidth(text, font);
    views::Canvas views_canvas(1.0f, canvas.get());
    views_canvas.DrawStringRect(text, kBadgeTextColor,
                                views::Rect((kBadgeOverlaySize - width) / 2, 0, width + 1, kBadgeOverlaySize),
                                float(font.size));
  }
  return bitmap;
}

void DrawBadgeOverlay(NativeWindow* window, const std::optional<std::string>& label, const std::string& description) {
  if (!window) return;
  engine::image::ImageValue image;
  if (label) {
    graphics::Bitmap overlay = MakeBadgeOverlay(*label);
    if (overlay.pixels())
      image = engine::image::ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(std::move(overlay), 1.0f));
  }
  window->SetOverlayIcon(image, description);
}

bool SetApplicationBadge(std::optional<int32_t> count) {
  AppLifetime* lifetime = GetAppLifetime();
  platform::AppShell* shell = lifetime ? lifetime->GetAppShell() : nullptr;
  const std::string text = count && *count == 0 ? std::string() : FormatBadgeText(count);
  if (!shell || !shell->SetBadgeCount(count, text)) return false;
  lifetime->set_badge_count(count.value_or(0));
  // Every open window's taskbar button shows the badge (none for 0).
  std::optional<std::string> label;
  std::string description;
  if (!count || *count != 0) {
    label = text;
    if (!count)
      description = BadgeText(kBadgeUncountedDescriptionId, kDefaultBadgeUncountedDescription, std::string());
    else if (*count > 99)
      description = BadgeText(kBadgeOverflowDescriptionId, kDefaultBadgeOverflowDescription, "99");
    else
      description = BadgeText(kBadgeCountDescriptionId, kDefaultBadgeCountDescription, std::to_string(*count));
  }
  for (ListedWindow* listed : GetWindows())
    if (auto* window = dynamic_cast<NativeWindow*>(listed)) DrawBadgeOverlay(window, label, description);
  return true;
}

std::unique_ptr<engine::ChannelReceiver> BindBadgeFrameReceiver(engine::FrameHost* frame) {
  engine::PageContents* page = frame ? frame->page() : nullptr;
  BadgeService* service = BadgeService::GetForContext(page ? page->browser_context() : nullptr);
  if (!service) return nullptr;
  const int32_t process_id = frame->renderer() ? frame->renderer()->id() : 0;
  return service->Bind(BadgeService::FrameBinding{process_id, static_cast<int32_t>(frame->routing_id())});
}

std::unique_ptr<engine::ChannelReceiver> BindBadgeProcessReceiver(engine::RendererHost* host,
                                                                  const std::string& origin) {
  BadgeService* service = BadgeService::GetForContext(host ? host->browser_context() : nullptr);
  if (!service) return nullptr;
  return service->Bind(BadgeService::ProcessBinding{host->id(), origin});
}

}  // namespace runtime
