// The window model's windows on an X server of the test's own (Xvfb, with openbox where the window
// manager must act), read back from outside with xprop, xwininfo and wmctrl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/task/descriptor_watch.h"
#include "fuzz/corpus_files.h"
#include "base/task/message_loop.h"
#include "platform/window/display_model.h"
#include "platform/window/window_model.h"
#include "platform/window/window_styles.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_window_mirror.h"

namespace platform::x11 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::VirtualXDisplay;

class RecordingDelegate : public WindowModelDelegate {
 public:
  void OnCloseRequest() override { ++close_requests; }
  int close_requests = 0;
};

std::string Hex(xcb_window_t window) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", window);
  return text;
}

// An integer field of xwininfo's report ("  Absolute upper-left X:  40").
int Field(const std::string& report, const std::string& name) {
  const size_t at = report.find(name + ":");
  return at == std::string::npos ? -99999 : std::stoi(report.substr(at + name.size() + 1));
}

class XWindowMirrorTest : public ::testing::Test {
 protected:
  // Runs the loop until `done` answers true, looking again after every turn of it (the window
  // manager answers in its own time).
  bool RunUntil(const std::function<bool()>& done) {
    for (int turn = 0; turn < 1000; ++turn) {
      if (done()) return true;
      base::RunLoop run_loop;
      loop_.task_runner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                           base::TimeDelta::FromMilliseconds(10));
      run_loop.Run();
    }
    return done();
  }
  bool Start(VirtualXDisplay& display) {
    connection_ = XConnection::Open(display.name());
    if (!connection_) return false;
    mirror_ = std::make_unique<XWindowMirror>(&model_, &displays_, connection_.get());
    return true;
  }
  void TearDown() override {
    mirror_.reset();
    connection_.reset();
  }

  base::MessageLoop loop_;
  WindowModel model_;
  DisplayModel displays_;
  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<XWindowMirror> mirror_;
};

TEST_F(XWindowMirrorTest, ModelWindowsAreOnTheDisplayAndFollowTheWindowManager) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Start(display));

  RecordingDelegate first_delegate, second_delegate;
  const WindowHandle first = model_.Create({"First window", {40, 50, 300, 200}}, &first_delegate);
  ASSERT_TRUE(model_.SetSystemFrame(first, true));
  const WindowHandle second = model_.Create({"Zweites Fenster ✓", {420, 80, 200, 150}, first}, &second_delegate);
  model_.Show(first, true);
  model_.Show(second, false);
  const std::string a = Hex(mirror_->XWindowOf(first)), b = Hex(mirror_->XWindowOf(second));
  ASSERT_NE(a, "0x0");
  ASSERT_TRUE(RunUntil([&] { return display.Run("xwininfo -id " + b).find("IsViewable") != std::string::npos &&
                                    display.Run("xwininfo -id " + a).find("IsViewable") != std::string::npos; }));

  // Titles (UTF-8), the owner, and the bounds less the window manager's frame.
  EXPECT_THAT(display.Run("xprop -id " + a + " _NET_WM_NAME"), HasSubstr("\"First window\""));
  EXPECT_THAT(display.Run("xprop -id " + b + " _NET_WM_NAME"), HasSubstr("\"Zweites Fenster ✓\""));
  EXPECT_THAT(display.Run("xprop -id " + b + " WM_TRANSIENT_FOR"), HasSubstr("window id # " + a));
  EXPECT_THAT(display.Run("xprop -id " + a + " WM_TRANSIENT_FOR"), Not(HasSubstr("window id")));
  // The process that owns the window, on this machine: what the window manager needs to end a
  // window that stopped answering its pings. Other threads find the X window too.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_THAT(display.Run("xprop -id " + a + " WM_CLIENT_MACHINE"), HasSubstr("= \"" + std::string(host) + "\""));
  EXPECT_THAT(display.Run("xprop -id " + a + " _NET_WM_PID"), HasSubstr("= " + std::to_string(getpid())));
  EXPECT_EQ(Hex(XWindowMirror::XWindowOfAnyThread(second)), b);
  auto placed = [&](const std::string& id, const ScreenRect& r) {
    const std::string info = display.Run("xwininfo -id " + id);
    const std::string extents = display.Run("xprop -id " + id + " _NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top, &bottom);
    return Field(info, "Absolute upper-left X") - left == r.x && Field(info, "Absolute upper-left Y") - top == r.y &&
           Field(info, "Width") == r.width && Field(info, "Height") == r.height;
  };
  // The frame the window manager draws around the X window, as "x,y wxh" (xwininfo of the frame window).
  auto framed = [&](const std::string& id) {
    std::string top = id;
    for (int i = 0; i < 8; ++i) {
      const std::string tree = display.Run("xwininfo -tree -id " + top);
      const size_t at = tree.find("Parent window id: ");
      if (at == std::string::npos || tree.find("(the root window)", at) < tree.find('\n', at)) break;
      top = tree.substr(at + 18, tree.find(' ', at + 18) - at - 18);
    }
    const std::string info = display.Run("xwininfo -id " + top);
    return std::to_string(Field(info, "Absolute upper-left X")) + "," + std::to_string(Field(info, "Absolute upper-left Y")) +
           " " + std::to_string(Field(info, "Width")) + "x" + std::to_string(Field(info, "Height"));
  };
  auto text = [](const ScreenRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
  };
  // The desktop draws the first window's frame: the model's frame is the window manager's (asked for
  // before the window mapped), the bounds are that frame and the content area is the X window.
  ASSERT_TRUE(model_.GetFrameExtents(first).has_value());
  EXPECT_GT(model_.GetFrameExtents(first)->top, 0);
  EXPECT_EQ(framed(a), text(model_.GetBounds(first)));
  EXPECT_EQ(text(model_.GetBounds(first)), "40,50 300x200");
  const std::string client = display.Run("xwininfo -id " + a);
  EXPECT_EQ(std::to_string(Field(client, "Absolute upper-left X")) + "," + std::to_string(Field(client, "Absolute upper-left Y")) +
                " " + std::to_string(Field(client, "Width")) + "x" + std::to_string(Field(client, "Height")),
            text(model_.GetContentBounds(first)));
  EXPECT_TRUE(placed(b, model_.GetBounds(second))) << display.Run("xwininfo -id " + b);
  EXPECT_THAT(display.Run("xprop -id " + b + " _MOTIF_WM_HINTS"), HasSubstr("0x2, 0x0, 0x0"));

  // Show states through _NET_WM_STATE, each in turn and back.
  struct Case {
    WindowShowState state;
    std::string atoms;
  };
  const std::string first_bounds = text(model_.GetBounds(first));
  for (const Case& c : {Case{WindowShowState::kMaximized, "_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ"},
                        Case{WindowShowState::kMinimized, "_NET_WM_STATE_HIDDEN"},
                        Case{WindowShowState::kFullScreen, "_NET_WM_STATE_FULLSCREEN"}}) {
    SCOPED_TRACE(WindowShowStateName(c.state));
    model_.SetShowState(first, c.state);
    EXPECT_TRUE(RunUntil([&] {
      std::string state = display.Run("xprop -id " + a + " _NET_WM_STATE");
      return state.find(c.atoms.substr(0, c.atoms.find(','))) != std::string::npos;
    })) << display.Run("xprop -id " + a + " _NET_WM_STATE");
    if (c.atoms.find(',') != std::string::npos) {
      EXPECT_THAT(display.Run("xprop -id " + a + " _NET_WM_STATE"), HasSubstr("_NET_WM_STATE_MAXIMIZED_HORZ"));
    }
    // The model has heard of the frame the window manager gave before it is asked back, as when a
    // person restores the window later.
    if (c.state != WindowShowState::kMinimized) {
      EXPECT_TRUE(RunUntil([&] { return framed(a) != first_bounds && framed(a) == text(model_.GetBounds(first)); }))
          << framed(a) << " / " << text(model_.GetBounds(first));
    }
    EXPECT_EQ(model_.GetShowState(first), c.state);
    model_.SetShowState(first, WindowShowState::kNormal);
    EXPECT_TRUE(RunUntil([&] {
      std::string state = display.Run("xprop -id " + a + " _NET_WM_STATE");
      return state.find("MAXIMIZED") == std::string::npos && state.find("HIDDEN") == std::string::npos &&
             state.find("FULLSCREEN") == std::string::npos && framed(a) == first_bounds &&
             text(model_.GetBounds(first)) == first_bounds;
    })) << display.Run("xprop -id " + a + " _NET_WM_STATE") << framed(a) << " / " << text(model_.GetBounds(first));
    EXPECT_EQ(model_.GetShowState(first), WindowShowState::kNormal);
  }

  // Always on top, opacity and the icon.
  model_.SetTopmost(second, true);
  model_.SetLayeredAlpha(second, 0x80);
  model_.SetIconImages(second, {2, 1, 0xFFFF0000u, 0xFF00FF00u});
  EXPECT_TRUE(RunUntil([&] { return display.Run("xprop -id " + b + " _NET_WM_STATE").find("ABOVE") != std::string::npos; }));
  EXPECT_THAT(display.Run("xprop -id " + b + " _NET_WM_WINDOW_OPACITY"), HasSubstr("= 2155905152"));
  EXPECT_THAT(display.Run("xprop -id " + b + " _NET_WM_ICON"), HasSubstr("Icon (2 x 1)"));

  // What the window manager does comes back to the model: a move, a resize, a maximize, the focus.
  display.Run("xdotool windowmove " + b + " 100 120");
  EXPECT_TRUE(RunUntil([&] { return model_.GetBounds(second).x == 100 && model_.GetBounds(second).y == 120; }))
      << model_.GetBounds(second).x << "," << model_.GetBounds(second).y;
  display.Run("xdotool windowsize " + b + " 240 170");
  EXPECT_TRUE(RunUntil([&] { return model_.GetBounds(second).width == 240 && model_.GetBounds(second).height == 170; }))
      << model_.GetBounds(second).width << "x" << model_.GetBounds(second).height;
  // Maximized and back by the window manager, the window is where it was: the window manager
  // restores the frame it had, and the model follows it.
  const std::string before_maximize = framed(a);
  display.Run("wmctrl -i -r " + a + " -b add,maximized_vert,maximized_horz");
  EXPECT_TRUE(RunUntil([&] { return model_.GetShowState(first) == WindowShowState::kMaximized; }));
  EXPECT_TRUE(RunUntil([&] { return framed(a) != before_maximize && framed(a) == text(model_.GetBounds(first)); }))
      << framed(a) << " / " << text(model_.GetBounds(first));
  display.Run("wmctrl -i -r " + a + " -b remove,maximized_vert,maximized_horz");
  EXPECT_TRUE(RunUntil([&] { return model_.GetShowState(first) == WindowShowState::kNormal; }));
  EXPECT_TRUE(RunUntil([&] { return framed(a) == before_maximize && text(model_.GetBounds(first)) == before_maximize; }))
      << framed(a) << " / " << text(model_.GetBounds(first)) << ", before " << before_maximize;
  display.Run("xdotool windowactivate " + b);
  EXPECT_TRUE(RunUntil([&] { return model_.active_window() == second; }));

  // Closing through the window manager is the close request; the model decides.
  display.Run("wmctrl -i -c " + a);
  EXPECT_TRUE(RunUntil([&] { return first_delegate.close_requests == 1; }));
  EXPECT_TRUE(model_.Exists(first));
  // A window destroyed by another client is a close request too; one that stays open is shown again.
  display.Run("xdotool windowclose " + b);
  EXPECT_TRUE(RunUntil([&] { return second_delegate.close_requests == 1; }));
  EXPECT_NE(mirror_->XWindowOf(second), 0u);
  EXPECT_NE(Hex(mirror_->XWindowOf(second)), b);

  // The model destroys a window: its X window goes.
  model_.Destroy(first);
  EXPECT_TRUE(RunUntil([&] { return display.Run("xwininfo -id " + a + " 2>&1").find("No such window") != std::string::npos; }));
}

// A window that may not activate (a popup under the field the user types into) is never given the
// keyboard by the window manager, shown or activated; once it may, it takes it.
TEST_F(XWindowMirrorTest, AWindowThatMayNotActivateNeverTakesTheKeyboard) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Start(display));
  RecordingDelegate typed_delegate, popup_delegate;
  const WindowHandle typed = model_.Create({"Typed into", {40, 50, 300, 200}}, &typed_delegate);
  ASSERT_TRUE(model_.SetSystemFrame(typed, true));
  model_.Show(typed, true);
  const std::string a = std::to_string(mirror_->XWindowOf(typed));
  auto focus = [&] {
    std::string out = display.Run("xdotool getwindowfocus -f");
    return out.substr(0, out.find('\n'));
  };
  ASSERT_TRUE(RunUntil([&] { return focus() == a; })) << focus();

  const WindowHandle popup = model_.Create({"", {60, 240, 200, 60}, typed, 0, kExStyleNoActivate}, &popup_delegate);
  model_.Show(popup, false);
  const std::string b = std::to_string(mirror_->XWindowOf(popup));
  ASSERT_TRUE(RunUntil([&] { return display.Run("xwininfo -id " + b).find("IsViewable") != std::string::npos; }));
  // The window manager handles requests in order: once it has put the popup above, it has long
  // managed it (and would have given it the focus), and it has heard the activation asked after it.
  display.Run("xdotool windowactivate " + b + " 2>/dev/null");
  model_.SetTopmost(popup, true);
  ASSERT_TRUE(RunUntil([&] { return display.Run("xprop -id " + b + " _NET_WM_STATE").find("ABOVE") != std::string::npos; }));
  EXPECT_EQ(focus(), a);
  EXPECT_EQ(model_.active_window(), typed);

  model_.SetExStyle(popup, 0);
  EXPECT_TRUE(RunUntil([&] { return display.Run("xprop -id " + b + " WM_HINTS").find("input focus: True") != std::string::npos; }));
  display.Run("xdotool windowactivate " + b + " 2>/dev/null");
  EXPECT_TRUE(RunUntil([&] { return focus() == b; })) << focus();
  EXPECT_TRUE(RunUntil([&] { return model_.active_window() == popup; }));
}

// A window manager sizes the window inside its frame and then moves and sizes the frame, one
// request after the other: the model follows the frame it settles on, never the window in the
// frame of before (here the test's own client plays the window manager, so that the step on the
// way is sure to be seen).
class BoundsRecorder : public WindowModelDelegate {
 public:
  void OnBoundsChange(const ScreenRect&, const ScreenRect& bounds) override { seen.push_back(bounds); }
  std::vector<ScreenRect> seen;
};

TEST_F(XWindowMirrorTest, TheModelFollowsTheFrameTheWindowManagerSettlesOnNotItsSteps) {
  VirtualXDisplay display;
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Start(display));
  BoundsRecorder recorder;
  const WindowHandle window = model_.Create({"Framed", {40, 50, 300, 200}}, &recorder);
  model_.Show(window, true);
  const xcb_window_t client = mirror_->XWindowOf(window);
  ASSERT_TRUE(RunUntil([&] { return display.Run("xwininfo -id " + Hex(client)).find("IsViewable") != std::string::npos; }));

  std::unique_ptr<XConnection> manager = XConnection::Open(display.name());
  ASSERT_TRUE(manager);
  const XcbFunctions& xcb = manager->xcb();
  xcb_connection_t* c = manager->connection();
  auto configure = [&](xcb_window_t target, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const uint32_t values[] = {x, y, width, height};
    xcb.xcb_configure_window(c, target,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
  };
  // The frame, with no extents to draw, where the window is; the window in it.
  const xcb_window_t frame = manager->GenerateId();
  xcb.xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, manager->root(), 40, 50, 300, 200, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, manager->visual(), 0, nullptr);
  const uint32_t no_extents[4] = {0, 0, 0, 0};
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, manager->Atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL,
                          32, 4, no_extents);
  xcb.xcb_reparent_window(c, client, frame, 0, 0);
  xcb.xcb_map_window(c, frame);
  // The step on the way: the window at its new size in the frame of before.
  configure(client, 0, 0, 400, 300);
  // The mirror hears of the state after it hears of that step.
  const xcb_atom_t above = manager->Atom("_NET_WM_STATE_ABOVE");
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, manager->Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                          &above);
  manager->Flush();
  ASSERT_TRUE(RunUntil([&] { return model_.IsTopmost(window); }));
  EXPECT_EQ(model_.GetBounds(window), (ScreenRect{40, 50, 300, 200}));
  EXPECT_TRUE(recorder.seen.empty());

  // The frame where the window manager wants it, told to the window as the protocol has it.
  configure(frame, 100, 120, 400, 300);
  xcb_configure_notify_event_t told{};
  told.response_type = XCB_CONFIGURE_NOTIFY;
  told.event = told.window = client;
  told.x = 100;
  told.y = 120;
  told.width = 400;
  told.height = 300;
  xcb.xcb_send_event(c, 0, client, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&told));
  manager->Flush();
  ASSERT_TRUE(RunUntil([&] { return model_.GetBounds(window) == ScreenRect{100, 120, 400, 300}; }));
  EXPECT_EQ(recorder.seen, (std::vector<ScreenRect>{{100, 120, 400, 300}}));
  // The window goes back to the root before the test's window manager does (and its frame with it).
  xcb.xcb_reparent_window(c, client, manager->root(), 100, 120);
  manager->Flush();
}

// A root's child that holds the window with room to spare on every side past the extents told is
// no frame drawn around it (a shadow's margin, a window manager's own root): the window is where
// it is, and the model follows it there rather than wait for a frame that never comes.
TEST_F(XWindowMirrorTest, AHolderWiderThanTheFrameOnEverySideIsTakenAsNoFrame) {
  VirtualXDisplay display;
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Start(display));
  BoundsRecorder recorder;
  const WindowHandle window = model_.Create({"Held", {40, 50, 300, 200}}, &recorder);
  model_.Show(window, true);
  const xcb_window_t client = mirror_->XWindowOf(window);
  ASSERT_TRUE(RunUntil([&] { return display.Run("xwininfo -id " + Hex(client)).find("IsViewable") != std::string::npos; }));

  std::unique_ptr<XConnection> manager = XConnection::Open(display.name());
  ASSERT_TRUE(manager);
  const XcbFunctions& xcb = manager->xcb();
  xcb_connection_t* c = manager->connection();
  // Extents of 4 a side and 24 on top, and a holder reaching 50 past them on every side.
  const uint32_t extents[4] = {4, 4, 24, 4};
  xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, manager->Atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL,
                          32, 4, extents);
  const xcb_window_t holder = manager->GenerateId();
  xcb.xcb_create_window(c, XCB_COPY_FROM_PARENT, holder, manager->root(), 46, 46, 408, 328, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, manager->visual(), 0, nullptr);
  xcb.xcb_reparent_window(c, client, holder, 54, 74);
  xcb.xcb_map_window(c, holder);
  // Where the window is on the root, told to it as the protocol has it.
  xcb_configure_notify_event_t told{};
  told.response_type = XCB_CONFIGURE_NOTIFY;
  told.event = told.window = client;
  told.x = 100;
  told.y = 120;
  told.width = 300;
  told.height = 200;
  xcb.xcb_send_event(c, 0, client, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&told));
  manager->Flush();
  // The bounds start at the extents' corner of the window.
  EXPECT_TRUE(RunUntil([&] { return model_.GetBounds(window) == ScreenRect{96, 96, 300, 200}; }))
      << model_.GetBounds(window).x << "," << model_.GetBounds(window).y << " " << model_.GetBounds(window).width
      << "x" << model_.GetBounds(window).height;
  EXPECT_EQ(recorder.seen, (std::vector<ScreenRect>{{96, 96, 300, 200}}));
  xcb.xcb_reparent_window(c, client, manager->root(), 100, 120);
  manager->Flush();
}

class ShowStateRecorder : public WindowModelDelegate {
 public:
  void OnShowStateChange(WindowShowState, WindowShowState state) override {
    seen += std::string(seen.empty() ? "" : " ") + std::string(WindowShowStateName(state));
  }
  std::string seen;
};

// While the window manager has not shown the state the application asked for, the states it
// passes through on the way (and the old one it still has) are none of the user's doing: the model
// keeps the state asked for. Once it is shown, or the wait's bound has passed, the window manager's
// states are followed again. The window manager is the test's own, which writes each state it
// passes through and lets the mirror read it before it writes the next.
TEST_F(XWindowMirrorTest, TheStatesOnTheWayToAnAskedForStateAreNotFollowed) {
  VirtualXDisplay display;
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  std::unique_ptr<XConnection> manager = XConnection::Open(display.name());
  ASSERT_TRUE(manager);
  const XcbFunctions& xcb = manager->xcb();
  xcb_connection_t* c = manager->connection();
  manager->SelectRootEvents(XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  ASSERT_TRUE(manager->Sync());
  int state_requests = 0;
  manager->AddEventHandler(0, XCB_MAP_REQUEST, [&](const xcb_generic_event_t& e) {
    xcb.xcb_map_window(c, reinterpret_cast<const xcb_map_request_event_t&>(e).window);
    manager->Flush();
  });
  manager->AddEventHandler(0, XCB_CONFIGURE_REQUEST, [&](const xcb_generic_event_t& e) {
    const auto& request = reinterpret_cast<const xcb_configure_request_event_t&>(e);
    const uint32_t values[] = {uint32_t(request.x), uint32_t(request.y), request.width, request.height};
    xcb.xcb_configure_window(c, request.window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    manager->Flush();
  });
  const xcb_atom_t state_atom = manager->Atom("_NET_WM_STATE");
  manager->AddEventHandler(0, XCB_CLIENT_MESSAGE, [&](const xcb_generic_event_t& e) {
    if (reinterpret_cast<const xcb_client_message_event_t&>(e).type == state_atom) ++state_requests;
  });
  ASSERT_TRUE(Start(display));
  ShowStateRecorder recorder;
  const WindowHandle window = model_.Create({"Asked", {40, 50, 300, 200}}, &recorder);
  model_.Show(window, true);
  const xcb_window_t client = mirror_->XWindowOf(window);
  ASSERT_TRUE(RunUntil([&] { return display.Run("xwininfo -id " + Hex(client)).find("IsViewable") != std::string::npos; }));
  // The window manager writes a state; the mirror reads all the server told it until then.
  auto shows = [&](std::vector<std::string_view> names) {
    std::vector<xcb_atom_t> atoms;
    for (std::string_view name : names) atoms.push_back(manager->Atom(name));
    xcb.xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, state_atom, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.data());
    ASSERT_TRUE(manager->Sync());
    ASSERT_TRUE(connection_->Sync());
    connection_->DispatchEvents();
  };
  constexpr std::string_view kVertical = "_NET_WM_STATE_MAXIMIZED_VERT", kHorizontal = "_NET_WM_STATE_MAXIMIZED_HORZ";

  model_.SetShowState(window, WindowShowState::kMaximized);
  ASSERT_TRUE(RunUntil([&] { return state_requests == 1; }));
  for (const std::vector<std::string_view>& on_the_way : {std::vector<std::string_view>{kVertical}, {}}) {
    shows(on_the_way);
    EXPECT_EQ(model_.GetShowState(window), WindowShowState::kMaximized) << on_the_way.size();
  }
  shows({kVertical, kHorizontal});
  EXPECT_EQ(model_.GetShowState(window), WindowShowState::kMaximized);
  EXPECT_EQ(recorder.seen, "maximized");
  // With no request of the application's under way, the window manager's state is the user's.
  shows({});
  EXPECT_EQ(model_.GetShowState(window), WindowShowState::kNormal);
  EXPECT_EQ(recorder.seen, "maximized normal");

  // A request the window manager answers with another state: the model follows it once the wait
  // is over.
  model_.SetShowState(window, WindowShowState::kFullScreen);
  ASSERT_TRUE(RunUntil([&] { return state_requests >= 2; }));
  shows({kVertical, kHorizontal});
  EXPECT_EQ(model_.GetShowState(window), WindowShowState::kFullScreen);
  EXPECT_TRUE(RunUntil([&] { return model_.GetShowState(window) == WindowShowState::kMaximized; }));
  EXPECT_EQ(recorder.seen, "maximized normal full-screen maximized");
}

TEST_F(XWindowMirrorTest, ADisplayThatGoesAwayLeavesTheModelHeadless) {
  VirtualXDisplay display;
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Start(display));
  RecordingDelegate delegate;
  const WindowHandle window = model_.Create({"Going", {10, 10, 100, 80}}, &delegate);
  model_.Show(window, true);
  ASSERT_TRUE(RunUntil([&] { return display.Run("xwininfo -id " + Hex(mirror_->XWindowOf(window))).find("IsViewable") != std::string::npos; }));
  display.Kill();
  EXPECT_TRUE(RunUntil([&] { return mirror_->connection() == nullptr; }));
  EXPECT_EQ(mirror_->XWindowOf(window), 0u);
  EXPECT_EQ(model_.mirror(), nullptr);
  // The model goes on alone.
  EXPECT_TRUE(model_.SetTitle(window, "Still here"));
  EXPECT_TRUE(model_.SetShowState(window, WindowShowState::kMaximized));
  const WindowHandle later = model_.Create({"Later", {0, 0, 50, 50}}, &delegate);
  EXPECT_TRUE(model_.Show(later, true));
}

// The resources' density: the last sensible Xft.dpi line, 1 otherwise.
TEST(XResourceScaleTest, TheLastSensibleDensityGivesTheScale) {
  const struct {
    const char* resources;
    float scale;
  } kCases[] = {
      {"", 1.0f},
      {"Xft.dpi:\t192\n", 2.0f},
      {"Xft.antialias:\t1\nXft.dpi: 144", 1.5f},
      {"Xft.dpi:\t120\nXft.dpi:\t12\n", 1.25f},
      {"Xft.dpi:\t1e400\n", 1.0f},
      {"Xft.dpi:\tnan\n", 1.0f},
      {"Xft.dpi:\n", 1.0f},
      {"xft.dpi: 192\n Xft.dpi: 192\n", 1.0f},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseResourceScale(c.resources), c.scale) << c.resources;
}

TEST(XResourceScaleTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_X_RESOURCES_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_X_RESOURCES_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) {
    const float scale = ParseResourceScale(std::string_view(reinterpret_cast<const char*>(data), size));
    EXPECT_GE(scale, 0.5f);
    EXPECT_LE(scale, 8.0f);
  });
  EXPECT_GT(files, 0u);
}

TEST_F(XWindowMirrorTest, AServerThatCannotBeReachedGivesNoConnection) {
  EXPECT_EQ(XConnection::Open(":59999"), nullptr);
}

}  // namespace
}  // namespace platform::x11
