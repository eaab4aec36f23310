/*
 * Hands paths to desktop programs and rings the terminal bell. ShowItemInFolder and OpenPathAsync
 * make the path absolute on the calling thread, then leave the blocking work to the thread pool,
 * where RunToSuccess starts a program and waits for its exit code. OpenPathAsync lets
 * CheckPathToOpen decide first and brings the outcome back through a shared string in which empty
 * means success.
 */
#include "platform/shell/desktop_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/logging.h"
#include "base/process/process.h"
#include "base/task/thread_pool.h"
#include "platform/external_open.h"
#include "platform/shell/trash.h"

namespace platform {
namespace {

// Called before a task is posted, so a later change of the working directory cannot redirect a
// relative path. If getcwd fails, the path is returned as given.
std::string AbsolutePathOf(const base::FilePath& path) {
  if (!path.value().empty() && path.value()[0] == '/') return path.value();
  char cwd[4096];
  if (!getcwd(cwd, sizeof(cwd))) return path.value();
  return std::string(cwd) + "/" + path.value();
}

// /a/b.txt gives /a; an item directly under the root, or a path without a slash, gives /.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Runs the program and waits for it; true when it ended with 0.
bool RunToSuccess(const std::vector<std::string>& argv) {
  base::LaunchOptions options;
  options.null_stdin = true;
  base::Process process = base::LaunchProcess(argv, options);
  // The exit code counts only if the launch and the wait both succeeded.
  int code = -1;
  return process.IsValid() && process.WaitForExit(&code) && code == 0;
}

}  // namespace

void ShowItemInFolder(const base::FilePath& path) {
  const std::string item = AbsolutePathOf(path);
  base::PostTaskToThreadPool(
      base::SourceLocation::Current(), base::BindOnce([](std::string item) {
        const std::string url = "file://" + EscapePathForUrl(item);
        // With --print-reply dbus-send waits for the answer, here up to 5000 milliseconds, so an
        // error reply or a missing file manager shows in its exit code and leads to the fallback
        // below.
        if (RunToSuccess({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                          "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1.ShowItems", "array:string:" + url, "string:"}))
          return;
        if (!RunToSuccess({kExternalOpenProgram, FolderOf(item)}))
          LOG(WARNING) << "Cannot show " << item << " in its folder";
      }, item));
}

std::string CheckPathToOpen(const base::FilePath& path) {
  struct stat st;
  if (path.empty() || stat(path.value().c_str(), &st) != 0) return kOpenPathFailedMessage;
  // Directories are answered before the mode test because their execute bits mean search
  // permission and would get them refused.
  if (S_ISDIR(st.st_mode)) return std::string();
  const std::string& text = path.value();
  constexpr std::string_view kLauncher = ".desktop";
  // Any one of the three execute bits is enough, whether or not this user could run the file. With
  // mode 0644, notes.txt passes and app.desktop is refused by its name.
  if (S_ISREG(st.st_mode) && ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ||
                              (text.size() >= kLauncher.size() &&
                               text.compare(text.size() - kLauncher.size(), kLauncher.size(), kLauncher) == 0)))
    return kOpenPathRefusedMessage;
  return std::string();
}

void OpenPathAsync(const base::FilePath& path, base::BoundCallback<void(std::string)> reply) {
  auto result = std::make_shared<std::string>();
  const base::FilePath absolute(AbsolutePathOf(path));
  base::PostTaskAndReplyToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::FilePath path, std::shared_ptr<std::string> result) {
            *result = CheckPathToOpen(path);
            // Nothing is launched unless the check left the text empty.
            if (result->empty() && !RunToSuccess({kExternalOpenProgram, path.value()}))
              *result = kOpenPathFailedMessage;
          },
          absolute, result),
      base::BindOnce(
          [](base::BoundCallback<void(std::string)> reply, std::shared_ptr<std::string> result) {
            if (reply) std::move(reply).Run(*result);
          },
          std::move(reply), result));
}

void Beep() {
  // Writing to /dev/tty keeps the bell out of redirected output. Without a controlling terminal
  // the open fails and nothing happens.
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  const char bell = '\a';
  (void)!write(fd, &bell, 1);
  close(fd);
}

}  // namespace platform
