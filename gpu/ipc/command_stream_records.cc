// Converters between the command streams' native records and their generated wire records.
#include "gpu/ipc/command_stream_records.h"

#include "base/logging.h"
#include "ipc/bindings/media/bindings.h"

namespace ipc::bindings {

using ::gpu::ipc::kStreamPriorityHigh;
using ::gpu::ipc::kStreamPriorityLow;
using ::gpu::ipc::kStreamPriorityNormal;

// Tests the three modes before the first assignment, so a refused wire record leaves the caller's
// attributes untouched. A bad mode A is also reported as impossible, while bad modes B and C just
// fail.
bool StreamCreationAttributesFromPayload(const StreamCreationAttributesPayload& wire,
                                         StreamCreationAttributes* out) {
  if (wire.mode_a < 0 || wire.mode_a > 3) {
    base::ReportNotReached();
    return false;
  }
  if (wire.mode_b < 0 || wire.mode_b > 5 || wire.mode_c < 0 || wire.mode_c > 2) return false;
  // The two values the wire does not carry stay as they were.
  out->mode_a = wire.mode_a;
  out->flag0 = wire.flag0;
  out->flag1 = wire.flag1;
  out->flag2 = wire.flag2;
  out->flag3 = wire.flag3;
  out->flag4 = wire.flag4;
  out->flag5 = wire.flag5;
  out->flag6 = wire.flag6;
  out->flag7 = wire.flag7;
  out->mode_b = wire.mode_b;
  out->mode_c = wire.mode_c;
  return true;
}

// Treats bad native values in two ways: an out-of-range mode A is reported and sent as 1, while an
// out-of-range mode B or C ends the process. Whatever passes is accepted by the reader above.
StreamCreationAttributesPayload StreamCreationAttributesToPayload(
    const StreamCreationAttributes& value) {
  StreamCreationAttributesPayload wire;
  if (value.mode_a >= 0 && value.mode_a <= 3) {
    wire.mode_a = value.mode_a;
  } else {
    base::ReportNotReached();
    wire.mode_a = 1;
  }
  wire.flag0 = value.flag0;
  wire.flag1 = value.flag1;
  wire.flag2 = value.flag2;
  wire.flag3 = value.flag3;
  wire.flag4 = value.flag4;
  wire.flag5 = value.flag5;
  wire.flag6 = value.flag6;
  wire.flag7 = value.flag7;
  CHECK(value.mode_b >= 0 && value.mode_b < 6) << "stream attribute mode B " << value.mode_b;
  CHECK(value.mode_c >= 0 && value.mode_c < 3) << "stream attribute mode C " << value.mode_c;
  wire.mode_b = value.mode_b;
  wire.mode_c = value.mode_c;
  return wire;
}

// Builds a fresh record and hands it over even on failure. After a refused priority or attribute
// set, the caller holds the surface handle and ids just read, but the default priority, default
// attributes and an empty URL.
bool StreamInitParamsFromPayload(const StreamInitParamsPayload& wire, StreamInitParams* out) {
  StreamInitParams read;
  read.surface_handle = wire.surface.handle;
  read.share_group_route_id = wire.share_group_route_id;
  read.stream_id = wire.stream_id;
  // The attributes are converted only when the priority is in range. Unsigned comparison makes 0
  // to 2 the accepted values.
  const bool ok = wire.priority <= kStreamPriorityLow &&
                  StreamCreationAttributesFromPayload(wire.attributes, &read.attributes);
  if (ok) {
    read.priority = wire.priority;  // a wire 2 (another writer's) reads as 2
    read.active_url = wire.active_url;
  }
  // The new record replaces the old one whatever the result.
  *out = std::move(read);
  return ok;
}

StreamInitParamsPayload StreamInitParamsToPayload(const StreamInitParams& value) {
  StreamInitParamsPayload wire;
  wire.surface.handle = value.surface_handle;
  wire.share_group_route_id = value.share_group_route_id;
  wire.stream_id = value.stream_id;
  // Normal and low are both sent as 1, so a low priority written here comes back as normal after a
  // round trip.
  switch (value.priority) {
    case kStreamPriorityHigh:
      wire.priority = 0;
      break;
    case kStreamPriorityNormal:
    case kStreamPriorityLow:
      wire.priority = 1;
      break;
    default:
      base::ReportNotReached();
      // The fatal log ends the process, so no record leaves with a priority outside the known
      // three.
      LOG(FATAL) << "stream priority " << value.priority;
  }
  wire.attributes = StreamCreationAttributesToPayload(value.attributes);
  // The limit keeps the length plus an eight-byte array header within 32 bits: the longest allowed
  // text, 0xfffffff7 bytes, gives 0xffffffff.
  CHECK_LT(value.active_url.size(), size_t{0xfffffff8}) << "URL too long for the wire";
  wire.active_url = value.active_url;
  return wire;
}

bool CommandStreamStateFromPayload(const CommandStreamStatePayload& wire, CommandStreamState* out) {
  // The generated reader has checked both codes through their pickles (0..8 and 0..6). The
  // release count travels too: a client adopting the state keeps it.
  out->read_position = wire.read_position;
  out->marker = wire.marker;
  out->release_count = wire.release_count;
  out->error_code = wire.error_code;
  out->lost_reason = wire.lost_reason;
  out->generation = wire.generation;
  out->ring_change_count = wire.ring_change_count;
  return true;
}

// The reverse of the converter above, field by field. A member added to the state has to be added
// in both, or it arrives with its default.
CommandStreamStatePayload CommandStreamStateToPayload(const CommandStreamState& value) {
  CommandStreamStatePayload wire;
  wire.read_position = value.read_position;
  wire.marker = value.marker;
  wire.release_count = value.release_count;
  wire.error_code = value.error_code;
  wire.lost_reason = value.lost_reason;
  wire.generation = value.generation;
  wire.ring_change_count = value.ring_change_count;
  return wire;
}

}  // namespace ipc::bindings
