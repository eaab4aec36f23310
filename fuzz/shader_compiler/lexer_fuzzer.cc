// Lexes arbitrary bytes and checks the token list's invariants.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shader_compiler/core/source.h"
#include "shader_compiler/wgsl/lexer.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// True also when the two locations are equal, so touching tokens and empty ranges pass. A later
// line wins whatever the column: (2, 9) comes before (3, 1).
bool Before(const shc::SourceLocation& a, const shc::SourceLocation& b) {
  return a.line < b.line || (a.line == b.line && a.column <= b.column);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const shc::SourceFile file("fuzz.wgsl", std::string_view(reinterpret_cast<const char*>(data), size));
  const auto tokens = shc::wgsl::Lex(file);
  // The loop below leaves the last token out, so its kind is settled here; the check inside the
  // loop then makes it the sole end-of-file token.
  Require(!tokens.empty() && tokens.back().kind == shc::wgsl::TokenKind::kEndOfFile);
  const std::string& text = file.content().data();
  shc::SourceLocation previous_end{1, 1};
  int open_templates = 0;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto& token = tokens[i];
    Require(token.kind != shc::wgsl::TokenKind::kEndOfFile);
    Require(token.file() == &file);
    Require(Before(previous_end, token.begin()));
    Require(Before(token.begin(), token.end()));
    previous_end = token.end();
    if (token.IsError()) Require(!token.Message().empty());
    if (token.IsIdentifier()) {
      const std::string_view name = token.Text();
      // The name must be a view into the file's own buffer, not a copy.
      Require(!name.empty() && name.data() >= text.data() && name.data() + name.size() <= text.data() + text.size());
    }
    if (token.kind == shc::wgsl::TokenKind::kTemplateArgsLeft) ++open_templates;
    // The decrement comes before the test, so a closing token with no open partner gives -1 and
    // aborts here; the check after the loop catches the opposite case.
    if (token.kind == shc::wgsl::TokenKind::kTemplateArgsRight) Require(--open_templates >= 0);
    (void)shc::FormatSourceRange(token.source());
    (void)token.ToText();
  }
  Require(open_templates == 0);
  return 0;
}
