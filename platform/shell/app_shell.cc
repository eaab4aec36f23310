/*
 * Keeps an application's desktop integration for the platform layer: jump lists, user tasks,
 * badge, recent documents, protocol clients and login items. One JSON object, loaded on first use
 * and shared by AppShell and JumpList, is changed through MutableState and reaches disk only when
 * SaveState follows. Recent documents, protocol handlers and autostart entries also go into the
 * desktop's own files, at the places AppShellPaths names, where an empty path turns that part off.
 * Jump lists are staged between BeginTransaction and CommitTransaction, and only the commit
 * touches the shared state.
 */
#include "platform/shell/app_shell.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include <json/reader.h>
#include <json/writer.h>

#include "base/files/file_util.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/process/process.h"
#include "base/strings/utf.h"
#include "base/time/time.h"
#include "platform/icon/icon_theme.h"
#include "platform/shell/desktop_entry.h"
#include "platform/shell_folders.h"

namespace platform {
namespace {

// These keys name the top-level members of the state file. Changing one orphans what earlier runs
// stored under the old name.
constexpr char kAppUserModelIdKey[] = "appUserModelId";
constexpr char kProtocolClientsKey[] = "protocolClients";
constexpr char kBadgeKey[] = "badge";
constexpr char kAboutPanelKey[] = "aboutPanel";
constexpr char kEmojiPanelKey[] = "emojiPanelKeys";
constexpr char kUserTasksKey[] = "userTasks";
constexpr char kJumpListsKey[] = "jumpLists";
// Reported to callers by BeginTransaction; AppendCategories does not count items against it.
constexpr int32_t kJumpListMinSlots = 10;
constexpr char kLaunchItemScope[] = "user";

// A command that starts this same application: the executable, then what it runs (the
// application's folder, archive or script), then `arguments`.
std::vector<std::string> ThisApplicationCommand(const AppShellPaths& paths,
                                                const std::vector<std::u16string>& arguments) {
  // The program must stay first: GetLoginItemSettings takes element 0 as the program to match.
  // With executable /opt/a, launch argument app.js and argument --x, the result is /opt/a, app.js,
  // --x.
  std::vector<std::string> command{paths.executable.value()};
  command.insert(command.end(), paths.launch_arguments.begin(), paths.launch_arguments.end());
  for (const std::u16string& argument : arguments) command.push_back(base::Utf16ToUtf8(argument));
  return command;
}

// The client as its entry starts it: one without a program is this application.
ProtocolClient ResolvedClient(const AppShellPaths& paths, const ProtocolClient& client) {
  // A client that names a program is returned unchanged, so resolving it a second time adds
  // nothing. RemoveAsDefaultProtocolClient relies on this when it hands its resolved client to
  // IsDefaultProtocolClient.
  if (!client.path.empty()) return client;
  ProtocolClient resolved;
  resolved.path = paths.executable;
  for (const std::string& argument : paths.launch_arguments) resolved.arguments.push_back(base::Utf8ToUtf16(argument));
  resolved.arguments.insert(resolved.arguments.end(), client.arguments.begin(), client.arguments.end());
  return resolved;
}

// The login item's command: its program and arguments, or this application with them.
std::vector<std::string> LoginItemCommand(const AppShellPaths& paths, const LoginItemSettings& settings) {
  // An empty path means this application, so its launch arguments go before the given ones; a
  // named program gets the given arguments alone.
  if (settings.path.empty()) return ThisApplicationCommand(paths, settings.arguments);
  std::vector<std::string> command{base::Utf16ToUtf8(settings.path)};
  for (const std::u16string& argument : settings.arguments) command.push_back(base::Utf16ToUtf8(argument));
  return command;
}

// The command older versions wrote into the login item's entry for this application: the
// executable and the arguments, without what it runs (an entry that started the executable alone).
std::optional<std::vector<std::string>> OlderLoginItemCommand(const AppShellPaths& paths,
                                                              const LoginItemSettings& settings) {
  // Nullopt when a program was named, or when there are no launch arguments, since the older form
  // would then equal the present one. For executable /opt/a, launch argument app.js and argument
  // --x, it is /opt/a, --x.
  if (!settings.path.empty() || paths.launch_arguments.empty()) return std::nullopt;
  std::vector<std::string> command{paths.executable.value()};
  for (const std::u16string& argument : settings.arguments) command.push_back(base::Utf16ToUtf8(argument));
  return command;
}

// The recently-used list's command that opens a document (its %u) in this same application: the
// executable with the application it runs, quoted as a desktop entry's Exec line, the whole line
// then in a shell's single quotes as the list keeps its commands.
std::string RecentDocumentExec(const AppShellPaths& paths) {
  // The %u is added after BuildExecLine because it is a field code of the line, not an argument of
  // the command.
  const std::string line = BuildExecLine(ThisApplicationCommand(paths, {})) + " %u";
  std::string quoted = "'";
  for (char c : line) {
    // A shell's single-quoted text cannot hold a single quote, so each one closes the text, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Works byte by byte; the five replaced characters are ASCII, so multi-byte UTF-8 passes through
// whole. Escaping > is also what lets the tag helpers below take the first > after a tag's start
// as its end. For example, a<b&c becomes a&lt;b&amp;c.
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string FileUri(const base::FilePath& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, so that bytes above 127 are valid input for isalnum and c >> 4 stays within the 16
  // digits of kHex.
  for (unsigned char c : path.value()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      // The high four bits come first: a space is 0x20, which gives digits 2 and 0, hence %20.
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// The time is broken down in UTC by gmtime_r, which is what the literal Z in the format states.
// With a four-digit year the text has 20 characters and fits the buffer with its terminator.
std::string IsoTimeNow() {
  time_t now = base::Time::Now().ToTimeT();
  struct tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// One <bookmark>...</bookmark> element of the list, by its byte range.
struct BookmarkRange {
  size_t begin;
  // One past the element's last byte. Any edit inside the element moves its real end, so a range
  // is stale for offsets after the edit.
  size_t end;
};

// Scans left to right and resumes after each element, so the ranges are in file order and do not
// overlap; ClearRecentDocuments depends on that order. An element without a closing tag ends the
// scan, and what was found before it is still returned.
std::vector<BookmarkRange> FindBookmarks(const std::string& text) {
  std::vector<BookmarkRange> ranges;
  size_t at = 0;
  // The space after the name keeps <bookmark:application and <bookmark:applications> from being
  // taken for entries.
  while ((at = text.find("<bookmark ", at)) != std::string::npos) {
    size_t close = text.find("</bookmark>", at);
    size_t self_close = text.find("/>", at);
    size_t tag_end = text.find('>', at);
    if (tag_end == std::string::npos) break;
    size_t end;
    // The first /> counts only if it ends this very start tag; otherwise it belongs to a child
    // element. In <bookmark href="a"/> the slash is at 18 and the > at 19, so the element ends at
    // 20.
    if (self_close != std::string::npos && self_close + 1 == tag_end) {
      end = tag_end + 1;
    } else if (close != std::string::npos) {
      end = close + std::string_view("</bookmark>").size();
    } else {
      break;
    }
    ranges.push_back({at, end});
    at = end;
  }
  return ranges;
}

// Where the value of attribute `name` of the start tag at `tag` (quoted either way) begins, its
// end in `value_end`; npos if absent. Names match whole: `modified` is not `bookmark:modified`.
size_t FindTagAttribute(const std::string& text, size_t tag, std::string_view name, size_t* value_end) {
  const size_t tag_end = text.find('>', tag);
  // Candidates are tried until one has white space before it and an equals sign with a quote after
  // it; the search stops at the tag's end so that child elements are not read. In <a count="7">
  // the name is at 3, the equals sign at 8, the value begins at 10 and value_end is 11.
  for (size_t at = text.find(name, tag); at != std::string::npos && at < tag_end; at = text.find(name, at + 1)) {
    const size_t eq = at + name.size();
    if (!std::isspace(static_cast<unsigned char>(text[at - 1])) || eq + 1 >= text.size() || text[eq] != '=') continue;
    const char quote = text[eq + 1];
    if (quote != '"' && quote != '\'') continue;
    const size_t close = text.find(quote, eq + 2);
    if (close == std::string::npos || close > tag_end) return std::string::npos;
    *value_end = close;
    return eq + 2;
  }
  return std::string::npos;
}

// The value of attribute `name` of the start tag at `tag`, empty if absent.
std::string TagAttribute(const std::string& text, size_t tag, std::string_view name) {
  size_t value_end = 0;
  const size_t value = FindTagAttribute(text, tag, name, &value_end);
  return value == std::string::npos ? std::string() : text.substr(value, value_end - value);
}

// Sets attribute `name` of the start tag at `tag` to `value` (already escaped), adding it at the
// tag's end when absent.
void SetTagAttribute(std::string* text, size_t tag, std::string_view name, const std::string& value) {
  // The value is looked up afresh on each call, so several attributes of one tag can be set in a
  // row although each edit may change the length of the text. Text before the tag never moves,
  // which keeps the caller's tag offset valid.
  size_t value_end = 0;
  const size_t at = FindTagAttribute(*text, tag, name, &value_end);
  if (at != std::string::npos) {
    text->replace(at, value_end - at, value);
  } else {
    size_t tag_end = text->find('>', tag);
    if (tag_end == std::string::npos) return;
    // In a self-closing tag the attribute has to go before the slash: <b/> becomes <b count="1"/>.
    if ((*text)[tag_end - 1] == '/') --tag_end;
    text->insert(tag_end, " " + std::string(name) + "=\"" + value + "\"");
  }
}

// A failed write is logged and not reported, as the callers return nothing. The atomic write keeps
// other programs that share this list from reading half a file.
void WriteRecentDocuments(const base::FilePath& file, const std::string& text) {
  base::CreateDirectory(file.DirName());
  if (!base::WriteFileAtomically(file, text)) LOG(ERROR) << "Cannot write the recently-used list " << file;
}

Json::Value WideStringsToJson(const std::vector<std::u16string>& strings) {
  Json::Value list(Json::arrayValue);
  for (const std::u16string& text : strings) list.append(base::Utf16ToUtf8(text));
  return list;
}

// IsDefaultProtocolClient compares this whole value with the stored one, so a member added here
// makes entries saved earlier differ from the client that wrote them.
Json::Value ProtocolClientToJson(const ProtocolClient& client) {
  Json::Value value(Json::objectValue);
  value["path"] = client.path.value();
  value["args"] = WideStringsToJson(client.arguments);
  return value;
}

std::string SchemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::string();
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

Json::Value CategoryToJson(const JumpListCategory& category) {
  Json::Value value(Json::objectValue);
  value["type"] = category.type;
  value["name"] = base::Utf16ToUtf8(category.name);
  Json::Value items(Json::arrayValue);
  for (const JumpListItem& item : category.items) items.append(JumpListItemToJson(item));
  value["items"] = items;
  return value;
}

Json::Value UserTaskToJson(const UserTaskEntry& task) {
  Json::Value value(Json::objectValue);
  value["program"] = task.program.value();
  value["args"] = base::Utf16ToUtf8(task.arguments);
  value["title"] = base::Utf16ToUtf8(task.title);
  value["description"] = base::Utf16ToUtf8(task.description);
  value["workingDirectory"] = task.working_directory.value();
  value["iconPath"] = task.icon_path.value();
  value["iconIndex"] = task.icon_index;
  return value;
}

// Turns a free-form name into one file name component: every byte other than a letter, digit, dot,
// underscore or hyphen becomes a hyphen, so no path separator survives. My App becomes My-App, and
// a two-byte UTF-8 letter becomes two hyphens in the C locale.
std::string SafeFileStem(const std::u16string& name) {
  std::string stem;
  for (unsigned char c : base::Utf16ToUtf8(name)) stem += (std::isalnum(c) || c == '.' || c == '_' || c == '-') ? c : '-';
  // The prefix avoids an empty name and a hidden file: an empty name becomes app, and .x becomes
  // app.x.
  if (stem.empty() || stem[0] == '.') stem.insert(0, "app");
  return stem;
}

// A URL scheme as RFC 3986 has it, so that it can stand in a desktop entry, a type name and an
// argument of xdg-mime as it is.
bool IsValidScheme(const std::string& scheme) {
  // Accepts web+app and refuses 1a, a_b and the empty string. Since neither =, ; nor a line break
  // can pass, the type built from a scheme can be written and matched as plain text in
  // mimeapps.list. The limit of 64 characters is set here, not by the RFC.
  if (scheme.empty() || scheme.size() > 64 || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Schemes are case-insensitive; type names are written in lower case.
std::string SchemeHandlerType(const std::string& scheme) {
  std::string type = "x-scheme-handler/";
  for (unsigned char c : scheme) type += static_cast<char>(std::tolower(c));
  return type;
}

std::vector<std::string> ClientCommand(const ProtocolClient& client) {
  std::vector<std::string> command{client.path.value()};
  for (const std::u16string& argument : client.arguments) command.push_back(base::Utf16ToUtf8(argument));
  return command;
}

// xdg-mime's answer, trimmed; nothing when it could not run or failed.
std::optional<std::string> RunXdgMime(const std::vector<std::string>& arguments) {
  // At least one argument is required, because the failure message names arguments[0]. Success
  // with no output yields an empty string, not nullopt, so callers that only set something test
  // has_value.
  std::vector<std::string> argv{"xdg-mime"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string output;
  int exit_code = -1;
  if (!base::GetAppOutput(argv, &output, &exit_code)) {
    LOG(ERROR) << "Cannot run xdg-mime (install xdg-utils) to register a protocol client";
    return std::nullopt;
  }
  if (exit_code != 0) {
    LOG(ERROR) << "xdg-mime " << arguments[0] << " failed with exit code " << exit_code;
    return std::nullopt;
  }
  while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
  return output;
}

}  // namespace

// Without a data or configuration home the paths that depend on it stay empty, and the methods
// that use them then refuse or fall back to the state file. The launch arguments are not set here;
// a caller whose executable runs a folder or script has to add them.
AppShellPaths GetDefaultAppShellPaths(const base::FilePath& user_data_directory, const base::FilePath& executable,
                                      std::string application_name) {
  AppShellPaths paths;
  paths.state_file = user_data_directory.Append("shell.json");
  base::FilePath data_home = GetXdgDataHome();
  if (!data_home.empty()) paths.recent_documents_file = data_home.Append("recently-used.xbel");
  base::FilePath config_home = GetXdgConfigHome();
  if (!config_home.empty()) {
    paths.autostart_directory = config_home.Append("autostart");
    paths.mime_apps_file = config_home.Append("mimeapps.list");
  }
  if (!data_home.empty()) paths.applications_directory = data_home.Append("applications");
  paths.executable = executable;
  paths.application_name = std::move(application_name);
  return paths;
}

// The keys are the ones JumpListItemFromJson reads, so a change to one needs the same change to
// the other.
Json::Value JumpListItemToJson(const JumpListItem& item) {
  Json::Value value(Json::objectValue);
  value["type"] = item.type;
  value["path"] = item.path.value();
  value["args"] = base::Utf16ToUtf8(item.arguments);
  value["title"] = base::Utf16ToUtf8(item.title);
  value["description"] = base::Utf16ToUtf8(item.description);
  value["workingDirectory"] = item.working_directory.value();
  value["iconPath"] = item.icon_path.value();
  value["iconIndex"] = item.icon_index;
  return value;
}

// Only an integer type is required. Any other member that is missing or of the wrong kind falls
// back to empty text or index 0, so an object holding nothing but a type still gives an item.
std::optional<JumpListItem> JumpListItemFromJson(const Json::Value& value) {
  if (!value.isObject() || !value["type"].isInt()) return std::nullopt;
  auto text = [&](const char* key) { return value[key].isString() ? value[key].asString() : std::string(); };
  JumpListItem item;
  item.type = value["type"].asInt();
  item.path = base::FilePath(text("path"));
  item.arguments = base::Utf8ToUtf16(text("args"));
  item.title = base::Utf8ToUtf16(text("title"));
  item.description = base::Utf8ToUtf16(text("description"));
  item.working_directory = base::FilePath(text("workingDirectory"));
  item.icon_path = base::FilePath(text("iconPath"));
  item.icon_index = value["iconIndex"].isInt() ? value["iconIndex"].asInt() : 0;
  return item;
}

// ---- Jump lists ----------------------------------------------------------------------------

bool JumpList::BeginTransaction(int32_t* min_slots, std::vector<JumpListItem>* removed) {
  // Starting again while a transaction is open drops what was staged. Both output pointers may be
  // null.
  in_transaction_ = true;
  pending_.clear();
  if (min_slots) *min_slots = kJumpListMinSlots;
  if (removed) {
    removed->clear();
    // Entries that are not valid items are skipped. This member is only read here:
    // CommitTransaction replaces categories beside it and leaves it as it is.
    const Json::Value& list = shell_->state()[kJumpListsKey][base::Utf16ToUtf8(app_id_)]["removed"];
    if (list.isArray()) {
      for (const Json::Value& entry : list)
        if (std::optional<JumpListItem> item = JumpListItemFromJson(entry)) removed->push_back(std::move(*item));
    }
  }
  return true;
}

void JumpList::AbortTransaction() {
  in_transaction_ = false;
  pending_.clear();
}

// All categories are checked before any is staged, so a refused call adds nothing, while
// categories accepted by earlier calls of the transaction stay. Needs an open transaction.
int32_t JumpList::AppendCategories(const std::vector<JumpListCategory>& categories) {
  if (!in_transaction_) return kJumpListError;
  for (const JumpListCategory& category : categories) {
    // These two kinds pass without a look at their items, so neither the empty check nor the item
    // checks apply to them.
    if (category.type == JumpListCategory::kFrequent || category.type == JumpListCategory::kRecent) continue;
    // Only a custom category must have items; an empty tasks category is accepted.
    if (category.type == JumpListCategory::kCustom && category.items.empty()) return kJumpListCustomCategoryWithoutItems;
    for (const JumpListItem& item : category.items) {
      if (item.type == JumpListItem::kSeparator && category.type != JumpListCategory::kTasks)
        return kJumpListInvalidSeparator;
      if (item.type == JumpListItem::kFile && !base::PathExists(item.path)) return kJumpListFileItemPathNotFound;
    }
  }
  pending_.insert(pending_.end(), categories.begin(), categories.end());
  return kJumpListOk;
}

bool JumpList::CommitTransaction() {
  if (!in_transaction_) return false;
  // The transaction ends before the write, whatever its result. If SaveState fails, the categories
  // are already in the shared state and go out with the next successful save.
  in_transaction_ = false;
  Json::Value list(Json::arrayValue);
  for (const JumpListCategory& category : pending_) list.append(CategoryToJson(category));
  pending_.clear();
  // Replaces the application's previous categories as a whole, so committing with nothing staged
  // stores an empty list.
  shell_->MutableState()[kJumpListsKey][base::Utf16ToUtf8(app_id_)]["categories"] = list;
  return shell_->SaveState();
}

// Removes the application's whole member, including its removed items, and saves even if there was
// none.
bool JumpList::Delete() {
  Json::Value& lists = shell_->MutableState()[kJumpListsKey];
  if (lists.isObject()) lists.removeMember(base::Utf16ToUtf8(app_id_));
  return shell_->SaveState();
}

// ---- The shell ------------------------------------------------------------------------------

AppShell::AppShell(AppShellPaths paths) : paths_(std::move(paths)) {}

AppShell::~AppShell() = default;

// Callers get the same object through a const reference, on which looking up a missing key gives a
// null value and does not add the key.
const Json::Value& AppShell::state() { return MutableState(); }

Json::Value& AppShell::MutableState() {
  // The file is read once per AppShell; later changes made to it by others are not seen and are
  // replaced by the next save.
  if (!state_) {
    // Set before reading, so that a missing or unreadable file leaves an empty object and the load
    // is not tried again.
    state_ = Json::Value(Json::objectValue);
    std::string text;
    if (base::ReadFileToString(paths_.state_file, &text)) {
      Json::CharReaderBuilder builder;
      Json::Value parsed;
      if (base::ParseJsonText(builder, text, &parsed) && parsed.isObject())
        state_ = std::move(parsed);
      else
        LOG(WARNING) << "The shell state " << paths_.state_file << " cannot be read; starting afresh";
    }
  }
  return *state_;
}

// Writes the whole state, loading it first if nothing has yet, so members this run did not touch
// are kept. Without a state file it returns false, and the changes live only in memory.
bool AppShell::SaveState() {
  if (paths_.state_file.empty()) return false;
  base::CreateDirectory(paths_.state_file.DirName());
  Json::StreamWriterBuilder builder;
  builder["indentation"] = " ";
  if (!base::WriteFileAtomically(paths_.state_file, Json::writeString(builder, MutableState()))) {
    LOG(ERROR) << "Cannot write the shell state " << paths_.state_file;
    return false;
  }
  return true;
}

void AppShell::AddRecentDocument(const base::FilePath& path) {
  if (paths_.recent_documents_file.empty() || path.empty()) return;
  std::string text;
  // A missing file, or one without the closing tag, is replaced by an empty list: a new entry is
  // inserted before that tag, so it must exist.
  if (!base::ReadFileToString(paths_.recent_documents_file, &text) || text.find("</xbel>") == std::string::npos) {
    text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xbel version=\"1.0\"\n"
        "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
        "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n"
        ">\n</xbel>\n";
  }
  // The absolute path makes a document opened by a relative path match its earlier entry. If it
  // cannot be resolved, the path is used as given.
  base::FilePath absolute = base::MakeAbsoluteFilePath(path);
  const std::string href = "href=\"" + XmlEscape(FileUri(absolute.empty() ? path : absolute)) + "\"";
  const std::string now = IsoTimeNow();
  const std::string app = XmlEscape(paths_.application_name);
  const std::string exec = XmlEscape(RecentDocumentExec(paths_));
  // The name must stay the first attribute and in double quotes: this method and
  // ClearRecentDocuments find our record by searching for exactly that beginning.
  const std::string record = "<bookmark:application name=\"" + app + "\" exec=\"" + exec + "\" modified=\"" + now +
                             "\" count=\"1\"/>";
  // A document already listed keeps its entry as other programs wrote it: only its times and our
  // own application's record (its count, time and command) change, or our record joins theirs.
  for (const BookmarkRange& range : FindBookmarks(text)) {
    // Only the start tag is searched, so an address inside the entry's children cannot match. The
    // quotes in href make the match whole: /a does not match /a.txt.
    if (text.substr(range.begin, text.find('>', range.begin) - range.begin).find(href) == std::string::npos) continue;
    const size_t end = range.end;
    // The closing quote keeps an application named App from matching a record of App2.
    const std::string ours = "<bookmark:application name=\"" + app + "\"";
    const size_t own = text.substr(range.begin, end - range.begin).find(ours);
    if (own != std::string::npos) {
      const size_t at = range.begin + own;
      // A missing or unreadable count gives 0 and a negative one is raised to 0, so the new count
      // is at least 1; a count of 4 becomes 5.
      const long count = std::strtol(TagAttribute(text, at, "count").c_str(), nullptr, 10);
      SetTagAttribute(&text, at, "count", std::to_string(std::max(count, 0L) + 1));
      SetTagAttribute(&text, at, "modified", now);
      SetTagAttribute(&text, at, "exec", exec);
    } else if (const size_t list = text.substr(range.begin, end - range.begin).find("</bookmark:applications>");
               list != std::string::npos) {
      // Goes just before the closing tag, after the records of other programs. The cases from here
      // on try the innermost container first and build only the levels the entry lacks.
      text.insert(range.begin + list, record);
    } else if (const size_t metadata = text.substr(range.begin, end - range.begin).find("</metadata>");
               metadata != std::string::npos) {
      text.insert(range.begin + metadata, "<bookmark:applications>" + record + "</bookmark:applications>");
    } else if (text.compare(end - 2, 2, "/>") == 0) {
      // A bare entry: opened, with our record inside.
      text.replace(end - 2, 2, "><info><metadata owner=\"http://freedesktop.org\"><bookmark:applications>" + record +
                                   "</bookmark:applications></metadata></info></bookmark>");
    } else {
      text.insert(end - std::string_view("</bookmark>").size(),
                  "<info><metadata owner=\"http://freedesktop.org\"><bookmark:applications>" + record +
                      "</bookmark:applications></metadata></info>");
    }
    // The times come last because the edits above lie after the start tag, so range.begin still
    // points at it. The loop returns after this entry, since the remaining ranges no longer fit
    // the changed text.
    SetTagAttribute(&text, range.begin, "modified", now);
    SetTagAttribute(&text, range.begin, "visited", now);
    WriteRecentDocuments(paths_.recent_documents_file, text);
    return;
  }
  const std::string element = "  <bookmark " + href + " added=\"" + now + "\" modified=\"" + now + "\" visited=\"" +
                              now +
                              "\">\n    <info>\n      <metadata owner=\"http://freedesktop.org\">\n"
                              "        <mime:mime-type type=\"" +
                              XmlEscape(GetMimeTypeForFile(absolute.empty() ? path : absolute)) + "\"/>\n"
                              "        <bookmark:applications>\n          " + record +
                              "\n        </bookmark:applications>\n      </metadata>\n    </info>\n"
                              "  </bookmark>\n";
  // The last closing tag is taken, so the new element becomes the final entry of the list.
  text.insert(text.rfind("</xbel>"), element);
  WriteRecentDocuments(paths_.recent_documents_file, text);
}

void AppShell::ClearRecentDocuments() {
  std::string text;
  if (paths_.recent_documents_file.empty() || !base::ReadFileToString(paths_.recent_documents_file, &text)) return;
  const std::string ours = "<bookmark:application name=\"" + XmlEscape(paths_.application_name) + "\"";
  std::vector<BookmarkRange> ranges = FindBookmarks(text);
  bool changed = false;
  // Our record leaves each entry; an entry no other program lists any more leaves the file.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    const size_t own = text.substr(it->begin, it->end - it->begin).find(ours);
    if (own == std::string::npos) continue;
    changed = true;
    const size_t at = it->begin + own;
    const size_t tag_end = text.find('>', at);
    size_t record_end = tag_end + 1;
    // A self-closing record ends with its tag. Otherwise it runs to its closing tag, but only if
    // that lies within this entry; a later one belongs to another entry, and then just the start
    // tag is taken.
    if (text[tag_end - 1] != '/') {
      const size_t close = text.find("</bookmark:application>", tag_end);
      record_end = close == std::string::npos || close > it->end ? tag_end + 1
                                                                  : close + std::string_view("</bookmark:application>").size();
    }
    // The indentation and the line break before the record go with it, so that no blank line is
    // left behind.
    size_t record_begin = at;
    while (record_begin > it->begin && (text[record_begin - 1] == ' ' || text[record_begin - 1] == '\t')) --record_begin;
    if (record_begin > it->begin && text[record_begin - 1] == '\n') --record_begin;
    text.erase(record_begin, record_end - record_begin);
    // The entry's end moves back by what was erased: with an end of 300 and 80 bytes gone, it is
    // 220.
    const size_t end = it->end - (record_end - record_begin);
    // The trailing space tells another program's record from the enclosing <bookmark:applications>
    // element, which stays behind when it is empty.
    if (text.substr(it->begin, end - it->begin).find("<bookmark:application ") != std::string::npos) continue;
    size_t erase_end = end;
    if (erase_end < text.size() && text[erase_end] == '\n') ++erase_end;
    size_t begin = it->begin;
    while (begin > 0 && text[begin - 1] == ' ') --begin;
    text.erase(begin, erase_end - begin);
  }
  if (changed) WriteRecentDocuments(paths_.recent_documents_file, text);
}

void AppShell::SetAppUserModelId(const std::u16string& id) {
  MutableState()[kAppUserModelIdKey] = base::Utf16ToUtf8(id);
  SaveState();
}

std::u16string AppShell::GetAppUserModelId() {
  std::u16string id;
  if (GetExplicitAppUserModelId(&id)) return id;
  return base::Utf8ToUtf16("brontile." + paths_.application_name);
}

// An empty stored id counts as none, so setting an empty id returns GetAppUserModelId to its
// default of brontile. and the application name. The output is left untouched when the result is
// false.
bool AppShell::GetExplicitAppUserModelId(std::u16string* out) {
  const Json::Value& id = state()[kAppUserModelIdKey];
  if (!id.isString() || id.asString().empty()) return false;
  *out = base::Utf8ToUtf16(id.asString());
  return true;
}

// One entry serves every scheme of the application, and its name is also what xdg-mime answers and
// what mimeapps.list holds. Setting, querying and removing must therefore all take it from here.
std::string AppShell::HandlerEntryName() const {
  return SafeFileStem(base::Utf8ToUtf16(paths_.application_name)) + ".desktop";
}

bool AppShell::IsDesktopDefaultHandler(const std::string& scheme, const ProtocolClient& client) {
  // The answer names only an entry file, so it is not enough alone: the entry must also run
  // exactly this client's command and list the scheme's type. The same application with other
  // arguments is not a match.
  std::optional<std::string> handler = RunXdgMime({"query", "default", SchemeHandlerType(scheme)});
  if (!handler || *handler != HandlerEntryName()) return false;
  std::string text;
  if (!base::ReadFileToString(paths_.applications_directory.Append(HandlerEntryName()), &text, kMaxDesktopEntrySize))
    return false;
  std::optional<DesktopEntry> entry = ReadDesktopEntry(text);
  return entry && entry->command == ClientCommand(client) &&
         std::find(entry->mime_types.begin(), entry->mime_types.end(), SchemeHandlerType(scheme)) !=
             entry->mime_types.end();
}

bool AppShell::SetDesktopDefaultHandler(const std::string& scheme, const ProtocolClient& client) {
  const base::FilePath file = paths_.applications_directory.Append(HandlerEntryName());
  DesktopEntry entry;
  std::string text;
  if (base::ReadFileToString(file, &text, kMaxDesktopEntrySize)) {
    // The schemes handled already stay with the entry (the client given now runs them all).
    if (std::optional<DesktopEntry> old = ReadDesktopEntry(text)) entry.mime_types = old->mime_types;
  }
  entry.name = paths_.application_name;
  // The command belongs to the entry and not to a scheme, so registering a second scheme with
  // other arguments changes how the first one is started too.
  entry.command = ClientCommand(client);
  const std::string type = SchemeHandlerType(scheme);
  if (std::find(entry.mime_types.begin(), entry.mime_types.end(), type) == entry.mime_types.end())
    entry.mime_types.push_back(type);
  base::CreateDirectory(paths_.applications_directory);
  if (!base::WriteFileAtomically(file, WriteDesktopEntry(entry))) {
    LOG(ERROR) << "Cannot write the desktop entry " << file;
    return false;
  }
  // Comes after the write, so that the entry named to xdg-mime exists by then. If this step fails,
  // the written entry stays.
  return RunXdgMime({"default", HandlerEntryName(), type}).has_value();
}

bool AppShell::RemoveDesktopDefaultHandler(const std::string& scheme) {
  const std::string type = SchemeHandlerType(scheme);
  // xdg-mime has no way to unset a default: the line goes from the default-application list.
  std::string list;
  if (!paths_.mime_apps_file.empty() && base::ReadFileToString(paths_.mime_apps_file, &list)) {
    std::string kept;
    bool in_defaults = false;
    bool changed = false;
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      std::string line = list.substr(start, end - start);
      start = end + 1;
      // Each section header switches the flag, so the same type under another header, such as
      // added associations, is left alone.
      if (!line.empty() && line[0] == '[') in_defaults = line.rfind("[Default Applications]", 0) == 0;
      // The equals sign makes the type match whole: x-scheme-handler/foo does not match a line for
      // x-scheme-handler/foobar.
      if (in_defaults && line.rfind(type + "=", 0) == 0) {
        // Our entry leaves the line; other applications named there stay.
        std::string rest;
        std::string value = line.substr(type.size() + 1);
        // Splits at semicolons and drops empty names. With our entry mine.desktop, the value
        // other.desktop;mine.desktop; becomes other.desktop;.
        for (size_t from = 0; from < value.size();) {
          size_t semicolon = value.find(';', from);
          if (semicolon == std::string::npos) semicolon = value.size();
          std::string name = value.substr(from, semicolon - from);
          if (!name.empty() && name != HandlerEntryName()) rest += name + ";";
          from = semicolon + 1;
        }
        changed = true;
        // With no application left, the whole line is dropped instead of being kept with an empty
        // value.
        if (rest.empty()) continue;
        line = type + "=" + rest;
      }
      // Other lines are copied as they were, except that a last line without a line break gains
      // one.
      kept += line + "\n";
    }
    if (changed && !base::WriteFileAtomically(paths_.mime_apps_file, kept)) {
      LOG(ERROR) << "Cannot write " << paths_.mime_apps_file;
      return false;
    }
  }
  const base::FilePath file = paths_.applications_directory.Append(HandlerEntryName());
  std::string text;
  // With no entry, or one that cannot be parsed, there is no type to take out, and the removal
  // counts as done.
  if (!base::ReadFileToString(file, &text, kMaxDesktopEntrySize)) return true;
  std::optional<DesktopEntry> entry = ReadDesktopEntry(text);
  if (!entry) return true;
  std::erase(entry->mime_types, type);
  // The entry goes only with its last type; while others remain it is rewritten, so their schemes
  // keep working.
  if (entry->mime_types.empty()) return base::DeleteFile(file);
  return base::WriteFileAtomically(file, WriteDesktopEntry(*entry));
}

bool AppShell::IsDefaultProtocolClient(const std::string& scheme, const ProtocolClient& given) {
  if (!IsValidScheme(scheme)) return false;
  const ProtocolClient client = ResolvedClient(paths_, given);
  // With an applications directory the desktop's answer decides and the state file is not asked.
  // Only without one does the stored client count, and then its path and its arguments in order
  // must all be equal.
  if (!paths_.applications_directory.empty()) return IsDesktopDefaultHandler(scheme, client);
  const Json::Value& entry = state()[kProtocolClientsKey][scheme];
  return entry.isObject() && entry == ProtocolClientToJson(client);
}

bool AppShell::SetAsDefaultProtocolClient(const std::string& scheme, const ProtocolClient& given) {
  if (!IsValidScheme(scheme)) return false;
  const ProtocolClient client = ResolvedClient(paths_, given);
  // The desktop comes first: if it refuses, the state file does not record a client that was never
  // registered.
  if (!paths_.applications_directory.empty() && !SetDesktopDefaultHandler(scheme, client)) return false;
  MutableState()[kProtocolClientsKey][scheme] = ProtocolClientToJson(client);
  return SaveState();
}

bool AppShell::RemoveAsDefaultProtocolClient(const std::string& scheme, const ProtocolClient& given) {
  if (!IsValidScheme(scheme)) return false;
  const ProtocolClient client = ResolvedClient(paths_, given);
  // A client that is not the default has nothing to give up, so this succeeds without changing
  // anything. It also keeps one client from removing the registration of another.
  if (!IsDefaultProtocolClient(scheme, client)) return true;
  if (!paths_.applications_directory.empty() && !RemoveDesktopDefaultHandler(scheme)) return false;
  MutableState()[kProtocolClientsKey].removeMember(scheme);
  return SaveState();
}

std::optional<ProtocolClient> AppShell::GetProtocolClient(const std::string& url) {
  std::string scheme = SchemeOf(url);
  if (scheme.empty()) return std::nullopt;
  // Answers from the state file alone, so a handler registered on the desktop by other means is
  // not found here.
  const Json::Value& entry = state()[kProtocolClientsKey][scheme];
  if (!entry.isObject() || !entry["path"].isString()) return std::nullopt;
  ProtocolClient client;
  client.path = base::FilePath(entry["path"].asString());
  for (const Json::Value& argument : entry["args"])
    if (argument.isString()) client.arguments.push_back(base::Utf8ToUtf16(argument.asString()));
  return client;
}

std::u16string AppShell::GetApplicationNameForProtocol(const std::string& url) {
  if (!GetProtocolClient(url)) return std::u16string();
  return base::Utf8ToUtf16(paths_.application_name);
}

bool AppShell::SetBadgeCount(std::optional<int32_t> count, const std::string& text) {
  // No count and a count of 0 are different: the first is stored as null, the second as 0. The
  // badge object is replaced as a whole, so a text from an earlier call disappears when none is
  // given now.
  if (count && *count < 0) return false;
  Json::Value badge(Json::objectValue);
  badge["count"] = count ? Json::Value(*count) : Json::Value(Json::nullValue);
  if (!text.empty()) badge["text"] = text;
  MutableState()[kBadgeKey] = badge;
  return SaveState();
}

// Reading and writing both find the entry through this, so a login item set under a name is found
// again only under that name. An empty name stands for the application's.
base::FilePath AppShell::AutostartFileFor(const std::u16string& name) const {
  return paths_.autostart_directory.Append(
      SafeFileStem(name.empty() ? base::Utf8ToUtf16(paths_.application_name) : name) + ".desktop");
}

LoginItemSettings AppShell::GetLoginItemSettings(const LoginItemSettings& options) {
  // Starts from the caller's options so that the name, path and arguments asked about are
  // returned, then resets the fields that report what was found.
  LoginItemSettings settings = options;
  const std::vector<std::string> command = LoginItemCommand(paths_, options);
  const std::string& program = command[0];
  settings.open_at_login = false;
  settings.open_as_hidden = false;
  const LoginStart start = GetLoginStart();
  settings.opened_at_login = start.opened_at_login;
  settings.opened_as_hidden = start.opened_as_hidden;
  settings.launch_items.clear();
  settings.executable_will_launch_at_login = false;
  if (paths_.autostart_directory.empty()) return settings;
  const base::FilePath own = AutostartFileFor(options.name);
  std::vector<base::FilePath> files = base::ListDirectory(paths_.autostart_directory);
  // Gives launch_items a fixed order by path, whatever order the directory listing has.
  std::sort(files.begin(), files.end());
  for (const base::FilePath& file : files) {
    if (file.Extension() != ".desktop") continue;
    std::string text;
    if (!base::ReadFileToString(file, &text, kMaxDesktopEntrySize)) continue;
    std::optional<DesktopEntry> entry = ReadDesktopEntry(text);
    // Any entry that starts the same program is listed as a launch item, whatever its file name or
    // arguments; only the entry in our own file can set open_at_login below.
    if (!entry || entry->command.empty() || entry->command[0] != program) continue;
    // When there is no older form, the nullopt on the right equals no command, so that comparison
    // is simply false.
    if (file == own && (entry->command == command || entry->command == OlderLoginItemCommand(paths_, options))) {
      settings.open_at_login = entry->enabled;
      settings.open_as_hidden = entry->open_as_hidden;
      // An entry an older version wrote (one that started the executable alone, or without telling
      // the application it starts at login) is written again as this version writes it, keeping
      // what it held.
      if (entry->command != command || !entry->marks_login_start) {
        // Done before the launch item is built, so the item below shows the arguments now in use.
        // A failed write is logged and does not change the answer.
        entry->command = command;
        if (!base::WriteFileAtomically(file, WriteDesktopEntry(*entry)))
          LOG(ERROR) << "Cannot write the autostart entry " << file;
      }
    }
    LaunchItemEntry item;
    item.name = base::Utf8ToUtf16(file.RemoveExtension().BaseName().value());
    item.path = base::Utf8ToUtf16(entry->command[0]);
    item.scope = base::Utf8ToUtf16(kLaunchItemScope);
    // Starts at 1, as element 0 is the program already given as the path.
    for (size_t i = 1; i < entry->command.size(); ++i) item.arguments.push_back(base::Utf8ToUtf16(entry->command[i]));
    item.enabled = entry->enabled;
    // True if at least one listed entry is enabled, even one that is not our own.
    settings.executable_will_launch_at_login |= item.enabled;
    settings.launch_items.push_back(std::move(item));
  }
  return settings;
}

bool AppShell::SetLoginItemSettings(const LoginItemSettings& settings) {
  if (paths_.autostart_directory.empty()) return false;
  const base::FilePath file = AutostartFileFor(settings.name);
  // Turning the item off deletes its file, and having no file counts as success. An entry that
  // should stay but not run is written with enabled set to false instead.
  if (!settings.open_at_login) return !base::PathExists(file) || base::DeleteFile(file);
  DesktopEntry entry;
  entry.name = settings.name.empty() ? paths_.application_name : base::Utf16ToUtf8(settings.name);
  entry.command = LoginItemCommand(paths_, settings);
  entry.enabled = settings.enabled;
  entry.open_as_hidden = settings.open_as_hidden;
  base::CreateDirectory(paths_.autostart_directory);
  if (!base::WriteFileAtomically(file, WriteDesktopEntry(entry))) {
    LOG(ERROR) << "Cannot write the autostart entry " << file;
    return false;
  }
  return true;
}

void AppShell::ShowAboutPanel(const Json::Value& options) {
  // Options that are not an object are stored as an empty one, so readers of the state can rely on
  // its kind.
  MutableState()[kAboutPanelKey] = options.isObject() ? options : Json::Value(Json::objectValue);
  SaveState();
}

void AppShell::SendEmojiPanelKeys() {
  Json::Value& keys = MutableState()[kEmojiPanelKey];
  // A missing or damaged member becomes an empty list first. The codes are then added at the end
  // in this order, so two calls leave four numbers.
  if (!keys.isArray()) keys = Json::Value(Json::arrayValue);
  for (int code : {91, 190}) keys.append(code);
  SaveState();
}

// Replaces the whole list; an empty one clears the tasks by storing an empty array.
bool AppShell::SetUserTasks(const std::vector<UserTaskEntry>& tasks) {
  Json::Value list(Json::arrayValue);
  for (const UserTaskEntry& task : tasks) list.append(UserTaskToJson(task));
  MutableState()[kUserTasksKey] = list;
  return SaveState();
}

}  // namespace platform
