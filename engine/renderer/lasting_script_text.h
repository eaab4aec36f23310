// A script's text that stays for the program's life (the program's own bytes, or a text kept for
// good) as an isolate holds it: the bytes where they are, not a copy on the heap of every context
// that compiles it.
#ifndef BRONTILE_ENGINE_RENDERER_LASTING_SCRIPT_TEXT_H_
#define BRONTILE_ENGINE_RENDERER_LASTING_SCRIPT_TEXT_H_

#include <v8.h>

#include <string_view>

namespace engine {

// `text` must stay where it is for the program's life. An ASCII text is an external string over
// its bytes; one resource serves every string of a text, and V8's disposing of it when a string
// goes does nothing, so a process that ends with its isolate standing leaves nothing behind.
// Bytes past ASCII would read as Latin-1 in place: such a text is copied in as UTF-8.
v8::MaybeLocal<v8::String> LastingScriptString(v8::Isolate* isolate, std::string_view text);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_LASTING_SCRIPT_TEXT_H_
