// The desktop shell as the application object sees it: recent documents, the application's
// model id, protocol clients, the badge, the about panel, login items, the taskbar's user tasks
// and jump lists.
//
// Recent documents go to the freedesktop recently-used list, login items are autostart entries
// of the session, protocol clients the application's desktop entry registered with xdg-mime; the
// rest has no common desktop counterpart and is kept in a JSON state file (normally "shell.json"
// in the user-data directory, which records protocol clients too) where users and tests can read it.
// Main thread only.
#ifndef BRONTILE_PLATFORM_SHELL_APP_SHELL_H_
#define BRONTILE_PLATFORM_SHELL_APP_SHELL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/files/file_path.h"
#include "platform/shell/shell_records.h"

namespace platform {

struct AppShellPaths {
  // The JSON state file.
  base::FilePath state_file;
  // The recently-used list ($XDG_DATA_HOME/recently-used.xbel).
  base::FilePath recent_documents_file;
  // The session's autostart directory ($XDG_CONFIG_HOME/autostart).
  base::FilePath autostart_directory;
  // The user's desktop entries ($XDG_DATA_HOME/applications), where a protocol client's entry goes,
  // and the default-application list ($XDG_CONFIG_HOME/mimeapps.list) that `xdg-mime default`
  // writes. Without the directory, protocol clients are kept in the state file only.
  base::FilePath applications_directory;
  base::FilePath mime_apps_file;
  // The running executable and the application's name, the defaults of protocol clients and
  // login items.
  base::FilePath executable;
  std::string application_name;
  // What follows the executable on a command line that starts this same application: the folder,
  // archive or script the command line named (absolute); none for an application that ships
  // with the executable.
  std::vector<std::string> launch_arguments;
};

// The default paths of the running user's session.
AppShellPaths GetDefaultAppShellPaths(const base::FilePath& user_data_directory, const base::FilePath& executable,
                                      std::string application_name);

// A protocol client: the program that opens the scheme's URLs and its arguments.
// The program a scheme's URLs open in and its arguments (the URL follows them); without a program,
// this application: the executable with the folder, archive or script it runs, then the arguments.
struct ProtocolClient {
  base::FilePath path;
  std::vector<std::u16string> arguments;
};

class AppShell;

// The jump list of one application model id, edited in transactions.
class JumpList {
 public:
  JumpList(AppShell* shell, std::u16string app_id) : shell_(shell), app_id_(std::move(app_id)) {}

  // Starts editing. The list lets the application show at least `min_slots` items; `removed`
  // gets the items the user took off the list (both outputs optional).
  bool BeginTransaction(int32_t* min_slots = nullptr, std::vector<JumpListItem>* removed = nullptr);
  void AbortTransaction();
  // Checks the categories and keeps them for the commit: a result code of JumpListResult.
  int32_t AppendCategories(const std::vector<JumpListCategory>& categories);
  bool CommitTransaction();
  bool Delete();

 private:
  AppShell* shell_;
  std::u16string app_id_;
  bool in_transaction_ = false;
  std::vector<JumpListCategory> pending_;
};

class AppShell {
 public:
  explicit AppShell(AppShellPaths paths);
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;
  ~AppShell();

  const AppShellPaths& paths() const { return paths_; }

  // The recently-used list: a document is added once. A repeat, or a document another program
  // listed, updates the entry's times and this application's record (its count) and keeps every
  // other program's record as written. Clearing takes this application's records out and drops
  // the entries no other program lists.
  void AddRecentDocument(const base::FilePath& path);
  void ClearRecentDocuments();

  void SetAppUserModelId(const std::u16string& id);
  // The id set, else one made from the application's name.
  std::u16string GetAppUserModelId();
  // The id set explicitly; false when none was.
  bool GetExplicitAppUserModelId(std::u16string* out);

  // With an applications directory, a client is the desktop's default handler of
  // "x-scheme-handler/<scheme>": the application's desktop entry (<name>.desktop, Exec with %u)
  // registered with `xdg-mime default` and read back with `xdg-mime query default`; removal takes
  // the scheme off both. A scheme that is not one (RFC 3986: a letter, then letters, digits, "+",
  // "-", ".") is refused, as is a failing xdg-mime. The state file keeps the client as well.
  bool IsDefaultProtocolClient(const std::string& scheme, const ProtocolClient& client);
  bool SetAsDefaultProtocolClient(const std::string& scheme, const ProtocolClient& client);
  bool RemoveAsDefaultProtocolClient(const std::string& scheme, const ProtocolClient& client);
  // The registered client of the URL's scheme: its program and the application's name; nothing
  // when none is registered.
  std::optional<ProtocolClient> GetProtocolClient(const std::string& url);
  std::u16string GetApplicationNameForProtocol(const std::string& url);

  // Empty shows a plain badge with no number. False when the count is negative. `text` is what
  // the badge shows (kept with the count when not empty).
  bool SetBadgeCount(std::optional<int32_t> count, const std::string& text = std::string());

  // The settings of the entry that `options` names (its name, program and arguments); the
  // launch items list every entry of the autostart directory that starts the same program.
  LoginItemSettings GetLoginItemSettings(const LoginItemSettings& options);
  // Writes (open at login) or removes the entry. False when the directory cannot be written.
  bool SetLoginItemSettings(const LoginItemSettings& settings);

  // The about panel shows the options given last; the state file records what it showed.
  void ShowAboutPanel(const Json::Value& options);
  // Synthesised key input for the character picker (key codes 91 and 190); recorded.
  void SendEmojiPanelKeys();

  bool SetUserTasks(const std::vector<UserTaskEntry>& tasks);

  std::unique_ptr<JumpList> OpenJumpList(const std::u16string& app_id) {
    return std::make_unique<JumpList>(this, app_id);
  }

  // The state file's content (read once, kept up to date).
  const Json::Value& state();

 private:
  friend class JumpList;
  Json::Value& MutableState();
  bool SaveState();
  base::FilePath AutostartFileFor(const std::u16string& name) const;
  // The application's handler entry: "<name>.desktop" in the applications directory.
  std::string HandlerEntryName() const;
  bool IsDesktopDefaultHandler(const std::string& scheme, const ProtocolClient& client);
  bool SetDesktopDefaultHandler(const std::string& scheme, const ProtocolClient& client);
  bool RemoveDesktopDefaultHandler(const std::string& scheme);

  AppShellPaths paths_;
  std::optional<Json::Value> state_;
};

// Serialisation of the records for the state file.
Json::Value JumpListItemToJson(const JumpListItem& item);
std::optional<JumpListItem> JumpListItemFromJson(const Json::Value& value);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_APP_SHELL_H_
