/*
 * Turns the arguments of a console call into one UTF-8 string. ConsoleMessageText walks the
 * format, when there is one, and hands each argument it consumes to NumericText or
 * ConsoleValueText; the leftovers then go through ConsoleValueText. Both helpers can run page
 * script, such as an object's own toString, so each holds a TryCatch and turns an exception into
 * fallback text. Nothing is kept between calls.
 */
#include "engine/renderer/console_text.h"

#include <cmath>
#include <string_view>

namespace engine {
namespace {

std::string Utf8(v8::Isolate* isolate, v8::Local<v8::String> text) {
  v8::String::Utf8Value utf8(isolate, text);
  // The pointer is null when the conversion failed, and a std::string must not be built from null.
  // Passing the length keeps embedded NUL characters.
  return *utf8 ? std::string(*utf8, utf8.length()) : std::string();
}

// parseInt / parseFloat of the value's text, as %d, %i and %f take it; a symbol is NaN.
std::string NumericText(v8::Local<v8::Context> context, v8::Local<v8::Value> value, bool integer) {
  if (value->IsSymbol()) return "NaN";
  v8::Isolate* isolate = context->GetIsolate();
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> parse, result;
  v8::Local<v8::String> text;
  if (!value->ToString(context).ToLocal(&text)) return "NaN";
  const char* name = integer ? "parseInt" : "parseFloat";
  // Looked up on the global object at each call, so a page that replaces parseInt changes the
  // result, and one that deletes it gets NaN.
  if (!context->Global()->Get(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked()).ToLocal(&parse) ||
      !parse->IsFunction())
    return "NaN";
  v8::Local<v8::Value> argv[] = {text};
  if (!parse.As<v8::Function>()->Call(context, v8::Undefined(isolate), 1, argv).ToLocal(&result) || !result->IsNumber())
    return "NaN";
  // The number as script writes it.
  const double number = result.As<v8::Number>()->Value();
  // ToString writes negative zero as "0". With %d, "-0.4" parses to -0 and is printed as "-0"
  // because of this line.
  if (number == 0 && std::signbit(number)) return "-0";
  v8::Local<v8::String> written;
  return result->ToString(context).ToLocal(&written) ? Utf8(isolate, written) : "NaN";
}

}  // namespace

std::string ConsoleValueText(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  v8::Isolate* isolate = context->GetIsolate();
  if (value.IsEmpty()) return std::string();
  if (value->IsString()) return Utf8(isolate, value.As<v8::String>());
  if (value->IsSymbol()) {
    v8::Local<v8::Value> description = value.As<v8::Symbol>()->Description(isolate);
    return "Symbol(" + (description->IsString() ? Utf8(isolate, description.As<v8::String>()) : std::string()) + ")";
  }
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> text;
  if (value->ToString(context).ToLocal(&text)) return Utf8(isolate, text);
  if (value->IsObject() && value.As<v8::Object>()->ObjectProtoToString(context).ToLocal(&text))
    return Utf8(isolate, text);
  // Reached when Object.prototype.toString fails too, for instance on a throwing
  // Symbol.toStringTag getter.
  return "[object]";
}

std::string ConsoleMessageText(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::string message;
  int next = 0;
  // A lone string is not scanned as a format, so "100%%" by itself keeps both percent signs.
  if (info.Length() > 1 && info[0]->IsString()) {
    const std::string format = Utf8(isolate, info[0].As<v8::String>());
    next = 1;
    for (size_t i = 0; i < format.size(); ++i) {
      const char c = format[i];
      if (c != '%' || i + 1 == format.size()) {
        message += c;
        continue;
      }
      const char specifier = format[i + 1];
      if (specifier == '%') {
        message += '%';
        ++i;
        continue;
      }
      // Only the '%' is added and i stays put, so the next pass adds the letter as plain text:
      // ("%s %s", "a") gives "a %s".
      if (next >= info.Length() || std::string_view("sdifoOc").find(specifier) == std::string_view::npos) {
        message += c;
        continue;
      }
      ++i;
      v8::Local<v8::Value> argument = info[next++];
      // %c falls through all three branches: its argument is consumed but adds no text.
      if (specifier == 'd' || specifier == 'i') message += NumericText(context, argument, true);
      else if (specifier == 'f') message += NumericText(context, argument, false);
      else if (specifier != 'c') message += ConsoleValueText(context, argument);
    }
  }
  for (int i = next; i < info.Length(); ++i) {
    // The index test keeps the separator after an empty first argument: ("", 1) gives " 1".
    if (!message.empty() || i > 0) message += ' ';
    message += ConsoleValueText(context, info[i]);
  }
  return message;
}

}  // namespace engine
