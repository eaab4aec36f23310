/*
 * Turns a DesktopEntry into the text of a desktop-entry file and back, and keeps how this process
 * was started. A command passes through two layers on its way out: BuildExecLine quotes the
 * arguments, then EscapeString escapes the whole line as a value, and ParseExecValue undoes the
 * two in the opposite order. WriteDesktopEntry puts the login marker in front of an autostart
 * command and ReadDesktopEntry takes it off. The started program finds the same marker through
 * TakeLoginStartFromEnvironment, which has to run before GetLoginStart can report a start at
 * login.
 */
#include "platform/shell/desktop_entry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {
namespace {

constexpr std::string_view kGroupHeader = "[Desktop Entry]";
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";
// Inside quotes these four need a backslash, and ParseExecValue accepts a backslash before no
// other character.
constexpr std::string_view kQuotedEscapes = "\"`$\\";

// The string escapes of a value: backslash, line breaks and tabs.
std::string EscapeString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  // A value's leading blank would be taken as the separator after '='.
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

// A single pass from left to right, so a doubled backslash is used up as a pair: \\n gives a
// backslash and an n, not a line break. A lone backslash at the end is kept.
std::string UnescapeString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // Not a string escape: left for the next layer (a list separator, say).
        out += '\\';
        out += next;
    }
  }
  return out;
}

// Expects the argument as written, before doubled percent signs are reduced: %u is a field code,
// while %%u has three characters and stays an argument, as does --url=%u.
bool IsFieldCode(std::string_view argument) {
  return argument.size() == 2 && argument[0] == '%' &&
         std::string_view("fFuUdDnNickvm").find(argument[1]) != std::string_view::npos;
}

// The carriage return is cut at the end only, which lets lines ending in CR LF read like the
// others.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string BuildExecLine(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& argument : command) {
    if (!line.empty()) line += ' ';
    std::string text;
    for (char c : argument) {
      // Doubling keeps a literal percent sign from being read as the start of a field code: 50%u
      // is written 50%%u.
      if (c == '%') text += '%';
      text += c;
    }
    // An empty argument has to become a pair of quotes, or it would vanish between two blanks. The
    // percent sign is not in the reserved set, so doubling alone causes no quoting.
    if (text.empty() || text.find_first_of(kExecReserved) != std::string::npos) {
      std::string quoted = "\"";
      for (char c : text) {
        if (kQuotedEscapes.find(c) != std::string_view::npos) quoted += '\\';
        quoted += c;
      }
      quoted += '"';
      text = std::move(quoted);
    }
    line += text;
  }
  return line;
}

// Backslashes double in both layers: the argument a\b is quoted as "a\\b" on the command line and
// has four backslashes in the file.
std::string BuildExecValue(const std::vector<std::string>& command) { return EscapeString(BuildExecLine(command)); }

bool ParseExecValue(std::string_view value, std::vector<std::string>* command) {
  const std::string line = UnescapeString(value);
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted_argument = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      // Stays set until the argument ends, even if just a part of it was quoted, so a quoted "%u"
      // is kept as text. Setting in_argument as well lets "" yield an empty argument.
      quoted_argument = true;
      in_argument = true;
      // Ends with i on the closing quote, which the outer loop then steps over. Text that follows
      // without a blank joins the same argument: "a b"c gives a bc.
      for (++i;; ++i) {
        if (i >= line.size()) return false;
        char q = line[i];
        if (q == '"') break;
        if (q == '\\') {
          if (i + 1 >= line.size() || kQuotedEscapes.find(line[i + 1]) == std::string_view::npos) return false;
          q = line[++i];
        }
        current += q;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_argument) {
        if (quoted_argument || !IsFieldCode(current)) arguments.push_back(std::move(current));
        current.clear();
        in_argument = false;
        quoted_argument = false;
      }
      continue;
    }
    in_argument = true;
    current += c;
  }
  if (in_argument && (quoted_argument || !IsFieldCode(current))) arguments.push_back(std::move(current));
  // "%%" stands for one percent sign, in and out of quotes.
  for (std::string& argument : arguments) {
    // Done after splitting, because the field code test needs the doubled signs still in place.
    // 100%% becomes 100%, and a single percent sign stays as it is.
    std::string plain;
    for (size_t i = 0; i < argument.size(); ++i) {
      plain += argument[i];
      if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
    }
    argument = std::move(plain);
  }
  // A value of nothing but blanks and field codes names no program and fails. The caller's vector
  // is left untouched on every failure.
  if (arguments.empty()) return false;
  *command = std::move(arguments);
  return true;
}

namespace {
LoginStart& ProcessLoginStart() {
  static LoginStart start;
  return start;
}
}  // namespace

void TakeLoginStartFromEnvironment() {
  const char* value = getenv(kOpenedAtLoginVariable);
  if (!value) return;
  // Copied first, since unsetenv may invalidate the pointer that getenv returned.
  const std::string text = value;
  // The value 1 sets just this flag and "hidden" sets both; an empty value sets neither but is
  // still removed from the environment.
  ProcessLoginStart().opened_at_login = !text.empty();
  ProcessLoginStart().opened_as_hidden = text == "hidden";
  unsetenv(kOpenedAtLoginVariable);
}

LoginStart GetLoginStart() { return ProcessLoginStart(); }

std::string WriteDesktopEntry(const DesktopEntry& entry) {
  std::string text(kGroupHeader);
  text += "\nType=Application\nName=" + EscapeString(entry.name.empty() ? "Application" : entry.name) + "\n";
  // The %u is appended after BuildExecValue has run; passed in as an argument it would come out as
  // %%u, a literal.
  if (!entry.mime_types.empty()) {
    // A handler: it opens the URL it is given, and no menu lists it.
    text += "Exec=" + BuildExecValue(entry.command) + " %u\nNoDisplay=true\nMimeType=";
    for (const std::string& type : entry.mime_types) text += type + ";";
    text += "\n";
    // What an entry read from elsewhere held besides stays.
    if (!entry.enabled) text += "X-GNOME-Autostart-enabled=false\n";
    if (entry.open_as_hidden) text += "X-Brontile-Open-As-Hidden=true\n";
    return text;
  }
  // env sets the variable and then runs the real command: app -x is written as env
  // BRONTILE_OPENED_AT_LOGIN=1 app -x. Handlers have returned above, so their command carries no
  // marker.
  std::vector<std::string> command = {"env", std::string(kOpenedAtLoginVariable) + (entry.open_as_hidden ? "=hidden" : "=1")};
  command.insert(command.end(), entry.command.begin(), entry.command.end());
  text += "Exec=" + BuildExecValue(command) + "\n";
  text += std::string("X-GNOME-Autostart-enabled=") + (entry.enabled ? "true" : "false") + "\n";
  text += std::string("X-Brontile-Open-As-Hidden=") + (entry.open_as_hidden ? "true" : "false") + "\n";
  return text;
}

std::optional<DesktopEntry> ReadDesktopEntry(std::string_view text) {
  if (text.size() > kMaxDesktopEntrySize) return std::nullopt;
  DesktopEntry entry;
  bool in_group = false;
  bool seen_group = false;
  bool have_exec = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Only the first group is the entry; later groups are actions.
      in_group = !seen_group && line == kGroupHeader;
      seen_group = true;
      continue;
    }
    if (!in_group) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (key == "Name") {
      entry.name = UnescapeString(value);
    } else if (key == "Exec") {
      // One Exec that does not parse rejects the whole text; of several good ones the last wins.
      if (!ParseExecValue(value, &entry.command)) return std::nullopt;
      have_exec = true;
    } else if (key == "X-GNOME-Autostart-enabled") {
      // This key and Hidden can only switch the entry off, so their order does not matter and a
      // later "true" here does not enable it again.
      if (value == "false") entry.enabled = false;
    } else if (key == "Hidden") {
      if (value == "true") entry.enabled = false;
    } else if (key == "X-Brontile-Open-As-Hidden") {
      entry.open_as_hidden = value == "true";
    } else if (key == "MimeType") {
      // Only names a type can have (letters, digits, "+-./_"); any other item is left out.
      entry.mime_types.clear();
      for (size_t start = 0; start < value.size();) {
        size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view type = value.substr(start, end - start);
        if (!type.empty() && std::all_of(type.begin(), type.end(), [](unsigned char c) {
              return std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
            }))
          entry.mime_types.emplace_back(type);
        // Steps past the separator. For a/b;c/d the starts are 0, 4 and 8, and 8 is beyond the 7
        // characters, so a missing last semicolon does no harm.
        start = end + 1;
      }
    }
  }
  if (!have_exec) return std::nullopt;
  // The marker of a start at login is the writer's, not the command's.
  const std::string marker = std::string(kOpenedAtLoginVariable) + "=";
  // More than two words are needed so that a program remains once the prefix is gone. The marker's
  // value is not looked at: open_as_hidden comes from its own key.
  if (entry.command.size() > 2 && entry.command[0] == "env" && entry.command[1].starts_with(marker)) {
    entry.command.erase(entry.command.begin(), entry.command.begin() + 2);
    entry.marks_login_start = true;
  }
  return entry;
}

}  // namespace platform
