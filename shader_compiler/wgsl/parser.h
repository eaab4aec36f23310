#ifndef SHADER_COMPILER_WGSL_PARSER_H_
#define SHADER_COMPILER_WGSL_PARSER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/wgsl/token.h"

namespace shc::wgsl {

// The parse stops once the diagnostics hold this many errors.
inline constexpr uint64_t kDefaultMaxErrors = 32;
// Synchronisation scopes and prefix operators nest at most this deep.
inline constexpr uint32_t kMaxSyncDepth = 128;

namespace parser_messages {
inline constexpr std::string_view kMaxDepth = "maximum parser recursive depth reached";
inline constexpr std::string_view kExpressionTooDeep = "expression is nested too deeply";
inline constexpr std::string_view kUnexpectedToken = "unexpected token";
inline constexpr std::string_view kTemplateListMissingClose = "missing closing '>' for template list";
inline constexpr std::string_view kTemplateParsed = "parsed as a template list";
inline constexpr std::string_view kTemplateAfterExpressionNote =
    "the '<' after this expression was read as the start of a template list; write comparisons in parentheses";
inline constexpr std::string_view kTemplatedIdentifierNote =
    "the '<' and '>' around the template arguments were read as a template list; write comparisons in "
    "parentheses";
}  // namespace parser_messages

// The result of a rule for an optional construct: matched (value valid), not matched (nothing
// consumed, no error) or errored (an error was reported).
struct Errored {};
struct NoMatch {};
inline constexpr Errored kErrored{};
inline constexpr NoMatch kNoMatch{};

// Reports reading the value of a result that has none (an internal compiler error; the caller
// goes on with the empty value). Out of line so that the accessors stay small enough to inline.
[[gnu::cold, gnu::noinline]] void ReadOfMissingResult(const char* what);

template <typename T>
class MaybeResult {
 public:
  // Implicit on purpose; taken by reference so that a list result is moved once, not twice.
  MaybeResult(const T& value) : value_(value), matched_(true) {}      // NOLINT
  MaybeResult(T&& value) : value_(std::move(value)), matched_(true) {}  // NOLINT
  MaybeResult(Errored) : errored_(true) {}                             // NOLINT
  MaybeResult(NoMatch) {}                                              // NOLINT
  bool errored() const { return errored_; }
  bool matched() const { return matched_; }
  T& value() {
    if (!matched_) [[unlikely]] ReadOfMissingResult("the value of an unmatched parser result was read");
    return value_;
  }

 private:
  T value_{};
  bool errored_ = false;
  bool matched_ = false;
};

// The result of a rule for a required construct: a value or errored.
template <typename T>
class ExpectResult {
 public:
  ExpectResult(const T& value) : value_(value) {}       // NOLINT
  ExpectResult(T&& value) : value_(std::move(value)) {}  // NOLINT
  ExpectResult(Errored) : errored_(true) {}             // NOLINT
  bool errored() const { return errored_; }
  T& value() {
    if (errored_) [[unlikely]] ReadOfMissingResult("the value of an errored parser result was read");
    return value_;
  }

 private:
  T value_{};
  bool errored_ = false;
};

struct Empty {};

// Recursive-descent parser of one WGSL source into its own ProgramBuilder.
class WgslParser {
 public:
  WgslParser(std::vector<Token> tokens, uint64_t max_errors = kDefaultMaxErrors);
  WgslParser(const WgslParser&) = delete;
  WgslParser& operator=(const WgslParser&) = delete;

  // Parses the whole token list; the outcome is the builder's module and diagnostics.
  void ParseModule();

  ProgramBuilder& builder() { return builder_; }
  ProgramBuilder TakeBuilder() { return std::move(builder_); }

  // Cursor and state, exposed for tests of the shared rules.
  // Called for every token, Peek several times: inline.
  // The cursor never passes the end-of-file token that ends the list (Next stops at it, and every
  // jump lands on a token of the list), so the next token is always in the list.
  const Token& Peek(size_t n = 0) const {
    if (n == 0) return *next_token_;
    return n < static_cast<size_t>(token_data_ + token_count_ - next_token_) ? next_token_[n] : end_of_file_;
  }
  [[gnu::always_inline]] const Token& Next() {
    if (next_token_->Is(TokenKind::kEndOfFile)) return end_of_file_;
    last_token_ = next_token_;
    const Token& t = *next_token_++;
    last_end_line_ = t.packed_source().end_line;
    last_end_column_ = t.packed_source().end_column;
    return t;
  }
  bool synchronized() const { return synchronized_; }
  uint32_t sync_depth() const { return sync_depth_; }
  size_t sync_stack_size() const { return sync_stack_.size(); }
  bool Expect(TokenKind kind, std::string_view use) {
    if (Peek(0).Is(kind)) [[likely]] {
      Next();
      synchronized_ = true;
      return true;
    }
    return ExpectOther(kind, use);
  }
  ExpectResult<const AstIdentifier*> ExpectIdentifier(std::string_view use, std::string_view kind_text);
  void Silence() { ++silence_; }
  void Unsilence() { --silence_; }
  MaybeResult<const AstExpression*> Expression();

 private:
  struct VariableHead {
    Source source;
    const AstIdentifier* name = nullptr;
    const AstExpression* address_space = nullptr;
    const AstExpression* access = nullptr;
    const AstExpression* type = nullptr;
  };
  struct Qualifier {
    const AstExpression* address_space = nullptr;
    const AstExpression* access = nullptr;
  };
  struct TypedIdent {
    const AstIdentifier* name = nullptr;
    const AstExpression* type = nullptr;
  };
  struct FunctionHead {
    Source source;
    const AstIdentifier* name = nullptr;
    ParameterList parameters;
    const AstExpression* return_type = nullptr;
    AttributeList return_type_attributes;
  };
  struct ForHead {
    const AstStatement* initializer = nullptr;
    const AstExpression* condition = nullptr;
    const AstStatement* continuing = nullptr;
  };

  // Core.
  // Expect when the next token is not of `kind`: a split `>` or an error.
  bool ExpectOther(TokenKind kind, std::string_view use);
  void SplitToken(TokenKind first, TokenKind second);
  // From the start to the end of the last consumed token.
  PackedSource SourceSince(const Token& start) const { return SourceSince(start.packed_source()); }
  PackedSource SourceSince(const PackedSource& start) const {
    PackedSource s = start;
    s.end_line = last_end_line_;
    s.end_column = last_end_column_;
    return s;
  }
  Source SourceSince(const Source& start) const {
    Source s = start;
    s.range.end = last_end();
    return s;
  }
  SourceLocation last_end() const { return {last_end_line_, last_end_column_}; }
  void set_last_end(SourceLocation location) {
    last_end_line_ = PackedSource::Narrow(location.line);
    last_end_column_ = PackedSource::Narrow(location.column);
  }
  void AddError(const Token& token, std::string_view message, std::string_view use = {});
  void AddErrorAt(const Source& source, std::string_view message);
  void AddNoteAt(const Source& source, std::string_view message);
  bool HandleErrorToken(const Token& token);
  bool SyncTo(TokenKind kind, bool consume);
  template <typename Body>
  auto Sync(TokenKind kind, Body&& body) -> decltype(body());
  template <typename Body>
  auto SyncedBody(TokenKind kind, Body& body) -> decltype(body());
  bool AtErrorLimit() const { return builder_.Diagnostics().error_count() >= max_errors_; }
  template <typename E>
  ExpectResult<E> ExpectEnumName(std::string_view use, std::optional<E> (*parse)(std::string_view),
                                 const std::vector<std::string_view>& names, std::string_view second_use);

  // Expressions.
  ExpectResult<const AstExpression*> ExpectExpression(std::string_view use);
  MaybeResult<const AstExpression*> UnaryExpression();
  // Each has one caller, on the path of every operand: inlined there.
  [[gnu::always_inline]] inline MaybeResult<const AstExpression*> SingularExpression();
  MaybeResult<const AstExpression*> BitwiseExpressionPostUnary(const AstExpression* lhs);
  ExpectResult<const AstExpression*> RelationalExpressionPostUnary(const AstExpression* lhs);
  ExpectResult<const AstExpression*> ShiftExpressionPostUnary(const AstExpression* lhs);
  ExpectResult<const AstExpression*> MultiplicativeExpressionPostUnary(const AstExpression* lhs);
  ExpectResult<const AstExpression*> AdditiveExpressionPostUnary(const AstExpression* lhs);
  MaybeResult<const AstExpression*> RelationalExpression();
  MaybeResult<const AstExpression*> ShiftExpression();
  void RightSideError(const Token& op);

  // Primary expressions, types, template lists.
  MaybeResult<const AstExpression*> PrimaryExpression();
  [[gnu::always_inline]] inline MaybeResult<const AstExpression*> Literal();
  MaybeResult<const AstExpression*> PostfixExpression(const AstExpression* prefix, const PackedSource& start);
  ExpectResult<const AstExpression*> ParenExpression(std::string_view use);
  ExpectResult<ExpressionList> ArgumentList(std::string_view use);
  ExpectResult<ExpressionList> ExpressionListRule(std::string_view use, TokenKind terminator);
  bool TemplateAfterExpressionCheck(const AstExpression* e);
  bool TemplatedIdentifierCheck(const AstExpression* e);
  MaybeResult<const AstExpression*> TypeSpecifier();
  ExpectResult<const AstExpression*> ExpectTypeSpecifier(std::string_view use);
  MaybeResult<const AstExpression*> CoreLhsExpression();
  MaybeResult<const AstExpression*> LhsExpression();
  bool ExpressionDepthAllowed(const AstExpression* e);

  // Directives and attributes.
  MaybeResult<Empty> GlobalDirective(bool seen_declaration);
  MaybeResult<Empty> EnableDirective();
  MaybeResult<Empty> RequiresDirective();
  MaybeResult<Empty> DiagnosticDirective();
  ExpectResult<DiagnosticControl> ExpectDiagnosticControl();
  ExpectResult<DiagnosticRuleName> DiagnosticRuleNameRule();
  struct AttributeListResult {
    AttributeList list;
    bool errored = false;
  };
  AttributeListResult Attributes();
  MaybeResult<const AstAttribute*> Attribute();
  bool CheckAttributesConsumed(const AttributeList& attributes);

  // Statements.
  MaybeResult<const AstStatement*> Statement();
  MaybeResult<const AstStatement*> NonBlockStatement();
  MaybeResult<const AstStatement*> ReturnStatement();
  MaybeResult<const AstStatement*> BreakStatement();
  MaybeResult<const AstStatement*> ContinueStatement();
  MaybeResult<const AstStatement*> VariableStatement();
  MaybeResult<VariableHead> VariableDecl();
  MaybeResult<Qualifier> VariableQualifier();
  MaybeResult<const AstStatement*> CallStatement();
  MaybeResult<const AstStatement*> VariableUpdatingStatement();
  MaybeResult<const AstConstAssert*> ConstAssertStatement();
  MaybeResult<const AstStatement*> IfStatement(AttributeList& attributes);
  MaybeResult<const AstStatement*> SwitchStatement(AttributeList& attributes);
  ExpectResult<CaseStatementList> SwitchBody();
  MaybeResult<const AstStatement*> LoopStatement(AttributeList& attributes);
  MaybeResult<const AstStatement*> ForStatement(AttributeList& attributes);
  ExpectResult<ForHead> ForHeader();
  MaybeResult<const AstStatement*> WhileStatement(AttributeList& attributes);
  ExpectResult<const AstBlockStatement*> CompoundStatement(AttributeList attributes, std::string_view use);
  ExpectResult<const AstBlockStatement*> ExpectCompoundStatement(std::string_view use);
  ExpectResult<StatementList> StatementListRule();
  MaybeResult<const AstBlockStatement*> ContinuingStatement();
  MaybeResult<const AstBlockStatement*> ContinuingCompoundStatement();
  MaybeResult<const AstStatement*> BreakIfStatement();
  ExpectResult<TypedIdent> OptionallyTypedIdent(std::string_view use, bool type_required);

  // Global declarations.
  MaybeResult<Empty> GlobalDeclaration();
  MaybeResult<const AstVar*> GlobalVariableDecl(AttributeList& attributes);
  MaybeResult<const AstVariable*> GlobalValueDecl(AttributeList& attributes);
  MaybeResult<const AstAlias*> TypeAliasDecl();
  MaybeResult<const AstStruct*> StructDecl();
  ExpectResult<StructMemberList> StructBody();
  ExpectResult<const AstStructMember*> StructMember();
  MaybeResult<const AstFunction*> FunctionDecl(AttributeList& attributes);
  MaybeResult<FunctionHead> FunctionHeader();
  ExpectResult<ParameterList> ParameterListRule();
  ExpectResult<const AstParameter*> Parameter();

  std::vector<Token> tokens_;
  // The list never changes size once the constructor has ended it: the cursor reads it through
  // these.
  Token* token_data_ = nullptr;
  size_t token_count_ = 0;
  // The next token and the one consumed last, in the list.
  Token* next_token_ = nullptr;
  Token* last_token_ = nullptr;
  // Where the last consumed token ends, in 32 bits as tokens keep it.
  uint32_t last_end_line_ = 0;
  uint32_t last_end_column_ = 0;
  bool synchronized_ = true;
  uint32_t sync_depth_ = 0;
  std::vector<TokenKind> sync_stack_;
  uint32_t silence_ = 0;
  ProgramBuilder builder_;
  uint64_t max_errors_;
  Token end_of_file_;
};

// Lexes and parses `file`. The program refers to `file` for its sources, so the file must outlive it.
ShaderProgram ParseWgsl(const SourceFile& file, uint64_t max_errors = kDefaultMaxErrors);

}  // namespace shc::wgsl

#endif  // SHADER_COMPILER_WGSL_PARSER_H_
