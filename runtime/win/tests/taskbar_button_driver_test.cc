// The taskbar host over a taskbar that records what it is asked, and over the window model's.
#include "runtime/win/taskbar_button_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strings/utf.h"
#include "graphics/core/bitmap.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Kept apart from the taskbar because the driver owns the taskbars it makes and may make several;
// they all write to this one record, so the log survives each of them.
struct Record {
  std::vector<std::string> calls;
  std::vector<platform::TaskbarButtonEntry> last_entries;
  bool fail_initialize = false;
  // Counts runs of the factory, so a taskbar whose start fails is counted too.
  int made = 0;
};

// Gives id:mask:flags, then the icon and tooltip parts only where the entry has them, so a blank
// slot reads "40003:8:8".
std::string EntryText(const platform::TaskbarButtonEntry& e) {
  return std::to_string(e.id) + ":" + std::to_string(e.mask) + ":" + std::to_string(e.flags) +
         (e.icon ? ":icon" : "") + (e.tooltip.empty() ? "" : ":" + base::Utf16ToUtf8(e.tooltip));
}

// Window handles are dropped, so these tests check the order and arguments of calls but not which
// window they name. Initialize is the only call that can be made to fail.
class RecordingTaskbar : public platform::Taskbar {
 public:
  explicit RecordingTaskbar(Record* record) : record_(record) {}
  bool Initialize() override {
    record_->calls.push_back("init");
    return !record_->fail_initialize;
  }
  bool AddButtons(platform::WindowHandle, const std::vector<platform::TaskbarButtonEntry>& b) override {
    return Buttons("add", b);
  }
  bool UpdateButtons(platform::WindowHandle, const std::vector<platform::TaskbarButtonEntry>& b) override {
    return Buttons("update", b);
  }
  bool SetProgressState(platform::WindowHandle, platform::TaskbarProgressState state) override {
    record_->calls.push_back("state " + std::string(platform::TaskbarProgressStateName(state)));
    return true;
  }
  bool SetProgressValue(platform::WindowHandle, uint64_t completed, uint64_t total) override {
    record_->calls.push_back("value " + std::to_string(completed) + "/" + std::to_string(total));
    return true;
  }
  bool SetOverlayIcon(platform::WindowHandle, const platform::Icon* icon, const std::u16string& d) override {
    record_->calls.push_back(std::string("overlay ") + (icon ? "icon " : "none ") + base::Utf16ToUtf8(d));
    return true;
  }
  // Only the size is logged; the clip's position is checked in the window model's test.
  bool SetThumbnailClip(platform::WindowHandle, const std::optional<platform::ScreenRect>& clip) override {
    record_->calls.push_back(clip ? "clip " + std::to_string(clip->width) + "x" + std::to_string(clip->height)
                                  : std::string("clip none"));
    return true;
  }
  bool SetThumbnailTooltip(platform::WindowHandle, const std::u16string& tooltip) override {
    record_->calls.push_back("tooltip " + base::Utf16ToUtf8(tooltip));
    return true;
  }

 private:
  // Adding and updating share this path, and each call replaces last_entries, so Entries() shows
  // the latest toolbar whichever call sent it.
  bool Buttons(const char* call, const std::vector<platform::TaskbarButtonEntry>& buttons) {
    record_->calls.push_back(call);
    record_->last_entries = buttons;
    return true;
  }
  Record* record_;
};

class TaskbarButtonDriverTest : public ::testing::Test {
 protected:
  TaskbarButtonDriverTest()
      : driver_(base::BindRepeating(
            [](Record* record) -> std::unique_ptr<platform::Taskbar> {
              ++record->made;
              return std::make_unique<RecordingTaskbar>(record);
            },
            &record_)) {}

  std::vector<std::string> Entries() const {
    std::vector<std::string> texts;
    for (const auto& e : record_.last_entries) texts.push_back(EntryText(e));
    return texts;
  }

  static ThumbnailButton Button(std::vector<std::string> flags, int* clicks = nullptr) {
    ThumbnailButton button;
    button.flags = std::move(flags);
    // The callback holds a bare pointer, so the counter must still be alive whenever a button
    // event is handled.
    if (clicks) button.click = base::BindRepeating([](int* count) { ++*count; }, clicks);
    return button;
  }

  // Declared before driver_ so that it is built first and destroyed last: the factory and the
  // taskbars made by it keep a pointer to it.
  Record record_;
  TaskbarButtonDriver driver_;
};

TEST_F(TaskbarButtonDriverTest, ButtonsFillTheSevenSlotsAndFlagWordsMapToFlags) {
  // Eight buttons: refused before the taskbar is even made.
  EXPECT_FALSE(driver_.SetThumbnailButtons(1, std::vector<ThumbnailButton>(8)));
  EXPECT_EQ(record_.made, 0);

  // An empty list still sends all seven entries, since a toolbar's buttons cannot be added or
  // removed once it is in place; later calls can only update them.
  EXPECT_TRUE(driver_.SetThumbnailButtons(1, {}));
  EXPECT_THAT(record_.calls, ElementsAre("init", "add"));
  EXPECT_THAT(Entries(), ElementsAre("40001:8:8", "40002:8:8", "40003:8:8", "40004:8:8", "40005:8:8", "40006:8:8",
                                     "40007:8:8"));
  // A filler slot has no callback, so its event is reported as not handled.
  EXPECT_FALSE(driver_.HandleThumbnailButtonEvent(40001));

  int first = 0, second = 0;
  ThumbnailButton with_tooltip = Button({"disabled", "nobackground"}, &second);
  with_tooltip.tooltip = std::string(300, 'a');
  graphics::Bitmap bitmap;
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&bitmap, 16, 16, /*is_opaque=*/false));
  with_tooltip.icon = engine::image::ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(bitmap, 1.0f));
  EXPECT_TRUE(driver_.SetThumbnailButtons(1, {Button({}, &first), with_tooltip}));
  EXPECT_EQ(record_.calls.back(), "update");
  // The second button's flags are disabled 1 + nobackground 4 = 5, and its mask is 14 because icon
  // (2) and tooltip (4) join the flags bit (8). The 300-character tooltip is cut to 259, which
  // leaves room for the terminator in the shell's 260-character field.
  EXPECT_THAT(Entries(), ElementsAre("40001:8:0", "40002:14:5:icon:" + std::string(259, 'a'), "40003:8:8",
                                     "40004:8:8", "40005:8:8", "40006:8:8", "40007:8:8"));
  // Ids follow slot order from 40001, so 40002 reaches the second button. The driver runs its
  // callback even though the button carries the disabled flag.
  EXPECT_TRUE(driver_.HandleThumbnailButtonEvent(40002));
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(driver_.HandleThumbnailButtonEvent(40005));

  // An unknown word changes nothing: no call, and the earlier toolbar keeps its callbacks.
  const size_t calls = record_.calls.size();
  // The first button's word is valid and only the second's is not, so the whole list has to be
  // checked before any of it is stored or sent.
  EXPECT_FALSE(driver_.SetThumbnailButtons(1, {Button({"hidden"}), Button({"enabled"})}));
  EXPECT_EQ(record_.calls.size(), calls);
  EXPECT_TRUE(driver_.HandleThumbnailButtonEvent(40001));
  EXPECT_EQ(first, 1);

  // After a restore (and after the window hid) the toolbar is added anew.
  driver_.RestoreThumbnailButtons(1);
  EXPECT_EQ(record_.calls.back(), "add");
  EXPECT_TRUE(driver_.SetThumbnailButtons(1, {Button({"hidden", "noninteractive", "dismissonclick"})}));
  EXPECT_EQ(record_.calls.back(), "update");
  // hidden 8 + noninteractive 16 + dismissonclick 2 = 26.
  EXPECT_EQ(Entries()[0], "40001:8:26");
  // With the added state cleared, the next set must go out as an add again, though the taskbar
  // object itself is kept.
  driver_.SetThumbnailButtonsAdded(false);
  EXPECT_TRUE(driver_.SetThumbnailButtons(1, {}));
  EXPECT_EQ(record_.calls.back(), "add");
  EXPECT_EQ(record_.made, 1);
}

TEST_F(TaskbarButtonDriverTest, ProgressOverlayClipAndTooltip) {
  // The value is looked at before the mode: below 0 gives none and above 1 gives indeterminate,
  // even with mode 4. From 0 to 1 the mode picks the state, and a value call follows only for
  // normal, paused and error. The value is cut to whole hundredths, not rounded, so 0.999 is sent
  // as 99/100.
  struct Case {
    double value;
    int32_t mode;
    std::vector<std::string> calls;
  } cases[] = {
      {-1, 4, {"state none"}},
      {0.5, 3, {"state paused", "value 50/100"}},
      {0.25, 2, {"state error", "value 25/100"}},
      {0.999, 4, {"state normal", "value 99/100"}},
      {0.5, 0, {"state none"}},
      {0.3, 1, {"state indeterminate"}},
      {1.5, 4, {"state indeterminate"}},
  };
  // Makes and starts the taskbar ahead of the loop, so that "init" does not turn up among the
  // first case's calls.
  ASSERT_TRUE(driver_.SetThumbnailToolTip(1, "früh"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    record_.calls.clear();
    EXPECT_TRUE(driver_.SetProgressBar(1, c.value, c.mode));
    EXPECT_EQ(record_.calls, c.calls);
  }
  record_.calls.clear();
  // A rectangle with no width removes the clip, even though its height is 50.
  EXPECT_TRUE(driver_.SetThumbnailClip(1, {0, 0, 0, 50}));
  EXPECT_TRUE(driver_.SetThumbnailClip(1, {5, 5, 20, 30}));
  // An empty image reaches the taskbar as a null icon, while the description is still passed on.
  EXPECT_TRUE(driver_.SetOverlayIcon(1, engine::image::ImageValue(), "gone"));
  EXPECT_THAT(record_.calls, ElementsAre("clip none", "clip 20x30", "overlay none gone"));
}

// A taskbar that fails to start is not kept, so each later call runs the factory again: two
// failures and one success make three.
TEST_F(TaskbarButtonDriverTest, AFailedStartIsTriedAgain) {
  record_.fail_initialize = true;
  EXPECT_FALSE(driver_.SetProgressBar(1, 0.5, 4));
  EXPECT_FALSE(driver_.SetThumbnailButtons(1, {}));
  record_.fail_initialize = false;
  EXPECT_TRUE(driver_.SetThumbnailToolTip(1, "x"));
  EXPECT_EQ(record_.made, 3);
}

TEST(ModelTaskbarTest, KeepsEachWindowsStateInTheModel) {
  platform::WindowModel model;
  // The window has to exist in the model first, because the model's taskbar refuses handles it
  // does not know.
  platform::WindowHandle window = model.Create({"w", {0, 0, 10, 10}}, nullptr);
  TaskbarButtonDriver driver(base::BindRepeating(
      [](platform::WindowModel* m) { return platform::CreateModelTaskbar(m); }, &model));
  ThumbnailButton play;
  play.tooltip = "Play";
  play.flags = {"disabled"};
  EXPECT_TRUE(driver.SetThumbnailButtons(window, {play}));
  EXPECT_TRUE(driver.SetProgressBar(window, 0.5, 4));
  EXPECT_TRUE(driver.SetThumbnailClip(window, {1, 2, 3, 4}));
  // The match is on raw text, so key order and spacing count. The entries come in slot order: the
  // given button first, then a filler with flags 8.
  EXPECT_THAT(model.StateAsJson(),
              ::testing::HasSubstr("\"taskbar\":{\"buttons\":[{\"id\":40001,\"flags\":1,\"tooltip\":\"Play\",\"icon\":false},"
                                   "{\"id\":40002,\"flags\":8,\"tooltip\":\"\",\"icon\":false}"));
  // No overlay or tooltip was set, so both appear with their empty defaults; progress 0.5 is
  // stored as 50 of 100.
  EXPECT_THAT(model.StateAsJson(),
              ::testing::HasSubstr("\"progress\":{\"state\":\"normal\",\"completed\":50,\"total\":100},"
                                   "\"overlay\":{\"icon\":false,\"description\":\"\"},"
                                   "\"clip\":{\"x\":1,\"y\":2,\"width\":3,\"height\":4},\"tooltip\":\"\"}"));
  // A window the model does not have.
  EXPECT_FALSE(driver.SetProgressBar(window + 1, 0.5, 4));
}

}  // namespace
}  // namespace runtime
