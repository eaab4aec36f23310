/*
 * Finds, loads and checks the document module, and hands out its table of functions. The first
 * GetDocumentModule() decides for the whole process: a table given to UseLinkedDocumentModule
 * wins, else the file at DocumentModulePath() is loaded, and a failure is logged and kept as null.
 */
#include "runtime/renderer/document_module.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "base/logging.h"
#include "base/native_library.h"

namespace runtime {
namespace {

std::atomic<const BrontileDocumentModuleTable*> g_linked{nullptr};

const BrontileDocumentModuleTable* Load() {
  if (const BrontileDocumentModuleTable* linked = g_linked.load(std::memory_order_acquire)) return linked;
  std::string error;
  const std::string path = DocumentModulePath();
  const BrontileDocumentModuleTable* table = nullptr;
  // An empty path has two sources, the variable set to nothing or a failed readlink; getenv tells
  // them apart.
  if (path.empty())
    error = std::getenv(kDocumentModulePathVariable) ? "the document module is turned off"
                                                     : "the executable's path cannot be read";
  else
    table = LoadDocumentModuleFile(path, &error);
  if (!table) LOG(WARNING) << "Documents cannot be shown: " << error;
  return table;
}

}  // namespace

const BrontileDocumentModuleTable* LoadDocumentModuleFile(const std::string& path, std::string* error) {
  auto fail = [error](std::string text) -> const BrontileDocumentModuleTable* {
    *error = std::move(text);
    return nullptr;
  };
  // A bare file name would be looked for along the library path instead.
  if (path.find('/') == std::string::npos) return fail("the document module's path " + path + " names no directory");
  base::NativeLibraryLoadError load_error;
  // Loaded for the rest of the process.
  base::NativeLibrary library = base::LoadNativeLibrary(path, &load_error);
  if (!library) return fail("the document module cannot be loaded: " + load_error.message);
  using Entry = const BrontileDocumentModuleTable* (*)();
  auto entry = reinterpret_cast<Entry>(base::GetFunctionPointerFromNativeLibrary(library, kDocumentModuleEntryName));
  const BrontileDocumentModuleTable* table = entry ? entry() : nullptr;
  // The version is tested before the function pointers are read, since another version's table may
  // be laid out differently.
  if (!table || table->version != kDocumentModuleVersion || !table->draw || !table->release) {
    base::UnloadNativeLibrary(library);
    return fail(path + " is not a document module of this version of the program");
  }
  error->clear();
  return table;
}

const BrontileDocumentModuleTable* GetDocumentModule() {
  // The static is initialised once even with several threads calling, so a failed load is not
  // tried again.
  static const BrontileDocumentModuleTable* const table = Load();
  return table;
}

std::string DocumentModulePath() {
  if (const char* path = std::getenv(kDocumentModulePathVariable)) return path;
  char buffer[4096];
  // readlink writes no terminating zero, so the string is made from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string exe(buffer, static_cast<size_t>(n));
  // In /opt/app/viewer the last slash is at 8, so the first 9 characters, /opt/app/, stay before
  // the file name.
  return exe.substr(0, exe.rfind('/') + 1) + kDocumentModuleFileName;
}

void UseLinkedDocumentModule(const BrontileDocumentModuleTable* table) {
  g_linked.store(table, std::memory_order_release);
}

}  // namespace runtime
