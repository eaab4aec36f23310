// The global shortcut module (process._linkedBinding('brontile_browser_global_shortcut')): one
// object, `globalShortcut`, through which the main script claims system-wide shortcuts.
//
//   addAll(accelerators, callback) -> bool    add(accelerator, callback) -> bool
//   has(accelerator) -> bool                  remove(accelerator)    removeAll()
//
// Each claimed accelerator runs its callback (with no arguments) when the desktop reports the
// key. Before the application is ready every method but `has` raises an Error and claims nothing.
// `addAll` is all or nothing: when the desktop refuses one accelerator, those the call claimed are
// given back and the shortcuts are as they were before the call. Main thread only.
#ifndef BRONTILE_RUNTIME_API_SHORTCUTS_GLOBAL_SHORTCUT_H_
#define BRONTILE_RUNTIME_API_SHORTCUTS_GLOBAL_SHORTCUT_H_

#include <v8.h>

#include <map>
#include <vector>

#include "base/functional/callback.h"
#include "platform/hotkeys/hotkey_listener.h"
#include "runtime/common/accelerator.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

inline constexpr char kGlobalShortcutModuleName[] = "brontile_browser_global_shortcut";
// The Error of the changing methods before the application is ready.
inline constexpr char kGlobalShortcutNotReadyMessage[] =
    "globalShortcut cannot be used before the app is ready";

void RegisterGlobalShortcutModule();
void InitGlobalShortcutModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                              v8::Local<v8::Context> context, void* priv);

class GlobalShortcutRegistry : public platform::HotkeyObserver, public EngineWrappable<GlobalShortcutRegistry> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  GlobalShortcutRegistry();
  ~GlobalShortcutRegistry() override;

  bool AddGlobalShortcuts(v8::Isolate* isolate, const std::vector<KeyboardAccelerator>& accelerators,
                          const base::RepeatingClosure& callback);
  bool AddGlobalShortcut(v8::Isolate* isolate, const KeyboardAccelerator& accelerator,
                         const base::RepeatingClosure& callback);
  bool HasGlobalShortcut(const KeyboardAccelerator& accelerator) const;
  void RemoveGlobalShortcut(v8::Isolate* isolate, const KeyboardAccelerator& accelerator);
  void RemoveAllGlobalShortcuts(v8::Isolate* isolate);

  // platform::HotkeyObserver:
  void OnHotkeyPressed(const platform::Hotkey& hotkey) override;

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  // False, after the Error, before the application is ready.
  static bool CheckReady(v8::Isolate* isolate);
  // Registers without the readiness test.
  bool Add(const KeyboardAccelerator& accelerator, const base::RepeatingClosure& callback);
  void Remove(const KeyboardAccelerator& accelerator);
  void RemoveAll();

  std::map<KeyboardAccelerator, base::RepeatingClosure> accelerators_;
};

platform::Hotkey AcceleratorToHotkey(const KeyboardAccelerator& accelerator);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SHORTCUTS_GLOBAL_SHORTCUT_H_
