/*
 * Answers two questions from the shared MIME database: what a file extension's type is called, and
 * which extensions a MIME type has. Both walk the same directory list and parse each directory's
 * globs2 text. The description lookup keeps the heaviest match over the directories, then reads
 * the comment from that type's XML file in the directory that won. The extension lookup gathers
 * matches from every readable directory into one list, so the directory order shapes its result.
 */
#include "platform/file_types.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"

namespace platform {
namespace {

// Where the database lives: $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or
// /usr/local/share:/usr/share), each with "mime/" under it.
std::vector<std::string> MimeDirectories() {
  std::vector<std::string> directories;
  // The user's directory goes in first: on equal weights the description lookup keeps the earlier
  // directory, so a user's entry beats a system one.
  if (std::optional<std::string> home = base::GetEnv("XDG_DATA_HOME"); home && !home->empty())
    directories.push_back(*home);
  else if (std::optional<std::string> user = base::GetEnv("HOME"); user && !user->empty())
    directories.push_back(*user + "/.local/share");
  std::optional<std::string> dirs = base::GetEnv("XDG_DATA_DIRS");
  std::string_view list = dirs && !dirs->empty() ? std::string_view(*dirs) : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    // Empty entries are dropped: "/a::/b" yields "/a" and "/b". Kept, an empty entry would turn
    // into "/mime" at the root.
    const size_t colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    if (!entry.empty()) directories.emplace_back(entry);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  for (std::string& directory : directories) directory += "/mime";
  return directories;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // holds for non-ASCII bytes where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The heaviest type whose glob is exactly "*.<extension>" in one globs2 file ("weight:type:glob"
// lines, with an optional ":flags" after the glob; '#' starts a comment). Case-sensitive globs
// ("cs" among the flags) must match as written.
bool FindTypeInGlobs(const std::string& globs, const std::string& extension, std::string* type, int* weight) {
  const std::string lower_extension = Lower(extension);
  bool found = false;
  size_t start = 0;
  while (start < globs.size()) {
    size_t end = globs.find('\n', start);
    if (end == std::string::npos) end = globs.size();
    std::string_view line(globs.data() + start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const size_t first = line.find(':');
    // A missing first colon is passed on as npos; searching from npos + 1 would wrap round to 0
    // and start over.
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    int line_weight = 0;
    for (char c : line.substr(0, first)) {
      // Stopping once the value is past 1000 and another digit follows keeps the int from
      // overflowing on a long run of digits. The -1 makes the line be skipped below.
      if (c < '0' || c > '9' || line_weight > 1000) {
        line_weight = -1;
        break;
      }
      line_weight = line_weight * 10 + (c - '0');
    }
    // An empty weight field would otherwise pass as weight 0, since the digit loop never runs for
    // it.
    if (line_weight < 0 || first == 0) continue;
    std::string_view rest = line.substr(second + 1);
    const size_t flags_at = rest.find(':');
    std::string_view glob = rest.substr(0, flags_at);
    std::string_view flags = flags_at == std::string_view::npos ? std::string_view() : rest.substr(flags_at + 1);
    if (!glob.starts_with("*.")) continue;
    glob.remove_prefix(2);
    const bool case_sensitive = flags.find("cs") != std::string_view::npos;
    const bool matches = case_sensitive ? glob == extension : Lower(glob) == lower_extension;
    // Testing found first means the caller's weight is not read until a match has set it. On a tie
    // the earlier line stays.
    if (!matches || (found && line_weight <= *weight)) continue;
    *type = std::string(line.substr(first + 1, second - first - 1));
    *weight = line_weight;
    found = true;
  }
  return found;
}

// A type name as a relative path: "media/subtype", nothing that climbs out.
bool IsSafeTypeName(const std::string& type) {
  // Exactly one slash, with text on both sides, is accepted: "text/plain" passes, while "/plain",
  // "text/" and "a/b/c" do not.
  const size_t slash = type.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size() || type.find('/', slash + 1) != std::string::npos)
    return false;
  for (char c : type) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '-' && c != '+' && c != '.' && c != '_')
      return false;
  }
  // Dots are allowed above because subtypes such as "vnd.ms-excel" use them, so a double dot has
  // to be refused separately.
  return type.find("..") == std::string::npos;
}

// Decodes in a single pass and never rereads its output, so "&amp;lt;" becomes "&lt;" and not "<".
// An ampersand that starts none of the listed entities is copied as it stands.
void AppendDecoded(std::string_view text, std::string* out) {
  static constexpr struct {
    std::string_view entity;
    char value;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '&') {
      bool decoded = false;
      for (const auto& [entity, value] : kEntities) {
        if (text.substr(at).starts_with(entity)) {
          out->push_back(value);
          at += entity.size();
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    out->push_back(text[at++]);
  }
}

}  // namespace

void AppendExtensionsFromGlobs(std::string_view globs, std::string_view mime_type, std::vector<std::string>* out) {
  const std::string wanted = Lower(mime_type);
  const bool wildcard = wanted.ends_with("/*");
  const std::string_view prefix = wildcard ? std::string_view(wanted).substr(0, wanted.size() - 1) : std::string_view();
  while (!globs.empty()) {
    const size_t end = globs.find('\n');
    std::string_view line = globs.substr(0, end);
    globs = end == std::string_view::npos ? std::string_view() : globs.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string type = Lower(line.substr(first + 1, second - first - 1));
    if (wildcard ? !type.starts_with(prefix) : type != wanted) continue;
    std::string_view glob = line.substr(second + 1);
    // Cuts off optional flags: "50:image/png:*.png:cs" leaves "*.png", and "png" after the prefix
    // is removed.
    glob = glob.substr(0, glob.find(':'));
    if (!glob.starts_with("*.")) continue;
    glob.remove_prefix(2);
    // What follows "*." must be literal; a remaining wildcard or bracket would not be an
    // extension.
    if (glob.empty() || glob.find_first_of("*?[]") != std::string_view::npos) continue;
    const std::string extension(glob);
    // The check covers what earlier calls put in the list, which removes repeats across
    // directories. It compares case, so "c" and "C" both stay.
    if (std::find(out->begin(), out->end(), extension) == out->end()) out->push_back(extension);
  }
}

std::vector<std::string> GetExtensionsForMimeType(std::string_view mime_type) {
  std::vector<std::string> extensions;
  if (mime_type.find('/') == std::string_view::npos) return extensions;
  for (const std::string& directory : MimeDirectories()) {
    std::string globs;
    // A directory without a readable globs2 file is passed over, so absent entries in the search
    // path do no harm.
    if (base::ReadFileToString(base::FilePath(directory + "/globs2"), &globs))
      AppendExtensionsFromGlobs(globs, mime_type, &extensions);
  }
  return extensions;
}

bool ReadMimeTypeComment(std::string_view xml, std::string* comment) {
  constexpr std::string_view kOpen = "<comment";
  constexpr std::string_view kClose = "</comment>";
  size_t at = 0;
  while ((at = xml.find(kOpen, at)) != std::string_view::npos) {
    at += kOpen.size();
    const size_t tag_end = xml.find('>', at);
    if (tag_end == std::string_view::npos) return false;
    std::string_view attributes = xml.substr(at, tag_end - at);
    // "<commentary>" and the like are other elements; a language attribute is a translation.
    if (!attributes.empty() && attributes.front() != ' ' && attributes.front() != '\t' && attributes.front() != '\n')
      continue;
    // A self-closed element has no text of its own; without this test the search for the closing
    // tag would run on into a later comment.
    if (attributes.find("xml:lang") != std::string_view::npos || attributes.ends_with("/")) continue;
    const size_t close = xml.find(kClose, tag_end + 1);
    if (close == std::string_view::npos) return false;
    std::string text;
    AppendDecoded(xml.substr(tag_end + 1, close - tag_end - 1), &text);
    // An empty comment ends the search with false, leaving the output untouched.
    if (text.empty()) return false;
    *comment = std::move(text);
    return true;
  }
  return false;
}

bool GetFileTypeDescription(std::string_view extension, std::string* description) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return false;
  const std::string wanted(extension);
  std::string type;
  int weight = -1;
  std::string type_directory;
  for (const std::string& directory : MimeDirectories()) {
    std::string globs;
    std::string candidate;
    int candidate_weight = -1;
    if (!base::ReadFileToString(base::FilePath(directory + "/globs2"), &globs)) continue;
    // Starting from -1 lets a type of weight 0 win. The strict comparison leaves ties with the
    // earlier directory.
    if (FindTypeInGlobs(globs, wanted, &candidate, &candidate_weight) && candidate_weight > weight) {
      type = candidate;
      weight = candidate_weight;
      type_directory = directory;
    }
  }
  // The type name comes from a data file and is about to become part of a path, so it is checked
  // first.
  if (type.empty() || !IsSafeTypeName(type)) return false;
  std::string xml;
  if (!base::ReadFileToString(base::FilePath(type_directory + "/" + type + ".xml"), &xml)) return false;
  return ReadMimeTypeComment(xml, description);
}

}  // namespace platform
