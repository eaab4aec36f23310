// Thumbnail-toolbar buttons from script: an array of descriptors {click, tooltip, flags, icon}.
// Main thread only.
#ifndef BRONTILE_RUNTIME_API_THUMBNAIL_BUTTON_CONVERTERS_H_
#define BRONTILE_RUNTIME_API_THUMBNAIL_BUTTON_CONVERTERS_H_

#include <v8.h>

#include <vector>

#include "runtime/win/taskbar_button_driver.h"

namespace runtime {

// False, `out` unchanged, unless the value is an array whose every element converts; an empty
// array empties `out`.
bool ConvertScriptArrayToThumbnailButtons(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                          std::vector<ThumbnailButton>* out);
// One descriptor: false unless it is an object whose icon (missing, null, a loadable path or a
// native image) converts. A click that is not a function, a tooltip that is not a string and
// flags that are not an array are ignored.
bool ConvertScriptToThumbnailButton(v8::Isolate* isolate, v8::Local<v8::Value> value, ThumbnailButton* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_THUMBNAIL_BUTTON_CONVERTERS_H_
