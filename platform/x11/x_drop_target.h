// A window of the display as a drop target of other programs' drags (the desktop's drag-and-drop
// protocol, XDND, version 5): the window says it takes drops (XdndAware), and a drag that comes
// over it is heard from its source's messages: XdndEnter (the types it offers), XdndPosition (the
// pointer and the action the source proposes), XdndLeave, XdndDrop. Each position is answered
// with XdndStatus as the delegate decides (accept, with the action, or refuse); a drop is read
// through XdndSelection (text/uri-list) and ends with XdndFinished.
//
// The URI list a source offers is read as the drag enters, so that the delegate knows what the
// drag carries before it first answers; positions that come meanwhile wait for it (only the last
// one is kept). Every wait is bounded: a source that names no drag, one that goes away mid-drag
// (its window destroyed) or one that falls silent for kDragSilenceMs ends its drag as a leave, and
// a read the source does not answer ends after the selection's own timeout (the drag then carries
// no list). UI thread only.
#ifndef BRONTILE_PLATFORM_X11_X_DROP_TARGET_H_
#define BRONTILE_PLATFORM_X11_X_DROP_TARGET_H_

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task/timer.h"

namespace platform::x11 {

class XConnection;
class XSelections;

// The protocol version this side speaks (and the least it takes from a source).
inline constexpr uint32_t kXdndVersion = 5;
inline constexpr uint32_t kXdndLeastVersion = 3;
// A drag whose source sends nothing for this long is over (as if it left).
inline constexpr int32_t kDragSilenceMs = 30000;
// The most URIs and types a drag is taken with (the rest are dropped).
inline constexpr size_t kMaxDragUris = 4096;
inline constexpr size_t kMaxDragTypes = 64;

// The URIs of a text/uri-list (RFC 2483): one a line (CRLF, or LF alone), lines starting with '#'
// are comments, surrounding spaces and tabs trimmed, empty lines skipped; at most kMaxDragUris.
std::vector<std::string> ParseUriList(std::string_view text);
// The local path a file: URI names: "file:///p" or "file://localhost/p", percent-escapes decoded;
// none for another scheme or host, a relative or empty path, a bad escape, an escaped NUL or a
// control character as it is.
std::optional<std::string> FilePathOfUri(std::string_view uri);

// What a drop does with what it carries.
enum class DropAction : int32_t { kNone = 0, kCopy = 1, kMove = 2, kLink = 3 };

// The XDND messages a target hears, from their 32-bit words.
enum class XdndMessageKind { kEnter, kPosition, kLeave, kDrop };
struct XdndMessage {
  XdndMessageKind kind = XdndMessageKind::kLeave;
  xcb_window_t source = 0;
  // Enter: the source's version, whether its types are in its XdndTypeList property (more than
  // three), and the three types of the message (XCB_NONE where it gives fewer).
  uint32_t version = 0;
  bool type_list = false;
  std::array<xcb_atom_t, 3> types{};
  // Position: the pointer on the root window, and the action the source proposes (an atom).
  int16_t root_x = 0, root_y = 0;
  xcb_atom_t action = XCB_NONE;
  // Position and drop: the source's server time (0: none given).
  xcb_timestamp_t time = 0;
};
XdndMessage DecodeXdndMessage(XdndMessageKind kind, const uint32_t (&data)[5]);

// What a drag over the window carries.
struct XDragOffer {
  // The types the source offers (atom names, at most kMaxDragTypes), in its order.
  std::vector<std::string> types;
  // Its text/uri-list, parsed; empty when it offers none or did not give it.
  std::vector<std::string> uris;
};

class XDropTargetDelegate {
 public:
  virtual ~XDropTargetDelegate() = default;
  // The pointer of a drag is at (x, y) in the window (its pixels), the source proposing `proposed`.
  // `entered` for the drag's first position over the window. `answer` runs once (later or at once)
  // with the action the window would take, kNone to refuse; an answer for a position that another
  // followed is taken all the same (the source waits for each).
  virtual void OnDragOver(const XDragOffer& offer, bool entered, int32_t x, int32_t y, DropAction proposed,
                          std::function<void(DropAction)> answer) = 0;
  // The drag went away without a drop (also a source that vanished, or a refused drop).
  virtual void OnDragLeave() = 0;
  // The drag was dropped where the last position was, the window having accepted it with `action`.
  // `done` runs once with what the drop did (kNone: nothing, the source keeps what it has).
  virtual void OnDrop(const XDragOffer& offer, int32_t x, int32_t y, DropAction action,
                      std::function<void(DropAction)> done) = 0;
};

class XDropTarget {
 public:
  // Makes `window` a drop target on `connection` (which must outlive this or go away first);
  // `delegate` must outlive this.
  XDropTarget(XConnection* connection, xcb_window_t window, XDropTargetDelegate* delegate);
  XDropTarget(const XDropTarget&) = delete;
  XDropTarget& operator=(const XDropTarget&) = delete;
  // A drag under way is left (the delegate hears nothing more; a source waiting for the end of
  // its drop hears it refused).
  ~XDropTarget();

  xcb_window_t window() const { return window_; }
  // The source of the drag under way (0: none).
  xcb_window_t source() const { return drag_ ? drag_->source : 0; }

 private:
  struct Drag {
    Drag();
    xcb_window_t source = 0;
    uint32_t version = kXdndVersion;
    XDragOffer offer;
    bool reading = false;
    // The delegate heard of it (its first position was answered or is being answered).
    bool entered = false;
    // The last position, waiting for the list or for the delegate's answer of the one before.
    std::optional<XdndMessage> pending_position;
    bool answering = false;
    int32_t x = 0, y = 0;
    DropAction accepted = DropAction::kNone;
    bool dropped = false;
    int32_t destroy_handler = 0;
    uint64_t serial = 0;
  };

  void OnClientMessage(const xcb_client_message_event_t& event);
  void OnEnter(const XdndMessage& message);
  void OnPosition(const XdndMessage& message);
  void OnDrop(const XdndMessage& message);
  // The drag is over without a drop: the delegate hears of it when it heard of the drag.
  void EndDrag(bool tell_delegate);
  // Answers the pending position, when the list is read and no answer is outstanding.
  void AnswerPendingPosition();
  // The drop, once the list is read and positions are answered.
  void FinishDrop();
  void SendStatus(DropAction action);
  void SendFinished(xcb_window_t source, DropAction action);
  void SendToSource(xcb_window_t source, const char* type, const uint32_t (&data)[5]);
  xcb_atom_t AtomOfAction(DropAction action);
  DropAction ActionOfAtom(xcb_atom_t atom);
  std::vector<std::string> ReadTypeList(xcb_window_t source);
  void ArmSilenceTimer();

  XConnection* connection_;
  xcb_window_t window_;
  XDropTargetDelegate* delegate_;
  std::vector<int32_t> handlers_;
  int32_t loss_observer_ = 0;
  std::unique_ptr<XSelections> selections_;
  std::optional<Drag> drag_;
  uint64_t next_serial_ = 1;
  base::OneShotTimer silence_timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_DROP_TARGET_H_
