#include "platform/window/window_control.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/logging.h"
#include "base/task/task_runner.h"

namespace platform {
namespace {

constexpr char kControlVariable[] = "BRONTILE_WINDOW_CONTROL";

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool ToInt(std::string_view word, int32_t* out) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), *out);
  return error == std::errc() && end == word.data() + word.size();
}

// The window at that place of the state file's list; 0 when there is none.
WindowHandle WindowAt(const WindowModel& model, std::string_view word) {
  int32_t index = 0;
  if (!ToInt(word, &index) || index < 0) return 0;
  const std::vector<WindowHandle> windows = model.windows();
  return static_cast<size_t>(index) < windows.size() ? windows[index] : 0;
}

// The sizing edge code of an edge name, and the bounds after dragging that edge by dx, dy.
int32_t EdgeCode(std::string_view name) {
  static constexpr std::string_view kNames[] = {"left",   "right",     "top",         "top-left",
                                                "top-right", "bottom", "bottom-left", "bottom-right"};
  for (int32_t i = 0; i < 8; ++i)
    if (kNames[i] == name) return i + 1;
  return 0;
}

ScreenRect DragBounds(ScreenRect bounds, int32_t edge, int32_t dx, int32_t dy) {
  const bool left = edge == 1 || edge == 4 || edge == 7;
  const bool right = edge == 2 || edge == 5 || edge == 8;
  const bool top = edge == 3 || edge == 4 || edge == 5;
  const bool bottom = edge == 6 || edge == 7 || edge == 8;
  if (left) {
    bounds.x += dx;
    bounds.width -= dx;
  }
  if (right) bounds.width += dx;
  if (top) {
    bounds.y += dy;
    bounds.height -= dy;
  }
  if (bottom) bounds.height += dy;
  if (bounds.width < 0) bounds.width = 0;
  if (bounds.height < 0) bounds.height = 0;
  return bounds;
}

bool RunAction(WindowModel* model, const std::vector<std::string_view>& w) {
  if (w.empty()) return false;
  const std::string_view action = w[0];
  int32_t a = 0, b = 0;
  if (action == "end-session" && w.size() == 1) {
    model->EndSession();
    return true;
  }
  if (action == "taskbar" && w.size() == 1) {
    model->RecreateTaskbar();
    return true;
  }
  if (action == "pointer" && w.size() == 3 && ToInt(w[1], &a) && ToInt(w[2], &b)) {
    model->MovePointer(a, b);
    return true;
  }
  if (w.size() < 2) return false;
  const WindowHandle window = WindowAt(*model, w[1]);
  if (!window) return false;
  if (action == "resize" && w.size() == 5 && ToInt(w[3], &a) && ToInt(w[4], &b)) {
    const int32_t edge = EdgeCode(w[2]);
    if (!edge) return false;
    return model->DragEdge(window, edge, DragBounds(model->GetBounds(window), edge, a, b));
  }
  if (action == "move" && w.size() == 4 && ToInt(w[2], &a) && ToInt(w[3], &b)) {
    ScreenRect bounds = model->GetBounds(window);
    bounds.x += a;
    bounds.y += b;
    return model->DragCaption(window, bounds);
  }
  if (action == "menu" && w.size() == 4 && ToInt(w[2], &a) && ToInt(w[3], &b))
    return model->ClickCaptionMenu(window, a, b);
  if (action == "command" && w.size() == 3) {
    if (w[2] == "minimize") return model->SendSystemCommand(window, kSystemCommandMinimize);
    if (w[2] == "maximize") return model->SendSystemCommand(window, kSystemCommandMaximize);
    if (w[2] == "restore") return model->SendSystemCommand(window, kSystemCommandRestore);
    if (w[2] == "close") return model->SendSystemCommand(window, kSystemCommandClose);
    return false;
  }
  if (action == "thumbnail" && w.size() == 3 && ToInt(w[2], &a) && a >= 0)
    return model->ClickThumbnailButton(window, static_cast<uint32_t>(a));
  if (action == "child" && w.size() == 3) {
    const WindowHandle child = WindowAt(*model, w[2]);
    return child && model->NotifyChildCreated(window, child);
  }
  return false;
}

}  // namespace

bool RunWindowControlLine(WindowModel* model, std::string_view line) {
  if (RunAction(model, Words(line))) return true;
  LOG(WARNING) << "window control: skipped \"" << line << "\"";
  return false;
}

void StartWindowControlFromEnvironment(WindowModel* model) {
  static bool started = false;
  if (started) return;
  started = true;
  std::string path;
  if (!base::Environment::Create()->GetVar(kControlVariable, &path) || path.empty()) return;
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  if (!runner) return;
  // The reader lives as long as the process: it waits for writers and ends with the process.
  std::thread([path, runner, model] {
    for (;;) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        LOG(WARNING) << "window control: cannot open " << path;
        return;
      }
      std::string pending;
      char buffer[512];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          runner->PostTask(base::SourceLocation::Current(),
                           base::BindOnce([](WindowModel* model, std::string line) { RunWindowControlLine(model, line); },
                                          model, std::move(line)));
        }
      }
      close(fd);
    }
  }).detach();
}

}  // namespace platform
