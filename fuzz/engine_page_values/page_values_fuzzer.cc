// Page values with the engine's blobs and files, read in a loaded page's main world: see
// page_values_input.h. Run with ASAN_OPTIONS=detect_leaks=0: the script engine's heap keeps what it
// allocated until its isolate goes, which a fuzzing run never sees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"
#include "fuzz/engine_page_values/page_values_input.h"

namespace {

constexpr size_t kCollectAbove = 256u << 20;

engine::testing::PageHarness* GetPage() {
  static engine::testing::PageHarness* made = [] {
    auto* harness = new engine::testing::PageHarness();
    harness->LoadUrl("about:blank");
    if (!harness->RunUntilLogged("loaded:about:blank") || !harness->main_frame()) std::abort();
    return harness;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::testing::PageHarness* page = GetPage();
  v8::Isolate* isolate = page->isolate();
  {
    v8::HandleScope handles(isolate);
    fuzz::FeedPageValues(page->main_frame()->ScriptContextOf(engine::kMainWorldId), data, size);
  }
  // The files' classes and the tasks the engine posted run as the renderer runs them; the values a
  // run made are collected once they pass kCollectAbove.
  engine::RunPlatformTasks(isolate);
  v8::HeapStatistics statistics;
  isolate->GetHeapStatistics(&statistics);
  if (statistics.used_heap_size() > kCollectAbove) isolate->LowMemoryNotification();
  return 0;
}
