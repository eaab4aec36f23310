// A code cache for the framework's built-in scripts: the engine's compiled form of each script,
// kept in a folder between runs, so that a start compiles none of them from source.
//
// One file per script and engine configuration, "<script name>-<configuration tag>.code" (the tag
// is the engine's own, which changes with its version and its flags). A file is the engine's cache
// data behind a header of ours:
//   magic "BRTCODE1" | u32 configuration tag | u32 0 | u64 hash of the engine's version text |
//   u64 hash of the script's name, source and parameter names | u64 data size | u64 hash of the data
// (little-endian; the hashes are 64-bit FNV-1a). A file that is short, names another engine, another
// configuration or another source, or whose data does not match its hash is refused before the
// engine sees it; what the engine itself refuses is refused too. A refused or missing file leaves
// the start as it is without a cache: the script is compiled from source and the file written
// anew once the script has run (with the functions its first run compiled).
//
// The runtime's own built-in modules that a start compiles (those the application's heap does not
// hold; the runtime compiles them from source, eagerly, at every start) are kept together in one
// file of the folder, "runtime_modules-<tag>.code", under the same header, whose source hash covers
// a key naming the runtime library's build in place of a source. Its data lists the modules:
//   u32 count | per module: u32 name length | name | u32 data length | the engine's cache data
//
// The browser process uses the cache; other processes start without one. The folder is the
// variable's (empty: no cache), else "<user cache>/brontile/Code Cache". Runs that collect script
// coverage use no cache. The browser holds the files due until the application's start is
// accepted: a refused start writes none.
#ifndef BRONTILE_RUNTIME_RENDERER_BUILTIN_CODE_CACHE_H_
#define BRONTILE_RUNTIME_RENDERER_BUILTIN_CODE_CACHE_H_

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace runtime {

inline constexpr char kCodeCacheVariable[] = "BRONTILE_CODE_CACHE_DIR";
inline constexpr char kCodeCacheFolderName[] = "Code Cache";
inline constexpr char kCodeCacheMagic[] = "BRTCODE1";
inline constexpr size_t kCodeCacheHeaderSize = 48;
// A file larger than this is not read.
inline constexpr size_t kMaxCodeCacheFileBytes = size_t{16} << 20;

enum class CodeCacheCheck {
  kValid,
  kDamaged,  // short, not ours, or its data does not match its hash
  kStale,    // made by another engine or configuration, or for another source
};

// The header and data of a cache file for `data`, made for this engine and configuration.
std::string MakeCodeCacheFile(std::string_view id, std::string_view source, std::string_view data);
// Checks a cache file's bytes against this engine and the script (`source`: its text, then each
// parameter name after a NUL, as BuiltinCompile hashes them); `data` is set (into `file`) when valid.
CodeCacheCheck CheckCodeCacheFile(std::string_view file, std::string_view id, std::string_view source,
                                  std::string_view* data);
// "<name>-<tag>.code" for "brontile/<name>"; characters other than letters, digits, '_' and '-'
// become '_'.
std::string CodeCacheFileName(std::string_view id);

// The folder the browser process uses by default (see above); empty for none.
base::FilePath DefaultCodeCacheDirectory();
// The folder this process reads and writes; empty (the start) for none.
void SetCodeCacheDirectory(base::FilePath directory);
base::FilePath GetCodeCacheDirectory();

// While held, the files due are kept in memory and nothing is written (nor any folder made):
// a start that may yet be refused leaves no trace. Releasing writes what was kept, or, with
// `write` false, drops it (and writes nothing afterwards either).
void HoldCodeCacheWrites();
void ReleaseCodeCacheWrites(bool write);

// What happened to built-in scripts' caches in this process since the start (for tests and
// traces).
struct CodeCacheCounts {
  int accepted = 0;  // compiled from a cache file
  int refused = 0;   // a file was there but refused (ours or the engine's check)
  int missing = 0;   // no file
  int written = 0;   // files written
  int dropped = 0;   // files due that a refused start dropped
};
CodeCacheCounts GetCodeCacheCounts();

inline constexpr char kRuntimeModulesCacheId[] = "brontile/runtime_modules";

struct CodeCacheEntry {
  std::string name;
  std::string data;
  bool operator==(const CodeCacheEntry&) const = default;
};
std::string PackCodeCacheEntries(const std::vector<CodeCacheEntry>& entries);
// Nothing when `data` is not such a list (cut short, or with bytes past its last entry).
std::optional<std::vector<CodeCacheEntry>> UnpackCodeCacheEntries(std::string_view data);
// The modules of the folder's file made for `key`; nothing when this process has no cache folder,
// the file is missing, or it is refused (damaged, or made for another engine or key).
std::optional<std::vector<CodeCacheEntry>> ReadRuntimeModulesCache(std::string_view key);
// Writes the file for `key` (kept in memory while writes are held, as the scripts' files are).
void WriteRuntimeModulesCache(std::string_view key, const std::vector<CodeCacheEntry>& entries);

// Compiles `source` as a function of `params`, from its cache file when there is a valid one.
// After the function has run, Finish writes the file when it was missing or
// refused. The text must last as long as the process (the program's own bytes, or a script a test
// put in the table, which keeps it for good): an ASCII text is read by the engine where it is,
// not copied onto the isolate's heap.
class BuiltinCompile {
 public:
  BuiltinCompile(std::string_view id, std::string_view source);
  BuiltinCompile(const BuiltinCompile&) = delete;
  BuiltinCompile& operator=(const BuiltinCompile&) = delete;

  v8::MaybeLocal<v8::Function> Compile(v8::Local<v8::Context> context, v8::ScriptOrigin origin,
                                       std::vector<v8::Local<v8::String>> params);
  // Once the compiled function has run: writes the cache file if one is due.
  void Finish(v8::Local<v8::Function> function);

 private:
  std::string id_;
  std::string_view source_;
  base::FilePath path_;  // empty: no cache
  std::string key_;  // the source and the parameter names, as the file's source hash covers them
  std::string file_;
  bool write_due_ = false;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_BUILTIN_CODE_CACHE_H_
