/*
 * Keeps one pixel image in this process and sends parts of it to a window on the X server.
 * Allocate has to succeed before Present or PresentFill sends anything; it takes shared memory or
 * the heap, and a non-zero segment_ records which, deciding both how the pixels are sent and how
 * they are freed. Rectangles are clipped to the image before use, and each drawing request ends in
 * Note. Once the connection is lost no request goes out, but local memory is still freed.
 */
#include "platform/x11/x_image_presenter.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "platform/x11/x_connection.h"

namespace platform::x11 {
namespace {

// Also keeps clipped coordinates and sizes within the int16_t and uint16_t fields they are cast to
// below.
constexpr int32_t kMaxSide = 16384;
// 256 MiB of pixels at most.
constexpr int64_t kMaxPixels = int64_t{1} << 26;
// A PutImage request's own words before its data.
constexpr size_t kPutImageHeaderBytes = 24;

}  // namespace

XImagePresenter::XImagePresenter(XConnection* connection, xcb_window_t window)
    : connection_(connection), window_(window) {
  if (connection_->lost()) return;
  gc_ = connection_->GenerateId();
  if (gc_) connection_->xcb().xcb_create_gc(connection_->connection(), gc_, window_, 0, nullptr);
}

XImagePresenter::~XImagePresenter() {
  Release();
  if (gc_ && !connection_->lost()) connection_->xcb().xcb_free_gc(connection_->connection(), gc_);
}

// Safe to repeat: with no image, segment_ is 0 and free gets null. After a loss the server's
// detach is skipped, but this process must still unmap its own side.
void XImagePresenter::Release() {
  if (segment_) {
    if (!connection_->lost()) connection_->shm().xcb_shm_detach(connection_->connection(), segment_);
    shmdt(pixels_);
    segment_ = 0;
  } else {
    free(pixels_);
  }
  pixels_ = nullptr;
  width_ = height_ = 0;
}

uint32_t* XImagePresenter::Allocate(int32_t width, int32_t height) {
  Release();
  // The sides alone do not bound the area: 16384 x 4096 is exactly 2^26 pixels and passes, 16384 x
  // 16384 is refused. The old image is already gone by then, so a refusal leaves none.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || int64_t{width} * height > kMaxPixels ||
      !connection_->accepts_bgra_rows())
    return nullptr;
  const size_t bytes = size_t(width) * size_t(height) * 4;
  if (connection_->has_shm() && !connection_->lost()) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    // shmat reports failure as address -1, not null.
    void* address = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (address != reinterpret_cast<void*>(-1)) {
      const uint32_t segment = connection_->GenerateId();
      // The checked attach waits for the server's verdict, so a refusal is known before any pixel
      // is drawn into the segment.
      xcb_generic_error_t* error = connection_->xcb().xcb_request_check(
          connection_->connection(), connection_->shm().xcb_shm_attach_checked(connection_->connection(), segment,
                                                                               static_cast<uint32_t>(id), 0));
      connection_->ScheduleDrain();
      if (segment && !error) {
        segment_ = segment;
        pixels_ = static_cast<uint32_t*>(address);
      } else {
        // A server that cannot see this memory (another machine's): PutImage from now on.
        free(error);
        shmdt(address);
        connection_->DisableShm();
      }
    }
    // Marked for removal at once: it goes when both sides have detached.
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  // Reached with pixels_ still null when shared memory is off or any step of it failed.
  if (!pixels_) pixels_ = static_cast<uint32_t*>(malloc(bytes));
  if (!pixels_) return nullptr;
  std::memset(pixels_, 0, bytes);
  width_ = width;
  height_ = height;
  return pixels_;
}

void XImagePresenter::Present(const std::vector<PresentRect>& rects) {
  if (!pixels_ || !gc_ || connection_->lost()) return;
  const XcbFunctions& xcb = connection_->xcb();
  for (const PresentRect& wanted : rects) {
    const int32_t left = std::max(wanted.x, 0), top = std::max(wanted.y, 0);
    // Summed in 64 bits, since x + width may pass int32_t. On a 100 x 20 image, {-10, 5, 30, 20}
    // becomes left 0, right 20, top 5, bottom 20: a 20 x 15 part.
    const int32_t right = std::min<int64_t>(int64_t{wanted.x} + wanted.width, width_);
    const int32_t bottom = std::min<int64_t>(int64_t{wanted.y} + wanted.height, height_);
    if (right <= left || bottom <= top) continue;
    const PresentRect rect{left, top, right - left, bottom - top};
    if (segment_) {
      // The server reads the segment itself, so the request stays small whatever the rectangle's
      // size and needs no bands.
      connection_->shm().xcb_shm_put_image(connection_->connection(), window_, gc_, uint16_t(width_), uint16_t(height_),
                                           uint16_t(rect.x), uint16_t(rect.y), uint16_t(rect.width),
                                           uint16_t(rect.height), int16_t(rect.x), int16_t(rect.y),
                                           connection_->depth(), XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
      Note(true, rect);
      continue;
    }
    // Bands of whole rows that fit one request.
    const size_t row_bytes = size_t(rect.width) * 4;
    // The maximum is counted in 4-byte units.
    const size_t limit = size_t(xcb.xcb_get_maximum_request_length(connection_->connection())) * 4;
    // With a limit of 262140 bytes and rows of 4000, 65 rows fit, so 200 rows go as 65, 65, 65 and
    // 5. The comparison keeps the unsigned subtraction from wrapping; at least one row is taken,
    // or the loop would not advance.
    const int32_t rows = static_cast<int32_t>(
        std::max<size_t>(1, limit > kPutImageHeaderBytes + row_bytes ? (limit - kPutImageHeaderBytes) / row_bytes : 1));
    for (int32_t y = rect.y; y < rect.y + rect.height; y += rows)
      PutBand({rect.x, y, rect.width, std::min(rows, rect.y + rect.height - y)});
  }
  connection_->Flush();
}

// Expects a clipped rectangle. Rows are packed together because the image's stride is width_, not
// the rectangle's width.
void XImagePresenter::PutBand(const PresentRect& rect) {
  const size_t row_bytes = size_t(rect.width) * 4;
  band_.resize(row_bytes * size_t(rect.height));
  for (int32_t row = 0; row < rect.height; ++row)
    std::memcpy(band_.data() + size_t(row) * row_bytes, pixels_ + size_t(rect.y + row) * size_t(width_) + size_t(rect.x),
                row_bytes);
  connection_->xcb().xcb_put_image(connection_->connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_,
                                   uint16_t(rect.width), uint16_t(rect.height), int16_t(rect.x), int16_t(rect.y), 0,
                                   connection_->depth(), static_cast<uint32_t>(band_.size()), band_.data());
  Note(false, rect);
}

void XImagePresenter::PresentFill(const PresentRect& wanted, uint32_t color) {
  if (!pixels_ || !gc_ || connection_->lost()) return;
  const int32_t left = std::max(wanted.x, 0), top = std::max(wanted.y, 0);
  const int32_t right = std::min<int64_t>(int64_t{wanted.x} + wanted.width, width_);
  const int32_t bottom = std::min<int64_t>(int64_t{wanted.y} + wanted.height, height_);
  if (right <= left || bottom <= top) return;
  const XcbFunctions& xcb = connection_->xcb();
  // The image's rows are the visual's pixels: the colour is one of them (no alpha below depth 32).
  const uint32_t pixel = connection_->depth() == 32 ? (color | 0xFF000000u) : (color & 0x00FFFFFFu);
  // The foreground stays set in gc_, which does no harm to the image requests: Z-format pixels do
  // not use it.
  xcb.xcb_change_gc(connection_->connection(), gc_, XCB_GC_FOREGROUND, &pixel);
  const xcb_rectangle_t area{int16_t(left), int16_t(top), uint16_t(right - left), uint16_t(bottom - top)};
  xcb.xcb_poly_fill_rectangle(connection_->connection(), window_, gc_, 1, &area);
  Note(false, {left, top, right - left, bottom - top}, true);
  connection_->Flush();
}

// Bands are noted one by one, so one rectangle may add several entries.
void XImagePresenter::Note(bool shared, const PresentRect& rect, bool fill) {
  ++request_count_;
  if (requests_.size() == kKeptRequests) requests_.pop_front();
  requests_.push_back({shared, rect, fill});
}

}  // namespace platform::x11
