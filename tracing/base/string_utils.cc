/*
 * Tests, splits and formats strings by their raw bytes, checking lengths before memory is
 * compared. The list forms of the prefix test go through the single-prefix one and stop at the
 * first match. SplitString copies its pieces out, while TokenSplitter cuts its own text in place,
 * so Next() only moves forward.
 */
#include "tracing/base/string_utils.h"

#include <cstdio>
#include <cstring>

#include "tracing/base/fatal.h"

namespace tracing {

bool StringStartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool StringEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::memcmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool StringStartsWithAny(std::string_view text, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (StringStartsWith(text, prefix))
      return true;
  }
  return false;
}

bool StringStartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (StringStartsWith(text, prefix))
      return true;
  }
  return false;
}

bool StringContains(std::string_view text, std::string_view needle) {
  if (needle.empty())
    return true;
  if (needle.size() > text.size())
    return false;
  const char* p = text.data();
  // The last position where the needle still fits: offset 2 for "cd" in "abcd". Hits up to here
  // keep the memcmp below inside the text.
  const char* last = text.data() + text.size() - needle.size();
  while (p <= last) {
    const void* hit = std::memchr(p, needle[0], static_cast<size_t>(last - p) + 1);
    if (!hit)
      return false;
    p = static_cast<const char*>(hit);
    if (std::memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0)
      return true;
    // Moves one byte, not a whole needle, because a match may overlap the failed hit: "aab" occurs
    // in "aaab" at offset 1.
    ++p;
  }
  return false;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter) {
  TRACING_CHECK(!delimiter.empty()) << "SplitString needs a delimiter";
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t next = text.find(delimiter, start);
    if (next == std::string_view::npos || next > text.size())
      next = text.size();
    if (next > start)
      pieces.emplace_back(text.substr(start, next - start));
    // May pass the end of the text, which ends the loop: for "a,b" it becomes 4 after the last
    // piece.
    start = next + delimiter.size();
  }
  return pieces;
}

std::string NumberToPrefixedText(uint64_t value) {
  // Holds the 16 hex digits a 64-bit value can need, plus the terminator.
  char digits[24];
  int length = std::snprintf(digits, sizeof(digits), "%llx", static_cast<unsigned long long>(value));
  std::string text(digits, static_cast<size_t>(length));
  text.insert(0, "0x");
  return text;
}

TokenSplitter::TokenSplitter(std::string text, char delimiter, SplitMode mode)
    : text_(std::move(text)), end_(text_.size() + 1), delimiter_(delimiter), mode_(mode) {
  // The copy's terminator doubles as the end marker of the last token.
  text_.data()[end_ - 1] = '\0';
}

// When empty tokens are kept, a start equal to the length still yields a token: "a," gives "a" and
// then an empty one, and an empty text gives one empty token.
bool TokenSplitter::Next() {
  const size_t length = end_ - 1;
  if (mode_ == kSkipEmptyTokens) {
    while (next_ < length && text_[next_] == delimiter_)
      ++next_;
    if (next_ >= length) {
      has_token_ = false;
      token_begin_ = length;
      token_size_ = 0;
      return false;
    }
  } else if (next_ > length) {
    has_token_ = false;
    token_begin_ = length;
    token_size_ = 0;
    return false;
  }
  size_t stop = next_;
  while (stop < length && text_[stop] != delimiter_)
    ++stop;
  // Terminate the token in place so that cur_token_cstr() is a C string.
  text_.data()[stop] = '\0';
  has_token_ = true;
  token_begin_ = next_;
  token_size_ = stop - next_;
  // Skips the overwritten delimiter; after the last token this is length + 1, so later calls
  // return false in both modes.
  next_ = stop + 1;
  return true;
}

}  // namespace tracing
