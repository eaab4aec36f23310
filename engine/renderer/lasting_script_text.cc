/*
 * Makes V8 strings over lasting text, sharing one external resource per address and length, and
 * falls back to a UTF-8 copy when the text is not ASCII or V8 makes no external string.
 */
#include "engine/renderer/lasting_script_text.h"

#include <map>
#include <mutex>
#include <utility>

namespace engine {
namespace {

class LastingScriptText : public v8::String::ExternalOneByteStringResource {
 public:
  explicit LastingScriptText(std::string_view text) : text_(text) {}
  const char* data() const override { return text_.data(); }
  size_t length() const override { return text_.size(); }

 protected:
  void Dispose() override {}

 private:
  const std::string_view text_;
};

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The text's one resource, made at its first use; none for a text past ASCII.
LastingScriptText* ResourceFor(std::string_view text) {
  static std::mutex lock;
  // The key is the address and length, not the content, so equal texts at two places get two
  // resources. The map is never freed, and a null entry remembers a text past ASCII, which spares
  // scanning it again.
  static auto* const texts = new std::map<std::pair<const char*, size_t>, LastingScriptText*>();
  std::lock_guard hold(lock);
  auto [at, added] = texts->try_emplace({text.data(), text.size()}, nullptr);
  if (added && IsAscii(text)) at->second = new LastingScriptText(text);
  return at->second;
}

}  // namespace

v8::MaybeLocal<v8::String> LastingScriptString(v8::Isolate* isolate, std::string_view text) {
  if (LastingScriptText* resource = ResourceFor(text)) {
    v8::Local<v8::String> external;
    if (v8::String::NewExternalOneByte(isolate, resource).ToLocal(&external)) return external;
  }
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()));
}

}  // namespace engine
