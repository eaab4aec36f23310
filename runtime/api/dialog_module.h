// The dialog module: message boxes, the error box and the file dialogs for the framework's
// scripts (require('brontile').dialog), each blocking or returning a promise.
#ifndef BRONTILE_RUNTIME_API_DIALOG_MODULE_H_
#define BRONTILE_RUNTIME_API_DIALOG_MODULE_H_

namespace runtime {

inline constexpr char kDialogModuleName[] = "brontile_browser_dialog";
void RegisterDialogModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DIALOG_MODULE_H_
