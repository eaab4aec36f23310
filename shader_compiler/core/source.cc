/*
 * Splits shader text into lines and renders a source range with caret markers under the lines it
 * covers. The split jumps from one possible line-break byte to the next and lets `DecodeUtf8`
 * decide whether a break really starts there. The resulting views point into the content's own
 * string. `FormatSourceRange` later indexes them with 1-based line numbers and measures columns in
 * bytes.
 */
#include "shader_compiler/core/source.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shader_compiler/core/string_stream.h"

namespace shc {

namespace {

// Only these bytes can start a line break: U+000A to U+000D, and the leads of U+0085 and of
// U+2028 / U+2029 in UTF-8.
bool MayStartLineBreak(uint8_t byte) { return (byte >= 0x0A && byte <= 0x0D) || byte == 0xC2 || byte == 0xE2; }

// The index of the first byte from `i` on that may start a line break, or `n`. Lines are tens of
// bytes long: sixteen bytes are looked at together.
size_t NextLineBreakCandidate(const char* data, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i first_control = _mm_set1_epi8(0x0A);
  const __m128i control_span = _mm_set1_epi8(0x0D - 0x0A);
  const __m128i lead_c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i lead_e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // byte - 0x0A, as an unsigned byte, is at most 3 exactly for U+000A to U+000D.
    const __m128i offset = _mm_sub_epi8(bytes, first_control);
    // SSE2 lacks an unsigned byte `<=`, so the test is min(offset, 3) == offset. Byte 0x0D gives 3
    // and matches; 0x09 wraps to 0xFF, becomes 3 under min and does not.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(offset, control_span), offset);
    const __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(bytes, lead_c2), _mm_cmpeq_epi8(bytes, lead_e2));
    const int mask = _mm_movemask_epi8(_mm_or_si128(control, lead));
    // The lowest set bit belongs to the earliest candidate in the block.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && !MayStartLineBreak(static_cast<uint8_t>(data[i]))) ++i;
  return i;
}

}  // namespace

size_t DecodeUtf8(std::string_view bytes, uint32_t* code_point) {
  if (bytes.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t length;
  uint32_t value;
  uint32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // `minimum` rejects overlong forms: C0 80 decodes to 0, below 0x80. E2 80 A8 gives 0x2028 and
  // passes. `code_point` is written only on success.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

SourceFileContent::SourceFileContent(std::string_view text) : data_(text) {
  const size_t n = data_.size();
  const std::string_view all(data_);
  size_t start = 0;
  size_t i = 0;
  while (true) {
    // Every byte that cannot start a line break is passed over, as a decode would pass it.
    i = NextLineBreakCandidate(all.data(), i, n);
    if (i >= n) break;
    uint32_t cp = 0;
    const size_t length = DecodeUtf8(all.substr(i), &cp);
    if (length == 0) {
      // An invalid sequence is stepped over by one byte, so a break right after a bad lead byte is
      // still found.
      ++i;
      continue;
    }
    size_t break_length = 0;
    switch (cp) {
      case 0x0A:
      case 0x0B:
      case 0x0C:
      case 0x85:
      case 0x2028:
      case 0x2029:
        break_length = length;
        break;
      case 0x0D: {
        break_length = 1;
        uint32_t next = 0;
        // CR LF is one break: "a\r\nb" has its break at index 1 with length 2, and the next line
        // starts at 3.
        if (i + 1 < n && DecodeUtf8(all.substr(i + 1), &next) != 0 && next == 0x0A) break_length = 2;
        break;
      }
      default:
        ++i;
        continue;
    }
    lines_.push_back(all.substr(start, std::min(i - start, n - start)));
    i += break_length;
    start = i;
  }
  // Text after the last break is a line, but a final break adds no empty one: "a\n" has one line,
  // and empty text has none.
  if (start < n) lines_.push_back(all.substr(start));
}

std::string FormatSourceRange(const Source& source) {
  StringStream out;
  const SourceRange& range = source.range;
  if (source.file) out << source.file->path() << kLocationSeparator;
  if (range.begin.line == 0) return out.str();
  out << range.begin.line << kLocationSeparator;
  if (range.begin.column != 0) out << range.begin.column;
  if (!source.file) return out.str();
  out.EndLine();
  out.EndLine();
  const std::vector<std::string_view>& lines = source.file->content().lines();
  for (uint64_t line = range.begin.line; line <= range.end.line; ++line) {
    if (line > lines.size()) continue;
    const std::string_view text = lines[line - 1];
    out << text;
    out.EndLine();
    const bool is_begin = line == range.begin.line;
    const bool is_end = line == range.end.line;
    if (is_begin && is_end) {
      // The end column is exclusive: columns 5 to 8 give four blanks and three carets. An unknown
      // or equal end still gets one caret.
      const uint64_t blanks = range.begin.column > 0 ? range.begin.column - 1 : 0;
      const uint64_t carets =
          range.end.column > range.begin.column ? range.end.column - range.begin.column : 1;
      out << std::string(blanks, ' ') << std::string(carets, '^');
    } else if (is_begin) {
      const uint64_t blanks = range.begin.column > 0 ? range.begin.column - 1 : 0;
      out << std::string(blanks, ' ');
      // The size test keeps the unsigned subtraction from wrapping when the column lies past the
      // line's end.
      if (text.size() > blanks) out << std::string(text.size() - blanks, '^');
    } else if (is_end) {
      out << std::string(range.end.column > 0 ? range.end.column - 1 : 0, '^');
    } else {
      out << std::string(text.size(), '^');
    }
    out.EndLine();
  }
  return out.str();
}

}  // namespace shc
