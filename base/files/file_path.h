// A file-system path. On Linux the value is the path's bytes, normally UTF-8; FromUtf16/AsUtf16 are
// the one place where paths meet UTF-16 text (Windows-facing callers). Only '/' separates components.
#ifndef BRONTILE_BASE_FILES_FILE_PATH_H_
#define BRONTILE_BASE_FILES_FILE_PATH_H_

#include <compare>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class FilePath {
 public:
  static constexpr char kSeparator = '/';
  static constexpr char kExtensionSeparator = '.';

  FilePath() = default;
  explicit FilePath(std::string_view path) : path_(path) {}
  static FilePath FromUtf8(std::string_view utf8) { return FilePath(utf8); }
  static FilePath FromUtf16(std::u16string_view utf16);
  static FilePath FromStd(const std::filesystem::path& path) { return FilePath(path.native()); }

  const std::string& value() const { return path_; }
  std::string AsUtf8() const { return path_; }
  // Bytes that are not UTF-8 become U+FFFD.
  std::u16string AsUtf16() const;
  std::filesystem::path ToStd() const { return std::filesystem::path(path_); }
  bool empty() const { return path_.empty(); }
  void clear() { path_.clear(); }

  bool IsAbsolute() const { return !path_.empty() && path_[0] == kSeparator; }
  bool EndsWithSeparator() const { return !path_.empty() && path_.back() == kSeparator; }

  // "/a/b" -> "/a"; "a" -> "."; "/" -> "/"; "/a/b/" -> "/a".
  FilePath DirName() const;
  // "/a/b" -> "b"; "/a/b/" -> "b"; "/" -> "/".
  FilePath BaseName() const;
  // The components: "/a/b" -> {"/", "a", "b"}.
  std::vector<std::string> GetComponents() const;

  // Joins a relative component; an empty component leaves the path unchanged. Appending an
  // absolute path is a programming error (CHECK). ".." components are kept as given: for names
  // from outside use AppendRelativeSafely.
  FilePath Append(std::string_view component) const;
  // Append for untrusted names: nothing when `component` is empty, absolute, or has a ".."
  // component, so the result always lies under this path.
  std::optional<FilePath> AppendRelativeSafely(std::string_view component) const;
  FilePath Append(const FilePath& component) const { return Append(component.value()); }
  FilePath AppendAscii(std::string_view component) const { return Append(component); }
  FilePath operator/(std::string_view component) const { return Append(component); }

  // True when `child` lies under this path (component-wise; "/a" is a parent of "/a/b", not of "/ab").
  bool IsParent(const FilePath& child) const;
  // True when some component is "..".
  bool ReferencesParent() const;

  // The last extension with its dot: "a/b.tar.gz" -> ".gz"; "" when there is none. A leading dot
  // (".bashrc") is part of the name, not an extension.
  std::string Extension() const;
  FilePath RemoveExtension() const;
  // `extension` with or without its leading dot; empty removes the extension.
  FilePath ReplaceExtension(std::string_view extension) const;
  FilePath AddExtension(std::string_view extension) const;
  // "a/b" -> "a/b (1)"-style names: inserts `suffix` before the extension.
  FilePath InsertBeforeExtension(std::string_view suffix) const;

  FilePath StripTrailingSeparators() const;

  auto operator<=>(const FilePath&) const = default;
  bool operator==(const FilePath&) const = default;

 private:
  std::string path_;
};

std::ostream& operator<<(std::ostream& out, const FilePath& path);

}  // namespace base

#endif  // BRONTILE_BASE_FILES_FILE_PATH_H_
