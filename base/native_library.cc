/*
 * Wraps the dynamic loader: opens libraries, finds symbols, lists and pins what is loaded, and
 * gives back pages. Handles are the raw dlopen pointers, and unload and lookup accept null.
 * Nothing is cached here: listing and page release each walk the loader's current objects with
 * dl_iterate_phdr, and pinning starts from that listing.
 */
#include "base/native_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/logging.h"

namespace base {

NativeLibrary LoadNativeLibrary(const std::string& path, NativeLibraryLoadError* error) {
  struct stat info;
  // dlopen sets no documented errno, so a path with a slash is probed first: a missing file gives
  // ENOENT. A bare name is left to the loader's own search and can only fail with code 1.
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

// Null must not reach dlsym: on Linux it equals RTLD_DEFAULT and would search the whole process
// instead of one library.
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
  // Mode 0755 passes; 0775 fails on its group write bit.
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
    // RTLD_NOLOAD keeps this from mapping anything new, and RTLD_NODELETE marks the object already
    // there. The handle is dropped on purpose, as nothing will close it.
    if (!except.contains(name)) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

size_t ReleaseLoaderOnlyPages() {
  struct Range {
    uintptr_t begin;
    uintptr_t end;
  };
  std::vector<Range> ranges;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const ElfW(Phdr)* first = nullptr;
        const ElfW(Dyn)* dynamic = nullptr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type == PT_LOAD && (!first || header.p_vaddr < first->p_vaddr)) first = &header;
          if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + header.p_vaddr);
        }
        // Only a segment that maps the start of the file and was never writable: no relocation
        // wrote to its pages, so the file holds what they hold.
        if (!first || first->p_offset != 0 || first->p_flags != PF_R || !dynamic) return 0;
        // Text relocations write into segments marked read-only, so their pages may differ from
        // the file.
        for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
          if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL))) return 0;
        }
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t start = info->dlpi_addr + first->p_vaddr;
        // Only whole pages inside the file-backed part count, so begin rounds up and end down.
        // With 4096-byte pages, start 0x10000 and p_filesz 0x2345 give 0x10000 to 0x12000, 8192
        // bytes.
        const uintptr_t begin = (start + page - 1) & ~(page - 1);
        const uintptr_t end = (start + first->p_filesz) & ~(page - 1);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_GNU_RELRO) continue;
          const uintptr_t relro = info->dlpi_addr + header.p_vaddr;
          // Relocated pages exist only in memory; dropping them would bring back the file's
          // unrelocated bytes. Any overlap therefore rules the object out.
          if (relro < end && relro + header.p_memsz > begin) return 0;
        }
        if (end > begin) static_cast<std::vector<Range>*>(out)->push_back({begin, end});
        return 0;
      },
      &ranges);
  size_t released = 0;
  for (const Range& range : ranges) {
    if (madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_DONTNEED) == 0)
      released += range.end - range.begin;
  }
  return released;
}

}  // namespace base
