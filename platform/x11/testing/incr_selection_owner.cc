/*
 * Serves a clipboard value by the INCR protocol as a chain of events on the current thread's loop.
 * The constructor takes the selection, OnRequest answers a text request with an INCR property
 * instead of data, and each deletion of that property by the reader makes OnRequestorProperty post
 * a WriteChunk. The reader therefore sets the pace, and an empty chunk ends the transfer.
 * requestor_, property_, sent_ and done_ carry the one transfer between these steps.
 */
#include "platform/x11/testing/incr_selection_owner.h"

#include <algorithm>

#include "base/functional/callback.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_selection.h"

namespace platform::x11::testing {

IncrOwner::IncrOwner(const std::string& display, size_t bytes, uint32_t announced)
    : connection_(XConnection::Open(display)), bytes_(bytes), announced_(announced) {
  // Both early returns leave ok_ false; after this one connection() is null as well.
  if (!connection_) return;
  const XcbFunctions& xcb = connection_->xcb();
  window_ = connection_->GenerateId();
  if (!window_) return;
  xcb.xcb_create_window(connection_->connection(), 0, window_, connection_->root(), -1, -1, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  connection_->AddEventHandler(window_, XCB_SELECTION_REQUEST, [this](const xcb_generic_event_t& e) {
    OnRequest(reinterpret_cast<const xcb_selection_request_event_t&>(e));
  });
  const xcb_atom_t clipboard = connection_->Atom("CLIPBOARD");
  xcb.xcb_set_selection_owner(connection_->connection(), window_, clipboard, XCB_CURRENT_TIME);
  // Setting the owner brings no reply of its own, so the server is asked who owns the selection
  // now.
  xcb_get_selection_owner_reply_t* owner = connection_->WaitReply(
      xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(connection_->connection(), clipboard));
  ok_ = owner && owner->owner == window_;
  free(owner);
}

// Posted tasks hold a raw pointer to this object; they share the flag, which outlives it, and do
// nothing once it is false.
IncrOwner::~IncrOwner() { *alive_ = false; }

void IncrOwner::OnRequest(const xcb_selection_request_event_t& request) {
  const XcbFunctions& xcb = connection_->xcb();
  xcb_connection_t* c = connection_->connection();
  xcb_atom_t answered = request.property;
  if (request.target == connection_->Atom("TARGETS")) {
    const xcb_atom_t targets[] = {connection_->Atom("TARGETS"), connection_->Atom("UTF8_STRING")};
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32, 2,
                            targets);
  } else if (request.target == connection_->Atom("UTF8_STRING") && requestor_ == 0) {
    // One transfer: the first reader's.
    requestor_ = request.requestor;
    property_ = request.property;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Property events of the reader's window come here only once selected, so this precedes the
    // INCR property: otherwise its first deletion could be missed and the transfer would never
    // start. The mask is this client's own and leaves the reader's selection of events as it was.
    xcb.xcb_change_window_attributes(c, requestor_, XCB_CW_EVENT_MASK, &mask);
    connection_->AddEventHandler(requestor_, XCB_PROPERTY_NOTIFY, [this](const xcb_generic_event_t& e) {
      OnRequestorProperty(reinterpret_cast<const xcb_property_notify_event_t&>(e));
    });
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor_, property_, connection_->Atom("INCR"), 32, 1,
                            &announced_);
  } else {
    // A second UTF8_STRING request also ends here, as requestor_ is never cleared.
    answered = XCB_NONE;
  }
  // Sent after the property is written, since the reader looks at the property on this event.
  SendSelectionNotify(connection_.get(), request, answered);
}

// This object's own writes raise property events too, with another state, and are passed over.
// done_ stops the deletion of the final empty chunk from starting one more.
void IncrOwner::OnRequestorProperty(const xcb_property_notify_event_t& event) {
  // The reader deleted the property: it asks for the next chunk.
  if (event.atom != property_ || event.state != XCB_PROPERTY_DELETE || done_) return;
  base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(),
                                         base::BindOnce(
                                             [](std::shared_ptr<bool> alive, IncrOwner* owner) {
                                               if (*alive) owner->WriteChunk();
                                             },
                                             alive_, this));
}

void IncrOwner::WriteChunk() {
  // While held, nothing is written and the task posts itself again every 10 ms; the reader has no
  // new property to delete, so no second chain of tasks starts.
  if (chunks_ > 0 && may_go_on_ && !may_go_on_()) {
    base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(),
                                                  base::BindOnce(
                                                      [](std::shared_ptr<bool> alive, IncrOwner* owner) {
                                                        if (*alive) owner->WriteChunk();
                                                      },
                                                      alive_, this),
                                                  base::TimeDelta::FromMilliseconds(10));
    return;
  }
  // sent_ never passes bytes_, so the subtraction cannot wrap. With bytes_ one above
  // kSelectionChunkBytes the lengths are kSelectionChunkBytes, 1 and 0, making chunks_ 3.
  const size_t length = std::min(kSelectionChunkBytes, bytes_ - sent_);
  const std::string chunk(length, 'y');
  connection_->xcb().xcb_change_property(connection_->connection(), XCB_PROP_MODE_REPLACE, requestor_, property_,
                                         connection_->Atom("UTF8_STRING"), 8, static_cast<uint32_t>(length),
                                         chunk.data());
  connection_->Flush();
  sent_ += length;
  ++chunks_;
  // Only the zero-length write tells the reader that the value is complete, so it is made even
  // when bytes_ is 0.
  done_ = length == 0;
}

}  // namespace platform::x11::testing
