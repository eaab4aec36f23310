/*
 * Loads a decryption library, finds its four entry points and records in histograms how the
 * attempt went. LoadDecryptionLibrary checks the path, loads, looks up the symbols and publishes
 * the library's version as a crash key; after a failure loaded() is false and create_instance() is
 * null. IsInterfaceVersionEnabled stands apart from loading and decides which versions may be
 * asked for. A loader owns its library, so function pointers taken from it are good only while it
 * lives.
 */
#include "media/decryption/library_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "base/command_line.h"
#include "base/crash_keys.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"

namespace media {
namespace {

// Whether versions 10 and 11 are on unless the switch says otherwise.
constexpr struct {
  int version;
  bool enabled;
} kInterfaceVersions[] = {{10, true}, {11, false}};

// Loaded beside the library for the code it links at run time; never unloaded.
constexpr char kCompanionLibrary[] = "libm.so.6";

}  // namespace

void RecordLoadOutcome(std::string_view prefix, LibraryLoadResult result) {
  base::RecordHistogramEnumeration(std::string(prefix) + ".LoadResult", static_cast<int>(result),
                                   static_cast<int>(LibraryLoadResult::kMaxValue));
}

void RecordLoadError(std::string_view prefix, const base::NativeLibraryLoadError& error) {
  base::RecordHistogramSample(std::string(prefix) + ".LoadErrorCode", error.code);
}

void RecordLoadDuration(std::string_view prefix, base::TimeDelta duration) {
  base::RecordHistogramTimes(std::string(prefix) + ".LoadTime", duration);
}

// A well-formed switch overrides the table for both versions: "11" turns 11 on and 10 off, and "9"
// turns both off.
bool IsInterfaceVersionEnabled(int version) {
  if (version != 10 && version != 11) return false;
  if (base::CommandLine::InitializedForCurrentProcess()) {
    const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
    if (command_line->HasSwitch(kInterfaceVersionSwitch)) {
      const std::string value = command_line->GetSwitchValue(kInterfaceVersionSwitch);
      int forced = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), forced);
      // The whole value must be a number. "11x" stops before the x and an empty value does not
      // parse, so both fall back to the table.
      if (error == std::errc() && end == value.data() + value.size()) return version == forced;
    }
  }
  for (const auto& entry : kInterfaceVersions)
    if (entry.version == version) return entry.enabled;
  return false;
}

// Code from the library must no longer be running or reachable here, so instances made through
// create_instance() have to be gone first.
DecryptionLibraryLoader::~DecryptionLibraryLoader() {
  base::UnloadNativeLibrary(library_);
}

bool DecryptionLibraryLoader::LoadDecryptionLibrary(const std::string& path) {
  CHECK(!initialized_) << "a decryption library loader loads once";
  // Set before the attempt, so a failed load also uses up the loader and a second call hits the
  // CHECK.
  initialized_ = true;
  path_ = path;
  const base::TimeTicks start = base::TimeTicks::Now();
  // A library any other user could replace would run their code here: refuse it.
  if (base::IsTrustedLibraryPath(path)) {
    library_ = base::LoadNativeLibrary(path, &load_error_);
  } else {
    // A refused path gets an error built by hand in the same form a failed load gives, so the
    // reporting below treats both alike.
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    load_error_ = {exists ? EPERM : ENOENT,
                   exists ? "not an absolute path to a file only its owner can write"
                          : "no such file"};
  }
  const base::TimeDelta elapsed = base::TimeTicks::Now() - start;
  if (!library_) {
    LOG(ERROR) << "cannot load the decryption library " << path;
    LOG(ERROR) << "load error: " << load_error_.message;
    struct stat info;
    // The outcome depends on whether the file exists now: a refused or unloadable file counts as
    // kLoadFailed, an absent one as kFileMissing.
    RecordLoadOutcome(kLibraryHistogramPrefix, stat(path.c_str(), &info) == 0
                                                   ? LibraryLoadResult::kLoadFailed
                                                   : LibraryLoadResult::kFileMissing);
    RecordLoadError(kLibraryHistogramPrefix, load_error_);
    return false;
  }
  RecordLoadDuration(kLibraryHistogramPrefix, elapsed);
  initialize_module_ = reinterpret_cast<library::InitializeModuleFunction>(
      base::GetFunctionPointerFromNativeLibrary(library_, library::kInitializeModuleName));
  deinitialize_module_ = reinterpret_cast<library::DeinitializeModuleFunction>(
      base::GetFunctionPointerFromNativeLibrary(library_, library::kDeinitializeModuleName));
  create_instance_ = reinterpret_cast<library::CreateInstanceFunction>(
      base::GetFunctionPointerFromNativeLibrary(library_, library::kCreateInstanceName));
  get_version_ = reinterpret_cast<library::GetVersionFunction>(
      base::GetFunctionPointerFromNativeLibrary(library_, library::kGetVersionName));
  // All four entry points or none: the pointers are cleared before the unload, so none is left
  // pointing into unmapped code.
  if (!initialize_module_ || !deinitialize_module_ || !create_instance_ || !get_version_) {
    LOG(ERROR) << "the decryption library " << path << " lacks an entry point";
    initialize_module_ = nullptr;
    deinitialize_module_ = nullptr;
    create_instance_ = nullptr;
    get_version_ = nullptr;
    base::UnloadNativeLibrary(library_);
    library_ = nullptr;
    RecordLoadOutcome(kLibraryHistogramPrefix, LibraryLoadResult::kEntryPointMissing);
    return false;
  }
  const char* version = get_version_();
  // A null version becomes an empty string, and a 40-character one keeps its first 32.
  base::SetCrashKeyValue(kLibraryVersionCrashKey,
                         std::string_view(version ? version : "").substr(0, 32));
  base::NativeLibraryLoadError ignored;
  // A function-local static, so the load happens once per process, at the first success of any
  // loader. A failure here does not change the result.
  static base::NativeLibrary companion = base::LoadNativeLibrary(kCompanionLibrary, &ignored);
  (void)companion;
  RecordLoadOutcome(kLibraryHistogramPrefix, LibraryLoadResult::kSuccess);
  return true;
}

}  // namespace media
