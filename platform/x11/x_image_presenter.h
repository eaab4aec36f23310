// Puts rectangles of a window's 32-bit BGRA pixels (native 32-bit rows, opaque) on its X window:
// from a shared-memory segment (MIT-SHM) where the server has the extension and can see this
// process's memory, with PutImage requests otherwise (split into bands that fit a request); a part
// of one colour alone may go as a fill the server draws. The
// last requests are kept with their kind and rectangle (at most kKeptRequests of them, the oldest
// going first), and every request is counted, for those who look at what was sent. UI thread
// only.
#ifndef BRONTILE_PLATFORM_X11_X_IMAGE_PRESENTER_H_
#define BRONTILE_PLATFORM_X11_X_IMAGE_PRESENTER_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace platform::x11 {

class XConnection;

struct PresentRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const PresentRect&, const PresentRect&) = default;
};

class XImagePresenter {
 public:
  // The connection must outlive the presenter, or be lost first.
  XImagePresenter(XConnection* connection, xcb_window_t window);
  XImagePresenter(const XImagePresenter&) = delete;
  XImagePresenter& operator=(const XImagePresenter&) = delete;
  ~XImagePresenter();

  // Pixels for a width x height image (rows of width x 4 bytes, zeroed), in shared memory when the
  // server takes it; the old pixels go. Null for an empty size, one past 16384 a side or 2^26 pixels, or when no
  // memory is left; also when the server cannot take 32-bit BGRA pixels.
  uint32_t* Allocate(int32_t width, int32_t height);
  uint32_t* pixels() const { return pixels_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool shared() const { return segment_ != 0; }

  // Sends the rectangles, clipped to the image; nothing once the display is gone.
  void Present(const std::vector<PresentRect>& rects);
  // Fills the rectangle of the window (clipped to the image) with one opaque colour (ARGB) on the
  // server's side, for pixels that are that colour alone; the image itself is left as it is.
  void PresentFill(const PresentRect& rect, uint32_t color);

  struct Request {
    bool shared = false;
    PresentRect rect;
    // A fill on the server's side (PresentFill) rather than pixels.
    bool fill = false;
  };
  static constexpr size_t kKeptRequests = 256;
  // The last requests sent (since ClearRequests), oldest first.
  const std::deque<Request>& requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }
  // Every request sent since the presenter was made.
  uint64_t request_count() const { return request_count_; }

 private:
  void Release();
  void PutBand(const PresentRect& rect);
  void Note(bool shared, const PresentRect& rect, bool fill = false);

  XConnection* connection_;
  xcb_window_t window_;
  xcb_gcontext_t gc_ = 0;
  uint32_t* pixels_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  // The shared segment: the server's id for it and the system's.
  uint32_t segment_ = 0;
  int shm_id_ = -1;
  std::vector<uint8_t> band_;
  std::deque<Request> requests_;
  uint64_t request_count_ = 0;
};

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_IMAGE_PRESENTER_H_
