// Whether one text occurs in another.
#ifndef BRONTILE_BASE_STRINGS_TEXT_SEARCH_H_
#define BRONTILE_BASE_STRINGS_TEXT_SEARCH_H_

#include <string_view>

#include "base/logging.h"

namespace base {

// Whether `text` occurs anywhere in `string`; an empty text always does. A null text is a broken
// invariant.
inline bool StringContainsText(std::string_view string, const char* text) {
  CHECK(text != nullptr) << "StringContainsText needs a text to look for";
  return string.find(std::string_view(text)) != std::string_view::npos;
}

}  // namespace base

#endif  // BRONTILE_BASE_STRINGS_TEXT_SEARCH_H_
