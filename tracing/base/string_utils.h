// String tests, splitting and number text of the tracing base layer.
#ifndef BRONTILE_TRACING_BASE_STRING_UTILS_H_
#define BRONTILE_TRACING_BASE_STRING_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tracing {

// Byte-wise comparisons; zero bytes are ordinary bytes.
bool StringStartsWith(std::string_view text, std::string_view prefix);
bool StringEndsWith(std::string_view text, std::string_view suffix);
// Prefixes are tried in order; an empty list gives false.
bool StringStartsWithAny(std::string_view text, const std::vector<std::string>& prefixes);
bool StringStartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes);
// An empty needle always occurs.
bool StringContains(std::string_view text, std::string_view needle);

// The non-empty pieces of `text` between occurrences of `delimiter`: leading, trailing and repeated
// delimiters give no empty pieces and an empty text gives no piece. An empty delimiter ends the process.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter);

// The number in hexadecimal with the prefix "0x" ("0x0", "0xdeadbeef").
std::string NumberToPrefixedText(uint64_t value);

// Tokenizer over its own copy of a text, splitting at a one-character delimiter.
//
//   TokenSplitter tokens("a,b,,c", ',');
//   while (tokens.Next()) Use(tokens.cur_token());   // "a" "b" "c"
class TokenSplitter {
 public:
  enum SplitMode : int32_t {
    kSkipEmptyTokens = 0,  // runs of delimiters count as one; no empty token is returned
    kKeepEmptyTokens = 1,  // every delimiter ends a token, empty ones included
  };

  TokenSplitter(std::string text, char delimiter, SplitMode mode = kSkipEmptyTokens);
  TokenSplitter(const TokenSplitter&) = delete;
  TokenSplitter& operator=(const TokenSplitter&) = delete;

  // Moves to the next token; false when there is none.
  bool Next();

  // The current token (NUL-terminated inside the splitter's copy); empty before the first Next().
  std::string_view cur_token() const { return {text_.data() + token_begin_, token_size_}; }
  const char* cur_token_cstr() const { return has_token_ ? text_.data() + token_begin_ : nullptr; }
  size_t cur_token_size() const { return token_size_; }
  SplitMode mode() const { return mode_; }

 private:
  std::string text_;
  bool has_token_ = false;
  size_t token_begin_ = 0;
  size_t token_size_ = 0;
  size_t next_ = 0;  // where the next token starts
  size_t end_;       // one past the text's terminator
  char delimiter_;
  SplitMode mode_;
};


}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_STRING_UTILS_H_
