/*
 * Finds a theme image for a file in two stages: the file's name is matched against the glob lists
 * of the XDG data directories to get a MIME type, then the type becomes a list of icon names to
 * look up in the themes under the same directories. The file's contents are never read. The search
 * goes by name first, then data directory, then theme, so a specific icon in a late directory
 * beats a generic one in an early directory. Nothing is cached; each lookup goes back to the
 * environment and the disk.
 */
#include "platform/icon/icon_theme.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/strings/string_util.h"
#include "platform/shell_folders.h"

namespace platform {
namespace {

constexpr size_t kMaxGlobsFileSize = 4 * 1024 * 1024;
// In order of preference: within one data directory, an earlier theme that has the icon at any
// size wins over a later one with a closer size.
constexpr const char* kThemes[] = {"hicolor", "Adwaita", "gnome"};

// $XDG_DATA_HOME, then $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<base::FilePath> DataDirectories() {
  std::vector<base::FilePath> directories;
  base::FilePath home = GetXdgDataHome();
  if (!home.empty()) directories.push_back(home);
  std::optional<std::string> dirs = base::GetEnv("XDG_DATA_DIRS");
  std::string_view rest = dirs && !dirs->empty() ? std::string_view(*dirs) : "/usr/local/share:/usr/share";
  std::string owned(rest);
  rest = owned;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // Empty and relative entries are dropped: "/a::b:/c" gives "/a" and "/c".
    if (!entry.empty() && entry[0] == '/') directories.emplace_back(entry);
    // The last entry has no colon, so everything left is removed and the loop ends.
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  return directories;
}

// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The size of an icon directory named "48x48" or "48x48@2"; none for "scalable" and others.
std::optional<int32_t> DirectorySize(const std::string& name) {
  size_t x = name.find('x');
  if (x == std::string::npos || x == 0) return std::nullopt;
  int32_t size = 0;
  for (size_t i = 0; i < x; ++i) {
    // The limit is tested before the multiplication, so the value never passes 100000 * 10 + 9 and
    // cannot overflow.
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || size > 100000) return std::nullopt;
    size = size * 10 + (name[i] - '0');
  }
  return size;
}

}  // namespace

std::string GetMimeTypeForFile(const base::FilePath& path) {
  if (base::DirectoryExists(path)) return "inode/directory";
  const std::string name = Lower(path.BaseName().value());
  std::string best_type;
  size_t best_length = 0;
  int best_weight = -1;
  for (const base::FilePath& directory : DataDirectories()) {
    std::string text;
    if (!base::ReadFileToString(directory.Append("mime/globs2"), &text, kMaxGlobsFileSize)) continue;
    for (std::string_view line : base::SplitStringView(text, '\n')) {
      if (line.empty() || line[0] == '#') continue;
      // weight:type:glob[:flags]
      size_t first = line.find(':');
      size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
      // A line needs both colons: "50:text/plain:*.txt" splits into weight 50, type "text/plain"
      // and glob "*.txt".
      if (second == std::string_view::npos) continue;
      std::string_view glob = line.substr(second + 1);
      glob = glob.substr(0, glob.find(':'));
      // Only plain suffix globs are used; literal names and patterns such as "*.[ch]" are passed
      // over. The wildcard search starts at 1 to step over the leading star.
      if (glob.size() < 2 || glob.substr(0, 2) != "*." || glob.find_first_of("*?[", 1) != std::string_view::npos)
        continue;
      std::string suffix = Lower(std::string(glob.substr(1)));
      // The name must be longer than the suffix, so a file called just ".txt" does not match
      // "*.txt".
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      int weight = std::atoi(std::string(line.substr(0, first)).c_str());
      // Length counts before weight: for "a.tar.gz", ".tar.gz" (7) beats ".gz" (3) whatever their
      // weights. On a full tie the earlier line stays.
      if (suffix.size() > best_length || (suffix.size() == best_length && weight > best_weight)) {
        best_type = std::string(line.substr(first + 1, second - first - 1));
        best_length = suffix.size();
        best_weight = weight;
      }
    }
    // The first directory with a match decides, even if a later one has a longer suffix.
    if (!best_type.empty()) break;
  }
  return best_type.empty() ? "application/octet-stream" : best_type;
}

// For "text/plain" the list is "text-plain", "text-x-generic", "application-x-generic", "unknown".
// An application type already has the third name as its own generic one, so it is not added twice.
std::vector<std::string> GetIconNamesForMimeType(const std::string& mime_type) {
  std::vector<std::string> names;
  std::string specific = mime_type;
  std::replace(specific.begin(), specific.end(), '/', '-');
  names.push_back(specific);
  if (mime_type == "inode/directory") names.push_back("folder");
  const std::string media = mime_type.substr(0, mime_type.find('/'));
  names.push_back(media + "-x-generic");
  if (media != "application") names.push_back("application-x-generic");
  names.push_back("unknown");
  return names;
}

base::FilePath FindFileIconPath(const base::FilePath& path, int32_t size) {
  const std::vector<std::string> names = GetIconNamesForMimeType(GetMimeTypeForFile(path));
  const std::vector<base::FilePath> directories = DataDirectories();
  for (const std::string& icon : names) {
    for (const base::FilePath& data : directories) {
      for (const char* theme : kThemes) {
        const base::FilePath theme_dir = data.Append("icons").Append(theme);
        if (!base::DirectoryExists(theme_dir)) continue;
        // The nearest size, a larger one winning a tie (it scales down cleanly).
        base::FilePath best;
        int32_t best_distance = 0;
        int32_t best_size = 0;
        for (const base::FilePath& size_dir : base::ListDirectory(theme_dir)) {
          std::optional<int32_t> dir_size = DirectorySize(size_dir.BaseName().value());
          if (!dir_size) continue;
          const base::FilePath candidate = size_dir.Append("mimetypes").Append(icon + ".png");
          if (!base::PathExists(candidate)) continue;
          int32_t distance = std::abs(*dir_size - size);
          // The empty test comes first because the zero distance means nothing until a candidate
          // is held. For size 40, 32 and 48 are both 8 away and 48 wins.
          if (best.empty() || distance < best_distance || (distance == best_distance && *dir_size > best_size)) {
            best = candidate;
            best_distance = distance;
            best_size = *dir_size;
          }
        }
        if (!best.empty()) return best;
      }
    }
    // The unthemed directory is tried for this name before the search moves on to a more general
    // one.
    const base::FilePath pixmap = base::FilePath("/usr/share/pixmaps").Append(icon + ".png");
    if (base::PathExists(pixmap)) return pixmap;
  }
  return base::FilePath();
}

}  // namespace platform
