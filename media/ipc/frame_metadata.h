// The metadata record every video frame carries between processes: twelve flags, optional time
// values, real numbers, two rects, a size, a transformation and a 128-bit token. The record fixes
// only types, order and encoding; what each field means is up to the frames' producers and
// consumers. Its wire form is `FrameMetadataPayload` (ipc/bindings/defs/media/frame_metadata.toml).
#ifndef BRONTILE_MEDIA_IPC_FRAME_METADATA_H_
#define BRONTILE_MEDIA_IPC_FRAME_METADATA_H_

#include <cstdint>
#include <optional>

#include "ipc/bindings/runtime/common_records.h"

namespace media {

using ::ipc::bindings::PictureTransform;
using ::ipc::bindings::Rect;
using ::ipc::bindings::Size;
using ::ipc::bindings::TimeDelta;
using ::ipc::bindings::Token128;

// Fields in field-number order (1 to 35; `local_flag` has no number and never travels).
struct FrameMetadataRecord {
  bool flag1 = false;
  std::optional<TimeDelta> time1;
  std::optional<TimeDelta> time2;
  std::optional<int32_t> count;
  std::optional<Rect> rect1;
  std::optional<Size> size;
  std::optional<Rect> rect2;
  int32_t value = 0;
  bool flag2 = false;
  bool flag3 = false;
  std::optional<TimeDelta> time3;
  std::optional<double> real1;
  bool flag4 = false;
  std::optional<TimeDelta> time4;
  bool flag5 = false;
  std::optional<PictureTransform> transformation;
  bool flag6 = false;
  bool flag7 = false;
  bool local_flag = false;
  bool flag8 = false;
  bool flag9 = false;
  bool flag10 = false;
  std::optional<Token128> token;
  bool flag11 = false;
  bool flag12 = false;
  std::optional<double> real2;
  std::optional<double> real3;
  std::optional<double> real4;
  std::optional<double> real5;
  std::optional<double> real6;
  std::optional<TimeDelta> time5;
  std::optional<TimeDelta> time6;
  std::optional<TimeDelta> time7;
  std::optional<double> real7;
  std::optional<TimeDelta> time8;
  std::optional<TimeDelta> time9;

  bool operator==(const FrameMetadataRecord&) const = default;
};

}  // namespace media

namespace ipc::bindings {
using ::media::FrameMetadataRecord;
}  // namespace ipc::bindings

#endif  // BRONTILE_MEDIA_IPC_FRAME_METADATA_H_
