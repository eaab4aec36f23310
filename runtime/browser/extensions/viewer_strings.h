// The built-in document viewer's fixed facts shared by the browser side: its extension id and the
// strings its pages show (with the additional data that says which features it may offer).
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_VIEWER_STRINGS_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_VIEWER_STRINGS_H_

#include "base/values/variant_value.h"

namespace runtime {

// The viewer's strings, then its additional data.
void AddViewerStrings(base::VariantValue::Dict* strings);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_VIEWER_STRINGS_H_
