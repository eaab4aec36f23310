/*
 * Builds the syntax tree of a WGSL module from its token list by recursive descent. ParseWgsl
 * lexes the file and runs ParseModule, which tries directives and then declarations; these descend
 * into statements and expressions, and nodes and diagnostics gather in builder_. A rule answers
 * matched, no match or errored, and a rule that does not match leaves the cursor alone so that the
 * next alternative can be tried. The rules share the token cursor and `synchronized_`, which is
 * cleared when the parser has lost its place and set again by a successful match or by SyncTo.
 * Sync wraps each bracketed or `;`-ended region, so an error inside it is skipped up to its
 * closing token and parsing can go on. The PostUnary rules take an operand that is already parsed,
 * so no operand is ever read twice.
 */
#include "shader_compiler/wgsl/parser.h"

#include <algorithm>
#include <string>

#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/suggestion.h"
#include "shader_compiler/wgsl/lexer.h"

namespace shc::wgsl {

namespace {

using K = TokenKind;

constexpr DiagnosticSystem kSystem = DiagnosticSystem::kWgslParser;

// Token names in messages: punctuation and keywords quoted, the rest as named.
std::string Quoted(TokenKind kind) {
  std::string name(TokenKindName(kind));
  // Relies on the order of the TokenKind enumeration: the kinds from kAnd onwards get quotes. A
  // kind added on the wrong side of kAnd changes how messages show it.
  if (static_cast<int>(kind) >= static_cast<int>(K::kAnd)) return "'" + name + "'";
  return name;
}

// Clears the source explicitly, because an empty list is how CheckAttributesConsumed knows that a
// declaration or statement has used its attributes.
AttributeList TakeList(AttributeList& list) {
  AttributeList taken = std::move(list);
  list.Clear();
  return taken;
}

// Built on first use from the Extension enumeration, so a new enumerator appears without a change
// here. The list feeds the suggestions of error messages; recognising a name is left to
// ParseExtension.
const std::vector<std::string_view>& ExtensionNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (int i = 0; i < kExtensionCount; ++i) v.push_back(ExtensionName(static_cast<Extension>(i)));
    std::sort(v.begin(), v.end());
    return v;
  }();
  return names;
}

const std::vector<std::string_view>& SeverityNames() {
  static const std::vector<std::string_view> names = {"error", "warning", "info", "off"};
  return names;
}

// The attribute names in alphabetical order; the kind of a name is its index plus one. Entry 5,
// `diagnostic`, is a keyword and handled before the lookup.
const std::vector<std::string_view>& AttributeNames() {
  // Must stay sorted: ParseAttributeKind finds names by binary search.
  static const std::vector<std::string_view> names = {
      "align", "binding",  "builtin",     "compute",   "diagnostic", "fragment", "group",  "id",
      "index", "interpolate", "invariant", "location", "must_use",   "size",     "vertex", "workgroup_size"};
  return names;
}

// Must follow AttributeNames entry by entry. `size` is at index 13, so kSize is 14.
// kDiagnosticKind is never returned by ParseAttributeKind but holds the place of its name, without
// which every later kind would be off by one.
enum AttributeKind : uint8_t {
  kAlign = 1,
  kBinding,
  kBuiltin,
  kCompute,
  kDiagnosticKind,
  kFragment,
  kGroup,
  kId,
  kIndex,
  kInterpolate,
  kInvariant,
  kLocation,
  kMustUse,
  kSize,
  kVertex,
  kWorkgroupSize,
};

// lower_bound gives the first name not less than `text`, which need not be equal, hence the
// comparison. A misspelt name returns nullopt, and ExpectEnumName turns that into an error with
// suggestions.
std::optional<uint8_t> ParseAttributeKind(std::string_view text) {
  const auto& names = AttributeNames();
  auto it = std::lower_bound(names.begin(), names.end(), text);
  if (it == names.end() || *it != text || *it == "diagnostic") return std::nullopt;
  return static_cast<uint8_t>(it - names.begin() + 1);
}

// These two wrappers have exactly the function-pointer signature that ExpectEnumName takes.
std::optional<Extension> ParseExtensionName(std::string_view text) { return ParseExtension(text); }
std::optional<RuleSeverity> ParseSeverityName(std::string_view text) { return ParseRuleSeverity(text); }

// The number of arguments an attribute takes. A `max` of 0 means that the attribute is written
// without parentheses at all.
struct ArgumentBounds {
  size_t min;
  size_t max;
};

// Kinds not listed take exactly one argument, so a new attribute with another count needs its own
// case here.
ArgumentBounds BoundsOf(uint8_t kind) {
  switch (kind) {
    case kInterpolate: return {1, 2};
    case kWorkgroupSize: return {1, 3};
    case kCompute:
    case kFragment:
    case kVertex:
    case kInvariant:
    case kMustUse: return {0, 0};
    default: return {1, 1};
  }
}

// Names a statement for the message about a missing `;` after it. A class not tested here falls
// back to the plain word.
std::string_view StatementKindName(const AstStatement* s) {
  if (IsInstanceOf<AstReturnStatement>(s)) return "return statement";
  if (IsInstanceOf<AstCallStatement>(s)) return "function call";
  if (IsInstanceOf<AstVariableDeclStatement>(s)) return "variable declaration";
  if (IsInstanceOf<AstBreakStatement>(s)) return "break statement";
  if (IsInstanceOf<AstContinueStatement>(s)) return "continue statement";
  if (IsInstanceOf<AstDiscardStatement>(s)) return "discard statement";
  if (IsInstanceOf<AstAssignmentStatement>(s)) return "assignment statement";
  if (IsInstanceOf<AstCompoundAssignmentStatement>(s)) return "compound assignment statement";
  if (IsInstanceOf<AstIncrementDecrementStatement>(s)) return "increment or decrement statement";
  if (IsInstanceOf<AstConstAssert>(s)) return "const assertion";
  return "statement";
}

// Returning nullopt for other tokens lets VariableUpdatingStatement go on to test for `++` and
// `--`.
std::optional<BinaryOp> CompoundOp(TokenKind kind) {
  switch (kind) {
    case K::kPlusEqual: return BinaryOp::kAdd;
    case K::kMinusEqual: return BinaryOp::kSubtract;
    case K::kTimesEqual: return BinaryOp::kMultiply;
    case K::kDivisionEqual: return BinaryOp::kDivide;
    case K::kModEqual: return BinaryOp::kModulo;
    case K::kAndEqual: return BinaryOp::kAnd;
    case K::kOrEqual: return BinaryOp::kOr;
    case K::kXorEqual: return BinaryOp::kXor;
    case K::kShiftLeftEqual: return BinaryOp::kShiftLeft;
    case K::kShiftRightEqual: return BinaryOp::kShiftRight;
    default: return std::nullopt;
  }
}

std::optional<BinaryOp> RelationalOp(TokenKind kind) {
  switch (kind) {
    case K::kEqualEqual: return BinaryOp::kEqual;
    case K::kNotEqual: return BinaryOp::kNotEqual;
    case K::kLessThan: return BinaryOp::kLessThan;
    case K::kGreaterThan: return BinaryOp::kGreaterThan;
    case K::kLessThanEqual: return BinaryOp::kLessThanEqual;
    case K::kGreaterThanEqual: return BinaryOp::kGreaterThanEqual;
    default: return std::nullopt;
  }
}

// Of the angle brackets only the template-list kinds count as brackets. A `<` that the lexer left
// as a comparison has no partner, and counting it would upset the depth in SyncTo.
bool IsOpening(TokenKind kind) {
  return kind == K::kParenLeft || kind == K::kBracketLeft || kind == K::kBraceLeft || kind == K::kTemplateArgsLeft;
}
bool IsClosing(TokenKind kind) {
  return kind == K::kParenRight || kind == K::kBracketRight || kind == K::kBraceRight ||
         kind == K::kTemplateArgsRight;
}

}  // namespace

void ReadOfMissingResult(const char* what) { SHC_ICE() << what; }

// Ensures that the list ends with an end-of-file token, adding one at the end of the last token if
// needed, so that look-ahead loops have something to stop at. A limit of 0 errors is raised to 1.
WgslParser::WgslParser(std::vector<Token> tokens, uint64_t max_errors)
    : tokens_(std::move(tokens)), max_errors_(max_errors == 0 ? 1 : max_errors) {
  if (tokens_.empty() || !tokens_.back().Is(K::kEndOfFile)) {
    Token eof;
    eof.kind = K::kEndOfFile;
    if (!tokens_.empty()) {
      eof.set_source(tokens_.back().source());
      eof.set_begin(tokens_.back().end());
    }
    tokens_.push_back(eof);
  }
  // The cursor consists of raw pointers into tokens_, so they are taken after the last push_back.
  // Growing the vector later would leave them dangling.
  token_data_ = tokens_.data();
  token_count_ = tokens_.size();
  next_token_ = last_token_ = token_data_;
  // A program has about as many nodes as tokens (names make two, punctuation none).
  builder_.ReserveNodes(token_count_);
  end_of_file_ = tokens_.back();
}

// --- Core -----------------------------------------------------------------------------------

// The consumed token becomes its second part, which is the next token again; the end of the
// first part (one character) is what later sources end at.
void WgslParser::SplitToken(TokenKind first, TokenKind second) {
  (void)first;
  // Rewrites the token inside the array, so it must be the one just consumed, and a reference held
  // to it sees the change. For `>=` starting at column 5 the first part ends at column 6, and the
  // `=` that remains starts there.
  Token& t = *last_token_;
  SourceLocation split = t.begin();
  split.column += 1;
  t.kind = second;
  t.set_begin(split);
  // Without this, a node ending at the split `>` would take in the character that belongs to the
  // next token.
  set_last_end(split);
  next_token_ = last_token_;
}

// While silenced nothing is recorded, so a trial parse leaves no diagnostics and does not move the
// parser nearer to its error limit. `use` is appended as context, as in "expected ';' for return
// statement".
void WgslParser::AddError(const Token& token, std::string_view message, std::string_view use) {
  if (silence_ != 0) return;
  std::string text(message);
  if (!use.empty()) {
    text += " for ";
    text += use;
  }
  builder_.Diagnostics().AddError(kSystem, text, token.source());
}

void WgslParser::AddErrorAt(const Source& source, std::string_view message) {
  if (silence_ != 0) return;
  builder_.Diagnostics().AddError(kSystem, message, source);
}

void WgslParser::AddNoteAt(const Source& source, std::string_view message) {
  if (silence_ != 0) return;
  builder_.Diagnostics().AddNote(kSystem, message, source);
}

// Reports an error token of the lexer with the lexer's own message, in place of an "expected ..."
// one. The token is not consumed. True means that the error has been dealt with and the caller
// should just return.
bool WgslParser::HandleErrorToken(const Token& token) {
  if (!token.IsError()) return false;
  synchronized_ = false;
  AddErrorAt(token.source(), token.Message());
  return true;
}

// Deals with a next token that is not plainly of the wanted kind: it either splits the token so
// that it fits, or reports the error and marks the parser as out of step.
bool WgslParser::ExpectOther(TokenKind kind, std::string_view use) {
  const Token& t = Peek(0);
  // When a `>` is wanted, the first character of `>=` or `>>` will do. The rest, `=` or `>`, stays
  // as the next token.
  if (kind == K::kGreaterThan && (t.Is(K::kGreaterThanEqual) || t.Is(K::kShiftRight))) {
    const TokenKind rest = t.Is(K::kGreaterThanEqual) ? K::kEqual : K::kGreaterThan;
    Next();
    SplitToken(K::kGreaterThan, rest);
    synchronized_ = true;
    return true;
  }
  synchronized_ = false;
  if (HandleErrorToken(t)) return false;
  // The lexer gives `<` the template kind when it finds the matching `>`. A plain `<` here
  // therefore means that the list is never closed, which is the more helpful message.
  if (kind == K::kTemplateArgsLeft && t.Is(K::kLessThan)) {
    AddError(t, parser_messages::kTemplateListMissingClose, use);
  } else {
    AddError(t, "expected " + Quoted(kind), use);
  }
  return false;
}

// Skips to a token of `kind` at the current bracket depth. Gives up, consuming nothing, at the end
// of the file or at the closing token of an enclosing scope.
bool WgslParser::SyncTo(TokenKind kind, bool consume) {
  // Counts the brackets opened during the search. Only tokens at depth 0 are compared with the
  // target, so a `;` inside a nested block does not end the search for the `;` of the outer
  // statement.
  uint64_t depth = 0;
  for (size_t i = static_cast<size_t>(next_token_ - token_data_); i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    if (t.Is(K::kEndOfFile)) return false;
    if (depth == 0) {
      if (t.Is(kind)) {
        // Both cursor pointers and the last end move together, so a node made after recovery ends
        // at the token before the target and not where the error began.
        next_token_ = token_data_ + i;
        if (i > 0) {
          last_token_ = token_data_ + i - 1;
          set_last_end(tokens_[i - 1].end());
        }
        if (consume) Next();
        synchronized_ = true;
        return true;
      }
      // The token closes an enclosing Sync, which should do its own recovery; running past it
      // would swallow the rest of that outer construct. `synchronized_` keeps its value here, so
      // if it is false the loops further out stop as well.
      if (std::find(sync_stack_.begin(), sync_stack_.end(), t.kind) != sync_stack_.end()) return false;
    }
    if (IsOpening(t.kind)) {
      ++depth;
    } else if (IsClosing(t.kind) && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Runs `body` for a region that ends with `kind`. The body consumes the closing token itself; if
// it reports an error, the parser skips past that token instead. A body that does not match is
// passed through with the cursor unmoved, so Sync can also wrap an attempt. The result type is the
// body's own.
template <typename Body>
auto WgslParser::Sync(TokenKind kind, Body&& body) -> decltype(body()) {
  // Each nested Sync is also a level of native recursion, so this limit bounds the stack use on
  // deeply nested input. At the limit the body is not run; its region is skipped.
  if (sync_depth_ >= kMaxSyncDepth) {
    AddError(Peek(0), parser_messages::kMaxDepth);
    SyncTo(kind, true);
    return kErrored;
  }
  return SyncedBody(kind, body);
}

// The body of Sync below the depth limit. Its one return of `result` lets the result be built in
// place (a list result is not copied on the way out).
template <typename Body>
auto WgslParser::SyncedBody(TokenKind kind, Body& body) -> decltype(body()) {
  // While the body runs, this entry tells every inner SyncTo where to stop.
  sync_stack_.push_back(kind);
  ++sync_depth_;
  auto result = body();
  --sync_depth_;
  if (sync_stack_.empty() || sync_stack_.back() != kind) {
    SHC_ICE() << "the parser's synchronisation stack is out of balance";
  } else {
    // Popped before the recovery below, so that SyncTo sees the closing tokens of the enclosing
    // regions alone.
    sync_stack_.pop_back();
  }
  if (result.errored()) SyncTo(kind, true);
  return result;
}

// Reads a name and makes its node. A reserved word is consumed before it is reported, and the
// parser stays synchronized, since the structure around the name is still intact. Any other token
// is left in place and clears `synchronized_`.
ExpectResult<const AstIdentifier*> WgslParser::ExpectIdentifier(std::string_view use, std::string_view kind_text) {
  const Token& t = Peek(0);
  if (t.IsIdentifier()) {
    synchronized_ = true;
    Next();
    const std::string_view text = t.Text();
    if (IsReservedWord(text)) {
      AddErrorAt(t.source(), "'" + std::string(text) + "' is a reserved keyword");
      return kErrored;
    }
    return builder_.Ident(t.packed_source(), text);
  }
  if (HandleErrorToken(t)) return kErrored;
  synchronized_ = false;
  AddError(t, "expected " + std::string(kind_text), use);
  return kErrored;
}

// Reads a word out of a fixed set. `parse` decides whether the word is known, while `names` is
// used just for the suggestions in the message. The token is consumed on success alone.
template <typename E>
ExpectResult<E> WgslParser::ExpectEnumName(std::string_view use, std::optional<E> (*parse)(std::string_view),
                                           const std::vector<std::string_view>& names,
                                           std::string_view second_use) {
  const Token& t = Peek(0);
  if (t.IsIdentifier()) {
    if (std::optional<E> value = parse(t.Text())) {
      synchronized_ = true;
      Next();
      return *value;
    }
  }
  if (HandleErrorToken(t)) return kErrored;
  StringStream message;
  message << "expected " << use;
  if (!second_use.empty()) message << " for " << second_use;
  message << "\n";
  AppendSuggestion(message, t.IdentifierText(), names);
  synchronized_ = false;
  AddErrorAt(t.source(), message.str());
  return kErrored;
}

// --- Expressions ----------------------------------------------------------------------------

void WgslParser::RightSideError(const Token& op) {
  // The shift operators appear unquoted in this message, unlike the others. The error is placed at
  // the next token, where the right operand should have started.
  std::string name = (op.Is(K::kShiftLeft) || op.Is(K::kShiftRight)) ? std::string(TokenKindName(op.kind))
                                                                      : Quoted(op.kind);
  AddError(Peek(0), "unable to parse right side of " + name + " expression");
}

// Parses one whole expression. After the first operand it tries the bitwise chain, then the
// relational level with all arithmetic below it, then a chain of `&&` or `||`. WGSL does not let
// these groups mix freely without parentheses, so an operator that is left over afterwards is an
// error.
MaybeResult<const AstExpression*> WgslParser::Expression() {
  const PackedSource start = Peek(0).packed_source();
  auto lhs = UnaryExpression();
  if (lhs.errored()) return kErrored;
  if (!lhs.matched()) return kNoMatch;

  // Most expressions are one operand followed by a token that ends them (`;`, `,`, `)`, ...). Every
  // operator level below would look at that token and hand the operand back unchanged, so skip them.
  if (!IsBinaryOperator(Peek(0).kind) && synchronized_ && !AtErrorLimit()) {
    // One operand can still be deep, for example a long run of accessors, so the shortcut needs
    // the depth check too.
    if (!ExpressionDepthAllowed(lhs.value())) return kErrored;
    return lhs.value();
  }

  const AstExpression* e = nullptr;
  auto bitwise = BitwiseExpressionPostUnary(lhs.value());
  if (bitwise.errored()) return kErrored;
  if (bitwise.matched()) {
    e = bitwise.value();
  } else {
    auto relational = RelationalExpressionPostUnary(lhs.value());
    if (relational.errored()) return kErrored;
    e = relational.value();
    const Token& t = Peek(0);
    if ((t.Is(K::kAndAnd) || t.Is(K::kOrOr)) && synchronized_) {
      const BinaryOp op = t.Is(K::kAndAnd) ? BinaryOp::kLogicalAnd : BinaryOp::kLogicalOr;
      // Continues while the operator stays the same and nests to the left: `a && b && c` becomes
      // (a && b) && c. In `a && b || c` the loop stops at `||`, which the mixing test below
      // reports. `t` remains the first operator, so each node of the chain carries its position.
      while (!AtErrorLimit() && Peek(0).Is(t.kind)) {
        Next();
        auto rhs = RelationalExpression();
        if (rhs.errored()) return kErrored;
        if (!rhs.matched()) {
          RightSideError(t);
          return kErrored;
        }
        e = builder_.Create<AstBinaryExpression>(t.packed_source(), op, e, rhs.value());
        if (!synchronized_) break;
      }
    }
  }

  const Token& next = Peek(0);
  // No level took this operator although it follows a finished binary expression, as in `a & b |
  // c`, `a < b < c` or `a << b + c`. The reported range runs from the first operand to the end of
  // the offending operator.
  if (IsExactClass<AstBinaryExpression>(e) && IsBinaryOperator(next.kind)) {
    const auto* binary = static_cast<const AstBinaryExpression*>(e);
    Source range = start.Unpack();
    range.range.end = next.end();
    AddErrorAt(range, "mixing '" + std::string(BinaryOpText(binary->op())) + "' and " + Quoted(next.kind) +
                          " requires parenthesis");
    return kErrored;
  }
  if (!ExpressionDepthAllowed(e)) return kErrored;
  return e;
}

// Long operator and accessor chains are built in loops, so the tree they make is bounded here rather
// than by the recursion limit: the printer, the clone context and later stages walk it recursively.
bool WgslParser::ExpressionDepthAllowed(const AstExpression* e) {
  if (e == nullptr || e->depth() <= kMaxExpressionDepth) return true;
  AddErrorAt(e->source(), std::string(parser_messages::kExpressionTooDeep));
  return false;
}

// For places where an expression is compulsory. A missing one is reported at the token where it
// should have begun. `synchronized_` is not cleared for it; the errored result makes the enclosing
// Sync skip ahead.
ExpectResult<const AstExpression*> WgslParser::ExpectExpression(std::string_view use) {
  const Token& t = Peek(0);
  auto e = Expression();
  if (e.errored()) return kErrored;
  if (!e.matched()) {
    AddError(t, "expected expression", use);
    return kErrored;
  }
  return e.value();
}

// Prefix operators nest by recursion, so `-!x` becomes a negation of a `!` node. Without a prefix
// operator the work goes to SingularExpression.
MaybeResult<const AstExpression*> WgslParser::UnaryExpression() {
  const Token& t = Peek(0);
  // The lexer makes `--x` one `--` token, not two negations, so it is caught here and given its
  // own message.
  if (t.Is(K::kPlusPlus) || t.Is(K::kMinusMinus)) {
    const Source source = t.source();
    Next();
    AddErrorAt(source, "prefix increment and decrement operators are not supported");
    return kErrored;
  }
  UnaryOp op;
  switch (t.kind) {
    case K::kMinus: op = UnaryOp::kNegation; break;
    case K::kBang: op = UnaryOp::kNot; break;
    case K::kTilde: op = UnaryOp::kComplement; break;
    case K::kStar: op = UnaryOp::kIndirection; break;
    case K::kAnd: op = UnaryOp::kAddressOf; break;
    default: return SingularExpression();
  }
  const Token& op_token = Next();
  // This recursion does not pass through Sync, so it checks and counts the same depth by hand;
  // otherwise a long row of `-` could exhaust the stack.
  if (sync_depth_ >= kMaxSyncDepth) {
    AddError(Peek(0), parser_messages::kMaxDepth);
    return kErrored;
  }
  ++sync_depth_;
  auto operand = UnaryExpression();
  // Must be undone before the result is looked at: ParseModule checks at the end that the depth is
  // back to 0.
  --sync_depth_;
  if (operand.errored()) return kErrored;
  if (!operand.matched()) {
    RightSideError(op_token);
    return kErrored;
  }
  return builder_.Create<AstUnaryOpExpression>(op_token.packed_source(), op, operand.value());
}

// Takes the start before the primary expression is parsed, because parentheses leave no node
// behind and the start of the inner node would come after the `(`.
MaybeResult<const AstExpression*> WgslParser::SingularExpression() {
  const PackedSource start = Peek(0).packed_source();
  auto prefix = PrimaryExpression();
  if (!prefix.matched()) return prefix;
  return PostfixExpression(prefix.value(), start);
}

// Accessor nodes span from `start` (the beginning of the prefix) to their own end.
MaybeResult<const AstExpression*> WgslParser::PostfixExpression(const AstExpression* prefix, const PackedSource& start) {
  // Wraps the prefix once per accessor, in a loop: `a[1].b` becomes the member b of the index node
  // of a. Without an accessor the prefix itself is returned.
  if (!synchronized_) return kErrored;
  const AstExpression* e = prefix;
  while (true) {
    if (AtErrorLimit()) return kErrored;
    if (Peek(0).Is(K::kBracketLeft)) {
      Next();
      // The `[` is consumed before Sync and the `]` inside it, so a recovery starts within the
      // brackets at depth 0 and finds the right `]`.
      auto index = Sync(K::kBracketRight, [&]() -> ExpectResult<const AstExpression*> {
        auto i = Expression();
        if (i.errored()) return kErrored;
        if (!i.matched()) {
          AddError(Peek(0), "unable to parse expression inside []");
          return kErrored;
        }
        if (!Expect(K::kBracketRight, "index accessor")) return kErrored;
        return i.value();
      });
      if (index.errored()) return kErrored;
      e = builder_.Create<AstIndexAccessorExpression>(SourceSince(start), e, index.value());
      if (!synchronized_) return kErrored;
      continue;
    }
    if (Peek(0).Is(K::kPeriod)) {
      Next();
      auto member = ExpectIdentifier("member accessor", "identifier");
      if (member.errored()) return kErrored;
      e = builder_.Create<AstMemberAccessorExpression>(SourceSince(start), e, member.value());
      if (!synchronized_) return kErrored;
      continue;
    }
    return e;
  }
}

// Handles chains of a single operator out of `&`, `|` and `^`, with unary operands. In `a & b + c`
// it stops after b, and Expression then reports the `+` as mixing. No match means that another
// kind of operator, or none, follows.
MaybeResult<const AstExpression*> WgslParser::BitwiseExpressionPostUnary(const AstExpression* lhs) {
  const Token& t = Peek(0);
  BinaryOp op;
  switch (t.kind) {
    case K::kAnd: op = BinaryOp::kAnd; break;
    case K::kOr: op = BinaryOp::kOr; break;
    case K::kXor: op = BinaryOp::kXor; break;
    default: return kNoMatch;
  }
  Next();
  if (!synchronized_) return kErrored;
  while (true) {
    if (AtErrorLimit()) return kErrored;
    auto rhs = UnaryExpression();
    if (rhs.errored()) return kErrored;
    if (!rhs.matched()) {
      RightSideError(t);
      return kErrored;
    }
    lhs = builder_.Create<AstBinaryExpression>(t.packed_source(), op, lhs, rhs.value());
    if (!Peek(0).Is(t.kind)) return lhs;
    Next();
    if (!synchronized_) return kErrored;
  }
}

// Takes one comparison at most. The second operator of `a < b == c` stays unread, which Expression
// turns into the error about parentheses.
ExpectResult<const AstExpression*> WgslParser::RelationalExpressionPostUnary(const AstExpression* lhs) {
  auto e = ShiftExpressionPostUnary(lhs);
  if (e.errored()) return kErrored;
  const Token& t = Peek(0);
  const std::optional<BinaryOp> op = RelationalOp(t.kind);
  if (!op) return e;
  Next();
  auto rhs = ShiftExpression();
  if (rhs.errored()) return kErrored;
  if (!rhs.matched()) {
    RightSideError(t);
    return kErrored;
  }
  return builder_.Create<AstBinaryExpression>(t.packed_source(), *op, e.value(), rhs.value());
}

// A shift takes unary operands on both sides and excludes arithmetic at the same level: `a << b +
// c` leaves the `+` unread for the mixing error. Without a shift this is the way into `*`, `/` and
// `%`, and then `+` and `-`.
ExpectResult<const AstExpression*> WgslParser::ShiftExpressionPostUnary(const AstExpression* lhs) {
  const Token& t = Peek(0);
  if (t.Is(K::kShiftLeft) || t.Is(K::kShiftRight)) {
    Next();
    auto rhs = UnaryExpression();
    if (rhs.errored()) return kErrored;
    if (!rhs.matched()) {
      RightSideError(t);
      return kErrored;
    }
    return builder_.Create<AstBinaryExpression>(
        t.packed_source(), t.Is(K::kShiftLeft) ? BinaryOp::kShiftLeft : BinaryOp::kShiftRight, lhs, rhs.value());
  }
  auto m = MultiplicativeExpressionPostUnary(lhs);
  if (m.errored()) return kErrored;
  return AdditiveExpressionPostUnary(m.value());
}

// Folds to the left, so `a / b * c` is (a / b) * c. With no such operator next, `lhs` comes back
// unchanged.
ExpectResult<const AstExpression*> WgslParser::MultiplicativeExpressionPostUnary(const AstExpression* lhs) {
  if (!synchronized_) return kErrored;
  while (true) {
    if (AtErrorLimit()) return kErrored;
    const Token& t = Peek(0);
    BinaryOp op;
    if (t.Is(K::kStar)) {
      op = BinaryOp::kMultiply;
    } else if (t.Is(K::kForwardSlash)) {
      op = BinaryOp::kDivide;
    } else if (t.Is(K::kMod)) {
      op = BinaryOp::kModulo;
    } else {
      return lhs;
    }
    Next();
    auto rhs = UnaryExpression();
    if (rhs.errored()) return kErrored;
    if (!rhs.matched()) {
      RightSideError(t);
      return kErrored;
    }
    lhs = builder_.Create<AstBinaryExpression>(t.packed_source(), op, lhs, rhs.value());
    if (!synchronized_) return kErrored;
  }
}

// Expects `lhs` to have been through the multiplicative level already.
ExpectResult<const AstExpression*> WgslParser::AdditiveExpressionPostUnary(const AstExpression* lhs) {
  if (!synchronized_) return kErrored;
  while (true) {
    if (AtErrorLimit()) return kErrored;
    const Token& t = Peek(0);
    BinaryOp op;
    if (t.Is(K::kPlus)) {
      op = BinaryOp::kAdd;
    } else if (t.Is(K::kMinus)) {
      op = BinaryOp::kSubtract;
    } else {
      return lhs;
    }
    Next();
    auto rhs = UnaryExpression();
    if (rhs.errored()) return kErrored;
    if (!rhs.matched()) {
      RightSideError(t);
      return kErrored;
    }
    // The right operand collects its own products before the sum is made, which is what gives `*`
    // its precedence: `a - b * c` reads b, extends it to b * c, and then subtracts.
    auto product = MultiplicativeExpressionPostUnary(rhs.value());
    if (product.errored()) return kErrored;
    lhs = builder_.Create<AstBinaryExpression>(t.packed_source(), op, lhs, product.value());
    if (!synchronized_) return kErrored;
  }
}

// This rule and ShiftExpression read their own first operand. They serve as the right sides of
// `&&`, `||` and the comparisons, where no operand has been parsed yet.
MaybeResult<const AstExpression*> WgslParser::RelationalExpression() {
  auto lhs = UnaryExpression();
  if (!lhs.matched()) return lhs;
  auto e = RelationalExpressionPostUnary(lhs.value());
  if (e.errored()) return kErrored;
  return e.value();
}

MaybeResult<const AstExpression*> WgslParser::ShiftExpression() {
  auto lhs = UnaryExpression();
  if (!lhs.matched()) return lhs;
  auto e = ShiftExpressionPostUnary(lhs.value());
  if (e.errored()) return kErrored;
  return e.value();
}

// --- Primary expressions, types and template lists -------------------------------------------

MaybeResult<const AstExpression*> WgslParser::PrimaryExpression() {
  // Tells the alternatives apart by the first token. Nothing is consumed on no match, which
  // callers use to detect a missing operand.
  const Token& t = Peek(0);
  if (t.Is(K::kBitcast)) {
    Next();
    if (!Expect(K::kTemplateArgsLeft, "bitcast")) return kErrored;
    auto type = Sync(K::kTemplateArgsRight, [&]() -> ExpectResult<const AstExpression*> {
      auto ty = ExpectTypeSpecifier("bitcast");
      if (ty.errored()) return kErrored;
      if (!Expect(K::kTemplateArgsRight, "bitcast")) return kErrored;
      return ty.value();
    });
    if (type.errored()) return kErrored;
    auto operand = ParenExpression("");
    if (operand.errored()) return kErrored;
    return builder_.Create<AstBitcastExpression>(t.packed_source(), type.value(), operand.value());
  }
  if (HandleErrorToken(t)) return kErrored;
  auto literal = Literal();
  if (literal.errored() || literal.matched()) return literal;
  if (t.Is(K::kParenLeft)) {
    // Parentheses produce no node: the inner expression is returned as it is.
    auto e = ParenExpression("");
    if (e.errored()) return kErrored;
    return e.value();
  }
  if (t.IsIdentifier()) {
    Next();
    const AstIdentifier* ident = nullptr;
    if (Peek(0).Is(K::kTemplateArgsLeft)) {
      if (!Expect(K::kTemplateArgsLeft, "template argument list")) return kErrored;
      auto args = Sync(K::kTemplateArgsRight, [&]() -> ExpectResult<ExpressionList> {
        auto list = ExpressionListRule("template argument list", K::kTemplateArgsRight);
        if (list.errored()) return kErrored;
        if (!Expect(K::kTemplateArgsRight, "template argument list")) return kErrored;
        // The list is moved into the result, because a plain return of a member of `list` would
        // copy it.
        return std::move(list.value());
      });
      if (args.errored()) return kErrored;
      ident = builder_.TemplatedIdent(SourceSince(t), t.Text(), std::move(args.value()));
    } else {
      ident = builder_.Ident(SourceSince(t), t.Text());
    }
    // Arguments after the name make it a call, also after a template list, as in `vec2<f32>(1,
    // 2)`. SourceSince(t) then spans from the name to the closing parenthesis.
    if (Peek(0).Is(K::kParenLeft)) {
      auto args = ArgumentList("function call");
      if (args.errored()) return kErrored;
      return builder_.Create<AstCallExpression>(SourceSince(t), builder_.Expr(ident), std::move(args.value()));
    }
    return builder_.Expr(ident);
  }
  return kNoMatch;
}

// The lexer has already checked and converted the value, so the token kind alone decides the
// suffix here. The literal is unsigned text: a leading minus has been taken by UnaryExpression.
MaybeResult<const AstExpression*> WgslParser::Literal() {
  const Token& t = Peek(0);
  switch (t.kind) {
    case K::kAbstractIntLiteral:
    case K::kI32Literal:
    case K::kU32Literal: {
      const IntSuffix suffix = t.Is(K::kAbstractIntLiteral) ? IntSuffix::kNone
                               : t.Is(K::kI32Literal)       ? IntSuffix::kI
                                                            : IntSuffix::kU;
      const Token& n = Next();
      return builder_.Create<AstIntLiteral>(n.packed_source(), n.IntValue(), suffix);
    }
    case K::kAbstractFloatLiteral:
    case K::kF32Literal:
    case K::kF16Literal: {
      const FloatSuffix suffix = t.Is(K::kAbstractFloatLiteral) ? FloatSuffix::kNone
                                 : t.Is(K::kF32Literal)         ? FloatSuffix::kF
                                                                : FloatSuffix::kH;
      const Token& n = Next();
      return builder_.Create<AstFloatLiteral>(n.packed_source(), n.FloatValue(), suffix);
    }
    case K::kTrue:
    case K::kFalse: {
      const Token& n = Next();
      return builder_.Create<AstBoolLiteral>(n.packed_source(), n.Is(K::kTrue));
    }
    default: return kNoMatch;
  }
}

// `use` is the context for messages about the parentheses and may be empty. The `(` is taken
// before Sync so that the search for `)` after an error does not count it.
ExpectResult<const AstExpression*> WgslParser::ParenExpression(std::string_view use) {
  if (!Expect(K::kParenLeft, use)) return kErrored;
  return Sync(K::kParenRight, [&]() -> ExpectResult<const AstExpression*> {
    auto e = Expression();
    if (e.errored()) return kErrored;
    if (!e.matched()) {
      AddError(Peek(0), "unable to parse expression");
      return kErrored;
    }
    if (!Expect(K::kParenRight, use)) return kErrored;
    return e.value();
  });
}

ExpectResult<ExpressionList> WgslParser::ArgumentList(std::string_view use) {
  if (!Expect(K::kParenLeft, use)) return kErrored;
  return Sync(K::kParenRight, [&]() -> ExpectResult<ExpressionList> {
    auto list = ExpressionListRule(use, K::kParenRight);
    if (list.errored()) return kErrored;
    if (!Expect(K::kParenRight, use)) return kErrored;
    return std::move(list.value());
  });
}

// Reads expressions separated by commas up to `terminator`, which is left for the caller to
// consume. An empty list and a trailing comma are both accepted: `()` and `(a, b,)` end normally.
ExpectResult<ExpressionList> WgslParser::ExpressionListRule(std::string_view use, TokenKind terminator) {
  ExpressionList list;
  while (synchronized_) {
    if (AtErrorLimit()) break;
    if (list.empty() && Peek(0).Is(terminator)) break;
    auto e = ExpectExpression(use);
    if (e.errored()) return kErrored;
    list.Push(e.value());
    if (Peek(0).Is(terminator)) break;
    // Before complaining about a missing comma, look for comparisons that the lexer has taken for
    // a template list. The two checks differ in whether the `<` followed a finished expression or
    // became part of a name.
    if (TemplateAfterExpressionCheck(e.value())) return kErrored;
    if (Peek(0).Is(K::kComma)) {
      Next();
      if (Peek(0).Is(terminator)) break;
      continue;
    }
    if (TemplatedIdentifierCheck(e.value())) return kErrored;
    // The next token is known not to be a comma, so this call cannot succeed; it is made to report
    // the error.
    Expect(K::kComma, use);
    return kErrored;
  }
  return list;
}

// Handles a template list that starts after a complete expression, as in `s.a < b, c > d` when the
// lexer has paired the two signs. True means that an error was reported and the caller must give
// up.
bool WgslParser::TemplateAfterExpressionCheck(const AstExpression* e) {
  if (!Peek(0).Is(K::kTemplateArgsLeft)) return false;
  SourceLocation end = Peek(0).end();
  Next();
  // Looks a fixed distance ahead for the last closing `>` so that the reported range covers the
  // list. The bound keeps the cost small however long the list is.
  for (size_t i = 0; i < 32; ++i) {
    if (Peek(i).Is(K::kTemplateArgsRight)) end = Peek(i).end();
  }
  Source range = e->source();
  range.range.end = end;
  AddErrorAt(range, parser_messages::kTemplateParsed);
  // Reads on after the `<` to learn where the intended comparison ends; the note marks that range.
  auto rest = Expression();
  if (rest.matched()) {
    Source note = e->source();
    note.range.end = rest.value()->source().range.end;
    AddNoteAt(note, parser_messages::kTemplateAfterExpressionNote);
  }
  return true;
}

// Handles the other case: `a < b, c > d` was read as the name a<b, c> followed by a stray d. The
// note runs from the last template argument to the end of the expression that follows.
bool WgslParser::TemplatedIdentifierCheck(const AstExpression* e) {
  const auto* ident_expr = CastTo<AstIdentifierExpression>(e);
  if (ident_expr == nullptr) return false;
  const auto* templated = CastTo<AstTemplatedIdentifier>(ident_expr->identifier());
  if (templated == nullptr) return false;
  AddErrorAt(templated->source(), parser_messages::kTemplateParsed);
  auto rest = Expression();
  if (rest.matched() && !templated->arguments().empty()) {
    Source note = templated->arguments().back()->source();
    note.range.end = rest.value()->source().range.end;
    AddNoteAt(note, parser_messages::kTemplatedIdentifierNote);
  }
  return true;
}

// A type is a name with an optional template list, represented as an identifier expression. Unlike
// PrimaryExpression it does not look for a call after the name, so a `(` is left unread.
MaybeResult<const AstExpression*> WgslParser::TypeSpecifier() {
  const Token& t = Peek(0);
  if (!t.IsIdentifier()) return kNoMatch;
  Next();
  const AstIdentifier* ident = nullptr;
  if (Peek(0).Is(K::kTemplateArgsLeft)) {
    if (!Expect(K::kTemplateArgsLeft, "type")) return kErrored;
    auto args = Sync(K::kTemplateArgsRight, [&]() -> ExpectResult<ExpressionList> {
      auto list = ExpressionListRule("type template argument list", K::kTemplateArgsRight);
      if (list.errored()) return kErrored;
      if (!Expect(K::kTemplateArgsRight, "type")) return kErrored;
      return std::move(list.value());
    });
    if (args.errored()) return kErrored;
    ident = builder_.TemplatedIdent(SourceSince(t), t.Text(), std::move(args.value()));
  } else {
    ident = builder_.Ident(SourceSince(t), t.Text());
  }
  return builder_.Expr(ident);
}

ExpectResult<const AstExpression*> WgslParser::ExpectTypeSpecifier(std::string_view use) {
  const Token& t = Peek(0);
  auto type = TypeSpecifier();
  if (type.errored()) return kErrored;
  if (!type.matched()) {
    if (HandleErrorToken(t)) return kErrored;
    // Unlike a missing expression, a missing type marks the parser as out of step, which stops the
    // loops around it until a Sync has found its closing token.
    synchronized_ = false;
    AddError(t, "invalid type", use);
    return kErrored;
  }
  return type.value();
}

// The left side of an assignment starts with a plain name or a parenthesised left side; literals,
// calls and template lists are not looked for here.
MaybeResult<const AstExpression*> WgslParser::CoreLhsExpression() {
  const Token& t = Peek(0);
  if (t.IsIdentifier()) {
    Next();
    return builder_.Expr(builder_.Ident(t.packed_source(), t.Text()));
  }
  if (t.Is(K::kParenLeft)) {
    Expect(K::kParenLeft, "");
    auto e = Sync(K::kParenRight, [&]() -> ExpectResult<const AstExpression*> {
      auto inner = LhsExpression();
      if (inner.errored()) return kErrored;
      if (!inner.matched()) {
        AddError(t, "expected expression");
        return kErrored;
      }
      if (!Expect(K::kParenRight, "")) return kErrored;
      return inner.value();
    });
    if (e.errored()) return kErrored;
    return e.value();
  }
  return kNoMatch;
}

// A prefix `*` or `&` applies to everything after it, accessors included: `*p.x` is the
// indirection of p.x, while `(*p).x` needs its parentheses.
MaybeResult<const AstExpression*> WgslParser::LhsExpression() {
  const Token& t = Peek(0);
  if (t.Is(K::kStar) || t.Is(K::kAnd)) {
    Next();
    // Counted by hand for the same reason as in UnaryExpression: this recursion does not go
    // through Sync.
    if (sync_depth_ >= kMaxSyncDepth) {
      AddError(Peek(0), parser_messages::kMaxDepth);
      return kErrored;
    }
    ++sync_depth_;
    auto inner = LhsExpression();
    --sync_depth_;
    if (inner.errored()) return kErrored;
    if (!inner.matched()) {
      RightSideError(t);
      return kErrored;
    }
    return builder_.Create<AstUnaryOpExpression>(
        t.packed_source(), t.Is(K::kStar) ? UnaryOp::kIndirection : UnaryOp::kAddressOf, inner.value());
  }
  const PackedSource start = t.packed_source();
  auto core = CoreLhsExpression();
  if (!core.matched()) return core;
  auto e = PostfixExpression(core.value(), start);
  // Left sides do not pass through Expression, so the bound on the tree depth has to be applied
  // here as well.
  if (e.matched() && !ExpressionDepthAllowed(e.value())) return kErrored;
  return e;
}

// --- Directives -----------------------------------------------------------------------------

MaybeResult<Empty> WgslParser::GlobalDirective(bool seen_declaration) {
  // Each kind is tried in its own Sync on `;`, so a broken directive is skipped to its end. The
  // kinds start with different keywords, so at most one of them consumes anything.
  const Token& t = Peek(0);
  MaybeResult<Empty> r = Sync(K::kSemicolon, [&] { return EnableDirective(); });
  if (!r.errored() && !r.matched()) r = Sync(K::kSemicolon, [&] { return RequiresDirective(); });
  if (!r.errored() && !r.matched()) r = Sync(K::kSemicolon, [&] { return DiagnosticDirective(); });
  // A directive that comes too late is parsed in full before it is refused. The parser then stands
  // after its `;`, and one mistake gives one error.
  if (r.matched() && seen_declaration) {
    AddErrorAt(t.source(), "directives must come before all global declarations");
    return kErrored;
  }
  return r;
}

// Accepts a list of names with an optional trailing comma. The node is added to the module once
// the `;` has been read.
MaybeResult<Empty> WgslParser::EnableDirective() {
  const Token& t = Peek(0);
  if (!t.Is(K::kEnable)) return kNoMatch;
  Next();
  if (Peek(0).Is(K::kParenLeft)) {
    synchronized_ = false;
    AddErrorAt(Peek(0).source(), "enable directives don't take parenthesis");
    return kErrored;
  }
  ExtensionList extensions;
  while (synchronized_ && !AtErrorLimit()) {
    const Source name_source = Peek(0).source();
    auto name = ExpectEnumName<Extension>("extension name", &ParseExtensionName, ExtensionNames(), "");
    if (name.errored()) return kErrored;
    extensions.Push(builder_.Create<AstExtension>(name_source, name.value()));
    if (!Peek(0).Is(K::kComma)) break;
    Next();
    if (Peek(0).Is(K::kSemicolon)) break;
  }
  if (!Expect(K::kSemicolon, "enable directive")) return kErrored;
  builder_.Module().AddEnable(builder_.Create<AstEnable>(SourceSince(t), std::move(extensions)));
  return Empty{};
}

// Does not return a match: no feature is supported, so each path after the keyword reports an
// error. `requires a;` names the unsupported feature, and `requires ;` reports that the names are
// missing.
MaybeResult<Empty> WgslParser::RequiresDirective() {
  if (!Peek(0).Is(K::kRequires)) return kNoMatch;
  Next();
  const Token& t1 = Peek(0);
  if (HandleErrorToken(t1)) return kErrored;
  if (t1.Is(K::kParenLeft)) {
    synchronized_ = false;
    AddErrorAt(t1.source(), "requires directives don't take parenthesis");
    return kErrored;
  }
  while (synchronized_ && !AtErrorLimit()) {
    const Token& s = Peek(0);
    if (HandleErrorToken(s)) return kErrored;
    if (s.Is(K::kSemicolon)) break;
    if (s.IsIdentifier()) {
      AddErrorAt(s.source(), "feature '" + std::string(s.Text()) + "' is not supported");
      return kErrored;
    }
    if (s.Is(K::kComma)) {
      Next();
      continue;
    }
    AddErrorAt(s.source(), "invalid feature name for requires");
    return kErrored;
  }
  AddErrorAt(t1.source(), "missing feature names in requires directive");
  return kErrored;
}

MaybeResult<Empty> WgslParser::DiagnosticDirective() {
  if (!Peek(0).Is(K::kDiagnostic)) return kNoMatch;
  const Source source = Next().source();
  auto control = ExpectDiagnosticControl();
  if (control.errored()) return kErrored;
  if (!Expect(K::kSemicolon, "diagnostic directive")) return kErrored;
  builder_.Module().AddDiagnosticDirective(
      builder_.Create<AstDiagnosticDirective>(source, std::move(control.value())));
  return Empty{};
}

// Reads `(severity, rule)` for both the directive and the attribute form, with an optional comma
// before the `)`.
ExpectResult<DiagnosticControl> WgslParser::ExpectDiagnosticControl() {
  if (!Expect(K::kParenLeft, "diagnostic control")) return kErrored;
  return Sync(K::kParenRight, [&]() -> ExpectResult<DiagnosticControl> {
    auto severity = ExpectEnumName<RuleSeverity>("severity control", &ParseSeverityName, SeverityNames(), "");
    if (severity.errored()) return kErrored;
    if (!Expect(K::kComma, "diagnostic control")) return kErrored;
    auto rule = DiagnosticRuleNameRule();
    if (rule.errored()) return kErrored;
    if (Peek(0).Is(K::kComma)) Next();
    DiagnosticControl control;
    control.severity = severity.value();
    control.rule_name = std::move(rule.value());
    if (!Expect(K::kParenRight, "diagnostic control")) return kErrored;
    return control;
  });
}

ExpectResult<DiagnosticRuleName> WgslParser::DiagnosticRuleNameRule() {
  auto first = ExpectIdentifier("diagnostic rule name", "identifier");
  if (first.errored()) return kErrored;
  DiagnosticRuleName name;
  name.name = SymbolName(first.value()->symbol());
  name.name_node = first.value();
  // The first part is taken for the rule name until a `.` shows that it was the category; then it
  // moves over and the second part becomes the name. One `.` is handled, so a third part is left
  // for the caller, which expects something else and reports it.
  if (Peek(0).Is(K::kPeriod)) {
    Next();
    auto second = ExpectIdentifier("diagnostic rule name", "identifier");
    if (second.errored()) return kErrored;
    name.category = std::move(name.name);
    name.category_node = name.name_node;
    name.name = SymbolName(second.value()->symbol());
    name.name_node = second.value();
  }
  return name;
}

// --- Attributes -----------------------------------------------------------------------------

WgslParser::AttributeListResult WgslParser::Attributes() {
  // The result carries a list and an error flag together: attributes that parsed well are kept
  // even if another one failed.
  AttributeListResult result;
  while (Peek(0).Is(K::kAttr)) {
    if (AtErrorLimit()) {
      result.errored = true;
      break;
    }
    Next();
    auto a = Attribute();
    if (a.errored()) {
      result.errored = true;
      if (!synchronized_) break;
      // The bad attribute was skipped cleanly, so later ones are still checked. The flag stays
      // set.
      continue;
    }
    if (!a.matched()) {
      AddError(Peek(0), "expected attribute");
      synchronized_ = false;
      result.errored = true;
      break;
    }
    result.list.Push(a.value());
  }
  return result;
}

// Reads one attribute after its `@`. `const` and `diagnostic` are keywords and not identifiers, so
// they are tested before the lookup by name.
MaybeResult<const AstAttribute*> WgslParser::Attribute() {
  const Token& t = Peek(0);
  if (t.Is(K::kConst)) {
    Next();
    AddErrorAt(t.source(), "const attribute may not appear in shaders");
    return kErrored;
  }
  if (t.Is(K::kDiagnostic)) {
    Next();
    auto control = ExpectDiagnosticControl();
    if (control.errored()) return kErrored;
    return builder_.Create<AstDiagnosticAttribute>(t.packed_source(), std::move(control.value()));
  }
  auto kind_result = ExpectEnumName<uint8_t>("attribute", &ParseAttributeKind, AttributeNames(), "");
  if (kind_result.errored()) return kErrored;
  const uint8_t kind = kind_result.value();
  const ArgumentBounds bounds = BoundsOf(kind);
  const std::string name(t.Text());
  AttributeArgumentList args;
  if (bounds.max == 0) {
    if (Peek(0).Is(K::kParenLeft)) {
      const Source paren = Next().source();
      AddErrorAt(paren, name + " attribute doesn't take parenthesis");
      // Skips the unwanted arguments, so that the attributes or the declaration behind them can
      // still be parsed.
      SyncTo(K::kParenRight, true);
      return kErrored;
    }
  } else {
    const std::string use = name + " attribute";
    if (!Expect(K::kParenLeft, use)) return kErrored;
    auto list = Sync(K::kParenRight, [&]() -> ExpectResult<AttributeArgumentList> {
      AttributeArgumentList collected;
      // The test for `)` at the top lets a trailing comma through and ends an empty list, whose
      // missing argument is reported below.
      while (synchronized_ && !AtErrorLimit() && !Peek(0).Is(K::kParenRight)) {
        auto e = ExpectExpression(name);
        if (e.errored()) return kErrored;
        collected.Push(e.value());
        if (!Peek(0).Is(K::kComma)) break;
        Next();
      }
      if (!Expect(K::kParenRight, use)) return kErrored;
      return collected;
    });
    if (list.errored()) return kErrored;
    args = std::move(list.value());
    const size_t n = args.size();
    const bool ranged = bounds.max > 1;
    // The count is checked after the `)` has been read, so these errors leave the parser
    // synchronized. `@workgroup_size(1, 2, 3, 4)` gives "workgroup_size expects at most 3
    // arguments, got 4".
    if (n == 0) {
      StringStream m;
      m << name << " expects " << (ranged ? "at least " : "") << 1 << " argument";
      AddErrorAt(t.source(), m.str());
      return kErrored;
    }
    if (n > bounds.max) {
      StringStream m;
      m << name << " expects " << (ranged ? "at most " : "") << bounds.max << " argument" << (ranged ? "s" : "")
        << ", got " << n;
      AddErrorAt(t.source(), m.str());
      return kErrored;
    }
  }
  // Optional arguments that were left out are passed to the node as null.
  const AstExpression* a0 = args.size() > 0 ? args[0] : nullptr;
  const AstExpression* a1 = args.size() > 1 ? args[1] : nullptr;
  const AstExpression* a2 = args.size() > 2 ? args[2] : nullptr;
  const Source& s = t.source();
  switch (kind) {
    case kAlign: return builder_.Create<AstMemberAlignAttribute>(s, a0);
    case kBinding: return builder_.Create<AstBindingAttribute>(s, a0);
    case kBuiltin: return builder_.Create<AstBuiltinAttribute>(s, a0);
    case kCompute: return builder_.Create<AstStageAttribute>(s, PipelineStage::kCompute);
    case kFragment: return builder_.Create<AstStageAttribute>(s, PipelineStage::kFragment);
    case kVertex: return builder_.Create<AstStageAttribute>(s, PipelineStage::kVertex);
    case kGroup: return builder_.Create<AstGroupAttribute>(s, a0);
    case kId: return builder_.Create<AstIdAttribute>(s, a0);
    case kIndex: return builder_.Create<AstIndexAttribute>(s, a0);
    case kInterpolate: return builder_.Create<AstInterpolateAttribute>(s, a0, a1);
    case kInvariant: return builder_.Create<AstInvariantAttribute>(s);
    case kLocation: return builder_.Create<AstLocationAttribute>(s, a0);
    case kMustUse: return builder_.Create<AstMustUseAttribute>(s);
    case kSize: return builder_.Create<AstMemberSizeAttribute>(s, a0);
    case kWorkgroupSize: return builder_.Create<AstWorkgroupAttribute>(s, a0, a1, a2);
    default: break;
  }
  // Reached if a kind has a name in the table but no case above.
  SHC_ICE() << "unhandled attribute kind " << static_cast<int>(kind);
  return kErrored;
}

// Called after a declaration or statement has been parsed: whatever TakeList has not taken by then
// does not belong there. One error is given, at the first attribute, however many are left.
bool WgslParser::CheckAttributesConsumed(const AttributeList& attributes) {
  if (attributes.empty()) return false;
  AddErrorAt(attributes[0]->source(), "unexpected attributes");
  return true;
}

// --- Statements -----------------------------------------------------------------------------

MaybeResult<const AstStatement*> WgslParser::Statement() {
  while (Peek(0).Is(K::kSemicolon)) Next();
  // Attributes come before the parser knows which statement follows, so they are read first and
  // passed by reference to the rules that accept them.
  AttributeListResult attrs = Attributes();
  if (attrs.errored) return kErrored;
  AttributeList& attributes = attrs.list;

  // Leftover attributes are reported, but the statement itself is still returned.
  auto finish = [&](MaybeResult<const AstStatement*> r) {
    CheckAttributesConsumed(attributes);
    return r;
  };

  // Statements that end with `;` share one Sync on it. The block statements below end with `}` and
  // set up their own regions; a recovery to `;` would be wrong for them.
  auto simple = Sync(K::kSemicolon, [&] { return NonBlockStatement(); });
  if (simple.errored() || simple.matched()) return finish(simple);

  if (auto r = IfStatement(attributes); r.errored() || r.matched()) return finish(r);
  if (auto r = SwitchStatement(attributes); r.errored() || r.matched()) return finish(r);
  if (auto r = LoopStatement(attributes); r.errored() || r.matched()) return finish(r);
  if (auto r = ForStatement(attributes); r.errored() || r.matched()) return finish(r);
  if (auto r = WhileStatement(attributes); r.errored() || r.matched()) return finish(r);
  if (Peek(0).Is(K::kBraceLeft)) {
    auto block = CompoundStatement(TakeList(attributes), "compound statement");
    if (block.errored()) return finish(kErrored);
    return finish(block.value());
  }
  return finish(kNoMatch);
}

// The order matters: a call and an assignment both start with a name. CallStatement looks ahead
// and declines an assignment, while VariableUpdatingStatement would take the name of `f(x);` and
// then complain about the missing `=`.
MaybeResult<const AstStatement*> WgslParser::NonBlockStatement() {
  MaybeResult<const AstStatement*> s = ReturnStatement();
  if (!s.errored() && !s.matched()) s = CallStatement();
  if (!s.errored() && !s.matched()) s = VariableStatement();
  if (!s.errored() && !s.matched()) s = BreakStatement();
  if (!s.errored() && !s.matched()) s = ContinueStatement();
  if (!s.errored() && !s.matched() && Peek(0).Is(K::kDiscard)) {
    s = static_cast<const AstStatement*>(builder_.Create<AstDiscardStatement>(Next().packed_source()));
  }
  if (!s.errored() && !s.matched()) s = VariableUpdatingStatement();
  if (!s.errored() && !s.matched()) {
    auto c = ConstAssertStatement();
    if (c.errored()) return kErrored;
    if (c.matched()) s = static_cast<const AstStatement*>(c.value());
  }
  if (s.errored()) return kErrored;
  if (!s.matched()) return kNoMatch;
  // The one place where the closing `;` of these statements is read. The single rules leave it
  // alone, because some of them also serve inside a `for` header.
  if (!Expect(K::kSemicolon, StatementKindName(s.value()))) return kErrored;
  return s.value();
}

// A return without a value has a null expression. If what follows the keyword is neither `;` nor
// an expression, the caller reports the missing `;`.
MaybeResult<const AstStatement*> WgslParser::ReturnStatement() {
  if (!Peek(0).Is(K::kReturn)) return kNoMatch;
  const Source source = Next().source();
  if (Peek(0).Is(K::kSemicolon)) return static_cast<const AstStatement*>(builder_.Create<AstReturnStatement>(source, nullptr));
  auto value = Expression();
  if (value.errored()) return kErrored;
  return static_cast<const AstStatement*>(
      builder_.Create<AstReturnStatement>(source, value.matched() ? value.value() : nullptr));
}

MaybeResult<const AstStatement*> WgslParser::BreakStatement() {
  if (!Peek(0).Is(K::kBreak)) return kNoMatch;
  return static_cast<const AstStatement*>(builder_.Create<AstBreakStatement>(Next().packed_source()));
}

MaybeResult<const AstStatement*> WgslParser::ContinueStatement() {
  if (!Peek(0).Is(K::kContinue)) return kNoMatch;
  return static_cast<const AstStatement*>(builder_.Create<AstContinueStatement>(Next().packed_source()));
}

// Handles `const`, `let` and `var` inside functions. The first two must have an initializer; for
// `var` it is optional and null when absent.
MaybeResult<const AstStatement*> WgslParser::VariableStatement() {
  const Token& start = Peek(0);
  if (start.Is(K::kConst) || start.Is(K::kLet)) {
    const bool is_const = start.Is(K::kConst);
    const std::string_view use = is_const ? "'const' declaration" : "'let' declaration";
    Next();
    auto d = OptionallyTypedIdent(use, false);
    if (d.errored()) return kErrored;
    // Taken before the `=`, so the statement's source covers the keyword, name and type but not
    // the initializer.
    const PackedSource src = SourceSince(start);
    if (!Expect(K::kEqual, use)) return kErrored;
    auto init = Expression();
    if (init.errored()) return kErrored;
    if (!init.matched()) {
      AddError(Peek(0), is_const ? "missing initializer for 'const' declaration"
                                 : "missing initializer for 'let' declaration");
      return kErrored;
    }
    const TypedIdent& ti = d.value();
    const AstVariable* v = nullptr;
    if (is_const) {
      v = builder_.Create<AstConst>(ti.name->packed_source(), ti.name, ti.type, init.value(), AttributeList{});
    } else {
      v = builder_.Create<AstLet>(ti.name->packed_source(), ti.name, ti.type, init.value());
    }
    return static_cast<const AstStatement*>(builder_.Create<AstVariableDeclStatement>(src, v));
  }
  auto head = VariableDecl();
  if (!head.matched()) {
    if (head.errored()) return kErrored;
    return kNoMatch;
  }
  const PackedSource src = SourceSince(start);
  const AstExpression* initializer = nullptr;
  if (Peek(0).Is(K::kEqual)) {
    Next();
    auto init = Expression();
    if (init.errored()) return kErrored;
    if (!init.matched()) {
      AddError(Peek(0), "missing initializer for 'var' declaration");
      return kErrored;
    }
    initializer = init.value();
  }
  const VariableHead& h = head.value();
  const AstVar* var =
      builder_.Create<AstVar>(src, h.name, h.type, h.address_space, h.access, initializer, AttributeList{});
  return static_cast<const AstStatement*>(builder_.Create<AstVariableDeclStatement>(var->packed_source(), var));
}

// Reads the part of `var` that functions and the module scope share, up to but not including the
// `=`. Without a qualifier the address space and access fields keep their defaults.
MaybeResult<WgslParser::VariableHead> WgslParser::VariableDecl() {
  if (!Peek(0).Is(K::kVar)) return kNoMatch;
  Next();
  auto q = VariableQualifier();
  if (q.errored()) return kErrored;
  auto d = OptionallyTypedIdent("variable declaration", false);
  if (d.errored()) return kErrored;
  VariableHead head;
  head.source = d.value().name->source();
  head.name = d.value().name;
  head.type = d.value().type;
  if (q.matched()) {
    head.address_space = q.value().address_space;
    head.access = q.value().access;
  }
  return head;
}

MaybeResult<WgslParser::Qualifier> WgslParser::VariableQualifier() {
  // A plain `<` is let in as well, so that Expect can report the unclosed list; otherwise
  // `var<private x` would fail with a message about the name.
  if (!Peek(0).Is(K::kTemplateArgsLeft) && !Peek(0).Is(K::kLessThan)) return kNoMatch;
  if (!Expect(K::kTemplateArgsLeft, "variable declaration")) return kErrored;
  auto q = Sync(K::kTemplateArgsRight, [&]() -> ExpectResult<Qualifier> {
    Qualifier result;
    auto space = ExpectExpression("address space");
    if (space.errored()) return kErrored;
    result.address_space = space.value();
    if (Peek(0).Is(K::kComma)) {
      Next();
      auto access = ExpectExpression("access mode");
      if (access.errored()) return kErrored;
      result.access = access.value();
    }
    if (!Expect(K::kTemplateArgsRight, "variable declaration")) return kErrored;
    return result;
  });
  if (q.errored()) return kErrored;
  return q.value();
}

// Must decide by look-ahead alone whether this is a call, since declining after consuming a token
// would break the alternatives that follow.
MaybeResult<const AstStatement*> WgslParser::CallStatement() {
  if (Peek(0).IsIdentifier() && Peek(1).Is(K::kTemplateArgsLeft)) {
    // `vec2<f32>(...)`: a call of a templated name when its template list is followed by arguments.
    size_t depth = 0;
    // Walks to the `>` that matches the first `<`, counting nested lists as in `array<vec2<f32>,
    // 4>(...)`, and asks for a `(` behind it. Reaching the end of the file means that this is no
    // call.
    size_t i = 1;
    for (;; ++i) {
      const Token& k = Peek(i);
      if (k.Is(K::kEndOfFile)) return kNoMatch;
      if (k.Is(K::kTemplateArgsLeft)) ++depth;
      if (k.Is(K::kTemplateArgsRight) && --depth == 0) break;
    }
    if (!Peek(i + 1).Is(K::kParenLeft)) return kNoMatch;
    const Token& t = Peek(0);
    auto e = PrimaryExpression();
    if (e.errored()) return kErrored;
    // With the look-ahead satisfied, a successful parse should be a call; the cast guards against
    // anything else.
    const auto* call = CastTo<AstCallExpression>(e.value());
    if (!call) return kErrored;
    return static_cast<const AstStatement*>(builder_.Create<AstCallStatement>(t.packed_source(), call));
  }
  if (!Peek(0).IsIdentifier() || !Peek(1).Is(K::kParenLeft)) return kNoMatch;
  const Token& t = Next();
  auto args = ArgumentList("function call");
  if (args.errored()) return kErrored;
  const AstIdentifierExpression* target = builder_.Expr(builder_.Ident(t.packed_source(), t.Text()));
  const AstCallExpression* call = builder_.Create<AstCallExpression>(t.packed_source(), target, std::move(args.value()));
  return static_cast<const AstStatement*>(builder_.Create<AstCallStatement>(t.packed_source(), call));
}

// Covers `_ = e`, plain and compound assignment, `++` and `--`. The nodes take the operator's
// source, not that of the left side. `_` is accepted with a plain `=` alone.
MaybeResult<const AstStatement*> WgslParser::VariableUpdatingStatement() {
  const Token& t = Peek(0);
  if (t.Is(K::kUnderscore)) {
    Next();
    const AstExpression* phony = builder_.Create<AstPhonyExpression>(t.packed_source());
    const Token& op = Peek(0);
    if (!Expect(K::kEqual, "assignment")) return kErrored;
    auto rhs = ExpectExpression("assignment");
    if (rhs.errored()) return kErrored;
    return static_cast<const AstStatement*>(builder_.Create<AstAssignmentStatement>(op.packed_source(), phony, rhs.value()));
  }
  auto lhs = LhsExpression();
  if (!lhs.matched()) return lhs.errored() ? MaybeResult<const AstStatement*>(kErrored) : kNoMatch;
  const Token& op = Peek(0);
  if (op.Is(K::kEqual)) {
    Next();
    auto rhs = ExpectExpression("assignment");
    if (rhs.errored()) return kErrored;
    return static_cast<const AstStatement*>(
        builder_.Create<AstAssignmentStatement>(op.packed_source(), lhs.value(), rhs.value()));
  }
  if (std::optional<BinaryOp> compound = CompoundOp(op.kind)) {
    Next();
    auto rhs = ExpectExpression("compound assignment");
    if (rhs.errored()) return kErrored;
    return static_cast<const AstStatement*>(
        builder_.Create<AstCompoundAssignmentStatement>(op.packed_source(), lhs.value(), rhs.value(), *compound));
  }
  if (op.Is(K::kPlusPlus) || op.Is(K::kMinusMinus)) {
    Next();
    return static_cast<const AstStatement*>(
        builder_.Create<AstIncrementDecrementStatement>(op.packed_source(), lhs.value(), op.Is(K::kPlusPlus)));
  }
  if (HandleErrorToken(op)) return kErrored;
  synchronized_ = false;
  AddError(op, "expected '=' for assignment");
  return kErrored;
}

// Shared by the module scope and function bodies; both callers read the `;`.
MaybeResult<const AstConstAssert*> WgslParser::ConstAssertStatement() {
  if (!Peek(0).Is(K::kConstAssert)) return kNoMatch;
  const Source source = Next().source();
  auto condition = ExpectExpression("const assertion");
  if (condition.errored()) return kErrored;
  return builder_.Create<AstConstAssert>(source, condition.value());
}

// Collects the clauses in a loop, so a long `else if` chain costs no stack depth. On `else if` the
// `if` is left for the next round, which consumes it.
MaybeResult<const AstStatement*> WgslParser::IfStatement(AttributeList& attributes) {
  if (!Peek(0).Is(K::kIf)) return kNoMatch;
  struct Clause {
    Source source;
    const AstExpression* condition;
    const AstBlockStatement* body;
  };
  std::vector<Clause> clauses;
  const AstStatement* else_statement = nullptr;
  while (true) {
    if (AtErrorLimit()) return kErrored;
    const Source source = Next().source();  // `if`
    auto condition = ExpectExpression("if statement");
    if (condition.errored()) return kErrored;
    auto body = ExpectCompoundStatement("if statement");
    if (body.errored()) return kErrored;
    clauses.push_back({source, condition.value(), body.value()});
    if (!Peek(0).Is(K::kElse)) break;
    Next();
    if (Peek(0).Is(K::kIf)) continue;
    auto else_body = ExpectCompoundStatement("else statement");
    if (else_body.errored()) return kErrored;
    else_statement = else_body.value();
    break;
  }
  // The `else if` chain is built from its end, without recursion.
  for (size_t i = clauses.size(); i-- > 0;) {
    // Attributes belong to the outermost `if`. For `if a {} else if b {} else {}` the first round
    // makes the node for b with the final block, and the second makes the node for a with that
    // node as its else branch.
    AttributeList attrs = i == 0 ? TakeList(attributes) : AttributeList{};
    else_statement = builder_.Create<AstIfStatement>(clauses[i].source, clauses[i].condition, clauses[i].body,
                                                     else_statement, std::move(attrs));
  }
  return else_statement;
}

// Attributes may stand in two places: before `switch`, given by the caller, and before the `{`,
// read here for the body.
MaybeResult<const AstStatement*> WgslParser::SwitchStatement(AttributeList& attributes) {
  if (!Peek(0).Is(K::kSwitch)) return kNoMatch;
  const Source source = Next().source();
  auto selector = Expression();
  if (selector.errored()) return kErrored;
  if (!selector.matched()) {
    AddError(Peek(0), "unable to parse selector expression");
    return kErrored;
  }
  AttributeListResult body_attributes = Attributes();
  if (body_attributes.errored) return kErrored;
  if (!Expect(K::kBraceLeft, "switch statement")) return kErrored;
  auto cases = Sync(K::kBraceRight, [&] { return SwitchBody(); });
  if (cases.errored()) return kErrored;
  return static_cast<const AstStatement*>(builder_.Create<AstSwitchStatement>(
      source, selector.value(), std::move(cases.value()), TakeList(attributes), std::move(body_attributes.list)));
}

// Reads the clauses up to the `}`. `default`, alone or inside a `case` list, becomes a selector
// with a null expression.
ExpectResult<CaseStatementList> WgslParser::SwitchBody() {
  CaseStatementList cases;
  bool errored = false;
  while (synchronized_ && !AtErrorLimit()) {
    const Token& t = Peek(0);
    if (t.Is(K::kBraceRight)) break;
    CaseSelectorList selectors;
    if (t.Is(K::kCase)) {
      Next();
      while (synchronized_ && !AtErrorLimit()) {
        const Token& s = Peek(0);
        if (s.Is(K::kDefault)) {
          selectors.Push(builder_.Create<AstCaseSelector>(Next().packed_source(), nullptr));
        } else {
          const Source start = s.source();
          auto e = Expression();
          if (e.errored()) return kErrored;
          if (!e.matched()) {
            AddError(Peek(0), "expected case selector expression or default");
            synchronized_ = false;
            return kErrored;
          }
          selectors.Push(builder_.Create<AstCaseSelector>(SourceSince(start), e.value()));
        }
        if (!Peek(0).Is(K::kComma)) break;
        Next();
        // A comma may be the last thing in the selector list, so both tokens that can follow the
        // list end it.
        if (Peek(0).Is(K::kColon) || Peek(0).Is(K::kBraceLeft)) break;
      }
    } else if (t.Is(K::kDefault)) {
      selectors.Push(builder_.Create<AstCaseSelector>(Next().packed_source(), nullptr));
    } else {
      if (HandleErrorToken(t)) return kErrored;
      synchronized_ = false;
      AddError(t, "expected case statement", "switch statement");
      return kErrored;
    }
    if (Peek(0).Is(K::kColon)) Next();
    auto body = ExpectCompoundStatement("case statement");
    // An error in one case body is remembered, and the following cases are still checked as long
    // as the parser has found its place again. The flag turns the whole body into an error at the
    // end.
    if (body.errored()) {
      errored = true;
      if (!synchronized_) return kErrored;
      continue;
    }
    cases.Push(builder_.Create<AstCaseStatement>(t.packed_source(), std::move(selectors), body.value()));
  }
  if (!Expect(K::kBraceRight, "switch statement")) return kErrored;
  if (errored) return kErrored;
  return cases;
}

// The `continuing` block sits inside the loop's braces and must come last, because `}` is expected
// right after it. It becomes a separate child of the loop node and not part of the body's
// statements.
MaybeResult<const AstStatement*> WgslParser::LoopStatement(AttributeList& attributes) {
  if (!Peek(0).Is(K::kLoop)) return kNoMatch;
  const Source source = Next().source();
  AttributeListResult body_attributes = Attributes();
  if (body_attributes.errored) return kErrored;
  const Token& open = Peek(0);
  if (!Expect(K::kBraceLeft, "loop statement")) return kErrored;
  struct Parts {
    StatementList statements;
    const AstBlockStatement* continuing = nullptr;
  };
  auto parts = Sync(K::kBraceRight, [&]() -> ExpectResult<Parts> {
    // Stops at `continuing` without an error, since no statement starts with that keyword.
    auto statements = StatementListRule();
    if (statements.errored()) return kErrored;
    auto continuing = ContinuingStatement();
    if (continuing.errored()) return kErrored;
    if (!Expect(K::kBraceRight, "loop statement")) return kErrored;
    Parts p;
    p.statements = std::move(statements.value());
    p.continuing = continuing.matched() ? continuing.value() : nullptr;
    return p;
  });
  if (parts.errored()) return kErrored;
  const AstBlockStatement* body = builder_.Create<AstBlockStatement>(
      SourceSince(open), std::move(parts.value().statements), std::move(body_attributes.list));
  return static_cast<const AstStatement*>(
      builder_.Create<AstLoopStatement>(source, body, parts.value().continuing, TakeList(attributes)));
}

// The header has its own Sync on `)`, separate from the body, so the `;` signs inside it are not
// taken for the end of the statement.
MaybeResult<const AstStatement*> WgslParser::ForStatement(AttributeList& attributes) {
  if (!Peek(0).Is(K::kFor)) return kNoMatch;
  const Source source = Next().source();
  if (!Expect(K::kParenLeft, "for loop")) return kErrored;
  auto header = Sync(K::kParenRight, [&]() -> ExpectResult<ForHead> {
    auto h = ForHeader();
    if (h.errored()) return kErrored;
    if (!Expect(K::kParenRight, "for loop")) return kErrored;
    return h.value();
  });
  if (header.errored()) return kErrored;
  auto body = ExpectCompoundStatement("for loop");
  if (body.errored()) return kErrored;
  const ForHead& h = header.value();
  return static_cast<const AstStatement*>(builder_.Create<AstForLoopStatement>(
      source, h.initializer, h.condition, h.continuing, body.value(), TakeList(attributes)));
}

// Each of the three parts may be absent, and its field then keeps its default. The alternatives
// for the first part come in the same order as in NonBlockStatement, for the same reason.
ExpectResult<WgslParser::ForHead> WgslParser::ForHeader() {
  ForHead head;
  if (!Peek(0).Is(K::kSemicolon)) {
    MaybeResult<const AstStatement*> init = VariableStatement();
    if (!init.errored() && !init.matched()) init = CallStatement();
    if (!init.errored() && !init.matched()) init = VariableUpdatingStatement();
    if (init.errored()) return kErrored;
    if (init.matched()) head.initializer = init.value();
  }
  if (!Expect(K::kSemicolon, "initializer in for loop")) return kErrored;
  auto condition = Expression();
  if (condition.errored()) return kErrored;
  if (condition.matched()) head.condition = condition.value();
  if (!Expect(K::kSemicolon, "condition in for loop")) return kErrored;
  // Declarations are not tried in this last part: a `var` here matches nothing and is reported as
  // a missing `)`.
  if (!Peek(0).Is(K::kParenRight)) {
    MaybeResult<const AstStatement*> cont = CallStatement();
    if (!cont.errored() && !cont.matched()) cont = VariableUpdatingStatement();
    if (cont.errored()) return kErrored;
    if (cont.matched()) head.continuing = cont.value();
  }
  return head;
}

MaybeResult<const AstStatement*> WgslParser::WhileStatement(AttributeList& attributes) {
  if (!Peek(0).Is(K::kWhile)) return kNoMatch;
  const Source source = Next().source();
  auto condition = ExpectExpression("while loop");
  if (condition.errored()) return kErrored;
  auto body = ExpectCompoundStatement("while loop");
  if (body.errored()) return kErrored;
  return static_cast<const AstStatement*>(
      builder_.Create<AstWhileStatement>(source, condition.value(), body.value(), TakeList(attributes)));
}

// The attributes are passed by value, so the caller hands them over with TakeList and they end up
// on the block node. The block's source runs from `{` to `}`.
ExpectResult<const AstBlockStatement*> WgslParser::CompoundStatement(AttributeList attributes,
                                                                     std::string_view use) {
  const Token& start = Peek(0);
  if (!Expect(K::kBraceLeft, use)) return kErrored;
  auto statements = Sync(K::kBraceRight, [&]() -> ExpectResult<StatementList> {
    auto list = StatementListRule();
    if (list.errored()) return kErrored;
    if (!Expect(K::kBraceRight, use)) return kErrored;
    return std::move(list.value());
  });
  if (statements.errored()) return kErrored;
  return builder_.Create<AstBlockStatement>(SourceSince(start), std::move(statements.value()),
                                            std::move(attributes));
}

ExpectResult<const AstBlockStatement*> WgslParser::ExpectCompoundStatement(std::string_view use) {
  return CompoundStatement(AttributeList{}, use);
}

// Statements up to the closing `}` (or `continuing`); an errored statement that left the parser
// synchronized does not stop the list, so later statements are checked too.
ExpectResult<StatementList> WgslParser::StatementListRule() {
  StatementList list;
  bool errored = false;
  while (synchronized_ && !AtErrorLimit()) {
    const Token* start = next_token_;
    auto s = Statement();
    if (s.errored()) {
      errored = true;
      // Going on needs progress: while silenced the error limit never ends the loop.
      if (next_token_ == start) break;
      continue;
    }
    // No match means that the next token starts no statement. Whether it is the right closing
    // token is for the caller to check.
    if (!s.matched()) break;
    list.Push(s.value());
  }
  if (errored) return kErrored;
  return list;
}

MaybeResult<const AstBlockStatement*> WgslParser::ContinuingStatement() {
  if (!Peek(0).Is(K::kContinuing)) return kNoMatch;
  Next();
  return ContinuingCompoundStatement();
}

// Unlike StatementListRule, this stops at the first statement that fails, and the Sync then skips
// to the `}`.
MaybeResult<const AstBlockStatement*> WgslParser::ContinuingCompoundStatement() {
  AttributeListResult attrs = Attributes();
  if (attrs.errored) return kErrored;
  const Token& start = Peek(0);
  if (!Expect(K::kBraceLeft, "")) return kErrored;
  auto statements = Sync(K::kBraceRight, [&]() -> ExpectResult<StatementList> {
    StatementList list;
    while (synchronized_ && !AtErrorLimit()) {
      // Must be tried before Statement: BreakStatement would accept the `break` and then fail on
      // the `if`.
      auto b = BreakIfStatement();
      if (b.errored()) return kErrored;
      if (b.matched()) {
        list.Push(b.value());
        continue;
      }
      auto s = Statement();
      if (s.errored()) return kErrored;
      if (!s.matched()) break;
      list.Push(s.value());
    }
    if (!Expect(K::kBraceRight, "")) return kErrored;
    return list;
  });
  if (statements.errored()) return kErrored;
  return builder_.Create<AstBlockStatement>(SourceSince(start), std::move(statements.value()),
                                            std::move(attrs.list));
}

// Looks at two tokens, so a plain `break` is declined untouched. It reads its own `;`, as it is
// not called through NonBlockStatement.
MaybeResult<const AstStatement*> WgslParser::BreakIfStatement() {
  if (!Peek(0).Is(K::kBreak) || !Peek(1).Is(K::kIf)) return kNoMatch;
  const Source source = Next().source();
  Next();
  auto condition = ExpectExpression("break if statement");
  if (condition.errored()) return kErrored;
  if (!Expect(K::kSemicolon, "break if statement")) return kErrored;
  return static_cast<const AstStatement*>(builder_.Create<AstBreakIfStatement>(source, condition.value()));
}

// Reads `name` or `name: type`; `type` keeps its default when it is left out. With `type_required`
// a missing `:` is an error, which suits parameters and struct members.
ExpectResult<WgslParser::TypedIdent> WgslParser::OptionallyTypedIdent(std::string_view use, bool type_required) {
  auto name = ExpectIdentifier(use, "identifier");
  if (name.errored()) return kErrored;
  TypedIdent result;
  result.name = name.value();
  if (Peek(0).Is(K::kColon)) {
    Next();
    auto type = ExpectTypeSpecifier(use);
    if (type.errored()) return kErrored;
    result.type = type.value();
  } else if (type_required) {
    if (!Expect(K::kColon, use)) return kErrored;
  }
  return result;
}

// --- Global declarations ----------------------------------------------------------------------

void WgslParser::ParseModule() {
  // Set by the first declaration that parses. From then on GlobalDirective refuses directives.
  bool seen_declaration = false;
  // Ends at the end of the file, at the error limit, or when an error has left the parser with no
  // place to resume.
  while (synchronized_) {
    if (AtErrorLimit()) break;
    const Token& t = Peek(0);
    if (t.Is(K::kEndOfFile)) break;
    auto r = GlobalDirective(seen_declaration);
    if (!r.matched() && !r.errored()) {
      auto d = GlobalDeclaration();
      if (d.matched()) seen_declaration = true;
      if (!d.matched() && !d.errored()) AddError(t, parser_messages::kUnexpectedToken);
    }
    if (AtErrorLimit()) {
      // The closing message carries the file but an empty range, since it belongs to no place in
      // the text.
      StringStream m;
      m << "stopping after " << max_errors_ << " errors";
      AddErrorAt(Source{SourceRange{}, t.source().file}, m.str());
      break;
    }
  }
  // Each Sync and each counted recursion must have undone its own step by now; anything else is a
  // mistake in the parser and not in the shader.
  if (sync_depth_ != 0 || !sync_stack_.empty()) SHC_ICE() << "the parser ended inside a synchronisation scope";
}

// Tries the declarations that end with `;`, then structs, then functions, and at last works out a
// good message for what is left. A lone `;` counts as a declaration, so a directive after it is
// refused as late.
MaybeResult<Empty> WgslParser::GlobalDeclaration() {
  if (Peek(0).Is(K::kSemicolon) || Peek(0).Is(K::kEndOfFile)) {
    Next();
    return Empty{};
  }
  AttributeListResult attrs = Attributes();
  // An attribute error does not end the rule at once: the declaration behind it is still parsed,
  // so its own errors show up in the same run.
  const bool attributes_errored = attrs.errored;
  AttributeList& attributes = attrs.list;
  if (!synchronized_ || AtErrorLimit()) return kErrored;

  // Structs and functions stay outside this region, because they end with `}` and recovering to a
  // `;` could land inside a body.
  auto decl = Sync(K::kSemicolon, [&]() -> MaybeResult<Empty> {
    auto v = GlobalVariableDecl(attributes);
    if (v.errored()) return kErrored;
    if (v.matched()) {
      if (!Expect(K::kSemicolon, "variable declaration")) return kErrored;
      builder_.Module().AddGlobalVariable(v.value());
      return Empty{};
    }
    const Token& keyword = Peek(0);
    const std::string use = "'" + std::string(TokenKindName(keyword.kind)) + "' declaration";
    auto c = GlobalValueDecl(attributes);
    if (c.errored()) return kErrored;
    if (c.matched()) {
      // The `;` is looked at but not consumed on this path. The next call of GlobalDeclaration
      // takes it as an empty declaration.
      if (!Peek(0).Is(K::kSemicolon) && !Expect(K::kSemicolon, use)) return kErrored;
      return Empty{};
    }
    auto a = TypeAliasDecl();
    if (a.errored()) return kErrored;
    if (a.matched()) {
      if (!Expect(K::kSemicolon, "type alias")) return kErrored;
      builder_.Module().AddTypeDecl(a.value());
      return Empty{};
    }
    auto s = ConstAssertStatement();
    if (s.errored()) return kErrored;
    if (s.matched()) {
      builder_.Module().AddConstAssert(s.value());
      if (!Expect(K::kSemicolon, "const assertion")) return kErrored;
      return Empty{};
    }
    return kNoMatch;
  });
  if (decl.matched()) {
    // Rules that accept attributes have emptied the list by now. An alias, a const assertion or a
    // struct does not take them, so any attribute before one is an error.
    if (CheckAttributesConsumed(attributes)) return kErrored;
    return Empty{};
  }

  auto s = StructDecl();
  if (s.matched()) {
    if (CheckAttributesConsumed(attributes)) return kErrored;
    return Empty{};
  }
  auto f = FunctionDecl(attributes);
  if (f.matched()) return Empty{};

  if (attributes_errored || decl.errored() || s.errored() || f.errored()) return kErrored;

  if (!attributes.empty()) {
    // Consumes a token before reporting, so that ParseModule does not meet the same one again.
    const Token& t = Next();
    AddError(t, "expected declaration after attributes");
    return kErrored;
  }

  const Token& t = Peek(0);
  // Parses a statement just to see whether there is one, with messages switched off. If so, the
  // user gets one clear error in place of a generic one for each token.
  Silence();
  auto probe = Statement();
  Unsilence();
  if (probe.matched()) {
    // The statement probably comes from a function body that lost its header, so the rest up to
    // the next `}` at this level is skipped along with it.
    SyncTo(K::kBraceRight, true);
    AddError(t, "statements may only appear within functions");
    return kErrored;
  }
  if (!probe.errored()) Next();
  if (HandleErrorToken(t)) return kErrored;
  return kNoMatch;
}

// Leaves adding the variable to GlobalDeclaration, which does so after the `;`. GlobalValueDecl
// differs: it adds its own node.
MaybeResult<const AstVar*> WgslParser::GlobalVariableDecl(AttributeList& attributes) {
  auto head = VariableDecl();
  if (head.errored()) return kErrored;
  if (!head.matched()) return kNoMatch;
  const AstExpression* initializer = nullptr;
  if (Peek(0).Is(K::kEqual)) {
    Next();
    auto init = Expression();
    if (init.errored()) return kErrored;
    if (!init.matched()) {
      AddError(Peek(0), "missing initializer for 'var' declaration");
      return kErrored;
    }
    initializer = init.value();
  }
  const VariableHead& h = head.value();
  return builder_.Create<AstVar>(h.source, h.name, h.type, h.address_space, h.access, initializer,
                                 TakeList(attributes));
}

MaybeResult<const AstVariable*> WgslParser::GlobalValueDecl(AttributeList& attributes) {
  const Token& t = Peek(0);
  if (t.Is(K::kLet)) {
    Next();
    AddErrorAt(t.source(), "module-scope 'let' is invalid, use 'const'");
    return kErrored;
  }
  // `const` must have an initializer. `override` may go without one, and its expression is then
  // null.
  if (!t.Is(K::kConst) && !t.Is(K::kOverride)) return kNoMatch;
  const bool is_const = t.Is(K::kConst);
  const std::string_view use = is_const ? "'const' declaration" : "'override' declaration";
  Next();
  auto d = OptionallyTypedIdent(use, false);
  if (d.errored()) return kErrored;
  bool has_initializer = true;
  if (is_const) {
    if (!Expect(K::kEqual, use)) return kErrored;
  } else if (Peek(0).Is(K::kEqual)) {
    Next();
  } else {
    has_initializer = false;
  }
  const AstExpression* initializer = nullptr;
  if (has_initializer) {
    const Token& at = Peek(0);
    auto init = Expression();
    if (init.errored()) return kErrored;
    if (!init.matched()) {
      AddError(at, "expected expression", use);
      return kErrored;
    }
    initializer = init.value();
  }
  const TypedIdent& ti = d.value();
  const AstVariable* v = nullptr;
  if (is_const) {
    v = builder_.Create<AstConst>(ti.name->packed_source(), ti.name, ti.type, initializer, TakeList(attributes));
  } else {
    v = builder_.Create<AstOverride>(ti.name->packed_source(), ti.name, ti.type, initializer, TakeList(attributes));
  }
  builder_.Module().AddGlobalVariable(v);
  return v;
}

MaybeResult<const AstAlias*> WgslParser::TypeAliasDecl() {
  if (!Peek(0).Is(K::kAlias)) return kNoMatch;
  const Source source = Next().source();
  auto name = ExpectIdentifier("type alias", "identifier");
  if (name.errored()) return kErrored;
  if (!Expect(K::kEqual, "type alias")) return kErrored;
  auto type = ExpectTypeSpecifier("type alias");
  if (type.errored()) return kErrored;
  return builder_.Create<AstAlias>(source, name.value(), type.value());
}

// Adds the struct to the module itself. A `;` after the `}` is not needed; if written, it is read
// as an empty declaration.
MaybeResult<const AstStruct*> WgslParser::StructDecl() {
  if (!Peek(0).Is(K::kStruct)) return kNoMatch;
  const Source source = Next().source();
  auto name = ExpectIdentifier("struct declaration", "identifier");
  if (name.errored()) return kErrored;
  auto members = StructBody();
  if (members.errored()) return kErrored;
  const AstStruct* s =
      builder_.Create<AstStruct>(source, name.value(), std::move(members.value()), AttributeList{});
  builder_.Module().AddTypeDecl(s);
  return s;
}

// Members are separated by commas, with an optional one after the last. The loop ends at anything
// that is neither an attribute nor a name, and the `}` is checked after it.
ExpectResult<StructMemberList> WgslParser::StructBody() {
  if (!Expect(K::kBraceLeft, "struct declaration")) return kErrored;
  return Sync(K::kBraceRight, [&]() -> ExpectResult<StructMemberList> {
    StructMemberList members;
    bool errored = false;
    while (synchronized_ && !AtErrorLimit()) {
      if (!Peek(0).Is(K::kAttr) && !Peek(0).IsIdentifier()) break;
      auto m = StructMember();
      if (m.errored()) {
        errored = true;
        // Moves to the comma after the broken member without consuming it, so the common code
        // below does that and the next member is checked too. In the last member the search stops
        // at the `}`, which the Sync around it has put on the stack.
        if (!SyncTo(K::kComma, false)) break;
      } else {
        members.Push(m.value());
      }
      if (!Peek(0).Is(K::kComma)) break;
      Next();
      if (!synchronized_) break;
    }
    // The `}` is left to Sync here: on an errored result it skips past it.
    if (errored) return kErrored;
    if (!Expect(K::kBraceRight, "struct declaration")) return kErrored;
    return members;
  });
}

ExpectResult<const AstStructMember*> WgslParser::StructMember() {
  AttributeListResult attrs = Attributes();
  if (attrs.errored) return kErrored;
  auto d = OptionallyTypedIdent("struct member", true);
  if (d.errored()) return kErrored;
  return builder_.Create<AstStructMember>(d.value().name->packed_source(), d.value().name, d.value().type,
                                          std::move(attrs.list));
}

// Joins header and body and adds the function to the module. Attributes are taken once both have
// parsed.
MaybeResult<const AstFunction*> WgslParser::FunctionDecl(AttributeList& attributes) {
  auto h = FunctionHeader();
  if (h.errored()) {
    // The header is lost, but the body is still parsed so that its errors are reported in the same
    // run. Its block is discarded.
    if (SyncTo(K::kBraceLeft, false)) {
      ExpectCompoundStatement("function body");
    }
    return kErrored;
  }
  if (!h.matched()) return kNoMatch;
  auto body = ExpectCompoundStatement("function body");
  if (body.errored()) return kErrored;
  FunctionHead& head = h.value();
  const AstFunction* f = builder_.Create<AstFunction>(head.source, head.name, std::move(head.parameters),
                                                      head.return_type, body.value(), TakeList(attributes),
                                                      std::move(head.return_type_attributes));
  builder_.Module().AddFunction(f);
  return f;
}

// Keeps going after an error where it can, so that a bad name does not hide errors in the
// parameters or the return type. `errored` makes the header fail at the end.
MaybeResult<WgslParser::FunctionHead> WgslParser::FunctionHeader() {
  const Token& t = Peek(0);
  if (!t.Is(K::kFn)) return kNoMatch;
  Next();
  FunctionHead head;
  head.source = t.source();
  bool errored = false;
  auto name = ExpectIdentifier("function declaration", "identifier");
  if (name.errored()) {
    if (!SyncTo(K::kParenLeft, false)) return kErrored;
    errored = true;
  } else {
    head.name = name.value();
  }
  // Starts as true and is cleared on success, which covers both a missing `(` and a faulty list.
  // The rule goes on to the return type if the parser is synchronized again.
  bool params_errored = true;
  if (Expect(K::kParenLeft, "function declaration")) {
    auto params = Sync(K::kParenRight, [&]() -> ExpectResult<ParameterList> {
      auto list = ParameterListRule();
      if (list.errored()) return kErrored;
      if (!Expect(K::kParenRight, "function declaration")) return kErrored;
      return std::move(list.value());
    });
    if (!params.errored()) {
      params_errored = false;
      head.parameters = std::move(params.value());
    }
  }
  if (params_errored) {
    if (!synchronized_) return kErrored;
    errored = true;
  }
  // Without `->` the return type keeps its default. Attributes between the arrow and the type
  // belong to the return value and are kept apart from the function's own.
  if (Peek(0).Is(K::kArrow)) {
    Next();
    AttributeListResult attrs = Attributes();
    if (attrs.errored) return kErrored;
    head.return_type_attributes = std::move(attrs.list);
    const Token& at = Peek(0);
    auto type = TypeSpecifier();
    if (type.errored()) {
      errored = true;
    } else if (!type.matched()) {
      AddError(at, "unable to determine function return type");
      return kErrored;
    } else {
      head.return_type = type.value();
    }
  }
  if (errored) return kErrored;
  return head;
}

// Leaves the `)` to the caller. Testing for it at the top of the loop allows both an empty list
// and a trailing comma.
ExpectResult<ParameterList> WgslParser::ParameterListRule() {
  ParameterList list;
  while (synchronized_ && !AtErrorLimit()) {
    if (Peek(0).Is(K::kParenRight)) break;
    auto p = Parameter();
    if (p.errored()) return kErrored;
    list.Push(p.value());
    if (!Peek(0).Is(K::kComma)) break;
    Next();
  }
  return list;
}

ExpectResult<const AstParameter*> WgslParser::Parameter() {
  AttributeListResult attrs = Attributes();
  auto d = OptionallyTypedIdent("parameter", true);
  if (d.errored()) return kErrored;
  return builder_.Create<AstParameter>(d.value().name->packed_source(), d.value().name, d.value().type,
                                       std::move(attrs.list));
}

// The entry point: lexes the whole file, parses it and hands over what was built. A program is
// returned even after errors, which the caller finds in its diagnostics. The builder is taken out
// last, since parsing needs it.
ShaderProgram ParseWgsl(const SourceFile& file, uint64_t max_errors) {
  WgslParser parser(Lex(file), max_errors);
  parser.ParseModule();
  return ShaderProgram(parser.TakeBuilder());
}

}  // namespace shc::wgsl
