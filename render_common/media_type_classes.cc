/*
 * Sorts media type strings into classes by set lookup, by prefix and by wildcard pattern. The
 * lookups share one table, which the first call that needs it builds from the constant arrays and
 * which stays unchanged afterwards, so readers take no lock. IsSupportedMimeType asks the widest
 * question: it tries the image set for "image/" types, then falls through to the non-image test,
 * which goes from the listed types to the media layer, the "text/" prefix and the JSON pattern.
 */
#include "render_common/media_type_classes.h"

#include <cctype>

#include "media/base/mime_registry.h"

namespace render_common {

namespace {

constexpr const char* kImageTypes[] = {
    "image/png",  "image/jpeg", "image/pjpeg", "image/jpg",  "image/gif",  "image/bmp",  "image/vnd.microsoft.icon",
    "image/x-icon", "image/x-xbitmap", "image/x-png", "image/webp", "image/avif", "image/apng",
};
// The asserts pin the counts that the header states for the table, so adding a type means changing
// the array, its assert and the header's comment together.
static_assert(std::size(kImageTypes) == 13);

constexpr const char* kNonImageTypes[] = {
    "text/html",       "text/xml",        "text/xsl",         "text/plain",           "multipart/related",
    "application/xml", "application/xhtml+xml", "application/rss+xml", "application/atom+xml",
};
static_assert(std::size(kNonImageTypes) == 9);

// Text types the engine does not show although they begin with "text/".
constexpr const char* kExcludedTypes[] = {
    "text/calendar", "text/x-calendar", "text/x-vcalendar", "text/vcalendar", "text/vcard",
    "text/x-vcard",  "text/directory",  "text/ldif",        "text/qif",       "text/x-qif",
    "text/x-csv",    "text/x-vcf",      "text/rtf",         "text/comma-separated-values",
    "text/csv",      "text/tab-separated-values", "text/tsv", "text/ofx", "text/vnd.sun.j2me.app-descriptor",
    "text/x-ms-iqy", "text/x-ms-odc",   "text/x-ms-rqy",    "text/x-ms-contact",
};
static_assert(std::size(kExcludedTypes) == 23);

// Script types: shown as text and listed on their own.
constexpr const char* kSharedTypes[] = {
    "application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript",
    "text/ecmascript",        "text/javascript",        "text/javascript1.0",       "text/javascript1.1",
    "text/javascript1.2",     "text/javascript1.3",     "text/javascript1.4",       "text/javascript1.5",
    "text/jscript",           "text/livescript",        "text/x-ecmascript",        "text/x-javascript",
};
static_assert(std::size(kSharedTypes) == 16);

// Prefixes have to be written in lower case, because StartsWithIgnoringCase lower-cases the text
// but not the prefix.
constexpr std::string_view kTextPrefix = "text/";
constexpr std::string_view kApplicationPrefix = "application/";
constexpr std::string_view kJsonPattern = "application/*+json";
static_assert(kTextPrefix.size() == 5 && kApplicationPrefix.size() == 12 && kJsonPattern.size() == 18);

std::string Lower(std::string_view text) {
  std::string out(text);
  // Without the cast, a char with its high bit set could reach std::tolower as a negative value,
  // which is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

void Fill(std::unordered_set<std::string>* set, const char* const* first, const char* const* last) {
  for (; first != last; ++first) set->insert(*first);
}

}  // namespace

const MediaTypeClasses& GetMediaTypeClasses() {
  // The table is held by a pointer that is not deleted, so a call made during process exit still
  // finds it.
  static const MediaTypeClasses* classes = [] {
    auto* table = new MediaTypeClasses;
    for (auto* set : {&table->image_types, &table->non_image_types, &table->excluded_types, &table->shared_types})
      set->max_load_factor(1.0f);
    Fill(&table->non_image_types, std::begin(kNonImageTypes), std::end(kNonImageTypes));
    Fill(&table->image_types, std::begin(kImageTypes), std::end(kImageTypes));
    Fill(&table->excluded_types, std::begin(kExcludedTypes), std::end(kExcludedTypes));
    // Script types go into two sets, which brings non_image_types to 9 + 16 = 25 entries; they are
    // then accepted by lookup, before the prefix rules are tried.
    for (const char* type : kSharedTypes) {
      table->shared_types.insert(type);
      table->non_image_types.insert(type);
    }
    return table;
  }();
  return *classes;
}

bool IsSupportedImageMediaType(std::string_view type) {
  // The whole string is the key, so a type with parameters, such as "image/png;a=b", does not
  // match.
  return GetMediaTypeClasses().image_types.count(Lower(type)) != 0;
}

bool IsSupportedNonImageMediaType(std::string_view type) {
  if (GetMediaTypeClasses().non_image_types.count(Lower(type)) != 0) return true;
  if (media::IsKnownMediaMimeType(type)) return true;
  // "text/markdown" is in no list and passes here, while "text/csv" is held back as excluded. The
  // exclusion counts in this branch alone: it does not undo a match in the table or the media
  // layer.
  if (StartsWithIgnoringCase(type, kTextPrefix) && !IsExcludedMediaType(type)) return true;
  return StartsWithIgnoringCase(type, kApplicationPrefix) && MatchesMediaTypePattern(type, kJsonPattern);
}

bool IsExcludedMediaType(std::string_view type) {
  return GetMediaTypeClasses().excluded_types.count(Lower(type)) != 0;
}

bool IsSharedListMediaType(std::string_view type) {
  return GetMediaTypeClasses().shared_types.count(std::string(type)) != 0;
}

bool MatchesMediaTypePattern(std::string_view type, std::string_view pattern) {
  // Greedy match with backtracking to the last star.
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (t < type.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for an empty run; `resume` marks where the text after it starts.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && same(pattern[p], type[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so what is left of the pattern may be stars and nothing else.
  return p == pattern.size();
}

bool IsJsonMimeType(std::string_view type) {
  GetMediaTypeClasses();
  // "application/json" needs its own entry, since the starred pattern demands a "+" before "json".
  for (std::string_view pattern : {"application/json", "text/json", "application/*+json"})
    if (MatchesMediaTypePattern(type, pattern)) return true;
  return false;
}

bool IsSupportedMimeType(std::string_view type) {
  GetMediaTypeClasses();
  constexpr std::string_view kImagePrefix = "image/";
  bool has_prefix = type.size() >= kImagePrefix.size();
  for (size_t i = 0; has_prefix && i < kImagePrefix.size(); ++i)
    has_prefix = std::tolower(static_cast<unsigned char>(type[i])) == kImagePrefix[i];
  // An "image/" type missing from the image set is not refused yet: the media layer may still know
  // it.
  if (has_prefix && IsSupportedImageMediaType(type)) return true;
  return IsSupportedNonImageMediaType(type);
}

}  // namespace render_common
