// The shell module (process._linkedBinding(kShellModuleName), `shell` of require('brontile')):
// showing items in the file manager, opening paths and external URLs, the trash, the beep, and
// shortcut files with their properties:
//   showItemInFolder(path), openPath(path) -> Promise<string>, openExternal(url, {activate,
//   workingDirectory, logUsage}) -> Promise<void>, moveToBin(path) -> Promise<void>, beep(),
//   storeShortcutFile(path, ["create" | "replace" | "update"], details) -> boolean,
//   loadShortcutFile(path) -> details
// with details {target, dir, args, commentText, icon, iconEntry, appUserModelId,
// activationHostClsid}.
#ifndef BRONTILE_RUNTIME_COMMON_SHELL_MODULE_H_
#define BRONTILE_RUNTIME_COMMON_SHELL_MODULE_H_

#include <v8.h>

#include <string_view>

#include "platform/shell/guid.h"

namespace runtime {

inline constexpr char kShellModuleName[] = "brontile_common_shell";

inline constexpr std::string_view kReadShortcutFailedMessage = "Failed to read shortcut link";
static_assert(kReadShortcutFailedMessage.size() == 28);

// A class id from script: a GUID string, braces optional. False, `out` untouched, otherwise.
bool ConvertValueToClassId(v8::Isolate* isolate, v8::Local<v8::Value> value, platform::Guid* out);
// The GUID's text form; the all-zero GUID gives the zero GUID's text as well.
v8::Local<v8::Value> ClassIdToScript(v8::Isolate* isolate, const platform::Guid& guid);

void RegisterShellModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SHELL_MODULE_H_
