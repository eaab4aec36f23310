#include "runtime/startup/prepared_start.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/path_service.h"
#include "runtime/common/archive/app_archive.h"

namespace runtime {
namespace {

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
         std::to_string(bytes.size()) + "\nsha256 " + Sha256Hex(bytes.data(), bytes.size()) + "\n";
}

bool WritePreparedStartStamp(const std::string& path) {
  std::optional<std::string> stamp = MakePreparedStartStamp(path);
  return stamp && base::WriteFile(base::FilePath(path + kPreparedStartStampExtension), *stamp);
}

std::optional<std::string> FindPreparedStart() {
  std::string path;
  std::unique_ptr<base::Environment> environment = base::Environment::Create();
  // Runtime options from the environment (kept only by builds that allow them) could be any.
  std::string options;
  if (environment->GetVar("NODE_OPTIONS", &options) && !options.empty()) return std::nullopt;
  if (environment->GetVar(kPreparedStartVariable, &path)) {
    if (path.empty()) return std::nullopt;
  } else {
    base::FilePath executable;
    if (!base::PathService::Get(base::FILE_EXE, &executable)) return std::nullopt;
    path = executable.value() + kPreparedStartExtension;
  }
  // A stamp is a few lines; anything longer is not one.
  std::string recorded;
  if (!base::ReadFileToString(base::FilePath(path + kPreparedStartStampExtension), &recorded, 1024))
    return std::nullopt;
  std::optional<std::string> actual = MakePreparedStartStamp(path);
  if (!actual || *actual != recorded) return std::nullopt;
  return path;
}

}  // namespace runtime
