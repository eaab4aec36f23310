// The screen module (process._linkedBinding('brontile_browser_screen')): makeScreen() gives a new
// screen object (an event emitter) once the application is ready:
//
//   screen.cursorPosition()  screen.primaryDisplay()  screen.listDisplays()
//   screen.displayNearestPoint({x, y})  screen.displayMatchingRect({x, y, width, height})
//   screen.physicalToLogicalPoint(point)  screen.logicalToPhysicalPoint(point)
//   screen.physicalToLogicalRect(window | null, rect)  screen.logicalToPhysicalRect(window | null, rect)
//
// Events: "display-connected" (event, display), "display-disconnected" (event, display) and
// "display-changed" (event, display, names of the changed metrics), always emitted from a task of
// their own, never from inside the screen service's notification. Main thread only.
#ifndef BRONTILE_RUNTIME_API_SCREEN_MODULE_H_
#define BRONTILE_RUNTIME_API_SCREEN_MODULE_H_

#include <v8.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_reference.h"
#include "platform/screen/platform_screen.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

inline constexpr char kScreenModuleName[] = "brontile_browser_screen";
inline constexpr std::string_view kScreenNotReadyMessage = "makeScreen() cannot be called before the app has emitted ready";
inline constexpr std::string_view kNoScreenServiceMessage = "The screen service is not there.";
static_assert(kScreenNotReadyMessage.size() == 62 && kNoScreenServiceMessage.size() == 32);

void RegisterScreenModule();
void InitScreenModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                      void* priv);

// The names of the metric bits, in ascending bit order; other bits are left out.
std::vector<std::string> ChangedMetricNames(uint32_t flags);

class ScreenObject : public EngineWrappable<ScreenObject>, public platform::ScreenObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  ScreenObject(v8::Isolate* isolate, platform::PlatformScreen* screen);
  ~ScreenObject() override;
  const char* GetTypeName() override;

  platform::PlatformScreen* screen() const { return screen_; }

  // platform::ScreenObserver:
  void OnDisplayAdded(const platform::ScreenDisplay& display) override;
  void OnDisplayRemoved(const platform::ScreenDisplay& display) override;
  void OnDisplayMetricsChanged(const platform::ScreenDisplay& display, uint32_t changed_metrics) override;

 private:
  void PostEmit(std::string name, platform::ScreenDisplay display, std::vector<std::string> metrics, bool with_metrics);
  void Emit(const std::string& name, const platform::ScreenDisplay& display, const std::vector<std::string>& metrics,
            bool with_metrics);

  v8::Isolate* isolate_;
  platform::PlatformScreen* screen_;
  base::WeakReferenceFactory<ScreenObject> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SCREEN_MODULE_H_
