#include "base/native_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/logging.h"

namespace base {

NativeLibrary LoadNativeLibrary(const std::string& path, NativeLibraryLoadError* error) {
  struct stat info;
  if (path.find('/') != std::string::npos && stat(path.c_str(), &info) != 0) {
    if (error) *error = {errno, "cannot open " + path};
    return nullptr;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library && error) {
    const char* text = dlerror();
    *error = {1, text ? text : "unknown loader error"};
  }
  return library;
}

void UnloadNativeLibrary(NativeLibrary library) {
  if (library) dlclose(library);
}

void* GetFunctionPointerFromNativeLibrary(NativeLibrary library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void WarnNativeLibraryTableUnavailable(const char* unavailable, const char* library, const std::string& reason) {
  LOG(WARNING) << unavailable << ": " << library << " " << reason;
}

bool IsTrustedLibraryPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return false;
  return info.st_uid == geteuid() || info.st_uid == 0;
}

std::set<std::string> LoadedLibraryPaths() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name) static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

void KeepLoadedLibrariesResident(const std::set<std::string>& except) {
  for (const std::string& name : LoadedLibraryPaths()) {
    if (!except.contains(name)) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace base
