// The badge service: pages (through their frames) and processes set or clear the application's
// badge. One service per browser context, made on first use; each binding records who bound it.
// UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_BADGE_SERVICE_H_
#define BRONTILE_RUNTIME_BROWSER_BADGE_SERVICE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "engine/common/frame_channel.h"
#include "graphics/core/bitmap.h"

namespace engine {
class BrowserContext;
class FrameHost;
class RendererHost;
}  // namespace engine

namespace runtime {

class NativeWindow;

// SetBadge: u32 tag (0 a badge without a number, 1 a number), u64 number (read for tag 1 only;
// its low 32 bits count). ClearBadge: nothing.
inline constexpr char kBadgeInterface[] = "brontile.Badge";
inline constexpr uint32_t kSetBadgeMethod = 1;
inline constexpr uint32_t kClearBadgeMethod = 2;
// What a renderer that sets a zero count is told (the badge stays as it was).
inline constexpr char kZeroBadgeMessage[] =
    "A badge number of zero is not allowed: clear the badge instead of setting it to zero.";

class BadgeService : public base::SupportsUserData::Data {
 public:
  struct FrameBinding {
    int32_t process_id = 0;
    int32_t routing_id = 0;
  };
  struct ProcessBinding {
    int32_t process_id = 0;
    std::string origin;
  };
  using Binding = std::variant<FrameBinding, ProcessBinding>;

  // The context's service, made when absent; null without a context.
  static BadgeService* GetForContext(engine::BrowserContext* context);

  std::unique_ptr<engine::ChannelReceiver> Bind(Binding binding);
  // Empty count: a badge without a number; 0: no badge.
  void SetBadgeCount(std::optional<int32_t> count);

 private:
  class Receiver;
  base::WeakReferenceFactory<BadgeService> weak_factory_{this};
};

// The badge's resource text for counts of 100 and more; "$1" stands for "99".
inline constexpr int32_t kBadgeOverflowMessageId = 47640;
// The text shown when the bundle has none.
inline constexpr char kDefaultBadgeOverflowText[] = "$1+";

// The text a badge shows: "•" without a count, the count in decimal below 100, the bundle's
// overflow text around "99" from 100 up.
std::string FormatBadgeText(std::optional<int32_t> count);

// The descriptions of a badge overlay: counts above 99 ("$1" stands for "99"), no count, and a
// count ("$1" the count), with the texts used when the bundle has none.
inline constexpr int32_t kBadgeOverflowDescriptionId = 47641;
inline constexpr int32_t kBadgeUncountedDescriptionId = 47642;
inline constexpr int32_t kBadgeCountDescriptionId = 47643;
inline constexpr char kDefaultBadgeOverflowDescription[] = "More than $1 notifications";
inline constexpr char kDefaultBadgeUncountedDescription[] = "New notification";
inline constexpr char kDefaultBadgeCountDescription[] = "$1 notifications";

// The badge overlay's square, its circle's colour and radius (centred at (radius, radius)).
inline constexpr int32_t kBadgeOverlaySize = 16;
inline constexpr uint32_t kBadgeCircleColor = 0xFF26252D;
inline constexpr float kBadgeCircleRadius = 8.0f;
// The label's colour and pixel sizes (three characters, "99+", in the smaller one).
inline constexpr uint32_t kBadgeTextColor = 0xFFFFFFFF;
inline constexpr int32_t kBadgeTextSize = 10;
inline constexpr int32_t kBadgeSmallTextSize = 7;

// The 16 x 16 overlay of a badge label (native 32-bit, premultiplied): the anti-aliased circle
// with the label's text centred on it in white.
graphics::Bitmap MakeBadgeOverlay(const std::string& label);
// A window's overlay for the badge: the label's image and the description, or none without a label.
void DrawBadgeOverlay(NativeWindow* window, const std::optional<std::string>& label, const std::string& description);

// Sets the application's badge through the desktop shell, with its text (0: no badge), and draws
// its overlay on every open window's taskbar button; false when there is no shell or it refuses
// the count.
bool SetApplicationBadge(std::optional<int32_t> count);

// The binders: the service of the frame's (or the process's) browser context binds the request;
// without a context the request is dropped.
std::unique_ptr<engine::ChannelReceiver> BindBadgeFrameReceiver(engine::FrameHost* frame);
std::unique_ptr<engine::ChannelReceiver> BindBadgeProcessReceiver(engine::RendererHost* host, const std::string& origin);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_BADGE_SERVICE_H_
