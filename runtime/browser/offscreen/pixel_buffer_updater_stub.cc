/*
 * Turns a validated compositor message into one call on the updater. Accept handles the pixel
 * buffer and AcceptWithResponder the damage; both return false with no report when there is no
 * updater or the method id differs, and false after a report when the payload fails its checks.
 * Buffers pass through TakeSharedMemoryRegion, which trades the message's handle for a duplicated
 * region, and damage through SaturatedDamageRect. The draw reply is built only when the updater
 * runs the callback it was given.
 */
#include "runtime/browser/offscreen/pixel_buffer_updater_stub.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace runtime {
namespace {

using ipc::bindings::Message;

// The updater's ordinals, as bad-message reports name them.
constexpr uint32_t kSetPixelBufferOrdinal = 0;
constexpr uint32_t kDrawDamageOrdinal = 1;
// A payload that validates but cannot be used.
constexpr int32_t kBadPayload = 17;

}  // namespace

// The origin is kept and only the extents change. For x 0x7fffff00 and width 0x200 the 64-bit sum
// 0x80000100 is cut to 0x7fffffff, which leaves a width of 0xff; a negative width puts the end
// before the origin and gives 0.
engine::ContentsRect SaturatedDamageRect(const ipc::bindings::RectPayload& rect) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const auto extent = [&](int32_t origin, int32_t size) {
    // (origin + size) - origin, with the sum held to 32 bits, and never below 0.
    const int64_t end = std::clamp<int64_t>(int64_t{origin} + size, std::numeric_limits<int32_t>::min(), kMax);
    return int32_t(std::clamp<int64_t>(end - origin, 0, kMax));
  };
  return {rect.x, rect.y, extent(rect.x, rect.width), extent(rect.y, rect.height)};
}

ipc::core::SharedMemoryRegion TakeSharedMemoryRegion(ipc::bindings::SharedRegion region) {
  if (!region.valid()) return {};
  // Read while the region still holds its handle; release() then makes this function the handle's
  // owner.
  const uint64_t size = region.size();
  const ipc::core::IpcHandle handle = region.release();
  ipc::core::SharedMemoryRegion out;
  ipc::core::DriverObject* object = ipc::core::UnboxDriverObject(handle);
  // A handle that boxes no driver object, or one of another kind, leaves `out` invalid.
  if (object && object->kind() == ipc::core::DriverObject::kSharedBuffer) {
    out = static_cast<ipc::core::SharedBuffer*>(object)->region().Duplicate();
    // The message may name less than the buffer holds, never more.
    if (out.size > size) out.size = size;
  }
  // Reached on each path after release(), so the handle is not leaked; `out` has its own duplicate
  // and does not depend on it.
  ipc::core::Close(handle);
  return out;
}

bool PixelBufferUpdaterStub::Accept(Message* message) {
  if (!updater_ || message->method_id() != ipc::bindings::kPixelBufferUpdaterInterface_SetPixelBufferId) return false;
  ipc::bindings::PayloadReader reader(message);
  ipc::bindings::PixelBufferUpdaterInterface_SetPixelBuffer_Params values;
  if (!ipc::bindings::ReadPixelBufferUpdaterInterface_SetPixelBuffer_Params(reader, &values) || values.size.width < 0 ||
      values.size.height < 0) {
    ipc::bindings::ReportDeserializationError(message, kBadPayload, ipc::bindings::kPixelBufferUpdaterInterfaceName,
                                              kSetPixelBufferOrdinal, false);
    return false;
  }
  // A zero size or an invalid region is passed on, and still counts as a handled message.
  updater_->SetPixelBuffer(values.size.width, values.size.height, TakeSharedMemoryRegion(std::move(values.buffer)));
  return true;
}

bool PixelBufferUpdaterStub::AcceptWithResponder(Message* message,
                                                  std::shared_ptr<ipc::bindings::Endpoint> responder) {
  if (!updater_ || message->method_id() != ipc::bindings::kPixelBufferUpdaterInterface_DrawDamageId) return false;
  ipc::bindings::PayloadReader reader(message);
  ipc::bindings::PixelBufferUpdaterInterface_DrawDamage_Params values;
  if (!ipc::bindings::ReadPixelBufferUpdaterInterface_DrawDamage_Params(reader, &values)) {
    ipc::bindings::ReportDeserializationError(message, kBadPayload, ipc::bindings::kPixelBufferUpdaterInterfaceName,
                                              kDrawDamageOrdinal, false);
    return false;
  }
  // Takes the ids and the sync flag out of the request now, because the reply may be sent after
  // `message` is gone. The callback owns this state until it runs.
  auto state = std::make_unique<ipc::bindings::ResponderState>(message->request_id(), message->trace_id(),
                                                               message->is_sync(), std::move(responder));
  updater_->DrawDamage(SaturatedDamageRect(ipc::bindings::RectToPayload(values.damage)),
                       base::BindOnce(
                           [](std::unique_ptr<ipc::bindings::ResponderState> state) {
                             Message reply(ipc::bindings::kPixelBufferUpdaterInterface_DrawDamageId,
                                           ipc::bindings::kMessageIsResponse);
                             ipc::bindings::SerializePixelBufferUpdaterInterface_DrawDamage_ResponseParams(&reply);
                             state->SendReply(std::move(reply));
                           },
                           std::move(state)));
  return true;
}

}  // namespace runtime
