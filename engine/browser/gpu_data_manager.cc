/*
 * Gathers GPU information in two stages and answers questions about GPU availability. The basic
 * stage runs on the first `GetGpuInfo` call and fills `info_` with the adapters. The complete
 * stage builds a separate record on a pool thread, adds what EGL reports, and hands it back to
 * `OnCompleteCollection`, which replaces `info_` and tells the observers. The worker touches no
 * manager state, so the members need no lock. A diagnostics tree with content marks the complete
 * stage as done.
 */
#include "engine/browser/gpu_data_manager.h"

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/command_line.h"
#include "base/task/thread_pool.h"
#include "gpu/config/gpu_info_collector.h"

namespace engine {
namespace {
// Set once by `GetInstance` and never deleted, so the pointer stays good for the rest of the
// process.
GpuDataManager* g_manager = nullptr;

// The display stack as EGL on Mesa's surfaceless platform reports it, loaded at run time.
void CollectEglStrings(gpu::GpuInfoRecord* record) {
  using EglDisplay = void*;
  using GetPlatformDisplay = EglDisplay (*)(unsigned, void*, const intptr_t*);
  using Initialize = unsigned (*)(EglDisplay, int*, int*);
  using QueryString = const char* (*)(EglDisplay, int);
  constexpr unsigned kSurfacelessPlatform = 0x31DD;
  constexpr int kVendor = 0x3053, kVersion = 0x3054, kExtensions = 0x3055, kClientApis = 0x308D;
  // Indexing creates the node at once, so the tree has content even when EGL turns out to be
  // missing; `RequestCompleteGpuInfoIfNeeded` relies on such content to avoid collecting again.
  gpu::DiagnosticsTreeNode& egl = record->diagnostics.children["EGL"];
  // Kept loaded once opened: the drivers it loads keep state of their own for the process.
  static void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  // The static keeps the result of the first `dlopen`, a failure included, so a missing library is
  // not searched for again.
  if (!library) {
    egl.values["status"] = "libEGL.so.1 is missing";
    return;
  }
  auto get_display = reinterpret_cast<GetPlatformDisplay>(dlsym(library, "eglGetPlatformDisplay"));
  auto initialize = reinterpret_cast<Initialize>(dlsym(library, "eglInitialize"));
  auto query = reinterpret_cast<QueryString>(dlsym(library, "eglQueryString"));
  // One missing entry point is enough to leave `display` null, which the next test reports in the
  // same way as a machine without such a display.
  EglDisplay display = get_display && initialize && query
                           ? get_display(kSurfacelessPlatform, nullptr, nullptr)
                           : nullptr;
  int major = 0, minor = 0;
  // The order matters: `display` is non-null only if all three functions were found, so
  // `initialize` is not called through a null pointer.
  if (!display || !initialize(display, &major, &minor)) {
    egl.values["status"] = "no surfaceless display";
  } else {
    const auto text = [&](int name) {
      // `eglQueryString` returns null on error, and building a `std::string` from null is
      // undefined, so null becomes empty text.
      const char* value = query(display, name);
      return value ? std::string(value) : std::string();
    };
    egl.values["status"] = "initialized";
    egl.values["vendor"] = text(kVendor);
    egl.values["version"] = text(kVersion);
    egl.values["client APIs"] = text(kClientApis);
    record->gl_platform_text_1 = text(kVendor);
    record->gl_platform_text_2 = text(kVersion);
    record->gl_platform_text_3 = text(kExtensions);
    // Not terminated: terminating unloads the display's driver, whose own state would go with it.
  }
}

// Everything that can be had without a GPU process: the adapters through Vulkan and the display
// stack through EGL.
gpu::GpuInfoRecord CollectCompleteGpuInfo() {
  // Works on a record of its own because it runs on a pool thread while the main thread may be
  // reading `info_`.
  gpu::GpuInfoRecord record;
  gpu::InitGpuInfoRecord(&record);
  const base::TimeTicks start = base::TimeTicks::Now();
  // The command line may not be set up in this process. Then the devices are collected without its
  // switches.
  if (base::CommandLine::InitializedForCurrentProcess())
    gpu::CollectBasicGpuInfo(*base::CommandLine::ForCurrentProcess(), &record);
  else
    gpu::CollectGpuDevices(&record);
  CollectEglStrings(&record);
  // The primary adapter is not part of `other_devices`, hence the 1: two others give "3".
  record.diagnostics.values["adapters"] = std::to_string(1 + record.other_devices.size());
  record.elapsed_time = base::TimeTicks::Now() - start;
  return record;
}

}  // namespace

GpuDataManager* GpuDataManager::GetInstance() {
  if (!g_manager) g_manager = new GpuDataManager();
  return g_manager;
}

bool GpuDataManager::Initialized() { return g_manager != nullptr; }

bool GpuDataManager::GpuAccessAllowed(std::string* reason) const {
  // `reason` may be null. The answer is false in both cases; the switch only changes the
  // explanation.
  if (reason) {
    *reason = hardware_acceleration_disabled_ ? "GPU access is disabled because hardware acceleration is off."
                                              : "GPU process is not available in this build.";
  }
  return false;
}

bool GpuDataManager::GpuInfoAllowed(std::string* reason) const {
  if (!hardware_acceleration_disabled_) return true;
  if (reason) *reason = "GPU access is disabled because hardware acceleration is off.";
  return false;
}

void GpuDataManager::AddObserver(GpuDataObserver* observer) {
  // Adding an observer twice has no effect, so one `RemoveObserver` is enough and it is called
  // once per notification.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void GpuDataManager::RemoveObserver(GpuDataObserver* observer) { std::erase(observers_, observer); }

bool GpuDataManager::IsEssentialGpuInfoAvailable() {
  GetGpuInfo();
  return true;
}

const gpu::GpuInfoRecord& GpuDataManager::GetGpuInfo() {
  // The flag is set on the first call and never cleared, so later calls return the stored record.
  // The reference stays valid, but its contents change when a complete collection ends.
  if (!basic_collected_) {
    basic_collected_ = true;
    gpu::InitGpuInfoRecord(&info_);
    if (base::CommandLine::InitializedForCurrentProcess())
      gpu::CollectBasicGpuInfo(*base::CommandLine::ForCurrentProcess(), &info_);
    else
      gpu::CollectGpuDevices(&info_);
  }
  return info_;
}

void GpuDataManager::RequestCompleteGpuInfoIfNeeded(uint32_t flags, bool delayed) {
  // Runs the basic stage first, so that a later `GetGpuInfo` cannot overwrite the complete record
  // with a basic one.
  GetGpuInfo();
  if (collecting_ || !gpu::IsDiagnosticsTreeEmpty(info_.diagnostics)) return;
  collecting_ = true;
  // The reply looks the manager up again rather than carrying a pointer; the manager is never
  // deleted, so it finds the same one.
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(), base::BindOnce(&CollectCompleteGpuInfo),
      base::BindOnce([](gpu::GpuInfoRecord record) { GetInstance()->OnCompleteCollection(std::move(record)); }));
}

void GpuDataManager::OnCompleteCollection(gpu::GpuInfoRecord record) {
  // State is updated before anybody is told, so an observer that calls back in sees the new record
  // and no collection running.
  collecting_ = false;
  info_ = std::move(record);
  // Observers may go while they are told.
  for (GpuDataObserver* observer : std::vector<GpuDataObserver*>(observers_))
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) observer->OnGpuInfoUpdate();
  // A second pass over a fresh copy: the update calls are all finished before the first end call,
  // and an observer added during the first pass hears the end too.
  for (GpuDataObserver* observer : std::vector<GpuDataObserver*>(observers_))
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
      observer->OnGpuCollectionEnded(true);
}

std::map<std::string, std::string> GpuDataManager::GetFeatureStatus() const {
  // Drawing is done in software; nothing that needs a GPU context is offered.
  return {
      {"2d_canvas", "unavailable_software"},
      {"gpu_compositing", "disabled_software"},
      {"multiple_raster_threads", "enabled_on"},
      {"opengl", "unavailable_off"},
      {"rasterization", "disabled_software"},
      {"video_decode", "unavailable_software"},
      {"video_encode", "unavailable_software"},
      {"webgl", "unavailable_off"},
      {"webgl2", "unavailable_off"},
      {"webgpu", "unavailable_off"},
  };
}

}  // namespace engine
