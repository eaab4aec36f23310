/*
 * Turns a page's preferences into a flat record and back. The two functions share one field order,
 * so a field added to one must go at the same place in the other. The reader fills a local copy
 * and hands it over only when each check has passed, so a refused record leaves the caller's
 * preferences as they were.
 */
#include "engine/common/renderer_preferences.h"

namespace engine {

void WriteRendererPreferences(const RendererPreferences& preferences, PayloadWriter* payload) {
  payload->String(preferences.accept_languages)
      .Bool(preferences.should_antialias_text)
      .I32(static_cast<int32_t>(preferences.hinting))
      .Bool(preferences.use_autohinter)
      .Bool(preferences.use_bitmaps)
      .I32(static_cast<int32_t>(preferences.subpixel_rendering))
      .Bool(preferences.use_subpixel_positioning)
      .Bool(preferences.caret_blink_interval_us.has_value())
      .U64(static_cast<uint64_t>(preferences.caret_blink_interval_us.value_or(0)))
      .String(preferences.address_policy)
      .U32(preferences.udp_port_min)
      .U32(preferences.udp_port_max);
}

bool ReadRendererPreferences(PayloadReader* payload, RendererPreferences* preferences) {
  RendererPreferences read;
  // Enums and ports arrive in wider integers so that they can be checked before they are narrowed.
  int32_t hinting = 0, subpixel = 0;
  bool has_caret = false;
  uint64_t caret = 0;
  uint32_t port_min = 0, port_max = 0;
  if (!payload->String(&read.accept_languages) || !payload->Bool(&read.should_antialias_text) ||
      !payload->I32(&hinting) || !payload->Bool(&read.use_autohinter) || !payload->Bool(&read.use_bitmaps) ||
      !payload->I32(&subpixel) || !payload->Bool(&read.use_subpixel_positioning) || !payload->Bool(&has_caret) ||
      !payload->U64(&caret) || !payload->String(&read.address_policy) || !payload->U32(&port_min) ||
      !payload->U32(&port_max))
    return false;
  if (read.address_policy.size() > kMaxAddressPolicyLength) return false;
  // Without the check a port of 65536 would narrow to 0.
  if (port_min > 0xFFFF || port_max > 0xFFFF || port_max < port_min) return false;
  read.udp_port_min = static_cast<uint16_t>(port_min);
  read.udp_port_max = static_cast<uint16_t>(port_max);
  if (read.accept_languages.size() > kMaxAcceptLanguagesLength) return false;
  if (hinting < 0 || hinting > static_cast<int32_t>(FontHinting::kFull)) return false;
  if (subpixel < 0 || subpixel > static_cast<int32_t>(SubpixelOrder::kNone)) return false;
  // A negative interval is written as a huge unsigned number, -1 as 2^64-1, and is refused here.
  // With the flag off the number is ignored.
  if (has_caret && caret > static_cast<uint64_t>(INT64_MAX)) return false;
  read.hinting = static_cast<FontHinting>(hinting);
  read.subpixel_rendering = static_cast<SubpixelOrder>(subpixel);
  if (has_caret) read.caret_blink_interval_us = static_cast<int64_t>(caret);
  *preferences = std::move(read);
  return true;
}

}  // namespace engine
