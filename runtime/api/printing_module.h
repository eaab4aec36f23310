// The printing module (process._linkedBinding('brontile_browser_printing')): getPrinterList()
// gives a promise of the system's printers, listed off the main thread; it always resolves, with
// [] when there is no print server. Each printer is {name, displayName, description, status,
// isDefault, options}.
#ifndef BRONTILE_RUNTIME_API_PRINTING_MODULE_H_
#define BRONTILE_RUNTIME_API_PRINTING_MODULE_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/print/print_backend.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

inline constexpr char kPrintingModuleName[] = "brontile_browser_printing";

void RegisterPrintingModule();
void InitPrintingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                        void* priv);

// The printers as a script array of new objects, in the list's order.
v8::Local<v8::Value> PrinterListToScript(v8::Isolate* isolate, const std::vector<platform::PrinterInfo>& printers);

// Define one property (of a six- and a seven-character key); true only on success.
bool SetDictionaryInt6(const ScriptDictionary& dictionary, const char (&key)[7], int32_t value);
bool SetDictionaryStringMap7(const ScriptDictionary& dictionary, const char (&key)[8],
                             const std::map<std::string, std::string>& value);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PRINTING_MODULE_H_
