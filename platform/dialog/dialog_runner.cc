#include "platform/dialog/dialog_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/process/process.h"
#include "base/strings/string_util.h"
#include "platform/x11/x_foreign_window_owner.h"

namespace platform {
namespace {

constexpr char kAgentVariable[] = "BRONTILE_DIALOG_AGENT";
// An answer longer than this is not one.
constexpr size_t kMaxAnswerBytes = 16 << 20;
// The exit code of a child ended by SIGTERM.
constexpr int kTerminatedExitCode = 128 + SIGTERM;

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}
base::RepeatingClosure& LaunchHook() {
  static base::RepeatingClosure hook;
  return hook;
}

// The dialog children running now, so that they can all be closed when the application ends. A
// child is taken off before its exit is collected, so a process id here always names it.
std::mutex& ChildrenLock() {
  static std::mutex lock;
  return lock;
}
std::set<pid_t>& RunningChildren() {
  static auto* children = new std::set<pid_t>();
  return *children;
}

// A dialog left open when the process ends closes with it.
void CloseDialogsAtExit() { CloseAllDialogProcesses(); }

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

struct ChildOutcome {
  std::string output;
  int exit_code = -1;
};

// Writes all of `text` to `fd`; a reader that went away is not a signal for this process.
void WriteAll(int fd, std::string_view text) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool broken = false;
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  if (broken) {
    // Take the SIGPIPE this thread now holds pending, so that unblocking does not deliver it.
    timespec none = {0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Starts the child with `input` on its standard input (or /dev/null), collects its standard
// output and waits for its end. False when it could not be started. With `x_owner` the first
// window the child maps is made transient for that X window and modal to it, for children that
// cannot be told their owner.
bool RunChild(const std::vector<std::string>& argv, const std::string* input, DialogProcessObserver* observer,
              ChildOutcome* outcome, uint32_t x_owner = 0,
              const std::map<std::string, std::string>& environment = {}) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  int in_pipe[2] = {-1, -1};
  if (input && pipe2(in_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return false;
  }
  base::LaunchOptions options;
  for (const auto& [name, value] : environment) options.environment[name] = value;
  options.fds_to_remap.push_back({out_pipe[1], 1});
  if (input)
    options.fds_to_remap.push_back({in_pipe[0], 0});
  else
    options.null_stdin = true;
  {
    base::RepeatingClosure hook;
    {
      std::lock_guard<std::mutex> lock(HookLock());
      hook = LaunchHook();
    }
    if (hook) hook.Run();
  }
  // Watching starts before the child does, so that none of its windows goes unseen.
  std::unique_ptr<x11::XForeignWindowOwner> owner = x11::XForeignWindowOwner::Watch(x_owner);
  base::Process child = base::LaunchProcess(argv, options);
  close(out_pipe[1]);
  if (input) close(in_pipe[0]);
  if (!child.IsValid()) {
    LOG(WARNING) << "The dialog program " << argv.front() << " could not be started";
    close(out_pipe[0]);
    if (input) close(in_pipe[1]);
    return false;
  }
  {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(CloseDialogsAtExit); });
    std::lock_guard<std::mutex> lock(ChildrenLock());
    RunningChildren().insert(child.Pid());
  }
  if (owner) owner->SetProcess(child.Pid());
  if (observer) observer->OnDialogProcessStarted(child.Pid());
  if (input) {
    WriteAll(in_pipe[1], *input);
    close(in_pipe[1]);
  }
  char buffer[4096];
  bool too_long = false;
  while (true) {
    if (owner && owner->done()) owner.reset();
    if (owner) {
      // The child's output and the server's events, whichever comes.
      pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {owner->fd(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) owner.reset();
        continue;
      }
      if (fds[1].revents) owner->Dispatch();
      if (!fds[0].revents) continue;
    }
    ssize_t n = read(out_pipe[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (outcome->output.size() + static_cast<size_t>(n) > kMaxAnswerBytes) too_long = true;
    if (!too_long) outcome->output.append(buffer, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  if (too_long) outcome->output.clear();
  if (observer) observer->OnDialogProcessEnding();
  {
    std::lock_guard<std::mutex> lock(ChildrenLock());
    RunningChildren().erase(child.Pid());
  }
  if (!child.WaitForExit(&outcome->exit_code)) outcome->exit_code = -1;
  if (too_long) outcome->exit_code = -1;
  return true;
}

std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool FromJson(std::string_view text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  return base::ParseJsonText(builder, text, value) && value->isObject();
}

// A path the answer names: a non-empty string without NUL.
bool ReadPath(const Json::Value& value, std::string* out) {
  if (!value.isString()) return false;
  std::string path = value.asString();
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  *out = std::move(path);
  return true;
}

Json::Value FileDialogOptions(const FileDialogRequest& request) {
  Json::Value options(Json::objectValue);
  options["parent"] = request.parent;
  options["flags"] = request.flags;
  options["title"] = request.title;
  options["buttonLabel"] = request.button_label;
  options["fileName"] = request.file_name;
  options["folder"] = request.folder;
  Json::Value types(Json::arrayValue);
  for (const DialogFileType& type : request.file_types) {
    Json::Value entry(Json::objectValue);
    entry["name"] = type.name;
    entry["pattern"] = type.pattern;
    types.append(entry);
  }
  options["fileTypes"] = types;
  options["selectedType"] = request.selected_type;
  options["defaultExtension"] = request.default_extension;
  return options;
}

std::string RequestJson(const char* kind, Json::Value options) {
  Json::Value request(Json::objectValue);
  request["kind"] = kind;
  request["options"] = std::move(options);
  return ToJson(request) + "\n";
}

// --- zenity ---

// A dialog with an owner is modal to it: the window manager keeps it over its owner, which hands
// it the focus.
void AddZenityOwner(uint32_t x_parent, std::vector<std::string>* argv) {
  if (!x_parent) return;
  argv->push_back("--modal");
  argv->push_back("--attach=" + std::to_string(x_parent));
}

// A type's pattern as the desktop's file dialog matches it: "*.*" (any file) is "*", which takes
// the names without a dot too, and each letter of an extension matches either case, so that
// "*.jpg" takes "IMG_0001.JPG" as the desktop's own programs' dialogs do.
std::string ZenityPattern(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  std::string out;
  for (char c : pattern) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) && std::tolower(u) != std::toupper(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> ZenityFileArguments(const FileDialogRequest& request, bool save) {
  std::vector<std::string> argv = {"zenity", "--file-selection"};
  AddZenityOwner(request.x_parent, &argv);
  if (!request.title.empty()) argv.push_back("--title=" + request.title);
  if (save) {
    argv.push_back("--save");
    if (request.flags & kFileDialogOverwritePrompt) argv.push_back("--confirm-overwrite");
  } else {
    if (request.flags & kFileDialogAllowMultiSelect) {
      argv.push_back("--multiple");
      argv.push_back("--separator=\n");
    }
    if (request.flags & kFileDialogPickFolders) argv.push_back("--directory");
  }
  if (!request.folder.empty() || !request.file_name.empty()) {
    std::string name = request.folder;
    if (!name.empty() && name.back() != '/') name += '/';
    argv.push_back("--filename=" + name + request.file_name);
  }
  // The selected type is offered first.
  std::vector<const DialogFileType*> order;
  if (request.selected_type > 0 && static_cast<size_t>(request.selected_type) <= request.file_types.size())
    order.push_back(&request.file_types[request.selected_type - 1]);
  for (size_t i = 0; i < request.file_types.size(); ++i)
    if (static_cast<int32_t>(i) + 1 != request.selected_type) order.push_back(&request.file_types[i]);
  for (const DialogFileType* type : order) {
    std::string patterns;
    for (std::string_view pattern : base::SplitStringView(type->pattern, ';')) {
      if (pattern.empty()) continue;
      patterns += (patterns.empty() ? "" : " ") + ZenityPattern(std::string(pattern));
    }
    argv.push_back("--file-filter=" + type->name + " | " + patterns);
  }
  return argv;
}

// The common buttons in the order they are shown.
constexpr struct {
  uint32_t bit;
  int32_t id;
  const char* text;
} kCommonButtons[] = {{kBoxOkButton, kBoxOkId, "OK"},         {kBoxYesButton, kBoxYesId, "Yes"},
                      {kBoxNoButton, kBoxNoId, "No"},         {kBoxRetryButton, kBoxRetryId, "Retry"},
                      {kBoxCancelButton, kBoxCancelId, "Cancel"}, {kBoxCloseButton, kBoxCloseId, "Close"}};

struct ZenityButton {
  int32_t id;
  std::string text;
};

// The buttons as zenity shows them: the custom ones, then the common ones; a box without
// buttons has OK. zenity gives its first button the focus, which Return presses: the default
// button goes first.
std::vector<ZenityButton> ZenityButtons(const MessageBoxRequest& request) {
  std::vector<ZenityButton> buttons;
  for (const DialogButton& button : request.buttons) buttons.push_back({button.id, button.text});
  for (const auto& common : kCommonButtons)
    if (request.common_buttons & common.bit) buttons.push_back({common.id, common.text});
  if (buttons.empty()) buttons.push_back({kBoxOkId, "OK"});
  auto chosen = std::find_if(buttons.begin(), buttons.end(),
                             [&](const ZenityButton& button) { return button.id == request.default_button; });
  if (request.default_button != 0 && chosen != buttons.end()) std::rotate(buttons.begin(), chosen, chosen + 1);
  return buttons;
}

std::vector<std::string> ZenityBoxArguments(const MessageBoxRequest& request, const std::vector<ZenityButton>& buttons) {
  std::vector<std::string> argv = {"zenity", "--question", "--switch", "--no-markup"};
  AddZenityOwner(request.x_parent, &argv);
  if (!request.title.empty()) argv.push_back("--title=" + request.title);
  std::string text = request.main_instruction;
  if (!text.empty() && !request.content.empty()) text += "\n\n";
  text += request.content;
  argv.push_back("--text=" + text);
  switch (request.icon) {
    case kBoxInformationIcon: argv.push_back("--icon-name=dialog-information"); break;
    case kBoxWarningIcon: argv.push_back("--icon-name=dialog-warning"); break;
    case kBoxErrorIcon: argv.push_back("--icon-name=dialog-error"); break;
    case kBoxQuestionIcon: argv.push_back("--icon-name=dialog-question"); break;
    default: break;
  }
  if ((request.flags & kBoxUseCustomIcon) && !request.icon_file.empty())
    argv.push_back("--window-icon=" + request.icon_file);
  for (const ZenityButton& button : buttons) argv.push_back("--extra-button=" + button.text);
  return argv;
}

// GTK's file chooser adds what it picked to the desktop's recent items (recently-used.xbel) on its
// own, and zenity has no option against it. A dialog that must not is run with a settings file
// that turns the recent items off, in a configuration folder of its own searched before the
// system's: the user's own settings, bookmarks and theme still apply.
class NoRecentItemsSettings {
 public:
  bool Create() {
    if (!folder_.CreateUniqueTempDir()) return false;
    const base::FilePath gtk = folder_.GetPath().Append("gtk-3.0");
    return base::CreateDirectory(gtk) &&
           base::WriteFile(gtk.Append("settings.ini"), "[Settings]\ngtk-recent-files-enabled=false\n");
  }
  std::map<std::string, std::string> Environment() const {
    std::string dirs = Variable("XDG_CONFIG_DIRS");
    if (dirs.empty()) dirs = "/etc/xdg";
    return {{"XDG_CONFIG_DIRS", folder_.GetPath().value() + ":" + dirs}};
  }

 private:
  base::ScopedTempDir folder_;
};

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

bool ParseZenityPaths(const ChildOutcome& outcome, std::vector<std::string>* paths) {
  if (outcome.exit_code != 0) return false;
  std::stringstream lines(outcome.output);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) paths->push_back(line);
  return !paths->empty();
}

}  // namespace

DialogBackEnd GetDialogBackEnd() {
  if (!Variable(kAgentVariable).empty()) return DialogBackEnd::kAgent;
  if (!Variable("DISPLAY").empty() || !Variable("WAYLAND_DISPLAY").empty()) return DialogBackEnd::kZenity;
  return DialogBackEnd::kNone;
}

std::string OpenDialogRequestToJson(const FileDialogRequest& request) {
  return RequestJson("open", FileDialogOptions(request));
}

std::string SaveDialogRequestToJson(const FileDialogRequest& request) {
  return RequestJson("save", FileDialogOptions(request));
}

std::string MessageBoxRequestToJson(const MessageBoxRequest& request) {
  Json::Value options(Json::objectValue);
  options["parent"] = request.parent;
  options["flags"] = request.flags;
  Json::Value common(Json::arrayValue);
  for (const auto& button : kCommonButtons)
    if (request.common_buttons & button.bit) common.append(button.id);
  options["commonButtons"] = common;
  Json::Value buttons(Json::arrayValue);
  for (const DialogButton& button : request.buttons) {
    Json::Value entry(Json::objectValue);
    entry["id"] = button.id;
    entry["text"] = button.text;
    buttons.append(entry);
  }
  options["buttons"] = buttons;
  options["defaultButton"] = request.default_button;
  options["title"] = request.title;
  options["mainInstruction"] = request.main_instruction;
  options["content"] = request.content;
  options["verificationText"] = request.verification_text;
  options["verificationChecked"] = (request.flags & kBoxVerificationChecked) != 0;
  options["icon"] = request.icon;
  options["iconFile"] = request.icon_file;
  return RequestJson("message", options);
}

bool ParseOpenDialogAnswer(std::string_view text, OpenDialogAnswer* answer) {
  answer->accepted = false;
  answer->paths.clear();
  Json::Value value;
  if (!FromJson(text, &value) || !value["accepted"].isBool()) return false;
  if (!value["accepted"].asBool()) return false;
  const Json::Value& paths = value["paths"];
  if (!paths.isArray() || paths.empty()) return false;
  std::vector<std::string> read;
  for (const Json::Value& path : paths) {
    std::string one;
    if (!ReadPath(path, &one)) return false;
    read.push_back(std::move(one));
  }
  answer->accepted = true;
  answer->paths = std::move(read);
  return true;
}

bool ParseSaveDialogAnswer(std::string_view text, SaveDialogAnswer* answer) {
  answer->accepted = false;
  answer->path.clear();
  Json::Value value;
  if (!FromJson(text, &value) || !value["accepted"].isBool() || !value["accepted"].asBool()) return false;
  std::string path;
  if (!ReadPath(value["path"], &path)) return false;
  answer->accepted = true;
  answer->path = std::move(path);
  return true;
}

bool ParseMessageBoxAnswer(std::string_view text, bool initially_checked, MessageBoxAnswer* answer) {
  Json::Value value;
  if (!FromJson(text, &value) || !value["button"].isInt()) return false;
  const Json::Value& checked = value["checked"];
  if (!checked.isNull() && !checked.isBool()) return false;
  answer->button = value["button"].asInt();
  answer->checked = checked.isBool() ? checked.asBool() : initially_checked;
  return true;
}

namespace {

// Shows a file dialog with the back end of the moment: the agent's answer text goes to `text`,
// zenity's chosen paths to `paths`. The back end that answered, kNone when none did.
DialogBackEnd RunFileDialog(const FileDialogRequest& request, bool save, std::string* text,
                            std::vector<std::string>* paths) {
  ChildOutcome outcome;
  switch (GetDialogBackEnd()) {
    case DialogBackEnd::kAgent: {
      const std::string input = save ? SaveDialogRequestToJson(request) : OpenDialogRequestToJson(request);
      if (!RunChild({Variable(kAgentVariable)}, &input, nullptr, &outcome) || outcome.exit_code != 0) break;
      *text = std::move(outcome.output);
      return DialogBackEnd::kAgent;
    }
    case DialogBackEnd::kZenity: {
      NoRecentItemsSettings no_recent;
      std::map<std::string, std::string> environment;
      if (request.flags & kFileDialogDontAddToRecent) {
        // Better no dialog than one that records what it was asked not to.
        if (!no_recent.Create()) {
          LOG(WARNING) << "The file dialog was not shown: its settings without recent items could not be written";
          break;
        }
        environment = no_recent.Environment();
      }
      // zenity's file chooser takes no owner of its own (it sets no WM_TRANSIENT_FOR whatever
      // it is told): it is given the owner's window once it maps.
      if (!RunChild(ZenityFileArguments(request, save), nullptr, nullptr, &outcome, request.x_parent, environment) ||
          !ParseZenityPaths(outcome, paths))
        break;
      return DialogBackEnd::kZenity;
    }
    case DialogBackEnd::kNone:
      break;
  }
  return DialogBackEnd::kNone;
}

}  // namespace

bool RunOpenDialog(const FileDialogRequest& request, OpenDialogAnswer* answer) {
  answer->accepted = false;
  answer->paths.clear();
  std::string text;
  std::vector<std::string> paths;
  switch (RunFileDialog(request, false, &text, &paths)) {
    case DialogBackEnd::kAgent:
      return ParseOpenDialogAnswer(text, answer);
    case DialogBackEnd::kZenity:
      answer->accepted = true;
      answer->paths = std::move(paths);
      return true;
    case DialogBackEnd::kNone:
      break;
  }
  return false;
}

bool RunSaveDialog(const FileDialogRequest& request, SaveDialogAnswer* answer) {
  answer->accepted = false;
  answer->path.clear();
  std::string text;
  std::vector<std::string> paths;
  switch (RunFileDialog(request, true, &text, &paths)) {
    case DialogBackEnd::kAgent:
      return ParseSaveDialogAnswer(text, answer);
    case DialogBackEnd::kZenity:
      if (paths.size() != 1) return false;
      answer->accepted = true;
      answer->path = std::move(paths.front());
      return true;
    case DialogBackEnd::kNone:
      break;
  }
  return false;
}

bool RunMessageBox(const MessageBoxRequest& request, DialogProcessObserver* observer, MessageBoxAnswer* answer) {
  const bool initially_checked = (request.flags & kBoxVerificationChecked) != 0;
  ChildOutcome outcome;
  MessageBoxAnswer read;
  switch (GetDialogBackEnd()) {
    case DialogBackEnd::kAgent: {
      const std::string input = MessageBoxRequestToJson(request);
      if (!RunChild({Variable(kAgentVariable)}, &input, observer, &outcome)) return false;
      if (outcome.exit_code == 0 && ParseMessageBoxAnswer(outcome.output, initially_checked, &read)) break;
      // A box closed from outside answers as cancelled.
      if (outcome.exit_code == kTerminatedExitCode && outcome.output.empty()) {
        read = {kBoxCancelId, initially_checked};
        break;
      }
      return false;
    }
    case DialogBackEnd::kZenity: {
      const std::vector<ZenityButton> buttons = ZenityButtons(request);
      if (!RunChild(ZenityBoxArguments(request, buttons), nullptr, observer, &outcome)) return false;
      // zenity names the pressed button on its output; Esc, the close box and a close from
      // outside give nothing.
      const std::string pressed = FirstLine(outcome.output);
      read = {kBoxCancelId, initially_checked};
      for (const ZenityButton& button : buttons) {
        if (!pressed.empty() && button.text == pressed) {
          read.button = button.id;
          break;
        }
      }
      if (read.button == kBoxCancelId && pressed.empty() && outcome.exit_code != 1 &&
          outcome.exit_code != kTerminatedExitCode)
        return false;
      break;
    }
    case DialogBackEnd::kNone:
      return false;
  }
  *answer = read;
  return true;
}

void CloseDialogProcess(pid_t pid) {
  if (pid > 0) kill(pid, SIGTERM);
}

size_t CloseAllDialogProcesses() {
  std::lock_guard<std::mutex> lock(ChildrenLock());
  for (pid_t pid : RunningChildren()) kill(pid, SIGTERM);
  return RunningChildren().size();
}

void SetDialogLaunchHookForTesting(base::RepeatingClosure hook) {
  std::lock_guard<std::mutex> lock(HookLock());
  LaunchHook() = std::move(hook);
}

}  // namespace platform
