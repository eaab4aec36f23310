/*
 * Copies capture records so that source and copy share no storage, with copy assignment built on
 * the copy constructor and the defaulted move.
 */
#include "render_common/capture_device.h"

namespace render_common {

// The owning pointer rules out a defaulted copy; a member added to the struct must be listed here
// too, or copies lose its value.
CaptureDeviceDescription::CaptureDeviceDescription(const CaptureDeviceDescription& other)
    : device_type(other.device_type),
      id(other.id),
      video_facing(other.video_facing),
      group_id(other.group_id),
      matched_output_device_id(other.matched_output_device_id),
      name(other.name),
      audio_parameters(other.audio_parameters),
      capture_handle_flags(other.capture_handle_flags),
      display_media_details(other.display_media_details
                                ? std::make_unique<DisplayMediaDetails>(*other.display_media_details)
                                : nullptr) {}

CaptureDeviceDescription& CaptureDeviceDescription::operator=(const CaptureDeviceDescription& other) {
  // The temporary is complete before the move, so a copy that throws leaves this object unchanged.
  if (this != &other) *this = CaptureDeviceDescription(other);
  return *this;
}

std::unique_ptr<NamedOriginRecord> CloneNamedOriginRecord(const NamedOriginRecord& record) {
  return std::make_unique<NamedOriginRecord>(NamedOriginRecord{record.origin, record.text});
}

}  // namespace render_common
