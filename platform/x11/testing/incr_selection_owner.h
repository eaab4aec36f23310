// A selection owner of a test's own, on a connection of its own read by the current thread's loop:
// it owns CLIPBOARD and answers UTF8_STRING (and TARGETS) with `bytes` of 'y' in chunks (INCR),
// made as they go, announcing `announced` as their least size: an owner that says less than it
// sends is as possible as one that says all. Each chunk is written from a task of its own, so a
// reader on the same loop gets the transfer only while that loop serves other work; a hold keeps
// the chunks after the first back until it answers true.
#ifndef BRONTILE_PLATFORM_X11_TESTING_INCR_SELECTION_OWNER_H_
#define BRONTILE_PLATFORM_X11_TESTING_INCR_SELECTION_OWNER_H_

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::x11 {
class XConnection;
}

namespace platform::x11::testing {

class IncrOwner {
 public:
  IncrOwner(const std::string& display, size_t bytes, uint32_t announced);
  IncrOwner(const IncrOwner&) = delete;
  IncrOwner& operator=(const IncrOwner&) = delete;
  ~IncrOwner();

  // Whether it reached the server and owns CLIPBOARD.
  bool ok() const { return ok_; }
  XConnection* connection() const { return connection_.get(); }
  // Asked before each chunk after the first; false: asked again a little later.
  void set_hold(std::function<bool()> may_go_on) { may_go_on_ = std::move(may_go_on); }
  // Chunks written so far, the empty last one among them, and their bytes.
  size_t chunks() const { return chunks_; }
  size_t sent() const { return sent_; }

 private:
  void OnRequest(const xcb_selection_request_event_t& request);
  void OnRequestorProperty(const xcb_property_notify_event_t& event);
  void WriteChunk();

  std::unique_ptr<XConnection> connection_;
  const size_t bytes_;
  const uint32_t announced_;
  bool ok_ = false;
  xcb_window_t window_ = 0;
  xcb_window_t requestor_ = 0;
  xcb_atom_t property_ = 0;
  size_t sent_ = 0;
  size_t chunks_ = 0;
  bool done_ = false;
  std::function<bool()> may_go_on_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::x11::testing

#endif  // BRONTILE_PLATFORM_X11_TESTING_INCR_SELECTION_OWNER_H_
