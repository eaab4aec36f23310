// The tray module (process._linkedBinding('brontile_browser_tray')): `new Tray(image[, guid])`
// owns one notification-area icon. Methods: dispose, isDisposed, changeIcon, changePressedIcon,
// changeHoverText, setAuxiliaryText, getAuxiliaryText, setAuxiliaryFlag, getAuxiliaryFlag,
// showNotice({heading, bodyText, icon, noticeKind, bigIcon, muted, skipInQuietTime}), hideNotice,
// takeFocus, openMenu([menu][, {x, y}]), dismissMenu, attachMenu(menu | null), iconBounds.
// Events: "click", "click-twice", "alternate-click", "wheel-click" (modifiers, bounds[, cursor]),
// "notice-shown", "notice-clicked", "notice-closed" (event), "pointer-entered", "pointer-left",
// "pointer-moved" (modifiers, cursor). A live tray is pinned: dropping it keeps its icon until
// dispose or shutdown. Main thread only.
#ifndef BRONTILE_RUNTIME_API_TRAY_TRAY_MODULE_H_
#define BRONTILE_RUNTIME_API_TRAY_TRAY_MODULE_H_

#include <v8.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/shell/guid.h"
#include "runtime/api/tray/tray_icon.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/script_arguments.h"

namespace runtime {

inline constexpr char kTrayModuleName[] = "brontile_browser_tray";
inline constexpr char kTrayNotReadyMessage[] = "Cannot create a Tray before the app is ready.";
inline constexpr char kTrayInvalidGuidMessage[] = "Invalid GUID format.";
inline constexpr char kTrayDestroyedMessage[] = "The tray has been destroyed.";
inline constexpr char kTrayNoticeTextMessage[] = "A notice needs a heading and a bodyText.";
inline constexpr char kTrayNotAMenuMessage[] = "The menu must be a Menu or null.";

void RegisterTrayModule();
void InitTrayModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                    void* priv);

// A GUID text with or without surrounding braces (both or neither).
bool ScriptToGuid(v8::Isolate* isolate, v8::Local<v8::Value> value, platform::Guid* out);

class ScriptTray : public EngineWrappable<ScriptTray>, public ExitCleanupMember, public NativeTrayIconObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  ScriptTray(v8::Isolate* isolate, const graphics::Bitmap& image, std::optional<platform::Guid> guid);
  ~ScriptTray() override;

  NativeTrayIcon* icon() const { return icon_.get(); }
  // True while the icon exists; otherwise raises the destroyed error.
  bool CheckTrayAlive();
  void Pin(v8::Local<v8::Object> wrapper);
  void Dispose();
  void AttachMenu(v8::Local<v8::Value> menu);
  void OpenMenu(ScriptArguments* args);
  void ShowNotice(v8::Local<v8::Value> options);

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  // NativeTrayIconObserver:
  void OnClick(int32_t modifiers, const Rect& bounds, const Point& cursor) override;
  void OnClickTwice(int32_t modifiers, const Rect& bounds) override;
  void OnAlternateClick(int32_t modifiers, const Rect& bounds) override;
  void OnWheelClick(int32_t modifiers, const Rect& bounds) override;
  void OnNoticeShown() override;
  void OnNoticeClicked() override;
  void OnNoticeClosed() override;
  void OnPointerEntered(int32_t modifiers, const Point& cursor) override;
  void OnPointerLeft(int32_t modifiers, const Point& cursor) override;
  void OnPointerMoved(int32_t modifiers, const Point& cursor) override;

  // Emits on the script object, if it has one: with a new event object, or with the modifiers and
  // the values `extra` gives.
  void EmitEvent(const char* name);
  template <typename Extra>
  void EmitWithModifiers(const char* name, int32_t modifiers, Extra&& extra);

  v8::Isolate* isolate_;
  v8::Global<v8::Object> pinned_;
  v8::Global<v8::Value> menu_;
  std::unique_ptr<NativeTrayIcon> icon_;
};

v8::Local<v8::FunctionTemplate> GetTrayFunctionTemplate(v8::Isolate* isolate);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_TRAY_TRAY_MODULE_H_
