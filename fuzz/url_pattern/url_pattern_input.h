// URL match patterns against URLs: the first line is read as a pattern, every further line as a
// URL it is matched against. A pattern that parses must read back as itself from its normal form
// and match the same URLs then; one that does not must match nothing. Shared by the fuzzer and the
// corpus test.
#ifndef BRONTILE_FUZZ_URL_PATTERN_URL_PATTERN_INPUT_H_
#define BRONTILE_FUZZ_URL_PATTERN_URL_PATTERN_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/common/url_pattern.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedUrlPattern(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string_view pattern_text = text.substr(0, newline);
  std::string_view urls = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  engine::UrlPattern pattern(engine::UrlPattern::kSchemeAll);
  const engine::UrlPattern::ParseResult result = pattern.Parse(pattern_text);
  FUZZ_ASSERT(!engine::UrlPatternParseResultText(result).empty());
  engine::UrlPattern again(engine::UrlPattern::kSchemeAll);
  const bool parsed = result == engine::UrlPattern::ParseResult::kSuccess;
  if (parsed) {
    FUZZ_ASSERT(again.Parse(pattern.text()) == engine::UrlPattern::ParseResult::kSuccess);
    FUZZ_ASSERT(again.text() == pattern.text());
  }
  while (!urls.empty()) {
    const size_t end = urls.find('\n');
    const std::string_view url = urls.substr(0, end);
    urls = end == std::string_view::npos ? std::string_view() : urls.substr(end + 1);
    const bool matches = pattern.MatchesUrl(url);
    if (!parsed) FUZZ_ASSERT(!matches);
    else FUZZ_ASSERT(again.MatchesUrl(url) == matches);
    (void)engine::MatchesWildcard(pattern_text, url);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_URL_PATTERN_URL_PATTERN_INPUT_H_
