// The receiving side of the pixel buffer updater interface (brontile.viz.PixelBufferUpdater):
// it reads the compositor's two messages and hands them to an OffscreenSharedBufferUpdater. A
// buffer of negative width or height is a bad message; a drawn rectangle whose far edges pass the
// 32-bit range is cut to it. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_PIXEL_BUFFER_UPDATER_STUB_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_PIXEL_BUFFER_UPDATER_STUB_H_

#include <memory>

#include "ipc/bindings/records.h"
#include "ipc/core/core.h"
#include "ipc/core/driver_object.h"
#include "ipc/core/shared_buffer.h"
#include "runtime/browser/offscreen/offscreen_frame_sources.h"

namespace runtime {

class PixelBufferUpdaterStub : public ipc::bindings::MessageReceiver {
 public:
  explicit PixelBufferUpdaterStub(OffscreenSharedBufferUpdater* updater) : updater_(updater) {}

  // SetPixelBuffer; false for another method or a bad message.
  bool Accept(ipc::bindings::Message* message) override;
  // DrawDamage, answered through `responder` once the updater replies.
  bool AcceptWithResponder(ipc::bindings::Message* message,
                           std::shared_ptr<ipc::bindings::Endpoint> responder) override;

 private:
  OffscreenSharedBufferUpdater* updater_;
};

// The wire rectangle as the updater takes it: width and height at least 0 and cut so that the far
// edges stay inside the 32-bit range.
engine::ContentsRect SaturatedDamageRect(const ipc::bindings::RectPayload& rect);

// The core's shared-memory region behind a region of a message (an invalid one when it names none).
ipc::core::SharedMemoryRegion TakeSharedMemoryRegion(ipc::bindings::SharedRegion region);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_PIXEL_BUFFER_UPDATER_STUB_H_
