/*
 * Covers the core helpers: locale-independent text output, internal error reports, splitting of
 * source text into lines, rendering of source ranges, and diagnostic lists. These build on each
 * other, since a formatted diagnostic goes through the range format, which in turn needs the split
 * lines. Two tests change process-wide state, the global locale and the error reporter, and
 * restore it once the output under test has been produced.
 */
#include <clocale>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/core/string_stream.h"

namespace shc {
namespace {

TEST(StringStreamTest, NumbersUseTheFixedFormat) {
  StringStream empty;
  EXPECT_EQ(empty.str(), "");

  StringStream out;
  // Floating-point values get nine digits after the point. The float nearest to 0.1 is slightly
  // above it, which shows as the final 1 in 0.100000001.
  out << 1.5 << ' ' << 0.0 << ' ' << -2.25 << ' ' << 0.1f << ' ' << std::numeric_limits<uint64_t>::max() << ' '
      << std::numeric_limits<int64_t>::min() << ' ' << uint32_t{7};
  EXPECT_EQ(out.str(),
            "1.500000000 0.000000000 -2.250000000 0.100000001 18446744073709551615 -9223372036854775808 7");

  StringStream integers;
  // The minimum is included because its magnitude, 2147483648, does not fit in int32_t, so plain
  // negation before printing would overflow.
  for (const int32_t value : {std::numeric_limits<int32_t>::min(), -1, 0, 42}) {
    AppendIntegerToStream(integers, value) << ' ';
  }
  EXPECT_EQ(integers.str(), "-2147483648 -1 0 42 ");
}

// A locale with a decimal comma and digit grouping, installed process-wide.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The grouping string holds sizes as character values: "\3" means groups of three digits, not
  // the character '3'.
  std::string do_grouping() const override { return "\3"; }
};

TEST(StringStreamTest, IgnoresTheProcessLocale) {
  // The locale takes ownership of the facet and deletes it. Streams pick up the global locale when
  // they are constructed, so both streams below have to be created after this call.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  // A fresh standard stream now writes 1.234.567,5; ours does not.
  std::ostringstream plain;
  plain << std::fixed << 1234567.5;
  EXPECT_EQ(plain.str(), "1.234.567,500000");
  StringStream out;
  out << 1.5 << ' ' << uint64_t{1234567} << ' ' << int64_t{-1234567};
  std::locale::global(previous);
  EXPECT_EQ(out.str(), "1.500000000 1234567 -1234567");
}

TEST(StringStreamTest, TakingTheTextLeavesTheStreamUnchanged) {
  StringStream out;
  out << "ab";
  EXPECT_EQ(out.str(), "ab");
  EXPECT_EQ(out.str(), "ab");
  // The explicit length carries the zero byte along; a plain literal would end at it. The result
  // is six bytes: a, b, c, zero, d and the line end.
  out << std::string_view("c\0d", 3);
  out.EndLine();
  EXPECT_EQ(out.str(), std::string("abc\0d\n", 6));
}

// Holds copies of the error's parts, because the error object is a temporary that is gone by the
// time the test looks.
struct Reported {
  std::string file;
  uint64_t line = 0;
  std::string message;
  std::string text;
};
std::vector<Reported>* g_reports = nullptr;

void RecordReport(const InternalCompilerError& error) {
  g_reports->push_back({error.file(), error.line(), error.Message(), error.Text()});
}

TEST(InternalCompilerErrorTest, ReportsThroughTheHookAndReturns) {
  // Without a hook nothing happens and the raising code goes on.
  SetInternalCompilerErrorReporter(nullptr);
  InternalCompilerError("f", 125) << "lost";

  std::vector<Reported> reports;
  g_reports = &reports;
  const InternalCompilerErrorReporter previous = SetInternalCompilerErrorReporter(&RecordReport);
  // The message is streamed in after construction, so the report can go out only when the
  // temporary is destroyed at the end of the statement.
  InternalCompilerError("f", 125) << "m";
  // Names the line of the SHC_ICE statement, which must stay directly below.
  const uint64_t line = __LINE__ + 1;
  SHC_ICE() << "unhandled class " << 3u;
  SetInternalCompilerErrorReporter(previous);
  g_reports = nullptr;

  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].file, "f");
  EXPECT_EQ(reports[0].line, 125u);
  EXPECT_EQ(reports[0].message, "m");
  EXPECT_EQ(reports[0].text, "f:125 internal compiler error: m");
  EXPECT_EQ(std::string(" internal compiler error: ").size(), 26u);
  EXPECT_EQ(reports[1].file, __FILE__);
  EXPECT_EQ(reports[1].line, line);
  EXPECT_EQ(reports[1].message, "unhandled class 3");
}

std::vector<std::string> Lines(std::string_view text) {
  SourceFileContent content(text);
  // Copied into strings because the lines are views into content, which dies on return.
  return {content.lines().begin(), content.lines().end()};
}

TEST(SourceFileTest, SplitsOnEveryLineBreak) {
  using V = std::vector<std::string>;
  // A break ends a line and does not open another, so "a\n" gives one line and "\n\n" gives two
  // empty ones. "\r\n" counts as a single break. Some literals are split in two because a hex
  // escape would otherwise swallow a following b or c as one more digit.
  const struct {
    std::string text;
    V lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n\n", {"", ""}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"a\xC2\x85" "b", {"a", "b"}},         // U+0085
      {"a\x85" "b", {"a\x85" "b"}},          // a lone continuation byte stays in the line
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", {"a", "b", "c"}},  // U+2028, U+2029
      {"a\vb\fc", {"a", "b", "c"}},
      {"a\xE2\x80" "\nb", {"a\xE2\x80", "b"}},  // a truncated sequence, then a break
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << testing::PrintToString(c.text);
}

// Long lines are scanned many bytes at a time: every break kind is found at every offset of such
// a stretch, and the bytes next to the break bytes in value stay inside their line.
TEST(SourceFileTest, FindsBreaksAtEveryOffsetOfLongLines) {
  const std::string_view breaks[] = {"\n", "\r\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (std::string_view line_break : breaks) {
    for (size_t offset = 0; offset < 40; ++offset) {
      const std::string first(offset, 'x');
      const std::string second(37, 'y');
      // The first break sits at offset and the second 37 bytes after the end of the first, so one
      // text tries two positions. The closing z shows that scanning goes on properly after the
      // last break.
      const std::string text = first + std::string(line_break) + second + std::string(line_break) + "z";
      EXPECT_EQ(Lines(text), (std::vector<std::string>{first, second, "z"}))
          << testing::PrintToString(std::string(line_break)) << " at " << offset;
    }
  }
  // Near misses: 0x09 and 0x0E lie just outside the range from \n to \r, C3 follows the C2 that
  // leads U+0085, and E2 82 AC starts like U+2028 but differs in its second byte.
  const std::string kept = "\t\x0E\x09\x1F\xC3\xA9\xE2\x82\xAC\xE1\x80\x80 plain text of the line";
  EXPECT_EQ(Lines(kept + "\n" + kept), (std::vector<std::string>{kept, kept}));
}

TEST(SourceFileTest, CopiedContentPointsIntoItsOwnText) {
  auto original = std::make_unique<SourceFileContent>("ab\ncd");
  SourceFileContent copy(*original);
  // With the original gone, views that still pointed into its text would dangle.
  original.reset();
  ASSERT_EQ(copy.lines().size(), 2u);
  EXPECT_EQ(copy.lines()[1], "cd");
  EXPECT_GE(copy.lines()[1].data(), copy.data().data());
}

TEST(FormatSourceRangeTest, LocationOnlyWithoutFile) {
  EXPECT_EQ(FormatSourceRange(Source{{{3, 7}, {3, 9}}, nullptr}), "3:7");
  EXPECT_EQ(FormatSourceRange(Source{{{3, 0}, {3, 0}}, nullptr}), "3:");
  const SourceFile file("shader.wgsl", "x");
  EXPECT_EQ(FormatSourceRange(Source{{{0, 0}, {0, 0}}, &file}), "shader.wgsl:");
}

TEST(FormatSourceRangeTest, MarksTheCoveredBytes) {
  const SourceFile file("s.wgsl", "fn main() {\nlet x = 1;\n  return y;\n}");
  // The end column is exclusive, so 5 to 8 marks columns 5, 6 and 7. The empty range on the next
  // line still gets one mark, so that the position stays visible.
  EXPECT_EQ(FormatSourceRange(Source{{{2, 5}, {2, 8}}, &file}), "s.wgsl:2:5\n\nlet x = 1;\n    ^^^\n");
  EXPECT_EQ(FormatSourceRange(Source{{{2, 5}, {2, 5}}, &file}), "s.wgsl:2:5\n\nlet x = 1;\n    ^\n");
  // The first line is marked from column 10 to its end (two bytes), the middle line in full (ten),
  // and the last up to but not including column 5 (four).
  EXPECT_EQ(FormatSourceRange(Source{{{1, 10}, {3, 5}}, &file}),
            "s.wgsl:1:10\n\nfn main() {\n         ^^\nlet x = 1;\n^^^^^^^^^^\n  return y;\n^^^^\n");
  // Lines past the end of the file are skipped.
  EXPECT_EQ(FormatSourceRange(Source{{{4, 1}, {6, 1}}, &file}), "s.wgsl:4:1\n\n}\n^\n");
}

TEST(DiagnosticListTest, CountsSeveritiesAboveWarningAsErrors) {
  DiagnosticList list;
  list.Add(Diagnostic{DiagnosticSeverity::kWarning, {}, "w", DiagnosticSystem::kResolver, nullptr});
  list.AddNote(DiagnosticSystem::kWgslParser, "n", {});
  EXPECT_EQ(list.error_count(), 0u);
  for (auto severity : {DiagnosticSeverity::kError, DiagnosticSeverity::kInternalCompilerError,
                        DiagnosticSeverity::kFatal}) {
    list.Add(Diagnostic{severity, {}, "e", DiagnosticSystem::kResolver, nullptr});
  }
  EXPECT_EQ(list.error_count(), 3u);
  DiagnosticList copy;
  // Adding a whole list must carry the error count over too: five entries, of which the warning
  // and the note do not count.
  copy.AddAll(list);
  EXPECT_EQ(copy.error_count(), 3u);
  EXPECT_EQ(copy.size(), 5u);
}

TEST(DiagnosticListTest, OwnedFileOutlivesItsCreator) {
  DiagnosticList list;
  {
    auto file = std::make_shared<const SourceFile>("a.wgsl", "let;");
    // The source holds a bare pointer to the file, and the last member shares its ownership. Once
    // the block ends, the diagnostic in the list is what keeps the file alive for the formatting
    // below.
    Diagnostic d{DiagnosticSeverity::kError, Source{{{1, 1}, {1, 4}}, file.get()}, "bad", DiagnosticSystem::kWgslParser,
                 file};
    list.Add(std::move(d));
  }
  EXPECT_EQ(FormatDiagnostics(list), "a.wgsl:1:1: error: bad\nlet;\n^^^\n");
}

}  // namespace
}  // namespace shc
