// Menus, context menus and permissions as scripts see them: the source of a menu in both
// directions, the record of a context-menu event, and the permission names and statuses the
// session's handlers exchange.
#ifndef BRONTILE_RUNTIME_COMMON_MENU_CONVERTERS_H_
#define BRONTILE_RUNTIME_COMMON_MENU_CONVERTERS_H_

#include <v8.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/common/context_menu_params.h"

namespace runtime {

// "none", "mouse", "keyboard", "touch", "touchMenu", "longPress", "longTap", "touchHandle",
// "stylus", "adjustSelection", "adjustSelectionReset": exact, case-sensitive.
bool ScriptToMenuSourceType(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out);
v8::Local<v8::Value> MenuSourceTypeToScript(v8::Isolate* isolate, int32_t type);

// The whole record; the frame the menu belongs to joins it with the frame objects.
v8::Local<v8::Object> ContextMenuParamsToScript(v8::Isolate* isolate, const engine::ContextMenuParams& params);
// canPaste asks the clipboard for its formats only when the flag is set.
v8::Local<v8::Object> EditFlagsToScript(v8::Isolate* isolate, int32_t flags);
v8::Local<v8::Object> ContextMenuStateFlagsToScript(v8::Isolate* isolate, int32_t flags);
v8::Local<v8::Value> ContextMenuMediaTypeToScript(v8::Isolate* isolate, int32_t type);
v8::Local<v8::Value> ControlTypeToScript(v8::Isolate* isolate, std::optional<int32_t> type);
// The kind of input field a form control is: "plain", "password", "multiline" or "none".
std::string_view InputFieldKindText(std::optional<int32_t> type);

// "unknown" for a value outside 1..41 (and for the values without a name of their own).
std::string_view PermissionTypeText(int32_t type);
v8::Local<v8::Value> PermissionTypeToScript(v8::Isolate* isolate, int32_t type);
// A boolean: true gives 0 (granted), false 1 (denied).
bool ScriptToPermissionStatus(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out);
// {securityOrigin, isMainFrame, requestedVideo, requestedAudio} of a media request; the frame that
// asked joins it with the frame objects.
v8::Local<v8::Object> FramePermissionDetailsToScript(v8::Isolate* isolate, const engine::MediaRequestRecord& request);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_MENU_CONVERTERS_H_
