// The message handling of the platform windows, driven by the window model's desktop actions:
// the show-state notifications of maximize, minimize and restore, the sizing and moving loops with
// listeners that refuse them, the caption's context menu, system commands of transparent windows,
// the session's end, the taskbar's recreation, the screen-reader probe, and the forwarding of
// pointer moves for windows that ignore the mouse.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "platform/window/window_styles.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

// Writes the notifications of a window as words; may refuse resizing, moving and the menu.
class Recorder : public NativeWindowObserver {
 public:
  void OnWindowMaximize() override { events.push_back("maximize"); }
  void OnWindowUnmaximize() override { events.push_back("unmaximize"); }
  void OnWindowMinimize() override { events.push_back("minimize"); }
  void OnWindowRestore() override { events.push_back("restore"); }
  void OnEnterFullScreen() override { events.push_back("enter-full-screen"); }
  void OnLeaveFullScreen() override { events.push_back("leave-full-screen"); }
  void OnWindowResized() override { events.push_back("resized"); }
  void OnWindowMoved() override { events.push_back("moved"); }
  void OnSystemShutdown() override { events.push_back("session-end"); }
  void OnWindowWillResize(const WindowRect& bounds, const int32_t& edge, bool* prevent) override {
    events.push_back("will-resize " + std::to_string(edge));
    proposed = bounds;
    if (on_will_resize) on_will_resize();
    *prevent = prevent_resize;
  }
  void OnWindowWillMove(const WindowRect& bounds, bool* prevent) override {
    events.push_back("will-move");
    proposed = bounds;
    *prevent = prevent_move;
  }
  void OnSystemContextMenu(int32_t x, int32_t y, bool* prevent) override {
    events.push_back("context-menu " + std::to_string(x) + " " + std::to_string(y));
    *prevent = prevent_menu;
  }
  std::vector<std::string> events;
  WindowRect proposed;
  bool prevent_resize = false;
  bool prevent_move = false;
  bool prevent_menu = false;
  std::function<void()> on_will_resize;
};

// Records the messages a child window of the model hears.
class ChildMessages : public platform::WindowMessageObserver {
 public:
  void OnWindowMessage(uint32_t message, uint64_t, int64_t l_param) override {
    if (message == platform::kWindowMessageMouseMove) moves.push_back(l_param);
  }
  std::vector<int64_t> moves;
};

class WindowMessagesTest : public test::ScriptTest {
 protected:
  std::unique_ptr<WidgetWindow> Make(const std::string& options = "({x: 100, y: 100, width: 400, height: 300})") {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate());
    ConvertValueToDictionary(isolate(), Run(options), &dictionary);
    auto window = std::make_unique<WidgetWindow>(dictionary, nullptr, &model_);
    window->Show();
    return window;
  }
  platform::WindowModel model_;
};

TEST_F(WindowMessagesTest, ShowStatesFollowTheSizeMessages) {
  auto window = Make();
  Recorder recorder;
  window->AddObserver(&recorder);
  const platform::WindowHandle handle = window->handle();
  model_.SendSystemCommand(handle, platform::kSystemCommandMaximize);
  model_.SendSystemCommand(handle, platform::kSystemCommandMinimize);
  model_.SendSystemCommand(handle, platform::kSystemCommandRestore);
  // A state event whose bounds stay as they were comes once the change has run.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"maximize", "minimize", "restore", "maximize"}));
  EXPECT_EQ(window->last_window_state(), kShowStateMaximized);

  recorder.events.clear();
  model_.SendSystemCommand(handle, platform::kSystemCommandRestore);
  model_.SendSystemCommand(handle, platform::kSystemCommandMinimize);
  model_.SendSystemCommand(handle, platform::kSystemCommandRestore);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"unmaximize", "minimize", "restore"}));
  window->RemoveObserver(&recorder);
}

TEST_F(WindowMessagesTest, AFullScreenWindowRestoredFromMinimizedEntersFullScreen) {
  auto window = Make();
  window->SetFullScreen(true);
  Recorder recorder;
  window->AddObserver(&recorder);
  model_.SendSystemCommand(window->handle(), platform::kSystemCommandMinimize);
  model_.SendSystemCommand(window->handle(), platform::kSystemCommandRestore);
  // The full-screen events come once the change has run (the bounds stay as they were).
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"minimize", "leave-full-screen", "enter-full-screen"}));
  EXPECT_EQ(window->last_window_state(), kShowStateFullScreen);
  EXPECT_TRUE(window->IsFullScreen());
  window->RemoveObserver(&recorder);
}

TEST_F(WindowMessagesTest, SizingAndMovingLoops) {
  auto window = Make();
  Recorder recorder;
  window->AddObserver(&recorder);
  const platform::WindowHandle handle = window->handle();
  const WindowRect start = window->GetBounds();

  // An edge drag: one will-resize with the proposed bounds and edge, one resized at the release.
  model_.DragEdge(handle, 2, {start.x, start.y, start.width + 100, start.height});
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"will-resize " + std::to_string(int(ResizeEdge::kRight)),
                                                       "resized"}));
  EXPECT_EQ(recorder.proposed.width, start.width + 100);
  EXPECT_EQ(window->GetBounds().width, start.width + 100);

  // A move loop gives one moved.
  recorder.events.clear();
  model_.DragCaption(handle, {start.x + 50, start.y, start.width + 100, start.height});
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"will-move", "moved"}));
  EXPECT_EQ(window->GetBounds().x, start.x + 50);

  // Edge codes outside 1 to 8 report the bottom edge.
  for (int32_t code : {0, 9, -1, 100}) {
    recorder.events.clear();
    model_.DragEdge(handle, code, window->GetBounds());
    EXPECT_EQ(recorder.events.front(), "will-resize " + std::to_string(int(ResizeEdge::kBottom))) << code;
  }
  window->RemoveObserver(&recorder);
}

TEST_F(WindowMessagesTest, RefusedResizesAndMovesKeepTheBounds) {
  auto window = Make();
  Recorder recorder;
  window->AddObserver(&recorder);
  const platform::WindowHandle handle = window->handle();
  const WindowRect start = window->GetBounds();

  // A prevented will-resize keeps the bounds the window has.
  recorder.prevent_resize = true;
  model_.DragEdge(handle, 8, {start.x, start.y, start.width + 10, start.height + 10});
  EXPECT_EQ(window->GetBounds(), start);
  // Bounds a listener set meanwhile are the window's when it refuses; they are not applied again
  // when the loop ends.
  const WindowRect set_meanwhile{start.x, start.y, 150, 120};
  recorder.on_will_resize = [&] { window->SetBounds(set_meanwhile, false); };
  model_.DragEdge(handle, 8, {start.x, start.y, start.width + 10, start.height + 10});
  EXPECT_EQ(window->GetBounds(), set_meanwhile);
  EXPECT_FALSE(window->pending_bounds());
  recorder.on_will_resize = nullptr;
  window->SetBounds(start, false);
  // Not prevented, bounds set meanwhile are applied once more when the loop ends.
  recorder.prevent_resize = false;
  recorder.on_will_resize = [&] { window->SetBounds(set_meanwhile, false); };
  model_.DragEdge(handle, 8, {start.x, start.y, start.width + 10, start.height + 10});
  EXPECT_EQ(window->GetBounds(), set_meanwhile);
  EXPECT_FALSE(window->pending_bounds());
  recorder.on_will_resize = nullptr;
  window->SetBounds(start, false);

  // A window that may not move gets its bounds back although nobody prevented.
  window->SetMoveAllowed(false);
  model_.DragCaption(handle, {start.x + 70, start.y + 70, start.width, start.height});
  EXPECT_EQ(window->GetBounds(), start);
  int64_t result = 0;
  platform::ScreenRect record{1, 2, 3, 4};
  EXPECT_TRUE(window->PreHandleWindowMessage(platform::kWindowMessageMoving, 0, reinterpret_cast<int64_t>(&record),
                                             &result));
  EXPECT_EQ(record, model_.GetBounds(handle));
  window->RemoveObserver(&recorder);
}

TEST_F(WindowMessagesTest, CaptionMenuAndSystemCommands) {
  auto opaque = Make();
  Recorder recorder;
  opaque->AddObserver(&recorder);
  model_.ClickCaptionMenu(opaque->handle(), -5, 300);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"context-menu -5 300"}));
  int64_t result = 0;
  recorder.prevent_menu = true;
  EXPECT_TRUE(opaque->PreHandleWindowMessage(platform::kWindowMessageContextMenu, 0,
                                             platform::PackWindowMessageWords(10, 20), &result));
  // An opaque window keeps its menu items and maximizes by command.
  EXPECT_TRUE(model_.IsSystemMenuItemEnabled(opaque->handle(), platform::kSystemCommandMaximize));
  model_.SendSystemCommand(opaque->handle(), platform::kSystemCommandMaximize);
  EXPECT_TRUE(opaque->IsMaximized());
  opaque->RemoveObserver(&recorder);

  // A transparent window refuses the maximize command and greys the maximize and restore items.
  auto transparent = Make("({transparent: true, frame: false})");
  EXPECT_TRUE(transparent->PreHandleWindowMessage(platform::kWindowMessageSystemCommand,
                                                  platform::kSystemCommandMaximize | 2, 0, &result));
  model_.SendSystemCommand(transparent->handle(), platform::kSystemCommandMaximize);
  EXPECT_EQ(model_.GetShowState(transparent->handle()), platform::WindowShowState::kNormal);
  model_.ClickCaptionMenu(transparent->handle(), 0, 0);
  EXPECT_FALSE(model_.IsSystemMenuItemEnabled(transparent->handle(), platform::kSystemCommandMaximize));
  EXPECT_FALSE(model_.IsSystemMenuItemEnabled(transparent->handle(), platform::kSystemCommandRestore));
  EXPECT_TRUE(model_.IsSystemMenuItemEnabled(opaque->handle(), platform::kSystemCommandRestore));
}

TEST_F(WindowMessagesTest, SessionEndTaskbarAndScreenReader) {
  auto window = Make();
  Recorder recorder;
  window->AddObserver(&recorder);
  model_.EndSession();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"session-end"}));
  int64_t result = 0;
  EXPECT_FALSE(window->PreHandleWindowMessage(platform::kWindowMessageEndSession, 0, 0, &result));
  EXPECT_EQ(recorder.events.size(), 1u);

  // The recreated taskbar's message is handled (the thumbnail buttons are added anew).
  EXPECT_TRUE(window->PreHandleWindowMessage(window->taskbar_created_message(), 0, 0, &result));
  model_.RecreateTaskbar();

  // No screen reader announces itself here: the check stays armed.
  EXPECT_FALSE(window->PreHandleWindowMessage(0x003D, 0, -4, &result));
  EXPECT_FALSE(window->screen_reader_found());
  window->RemoveObserver(&recorder);
}

TEST_F(WindowMessagesTest, ForwardingWindowsShareOnePointerHook) {
  auto first = Make("({x: 0, y: 0, width: 200, height: 200})");
  auto second = Make("({x: 300, y: 0, width: 200, height: 200})");
  // Each window's page has a child window of its own, reported by parent-notify.
  ChildMessages first_page, second_page;
  const platform::WindowHandle first_child = model_.Create({"page", {0, 0, 200, 200}}, nullptr);
  const platform::WindowHandle second_child = model_.Create({"page", {300, 0, 200, 200}}, nullptr);
  model_.SetMessageObserver(first_child, &first_page);
  model_.SetMessageObserver(second_child, &second_page);
  model_.NotifyChildCreated(first->handle(), first_child);
  model_.NotifyChildCreated(first->handle(), second_child);  // only the first child counts
  model_.NotifyChildCreated(second->handle(), second_child);
  EXPECT_EQ(first->legacy_window(), first_child);

  first->SetIgnoreMouseEvents(true, true);
  const int32_t hook = WidgetWindow::forwarding_hook();
  EXPECT_NE(hook, 0);
  second->SetIgnoreMouseEvents(true, true);
  EXPECT_EQ(WidgetWindow::forwarding_hook(), hook);
  EXPECT_EQ(model_.pointer_hook_count(), 1u);

  model_.MovePointer(10, 20);
  model_.MovePointer(350, 30);
  model_.MovePointer(250, 30);  // over neither page
  EXPECT_EQ(first_page.moves, (std::vector<int64_t>{platform::PackWindowMessageWords(10, 20)}));
  EXPECT_EQ(second_page.moves, (std::vector<int64_t>{platform::PackWindowMessageWords(50, 30)}));

  first->SetIgnoreMouseEvents(false, false);
  EXPECT_EQ(model_.pointer_hook_count(), 1u);
  second->SetIgnoreMouseEvents(true, false);
  EXPECT_EQ(model_.pointer_hook_count(), 0u);
  EXPECT_EQ(WidgetWindow::forwarding_hook(), 0);
  model_.MovePointer(10, 20);
  EXPECT_EQ(first_page.moves.size(), 1u);
  model_.SetMessageObserver(first_child, nullptr);
  model_.SetMessageObserver(second_child, nullptr);
}

}  // namespace
}  // namespace runtime
