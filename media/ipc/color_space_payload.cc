/*
 * Writes a colour space as a 40-byte struct with two float arrays beside it, and reads it back
 * with checks. Writing is lenient and reading strict: the writer replaces an enumeration value
 * above its maximum with 0, while the reader refuses the whole struct for one. Both directions
 * split the custom parameters at the same index.
 */
#include "media/ipc/color_space_payload.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"

namespace media {
namespace {

constexpr uint32_t kStructSize = 40;
// The two counts cover the custom parameters from end to end: elements 0 to 8 go to the array at
// +24, elements 9 to 15 to the one at +32.
constexpr uint32_t kPrimaryMatrixCount = 9;
constexpr uint32_t kTransferCount = 7;

int32_t WireValue(uint8_t value, uint32_t max) {
  // The maximum itself is accepted: for the range, 3 passes and 4 is reported and becomes 0.
  if (value > max) {
    base::ReportNotReached();
    return 0;
  }
  return value;
}

uint32_t FloatArray(::ipc::bindings::Message* m, const float* values, uint32_t count) {
  const uint32_t at = ::ipc::bindings::AllocateElementArray(m, count, 4);
  // Elements start after the array's 8-byte header, so nine floats fill bytes 8 to 43.
  std::memcpy(m->data() + at + 8, values, count * 4);
  return at;
}

bool ReadFloats(const ::ipc::bindings::PayloadReader& r, uint64_t field, uint32_t count,
                float* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  // Null is a refusal here, and the count must match exactly because the copy fills a fixed part
  // of the caller's parameters.
  if (!r.Target(field, &array) || array == 0 || !r.Array(array, 4, &n) || n != count) return false;
  std::memcpy(out, r.message()->data() + array + 8, count * 4);
  return true;
}

}  // namespace

void SerializeColorSpace(const VideoColorSpace& color_space,
                         ::ipc::bindings::PayloadFragment* fragment) {
  using ::ipc::bindings::Message;
  Message* m = fragment->message;
  const uint32_t at = ::ipc::bindings::AllocateBlock(m, kStructSize);
  const int32_t values[4] = {
      WireValue(static_cast<uint8_t>(color_space.primaries), kMaxWirePrimaries),
      WireValue(static_cast<uint8_t>(color_space.transfer), kMaxWireTransfer),
      WireValue(static_cast<uint8_t>(color_space.matrix), kMaxWireMatrix),
      WireValue(static_cast<uint8_t>(color_space.range), kMaxWireRange)};
  std::memcpy(m->data() + at + 8, values, sizeof(values));
  const uint32_t matrix = FloatArray(m, color_space.custom_params.data(), kPrimaryMatrixCount);
  ::ipc::bindings::LinkPointer(m, at + 24, {m, matrix});
  const uint32_t transfer =
      FloatArray(m, color_space.custom_params.data() + kPrimaryMatrixCount, kTransferCount);
  ::ipc::bindings::LinkPointer(m, at + 32, {m, transfer});
  fragment->offset = at;
}

bool ReadColorSpacePayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                           VideoColorSpace* out) {
  if (at == 0 || !r.Struct(at, kStructSize)) return false;
  // Read as unsigned, a negative wire value turns into a large one and fails the upper-bound test:
  // -1 reads as 4294967295.
  const auto primaries = r.Get<uint32_t>(at + 8);
  const auto transfer = r.Get<uint32_t>(at + 12);
  const auto matrix = r.Get<uint32_t>(at + 16);
  const auto range = r.Get<uint32_t>(at + 20);
  if (primaries > kMaxWirePrimaries || transfer > kMaxWireTransfer || matrix > kMaxWireMatrix ||
      range > kMaxWireRange) {
    return false;
  }
  // Filled locally so that a refused float array leaves the caller's colour space as it was.
  VideoColorSpace read;
  read.primaries = static_cast<ColorPrimaryId>(primaries);
  read.transfer = static_cast<ColorTransferId>(transfer);
  read.matrix = static_cast<ColorMatrixId>(matrix);
  read.range = static_cast<ColorRangeId>(range);
  if (!ReadFloats(r, at + 24, kPrimaryMatrixCount, read.custom_params.data()) ||
      !ReadFloats(r, at + 32, kTransferCount, read.custom_params.data() + kPrimaryMatrixCount)) {
    return false;
  }
  *out = read;
  return true;
}

}  // namespace media
