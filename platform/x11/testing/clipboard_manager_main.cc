// clipboard_manager DISPLAY READY_FILE LOG_FILE [silent]: a clipboard manager of a test's own. It
// owns CLIPBOARD_MANAGER on the display; asked to save the clipboard (SAVE_TARGETS), it reads the
// clipboard's TARGETS, then every data target in one MULTIPLE request (small data only: no INCR),
// says it is done, takes CLIPBOARD with what it read and serves it from then on. LOG_FILE gets a
// line for each save, "saved" and the targets read with their sizes. READY_FILE is made once it
// owns CLIPBOARD_MANAGER. With "silent" it never answers a request to save. Runs until the display
// goes away.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_selection.h"

namespace {

using platform::x11::XConnection;
using platform::x11::XcbFunctions;
using platform::x11::XSelections;

// The protocol's own targets, never saved.
bool IsProtocolTarget(const std::string& name) {
  return name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS" || name == "DELETE";
}

// The whole value of `property` of `window` (deleted once read); empty when it has none.
std::string TakeProperty(XConnection* connection, xcb_window_t window, xcb_atom_t property) {
  const XcbFunctions& xcb = connection->xcb();
  xcb_get_property_reply_t* reply = connection->WaitReply(
      xcb.xcb_get_property_reply,
      xcb.xcb_get_property(connection->connection(), 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24));
  if (!reply) return {};
  std::string value(static_cast<const char*>(xcb.xcb_get_property_value(reply)),
                    static_cast<size_t>(std::max(0, xcb.xcb_get_property_value_length(reply))));
  free(reply);
  return value;
}

class Manager {
 public:
  Manager(const std::string& display, std::string log, bool silent)
      : connection_(XConnection::Open(display)), log_(std::move(log)), silent_(silent) {
    if (!connection_) return;
    selections_ = std::make_unique<XSelections>(connection_.get());
    const XcbFunctions& xcb = connection_->xcb();
    window_ = connection_->GenerateId();
    if (!window_) return;
    xcb.xcb_create_window(connection_->connection(), 0, window_, connection_->root(), -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    connection_->AddEventHandler(window_, XCB_SELECTION_REQUEST, [this](const xcb_generic_event_t& e) {
      const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(e);
      if (request.target != connection_->Atom("SAVE_TARGETS")) {
        platform::x11::SendSelectionNotify(connection_.get(), request, XCB_NONE);
        return;
      }
      if (silent_) return;
      // The reads wait in the loop: not from the event's dispatch.
      base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(),
                                             base::BindOnce([](Manager* self, xcb_selection_request_event_t r) {
                                               self->Save(r);
                                             }, this, request));
    });
    const xcb_atom_t manager = connection_->Atom("CLIPBOARD_MANAGER");
    xcb.xcb_set_selection_owner(connection_->connection(), window_, manager, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner = connection_->WaitReply(
        xcb.xcb_get_selection_owner_reply, xcb.xcb_get_selection_owner(connection_->connection(), manager));
    ok_ = owner && owner->owner == window_;
    free(owner);
  }

  bool ok() const { return ok_; }
  XConnection* connection() const { return connection_.get(); }

 private:
  void Save(const xcb_selection_request_event_t& request) {
    std::vector<std::string> names;
    for (const std::string& name : selections_->ReadTargets("CLIPBOARD").value_or(std::vector<std::string>()))
      if (!IsProtocolTarget(name)) names.push_back(name);
    XSelections::Contents contents = ReadMultiple(names);
    std::string line = "saved";
    for (const auto& [name, data] : contents) line += " " + name + ":" + std::to_string(data.size());
    // The log is whole before the owner hears that it is done.
    if (FILE* file = std::fopen(log_.c_str(), "a")) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
    platform::x11::SendSelectionNotify(connection_.get(), request, contents.empty() ? XCB_NONE : request.property);
    if (!contents.empty()) selections_->Own("CLIPBOARD", std::move(contents));
  }

  // Every target of `names` in one MULTIPLE request; those the owner refused are left out.
  XSelections::Contents ReadMultiple(const std::vector<std::string>& names) {
    XSelections::Contents contents;
    if (names.empty()) return contents;
    const XcbFunctions& xcb = connection_->xcb();
    xcb_connection_t* c = connection_->connection();
    std::vector<xcb_atom_t> pairs;
    for (size_t i = 0; i < names.size(); ++i) {
      pairs.push_back(connection_->Atom(names[i]));
      pairs.push_back(connection_->Atom("MANAGER_PART_" + std::to_string(i)));
    }
    const xcb_atom_t list = connection_->Atom("MANAGER_PAIRS");
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, list, connection_->Atom("ATOM_PAIR"), 32,
                            static_cast<uint32_t>(pairs.size()), pairs.data());
    xcb.xcb_convert_selection(c, window_, connection_->Atom("CLIPBOARD"), connection_->Atom("MULTIPLE"), list,
                              XCB_CURRENT_TIME);
    connection_->Flush();
    const xcb_window_t window = window_;
    xcb_generic_event_t* event = connection_->WaitForEvent(
        [window](const xcb_generic_event_t& e) {
          return (e.response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
                 reinterpret_cast<const xcb_selection_notify_event_t&>(e).requestor == window;
        },
        platform::x11::kSelectionTimeoutMs);
    if (!event) return contents;
    const bool answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE;
    free(event);
    if (!answered) return contents;
    const std::string answer = TakeProperty(connection_.get(), window_, list);
    std::vector<xcb_atom_t> done(answer.size() / 4);
    std::copy_n(answer.data(), done.size() * 4, reinterpret_cast<char*>(done.data()));
    for (size_t i = 0; i < names.size() && 2 * i + 1 < done.size(); ++i)
      if (done[2 * i + 1] != XCB_NONE) contents.emplace_back(names[i], TakeProperty(connection_.get(), window_, pairs[2 * i + 1]));
    return contents;
  }

  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<XSelections> selections_;
  const std::string log_;
  const bool silent_;
  xcb_window_t window_ = 0;
  bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "silent")) {
    std::fprintf(stderr, "usage: %s DISPLAY READY_FILE LOG_FILE [silent]\n", argv[0]);
    return 2;
  }
  base::MessageLoop loop;
  Manager manager(argv[1], argv[3], argc == 5);
  if (!manager.ok()) {
    std::fprintf(stderr, "%s: cannot own CLIPBOARD_MANAGER on %s\n", argv[0], argv[1]);
    return 1;
  }
  base::RunLoop run_loop;
  manager.connection()->AddLossObserver([quit = run_loop.QuitClosure()] { quit.Run(); });
  const int ready = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ready < 0) {
    std::perror(argv[2]);
    return 1;
  }
  close(ready);
  run_loop.Run();
  return 0;
}
