/*
 * Checks how shader compiler diagnostics become GPU compilation messages: byte-based line and
 * column ranges go in, byte and UTF-16 positions come out. Diagnostics built by At are added to a
 * CompilationMessageList, and the results are read either from messages() or, where the finished
 * array and its text matter, through FinalizeCompilationMessages. The last test takes a separate
 * path, in which a DiagnosticList is turned into one formatted text headed by a summary.
 */
#include "webgpu/core/compilation_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "shader_compiler/core/source.h"

namespace webgpu {
namespace {


// Points the diagnostic at the caller's file without copying it, so the SourceFile must outlive
// the use of the result. Lines and columns count from 1, and the end is exclusive: columns 16 to
// 17 cover one byte.
shc::Diagnostic At(const shc::SourceFile* file, uint64_t line, uint64_t column, uint64_t end_line, uint64_t end_column,
                   shc::DiagnosticSeverity severity = shc::DiagnosticSeverity::kError) {
  shc::Diagnostic diagnostic;
  diagnostic.severity = severity;
  diagnostic.source.range = {{line, column}, {end_line, end_column}};
  diagnostic.source.file = file;
  diagnostic.message = "message";
  return diagnostic;
}

TEST(CompilationMessagesTest, PositionsInBytesAndUtf16Units) {
  // Expected values are those Python gives for the text (len(s.encode('utf-16-le')) // 2).
  const std::string text = "// caf\xc3\xa9 \xc3\xa9\nlet s = \"\xf0\x9f\x98\x80\xc3\xa9x\" + y;\n";
  shc::SourceFile file("test.wgsl", text);
  struct Case {
    uint64_t line, column, end_line, end_column;
    uint64_t offset, length, utf16_line_pos, utf16_offset, utf16_length;
  };
  const Case cases[] = {
      {2, 16, 2, 17, 27, 1, 13, 22, 1},    // after the 4-byte and the 2-byte character
      {2, 1, 2, 22, 12, 21, 1, 10, 18},    // column 1: UTF-16 position 1
      {1, 10, 2, 16, 9, 18, 9, 8, 14},     // across the line break
      {2, 16, 2, 0, 27, 0, 13, 22, 0},     // end column 0: length 0
      {2, 16, 0, 5, 27, 0, 13, 22, 0},     // end line 0: length 0
      {2, 16, 1, 2, 27, 0, 13, 22, 0},     // end before the start: length 0
      {2, 16, 9, 1, 27, 8, 13, 22, 8},     // end beyond the source: clamped to its end
      {7, 3, 7, 9, 35, 0, 1, 30, 0},       // a line beyond the source: at its end
  };
  CompilationMessageList list;
  // An empty error pointer means success. Stopping at a failure matters because the loop below
  // pairs messages with rows by index.
  for (const Case& c : cases) ASSERT_FALSE(AddCompilationMessage(list, At(&file, c.line, c.column, c.end_line, c.end_column)));
  ASSERT_EQ(list.messages().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const GpuCompilationMessage& m = list.messages()[i];
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // Line and column come back as given even where the offset is clamped: the last row keeps 7:3
    // although its offset is 35.
    EXPECT_EQ(m.lineNum, c.line);
    EXPECT_EQ(m.linePos, c.column);
    EXPECT_EQ(m.offset, c.offset);
    EXPECT_EQ(m.length, c.length);
    EXPECT_EQ(m.utf16LinePos, c.utf16_line_pos);
    EXPECT_EQ(m.utf16Offset, c.utf16_offset);
    EXPECT_EQ(m.utf16Length, c.utf16_length);
  }
}

TEST(CompilationMessagesTest, WithoutAPositionOnlyLineAndColumnAreKept) {
  shc::SourceFile file("test.wgsl", "fn f() {}\n");
  CompilationMessageList list;
  ASSERT_FALSE(AddCompilationMessage(list, At(&file, 0, 4, 0, 0, shc::DiagnosticSeverity::kWarning)));
  ASSERT_FALSE(AddCompilationMessage(list, At(nullptr, 3, 4, 3, 8, shc::DiagnosticSeverity::kNote)));
  const GpuCompilationInfo& info = FinalizeCompilationMessages(list);
  ASSERT_EQ(info.messageCount, 2u);
  EXPECT_EQ(info.messages[0].type, kCompilationMessageWarning);
  EXPECT_EQ(info.messages[0].lineNum, 0u);
  EXPECT_EQ(info.messages[0].linePos, 4u);
  EXPECT_EQ(info.messages[1].type, kCompilationMessageInfo);
  EXPECT_EQ(info.messages[1].lineNum, 3u);
  for (const GpuCompilationMessage* m = info.messages; m != info.messages + 2; ++m) {
    EXPECT_EQ(m->offset + m->length + m->utf16LinePos + m->utf16Offset + m->utf16Length, 0u);
    EXPECT_STREQ(m->message, "message");
  }
}

TEST(CompilationMessagesTest, InvalidUtf8FailsAndAddsNothing) {
  shc::SourceFile file("test.wgsl", "let a\xff = 1;\n");
  CompilationMessageList list;
  // Byte 0xFF cannot occur in UTF-8. It sits at column 6, ahead of the reported column 8, so
  // counting UTF-16 units up to the position meets it.
  GpuErrorPtr error = AddCompilationMessage(list, At(&file, 1, 8, 1, 9));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  EXPECT_TRUE(list.messages().empty());
  EXPECT_TRUE(list.message_texts().empty());
}

TEST(CompilationMessagesTest, PlainMessagesCopyTheirPositions) {
  CompilationMessageList list;
  // With no source text to convert, the UTF-16 fields take the plain numbers: line position 3,
  // offset 40, length 5.
  AddPlainCompilationMessage(list, "plain", kCompilationMessageError, 2, 3, 40, 5);
  const GpuCompilationMessage& m = FinalizeCompilationMessages(list).messages[0];
  EXPECT_EQ(m.utf16LinePos, 3u);
  EXPECT_EQ(m.utf16Offset, 40u);
  EXPECT_EQ(m.utf16Length, 5u);
  EXPECT_STREQ(m.message, "plain");
}

TEST(CompilationMessagesTest, SummaryCountsErrorsAndWarningsButNotNotes) {
  shc::SourceFile file("shader.wgsl", "fn f() {}\n");
  struct Case {
    std::vector<shc::DiagnosticSeverity> severities;
    const char* head;  // empty: no summary
  };
  using S = shc::DiagnosticSeverity;
  // Fatal and internal compiler errors count as errors, so kError plus kFatal gives 2. A kind with
  // a zero count is left out of the headline.
  const Case cases[] = {
      {{S::kNote, S::kNote}, ""},
      {{S::kError, S::kFatal, S::kNote}, "2 error(s) generated while compiling the shader:\n"},
      {{S::kWarning}, "1 warning(s) generated while compiling the shader:\n"},
      {{S::kWarning, S::kInternalCompilerError}, "1 error(s) and 1 warning(s) generated while compiling the shader:\n"},
  };
  for (const Case& c : cases) {
    shc::DiagnosticList diagnostics;
    for (S severity : c.severities) diagnostics.Add(At(&file, 1, 4, 1, 5, severity));
    CompilationMessageList list;
    AddFormattedDiagnostics(list, diagnostics);
    if (*c.head == 0) {
      EXPECT_TRUE(list.formatted_texts().empty());
      continue;
    }
    ASSERT_EQ(list.formatted_texts().size(), 1u);
    // A reverse search from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(list.formatted_texts()[0].rfind(c.head, 0), 0u) << list.formatted_texts()[0];
    EXPECT_NE(list.formatted_texts()[0].find("shader.wgsl:1:4"), std::string::npos) << list.formatted_texts()[0];
  }
}

}  // namespace
}  // namespace webgpu
