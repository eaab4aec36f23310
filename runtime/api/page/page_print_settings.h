// The options of the page class's `print`, read into the print layer's settings dictionary.
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_PRINT_SETTINGS_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_PRINT_SETTINGS_H_

#include <string>

#include "runtime/common/script_dictionary.h"
#include "runtime/common/variant_value.h"

namespace runtime {

struct PrintRequest {
  bool silent = false;
  // Empty for the default printer.
  std::u16string device_name;
  VariantValue::Dict settings;
};

// False, with `error` set, for options that cannot be printed (a page range at the largest 32-bit
// value, which cannot be counted from 1).
bool ReadPrintOptions(const ScriptDictionary& options, PrintRequest* out, std::string* error);

// Has the print layer paint its sheets with the window layer's display-list painter (once).
void InstallPrintListPainter();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_PRINT_SETTINGS_H_
