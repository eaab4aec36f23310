#include "platform/x11/x_drag_source.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "base/task/nested_wait.h"
#include "base/task/timer.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_selection.h"

namespace platform::x11 {
namespace {

constexpr uint8_t kGrabSuccess = 0;
constexpr uint16_t kAnyButtonMask = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                    XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
// How deep the search for a window that takes drops goes below the root.
constexpr int kMostLevels = 16;

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

class DragLoop {
 public:
  DragLoop(XConnection* connection, DropAction proposed) : connection_(connection), proposed_(proposed) {}
  DragLoop(const DragLoop&) = delete;
  DragLoop& operator=(const DragLoop&) = delete;
  ~DragLoop() { Close(); }

  XDragResult Run(const std::string& uri_list);

 private:
  const XcbFunctions& xcb() const { return connection_->xcb(); }
  xcb_connection_t* c() const { return connection_->connection(); }
  // The window under the root point that takes drops, and its protocol version; 0 for none.
  xcb_window_t FindTarget(int16_t root_x, int16_t root_y, uint32_t* version);
  uint32_t AwareVersion(xcb_window_t window);
  void Moved(int16_t root_x, int16_t root_y, xcb_timestamp_t time);
  void SendPosition();
  void Released(xcb_timestamp_t time);
  void Drop();
  void OnMessage(const xcb_client_message_event_t& message);
  void Send(xcb_window_t to, const char* type, const uint32_t (&data)[5]);
  void LeaveTarget();
  void Arm(int32_t ms, const char* why);
  void End(DropAction action);
  void Close();
  xcb_atom_t AtomOfAction(DropAction action);
  DropAction ActionOfAtom(xcb_atom_t atom);

  XConnection* connection_;
  DropAction proposed_;
  xcb_window_t window_ = 0;
  std::unique_ptr<XSelections> selections_;
  std::vector<int32_t> handlers_;
  bool grabbed_ = false;
  xcb_window_t target_ = 0;
  uint32_t target_version_ = 0;
  bool waiting_for_status_ = false;
  bool position_pending_ = false;
  int16_t root_x_ = 0, root_y_ = 0;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  DropAction accepted_ = DropAction::kNone;
  bool released_ = false;
  bool dropping_ = false;
  bool ended_ = false;
  XDragResult result_;
  base::RunLoop run_loop_;
  base::OneShotTimer wait_;
  base::OneShotTimer longest_;
};

XDragResult DragLoop::Run(const std::string& uri_list) {
  if (!connection_ || connection_->lost()) return result_;
  // The source's window: a pixel of input alone, off the screen, that holds the pointer and hears
  // the targets' answers.
  window_ = connection_->GenerateId();
  if (!window_) return result_;
  const uint32_t values[] = {1, 0};
  xcb().xcb_create_window(c(), 0, window_, connection_->root(), -100, -100, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb().xcb_map_window(c(), window_);
  selections_ = std::make_unique<XSelections>(connection_);
  if (!selections_->Own("XdndSelection", {{"text/uri-list", uri_list}})) {
    LOG(WARNING) << "A drag could not take the drag selection.";
    return result_;
  }
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_MOTION_NOTIFY, [this](const xcb_generic_event_t& e) {
    const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
    Moved(motion.root_x, motion.root_y, motion.time);
  }));
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_BUTTON_RELEASE, [this](const xcb_generic_event_t& e) {
    const auto& release = reinterpret_cast<const xcb_button_release_event_t&>(e);
    // The drag ends with the last button held; the wheel's clicks are no release.
    if (release.detail >= 4 && release.detail <= 7) return;
    const uint16_t others = release.state & kAnyButtonMask & ~uint16_t(XCB_BUTTON_MASK_1 << (release.detail - 1));
    if (others) return;
    Moved(release.root_x, release.root_y, release.time);
    Released(release.time);
  }));
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_CLIENT_MESSAGE, [this](const xcb_generic_event_t& e) {
    OnMessage(reinterpret_cast<const xcb_client_message_event_t&>(e));
  }));
  // The pointer's events come to the source window alone while the drag goes on (the press that
  // started it already belongs to this process: the grab takes it over).
  xcb_grab_pointer_reply_t* grab = connection_->WaitReply(
      xcb().xcb_grab_pointer_reply,
      xcb().xcb_grab_pointer(c(), 0, window_, XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME));
  grabbed_ = grab && grab->status == kGrabSuccess;
  free(grab);
  if (!grabbed_) {
    LOG(WARNING) << "A drag could not take the pointer.";
    return result_;
  }
  xcb_query_pointer_reply_t* pointer =
      connection_->WaitReply(xcb().xcb_query_pointer_reply, xcb().xcb_query_pointer(c(), connection_->root()));
  const bool held = pointer && (pointer->mask & kAnyButtonMask) != 0;
  const int16_t x = pointer ? pointer->root_x : 0, y = pointer ? pointer->root_y : 0;
  free(pointer);
  // A button released before the drag took the pointer has nothing to drop.
  if (!held) return result_;
  result_.started = true;
  longest_.Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(kDragLongestMs),
                 base::BindOnce(
                     [](DragLoop* self) {
                       LOG(WARNING) << "A drag went on too long: it ends with nothing dropped.";
                       self->LeaveTarget();
                       self->End(DropAction::kNone);
                     },
                     this));
  Moved(x, y, XCB_CURRENT_TIME);
  if (!ended_) {
    base::ScopedNestedWait nested;
    run_loop_.Run();
  }
  return result_;
}

uint32_t DragLoop::AwareVersion(xcb_window_t window) {
  xcb_get_property_reply_t* reply = connection_->WaitReply(
      xcb().xcb_get_property_reply,
      xcb().xcb_get_property(c(), 0, window, connection_->Atom("XdndAware"), XCB_ATOM_ATOM, 0, 1));
  uint32_t version = 0;
  if (reply && reply->format == 32 && xcb().xcb_get_property_value_length(reply) >= 4)
    version = *static_cast<const uint32_t*>(xcb().xcb_get_property_value(reply));
  free(reply);
  return version;
}

xcb_window_t DragLoop::FindTarget(int16_t root_x, int16_t root_y, uint32_t* version) {
  xcb_window_t window = connection_->root();
  for (int level = 0; level < kMostLevels; ++level) {
    xcb_translate_coordinates_reply_t* under = connection_->WaitReply(
        xcb().xcb_translate_coordinates_reply,
        xcb().xcb_translate_coordinates(c(), connection_->root(), window, root_x, root_y));
    const xcb_window_t child = under ? under->child : XCB_NONE;
    free(under);
    if (child == XCB_NONE || child == window_) return 0;
    if (const uint32_t aware = AwareVersion(child); aware >= kXdndLeastVersion) {
      *version = std::min(aware, kXdndVersion);
      return child;
    }
    window = child;
  }
  return 0;
}

void DragLoop::Moved(int16_t root_x, int16_t root_y, xcb_timestamp_t time) {
  if (ended_ || released_) return;
  root_x_ = root_x;
  root_y_ = root_y;
  time_ = time;
  uint32_t version = 0;
  const xcb_window_t target = FindTarget(root_x, root_y, &version);
  if (target != target_) {
    LeaveTarget();
    target_ = target;
    target_version_ = version;
    if (target_) {
      // The one type fits the message: no type list.
      const uint32_t enter[5] = {window_, target_version_ << 24, connection_->Atom("text/uri-list"), 0, 0};
      Send(target_, "XdndEnter", enter);
    }
  }
  if (!target_) return;
  position_pending_ = true;
  if (!waiting_for_status_) SendPosition();
}

void DragLoop::SendPosition() {
  position_pending_ = false;
  waiting_for_status_ = true;
  const uint32_t position[5] = {window_, 0, uint32_t(uint16_t(root_x_)) << 16 | uint16_t(root_y_), time_,
                                AtomOfAction(proposed_)};
  Send(target_, "XdndPosition", position);
  Arm(kDragStatusWaitMs, "did not answer where a drag was");
}

void DragLoop::Released(xcb_timestamp_t time) {
  if (ended_ || released_) return;
  released_ = true;
  time_ = time;
  if (!target_) return End(DropAction::kNone);
  // The answer to the last position decides; it may still be on its way.
  if (!waiting_for_status_ && !position_pending_) Drop();
}

void DragLoop::Drop() {
  if (accepted_ == DropAction::kNone) {
    LeaveTarget();
    return End(DropAction::kNone);
  }
  dropping_ = true;
  const uint32_t drop[5] = {window_, 0, time_, 0, 0};
  Send(target_, "XdndDrop", drop);
  Arm(kDragFinishWaitMs, "did not finish a drop");
}

void DragLoop::OnMessage(const xcb_client_message_event_t& message) {
  if (ended_ || message.format != 32 || !target_ || message.data.data32[0] != target_) return;
  if (message.type == connection_->Atom("XdndStatus")) {
    if (!waiting_for_status_) return;
    waiting_for_status_ = false;
    wait_.Stop();
    const bool accepts = (message.data.data32[1] & 1) != 0;
    accepted_ = accepts ? ActionOfAtom(message.data.data32[4]) : DropAction::kNone;
    if (accepts && accepted_ == DropAction::kNone) accepted_ = proposed_;
    if (position_pending_ && !released_) return SendPosition();
    if (released_ && !dropping_) Drop();
    return;
  }
  if (message.type == connection_->Atom("XdndFinished") && dropping_) {
    wait_.Stop();
    DropAction done = accepted_;
    // Version 5 tells whether the drop was carried out, and how.
    if (target_version_ >= 5)
      done = (message.data.data32[1] & 1) ? ActionOfAtom(message.data.data32[2]) : DropAction::kNone;
    result_.target = target_;
    End(done);
  }
}

void DragLoop::Send(xcb_window_t to, const char* type, const uint32_t (&data)[5]) {
  if (connection_->lost()) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = to;
  message.type = connection_->Atom(type);
  for (size_t i = 0; i < 5; ++i) message.data.data32[i] = data[i];
  xcb().xcb_send_event(c(), 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  connection_->Flush();
}

void DragLoop::LeaveTarget() {
  if (!target_) return;
  const uint32_t leave[5] = {window_, 0, 0, 0, 0};
  Send(target_, "XdndLeave", leave);
  target_ = 0;
  target_version_ = 0;
  accepted_ = DropAction::kNone;
  waiting_for_status_ = false;
  position_pending_ = false;
  wait_.Stop();
}

void DragLoop::Arm(int32_t ms, const char* why) {
  wait_.Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(ms),
              base::BindOnce(
                  [](DragLoop* self, const char* why) {
                    LOG(WARNING) << "The target of a drag " << why << ": it counts as refused.";
                    if (self->dropping_) {
                      self->target_ = 0;
                      return self->End(DropAction::kNone);
                    }
                    self->waiting_for_status_ = false;
                    self->accepted_ = DropAction::kNone;
                    if (self->released_) return self->Drop();
                    if (self->position_pending_) self->SendPosition();
                  },
                  this, why));
}

void DragLoop::End(DropAction action) {
  if (ended_) return;
  ended_ = true;
  result_.action = action;
  if (action == DropAction::kNone) result_.target = 0;
  wait_.Stop();
  longest_.Stop();
  Close();
  run_loop_.Quit();
}

void DragLoop::Close() {
  if (!connection_ || connection_->lost()) return;
  for (int32_t id : handlers_) connection_->RemoveEventHandler(id);
  handlers_.clear();
  if (grabbed_) xcb().xcb_ungrab_pointer(c(), XCB_CURRENT_TIME);
  grabbed_ = false;
  // The target may still read the selection while it finishes: it goes with the window, after.
  selections_.reset();
  if (window_) xcb().xcb_destroy_window(c(), window_);
  window_ = 0;
  connection_->Flush();
}

xcb_atom_t DragLoop::AtomOfAction(DropAction action) {
  switch (action) {
    case DropAction::kMove:
      return connection_->Atom("XdndActionMove");
    case DropAction::kLink:
      return connection_->Atom("XdndActionLink");
    case DropAction::kCopy:
    case DropAction::kNone:
      break;
  }
  return connection_->Atom("XdndActionCopy");
}

DropAction DragLoop::ActionOfAtom(xcb_atom_t atom) {
  if (atom == XCB_NONE) return DropAction::kNone;
  if (atom == connection_->Atom("XdndActionMove")) return DropAction::kMove;
  if (atom == connection_->Atom("XdndActionLink")) return DropAction::kLink;
  return DropAction::kCopy;
}

}  // namespace

std::string UriListOfFiles(const std::vector<std::string>& paths) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string list;
  for (const std::string& path : paths) {
    list += "file://";
    for (const char ch : path) {
      const auto c = static_cast<unsigned char>(ch);
      if (Unreserved(c)) {
        list += ch;
      } else {
        list += '%';
        list += kHex[c >> 4];
        list += kHex[c & 15];
      }
    }
    list += "\r\n";
  }
  return list;
}

XDragResult RunXDrag(XConnection* connection, const std::string& uri_list, DropAction proposed) {
  DragLoop loop(connection, proposed);
  return loop.Run(uri_list);
}

}  // namespace platform::x11
