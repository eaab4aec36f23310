// The fixture of platform windows on an X server of the test's own: the test's window model
// mirrored on its own connection, windows made from script options, and a loop run until a
// condition holds.
#ifndef BRONTILE_RUNTIME_WIN_TESTS_DISPLAY_WINDOW_TEST_H_
#define BRONTILE_RUNTIME_WIN_TESTS_DISPLAY_WINDOW_TEST_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "platform/window/display_model.h"
#include "platform/window/window_model.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/widget_window.h"
#include "runtime/win/window_painter.h"

namespace runtime {

inline std::string Hex(uint32_t window) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", window);
  return text;
}

class DisplayWindowTest : public test::ScriptTest {
 protected:
  using VirtualXDisplay = platform::x11::testing::VirtualXDisplay;

  void SetUp() override {
    test::ScriptTest::SetUp();
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
  }
  void TearDown() override {
    mirror_.reset();
    connection_.reset();
    test::ScriptTest::TearDown();
  }
  bool Connect(const VirtualXDisplay& display) {
    connection_ = platform::x11::XConnection::Open(display.name());
    if (!connection_) return false;
    mirror_ = std::make_unique<platform::x11::XWindowMirror>(&model_, &displays_, connection_.get());
    return true;
  }
  std::unique_ptr<WidgetWindow> Make(const std::string& options) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate());
    ConvertValueToDictionary(isolate(), Run(options), &dictionary);
    return std::make_unique<WidgetWindow>(dictionary, nullptr, &model_);
  }
  // Runs the loop until `done` answers true, looking again after every turn.
  bool RunUntil(const std::function<bool()>& done) {
    for (int turn = 0; turn < 1000; ++turn) {
      if (done()) return true;
      base::RunLoop run_loop;
      base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                                    base::TimeDelta::FromMilliseconds(10));
      run_loop.Run();
    }
    return done();
  }
  // The window is on the display and its last paint went up.
  bool Shown(const VirtualXDisplay& display, WidgetWindow& window) {
    return RunUntil([&] {
      WindowPainter* painter = window.painter();
      return painter && painter->presenter() && painter->paints() > 0 && window.widget()->damaged_rect().IsEmpty() &&
             display.Run("xwininfo -id " + Hex(painter->x_window())).find("IsViewable") != std::string::npos;
    });
  }

  base::ScopedTempDir temp_;
  platform::WindowModel model_;
  platform::DisplayModel displays_;
  std::unique_ptr<platform::x11::XConnection> connection_;
  std::unique_ptr<platform::x11::XWindowMirror> mirror_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_TESTS_DISPLAY_WINDOW_TEST_H_
