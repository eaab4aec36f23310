// Page URLs as pages name them: the first line is read as a URL, the rest as a reference against
// it. What the reader makes must read back as itself once written, and resolving must keep the
// shape of a URL with an authority. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_PAGE_URL_PAGE_URL_INPUT_H_
#define BRONTILE_FUZZ_PAGE_URL_PAGE_URL_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/page_url.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

// What every parsed URL must satisfy.
inline void CheckPageUrl(const engine::PageUrl& url) {
  FUZZ_ASSERT(!url.scheme().empty());
  for (char c : url.scheme()) FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'));
  if (url.has_authority()) {
    FUZZ_ASSERT(!url.path().empty() && url.path().front() == '/');
    FUZZ_ASSERT(engine::RemoveDotSegments(url.path()) == url.path());
  }
  if (std::optional<std::string> decoded = url.DecodedPath()) FUZZ_ASSERT(decoded->find('\0') == std::string::npos);
  (void)url.Origin();
  (void)url.is_about_blank();
  // Written out and read again, the URL is a fixed point after one round.
  const std::string spec = url.spec();
  std::optional<engine::PageUrl> again = engine::PageUrl::Parse(spec);
  FUZZ_ASSERT(again);
  FUZZ_ASSERT(again->scheme() == url.scheme() && again->has_authority() == url.has_authority());
  std::optional<engine::PageUrl> third = engine::PageUrl::Parse(again->spec());
  FUZZ_ASSERT(third && third->spec() == again->spec());
}

inline void FeedPageUrl(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string_view base_text = text.substr(0, newline);
  const std::string_view reference = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  (void)engine::RemoveDotSegments(reference);
  (void)engine::PercentDecode(reference);
  std::optional<engine::PageUrl> base = engine::PageUrl::Parse(base_text);
  if (!base) return;
  CheckPageUrl(*base);
  std::optional<engine::PageUrl> resolved = base->Resolve(reference);
  if (!resolved) return;
  CheckPageUrl(*resolved);
  // A reference without a scheme keeps the base's scheme and, without "//", its host.
  if (!engine::PageUrl::Parse(reference)) {
    FUZZ_ASSERT(resolved->scheme() == base->scheme() && resolved->has_authority());
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_PAGE_URL_PAGE_URL_INPUT_H_
