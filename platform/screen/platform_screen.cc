/*
 * Holds the current list of displays and replaces it as a whole. The first list is set by the
 * constructor; later ones, from the file or the X server, go through Apply, which updates both
 * display models before it tells observers the differences. The watcher thread only notices that
 * the file was touched and posts Reload to the runner, so the list, the models and the observers
 * stay on that one sequence. Nearest-display lookups get an id from the model and map it back to
 * the full ScreenDisplay, because the model is given neither rotation nor taskbar edges.
 */
#include "platform/screen/platform_screen.h"

#include <optional>

#include "platform/screen/x_screen_displays.h"
#include "platform/window/taskbar.h"
#include "platform/x11/x_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <json/reader.h>
#include <json/value.h>

#include "base/files/file_util.h"
#include "base/functional/callback.h"
#include "base/json_text.h"
#include "base/location.h"
#include "base/threading/signal_stack.h"

namespace platform {
namespace {

constexpr char kDisplaysFileVariable[] = "BRONTILE_DISPLAYS";

ScreenDisplay DefaultDisplay() {
  ScreenDisplay display;
  display.id = 1;
  display.bounds = {0, 0, 1920, 1080};
  display.work_area = display.bounds;
  return display;
}

// A missing key yields a null value, which fails isInt like a wrong type does. Whole numbers
// within 32 bits pass, 1920.0 among them, while 1920.5 does not.
bool ReadInt(const Json::Value& object, const char* key, int32_t* out) {
  const Json::Value& value = object[key];
  if (!value.isInt()) return false;
  *out = value.asInt();
  return true;
}

// Fills a local first, so `out` keeps its value when a member is missing or is not an integer.
// Sizes are not checked for sign here.
bool ReadRect(const Json::Value& value, ScreenRect* out) {
  if (!value.isObject()) return false;
  ScreenRect rect;
  if (!ReadInt(value, "x", &rect.x) || !ReadInt(value, "y", &rect.y) || !ReadInt(value, "width", &rect.width) ||
      !ReadInt(value, "height", &rect.height))
    return false;
  *out = rect;
  return true;
}

std::vector<DisplayInfo> ToModel(const std::vector<ScreenDisplay>& displays) {
  std::vector<DisplayInfo> infos;
  for (const ScreenDisplay& display : displays)
    infos.push_back({display.id, display.bounds, display.work_area, display.scale_factor});
  return infos;
}

// Squared distance from the point to the nearest pixel of the rect, 0 inside it. The far edge is
// exclusive: with x 0 and width 1920, the point 1919 is inside and 1920 is 1 away. Sums are
// widened to 64 bits so that origin plus extent cannot overflow.
int64_t Distance2(const ScreenRect& rect, int32_t x, int32_t y) {
  const int64_t dx = x < rect.x ? int64_t{rect.x} - x : (x >= int64_t{rect.x} + rect.width ? x - (int64_t{rect.x} + rect.width - 1) : 0);
  const int64_t dy = y < rect.y ? int64_t{rect.y} - y : (y >= int64_t{rect.y} + rect.height ? y - (int64_t{rect.y} + rect.height - 1) : 0);
  return dx * dx + dy * dy;
}

}  // namespace

// All or nothing: entries collect in a local list, and one bad entry refuses the whole text.
bool ParseDisplaysJson(std::string_view text, std::vector<ScreenDisplay>* out) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // A valid list nests only three deep (list, entry, rect), so this bounds the parser's recursion
  // without refusing real input.
  builder["stackLimit"] = 64;
  Json::Value root;
  if (!base::ParseJsonText(builder, text, &root) || !root.isArray()) return false;
  std::vector<ScreenDisplay> displays;
  for (const Json::Value& entry : root) {
    if (!entry.isObject()) return false;
    ScreenDisplay display;
    if (!entry["id"].isInt64() || !ReadRect(entry["bounds"], &display.bounds)) return false;
    display.id = entry["id"].asInt64();
    display.work_area = display.bounds;
    if (entry.isMember("workArea") && !ReadRect(entry["workArea"], &display.work_area)) return false;
    if (entry.isMember("scaleFactor")) {
      if (!entry["scaleFactor"].isNumeric()) return false;
      const double scale = entry["scaleFactor"].asDouble();
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // scales. A scale of 16 still passes.
      if (!(scale > 0) || !std::isfinite(scale) || scale > 16) return false;
      display.scale_factor = static_cast<float>(scale);
    }
    if (entry.isMember("rotation") && !ReadInt(entry, "rotation", &display.rotation)) return false;
    // The remainder alone would let 450 and -90 through, hence the range tests beside it.
    if (display.rotation % 90 != 0 || display.rotation < 0 || display.rotation > 270) return false;
    if (entry.isMember("autohideTaskbar")) {
      const Json::Value& edges = entry["autohideTaskbar"];
      if (!edges.isArray()) return false;
      for (const Json::Value& edge : edges) {
        // An edge that is not a string matches none of the names and refuses the list. Naming an
        // edge twice is harmless, since its bit is only set again.
        const std::string name = edge.isString() ? edge.asString() : std::string();
        if (name == "top") display.autohide_taskbar_edges |= kAutohideEdgeTop;
        else if (name == "left") display.autohide_taskbar_edges |= kAutohideEdgeLeft;
        else if (name == "bottom") display.autohide_taskbar_edges |= kAutohideEdgeBottom;
        else if (name == "right") display.autohide_taskbar_edges |= kAutohideEdgeRight;
        else return false;
      }
    }
    displays.push_back(display);
  }
  // The display model's own rules: a list it refuses is refused here, and its clipped work areas
  // are the ones kept.
  DisplayModel check;
  if (!check.SetDisplays(ToModel(displays))) return false;
  // Matches by index, which relies on the model keeping the displays in the order given.
  for (size_t i = 0; i < displays.size(); ++i) displays[i].work_area = check.displays()[i].work_area;
  *out = std::move(displays);
  return true;
}

// Works from locals alone and touches no PlatformScreen. A mistake in another display's entry also
// gives 0, since the parse refuses the whole file.
int32_t ReadAutohideTaskbarEdges(const base::FilePath& file, int64_t id) {
  std::string text;
  std::vector<ScreenDisplay> displays;
  if (file.empty() || !base::ReadFileToString(file, &text) || !ParseDisplaysJson(text, &displays)) return 0;
  for (const ScreenDisplay& display : displays) {
    if (display.id == id) return display.autohide_taskbar_edges;
  }
  return 0;
}

int32_t ReadAutohideTaskbarEdgesOfDisplaysFile(int64_t id) {
  const char* file = std::getenv(kDisplaysFileVariable);
  return ReadAutohideTaskbarEdges(base::FilePath(file ? file : ""), id);
}

// Only the extent is scaled: bounds of 1280x720 at (1920, 0) with scale 1.5 become 1920x1080,
// still at (1920, 0). Pixel rects of neighbouring displays can therefore overlap.
ScreenRect PhysicalBounds(const ScreenDisplay& display) {
  return {display.bounds.x, display.bounds.y, static_cast<int32_t>(std::lround(display.bounds.width * display.scale_factor)),
          static_cast<int32_t>(std::lround(display.bounds.height * display.scale_factor))};
}

PlatformScreen::PlatformScreen(base::FilePath file, std::shared_ptr<base::SequencedTaskRunner> runner)
    : file_(std::move(file)), runner_(std::move(runner)), displays_{DefaultDisplay()} {
  // displays_ already holds the default display, so a failed read leaves a list that primary() can
  // use.
  std::vector<ScreenDisplay> displays;
  std::string text;
  if (!file_.empty() && base::ReadFileToString(file_, &text) && ParseDisplaysJson(text, &displays))
    displays_ = std::move(displays);
  model_.SetDisplays(ToModel(displays_));
  // The process-wide model is shared: the screen that sets it last decides what it holds.
  DisplayModel::Get().SetDisplays(ToModel(displays_));
  // Watching starts even if the file did not read, so one created later in the same folder is
  // still picked up. Without a runner there would be nowhere to take changes in.
  if (!file_.empty() && runner_) StartWatching();
}

// The byte in the pipe ends the thread's endless poll. The join must come before the descriptors
// are closed, or the thread could poll numbers that have been closed or reused. A Reload already
// posted finds its weak reference empty.
PlatformScreen::~PlatformScreen() {
  if (watcher_.joinable()) {
    const char wake = 1;
    (void)!write(wake_fds_[1], &wake, 1);
    watcher_.join();
  }
  for (int fd : {inotify_fd_, wake_fds_[0], wake_fds_[1]}) {
    if (fd >= 0) close(fd);
  }
}

PlatformScreen* PlatformScreen::Get() {
  static PlatformScreen* screen = [] {
    const char* file = std::getenv(kDisplaysFileVariable);
    // Never deleted, which is why the change handler below can hold the raw pointer.
    auto* made = new PlatformScreen(base::FilePath(file ? file : ""), base::GetCurrentSequencedTaskRunner());
    // Without a file, the X display's screen when there is one, followed through its changes.
    if ((!file || !*file)) {
      if (x11::XConnection* connection = x11::XConnection::Get()) {
        if (std::vector<ScreenDisplay> displays = ReadXScreenDisplays(connection); !displays.empty())
          made->Apply(std::move(displays));
        WatchXScreenChanges(connection, [made, connection] {
          // When the connection is lost or no display can be read, the last list stays in place.
          if (connection->lost()) return;
          if (std::vector<ScreenDisplay> displays = ReadXScreenDisplays(connection); !displays.empty())
            made->Apply(std::move(displays));
        });
      }
    }
    return made;
  }();
  return screen;
}

// If a step fails, no thread is started and the displays stay as first read; the destructor closes
// whatever descriptors were opened.
void PlatformScreen::StartWatching() {
  // The folder is watched, so that a file written anew (or moved into place) is seen too.
  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ < 0 || pipe2(wake_fds_, O_CLOEXEC) != 0) return;
  if (inotify_add_watch(inotify_fd_, file_.DirName().value().c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0)
    return;
  const std::string name = file_.BaseName().value();
  // The thread gets copies of all it needs and never uses `this`. The weak reference is only
  // carried along here and is tested on the runner's sequence, inside the task.
  watcher_ = std::thread([fd = inotify_fd_, wake = wake_fds_[0], name, runner = runner_,
                          weak = weak_factory_.GetWeakReference()] {
    base::EnsureSignalStack();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      // A wait interrupted by a signal is begun again.
      if (poll(fds, 2, -1) < 0) continue;
      // Tested before the file events, so that shutdown does not wait for them to be handled.
      if (fds[1].revents) return;
      bool ours = false;
      ssize_t length;
      // The descriptor is non-blocking, so this drains the queue and stops when it is empty.
      // However many events one pass reads, it posts at most one reload.
      while ((length = read(fd, buffer, sizeof(buffer))) > 0) {
        for (char* at = buffer; at < buffer + length;) {
          auto* event = reinterpret_cast<inotify_event*>(at);
          // Records vary in size: the header is followed by `len` bytes of zero-padded name, and
          // `len` is 0 when there is no name. The next record starts after both.
          if (event->len && name == event->name) ours = true;
          at += sizeof(inotify_event) + event->len;
        }
      }
      if (ours) {
        runner->PostTask(base::SourceLocation::Current(), base::BindOnce([](base::WeakReference<PlatformScreen> screen) {
                           if (screen) screen->Reload();
                         }, weak));
      }
    }
  });
}

void PlatformScreen::Reload() {
  std::string text;
  std::vector<ScreenDisplay> displays;
  // A file caught half written normally fails to parse and is ignored; the writer's close then
  // raises another event and another try.
  if (!base::ReadFileToString(file_, &text) || !ParseDisplaysJson(text, &displays)) return;
  Apply(std::move(displays));
}

// The list must not be empty, since primary() takes its first element. State is replaced before
// anyone is told, so observers that query the screen from a callback see the new displays.
void PlatformScreen::Apply(std::vector<ScreenDisplay> displays) {
  std::vector<ScreenDisplay> old = std::move(displays_);
  displays_ = std::move(displays);
  model_.SetDisplays(ToModel(displays_));
  DisplayModel::Get().SetDisplays(ToModel(displays_));
  auto find = [](const std::vector<ScreenDisplay>& list, int64_t id) -> const ScreenDisplay* {
    for (const ScreenDisplay& display : list) {
      if (display.id == id) return &display;
    }
    return nullptr;
  };
  // Walks a copy of the observers and checks that each is still registered, so one removed during
  // the round is not called. One added during a round is first told in the next.
  auto notify = [this](auto call) {
    const std::vector<ScreenObserver*> observers = observers_;
    for (ScreenObserver* observer : observers) {
      if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) call(observer);
    }
  };
  for (const ScreenDisplay& display : old) {
    if (!find(displays_, display.id)) notify([&](ScreenObserver* o) { o->OnDisplayRemoved(display); });
  }
  // A copy, so that an observer that triggers another Apply does not invalidate the list being
  // walked.
  const std::vector<ScreenDisplay> current = displays_;
  for (const ScreenDisplay& display : current) {
    if (!find(old, display.id)) notify([&](ScreenObserver* o) { o->OnDisplayAdded(display); });
  }
  for (const ScreenDisplay& display : current) {
    const ScreenDisplay* before = find(old, display.id);
    if (!before) continue;
    // Bits add up: new bounds together with a new scale give 1 | 4 = 5. A change only in taskbar
    // edges or list order sets no bit and is not announced, though displays_ already has it.
    uint32_t changed = 0;
    if (!(before->bounds == display.bounds)) changed |= kDisplayMetricBounds;
    if (!(before->work_area == display.work_area)) changed |= kDisplayMetricWorkArea;
    if (before->scale_factor != display.scale_factor) changed |= kDisplayMetricScaleFactor;
    if (before->rotation != display.rotation) changed |= kDisplayMetricRotation;
    if (changed) notify([&](ScreenObserver* o) { o->OnDisplayMetricsChanged(display, changed); });
  }
}

// The reference returned points into displays_ and holds only until the next Apply.
const ScreenDisplay& PlatformScreen::NearestToPoint(int32_t x, int32_t y) const {
  const DisplayInfo& info = model_.NearestToPoint(x, y);
  for (const ScreenDisplay& display : displays_) {
    if (display.id == info.id) return display;
  }
  return primary();
}

const ScreenDisplay& PlatformScreen::NearestToRect(const ScreenRect& rect) const {
  const DisplayInfo& info = model_.NearestToRect(rect);
  for (const ScreenDisplay& display : displays_) {
    if (display.id == info.id) return display;
  }
  return primary();
}

const ScreenDisplay& PlatformScreen::NearestToPhysicalPoint(int32_t x, int32_t y) const {
  const ScreenDisplay* best = &primary();
  int64_t best_distance = -1;
  for (const ScreenDisplay& display : displays_) {
    const int64_t distance = Distance2(PhysicalBounds(display), x, y);
    // The strict comparison lets the earlier display win a tie. If the first spans pixels 0 to
    // 1919 and the second starts at 1280, pixel 1500 is at distance 0 from both and goes to the
    // first.
    if (best_distance < 0 || distance < best_distance) {
      best = &display;
      best_distance = distance;
    }
  }
  return *best;
}

// Adding an observer twice keeps one entry, so it is told once per change and one removal is
// enough.
void PlatformScreen::AddObserver(ScreenObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void PlatformScreen::RemoveObserver(ScreenObserver* observer) { std::erase(observers_, observer); }

}  // namespace platform
