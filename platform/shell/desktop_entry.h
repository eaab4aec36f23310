// Desktop-entry files of the kind the session reads from the autostart directory: the writer
// quotes and escapes the command as the desktop-entry format requires, the reader takes back
// what any program wrote there (only the keys the login items use).
#ifndef BRONTILE_PLATFORM_SHELL_DESKTOP_ENTRY_H_
#define BRONTILE_PLATFORM_SHELL_DESKTOP_ENTRY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DesktopEntry {
  std::string name;
  // The program, then its arguments.
  std::vector<std::string> command;
  // The autostart-enabled key; an entry marked hidden reads as disabled.
  bool enabled = true;
  // Ours: the application starts without showing its windows.
  bool open_as_hidden = false;
  // The types the program opens (a URL scheme's handler: "x-scheme-handler/<scheme>"); an entry
  // with any is written as a handler (its Exec takes the URL, %u) that menus do not show.
  std::vector<std::string> mime_types;
  // Read: the command ran through env with the login marker (kOpenedAtLoginVariable), which the
  // reader takes off the command.
  bool marks_login_start = false;
};

// Files larger than this are not read.
inline constexpr size_t kMaxDesktopEntrySize = 64 * 1024;

// The command as an Exec command line: each argument quoted when it holds a reserved character
// (or is empty), percent signs doubled.
std::string BuildExecLine(const std::vector<std::string>& command);
// The same as the value of an Exec key: the line with the string escapes applied.
std::string BuildExecValue(const std::vector<std::string>& command);
// The reverse; field codes standing as whole arguments are dropped. False for an unterminated
// quote or a stray escape inside one.
bool ParseExecValue(std::string_view value, std::vector<std::string>* command);

// An autostart entry's command is run through env with this variable set ("1", or "hidden" for an
// entry that opens the application hidden), so that the program knows it was started at login; the
// reader takes that prefix off again.
inline constexpr char kOpenedAtLoginVariable[] = "BRONTILE_OPENED_AT_LOGIN";

// How this process was started: at login (from its autostart entry), and hidden. Taken from the
// environment once, before any thread or child process starts, and taken out of it, so that the
// processes this one starts do not count as started at login.
struct LoginStart {
  bool opened_at_login = false;
  bool opened_as_hidden = false;
};
void TakeLoginStartFromEnvironment();
LoginStart GetLoginStart();

std::string WriteDesktopEntry(const DesktopEntry& entry);
// Nothing when the text has no [Desktop Entry] group, or that group no Exec key or a broken one.
std::optional<DesktopEntry> ReadDesktopEntry(std::string_view text);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_DESKTOP_ENTRY_H_
