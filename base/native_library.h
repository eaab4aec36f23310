// Loading a shared library and looking up its symbols.
#ifndef BRONTILE_BASE_NATIVE_LIBRARY_H_
#define BRONTILE_BASE_NATIVE_LIBRARY_H_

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
// Looks `name` up in `library` as a function of the slot's type; false when it has none. For tables
// of a system library's functions that a process loads on first use.
template <typename Function>
bool BindNativeLibraryFunction(NativeLibrary library, const char* name, Function*& slot) {
  slot = reinterpret_cast<Function*>(GetFunctionPointerFromNativeLibrary(library, name));
  return slot != nullptr;
}

// True when `path` is absolute and names a regular file that only its owner (the current user or
// root) can write, so that no other user can swap the code it holds.
bool IsTrustedLibraryPath(const std::string& path);

}  // namespace base

#endif  // BRONTILE_BASE_NATIVE_LIBRARY_H_
