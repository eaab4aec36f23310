/*
 * Turns text lines into input on the window model, so that a process without a real desktop can be
 * driven through a FIFO. A detached thread reads the FIFO, cuts the bytes into lines and posts
 * each one to the task runner of the thread that started it; the model is touched only there. A
 * line is either text to type or an action split into words, whose window is looked up by its
 * place in the model's list. Key names, accelerators and typed text all end in one routine that
 * sends the key messages to the active window.
 */
#include "platform/window/window_control.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/task/task_runner.h"

namespace platform {
namespace {

constexpr char kControlVariable[] = "BRONTILE_WINDOW_CONTROL";

// Accepts a word only when the whole of it is a decimal number in range: "-5" passes, while "+5",
// "12x" and an empty word fail. `out` may already have been written when the answer is false, as
// "12x" leaves 12 there.
bool ToInt(std::string_view word, int32_t* out) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), *out);
  return error == std::errc() && end == word.data() + word.size();
}

// The window at that place of the state file's list; 0 when there is none.
WindowHandle WindowAt(const WindowModel& model, std::string_view word) {
  int32_t index = 0;
  if (!ToInt(word, &index) || index < 0) return 0;
  // The list is read afresh for each line, so a place shifts down once an earlier window is
  // destroyed.
  const std::vector<WindowHandle> windows = model.windows();
  return static_cast<size_t>(index) < windows.size() ? windows[index] : 0;
}

// The sizing edge code of an edge name, and the bounds after dragging that edge by dx, dy.
int32_t EdgeCode(std::string_view name) {
  static constexpr std::string_view kNames[] = {"left",   "right",     "top",         "top-left",
                                                "top-right", "bottom", "bottom-left", "bottom-right"};
  // The code is the place in the list plus one, which leaves 0 free for an unknown name:
  // "top-left" is at place 3 and gives 4. DragBounds relies on this order.
  for (int32_t i = 0; i < 8; ++i)
    if (kNames[i] == name) return i + 1;
  return 0;
}

ScreenRect DragBounds(ScreenRect bounds, int32_t edge, int32_t dx, int32_t dy) {
  const bool left = edge == 1 || edge == 4 || edge == 7;
  const bool right = edge == 2 || edge == 5 || edge == 8;
  const bool top = edge == 3 || edge == 4 || edge == 5;
  const bool bottom = edge == 6 || edge == 7 || edge == 8;
  // Dragging the left edge moves the origin and takes the same amount off the width, so the right
  // edge stays put: x 100 and width 300 with dx 20 become 120 and 280, still ending at 400. The
  // top edge works the same way with y and height.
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
  // A drag past the opposite edge gives an empty size, not a negative one.
  if (bounds.width < 0) bounds.width = 0;
  if (bounds.height < 0) bounds.height = 0;
  return bounds;
}

// Keys of the control FIFO.
struct ControlKey {
  // 0 stands for a character that has no key code of its own.
  uint8_t key_code = 0;
  // 0 for a key that types nothing; PressKey then sends no character message.
  char32_t character = 0;
};

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Lower(std::string_view word) {
  std::string lower(word);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The key of a name ("o", "F5", "Escape", "PageUp", "+"); none for a name that is not one.
std::optional<ControlKey> KeyOfName(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    // Both cases of a letter give the same key: the upper-case code with the lower-case character.
    // The case is lost here, so a caller that wants a capital has to add Shift itself.
    if (c >= 'a' && c <= 'z') return ControlKey{static_cast<uint8_t>(c - 'a' + 'A'), static_cast<char32_t>(c)};
    if (c >= 'A' && c <= 'Z') return ControlKey{static_cast<uint8_t>(c), static_cast<char32_t>(c - 'A' + 'a')};
    if (c >= '0' && c <= '9') return ControlKey{static_cast<uint8_t>(c), static_cast<char32_t>(c)};
    static constexpr std::pair<char, uint8_t> kPunctuation[] = {
        {';', 0xBA}, {'=', 0xBB}, {',', 0xBC}, {'-', 0xBD}, {'.', 0xBE}, {'/', 0xBF},
        {'`', 0xC0}, {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE}, {' ', 0x20}};
    for (const auto& [p, code] : kPunctuation)
      if (p == c) return ControlKey{code, static_cast<char32_t>(c)};
    return std::nullopt;
  }
  const std::string lower = Lower(name);
  if (lower.size() >= 2 && lower[0] == 'f') {
    int32_t n = 0;
    // F1 to F24 follow each other from 0x70, so "F5" gives 0x6F + 5 = 0x74. "F25" or "Foo" falls
    // through to the names below and finds nothing.
    if (ToInt(std::string_view(lower).substr(1), &n) && n >= 1 && n <= 24) return ControlKey{static_cast<uint8_t>(0x6F + n), 0};
  }
  static constexpr std::pair<std::string_view, ControlKey> kNamed[] = {
      {"enter", {0x0D, U'\r'}}, {"return", {0x0D, U'\r'}},   {"escape", {0x1B, 0}},    {"esc", {0x1B, 0}},
      {"tab", {0x09, 0}},       {"space", {0x20, U' '}}, {"backspace", {0x08, 0}}, {"delete", {0x2E, 0}},
      {"insert", {0x2D, 0}},    {"home", {0x24, 0}},     {"end", {0x23, 0}},       {"pageup", {0x21, 0}},
      {"pagedown", {0x22, 0}},  {"up", {0x26, 0}},       {"down", {0x28, 0}},      {"left", {0x25, 0}},
      {"right", {0x27, 0}},     {"plus", {0xBB, U'+'}},  {"alt", {0x12, 0}},       {"shift", {0x10, 0}},
      {"ctrl", {0x11, 0}},      {"control", {0x11, 0}},
  };
  for (const auto& [key_name, key] : kNamed)
    if (key_name == lower) return key;
  return std::nullopt;
}

// The modifier bit of a modifier's name; 0 for another word.
int64_t ModifierOfName(std::string_view name) {
  const std::string lower = Lower(name);
  if (lower == "ctrl" || lower == "control" || lower == "commandorcontrol" || lower == "cmdorctrl")
    return kKeyMessageControl;
  if (lower == "shift") return kKeyMessageShift;
  if (lower == "alt" || lower == "option") return kKeyMessageAlt;
  if (lower == "super" || lower == "meta" || lower == "cmd" || lower == "command") return kKeyMessageSuper;
  return 0;
}

// Presses one key with its modifiers on the active window: the modifiers go down, the key goes
// down (typing its character when no Control or Alt is held), the key and the modifiers come up.
bool PressKey(WindowModel* model, const ControlKey& key, int64_t modifiers) {
  // The window is picked once, so the whole sequence goes to it even if a handler activates
  // another one midway. Should it be destroyed on the way, the remaining messages find no window
  // and are dropped.
  const WindowHandle window = model->active_window();
  if (!window) return false;
  static constexpr std::pair<int64_t, uint8_t> kModifierKeys[] = {
      {kKeyMessageControl, 0x11}, {kKeyMessageShift, 0x10}, {kKeyMessageAlt, 0x12}, {kKeyMessageSuper, 0x5B}};
  // The modifiers down at this moment. Each message carries the set as it stands once its own key
  // has changed it.
  int64_t held = 0;
  for (const auto& [bit, code] : kModifierKeys) {
    if (!(modifiers & bit)) continue;
    held |= bit;
    model->PostWindowMessage(window, kWindowMessageKeyDown, code, held);
  }
  // The character travels above the low eight bits, next to the modifiers: "o" is 0x6F and adds
  // 0x6F00.
  const int64_t with_character = held | (static_cast<int64_t>(key.character) << 8);
  model->PostWindowMessage(window, kWindowMessageKeyDown, key.key_code, with_character);
  // Control and Alt turn the key into a shortcut, so no text is typed; Shift and Super do not hold
  // it back.
  if (key.character && !(held & (kKeyMessageControl | kKeyMessageAlt)))
    model->PostWindowMessage(window, kWindowMessageChar, key.character, with_character);
  model->PostWindowMessage(window, kWindowMessageKeyUp, key.key_code, held);
  // Released in the reverse order of pressing. For Ctrl+Shift, Shift comes up first with Control
  // still reported as held, then Control comes up with nothing held.
  for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
    if (!(held & it->first)) continue;
    held &= ~it->first;
    model->PostWindowMessage(window, kWindowMessageKeyUp, it->second, held);
  }
  return true;
}

// "Ctrl+Shift+O", "Alt", "Plus", "Ctrl++".
bool PressAccelerator(WindowModel* model, std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The bound is inclusive so that a trailing "+" yields an empty last part: "Ctrl+" splits into
  // "Ctrl" and "", which is refused below, as is empty text.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    // A "+" right after a "+" (or last) is the key itself.
    if (plus == start && plus < text.size()) plus = text.find('+', start + 1);
    if (plus == std::string_view::npos) plus = text.size();
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return false;
  int64_t modifiers = 0;
  // Every part but the last has to be a modifier. One unknown word refuses the accelerator before
  // any message is sent, so no modifier is left pressed.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int64_t bit = ModifierOfName(parts[i]);
    if (!bit) return false;
    modifiers |= bit;
  }
  std::optional<ControlKey> key = KeyOfName(parts.back());
  if (!key) return false;
  // An upper-case letter is Shift and the letter.
  if (key->character >= U'A' && key->character <= U'Z') modifiers |= kKeyMessageShift;
  // KeyOfName gives letters in lower case, so Shift has to raise them here for the character
  // message to carry what would be typed.
  if (modifiers & kKeyMessageShift && key->character >= U'a' && key->character <= U'z')
    key->character = key->character - U'a' + U'A';
  if (model->active_window() == 0) return false;
  return PressKey(model, *key, modifiers);
}

// Types UTF-8 text: each character as the key that has it (its own key for ASCII letters, digits
// and the punctuation of the US layout; a key without a code for the others).
bool TypeText(WindowModel* model, std::string_view text) {
  // The whole text is decoded before the first key goes out, so malformed UTF-8 refuses it without
  // typing half of it.
  if (text.empty() || model->active_window() == 0) return false;
  std::u32string characters;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (!length || i + length > text.size()) return false;
    // The shift strips the length marker from the lead byte. For the two bytes C3 A9 the mask is
    // 0x1F, leaving 3; adding the six bits 0x29 gives 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Surrogate halves and values past the last code point are not characters.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    characters.push_back(c);
    i += length;
  }
  static constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";
  for (char32_t c : characters) {
    // Starts without a key code; a character that finds none below is still typed through its
    // character message.
    ControlKey key{0, c};
    int64_t modifiers = 0;
    if (c < 0x80) {
      const char ascii = static_cast<char>(c);
      if (std::optional<ControlKey> own = KeyOfName(std::string_view(&ascii, 1))) key.key_code = own->key_code;
      if (ascii >= 'A' && ascii <= 'Z') modifiers = kKeyMessageShift;
      // The place in the string is the digit that shares the key: "%" is at place 5, so it goes
      // out as the 5 key with Shift.
      if (const size_t digit = kShiftedDigits.find(ascii); digit != std::string_view::npos) {
        key.key_code = static_cast<uint8_t>('0' + digit);
        modifiers = kKeyMessageShift;
      }
    }
    PressKey(model, key, modifiers);
  }
  return true;
}

// Runs one action given as words, and returns false for an unknown action, a wrong number of words
// or a bad number. Actions that need no window come first; past them the second word has to name
// an existing window.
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
  if (action == "key" && w.size() == 2) return PressAccelerator(model, w[1]);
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
  // The sign is checked before the cast, since -1 would otherwise turn into a huge id.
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
  // The text to type is the rest of the line, spaces and all.
  if (line.substr(0, 5) == "type " && TypeText(model, line.substr(5))) return true;
  if (RunAction(model, base::SplitLineWords(line))) return true;
  LOG(WARNING) << "window control: skipped \"" << line << "\"";
  return false;
}

void StartWindowControlFromEnvironment(WindowModel* model) {
  static bool started = false;
  if (started) return;
  // Set before anything is checked, so the first call decides for the whole process: a later call
  // does not look at the variable again.
  started = true;
  std::string path;
  if (!base::Environment::Create()->GetVar(kControlVariable, &path) || path.empty()) return;
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  if (!runner) return;
  // The reader lives as long as the process: it waits for writers and ends with the process.
  std::thread([path, runner, model] {
    // Opening a FIFO for reading blocks until some writer opens it. When the last writer closes,
    // read gives 0 and the loop opens it again for the next one.
    for (;;) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        LOG(WARNING) << "window control: cannot open " << path;
        return;
      }
      // Holds the unfinished tail between reads, since a line may be split across two of them or
      // several may arrive in one. A tail without its newline is dropped when the writers close.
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
          // The task owns its copy of the line, while the model goes along as a bare pointer and
          // has to outlive the posted tasks.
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
