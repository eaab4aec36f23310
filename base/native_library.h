// Loading a shared library and looking up its symbols.
#ifndef BRONTILE_BASE_NATIVE_LIBRARY_H_
#define BRONTILE_BASE_NATIVE_LIBRARY_H_

#include <cstddef>
#include <set>
#include <string>

namespace base {

struct NativeLibraryLoadError {
  int code = 0;         // errno when the file cannot be opened, 1 for a loader failure, 0 none
  std::string message;  // the loader's text
};

using NativeLibrary = void*;

// Loads with every symbol bound at once and none exported to later loads; null on failure.
NativeLibrary LoadNativeLibrary(const std::string& path, NativeLibraryLoadError* error);
void UnloadNativeLibrary(NativeLibrary library);
void* GetFunctionPointerFromNativeLibrary(NativeLibrary library, const char* name);
// Looks `name` up in `library` as a function of the slot's type; false when it has none.
template <typename Function>
bool BindNativeLibraryFunction(NativeLibrary library, const char* name, Function*& slot) {
  slot = reinterpret_cast<Function*>(GetFunctionPointerFromNativeLibrary(library, name));
  return slot != nullptr;
}

// Writes the warning of a library function table that cannot be made: "<unavailable>: <library>
// <reason>".
void WarnNativeLibraryTableUnavailable(const char* unavailable, const char* library, const std::string& reason);

// A table of a system library's functions, for a library a process loads on first use rather than
// links: loads `library` (kept for the rest of the process) and fills a new Table, whose members are
// function pointers, through `fill(table, bind)`, where `bind(table.member, "name")` binds one.
// Null when the library cannot be loaded or lacks a function, with a warning that starts with
// `unavailable` (what the process goes without).
template <typename Table, typename Fill>
const Table* LoadNativeLibraryTable(const char* library, const char* unavailable, Fill fill) {
  NativeLibraryLoadError error;
  NativeLibrary loaded = LoadNativeLibrary(library, &error);
  if (!loaded) {
    WarnNativeLibraryTableUnavailable(unavailable, library, "cannot be loaded: " + error.message);
    return nullptr;
  }
  auto* table = new Table{};
  const char* missing = nullptr;
  fill(*table, [&](auto*& slot, const char* name) {
    if (!BindNativeLibraryFunction(loaded, name, slot) && !missing) missing = name;
  });
  if (missing) {
    WarnNativeLibraryTableUnavailable(unavailable, library, std::string("lacks ") + missing);
    delete table;
    UnloadNativeLibrary(loaded);
    return nullptr;
  }
  return table;
}

// True when `path` is absolute and names a regular file that only its owner (the current user or
// root) can write, so that no other user can swap the code it holds.
bool IsTrustedLibraryPath(const std::string& path);

// The paths of the shared objects loaded in this process now.
std::set<std::string> LoadedLibraryPaths();

// Keeps every shared object loaded now, but those in `except`, loaded for good: unloading it later
// (a graphics driver unloading its own modules, say) leaves it in place, so what its globals hold
// stays reachable and a later load reuses it.
void KeepLoadedLibrariesResident(const std::set<std::string>& except = {});

// Gives back the resident pages that only the loader reads: the first segment of every object
// loaded now, when it is read-only (its ELF header, symbol and string tables and relocations), which
// the loader read whole while the process started. The pages stay in the file's cache; a later
// symbol lookup (a library loaded after, dladdr) faults in the ones it needs. Writable segments,
// those made read-only after relocation and objects with text relocations are left alone. Returns
// the bytes given back.
size_t ReleaseLoaderOnlyPages();

}  // namespace base

#endif  // BRONTILE_BASE_NATIVE_LIBRARY_H_
