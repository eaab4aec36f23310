#ifndef BASE_JSON_TEXT_H_
#define BASE_JSON_TEXT_H_

// Header only: base itself does not link JsonCpp; the libraries that read JSON do.

#include <memory>
#include <string>
#include <string_view>

#include <json/reader.h>
#include <json/value.h>

namespace base {

// Reads `text` with a reader made from `builder` (its settings are the caller's). JsonCpp reports
// some failures, nesting past the reader's stack limit among them, by throwing instead of answering
// false: this answers false for every failure, with the reader's message in `errors` when given.
inline bool ParseJsonText(const Json::CharReaderBuilder& builder, std::string_view text, Json::Value* out,
                          std::string* errors = nullptr) {
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, errors);
  } catch (const Json::Exception& exception) {
    if (errors) *errors = exception.what();
    return false;
  }
}

}  // namespace base

#endif  // BASE_JSON_TEXT_H_
