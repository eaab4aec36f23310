/*
 * Path arithmetic on strings alone: nothing here touches the file system, so symbolic links and
 * ".." are not resolved. DirName, BaseName and the extension methods first drop trailing
 * separators through StrippedEnd, which makes "/a/b/" and "/a/b" answer alike. GetComponents feeds
 * IsParent and ReferencesParent, while the extension methods build on BaseName and ExtensionDot.
 * Results are new values; the path itself stays unchanged.
 */
#include "base/files/file_path.h"

#include "base/logging.h"
#include "base/strings/utf.h"

namespace base {
namespace {

// Index one past the last non-separator character, keeping a leading "/" of an all-separator path.
size_t StrippedEnd(const std::string& p) {
  // "/a//" gives 2 and "///" gives 1; an empty path gives 0.
  size_t end = p.size();
  while (end > 1 && p[end - 1] == FilePath::kSeparator) --end;
  return end;
}

// Where the extension's dot is in the base name, or npos.
size_t ExtensionDot(const std::string& base) {
  if (base == "." || base == "..") return std::string::npos;
  size_t dot = base.rfind(FilePath::kExtensionSeparator);
  // A final dot still counts: "a." gives index 1 and so the extension ".".
  if (dot == std::string::npos || dot == 0) return std::string::npos;
  return dot;
}

}  // namespace

FilePath FilePath::FromUtf16(std::u16string_view utf16) { return FilePath(Utf16ToUtf8(utf16)); }

std::u16string FilePath::AsUtf16() const { return Utf8ToUtf16(path_); }

FilePath FilePath::StripTrailingSeparators() const { return FilePath(path_.substr(0, StrippedEnd(path_))); }

FilePath FilePath::DirName() const {
  std::string p = path_.substr(0, StrippedEnd(path_));
  size_t slash = p.rfind(kSeparator);
  if (slash == std::string::npos) return FilePath(".");
  if (slash == 0) return FilePath("/");
  // Repeated separators before the last name go too: in "/a//b" the last slash is at 3, end drops
  // to 2, and the result is "/a".
  size_t end = slash;
  while (end > 1 && p[end - 1] == kSeparator) --end;
  return FilePath(p.substr(0, end));
}

FilePath FilePath::BaseName() const {
  std::string p = path_.substr(0, StrippedEnd(path_));
  // Without this the root's slash at 0 would leave an empty name.
  if (p == "/") return FilePath("/");
  size_t slash = p.rfind(kSeparator);
  return FilePath(slash == std::string::npos ? p : p.substr(slash + 1));
}

std::vector<std::string> FilePath::GetComponents() const {
  std::vector<std::string> out;
  // The root is a component of its own, which keeps "/a" from matching a relative "a" in IsParent.
  if (IsAbsolute()) out.emplace_back("/");
  size_t pos = 0;
  while (pos < path_.size()) {
    size_t next = path_.find(kSeparator, pos);
    if (next == std::string::npos) next = path_.size();
    if (next > pos) out.push_back(path_.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

FilePath FilePath::Append(std::string_view component) const {
  if (component.empty()) return *this;
  FilePath part(component);
  CHECK(!part.IsAbsolute()) << "appending an absolute path: " << component;
  // A "." base is dropped, so DirName of a bare name followed by Append gives "name" back and not
  // "./name".
  if (path_.empty() || path_ == ".") return part;
  std::string out = path_;
  if (!EndsWithSeparator()) out += kSeparator;
  out += component;
  return FilePath(out);
}

std::optional<FilePath> FilePath::AppendRelativeSafely(std::string_view component) const {
  FilePath part(component);
  if (part.empty() || part.IsAbsolute() || part.ReferencesParent()) return std::nullopt;
  return Append(component);
}

bool FilePath::IsParent(const FilePath& child) const {
  std::vector<std::string> mine = GetComponents();
  std::vector<std::string> theirs = child.GetComponents();
  // A path is not its own parent, and an empty path is the parent of nothing.
  if (mine.empty() || theirs.size() <= mine.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i)
    if (mine[i] != theirs[i]) return false;
  return true;
}

bool FilePath::ReferencesParent() const {
  for (const std::string& c : GetComponents())
    if (c == "..") return true;
  return false;
}

std::string FilePath::Extension() const {
  std::string base = BaseName().value();
  size_t dot = ExtensionDot(base);
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

FilePath FilePath::RemoveExtension() const {
  std::string ext = Extension();
  std::string p = path_.substr(0, StrippedEnd(path_));
  // The extension ends the stripped path, so its length can be cut from the end: "a/b.gz/" becomes
  // "a/b".
  return FilePath(p.substr(0, p.size() - ext.size()));
}

FilePath FilePath::AddExtension(std::string_view extension) const {
  if (extension.empty() || extension == ".") return *this;
  std::string p = path_.substr(0, StrippedEnd(path_));
  // Avoids a doubled dot: "a" and "a." both become "a.gz" when given "gz".
  if (extension[0] != kExtensionSeparator && (p.empty() || p.back() != kExtensionSeparator)) p += '.';
  p += extension;
  return FilePath(p);
}

FilePath FilePath::ReplaceExtension(std::string_view extension) const {
  return RemoveExtension().AddExtension(extension);
}

FilePath FilePath::InsertBeforeExtension(std::string_view suffix) const {
  std::string ext = Extension();
  return FilePath(RemoveExtension().value() + std::string(suffix) + ext);
}

std::ostream& operator<<(std::ostream& out, const FilePath& path) { return out << path.value(); }

}  // namespace base
