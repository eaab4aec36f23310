/*
 * Logs the devices a page starts capturing from and hands out the process-wide dispatcher, whose
 * slot is filled on first use and emptied at exit.
 */
#include "runtime/browser/media_dispatcher.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/feature_list.h"
#include "base/logging.h"
#include "engine/common/engine_features.h"

namespace runtime {

void MediaDispatcher::OnStreamStarted(int32_t process_id, int32_t frame_id, const std::string& label,
                                      const std::vector<engine::MediaCaptureDevice>& devices) {
  if (!base::FeatureList::IsEnabled(engine::features::kMediaCaptureLog)) return;
  std::string names;
  // Joined with commas: "Mic" and "Camera" give "Mic, Camera".
  for (const engine::MediaCaptureDevice& device : devices) names += (names.empty() ? "" : ", ") + device.name;
  LOG(INFO) << "frame " << process_id << ":" << frame_id << " captures from " << names << " (stream " << label << ")";
}

namespace {
std::atomic<MediaDispatcher*> g_dispatcher{nullptr};
std::once_flag g_dispatcher_once;
}  // namespace

MediaDispatcher* GetMediaDispatcher() {
  // Made once, safely from any thread; the exit hook deletes it and clears the slot.
  std::call_once(g_dispatcher_once, [] {
    g_dispatcher.store(new MediaDispatcher(), std::memory_order_release);
    std::atexit([] { delete g_dispatcher.exchange(nullptr, std::memory_order_acq_rel); });
  });
  // Null once the exit hook has run: the once flag stays used, so no second dispatcher is made and
  // late callers must expect null.
  return g_dispatcher.load(std::memory_order_acquire);
}

}  // namespace runtime
