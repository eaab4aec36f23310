// Whether the engine serves assistive technology. There is no accessibility bridge in this build:
// the state is what the application set, and nothing turns it on by itself. Main thread only.
#ifndef BRONTILE_ENGINE_BROWSER_ACCESSIBILITY_STATE_H_
#define BRONTILE_ENGINE_BROWSER_ACCESSIBILITY_STATE_H_

namespace engine {

class AccessibilityState {
 public:
  static AccessibilityState* GetInstance() {
    static AccessibilityState state;
    return &state;
  }
  bool IsAccessibleBrowser() const { return enabled_; }
  void OnScreenReaderDetected() { enabled_ = true; }
  void DisableAccessibility() { enabled_ = false; }

 private:
  bool enabled_ = false;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_ACCESSIBILITY_STATE_H_
