/*
 * Finds, loads and checks the shared library that supplies the decoder and demuxer factories, and
 * keeps one result for the whole process. GetMediaModule() goes through Outcome(), whose first
 * call runs Load(): a linked table wins, otherwise MediaModulePath() picks the file and
 * LoadMediaModuleFile() checks it. Failures travel as text beside a null table, and
 * MediaModuleLoadError() hands that text out later.
 */
#include "media/module/media_module.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/logging.h"
#include "base/native_library.h"

namespace media {
namespace {

// The release store in UseLinkedMediaModule() pairs with the acquire load in Load(), so a thread
// that sees the pointer also sees the filled table.
std::atomic<const MediaModuleFactories*> g_linked{nullptr};

struct LoadOutcome {
  const MediaModuleFactories* factories = nullptr;
  std::string error;
};

LoadOutcome Load() {
  if (const MediaModuleFactories* linked = g_linked.load(std::memory_order_acquire)) return {linked, {}};
  const std::string path = MediaModulePath();
  if (path.empty()) {
    if (std::getenv(kMediaModulePathVariable))
      return {nullptr, "the media module is turned off (" + std::string(kMediaModulePathVariable) + " is empty)"};
    return {nullptr, "the executable's path cannot be read, so its media module cannot be found"};
  }
  LoadOutcome outcome;
  outcome.factories = LoadMediaModuleFile(path, &outcome.error);
  return outcome;
}

// The function-local static makes concurrent first callers wait for one load. A failure is kept
// like a success, so nothing is retried.
const LoadOutcome& Outcome() {
  static const LoadOutcome outcome = [] {
    LoadOutcome loaded = Load();
    if (!loaded.factories) LOG(WARNING) << "Media decoders are unavailable: " << loaded.error;
    return loaded;
  }();
  return outcome;
}

// Lets MediaModuleLoadError() answer with an empty string without starting a load itself through
// Outcome().
std::atomic<bool> g_asked{false};

}  // namespace

const MediaModuleFactories* LoadMediaModuleFile(const std::string& path, std::string* error) {
  auto fail = [error](std::string text) -> const MediaModuleFactories* {
    *error = std::move(text);
    return nullptr;
  };
  // A bare file name would be looked for along the library path instead.
  if (path.find('/') == std::string::npos) return fail("the media module's path " + path + " names no directory");
  base::NativeLibraryLoadError load_error;
  // The module stays loaded for the rest of the process: decoders it made may live until the end.
  base::NativeLibrary library = base::LoadNativeLibrary(path, &load_error);
  if (!library) return fail("the media module cannot be loaded: " + load_error.message);
  auto refuse = [&](std::string text) {
    base::UnloadNativeLibrary(library);
    return fail(std::move(text));
  };
  using Entry = const MediaModuleFactories* (*)();
  auto entry = reinterpret_cast<Entry>(base::GetFunctionPointerFromNativeLibrary(library, kMediaModuleEntryName));
  if (!entry) return refuse(path + " is not a media module (it has no " + kMediaModuleEntryName + ")");
  const MediaModuleFactories* factories = entry();
  // Version and layout are compared before the factory pointers are read, because a table of
  // another layout may not hold them at these places.
  if (!factories || factories->version != kMediaModuleVersion || factories->layout_key != MediaModuleLayoutKey())
    return refuse(path + " was built for another version of the program");
  if (!factories->make_audio_decoder || !factories->make_video_decoder || !factories->make_demuxer)
    return refuse(path + " lacks a decoder or demuxer factory");
  error->clear();
  return factories;
}

const MediaModuleFactories* GetMediaModule() {
  g_asked.store(true, std::memory_order_relaxed);
  return Outcome().factories;
}

std::string MediaModuleLoadError() {
  return g_asked.load(std::memory_order_relaxed) ? Outcome().error : std::string();
}

std::string MediaModulePath() {
  if (const char* path = std::getenv(kMediaModulePathVariable)) return path;
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string exe(buffer, static_cast<size_t>(n));
  // Keeping the slash turns /opt/app/browser into /opt/app/ before the file name is added.
  return exe.substr(0, exe.rfind('/') + 1) + kMediaModuleFileName;
}

void UseLinkedMediaModule(const MediaModuleFactories* factories) {
  g_linked.store(factories, std::memory_order_release);
}

}  // namespace media
