// The desktop notification module (process._linkedBinding('brontile_browser_notification')):
//
//   new DesktopNotification({title, subtitle, body, icon, silent, platformText, urgency, hasReply,
//                            timeoutType, actions: [{type, text}], sound, closeButtonText, toastXml})
//   notification.show()   notification.close()   isSupported()
//
// Every option is also a property (read and write). A notification emits "show", "click",
// "close", "reply" (text), "action" (index) and "failed" (error text). Objects can be made only
// once the application is ready; without a notification service show and close do nothing.
// Main thread only.
#ifndef BRONTILE_RUNTIME_API_NOTIFICATION_NOTIFICATION_MODULE_H_
#define BRONTILE_RUNTIME_API_NOTIFICATION_NOTIFICATION_MODULE_H_

#include <v8.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/common/image/image_value.h"
#include "runtime/browser/notifications/notification_presenter.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

inline constexpr char kNotificationModuleName[] = "brontile_browser_notification";
inline constexpr char kNotificationNotReadyMessage[] = "Cannot create a Notification before app ready.";

void RegisterNotificationModule();
void InitNotificationModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                            v8::Local<v8::Context> context, void* priv);

// A script array of {type, text} objects ("type" a string, "text" an optional string); false, and
// `out` untouched, for anything else.
bool ScriptToNotificationActions(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                 std::vector<NotificationAction>* out);
// A new array of new {text, type} objects.
v8::Local<v8::Value> NotificationActionsToScript(v8::Isolate* isolate, const std::vector<NotificationAction>& actions);

// Readers of one dictionary key; false, `out` untouched, when the key is absent or does not convert.
bool GetDictionaryWideStringKey(const ScriptDictionary& dictionary, std::string_view key, std::u16string* out);
bool GetDictionaryNotificationActions(const ScriptDictionary& dictionary, std::string_view key,
                                      std::vector<NotificationAction>* out);

class NotificationObject : public EngineWrappable<NotificationObject>,
                           public ExitCleanupMember,
                           public NotificationDelegate {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  NotificationObject(v8::Isolate* isolate, NotificationPresenter* presenter);
  ~NotificationObject() override;

  // Fills the fields from the options object (bad or missing options keep their defaults).
  void ReadOptions(const ScriptDictionary& options);

  void Show();
  void Close();

  // The fields behind the properties.
  std::u16string title, subtitle, body, timeout_type, platform_text, sound, urgency, close_button_text, toast_xml;
  bool silent = false;
  bool has_reply = false;
  std::vector<NotificationAction> actions;

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  // NotificationDelegate:
  void NotificationClick() override;
  void NotificationDisplayed() override;
  void NotificationClosed(bool removed) override;
  void NotificationReplied(const std::u16string& reply) override;
  void NotificationActionSelected(int32_t index) override;
  void NotificationFailed(const std::string& error) override;

  // Emits `name` with a new event object (and the one argument) on the script object, if it has one.
  void Emit(const char* name);
  void EmitInt(const char* name, int32_t value);
  void EmitString(const char* name, std::u16string_view text);
  template <typename MakeArgs>
  void EmitWith(const char* name, MakeArgs&& make_args);

  v8::Isolate* isolate_;
  engine::image::ImageValue icon_;
  std::u16string icon_path_;
  bool has_icon_ = false;
  NotificationPresenter* presenter_;
  base::WeakReference<Notification> notification_;
};

v8::Local<v8::FunctionTemplate> GetNotificationFunctionTemplate(v8::Isolate* isolate);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_NOTIFICATION_NOTIFICATION_MODULE_H_
