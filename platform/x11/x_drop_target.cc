/*
 * Turns the client messages of an XDND source into calls on a delegate and sends back the replies
 * the source waits for. OnClientMessage decodes a message; an enter builds the single drag_ and
 * may start reading its URI list, a position waits in one slot until the list and the previous
 * answer are in, and a drop goes through FinishDrop to XdndFinished. The delegate may answer late,
 * so its callbacks compare the drag's serial before they touch drag_. The flags reading, answering
 * and dropped decide which step may run next. ParseUriList and FilePathOfUri stand apart and keep
 * no state.
 */
#include "platform/x11/x_drop_target.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "base/logging.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_selection.h"
#include "platform/x11/xcb_functions.h"

namespace platform::x11 {
namespace {

constexpr char kUriListType[] = "text/uri-list";

// Gives -1 for anything but a hex digit, which FilePathOfUri takes as a bad escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 0x7f would be where char is signed.
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::vector<std::string> ParseUriList(std::string_view text) {
  std::vector<std::string> uris;
  size_t at = 0;
  while (at < text.size() && uris.size() < kMaxDragUris) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // For a last line without a line feed this goes one past the size, which ends the loop.
    at = end + 1;
    // The carriage return goes first, since blanks standing before it could not be trimmed from
    // the end otherwise.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Some sources end the list with a NUL.
    while (!line.empty() && line.back() == '\0') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    uris.emplace_back(line);
  }
  return uris;
}

std::optional<std::string> FilePathOfUri(std::string_view uri) {
  if (!StartsWithNoCase(uri, "file://")) return std::nullopt;
  std::string_view rest = uri.substr(7);
  // The host: none, or this machine by name.
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  // The prefix test and the length test below together mean equality: "localhosts" passes the
  // first but has 10 characters, not 9.
  if (!host.empty() && !StartsWithNoCase(host, "localhost")) return std::nullopt;
  if (!host.empty() && host.size() != 9) return std::nullopt;
  rest = rest.substr(slash);
  // A query or fragment is no part of a file's name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Decoding comes after the cut at '?' and '#', so an escaped one stays in the name: "/a%23b"
  // becomes "/a#b", while "/a#b" becomes "/a".
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    // A URI holds no control characters as they are: such a one names no file.
    if (static_cast<unsigned char>(rest[i]) < 0x20 || rest[i] == 0x7f) return std::nullopt;
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside the text: with "/a%4" the escape is at 2, 2 + 2 reaches the size
    // of 4, and the URI is refused.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = HexValue(rest[i + 1]), low = HexValue(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, a '/'. Control characters other than NUL are accepted in
    // this escaped form.
    const char c = static_cast<char>(high * 16 + low);
    // A NUL inside the path would end it early for system calls that take C strings.
    if (c == '\0') return std::nullopt;
    path += c;
    i += 2;
  }
  // The root directory alone, "/", has size 1 and is refused too.
  if (path.size() < 2 || path.front() != '/') return std::nullopt;
  return path;
}

// Fields that the kind does not carry keep their defaults, so a reader must look at kind first.
XdndMessage DecodeXdndMessage(XdndMessageKind kind, const uint32_t (&data)[5]) {
  XdndMessage message;
  message.kind = kind;
  message.source = data[0];
  switch (kind) {
    case XdndMessageKind::kEnter:
      // The version is the top byte and the list flag the lowest bit: 0x05000001 means version 5
      // with the types in the property.
      message.version = data[1] >> 24;
      message.type_list = data[1] & 1;
      for (size_t i = 0; i < 3; ++i) message.types[i] = data[2 + i];
      break;
    case XdndMessageKind::kPosition:
      // Both coordinates share one word, x in the upper half. The casts bring back the sign:
      // 0xfff60014 is x = -10, y = 20.
      message.root_x = static_cast<int16_t>(data[2] >> 16);
      message.root_y = static_cast<int16_t>(data[2] & 0xffff);
      message.time = data[3];
      message.action = data[4];
      break;
    case XdndMessageKind::kDrop:
      message.time = data[2];
      break;
    case XdndMessageKind::kLeave:
      break;
  }
  return message;
}

XDropTarget::Drag::Drag() = default;

XDropTarget::XDropTarget(XConnection* connection, xcb_window_t window, XDropTargetDelegate* delegate)
    : connection_(connection), window_(window), delegate_(delegate) {
  // With no live connection nothing is registered, and loss_observer_ stays 0, which tells the
  // destructor that there is no observer to remove.
  if (!connection_ || connection_->lost()) return;
  const XcbFunctions& xcb = connection_->xcb();
  const uint32_t version = kXdndVersion;
  xcb.xcb_change_property(connection_->connection(), XCB_PROP_MODE_REPLACE, window_, connection_->Atom("XdndAware"),
                          XCB_ATOM_ATOM, 32, 1, &version);
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_CLIENT_MESSAGE, [this](const xcb_generic_event_t& e) {
    OnClientMessage(reinterpret_cast<const xcb_client_message_event_t&>(e));
  }));
  // On loss the handler ids are only forgotten, not removed, and nothing is sent. The drag is
  // reset before the delegate is told, so source() already gives 0 inside OnDragLeave.
  loss_observer_ = connection_->AddLossObserver([this] {
    handlers_.clear();
    loss_observer_ = 0;
    silence_timer_.Stop();
    const bool told = drag_ && drag_->entered;
    drag_.reset();
    if (told) delegate_->OnDragLeave();
  });
  connection_->Flush();
}

XDropTarget::~XDropTarget() {
  *alive_ = false;
  // Also on a lost connection: its loss may be under way, this one's observer not yet run.
  if (connection_ && loss_observer_) connection_->RemoveLossObserver(loss_observer_);
  selections_.reset();
  if (!connection_ || connection_->lost()) return;
  // Only a source that has already dropped is waiting for XdndFinished; one still dragging gets no
  // message here.
  if (drag_) {
    connection_->RemoveEventHandler(drag_->destroy_handler);
    if (drag_->dropped) SendFinished(drag_->source, DropAction::kNone);
  }
  for (int32_t id : handlers_) connection_->RemoveEventHandler(id);
  connection_->Flush();
}

void XDropTarget::OnClientMessage(const xcb_client_message_event_t& event) {
  // The five words read below are only meaningful in a message of 32-bit items.
  if (event.format != 32) return;
  XdndMessageKind kind;
  if (event.type == connection_->Atom("XdndEnter")) {
    kind = XdndMessageKind::kEnter;
  } else if (event.type == connection_->Atom("XdndPosition")) {
    kind = XdndMessageKind::kPosition;
  } else if (event.type == connection_->Atom("XdndLeave")) {
    kind = XdndMessageKind::kLeave;
  } else if (event.type == connection_->Atom("XdndDrop")) {
    kind = XdndMessageKind::kDrop;
  } else {
    return;
  }
  uint32_t data[5];
  for (size_t i = 0; i < 5; ++i) data[i] = event.data.data32[i];
  const XdndMessage message = DecodeXdndMessage(kind, data);
  // An enter is handled before the source check, because it is what sets the drag's source.
  if (kind == XdndMessageKind::kEnter) return OnEnter(message);
  // Messages of a source that has no drag here are another drag's leftovers.
  if (!drag_ || message.source != drag_->source) {
    // A drop nobody entered still wants its end, or its source waits.
    if (kind == XdndMessageKind::kDrop && message.source) SendFinished(message.source, DropAction::kNone);
    return;
  }
  // Armed after the source check, so that messages from a stranger cannot keep a silent drag
  // alive.
  ArmSilenceTimer();
  switch (kind) {
    case XdndMessageKind::kPosition:
      return OnPosition(message);
    case XdndMessageKind::kLeave:
      // After the drop the drag ends through FinishDrop or the silence timer, so a late leave must
      // not cut it short.
      if (drag_->dropped) return;
      return EndDrag(/*tell_delegate=*/true);
    case XdndMessageKind::kDrop:
      return OnDrop(message);
    case XdndMessageKind::kEnter:
      return;
  }
}

void XDropTarget::OnEnter(const XdndMessage& message) {
  if (!message.source || message.version < kXdndLeastVersion) return;
  // A new drag ends the one before (its source never said it left).
  if (drag_) EndDrag(/*tell_delegate=*/true);
  drag_.emplace();
  Drag& drag = *drag_;
  drag.source = message.source;
  drag.version = std::min(message.version, kXdndVersion);
  // The serial tells this drag from a later one, even one from the same source window, when a
  // callback of the earlier drag arrives late.
  drag.serial = next_serial_++;
  if (message.type_list) {
    drag.offer.types = ReadTypeList(message.source);
  } else {
    // Up to three types fit in the message itself; XCB_NONE marks an unused place.
    for (xcb_atom_t type : message.types)
      if (type != XCB_NONE) drag.offer.types.push_back(connection_->AtomName(type));
  }
  // The source's window going away ends its drag.
  const XcbFunctions& xcb = connection_->xcb();
  // This mask is what makes the server report the destruction of a window that belongs to another
  // client.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb.xcb_change_window_attributes(connection_->connection(), message.source, XCB_CW_EVENT_MASK, &mask);
  drag.destroy_handler = connection_->AddEventHandler(
      message.source, XCB_DESTROY_NOTIFY, [this, source = message.source](const xcb_generic_event_t&) {
        if (!drag_ || drag_->source != source) return;
        LOG(WARNING) << "The source of a drag over a window went away mid-drag.";
        EndDrag(/*tell_delegate=*/true);
      });
  // OnClientMessage returns for an enter before it arms the timer, so it is armed here.
  ArmSilenceTimer();
  // Without a URI list reading stays false, and the first position goes to the delegate at once
  // with empty uris.
  if (std::find(drag.offer.types.begin(), drag.offer.types.end(), kUriListType) == drag.offer.types.end()) {
    connection_->Flush();
    return;
  }
  if (!selections_) selections_ = std::make_unique<XSelections>(connection_);
  // While this is set, positions stay in their slot and a drop is only noted; the callback below
  // releases both.
  drag.reading = true;
  // A failed read also clears reading, so the drag goes on with empty uris. The callback looks at
  // drag_ once more after AnswerPendingPosition, since that may call the delegate and the drag may
  // be gone by then.
  selections_->ReadAsync("XdndSelection", kUriListType,
                         [this, alive = std::weak_ptr<bool>(alive_), serial = drag.serial](SelectionReadResult read) {
                           if (alive.expired() || !drag_ || drag_->serial != serial) return;
                           drag_->reading = false;
                           if (read.status == SelectionReadStatus::kRead) drag_->offer.uris = ParseUriList(read.data);
                           AnswerPendingPosition();
                           if (drag_ && drag_->dropped && !drag_->answering) FinishDrop();
                         });
  connection_->Flush();
}

void XDropTarget::OnPosition(const XdndMessage& message) {
  if (drag_->dropped) return;
  // Overwrites a position not yet handled: if a second and a third arrive while the first is being
  // answered, the delegate is asked only about the third.
  drag_->pending_position = message;
  AnswerPendingPosition();
}

void XDropTarget::AnswerPendingPosition() {
  // Runs whenever one of these conditions may have changed: on a new position, after the read and
  // after an answer. At most one question to the delegate is open at a time.
  if (!drag_ || drag_->reading || drag_->answering || !drag_->pending_position) return;
  // Taken out of the slot first, so that a position arriving while this one is being answered is
  // kept for the next round.
  const XdndMessage position = *drag_->pending_position;
  drag_->pending_position.reset();
  // The pointer in the window's own pixels.
  const XcbFunctions& xcb = connection_->xcb();
  xcb_translate_coordinates_reply_t* reply = connection_->WaitReply(
      xcb.xcb_translate_coordinates_reply,
      xcb.xcb_translate_coordinates(connection_->connection(), connection_->root(), window_, position.root_x,
                                    position.root_y));
  // The drag may have ended during the wait, so it is looked at again before use; the reply has to
  // be freed either way.
  if (!drag_) {
    free(reply);
    return;
  }
  drag_->x = reply ? reply->dst_x : 0;
  drag_->y = reply ? reply->dst_y : 0;
  free(reply);
  const bool entered = !drag_->entered;
  drag_->entered = true;
  // Set before the call because the delegate may answer at once: set afterwards, it would
  // overwrite the callback's false and block all later positions.
  drag_->answering = true;
  // Shared rather than held in the lambda, because copies of a std::function must agree on whether
  // the answer was already given.
  std::shared_ptr<bool> answered = std::make_shared<bool>(false);
  delegate_->OnDragOver(
      drag_->offer, entered, drag_->x, drag_->y, ActionOfAtom(position.action),
      [this, alive = std::weak_ptr<bool>(alive_), serial = drag_->serial, answered](DropAction action) {
        if (alive.expired() || *answered) return;
        *answered = true;
        if (!drag_ || drag_->serial != serial) return;
        drag_->answering = false;
        // Kept for the drop: FinishDrop refuses or goes on by the last answer recorded here.
        drag_->accepted = action;
        // A drop that came meanwhile takes this answer; positions it followed are not answered.
        if (drag_->dropped) return FinishDrop();
        SendStatus(action);
        // Takes up the newest position that came while the delegate was deciding, if there is one.
        AnswerPendingPosition();
      });
}

void XDropTarget::OnDrop(const XdndMessage& message) {
  if (drag_->dropped) return;
  drag_->dropped = true;
  drag_->pending_position.reset();
  // Whichever is outstanding, the read's callback or the delegate's answer, calls FinishDrop when
  // it completes.
  if (drag_->reading || drag_->answering) return;
  FinishDrop();
}

void XDropTarget::FinishDrop() {
  if (!drag_ || !drag_->dropped || drag_->reading) return;
  // Copied out, since EndDrag destroys the drag and the delegate's callback may run much later.
  const xcb_window_t source = drag_->source;
  const uint64_t serial = drag_->serial;
  // A drop the window refused (or that came before any position) does nothing.
  if (drag_->accepted == DropAction::kNone || !drag_->entered) {
    SendFinished(source, DropAction::kNone);
    EndDrag(/*tell_delegate=*/true);
    return;
  }
  drag_->answering = true;
  std::shared_ptr<bool> finished = std::make_shared<bool>(false);
  delegate_->OnDrop(drag_->offer, drag_->x, drag_->y, drag_->accepted,
                    [this, alive = std::weak_ptr<bool>(alive_), serial, source, finished](DropAction action) {
                      if (alive.expired() || *finished) return;
                      *finished = true;
                      if (!drag_ || drag_->serial != serial) return;
                      // The source hears the action really done, which may differ from the
                      // accepted one. The delegate has had OnDrop, so it gets no OnDragLeave.
                      SendFinished(source, action);
                      EndDrag(/*tell_delegate=*/false);
                    });
}

void XDropTarget::EndDrag(bool tell_delegate) {
  if (!drag_) return;
  // Worked out before the reset below destroys the flag. The delegate is called last, when no drag
  // is left in this object.
  const bool told = drag_->entered && tell_delegate;
  connection_->RemoveEventHandler(drag_->destroy_handler);
  drag_.reset();
  silence_timer_.Stop();
  if (told) delegate_->OnDragLeave();
}

void XDropTarget::SendStatus(DropAction action) {
  // The flag word is 3 for an accepted position and 2 for a refused one.
  const uint32_t accepted = action == DropAction::kNone ? 0 : 1;
  // Bit 1: positions are wanted wherever the pointer goes (no rectangle of silence).
  const uint32_t data[5] = {window_, accepted | 2u, 0, 0, accepted ? AtomOfAction(action) : xcb_atom_t{XCB_NONE}};
  SendToSource(drag_->source, "XdndStatus", data);
}

// Takes the source as an argument because it is also sent when there is no drag, or after EndDrag
// has cleared it.
void XDropTarget::SendFinished(xcb_window_t source, DropAction action) {
  const uint32_t accepted = action == DropAction::kNone ? 0 : 1;
  const uint32_t data[5] = {window_, accepted, accepted ? AtomOfAction(action) : xcb_atom_t{XCB_NONE}, 0, 0};
  SendToSource(source, "XdndFinished", data);
}

void XDropTarget::SendToSource(xcb_window_t source, const char* type, const uint32_t (&data)[5]) {
  if (connection_->lost()) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = source;
  message.type = connection_->Atom(type);
  for (size_t i = 0; i < 5; ++i) message.data.data32[i] = data[i];
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever that client selected.
  connection_->xcb().xcb_send_event(connection_->connection(), 0, source, XCB_EVENT_MASK_NO_EVENT,
                                    reinterpret_cast<const char*>(&message));
  connection_->Flush();
}

xcb_atom_t XDropTarget::AtomOfAction(DropAction action) {
  switch (action) {
    case DropAction::kCopy:
      return connection_->Atom("XdndActionCopy");
    case DropAction::kMove:
      return connection_->Atom("XdndActionMove");
    case DropAction::kLink:
      return connection_->Atom("XdndActionLink");
    case DropAction::kNone:
      break;
  }
  return XCB_NONE;
}

// This reads a proposal from the source; an atom that is not known counts as copy rather than as a
// refusal.
DropAction XDropTarget::ActionOfAtom(xcb_atom_t atom) {
  if (atom == XCB_NONE) return DropAction::kNone;
  if (atom == connection_->Atom("XdndActionMove")) return DropAction::kMove;
  if (atom == connection_->Atom("XdndActionLink")) return DropAction::kLink;
  // Copy, and the actions a target may treat as copy (ask, private).
  return DropAction::kCopy;
}

std::vector<std::string> XDropTarget::ReadTypeList(xcb_window_t source) {
  std::vector<std::string> types;
  const XcbFunctions& xcb = connection_->xcb();
  // The length asked for counts 32-bit units, so this is at most kMaxDragTypes atoms. The property
  // is left in place on the source's window.
  xcb_get_property_reply_t* reply = connection_->WaitReply(
      xcb.xcb_get_property_reply, xcb.xcb_get_property(connection_->connection(), 0, source,
                                                       connection_->Atom("XdndTypeList"), XCB_ATOM_ATOM, 0,
                                                       kMaxDragTypes));
  if (reply && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb.xcb_get_property_value(reply));
    // The value length is in bytes: 12 bytes are 3 atoms.
    const size_t count = std::min<size_t>(size_t(xcb.xcb_get_property_value_length(reply)) / 4, kMaxDragTypes);
    for (size_t i = 0; i < count; ++i)
      if (atoms[i] != XCB_NONE) types.push_back(connection_->AtomName(atoms[i]));
  }
  free(reply);
  return types;
}

void XDropTarget::ArmSilenceTimer() {
  silence_timer_.Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(kDragSilenceMs),
                       base::BindOnce(
                           [](std::weak_ptr<bool> alive, XDropTarget* self) {
                             if (alive.expired() || !self->drag_) return;
                             LOG(WARNING) << "A drag over a window was left: its source fell silent.";
                             // Source and dropped are copied before EndDrag clears the drag. After
                             // a drop the source still waits for XdndFinished, so it is told that
                             // nothing was done.
                             const xcb_window_t source = self->drag_->source;
                             const bool dropped = self->drag_->dropped;
                             self->EndDrag(/*tell_delegate=*/true);
                             if (dropped) self->SendFinished(source, DropAction::kNone);
                           },
                           std::weak_ptr<bool>(alive_), this));
}

}  // namespace platform::x11
