/*
 * Serves and reads X selections through one input-only window. Own keeps contents by selection
 * name and OnRequest answers other clients from them, in INCR chunks when the data is large. Reads
 * take turns in a queue: ReadAsync adds one, StartNextRead asks the owner, OnReadNotify and
 * TakeChunk collect the value, FinishRead calls back and posts the next start. Read and
 * HandToClipboardManager wait for this in a nested loop, where the object may be destroyed; alive_
 * tells code that resumes later. Losing the connection drops what is owned and fails the queued
 * reads.
 */
#include "platform/x11/x_selection.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "base/task/nested_wait.h"
#include "platform/x11/x_connection.h"

namespace platform::x11 {
namespace {

// What owned() refers to for a selection not held. It has static lifetime because owned() returns
// a reference.
const XSelections::Contents kNoContents;

// The property of this side's window that answers arrive in.
constexpr char kTransferProperty[] = "BRONTILE_SELECTION";
// The property whose zero-length appends tell the server's time (never one a transfer uses).
constexpr char kTimeProperty[] = "BRONTILE_SELECTION_TIME";
// The property the list of targets handed to the clipboard manager goes in.
constexpr char kSaveTargetsProperty[] = "BRONTILE_SAVE_TARGETS";

}  // namespace

// Stops early without a usable connection or window id. With window_ at 0, Own and
// HandToClipboardManager return false and Read returns nothing.
XSelections::XSelections(XConnection* connection) : connection_(connection) {
  if (!connection_ || connection_->lost()) return;
  const XcbFunctions& xcb = connection_->xcb();
  window_ = connection_->GenerateId();
  if (!window_) return;
  // PropertyNotify is delivered just to clients that select it, and ServerTime and the chunked
  // reads both depend on it. The selection events come without a mask.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb.xcb_create_window(connection_->connection(), 0, window_, connection_->root(), -1, -1, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  connection_->InternAtoms({"CLIPBOARD", "PRIMARY", "TARGETS", "TIMESTAMP", "INCR", "ATOM", "INTEGER", "MULTIPLE",
                            "CLIPBOARD_MANAGER", "SAVE_TARGETS", kTransferProperty, kTimeProperty, kSaveTargetsProperty});
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_SELECTION_REQUEST, [this](const xcb_generic_event_t& e) {
    OnRequest(reinterpret_cast<const xcb_selection_request_event_t&>(e));
  }));
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_SELECTION_CLEAR, [this](const xcb_generic_event_t& e) {
    OnClear(reinterpret_cast<const xcb_selection_clear_event_t&>(e));
  }));
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_SELECTION_NOTIFY, [this](const xcb_generic_event_t& e) {
    const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
    // Two exchanges end in a SelectionNotify on this window: the clipboard manager's answer to a
    // hand-off and an owner's answer to a read. The selection's name tells them apart while a
    // hand-off is going on.
    if (hand_off_ && notify.selection == connection_->Atom("CLIPBOARD_MANAGER")) {
      OnHandOffNotify(notify);
      return;
    }
    OnReadNotify(notify);
  }));
  handlers_.push_back(connection_->AddEventHandler(window_, XCB_PROPERTY_NOTIFY, [this](const xcb_generic_event_t& e) {
    OnReadProperty(reinterpret_cast<const xcb_property_notify_event_t&>(e));
  }));
  loss_observer_ = connection_->AddLossObserver([this] {
    // Nothing of the server is left to answer.
    if (hand_off_) hand_off_->quit.Run();
    FailAllReads();
    handlers_.clear();
    outgoing_.clear();
    owned_.clear();
    owned_since_.clear();
    // From here on Own, StartNextRead and HandToClipboardManager see no window and stop before
    // they send a request.
    window_ = 0;
  });
  connection_->Flush();
}

XSelections::~XSelections() {
  // First of all, so that posted tasks, and a FinishRead or HandToClipboardManager still on the
  // stack, find their weak pointer expired and touch no member.
  alive_.reset();
  FailAllReads();
  // Also on a lost connection: its loss may be under way, this one's observer not yet run.
  if (connection_) connection_->RemoveLossObserver(loss_observer_);
  if (!connection_ || !window_ || connection_->lost()) return;
  for (int32_t id : handlers_) connection_->RemoveEventHandler(id);
  // These handlers sit on the requestors' windows, not on window_, so they are removed on their
  // own. A transfer still going on ends here.
  for (auto& [id, transfer] : outgoing_) connection_->RemoveEventHandler(transfer.handler);
  connection_->xcb().xcb_destroy_window(connection_->connection(), window_);
  connection_->Flush();
}

// The name moves on with each transfer left off, so an owner still writing for an abandoned read
// does not write into the next one's property. With a count of 0 it is BRONTILE_SELECTION, with 1
// BRONTILE_SELECTION_1, with 7 BRONTILE_SELECTION_7, and with 8 the plain name again.
std::string XSelections::TransferProperty() const {
  // Enough that an owner left off has long given up before its property comes round again.
  constexpr size_t kTransferProperties = 8;
  const size_t at = transfers_left_off_ % kTransferProperties;
  return at == 0 ? std::string(kTransferProperty) : std::string(kTransferProperty) + "_" + std::to_string(at);
}

// Gives ownership a real server time, which OnClear compares against and the TIMESTAMP target
// reports. Waits up to kSelectionTimeoutMs for the notification and falls back to XCB_CURRENT_TIME
// when none comes.
xcb_timestamp_t XSelections::ServerTime() {
  // A zero-length append changes nothing but tells the time of the change.
  const xcb_atom_t property = connection_->Atom(kTimeProperty);
  connection_->xcb().xcb_change_property(connection_->connection(), XCB_PROP_MODE_APPEND, window_, property,
                                         XCB_ATOM_STRING, 8, 0, nullptr);
  const xcb_window_t window = window_;
  xcb_generic_event_t* event = connection_->WaitForEvent(
      [window, property](const xcb_generic_event_t& e) {
        // The top bit marks an event another client sent with SendEvent; without it the type
        // compares the same either way.
        if ((e.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
        return notify.window == window && notify.atom == property;
      },
      kSelectionTimeoutMs);
  if (!event) return XCB_CURRENT_TIME;
  const xcb_timestamp_t time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
  free(event);
  return time;
}

// Takes the selection and, once the server confirms it, replaces the contents held for it. Each
// entry of owned_ has its partner in owned_since_; the two are set and erased together.
bool XSelections::Own(std::string_view selection, Contents contents) {
  if (!window_ || connection_->lost()) return false;
  const XcbFunctions& xcb = connection_->xcb();
  const xcb_atom_t atom = connection_->Atom(selection);
  const xcb_timestamp_t time = ServerTime();
  xcb.xcb_set_selection_owner(connection_->connection(), window_, atom, time);
  // Setting an owner has no reply, and the server ignores the request when its time is older than
  // the selection's last change. Asking for the owner is how this side learns whether it got the
  // selection.
  xcb_get_selection_owner_reply_t* owner =
      connection_->WaitReply(xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(connection_->connection(), atom));
  const bool owns = owner && owner->owner == window_;
  free(owner);
  if (!owns) {
    Disown(selection);
    return false;
  }
  owned_[std::string(selection)] = std::move(contents);
  owned_since_[std::string(selection)] = time;
  return true;
}

// Gives a selection up of this side's own accord, so lost_ is not called. The entries are erased
// before the server is told: the SelectionClear it sends for this then finds nothing in OnClear
// and is not reported as a loss.
void XSelections::Disown(std::string_view selection) {
  auto found = owned_.find(selection);
  if (found == owned_.end()) return;
  owned_.erase(found);
  owned_since_.erase(owned_since_.find(selection));
  if (!window_ || connection_->lost()) return;
  connection_->xcb().xcb_set_selection_owner(connection_->connection(), XCB_NONE, connection_->Atom(selection),
                                             XCB_CURRENT_TIME);
  connection_->Flush();
}

bool XSelections::Owns(std::string_view selection) const { return owned_.find(selection) != owned_.end(); }

// The reference holds until the selection's entry is erased or its contents are replaced, so it
// must not be kept across a call that can do either.
const XSelections::Contents& XSelections::owned(std::string_view selection) const {
  auto found = owned_.find(selection);
  return found == owned_.end() ? kNoContents : found->second;
}

// Owns looks just at the local record, which is out of date while a SelectionClear is still on its
// way. This asks the server, and when another client has taken over it does what OnClear would: it
// drops the entries and calls lost_. The later clear then finds no entry, so the loss is reported
// once.
bool XSelections::StillOwns(std::string_view selection) {
  if (!Owns(selection)) return false;
  if (!window_ || connection_->lost()) return true;
  const XcbFunctions& xcb = connection_->xcb();
  xcb_get_selection_owner_reply_t* owner = connection_->WaitReply(
      xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(connection_->connection(), connection_->Atom(selection)));
  // No answer: the connection is going; keep what this side holds.
  const bool owns = !owner || owner->owner == window_;
  free(owner);
  if (owns) return true;
  // The entries go before the callback, so that lost_ already sees Owns return false and may call
  // Own again.
  const std::string name(selection);
  owned_.erase(name);
  owned_since_.erase(name);
  if (lost_) lost_(name);
  return false;
}

// Server times are 32-bit milliseconds that wrap, so they are compared by the sign of their
// difference. Owned since 0xFFFFFFF0 and cleared at 0x10, the difference is 32 and the clear
// counts; owned since 500 and cleared at 400, it is -100 and the clear is ignored. When either
// time is XCB_CURRENT_TIME there is nothing to compare and the clear counts.
void XSelections::OnClear(const xcb_selection_clear_event_t& clear) {
  const std::string selection = connection_->AtomName(clear.selection);
  auto found = owned_.find(selection);
  if (found == owned_.end()) return;
  // A clear older than this side's ownership is of an earlier one.
  if (clear.time != XCB_CURRENT_TIME && owned_since_[selection] != XCB_CURRENT_TIME &&
      static_cast<int32_t>(clear.time - owned_since_[selection]) < 0)
    return;
  owned_.erase(found);
  owned_since_.erase(selection);
  if (lost_) lost_(selection);
}

// Writes the answer into the requestor's property first and sends the notification after it, so
// that the data is there when the requestor looks. A refusal is the same notification with
// XCB_NONE as its property.
void XSelections::OnRequest(const xcb_selection_request_event_t& request) {
  NoteHandOffProgress();
  const std::string selection = connection_->AtomName(request.selection);
  // Obsolete clients name no property: the target's name is the property.
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  // MULTIPLE needs a property that holds its list of pairs, so a request for it without one goes
  // to Answer, which has no such target unless the contents name it.
  const bool answered =
      Owns(selection) && (request.target == connection_->Atom("MULTIPLE") && request.property != XCB_NONE
                              ? AnswerMultiple(selection, request.requestor, property)
                              : Answer(selection, request.requestor, request.target, property));
  SendSelectionNotify(connection_, request, answered ? property : XCB_NONE);
}

// Time, selection and target are copied from the request because the requestor matches the answer
// by them. An empty event mask makes the server deliver the event to the client that created the
// requestor's window. The flush also sends the property changes queued before it.
void SendSelectionNotify(XConnection* connection, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  connection->xcb().xcb_send_event(connection->connection(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char*>(&notify));
  connection->Flush();
}

// Answers a list of (target, property) pairs found in the requestor's property. Each pair goes
// through Answer; one that fails has its property set to XCB_NONE in the list, which is then
// written back. The return is true even if every pair failed: false means that the list itself
// could not be read.
bool XSelections::AnswerMultiple(const std::string& selection, xcb_window_t requestor, xcb_atom_t property) {
  const XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  // A list of a few hundred pairs at the most is read; a longer one is refused.
  constexpr uint32_t kMostPairs = 512;
  xcb_get_property_reply_t* reply = connection_->WaitReply(
      xcb.xcb_get_property_reply,
      xcb.xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMostPairs * 2));
  if (!reply) return false;
  const int length = xcb.xcb_get_property_value_length(reply);
  // A pair is two 32-bit atoms, 8 bytes: 24 bytes are 6 atoms and so 3 pairs, while 20 bytes are
  // refused. Bytes left after the 1024 atoms asked for mean a list past kMostPairs.
  const bool readable = reply->format == 32 && reply->bytes_after == 0 && length > 0 && length % 8 == 0;
  const xcb_atom_t type = reply->type;
  std::vector<xcb_atom_t> pairs;
  if (readable) {
    pairs.resize(static_cast<size_t>(length) / 4);
    std::copy_n(static_cast<const char*>(xcb.xcb_get_property_value(reply)), length, reinterpret_cast<char*>(pairs.data()));
  }
  free(reply);
  if (!readable) return false;
  for (size_t at = 0; at + 1 < pairs.size(); at += 2) {
    const xcb_atom_t target = pairs[at];
    xcb_atom_t& into = pairs[at + 1];
    // MULTIPLE within MULTIPLE is not answered.
    if (into == XCB_NONE || target == connection_->Atom("MULTIPLE") || !Answer(selection, requestor, target, into))
      into = XCB_NONE;
  }
  // `into` refers into `pairs`, so the list written back carries the failures. It keeps the type
  // it came with.
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 32,
                          static_cast<uint32_t>(pairs.size()), pairs.data());
  return true;
}

// Writes one target's data into the requestor's property and returns false when the contents have
// no such target. It neither notifies nor flushes: OnRequest does both after it, once for all the
// pairs of a MULTIPLE.
bool XSelections::Answer(const std::string& selection, xcb_window_t requestor, xcb_atom_t target,
                         xcb_atom_t property) {
  const XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  const Contents& contents = owned(selection);
  if (target == connection_->Atom("TARGETS")) {
    // The protocol's own three targets are not in the contents and are added here; ReadTargets
    // adds the same three when it answers from this side.
    std::vector<xcb_atom_t> targets = {connection_->Atom("TARGETS"), connection_->Atom("TIMESTAMP"),
                                       connection_->Atom("MULTIPLE")};
    for (const auto& [name, data] : contents) targets.push_back(connection_->Atom(name));
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(targets.size()), targets.data());
    return true;
  }
  if (target == connection_->Atom("TIMESTAMP")) {
    const uint32_t time = owned_since_[selection];
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &time);
    return true;
  }
  const std::string name = connection_->AtomName(target);
  auto found = std::find_if(contents.begin(), contents.end(), [&](const auto& item) { return item.first == name; });
  if (found == contents.end()) return false;
  const std::string& data = found->second;
  if (data.size() <= kSelectionChunkBytes) {
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                            static_cast<uint32_t>(data.size()), data.data());
    return true;
  }
  // In chunks: the requestor deletes the property to ask for the next one.
  const size_t id = next_outgoing_++;
  Outgoing& transfer = outgoing_[id];
  transfer.requestor = requestor;
  transfer.property = property;
  transfer.type = target;
  transfer.data = data;
  transfer.handler = connection_->AddEventHandler(requestor, XCB_PROPERTY_NOTIFY, [this, id](const xcb_generic_event_t& e) {
    OnRequestorProperty(id, reinterpret_cast<const xcb_property_notify_event_t&>(e));
  });
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Event masks are kept per client, so this leaves the requestor's own selection of events alone.
  // Handler and mask are in place before the INCR property is written; otherwise its deletion,
  // which asks for the first chunk, could be missed.
  xcb.xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
  // The INCR value is 32 bits wide and a lower bound on the size, so a larger size is cut to the
  // greatest value that fits.
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX));
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, connection_->Atom("INCR"), 32, 1, &size);
  return true;
}

// Sends one chunk for each deletion of the property. The new value written here raises a
// PropertyNotify too, and the test for XCB_PROPERTY_DELETE keeps it from being taken for a
// request.
void XSelections::OnRequestorProperty(size_t id, const xcb_property_notify_event_t& event) {
  auto found = outgoing_.find(id);
  if (found == outgoing_.end()) return;
  Outgoing& transfer = found->second;
  if (event.atom != transfer.property || event.state != XCB_PROPERTY_DELETE) return;
  NoteHandOffProgress();
  // The next chunk; an empty one ends the transfer.
  const size_t length = std::min(kSelectionChunkBytes, transfer.data.size() - transfer.offset);
  connection_->xcb().xcb_change_property(connection_->connection(), XCB_PROP_MODE_REPLACE, transfer.requestor,
                                         transfer.property, transfer.type, 8, static_cast<uint32_t>(length),
                                         transfer.data.data() + transfer.offset);
  transfer.offset += length;
  if (length == 0) {
    connection_->RemoveEventHandler(transfer.handler);
    outgoing_.erase(found);
  }
  connection_->Flush();
}

// Reads a whole property of this side's window and deletes it; in a chunked transfer that deletion
// asks the owner for the next chunk. Nullopt with `too_big` set means that the value passes
// `limit`; nullopt with `too_big` left as it was means no reply or no such property. Callers
// therefore start it at 0.
std::optional<std::string> XSelections::TakeProperty(xcb_atom_t property, xcb_atom_t* type, size_t limit,
                                                    size_t* too_big) {
  const XcbFunctions& xcb = connection_->xcb();
  std::string value;
  uint32_t offset = 0;
  *type = XCB_NONE;
  for (;;) {
    // Read in pieces of at most a chunk (in 32-bit units), deleting the property with the last one.
    xcb_get_property_reply_t* reply = connection_->WaitReply(
        xcb.xcb_get_property_reply,
        xcb.xcb_get_property(connection_->connection(), 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, offset,
                             kSelectionChunkBytes / 4));
    if (!reply) return std::nullopt;
    if (reply->type == XCB_NONE) {
      free(reply);
      return std::nullopt;
    }
    *type = reply->type;
    const int length = xcb.xcb_get_property_value_length(reply);
    const uint32_t after = reply->bytes_after;
    // The first piece tells the whole size: too much is never read.
    if (value.size() + (length > 0 ? size_t(length) : 0) + after > limit) {
      if (too_big) *too_big = value.size() + (length > 0 ? size_t(length) : 0) + after;
      free(reply);
      xcb.xcb_delete_property(connection_->connection(), window_, property);
      connection_->Flush();
      return std::nullopt;
    }
    value.append(static_cast<const char*>(xcb.xcb_get_property_value(reply)), length > 0 ? size_t(length) : 0);
    free(reply);
    if (after == 0) break;
    // Offsets count 32-bit units. With C for the chunk size, a property of C + 10 bytes gives C
    // bytes with 10 left, then the 10 bytes from offset C / 4.
    offset += static_cast<uint32_t>(length / 4);
  }
  xcb.xcb_delete_property(connection_->connection(), window_, property);
  connection_->Flush();
  return value;
}

// The blocking form of ReadAsync. A selection this side still owns is answered from its contents
// without a wait. Otherwise a nested loop runs until the callback has stored the result, and other
// tasks and events are handled meanwhile.
std::optional<std::string> XSelections::Read(std::string_view selection, std::string_view target, bool* too_large) {
  if (too_large) *too_large = false;
  if (StillOwns(selection)) {
    const Contents& contents = owned(selection);
    auto found = std::find_if(contents.begin(), contents.end(), [&](const auto& item) { return item.first == target; });
    if (found == contents.end()) return std::nullopt;
    return found->second;
  }
  if (!window_ || connection_->lost()) return std::nullopt;
  // The answer comes from the loop; `this` may be gone when the wait ends.
  auto result = std::make_shared<std::optional<SelectionReadResult>>();
  // After the loop just locals and the caller's `too_large` are used, no member. Destroying the
  // object during the wait also ends it, because the destructor's FailAllReads runs the callback.
  base::RunLoop run_loop;
  ReadAsync(selection, target, [result, quit = run_loop.QuitClosure()](SelectionReadResult read) {
    *result = std::move(read);
    quit.Run();
  });
  {
    base::ScopedNestedWait wait;
    run_loop.Run();
  }
  // Empty when the loop ended without the callback having run.
  if (!*result) return std::nullopt;
  if (too_large) *too_large = (*result)->status == SelectionReadStatus::kTooLarge;
  if ((*result)->status != SelectionReadStatus::kRead) return std::nullopt;
  return std::move((*result)->data);
}

void XSelections::ReadAsync(std::string_view selection, std::string_view target, ReadCallback done) {
  reads_.push_back({std::string(selection), std::string(target), std::move(done)});
  // A read going on starts the next one from FinishRead, and a start already posted takes the
  // front of the queue, so a second post is not needed.
  if (read_stage_ != ReadStage::kIdle || read_start_posted_) return;
  // Never inside the caller's call.
  PostStartNextRead();
}

// The flag is set with the post and cleared when the task runs, which keeps one start pending at a
// time. The weak pointer is tested before `self` is touched.
void XSelections::PostStartNextRead() {
  read_start_posted_ = true;
  base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(),
                                         base::BindOnce(
                                             [](std::weak_ptr<bool> alive, XSelections* self) {
                                               if (alive.expired()) return;
                                               self->read_start_posted_ = false;
                                               self->StartNextRead();
                                             },
                                             std::weak_ptr<bool>(alive_), this));
}

// The limit is for one step, not the whole read: it starts with the request and again after each
// chunk. A long transfer may take many times kSelectionTimeoutMs as long as its owner keeps
// writing.
void XSelections::ArmReadTimer() {
  read_timer_.Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(kSelectionTimeoutMs),
                    base::BindOnce([](XSelections* self) { self->OnReadTimeout(); }, this));
}

// Starts the read at the front of the queue, which stays there until FinishRead takes it off. It
// is answered at once when this side owns the selection, or when there is no owner or connection;
// otherwise the owner is asked and the stage becomes kAsked, which ends the loop.
void XSelections::StartNextRead() {
  while (read_stage_ == ReadStage::kIdle && !reads_.empty()) {
    Incoming& read = reads_.front();
    if (StillOwns(read.selection)) {
      const Contents& contents = owned(read.selection);
      auto found =
          std::find_if(contents.begin(), contents.end(), [&](const auto& item) { return item.first == read.target; });
      SelectionReadResult result;
      if (found != contents.end()) result = {SelectionReadStatus::kRead, found->second};
      FinishRead(std::move(result));
      return;
    }
    if (!window_ || connection_->lost()) {
      FinishRead({});
      return;
    }
    const XcbFunctions& xcb = connection_->xcb();
    xcb_connection_t* c = connection_->connection();
    const xcb_atom_t selection_atom = connection_->Atom(read.selection);
    xcb_get_selection_owner_reply_t* owner =
        connection_->WaitReply(xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(c, selection_atom));
    const bool has_owner = owner && owner->owner != XCB_NONE;
    free(owner);
    // The loss observer may have run during the wait for the reply, with window_ zeroed and the
    // queue emptied. FinishRead then finds no read and returns, and `read` must not be used any
    // more.
    if (!has_owner || !window_) {
      FinishRead({});
      return;
    }
    read_property_ = connection_->Atom(TransferProperty());
    read_data_.clear();
    // Clears what an earlier transfer may have left in the property, so that it is not taken for
    // this answer.
    xcb.xcb_delete_property(c, window_, read_property_);
    xcb.xcb_convert_selection(c, window_, selection_atom, connection_->Atom(read.target), read_property_,
                              XCB_CURRENT_TIME);
    connection_->Flush();
    read_stage_ = ReadStage::kAsked;
    ArmReadTimer();
  }
}

// Takes the owner's answer: a refusal, the whole value, or an INCR value that opens a chunked
// transfer. An answer for another selection or target, or one that comes outside kAsked, is
// ignored.
void XSelections::OnReadNotify(const xcb_selection_notify_event_t& notify) {
  if (read_stage_ != ReadStage::kAsked || reads_.empty()) return;
  const Incoming& read = reads_.front();
  if (notify.selection != connection_->Atom(read.selection) || notify.target != connection_->Atom(read.target)) return;
  read_timer_.Stop();
  if (notify.property == XCB_NONE) {
    FinishRead({});
    return;
  }
  read_property_ = notify.property;
  xcb_atom_t type = XCB_NONE;
  size_t size = 0;
  std::optional<std::string> value = TakeProperty(read_property_, &type, kMaxSelectionReadBytes, &size);
  // TakeProperty sets `size` just for a value over the limit, which is reported as too large and
  // not as a plain failure.
  if (!value && size) {
    RefuseRead(size);
    return;
  }
  if (!value || type != connection_->Atom("INCR")) {
    FinishRead(value ? SelectionReadResult{SelectionReadStatus::kRead, std::move(*value)} : SelectionReadResult{});
    return;
  }
  // In chunks: each new value of the property is the next one (deleting it, done as it was read,
  // asks for more), until an empty one. From here on a read that ends early leaves the owner
  // writing into the property: the next read takes another.
  read_stage_ = ReadStage::kChunks;
  // The owner's INCR value is the least the data takes.
  if (value->size() >= 4) {
    // Copied byte by byte because a string's data need not be aligned for a 32-bit value. The
    // stage is already kChunks here, so that a refusal makes FinishRead count the transfer as left
    // off and the next read uses another property.
    uint32_t least = 0;
    std::copy_n(value->data(), 4, reinterpret_cast<char*>(&least));
    if (least > kMaxSelectionReadBytes) {
      RefuseRead(least);
      return;
    }
  }
  // Room for the most a read takes, whatever the owner announced: the string never grows by copying
  // what came (tens of milliseconds in one turn past 16 MiB), and the pages no chunk reaches stay
  // unbacked.
  read_data_.reserve(kMaxSelectionReadBytes);
  ArmReadTimer();
}

// Posts one task to take the chunk that has just been written. Deletions, which this side's own
// reads cause, and further notifications while a task is pending are ignored.
void XSelections::OnReadProperty(const xcb_property_notify_event_t& event) {
  if (read_stage_ != ReadStage::kChunks || event.atom != read_property_ || event.state != XCB_PROPERTY_NEW_VALUE ||
      chunk_take_posted_)
    return;
  // The owner has done its part, so the wait for the task must not count against it. TakeChunk
  // starts the timer again.
  read_timer_.Stop();
  // The chunk is taken from a task of its own, never from the events' dispatch: an owner as quick as
  // this side has its next chunk written by the time this one is taken, and one dispatch would then
  // take the whole transfer while the loop's other work waits. From a task each chunk is a turn.
  chunk_take_posted_ = true;
  base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(),
                                         base::BindOnce(
                                             [](std::weak_ptr<bool> alive, XSelections* self, uint64_t serial) {
                                               if (alive.expired()) return;
                                               self->chunk_take_posted_ = false;
                                               // The read may have ended before the task ran and
                                               // another may be at its own chunks; the serial tells
                                               // the two apart.
                                               if (serial != self->read_serial_ || self->read_stage_ != ReadStage::kChunks)
                                                 return;
                                               self->TakeChunk();
                                             },
                                             std::weak_ptr<bool>(alive_), this, read_serial_));
}

void XSelections::TakeChunk() {
  xcb_atom_t type = XCB_NONE;
  size_t size = 0;
  // The limit is what the read has room for. Were the most 100 bytes and 70 had come, a chunk of
  // 31 would be refused. Since a part never exceeds the room, the subtraction cannot go below
  // zero.
  std::optional<std::string> part = TakeProperty(read_property_, &type, kMaxSelectionReadBytes - read_data_.size(), &size);
  if (!part) {
    // The size of this chunk alone is not the size of the data, so 0 is passed and the message
    // says "more than" the limit.
    if (size) {
      RefuseRead(0);
      return;
    }
    // Deleted before this side read it: nothing to take, the transfer is broken.
    FinishRead({});
    return;
  }
  if (part->empty()) {
    FinishRead({SelectionReadStatus::kRead, std::move(read_data_)});
    return;
  }
  read_data_ += *part;
  ArmReadTimer();
}

// Ends a read whose owner was silent for one step. A read still in kAsked is counted as left off
// here, since FinishRead counts just those in kChunks; each is thus counted once.
void XSelections::OnReadTimeout() {
  if (reads_.empty() || read_stage_ == ReadStage::kIdle) return;
  LOG(WARNING) << "the owner of the " << reads_.front().selection << " selection did not answer for its "
               << reads_.front().target << " within " << kSelectionTimeoutMs << " ms: the read gets nothing";
  // A late answer would still come into the property.
  if (read_stage_ == ReadStage::kAsked) ++transfers_left_off_;
  FinishRead({});
}

// Ends the read at the front as too large. `bytes` is the size found or announced, or 0 when it is
// just known to pass the limit.
void XSelections::RefuseRead(size_t bytes) {
  const Incoming& read = reads_.front();
  LOG(ERROR) << "the " << read.selection << " selection's " << read.target << " holds " << (bytes ? "" : "more than ")
             << (bytes ? bytes : kMaxSelectionReadBytes) << " bytes, more than the " << kMaxSelectionReadBytes
             << " a read takes: the read is refused";
  FinishRead({SelectionReadStatus::kTooLarge, std::string()});
}

// Ends the read at the front, whatever its outcome. All state is reset and the read is off the
// queue before its callback runs, so the callback may queue another read or destroy the object.
void XSelections::FinishRead(SelectionReadResult result) {
  if (reads_.empty()) return;
  read_timer_.Stop();
  // An owner left off mid-transfer (or a late answer) may still write into the property.
  if (read_stage_ == ReadStage::kChunks && result.status != SelectionReadStatus::kRead) ++transfers_left_off_;
  read_stage_ = ReadStage::kIdle;
  read_property_ = XCB_NONE;
  ++read_serial_;
  chunk_take_posted_ = false;
  // A swap and not clear(), which would keep the capacity reserved for the largest read.
  std::string().swap(read_data_);
  ReadCallback done = std::move(reads_.front().done);
  reads_.pop_front();
  std::weak_ptr<bool> alive = alive_;
  if (done) done(std::move(result));
  // The callback may have destroyed the object, so `alive` is tested before any member. If it
  // queued a read itself, ReadAsync has already posted the start and a second one is not posted.
  if (alive.expired() || read_stage_ != ReadStage::kIdle || reads_.empty() || read_start_posted_) return;
  PostStartNextRead();
}

// Answers every queued read with an empty result, for the destructor and a lost connection. The
// new serial makes a chunk task still pending do nothing.
void XSelections::FailAllReads() {
  read_timer_.Stop();
  read_stage_ = ReadStage::kIdle;
  ++read_serial_;
  chunk_take_posted_ = false;
  // The callbacks run over a local queue, so one that calls ReadAsync adds to reads_ without
  // disturbing the loop.
  std::deque<Incoming> reads = std::move(reads_);
  reads_.clear();
  for (Incoming& read : reads)
    if (read.done) read.done({});
}

// Asks the clipboard manager to save the CLIPBOARD contents and waits until it has. The manager
// fetches them through ordinary requests, which OnRequest answers from inside the nested loop.
// Returns true just when the manager reports success; without a manager it returns false at once.
// A second call during the wait returns false too.
bool XSelections::HandToClipboardManager() {
  if (hand_off_ || !Owns("CLIPBOARD") || !window_ || connection_->lost()) return false;
  const XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  const xcb_atom_t manager = connection_->Atom("CLIPBOARD_MANAGER");
  xcb_get_selection_owner_reply_t* owner =
      connection_->WaitReply(xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(c, manager));
  const bool runs = owner && owner->owner != XCB_NONE;
  free(owner);
  // Another client took the clipboard meanwhile: it is theirs to keep.
  if (!runs || !StillOwns("CLIPBOARD")) return false;
  // The targets to save: every one with data (not the protocol's own).
  std::vector<xcb_atom_t> targets;
  for (const auto& [name, data] : owned("CLIPBOARD")) targets.push_back(connection_->Atom(name));
  const xcb_atom_t property = connection_->Atom(kSaveTargetsProperty);
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, property, XCB_ATOM_ATOM, 32,
                          static_cast<uint32_t>(targets.size()), targets.data());
  xcb.xcb_convert_selection(c, window_, manager, connection_->Atom("SAVE_TARGETS"), property, XCB_CURRENT_TIME);
  connection_->Flush();

  std::weak_ptr<bool> alive = alive_;
  // Lives on this stack frame while hand_off_ points to it, so the pointer is cleared when the
  // wait ends. `saved` stays unset when a timer or the loss of the connection ends the wait.
  HandOff hand_off;
  base::RunLoop run_loop;
  hand_off.quit = run_loop.QuitClosure();
  base::OneShotTimer deadline;
  // Two timers bound the wait: this one its whole length, whatever the manager does, and `idle`
  // the time between two signs of progress.
  deadline.Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(kClipboardManagerMaxWaitMs),
                 base::BindOnce([](base::RepeatingClosure quit) { quit.Run(); }, hand_off.quit));
  hand_off_ = &hand_off;
  NoteHandOffProgress();
  {
    base::ScopedNestedWait wait;
    run_loop.Run();
  }
  // The object was destroyed during the wait: just locals may be used, and hand_off_ is no longer
  // there to clear.
  if (alive.expired()) return hand_off.saved.value_or(false);
  hand_off_ = nullptr;
  if (!hand_off.saved)
    LOG(WARNING) << "the clipboard manager did not take the clipboard within its wait: the clipboard goes with the "
                    "application";
  if (window_ && !connection_->lost()) {
    xcb.xcb_delete_property(c, window_, property);
    connection_->Flush();
  }
  return hand_off.saved.value_or(false);
}

// The manager's final word. `saved` is set before the loop is told to quit, and from then on
// NoteHandOffProgress no longer starts the idle timer.
void XSelections::OnHandOffNotify(const xcb_selection_notify_event_t& notify) {
  if (notify.target != connection_->Atom("SAVE_TARGETS")) return;
  // A property of XCB_NONE: the manager could not save them.
  hand_off_->saved = notify.property != XCB_NONE;
  hand_off_->idle.Stop();
  hand_off_->quit.Run();
}

// Starts the idle timer afresh at the beginning of a hand-off and on each request or chunk
// deletion, so a manager slowly fetching a large clipboard is not cut off between chunks. Requests
// of other clients count as well, which the overall deadline bounds.
void XSelections::NoteHandOffProgress() {
  if (!hand_off_ || hand_off_->saved) return;
  hand_off_->idle.Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(kClipboardManagerIdleMs),
                        base::BindOnce([](base::RepeatingClosure quit) { quit.Run(); }, hand_off_->quit));
}

// Names the targets a selection offers: from the contents held when this side owns it, else by a
// blocking Read of TARGETS. Nullopt means that the read failed, while an empty list means that the
// owner named none.
std::optional<std::vector<std::string>> XSelections::ReadTargets(std::string_view selection) {
  if (StillOwns(selection)) {
    std::vector<std::string> names = {"TARGETS", "TIMESTAMP", "MULTIPLE"};
    for (const auto& [name, data] : owned(selection)) names.push_back(name);
    return names;
  }
  std::optional<std::string> atoms = Read(selection, "TARGETS");
  if (!atoms) return std::nullopt;
  std::vector<std::string> names;
  // The value is a row of 4-byte atoms. A rest shorter than an atom is ignored: 10 bytes give two
  // names at the most.
  for (size_t at = 0; at + 4 <= atoms->size(); at += 4) {
    xcb_atom_t atom = 0;
    std::copy_n(atoms->data() + at, 4, reinterpret_cast<char*>(&atom));
    if (atom != XCB_NONE) names.push_back(connection_->AtomName(atom));
  }
  return names;
}

}  // namespace platform::x11
