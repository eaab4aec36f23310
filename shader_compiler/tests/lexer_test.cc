/*
 * Checks how WGSL source text becomes tokens, and tests the reserved word list and the rounding to
 * f16 as well. Lex takes a SourceFile and returns a vector of tokens that ends in an end-of-file
 * token, so expected lists and counts include that extra entry. Tokens refer back to the
 * SourceFile, which therefore has to outlive them. Positions are pairs of line and column that
 * start at 1, columns count bytes, and the end of a range is one past the last byte.
 */
#include <bit>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/wgsl/lexer.h"

namespace shc::wgsl {
namespace {

using K = TokenKind;

// Returns the kinds by value and no tokens, because the SourceFile is local and token text is a
// view into it.
std::vector<TokenKind> Kinds(std::string_view text) {
  const SourceFile file("t.wgsl", text);
  std::vector<TokenKind> kinds;
  for (const Token& token : Lex(file)) kinds.push_back(token.kind);
  return kinds;
}

// Selects which field of a LiteralCase is compared and which token accessor is called.
enum class ValueKind { kInt, kFloat, kError };
// value holds 64 raw bits: the integer itself, or the bit pattern of a double for floats. message
// is compared for error cases. kind is a plain int, so it is matched against the token's kind
// after a cast.
struct LiteralCase {
  const char* text;
  int kind;
  ValueKind value_kind;
  uint64_t value;
  const char* message;
};
constexpr LiteralCase kLiteralCases[] = {
#include "shader_compiler/tests/literal_cases.inc"
};

TEST(LexerLiteralTest, GeneratedTable) {
  for (const LiteralCase& c : kLiteralCases) {
    SCOPED_TRACE(c.text);
    const SourceFile file("t.wgsl", c.text);
    const std::vector<Token> tokens = Lex(file);
    // The literal or error plus the end of file make two tokens at least. An ASSERT is used
    // because the code below reads tokens[0].
    ASSERT_GE(tokens.size(), 2u);
    const Token& token = tokens[0];
    EXPECT_EQ(static_cast<int>(token.kind), c.kind);
    EXPECT_EQ(token.begin(), (SourceLocation{1, 1}));
    switch (c.value_kind) {
      case ValueKind::kInt:
        EXPECT_EQ(token.IntValue(), static_cast<int64_t>(c.value));
        break;
      case ValueKind::kFloat:
        // Comparing bit patterns demands the exact double and tells 0.0 from -0.0, which a
        // comparison with == would treat as equal.
        EXPECT_EQ(std::bit_cast<uint64_t>(token.FloatValue()), c.value) << token.FloatValue();
        break;
      case ValueKind::kError:
        EXPECT_EQ(token.Message(), c.message);
        break;
    }
    // An error may stop short of the end of the text and leave the rest to further tokens, so the
    // checks on the full length and token count apply to valid literals.
    if (c.value_kind != ValueKind::kError) {
      // The whole text, suffix included, is one token.
      EXPECT_EQ(token.end(), (SourceLocation{1, std::string_view(c.text).size() + 1}));
      EXPECT_EQ(tokens.size(), 2u);
    }
  }
}

TEST(LexerLiteralTest, IntegerErrorsLeaveTheSuffix) {
  const SourceFile file("t.wgsl", "2147483648i");
  const std::vector<Token> tokens = Lex(file);
  ASSERT_EQ(tokens.size(), 3u);
  // 2147483648 is one more than the largest i32. The error covers its ten digits, columns 1 to 10,
  // so it ends at column 11 and the suffix becomes an identifier of its own.
  EXPECT_EQ(tokens[0].end().column, 11u);
  EXPECT_EQ(tokens[1].kind, K::kIdentifier);
  EXPECT_EQ(tokens[1].Text(), "i");
}

TEST(LexerLiteralTest, FloatsAreTriedBeforeIntegers) {
  // No point, exponent or float suffix is present, so the attempt to read a float finds nothing
  // and the integer rule takes over.
  EXPECT_THAT(Kinds("12"), testing::ElementsAre(K::kAbstractIntLiteral, K::kEndOfFile));
  EXPECT_THAT(Kinds("1.5"), testing::ElementsAre(K::kAbstractFloatLiteral, K::kEndOfFile));
  // If integers were tried first, 0x1 would match and leave p4 behind as an identifier.
  EXPECT_THAT(Kinds("0x1p4"), testing::ElementsAre(K::kAbstractFloatLiteral, K::kEndOfFile));
  EXPECT_THAT(Kinds("a.x"), testing::ElementsAre(K::kIdentifier, K::kPeriod, K::kIdentifier, K::kEndOfFile));
  // A leading zero before other digits makes the whole text one error, rather than a 0 followed by
  // 12.
  EXPECT_THAT(Kinds("012"), testing::ElementsAre(K::kError, K::kEndOfFile));
}

TEST(LexerTest, EmptySourceHasOnlyEndOfFile) {
  EXPECT_THAT(Kinds(""), testing::ElementsAre(K::kEndOfFile));
  // Block comments nest, so the first closing mark ends just the inner comment and the second one
  // ends the outer.
  EXPECT_THAT(Kinds("  // comment only\n/* block /* nested */ */\n"), testing::ElementsAre(K::kEndOfFile));
}

TEST(LexerTest, TokensCarryExactSources) {
  const SourceFile file("t.wgsl", "fn f() {\n\n    let xy = -1;\n}");
  const std::vector<Token> tokens = Lex(file);
  // Line 3: "    let xy = -1;"
  const Token* let = nullptr;
  for (const Token& t : tokens) {
    if (t.kind == K::kLet) let = &t;
  }
  ASSERT_NE(let, nullptr);
  // Tokens keep a pointer to the very SourceFile they were read from, not to a copy of it.
  EXPECT_EQ(let->file(), &file);
  EXPECT_EQ(let->source().range, (SourceRange{{3, 5}, {3, 8}}));
  // Stepping from the pointer works because tokens lie side by side in the vector. After let come
  // xy, =, -, 1 and the semicolon, so let + 3 is the minus.
  const Token& name = *(let + 1);
  EXPECT_EQ(name.Text(), "xy");
  EXPECT_EQ(name.source().range, (SourceRange{{3, 9}, {3, 11}}));
  const Token& minus = *(let + 3);
  // The sign is not part of the number: -1 gives a minus token followed by a literal.
  EXPECT_EQ(minus.kind, K::kMinus);
  EXPECT_EQ(minus.source().range, (SourceRange{{3, 14}, {3, 15}}));
  // The identifier's text is a view of the source.
  EXPECT_GE(name.Text().data(), file.content().data().data());
  EXPECT_EQ(tokens.back().kind, K::kEndOfFile);
}

TEST(LexerTest, PunctuationTakesTheLongestMatch) {
  // Each operator has to be taken whole. A lexer that tried short forms first would read <<= as <<
  // and =. A lone underscore is a token of its own and not an identifier.
  EXPECT_THAT(Kinds("a <<= b >>= c -> d -- ++ != == <= >= && || &= |= ^= %= /= *= -= += ~ @ _ ^ %"),
              testing::ElementsAre(K::kIdentifier, K::kShiftLeftEqual, K::kIdentifier, K::kShiftRightEqual,
                                   K::kIdentifier, K::kArrow, K::kIdentifier, K::kMinusMinus, K::kPlusPlus,
                                   K::kNotEqual, K::kEqualEqual, K::kLessThanEqual, K::kGreaterThanEqual, K::kAndAnd,
                                   K::kOrOr, K::kAndEqual, K::kOrEqual, K::kXorEqual, K::kModEqual,
                                   K::kDivisionEqual, K::kTimesEqual, K::kMinusEqual, K::kPlusEqual, K::kTilde,
                                   K::kAttr, K::kUnderscore, K::kXor, K::kMod, K::kEndOfFile));
}

TEST(LexerTest, KeywordsAndIdentifiers) {
  // A keyword must match the complete word, so fnx is an identifier even though it begins with fn.
  // Names with leading underscores also lex as identifiers.
  EXPECT_THAT(Kinds("alias bitcast fallthrough while _x __y x1 fnx"),
              testing::ElementsAre(K::kAlias, K::kBitcast, K::kFallthrough, K::kWhile, K::kIdentifier,
                                   K::kIdentifier, K::kIdentifier, K::kIdentifier, K::kEndOfFile));
  // Unicode identifiers: XID_Start then XID_Continue.
  const SourceFile file("t.wgsl", "\xCE\xB4x\xCC\x81 = 1;");  // "δx" + combining acute
  const std::vector<Token> tokens = Lex(file);
  ASSERT_EQ(tokens[0].kind, K::kIdentifier);
  EXPECT_EQ(tokens[0].Text(), "\xCE\xB4x\xCC\x81");
  // The text is three code points but five bytes, 2 + 1 + 2, so the end column is 1 + 5 = 6.
  EXPECT_EQ(tokens[0].end().column, 6u);
}

TEST(LexerTest, LexicalErrorsAreSingleTokens) {
  const SourceFile file("t.wgsl", "a $ b\n/* open\nstill open");
  const std::vector<Token> tokens = Lex(file);
  // The five tokens are a, the error for $, b, the error for the open comment, and the end of
  // file. Lexing goes on after an invalid character.
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[1].kind, K::kError);
  EXPECT_EQ(tokens[1].Message(), messages::kInvalidCharacter);
  EXPECT_EQ(tokens[1].source().range, (SourceRange{{1, 3}, {1, 4}}));
  EXPECT_EQ(tokens[2].Text(), "b");
  EXPECT_EQ(tokens[3].kind, K::kError);
  EXPECT_EQ(tokens[3].Message(), messages::kUnterminatedComment);
  EXPECT_EQ(tokens[3].begin(), (SourceLocation{2, 1}));
  EXPECT_EQ(tokens[4].kind, K::kEndOfFile);
  // An invalid byte sequence is one error covering one byte; a non-identifier code point its bytes.
  EXPECT_THAT(Kinds("\xFF" "a"), testing::ElementsAre(K::kError, K::kIdentifier, K::kEndOfFile));
  EXPECT_THAT(Kinds("\xE2\x82\xAC"), testing::ElementsAre(K::kError, K::kEndOfFile));  // the euro sign
}

TEST(LexerTest, BlankSpaceIncludesDirectionMarks) {
  // The string is cut into pieces after some escapes because a hex escape takes in as many hex
  // digits as follow, and b and e would be read as part of it.
  EXPECT_THAT(Kinds("a\xE2\x80\x8E" "b\xE2\x80\x8F\tc\r\nd\xC2\x85" "e"),
              testing::ElementsAre(K::kIdentifier, K::kIdentifier, K::kIdentifier, K::kIdentifier, K::kIdentifier,
                                   K::kEndOfFile));
}

// A < opens a template list when it follows a name that can take one and a matching > is found at
// the same bracket depth. In a<b || c>d the || rules a list out, and in (a<b)>c the parenthesis
// closes first. In a<(b>c)> the inner > sits one level deeper, so it stays a comparison and the
// last one closes the list.
TEST(TemplateListTest, MarksOnlyTemplateBrackets) {
  const struct {
    const char* text;
    std::vector<TokenKind> kinds;
  } cases[] = {
      {"a<b>c", {K::kIdentifier, K::kTemplateArgsLeft, K::kIdentifier, K::kTemplateArgsRight, K::kIdentifier}},
      {"a < b", {K::kIdentifier, K::kLessThan, K::kIdentifier}},
      {"a < b > c", {K::kIdentifier, K::kTemplateArgsLeft, K::kIdentifier, K::kTemplateArgsRight, K::kIdentifier}},
      {"a<b || c>d", {K::kIdentifier, K::kLessThan, K::kIdentifier, K::kOrOr, K::kIdentifier, K::kGreaterThan,
                      K::kIdentifier}},
      {"(a<b)>c", {K::kParenLeft, K::kIdentifier, K::kLessThan, K::kIdentifier, K::kParenRight, K::kGreaterThan,
                   K::kIdentifier}},
      {"a<(b>c)>", {K::kIdentifier, K::kTemplateArgsLeft, K::kParenLeft, K::kIdentifier, K::kGreaterThan,
                    K::kIdentifier, K::kParenRight, K::kTemplateArgsRight}},
      {"1 < 2 > 3", {K::kAbstractIntLiteral, K::kLessThan, K::kAbstractIntLiteral, K::kGreaterThan,
                     K::kAbstractIntLiteral}},
      {"a<b; c>d", {K::kIdentifier, K::kLessThan, K::kIdentifier, K::kSemicolon, K::kIdentifier, K::kGreaterThan,
                    K::kIdentifier}},
      {"a << b >> c", {K::kIdentifier, K::kShiftLeft, K::kIdentifier, K::kShiftRight, K::kIdentifier}},
      {"x <= y >= z", {K::kIdentifier, K::kLessThanEqual, K::kIdentifier, K::kGreaterThanEqual, K::kIdentifier}},
      {"bitcast<u32>(x)", {K::kBitcast, K::kTemplateArgsLeft, K::kIdentifier, K::kTemplateArgsRight, K::kParenLeft,
                           K::kIdentifier, K::kParenRight}},
      // `>>` and `>=` that close a list are split.
      {"array<vec4<f32>>", {K::kIdentifier, K::kTemplateArgsLeft, K::kIdentifier, K::kTemplateArgsLeft,
                            K::kIdentifier, K::kTemplateArgsRight, K::kTemplateArgsRight}},
      {"vec2<f32>=v", {K::kIdentifier, K::kTemplateArgsLeft, K::kIdentifier, K::kTemplateArgsRight, K::kEqual,
                       K::kIdentifier}},
      {"a<b<c>>=d", {K::kIdentifier, K::kTemplateArgsLeft, K::kIdentifier, K::kTemplateArgsLeft, K::kIdentifier,
                     K::kTemplateArgsRight, K::kTemplateArgsRight, K::kEqual, K::kIdentifier}},
      {"a<b>>c", {K::kIdentifier, K::kTemplateArgsLeft, K::kIdentifier, K::kTemplateArgsRight, K::kGreaterThan,
                  K::kIdentifier}},
  };
  for (const auto& c : cases) {
    std::vector<TokenKind> expected = c.kinds;
    // The table rows leave out the end-of-file token, which is added here for all of them.
    expected.push_back(K::kEndOfFile);
    EXPECT_EQ(Kinds(c.text), expected) << c.text;
  }
}

TEST(TemplateListTest, SplitTokensHaveTheirOwnSources) {
  const SourceFile file("t.wgsl", "array<vec4<f32>>=");
  const std::vector<Token> tokens = Lex(file);
  // Lexed text: array, <, vec4, <, f32, >, >, = and the end of file, which makes nine. The >>= at
  // the end has become three tokens.
  ASSERT_EQ(tokens.size(), 9u);
  EXPECT_EQ(tokens[5].source().range, (SourceRange{{1, 15}, {1, 16}}));
  EXPECT_EQ(tokens[6].source().range, (SourceRange{{1, 16}, {1, 17}}));
  EXPECT_EQ(tokens[7].kind, K::kEqual);
  // Each piece covers one column of the original operator: 15, 16 and 17. Without this, errors
  // about a split token would point at the wrong character.
  EXPECT_EQ(tokens[7].source().range, (SourceRange{{1, 17}, {1, 18}}));
}

TEST(TemplateListTest, DeepNestingStaysLinear) {
  // 20000 nested lists, discovered in the same single pass.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "a<";
  text += "b";
  for (int i = 0; i < 20000; ++i) text += ">";
  const SourceFile file("t.wgsl", text);
  const std::vector<Token> tokens = Lex(file);
  // 20000 names, 20000 opening brackets, one b, 20000 closing brackets and the end of file: 60002.
  // The last closing bracket is therefore at index 60000.
  ASSERT_EQ(tokens.size(), 60002u);
  EXPECT_EQ(tokens[1].kind, K::kTemplateArgsLeft);
  EXPECT_EQ(tokens[60000].kind, K::kTemplateArgsRight);
}

TEST(ReservedWordTest, ListHasTheExpectedShape) {
  const auto& words = ReservedWords();
  // Equals the sum of the counts by length below, so a word added to the list means changing both.
  EXPECT_EQ(words.size(), 136u);
  std::map<size_t, int> per_length;
  for (std::string_view word : words) {
    ++per_length[word.size()];
    EXPECT_TRUE(IsReservedWord(word)) << word;
  }
  EXPECT_EQ(per_length, (std::map<size_t, int>{{2, 3}, {3, 9}, {4, 19}, {5, 19}, {6, 18}, {7, 17}, {8, 19},
                                               {9, 11}, {10, 6}, {11, 3}, {12, 4}, {13, 4}, {15, 1}, {16, 3}}));
  // Matching is case-sensitive: self and Self are separate entries, and SELF is not in the list.
  EXPECT_TRUE(IsReservedWord("self"));
  EXPECT_TRUE(IsReservedWord("Self"));
  EXPECT_FALSE(IsReservedWord("selfish"));
  EXPECT_FALSE(IsReservedWord("Selfie"));
  EXPECT_FALSE(IsReservedWord("SELF"));
  // Lengths 14 and 17 have no entry in the table above, so these two probe lengths for which there
  // is no word to compare with.
  EXPECT_FALSE(IsReservedWord("abcdefghijklmn"));     // 14 bytes
  EXPECT_FALSE(IsReservedWord("binding_array_xyz"));  // 17 bytes
  EXPECT_FALSE(IsReservedWord("fn"));                 // a keyword, not a reserved word
  // Names the language leaves free, which real shaders use.
  for (const char* free : {"char", "half", "void", "quat", "bf16"}) EXPECT_FALSE(IsReservedWord(free)) << free;
}

TEST(TokenTest, TextForMessages) {
  const SourceFile file("t.wgsl", "x 12u 7i 1.5 2.5f 0.5h ;");
  std::vector<std::string> texts;
  for (const Token& token : Lex(file)) texts.push_back(token.ToText());
  // Literals are written back with the suffix of their type, abstract ones without any, and the
  // end of file has a readable phrase because it has no text.
  EXPECT_THAT(texts, testing::ElementsAre("x", "12u", "7i", "1.5", "2.5f", "0.5h", ";", "end of file"));
  EXPECT_TRUE(IsBinaryOperator(K::kShiftLeft));
  // Once a < has been recognised as a template bracket it no longer counts as an operator. The
  // plain = is assignment, so it is not a binary operator either.
  EXPECT_FALSE(IsBinaryOperator(K::kTemplateArgsLeft));
  EXPECT_FALSE(IsBinaryOperator(K::kEqual));
}

TEST(QuantizeToF16Test, RoundsToNearestEven) {
  EXPECT_EQ(QuantizeToF16(1.0f + 0x1p-11f), 1.0f);                  // tie, to even
  // Near 1.0 neighbouring f16 values are 2^-10 apart, so 2^-11 is exactly halfway. The extra 2^-20
  // puts the value past the midpoint, and it rounds up.
  EXPECT_EQ(QuantizeToF16(1.0f + 0x1p-11f + 0x1p-20f), 1.0f + 0x1p-10f);
  EXPECT_EQ(QuantizeToF16(0x1p-25f), 0.0f);                         // half the smallest subnormal
  // This is 1.5 × 2^-25, or three quarters of the smallest subnormal 2^-24. It is nearer to that
  // than to zero.
  EXPECT_EQ(QuantizeToF16(0x1.8p-25f), 0x1p-24f);
  // The finite f16 value of largest magnitude comes through unchanged, sign included.
  EXPECT_EQ(QuantizeToF16(-65504.0f), -65504.0f);
}

}  // namespace
}  // namespace shc::wgsl
