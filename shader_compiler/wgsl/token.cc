/*
 * Turns tokens into text for messages: a fixed name per kind, the words an identifier or error
 * carries, and the stretch of source a token covers. A token keeps its value in a union, so kind
 * decides which member may be read and must go on matching what was stored. ToText sits on top: it
 * sends identifiers to Text and errors to Message, formats numbers itself and leaves the rest to
 * TokenKindName.
 */
#include "shader_compiler/wgsl/token.h"

#include <algorithm>
#include <charconv>

#include "shader_compiler/core/string_stream.h"

namespace shc::wgsl {

// The views point to string literals and stay valid for the whole run. Template brackets and
// comparison signs are separate kinds but share the texts `<` and `>`, so a name does not always
// identify its kind.
std::string_view TokenKindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kError: return "error";
    case TokenKind::kEndOfFile: return "end of file";
    case TokenKind::kIdentifier: return "identifier";
    case TokenKind::kAbstractFloatLiteral: return "abstract float literal";
    case TokenKind::kF32Literal: return "'f'-suffixed float literal";
    case TokenKind::kF16Literal: return "'h'-suffixed float literal";
    case TokenKind::kAbstractIntLiteral: return "abstract integer literal";
    case TokenKind::kI32Literal: return "'i'-suffixed integer literal";
    case TokenKind::kU32Literal: return "'u'-suffixed integer literal";
    case TokenKind::kAnd: return "&";
    case TokenKind::kAndAnd: return "&&";
    case TokenKind::kArrow: return "->";
    case TokenKind::kAttr: return "@";
    case TokenKind::kForwardSlash: return "/";
    case TokenKind::kBang: return "!";
    case TokenKind::kBracketLeft: return "[";
    case TokenKind::kBracketRight: return "]";
    case TokenKind::kBraceLeft: return "{";
    case TokenKind::kBraceRight: return "}";
    case TokenKind::kColon: return ":";
    case TokenKind::kComma: return ",";
    case TokenKind::kEqual: return "=";
    case TokenKind::kEqualEqual: return "==";
    case TokenKind::kTemplateArgsRight: return ">";
    case TokenKind::kGreaterThan: return ">";
    case TokenKind::kGreaterThanEqual: return ">=";
    case TokenKind::kShiftRight: return ">>";
    case TokenKind::kTemplateArgsLeft: return "<";
    case TokenKind::kLessThan: return "<";
    case TokenKind::kLessThanEqual: return "<=";
    case TokenKind::kShiftLeft: return "<<";
    case TokenKind::kMod: return "%";
    case TokenKind::kMinus: return "-";
    case TokenKind::kMinusMinus: return "--";
    case TokenKind::kNotEqual: return "!=";
    case TokenKind::kPeriod: return ".";
    case TokenKind::kPlus: return "+";
    case TokenKind::kPlusPlus: return "++";
    case TokenKind::kOr: return "|";
    case TokenKind::kOrOr: return "||";
    case TokenKind::kParenLeft: return "(";
    case TokenKind::kParenRight: return ")";
    case TokenKind::kSemicolon: return ";";
    case TokenKind::kStar: return "*";
    case TokenKind::kTilde: return "~";
    case TokenKind::kUnderscore: return "_";
    case TokenKind::kXor: return "^";
    case TokenKind::kPlusEqual: return "+=";
    case TokenKind::kMinusEqual: return "-=";
    case TokenKind::kTimesEqual: return "*=";
    case TokenKind::kDivisionEqual: return "/=";
    case TokenKind::kModEqual: return "%=";
    case TokenKind::kAndEqual: return "&=";
    case TokenKind::kOrEqual: return "|=";
    case TokenKind::kXorEqual: return "^=";
    case TokenKind::kShiftLeftEqual: return "<<=";
    case TokenKind::kShiftRightEqual: return ">>=";
    case TokenKind::kAlias: return "alias";
    case TokenKind::kBitcast: return "bitcast";
    case TokenKind::kBreak: return "break";
    case TokenKind::kCase: return "case";
    case TokenKind::kConst: return "const";
    case TokenKind::kConstAssert: return "const_assert";
    case TokenKind::kContinue: return "continue";
    case TokenKind::kContinuing: return "continuing";
    case TokenKind::kDefault: return "default";
    case TokenKind::kDiagnostic: return "diagnostic";
    case TokenKind::kDiscard: return "discard";
    case TokenKind::kElse: return "else";
    case TokenKind::kEnable: return "enable";
    case TokenKind::kFallthrough: return "fallthrough";
    case TokenKind::kFalse: return "false";
    case TokenKind::kFn: return "fn";
    case TokenKind::kFor: return "for";
    case TokenKind::kIf: return "if";
    case TokenKind::kLet: return "let";
    case TokenKind::kLoop: return "loop";
    case TokenKind::kOverride: return "override";
    case TokenKind::kRequires: return "requires";
    case TokenKind::kReturn: return "return";
    case TokenKind::kStruct: return "struct";
    case TokenKind::kSwitch: return "switch";
    case TokenKind::kTrue: return "true";
    case TokenKind::kVar: return "var";
    case TokenKind::kWhile: return "while";
  }
  // Reached only for a value cast to TokenKind that matches no enumerator.
  return "<unknown token>";
}

std::string_view Token::Text() const {
  if (kind != TokenKind::kIdentifier && kind != TokenKind::kError) return {};
  // The top bit of size_ is a flag, not length: a lead of 5 characters with the flag set is stored
  // as 0x80000005 and masked back to 5.
  return std::string_view(text_, size_ & ~kNamesItself);
}

std::string Token::Message() const {
  std::string message(Text());
  // The flag is set by ErrorNamingItself; the source text is appended here, when the message is
  // asked for, so the token need not own a string.
  if (kind == TokenKind::kError && (size_ & kNamesItself) != 0) message += SourceText();
  return message;
}

std::string_view Token::SourceText() const {
  const PackedSource& s = source_;
  // Lines and columns count from 1, and a zero would break the subtractions below.
  if (!s.file || s.begin_line == 0 || s.begin_column == 0) return {};
  const auto& lines = s.file->content().lines();
  if (s.begin_line > lines.size()) return {};
  const std::string_view line = lines[s.begin_line - 1];
  // The end column is exclusive: on `let x = 1;` columns 5 to 6 give from 4 and to 5, hence `x`.
  // Columns past the end are clamped to the line, a token reaching further lines is cut at the end
  // of its first, and an inverted range gives empty text.
  const size_t from = std::min<size_t>(s.begin_column - 1, line.size());
  const size_t to = s.end_line == s.begin_line ? std::min<size_t>(s.end_column - 1, line.size()) : line.size();
  return line.substr(from, to > from ? to - from : 0);
}

std::string Token::ToText() const {
  switch (kind) {
    case TokenKind::kIdentifier:
      return std::string(Text());
    case TokenKind::kError:
      return Message();
    case TokenKind::kAbstractIntLiteral:
    case TokenKind::kI32Literal:
    case TokenKind::kU32Literal: {
      StringStream out;
      // The 64-bit value holds every u32, so 4294967295 prints as `4294967295u` and not as a
      // negative number.
      out << IntValue();
      if (kind == TokenKind::kI32Literal) out << 'i';
      if (kind == TokenKind::kU32Literal) out << 'u';
      return out.str();
    }
    case TokenKind::kAbstractFloatLiteral:
    case TokenKind::kF32Literal:
    case TokenKind::kF16Literal: {
      // The shortest form of a double takes at most 24 characters, so 64 are enough and the error
      // code needs no check. It adds no `.0`: 1.0 with the f suffix gives `1f`.
      char buffer[64];
      const auto result = std::to_chars(buffer, buffer + sizeof(buffer), FloatValue());
      std::string text(buffer, result.ptr);
      if (kind == TokenKind::kF32Literal) text += 'f';
      if (kind == TokenKind::kF16Literal) text += 'h';
      return text;
    }
    default:
      return std::string(TokenKindName(kind));
  }
}

}  // namespace shc::wgsl
