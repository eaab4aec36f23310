// The window object's methods and events over a native window that records what it is asked, in a
// real script engine.
#include "runtime/api/window_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/views/view.h"
#include "runtime/api/child_view_object.h"
#include "runtime/api/window_call.h"
#include "runtime/common/event_emitter_module.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string>* g_calls = nullptr;

// Keeps the state the model would and records the calls that carry values.
class RecordingWindow : public NativeWindow {
 public:
  RecordingWindow(const ScriptDictionary& options, NativeWindow* parent) : NativeWindow(options, parent) {}
  ~RecordingWindow() override { NotifyWindowClosed(); }

  void Close() override { NotifyWindowCloseButtonClicked(); }
  void CloseImmediately() override { NotifyWindowClosed(); }
  bool IsVisible() const override { return visible_; }
  void Focus(bool focus) override { focused_ = focus; }
  bool IsFocused() const override { return focused_; }
  void Show() override { visible_ = true; }
  void Hide() override { visible_ = false; }
  bool IsEnabled() const override { return enabled_; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  void Maximize() override { state_ = 2; }
  void Unmaximize() override { state_ = 0; }
  bool IsMaximized() const override { return state_ == 2; }
  void Minimize() override { state_ = 1; }
  void Restore() override { state_ = 0; }
  bool IsMinimized() const override { return state_ == 1; }
  void SetFullScreen(bool full_screen) override { state_ = full_screen ? 3 : 0; }
  bool IsFullScreen() const override { return state_ == 3; }
  void SetBounds(const WindowRect& bounds, bool animate) override {
    bounds_ = bounds;
    Record("bounds " + std::to_string(bounds.x) + "," + std::to_string(bounds.y) + "," +
           std::to_string(bounds.width) + "," + std::to_string(bounds.height));
  }
  WindowRect GetBounds() const override { return bounds_; }
  void SetTitle(const std::string& title) override { title_ = title; }
  std::string GetTitle() const override { return title_; }
  void SetAlwaysOnTop(bool on_top, const std::string& level, int32_t relative_level) override {
    NativeWindow::SetAlwaysOnTop(on_top, level, relative_level);
    Record("top " + std::to_string(on_top) + " " + level + " " + std::to_string(relative_level));
  }
  void SetProgressBar(double progress, int32_t mode) override {
    Record("progress " + std::to_string(progress) + " " + std::to_string(mode));
  }

 private:
  static void Record(std::string call) {
    if (g_calls) g_calls->push_back(std::move(call));
  }

  bool visible_ = false;
  bool focused_ = false;
  bool enabled_ = true;
  int state_ = 0;
  WindowRect bounds_{0, 0, 800, 600};
  std::string title_;
};

std::unique_ptr<NativeWindow> MakeRecordingWindow(const ScriptDictionary& options, NativeWindow* parent) {
  return std::make_unique<RecordingWindow>(options, parent);
}

// A view class of the test's: `new TestView()`, with bounds the window may lay out again.
class TestView : public ChildViewObject {
 public:
  static constexpr char kClassName[] = "TestView";
  static v8::Local<v8::FunctionTemplate> GetClassTemplate(v8::Isolate* isolate) {
    static const char key = 0;
    IsolateBindingData* data = IsolateBindingData::For(isolate);
    v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&key);
    if (!tmpl.IsEmpty()) return tmpl;
    tmpl = v8::FunctionTemplate::New(isolate, &WindowConstructorHandler<&TestView::Create>);
    tmpl->InstanceTemplate()->SetInternalFieldCount(1);
    tmpl->Inherit(ChildViewObject::GetBaseTemplate(isolate));
    data->SetFunctionTemplate(&key, tmpl);
    return tmpl;
  }
  static WrappedObjectBase* Create(ScriptArguments* args) {
    auto* view = new TestView;
    view->BindToCall(args);
    return view;
  }
  views::View* GetNativeView() override { return &view_; }
  void SetViewBounds(const WindowRect& bounds) override {
    ChildViewObject::SetViewBounds(bounds);
    ++layouts_;
  }
  int layouts_ = 0;

 private:
  views::View view_;
};

class WindowObjectTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    g_calls = &calls_;
    SetNativeWindowFactoryForTesting(&MakeRecordingWindow);
    v8::Local<v8::Object> emitter = v8::Object::New(isolate());
    InitEventEmitterModule(emitter, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("emitter", emitter);
    ASSERT_FALSE(Run("emitter.registerEmitterPrototype(require('events').prototype)").IsEmpty()) << last_error();
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitWindowModule(exports, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("module", exports);
    SetGlobal("TestView", TestView::GetClassTemplate(isolate())->GetFunction(context()).ToLocalChecked());
    ASSERT_FALSE(Run("globalThis.w = new module.PlainWindow({ show: false })").IsEmpty()) << last_error();
    window_ = FindWindowObjectById(isolate(), static_cast<int32_t>(RunAs<double>("w.id")));
    ASSERT_NE(window_, nullptr);
    calls_.clear();
  }

  void TearDown() override {
    Run("w.isDestroyed() || w.destroy()");
    RunMainThreadTasks();
    SetNativeWindowFactoryForTesting(nullptr);
    g_calls = nullptr;
    ScriptTest::TearDown();
  }

  // What the call threw ("" when nothing).
  std::string Throws(const std::string& call) { return RunExpectingError(call); }

  NativeWindow* native() const { return window_->native_window(); }

  std::vector<std::string> calls_;
  WindowObject* window_ = nullptr;
};

TEST_F(WindowObjectTest, SizesKeepToTheMinimumAndTheDefaultsFillMissingArguments) {
  ASSERT_FALSE(Run("w.setMinimumSize(100, 100); w.setSize(-5, 10)").IsEmpty()) << last_error();
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([w.getSize(), w.getMinimumSize()])"), "[[100,100],[100,100]]");
  ASSERT_FALSE(Run("w.setMaximumSize(-1, 7); w.setContentSize(-3, 40)").IsEmpty()) << last_error();
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(w.getMaximumSize())"), "[0,7]");
  ASSERT_FALSE(Run("w.setAlwaysOnTop(true); w.setAlwaysOnTop(false, 7, 'x'); w.setAlwaysOnTop(true, 'status', 3)")
                   .IsEmpty())
      << last_error();
  EXPECT_THAT(calls_, ElementsAre("bounds 0,0,100,100", "bounds 0,0,0,40", "top 1 floating 0", "top 0 floating 0",
                                  "top 1 status 3"));
}

TEST_F(WindowObjectTest, ProgressModesMatchExactNamesOnly) {
  calls_.clear();
  ASSERT_FALSE(Run("w.setProgressBar(0.5); w.setProgressBar(0.5, { mode: 'None' }); w.setProgressBar(0.5, { mode: 'none' });"
                   "w.setProgressBar(2, { mode: 'indeterminate' }); w.setProgressBar(1, { mode: 'error' });"
                   "w.setProgressBar(1, { mode: 'paused' }); w.setProgressBar(1, 'paused')")
                   .IsEmpty())
      << last_error();
  EXPECT_THAT(calls_, ElementsAre("progress 0.500000 4", "progress 0.500000 4", "progress 0.500000 0",
                                  "progress 2.000000 1", "progress 1.000000 2", "progress 1.000000 3",
                                  "progress 1.000000 4"));
  EXPECT_EQ(ProgressModeFromName(""), kProgressModeNormal);
}

TEST_F(WindowObjectTest, StatesAndStoredValuesAnswerBack) {
  EXPECT_TRUE(RunAs<bool>("w.isNormal()"));
  ASSERT_FALSE(Run("w.setFullScreen(true)").IsEmpty());
  EXPECT_FALSE(RunAs<bool>("w.isNormal() || w.isMaximized() || w.isMinimized()"));
  EXPECT_EQ(RunAs<std::string>("w.setBackgroundColor('#80ff0000'); w.getBackgroundColor()"), "rgb(255,0,0)");
  EXPECT_EQ(RunAs<std::string>("w.accessibleTitle = 'läuft'; w.accessibleTitle"), "läuft");
  EXPECT_EQ(native()->window_text(), u"läuft");
  EXPECT_EQ(RunAs<std::string>("w.setResizable(false); w.setClosable(false); w.setOpacity(0.25);"
                               "JSON.stringify([w.isResizable(), w.isClosable(), w.getOpacity(), w.isMovable()])"),
            "[false,false,0.25,true]");
  ASSERT_FALSE(Run("w.setSheetOffset(4); w.setWindowButtonPosition(12)").IsEmpty()) << last_error();
  EXPECT_EQ(native()->stored_numbers(), std::make_pair(4.0, 0.0));
  EXPECT_EQ(native()->stored_string(), "12");
  EXPECT_EQ(RunAs<std::string>("w.getMediaSourceId()"), "window:0:0");
  EXPECT_EQ(static_cast<int32_t>(RunAs<double>("w.getNativeWindowHandle().length")), 8);
  EXPECT_THAT(Throws("w.moveAbove('window:99:0')"), HasSubstr("Error: Invalid media source id"));
  // The id is read-only: an assignment is ignored, or refused in strict code.
  EXPECT_EQ(static_cast<int32_t>(RunAs<double>("w.id = 77; w.id")), window_->id());
  EXPECT_THAT(Throws("'use strict'; w.id = 77"), HasSubstr("TypeError"));
}

TEST_F(WindowObjectTest, MembersWithoutEffectStillCheckTheirArguments) {
  for (const char* call : {"w.setRepresentedFilename(1)", "w.setDocumentEdited()", "w.setTouchBar([1])",
                           "w.setToolbarStyle()", "w.setVibrancyOptions(3)", "w.previewFile()", "w.setShape([{x: 1}, 2])",
                           "w.setOverlayIcon(42, 'badge')", "w.setOverlayIcon(null)", "w.hookWindowMessage(5, 3)",
                           "w.setAppDetails(1)", "w.setBounds(7)"}) {
    SCOPED_TRACE(call);
    EXPECT_THAT(Throws(call), HasSubstr("TypeError"));
  }
  EXPECT_EQ(Throws("w.setOverlayIcon(null, 'none'); w.setShape([]); w.previewFile('/a'); w.closePreview()"), "");
  EXPECT_EQ(RunAs<std::string>("w.getRepresentedFilename()"), "");
  EXPECT_FALSE(RunAs<bool>("w.isDocumentEdited()"));
}

TEST_F(WindowObjectTest, WillResizeCarriesTheEdgeAndCanBePrevented) {
  ASSERT_FALSE(Run("globalThis.seen = []; w.on('will-resize', (e, bounds, details) => {"
                   "  seen.push(JSON.stringify([bounds, Object.keys(details), details.edge]));"
                   "  if (details.edge === 'right') e.preventDefault(); })")
                   .IsEmpty());
  struct Case {
    int32_t edge;
    bool prevented;
  } cases[] = {{5, true}, {1, false}, {9, false}};
  for (const Case& c : cases) {
    bool prevent = false;
    native()->NotifyWindowWillResize({1, 2, 300, 400}, static_cast<ResizeEdge>(c.edge), &prevent);
    EXPECT_EQ(prevent, c.prevented) << c.edge;
  }
  EXPECT_EQ(RunAs<std::string>("seen.join(' ')"),
            "[{\"x\":1,\"y\":2,\"width\":300,\"height\":400},[\"edge\"],\"right\"] "
            "[{\"x\":1,\"y\":2,\"width\":300,\"height\":400},[\"edge\"],\"top\"] "
            "[{\"x\":1,\"y\":2,\"width\":300,\"height\":400},[\"edge\"],\"unknown\"]");
  // Nothing resized the window.
  EXPECT_EQ(native()->GetBounds(), (WindowRect{0, 0, 800, 600}));
}

TEST_F(WindowObjectTest, NotificationsWithArgumentsReachTheirEvents) {
  ASSERT_FALSE(Run("globalThis.seen = [];"
                   "for (const name of ['app-command', 'scale-gesture', 'swipe', 'system-notification', "
                   "    'always-on-top-changed', 'system-context-menu', 'will-move', 'session-end', 'sheet-begin'])"
                   "  w.on(name, (e, ...args) => { seen.push(name + ' ' + JSON.stringify(args));"
                   "    if (name === 'system-context-menu') e.preventDefault(); })")
                   .IsEmpty());
  native()->NotifyWindowAppCommand("browser-backward");
  native()->NotifyWindowScaleGesture(1.5f);
  native()->NotifyWindowSwipe("left");
  VariantValue::Dict details{{"level", VariantValue(2)}};
  native()->NotifyWindowSystemNotification("theme", VariantValue(std::move(details)));
  native()->SetAlwaysOnTop(true, kDefaultAlwaysOnTopLevel, 0);
  native()->SetAlwaysOnTop(true, kDefaultAlwaysOnTopLevel, 0);
  bool prevent = false;
  native()->NotifyWindowSystemContextMenu(10, 20, &prevent);
  EXPECT_TRUE(prevent);
  prevent = false;
  native()->NotifyWindowWillMove({5, 6, 7, 8}, &prevent);
  EXPECT_FALSE(prevent);
  native()->NotifyWindowShutdown();
  native()->NotifyWindowSheetBegin();
  EXPECT_EQ(RunAs<std::string>("seen.join('\\n')"),
            "app-command [\"browser-backward\"]\n"
            "scale-gesture [1.5]\n"
            "swipe [\"left\"]\n"
            "system-notification [\"theme\",{\"level\":2}]\n"
            "always-on-top-changed [true]\n"
            "system-context-menu [{\"x\":10,\"y\":20}]\n"
            "will-move [{\"x\":5,\"y\":6,\"width\":7,\"height\":8}]\n"
            "session-end []\n"
            "sheet-begin []");
}

TEST_F(WindowObjectTest, AViewShowsInOneWindowAtATime) {
  ASSERT_FALSE(Run("globalThis.other = new module.PlainWindow({ show: false });"
                   "globalThis.a = new TestView(); globalThis.b = new TestView();"
                   "w.addChildView(a); w.addChildView(a); w.addChildView(b)")
                   .IsEmpty())
      << last_error();
  WindowObject* other = FindWindowObjectById(isolate(), static_cast<int32_t>(RunAs<double>("other.id")));
  auto* a = static_cast<TestView*>(ChildViewObject::FromScript(isolate(), Run("a")));
  auto* b = static_cast<TestView*>(ChildViewObject::FromScript(isolate(), Run("b")));
  ASSERT_TRUE(other && a && b);
  EXPECT_THAT(native()->child_views(), ElementsAre(a->GetNativeView(), b->GetNativeView()));
  EXPECT_TRUE(RunAs<bool>("w.getChildViews().length === 2 && w.getChildViews()[1] === b"));
  EXPECT_THAT(Throws("w.getChildView()"), HasSubstr("Error: The window has more than one child view"));
  // Raising moves the view to the top of its own window only.
  ASSERT_FALSE(Run("w.raiseChildView(a)").IsEmpty());
  EXPECT_THAT(native()->child_views(), ElementsAre(b->GetNativeView(), a->GetNativeView()));
  EXPECT_THAT(Throws("other.raiseChildView(b)"), HasSubstr("Error: The view is not a child view of this window"));
  EXPECT_THAT(other->native_window()->child_views(), ::testing::IsEmpty());
  EXPECT_EQ(b->owner_window(), window_);
  // A view with bounds moves to another window and is laid out there.
  b->ChildViewObject::SetViewBounds({0, 0, 10, 10});
  ASSERT_FALSE(Run("other.addChildView(b)").IsEmpty());
  EXPECT_EQ(b->layouts_, 1);
  EXPECT_EQ(b->owner_window(), other);
  EXPECT_THAT(native()->child_views(), ElementsAre(a->GetNativeView()));
  EXPECT_TRUE(RunAs<bool>("other.getChildView() === b && w.getChildView() === a"));
  // A content view detaches every child view.
  ASSERT_FALSE(Run("globalThis.c = new TestView(); w.setContentView(c)").IsEmpty()) << last_error();
  EXPECT_THAT(native()->child_views(), ::testing::IsEmpty());
  EXPECT_EQ(a->owner_window(), nullptr);
  EXPECT_TRUE(RunAs<bool>("w.getContentView() === c && w.getChildView() === null"));
  ASSERT_FALSE(Run("w.setChildView(a); other.setChildView(null)").IsEmpty()) << last_error();
  EXPECT_TRUE(RunAs<bool>("w.getChildViews()[0] === a && other.getChildViews().length === 0"));
  // Only views are views; removing one that is not shown changes nothing.
  for (const char* call : {"w.addChildView({})", "w.addChildView(other)", "w.setContentView(1)", "w.raiseChildView()"}) {
    SCOPED_TRACE(call);
    EXPECT_THAT(Throws(call), HasSubstr("TypeError: "));
  }
  EXPECT_THAT(Throws("w.setChildView(2)"), HasSubstr("TypeError: The view must be a child view"));
  EXPECT_EQ(Throws("w.removeChildView(b)"), "");
  // Closing the window lets its views go.
  ASSERT_FALSE(Run("w.close()").IsEmpty());
  EXPECT_EQ(a->owner_window(), nullptr);
  Run("other.destroy()");
}

TEST_F(WindowObjectTest, APlatformWindowTakesItsApplicationIdFromTheDetails) {
  SetNativeWindowFactoryForTesting(nullptr);
  ASSERT_FALSE(Run("globalThis.real = new module.PlainWindow({ show: false });"
                   "real.setAppDetails({ appId: 'org.example.player', appIconIndex: 'x' })")
                   .IsEmpty())
      << last_error();
  WindowObject* real = FindWindowObjectById(isolate(), static_cast<int32_t>(RunAs<double>("real.id")));
  ASSERT_NE(real, nullptr);
  const int32_t handle = real->native_window()->GetAcceleratedWidget();
  EXPECT_EQ(platform::WindowModel::Get().GetAppUserModelId(handle), u"org.example.player");
  EXPECT_EQ(RunAs<std::string>("real.getMediaSourceId()"), "window:" + std::to_string(handle) + ":0");
  Run("real.destroy()");
}

}  // namespace
}  // namespace runtime
