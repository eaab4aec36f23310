#include "engine/browser/gpu_data_manager.h"

namespace engine {
namespace {
GpuDataManager* g_manager = nullptr;
}  // namespace

GpuDataManager* GpuDataManager::GetInstance() {
  if (!g_manager) g_manager = new GpuDataManager();
  return g_manager;
}

bool GpuDataManager::Initialized() { return g_manager != nullptr; }

bool GpuDataManager::GpuAccessAllowed(std::string* reason) const {
  if (reason) {
    *reason = hardware_acceleration_disabled_ ? "GPU access is disabled because hardware acceleration is off."
                                              : "GPU process is not available in this build.";
  }
  return false;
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
