#include "runtime/startup/prepared_start.h"

#include <elf.h>
#include <link.h>
// The digest's own functions, which need none of the library's set-up (see StampDigest).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <iterator>
#include <string_view>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/path_service.h"
#include "base/logging.h"
#include "runtime/renderer/crypto_set_up.h"

namespace runtime {
namespace {

// The SHA-256 of the heap file, in lower-case hexadecimal, by the crypto library's digest functions
// that run without its set-up (the library's configuration, its providers): checking the heap
// leaves that set-up to the process's first use of the library.
constexpr char kStampHeader[] = "brontile prepared start 1";

std::string Hex(const unsigned char* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0xf]);
  }
  return hex;
}

// The SHA-256 of the heap file, in lower-case hexadecimal, by the crypto library's digest functions
// that run without its set-up (the library's configuration, its providers): checking the heap
// leaves that set-up to the process's first use of the library.
std::string StampDigest(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX context;
  CHECK(SHA256_Init(&context) == 1 && SHA256_Update(&context, bytes.data(), bytes.size()) == 1 &&
        SHA256_Final(digest, &context) == 1);
  return Hex(digest, sizeof(digest));
}

// The GNU build-id note among a loaded object's segments.
std::string BuildIdOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    auto* cursor = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    const unsigned char* end = cursor + segment.p_memsz;
    while (cursor + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, cursor, sizeof(note));
      const unsigned char* name = cursor + sizeof(note);
      const unsigned char* desc = name + ((note.n_namesz + 3) & ~3u);
      const unsigned char* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
        return Hex(desc, note.n_descsz);
      cursor = next;
    }
  }
  return std::string();
}

struct BuildIdSearch {
  bool main_program;
  std::string_view library;  // a part of the library's file name
  std::string id;
};

int VisitLoadedObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<BuildIdSearch*>(data);
  const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
  // The main program comes first, with an empty name.
  const bool wanted = search->main_program ? name.empty() : name.find(search->library) != std::string_view::npos;
  if (!wanted) return 0;
  search->id = BuildIdOf(info);
  return 1;
}

std::string FindBuildId(bool main_program, std::string_view library) {
  BuildIdSearch search{main_program, library, {}};
  dl_iterate_phdr(&VisitLoadedObject, &search);
  return search.id;
}

template <size_t N>
bool InTable(const std::string_view (&table)[N], std::string_view name) {
  return std::binary_search(std::begin(table), std::end(table), name);
}

}  // namespace

bool ArgumentsAllowPreparedStart(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    // The script (or "-" for standard input, or "--" before it): the runtime's options end.
    if (argument == "-" || argument == "--" || !argument.starts_with("-")) return true;
    const size_t equals = argument.find('=');
    const std::string_view name = std::string_view(argument).substr(0, equals);
    if (!InTable(kPreparedStartOptions, name)) return false;
    if (equals == std::string::npos && InTable(kPreparedStartValueOptions, name)) ++i;
  }
  return true;
}

std::string GetExecutableBuildId() { return FindBuildId(true, {}); }

std::string GetRuntimeLibraryBuildId() { return FindBuildId(false, "libnode.so"); }

std::optional<std::string> MakePreparedStartStamp(const std::string& path) {
  const std::string executable = GetExecutableBuildId();
  const std::string library = GetRuntimeLibraryBuildId();
  if (executable.empty() || library.empty()) return std::nullopt;
  std::string bytes;
  if (!base::ReadFileToString(base::FilePath(path), &bytes) || bytes.empty()) return std::nullopt;
  return std::string(kStampHeader) + "\nexecutable " + executable + "\nlibnode " + library + "\nsize " +
         std::to_string(bytes.size()) + "\nsha256 " + StampDigest(bytes) + "\n";
}

bool WritePreparedStartStamp(const std::string& path) {
  std::optional<std::string> stamp = MakePreparedStartStamp(path);
  return stamp && base::WriteFile(base::FilePath(path + kPreparedStartStampExtension), *stamp);
}

namespace {

// `path` when its stamp matches this build and the file's bytes.
std::optional<std::string> CheckedPreparedStart(const std::string& path) {
  // A stamp is a few lines; anything longer is not one.
  std::string recorded;
  if (!base::ReadFileToString(base::FilePath(path + kPreparedStartStampExtension), &recorded, 1024))
    return std::nullopt;
  std::optional<std::string> actual = MakePreparedStartStamp(path);
  if (!actual || *actual != recorded) return std::nullopt;
  // A start from a checked heap lets libnode's crypto steps wait for their first use.
  AllowDeferredCryptoSetUp();
  return path;
}

}  // namespace

namespace {

// The heap file that `variable` names (set and empty: none), else "<executable><extension>",
// when its stamp matches.
std::optional<std::string> FindHeapFile(const char* variable, const char* extension) {
  std::unique_ptr<base::Environment> environment = base::Environment::Create();
  // Runtime options from the environment (kept only by builds that allow them) could be any.
  std::string path;
  if (environment->GetVar("NODE_OPTIONS", &path) && !path.empty()) return std::nullopt;
  if (environment->GetVar(variable, &path)) {
    if (path.empty()) return std::nullopt;
  } else {
    base::FilePath executable;
    if (!base::PathService::Get(base::FILE_EXE, &executable)) return std::nullopt;
    path = executable.value() + extension;
  }
  return CheckedPreparedStart(path);
}

}  // namespace

std::optional<std::string> FindPreparedStart() {
  return FindHeapFile(kPreparedStartVariable, kPreparedStartExtension);
}

std::optional<std::string> FindAppPreparedStart() {
  std::string value;
  if (base::Environment::Create()->GetVar(kPreparedStartVariable, &value) && value.empty()) return std::nullopt;
  return FindHeapFile(kAppPreparedStartVariable, kAppPreparedStartExtension);
}

namespace {

// The end of the JSON string that starts at `text[begin]` (a quote): one past its closing quote, or
// npos.
size_t EndOfString(std::string_view text, size_t begin) {
  for (size_t i = begin + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

// The end of the JSON object or array that starts at `text[begin]`: one past its closing bracket,
// or npos. `url` receives the raw text of the object's own "url" member (strings as written).
size_t EndOfValue(std::string_view text, size_t begin, std::string_view* url) {
  int depth = 0;
  for (size_t i = begin; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      const size_t end = EndOfString(text, i);
      if (end == std::string_view::npos) return end;
      // A member of the object itself: its name, a colon and a string value.
      if (url && depth == 1 && text.substr(i, end - i) == "\"url\"" && end < text.size() && text[end] == ':' &&
          end + 1 < text.size() && text[end + 1] == '"') {
        const size_t value_end = EndOfString(text, end + 1);
        if (value_end == std::string_view::npos) return value_end;
        *url = text.substr(end + 2, value_end - end - 3);
        i = value_end;
        continue;
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
      if (depth < 0) return std::string_view::npos;
    }
    ++i;
  }
  return std::string_view::npos;
}

// `url` as a JSON string's contents.
std::string EscapeForJson(std::string_view url) {
  std::string escaped;
  for (char c : url) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

bool RemoveCoverageEntries(std::string* report, const std::vector<std::string>& urls) {
  constexpr std::string_view kResult = "{\"result\":[";
  const std::string_view text(*report);
  if (!text.starts_with(kResult)) return false;
  std::vector<std::string> escaped;
  for (const std::string& url : urls) escaped.push_back(EscapeForJson(url));
  std::string kept(kResult);
  bool first = true;
  size_t i = kResult.size();
  while (true) {
    if (i >= text.size()) return false;
    if (text[i] == ']') break;
    if (text[i] != '{') return false;
    std::string_view url;
    const size_t end = EndOfValue(text, i, &url);
    if (end == std::string_view::npos) return false;
    if (std::find(escaped.begin(), escaped.end(), url) == escaped.end()) {
      if (!first) kept.push_back(',');
      kept.append(text.substr(i, end - i));
      first = false;
    }
    i = end;
    if (i < text.size() && text[i] == ',') ++i;
  }
  kept.append(text.substr(i));
  *report = std::move(kept);
  return true;
}

void RemoveCoverageEntriesOfProcess(const std::string& directory, int pid, const std::vector<std::string>& urls) {
  const std::string prefix = "coverage-" + std::to_string(pid) + "-";
  std::error_code error;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    std::string report;
    if (!base::ReadFileToString(base::FilePath(entry.path().string()), &report)) continue;
    const size_t size = report.size();
    if (RemoveCoverageEntries(&report, urls) && report.size() != size)
      base::WriteFileAtomically(base::FilePath(entry.path().string()), report);
  }
}

}  // namespace runtime
