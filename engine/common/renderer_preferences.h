// The renderer preferences of a page: what its renderer announces (the accepted languages) and
// how it draws text and the caret. The browser keeps them on the page and sends them to the
// page's renderer whenever they change (PageContents::SyncRendererPreferences) and when its main
// frame is made.
#ifndef BRONTILE_ENGINE_COMMON_RENDERER_PREFERENCES_H_
#define BRONTILE_ENGINE_COMMON_RENDERER_PREFERENCES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "engine/common/channel_message.h"

namespace engine {

// How glyphs are hinted.
enum class FontHinting : int32_t { kNone = 0, kSlight = 1, kMedium = 2, kFull = 3 };
// The order of a display's colour stripes for subpixel text.
enum class SubpixelOrder : int32_t { kUnknown = 0, kRgb = 1, kBgr = 2, kVrgb = 3, kVbgr = 4, kNone = 5 };

struct RendererPreferences {
  // Comma-separated language tags, most wanted first ("en-US,fr").
  std::string accept_languages;
  // Text drawing.
  bool should_antialias_text = true;
  FontHinting hinting = FontHinting::kSlight;
  bool use_autohinter = false;
  bool use_bitmaps = false;
  SubpixelOrder subpixel_rendering = SubpixelOrder::kNone;
  bool use_subpixel_positioning = false;
  // The caret's blink interval; none: the engine's own; zero: it does not blink.
  std::optional<int64_t> caret_blink_interval_us;
  // Real-time communication: which local addresses a connection may gather, and the UDP ports
  // it may bind (0, 0: any port).
  std::string address_policy;
  uint16_t udp_port_min = 0;
  uint16_t udp_port_max = 0;

  friend bool operator==(const RendererPreferences&, const RendererPreferences&) = default;
};

// The most bytes of the accepted languages a renderer takes.
inline constexpr size_t kMaxAcceptLanguagesLength = 4096;
// The most bytes of the address policy a renderer takes.
inline constexpr size_t kMaxAddressPolicyLength = 256;

void WriteRendererPreferences(const RendererPreferences& preferences, PayloadWriter* payload);
// False for a malformed record (an unknown hinting or subpixel value, languages or the address
// policy too long, a port range whose maximum is below its minimum).
bool ReadRendererPreferences(PayloadReader* payload, RendererPreferences* preferences);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_RENDERER_PREFERENCES_H_
