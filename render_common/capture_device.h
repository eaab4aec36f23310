// Two small records that cross into the browser process: the description of a capturable media
// device that media-access requests hand out, and an origin paired with a 16-bit text.
#ifndef BRONTILE_RENDER_COMMON_CAPTURE_DEVICE_H_
#define BRONTILE_RENDER_COMMON_CAPTURE_DEVICE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/audio/audio_stream_parameters.h"

namespace render_common {

// What a screen or window capture adds to its device.
struct DisplayMediaDetails {
  int32_t surface_kind = 0;
  bool logical_surface = false;
  int32_t cursor_mode = 0;
};

struct CaptureDeviceDescription {
  int32_t device_type = 0;
  std::string id;
  int32_t video_facing = 0;
  std::optional<std::string> group_id;
  std::optional<std::string> matched_output_device_id;
  std::string name;
  media::AudioStreamParameters audio_parameters;
  int32_t capture_handle_flags = 0;
  std::unique_ptr<DisplayMediaDetails> display_media_details;  // null for other devices

  CaptureDeviceDescription() = default;
  CaptureDeviceDescription(CaptureDeviceDescription&&) = default;
  CaptureDeviceDescription& operator=(CaptureDeviceDescription&&) = default;
  // A deep copy: the details are copied, not shared.
  CaptureDeviceDescription(const CaptureDeviceDescription& other);
  CaptureDeviceDescription& operator=(const CaptureDeviceDescription& other);
};

struct NamedOriginRecord {
  std::string origin;  // serialised
  std::u16string text;
};

// A new record of copies of the origin and the text: independent of `record`.
std::unique_ptr<NamedOriginRecord> CloneNamedOriginRecord(const NamedOriginRecord& record);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_CAPTURE_DEVICE_H_
