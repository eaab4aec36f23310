// The text of a console call, as the page's console shows it: a first argument that is a string
// is a format (%s, %d and %i, %f, %o and %O, %c, %%) for the arguments after it, and what is left
// follows, each value by its text, separated by spaces.
#ifndef ENGINE_RENDERER_CONSOLE_TEXT_H_
#define ENGINE_RENDERER_CONSOLE_TEXT_H_

#include <string>

#include <v8.h>

namespace engine {

std::string ConsoleMessageText(const v8::FunctionCallbackInfo<v8::Value>& info);

// One value's text: a string as it is, a symbol as its description ("Symbol(name)"), anything
// else as String(value) gives it, or "[object Class]" when that throws.
std::string ConsoleValueText(v8::Local<v8::Context> context, v8::Local<v8::Value> value);

}  // namespace engine

#endif  // ENGINE_RENDERER_CONSOLE_TEXT_H_
