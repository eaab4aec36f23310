/*
 * Turns a syntax tree module back into WGSL source text. GenerateWgsl makes a printer for the
 * call, and EmitModule walks from the module's directives through its declarations down to
 * statements and expressions. Statement-level methods write whole lines to the text that current_
 * points at, while expression-level methods append to a stream the caller passes in and leave the
 * end of the line to that caller. A line has to be finished before the next one starts, so line
 * writers sit in small scopes that close before a nested body is printed. A bad node is recorded
 * and printing goes on; the result then carries the diagnostics instead of the text.
 */
#include "shader_compiler/wgsl/printer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/wgsl/float_to_text.h"

namespace shc::wgsl {

namespace {

constexpr std::string_view kMissingNode = "missing node in printer";  // 23 characters
// The trailing space matters here and in kTooDeep: Fail appends the class name of the node
// directly after it. kMissingNode goes with a null node, so nothing follows it.
constexpr std::string_view kUnknownNode = "printer met an unknown node class ";  // 33 + 1 characters
constexpr std::string_view kTooDeep = "printer met an expression nested too deeply: ";
// EmitStruct appends a counter to this, giving names such as padding_0.
constexpr std::string_view kPaddingPrefix = "padding_";

// The printer walks nodes that were made long before and sit far apart in memory: asking for a
// node that is printed next while the current one is still being printed hides much of the wait.
inline void Prefetch(const AstNode* node) {
  // A prefetch is a hint that does not fault on a bad address, so callers pass pointers they have
  // not yet checked for null. The second request covers the 64 bytes after the first ones, for
  // nodes that do not fit in those.
  __builtin_prefetch(node);
  __builtin_prefetch(reinterpret_cast<const char*>(node) + 64);
}

// The printed text, written a line at a time straight into one string. Each line gets the indent
// of the moment it starts; a line left empty carries no indent.
class PrintedText {
 public:
  static constexpr uint32_t kIndentStep = 2;

  void IncreaseIndent() { indent_ += kIndentStep; }
  // Stops at zero instead of wrapping the unsigned indent round to a huge number of spaces.
  void DecreaseIndent() { indent_ -= indent_ >= kIndentStep ? kIndentStep : indent_; }
  uint32_t indent() const { return indent_; }

  // A whole line.
  void AppendLine(std::string_view line) {
    if (!line.empty()) text_.Repeat(' ', indent_) << line;
    text_ << '\n';
  }
  // A line written piece by piece through `stream()` between these two calls.
  size_t BeginLine() {
    // Returns an offset, not a pointer, because the string may move in memory as the line grows.
    const size_t start = text_.size();
    text_.Repeat(' ', indent_);
    return start;
  }
  // Takes the indent the line began with, since the current one may have changed in between. If
  // nothing was written after it, the text is cut back to where the line began: with start 10 and
  // indent 4, a size of 14 means an empty line, so the size returns to 10 before the newline is
  // added.
  void EndLine(size_t start, uint32_t indent) {
    if (text_.size() == start + indent) text_.Truncate(start);
    text_ << '\n';
  }

  StringStream& stream() { return text_; }
  std::string_view view() const { return text_.view(); }
  std::string Take() { return text_.Take(); }

 private:
  uint32_t indent_ = 0;
  StringStream text_;
};

// One line of a PrintedText, ended when the writer goes out of scope. Lines of one text never
// overlap: a line is always finished before the next one starts.
class LineWriter {
 public:
  // Construction already writes the indent, so a change of indent has to come before the writer is
  // made. The indent is remembered for EndLine, which needs the value this line started with.
  explicit LineWriter(PrintedText* text) : text_(text), indent_(text->indent()), start_(text->BeginLine()) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // The newline is written here, so an early return from the scope still ends the line.
  // EmitFunction relies on this for a function without a body.
  ~LineWriter() { text_->EndLine(start_, indent_); }

  template <typename T>
  LineWriter& operator<<(const T& value) {
    text_->stream() << value;
    return *this;
  }
  StringStream& stream() { return text_->stream(); }

 private:
  PrintedText* text_;
  uint32_t indent_;
  size_t start_;
};

// Holds the state of one print run. Errors accumulate and are not reset, so a printer serves for a
// single EmitModule call.
class WgslPrinter {
 public:
  // The module and the options are kept by reference and must outlive the printer. current_ points
  // at a member of this same object, so a copied or moved printer would still write to the text of
  // the old one.
  WgslPrinter(const AstModule& module, const WgslPrinterOptions& options)
      : module_(module), options_(options), current_(&output_) {}

  // Returns false if anything was reported; the text in output() is then incomplete and not meant
  // for use.
  bool EmitModule();
  PrintedText& output() { return output_; }
  DiagnosticList& diagnostics() { return diagnostics_; }

 private:
  void Fail(std::string_view what, const AstNode* node);
  void EmitEnable(const AstEnable* enable);
  void EmitTypeDecl(const AstTypeDecl* decl);
  void EmitStruct(const AstStruct* s);
  void EmitFunction(const AstFunction* f);
  void EmitVariable(StringStream& out, const AstVariable* v);
  void EmitStatement(const AstStatement* s);
  void EmitStatements(std::span<const AstStatement* const> statements);
  void EmitBlockBody(const AstBlockStatement* block);
  void EmitIf(const AstIfStatement* s);
  void EmitLoop(const AstLoopStatement* s);
  void EmitSwitch(const AstSwitchStatement* s);
  void EmitForLoop(const AstForLoopStatement* s);
  void EmitExpression(StringStream& out, const AstExpression* e);
  void EmitBinaryOperands(StringStream& out, const AstBinaryExpression* binary);
  void EmitIdentifier(StringStream& out, const AstIdentifier* ident);
  void EmitLiteral(StringStream& out, const AstLiteralExpression* literal);
  void EmitAttributes(StringStream& out, std::span<const AstAttribute* const> attributes);
  static void EmitDiagnosticControl(StringStream& out, const DiagnosticControl& control);
  std::string HeaderText(const PrintedText& text);

  const AstModule& module_;
  const WgslPrinterOptions& options_;
  DiagnosticList diagnostics_;
  // Decides the result of EmitModule. It has to be set along with each diagnostic that makes the
  // text unusable, because the diagnostics list itself is not consulted.
  bool errors_reported_ = false;
  PrintedText output_;
  // The text that receives whole lines. It is output_ except while EmitForLoop prints the parts of
  // a loop header into texts of their own.
  PrintedText* current_;
};

// Every unknown or missing node is an internal error and a diagnostic: the generation fails, and
// the rest of the text is still written.
void WgslPrinter::Fail(std::string_view what, const AstNode* node) {
  // Does not stop the printing: the caller itself has to return or skip past the bad node. With a
  // null node the message stands alone and the diagnostic has no source position.
  std::string message(what);
  if (node != nullptr) message += node->ClassName();
  SHC_ICE() << message;
  Diagnostic d;
  d.severity = DiagnosticSeverity::kInternalCompilerError;
  d.system = DiagnosticSystem::kTransform;
  d.message = message;
  if (node != nullptr) d.source = node->source();
  diagnostics_.Add(std::move(d));
  errors_reported_ = true;
}

bool WgslPrinter::EmitModule() {
  // WGSL wants its directives ahead of all declarations, so they are printed first from their own
  // lists, whatever their place in the tree.
  for (const AstEnable* enable : module_.enables()) EmitEnable(enable);
  for (const AstDiagnosticDirective* directive : module_.diagnostic_directives()) {
    LineWriter line(current_);
    EmitDiagnosticControl(line.stream(), directive->control());
    line << ";";
  }
  if (!module_.enables().empty() || !module_.diagnostic_directives().empty()) current_->AppendLine("");

  // The global list also holds the directives printed above, so they are filtered out here.
  // Collecting the rest first tells the loop below which declaration is the last, so that blank
  // lines go between declarations and not after the final one. Null entries are kept on purpose,
  // to be reported by that loop.
  std::vector<const AstNode*> declarations;
  for (const AstNode* d : module_.global_declarations()) {
    if (d != nullptr && (IsExactClass<AstEnable>(d) || IsExactClass<AstDiagnosticDirective>(d))) continue;
    declarations.push_back(d);
  }
  for (size_t i = 0; i < declarations.size(); ++i) {
    const AstNode* d = declarations[i];
    if (d == nullptr) {
      // No line has been started at this point, so a missing declaration leaves no half-written
      // text behind.
      Fail(kMissingNode, nullptr);
    } else if (IsInstanceOf<AstTypeDecl>(d)) {
      EmitTypeDecl(static_cast<const AstTypeDecl*>(d));
    } else if (IsExactClass<AstFunction>(d)) {
      EmitFunction(static_cast<const AstFunction*>(d));
    } else if (IsInstanceOf<AstVariable>(d)) {
      // EmitVariable neither starts nor ends a line, so the global case supplies the line just as
      // the statement case does.
      LineWriter line(current_);
      EmitVariable(line.stream(), static_cast<const AstVariable*>(d));
    } else if (IsExactClass<AstConstAssert>(d)) {
      EmitStatement(static_cast<const AstConstAssert*>(d));
    } else {
      Fail(kUnknownNode, d);
    }
    if (i + 1 < declarations.size()) current_->AppendLine("");
  }
  return !errors_reported_;
}

void WgslPrinter::EmitEnable(const AstEnable* enable) {
  LineWriter line(current_);
  line << "enable ";
  bool first = true;
  for (const AstExtension* e : enable->extensions()) {
    line << (first ? "" : ", ") << ExtensionName(e->extension());
    first = false;
  }
  line << ";";
}

// Shared by the global directive, where the caller adds a semicolon, and by the attribute, where
// the caller has already written the @. It writes neither itself.
void WgslPrinter::EmitDiagnosticControl(StringStream& out, const DiagnosticControl& control) {
  out << "diagnostic(" << RuleSeverityName(control.severity) << ", " << control.rule_name.ToString() << ")";
}

void WgslPrinter::EmitTypeDecl(const AstTypeDecl* decl) {
  if (decl == nullptr) {
    Fail(kMissingNode, nullptr);
  } else if (const auto* alias = CastTo<AstAlias>(decl)) {
    if (!alias->attributes().empty()) {
      // This writer lives in the inner scope so that the attribute line ends before the alias line
      // begins.
      LineWriter line(current_);
      EmitAttributes(line.stream(), alias->attributes());
    }
    LineWriter line(current_);
    line << "alias " << alias->name()->symbol().name << " = ";
    EmitExpression(line.stream(), alias->type());
    line << ";";
  } else if (const auto* s = CastTo<AstStruct>(decl)) {
    EmitStruct(s);
  } else {
    Fail(kUnknownNode, decl);
  }
}

void WgslPrinter::EmitStruct(const AstStruct* s) {
  if (!s->attributes().empty()) {
    LineWriter line(current_);
    EmitAttributes(line.stream(), s->attributes());
  }
  {
    LineWriter line(current_);
    line << "struct " << s->name()->symbol().name << " {";
  }
  // Holds the names of all members before any is printed, so that a padding name cannot collide
  // with a member that comes later in the struct.
  HashSet<std::string, 12> taken;
  for (const AstStructMember* m : s->members()) taken.Add(std::string(m->name()->symbol().name));

  current_->IncreaseIndent();
  // The end of the last member whose layout is known, in bytes. A member without a layout leaves
  // it unchanged.
  uint64_t offset = 0;
  uint32_t padding_counter = 0;
  for (const AstStructMember* m : s->members()) {
    // Padding is worked out only when the options supply a layout callback, and then only for
    // members it gives a layout for.
    if (options_.member_layout) {
      if (std::optional<WgslMemberLayout> layout = options_.member_layout(m)) {
        // An alignment of zero counts as one, which keeps the rounding below from dividing by
        // zero.
        const uint64_t align = layout->align == 0 ? 1 : layout->align;
        // The offset this member would get with no padding: the end of the previous one rounded up
        // to the alignment. With offset 20 and align 16 this is (20 + 15) / 16 * 16 = 32.
        const uint64_t natural = (offset + align - 1) / align * align;
        if (layout->offset > natural) {
          // The distance from the natural offset, not from the end of the previous member, since
          // alignment closes the rest. With the previous end at 20, align 16 and a wanted offset
          // of 48, natural is 32 and the padding is 16: the padding member ends at 36, and
          // rounding up to 16 puts the next member at 48.
          const uint64_t padding = layout->offset - natural;
          {
            LineWriter line(current_);
            line << "@size(" << padding << ")";
          }
          std::string name;
          // Skips names already in use. If the struct has its own padding_0, the first padding
          // member becomes padding_1 and the counter moves on to 2, so no number is tried twice.
          while (true) {
            name = std::string(kPaddingPrefix) + std::to_string(padding_counter);
            if (!taken.Contains(name)) break;
            ++padding_counter;
          }
          taken.Add(name);
          ++padding_counter;
          LineWriter line(current_);
          line << name << " : u32,";
        }
        // Added in 64 bits, so a member near the top of the 32-bit range does not wrap the running
        // offset.
        offset = uint64_t{layout->offset} + layout->size;
      }
    }
    // Attributes are split in two: an offset goes into a comment of its own, the others are
    // collected and share one line. WGSL has no offset attribute, so the padding above is what
    // moves the member, and the comment just keeps the number readable. A null attribute joins the
    // others, where EmitAttributes reports it.
    AttributeList others;
    for (const AstAttribute* a : m->attributes()) {
      if (a != nullptr && IsExactClass<AstMemberOffsetAttribute>(a)) {
        LineWriter line(current_);
        line << "/* ";
        const AstAttribute* one[] = {a};
        EmitAttributes(line.stream(), one);
        line << " */";
      } else {
        others.Push(a);
      }
    }
    if (!others.empty()) {
      LineWriter line(current_);
      EmitAttributes(line.stream(), others.Span());
    }
    LineWriter line(current_);
    line << m->name()->symbol().name << " : ";
    EmitExpression(line.stream(), m->type());
    line << ",";
  }
  current_->DecreaseIndent();
  current_->AppendLine("}");
}

void WgslPrinter::EmitFunction(const AstFunction* f) {
  if (!f->attributes().empty()) {
    LineWriter line(current_);
    EmitAttributes(line.stream(), f->attributes());
  }
  {
    LineWriter line(current_);
    line << "fn " << f->name()->symbol().name << "(";
    bool first = true;
    for (const AstParameter* p : f->parameters()) {
      if (!first) line << ", ";
      // Cleared before the null check, so that the separators stay right when a missing parameter
      // is skipped.
      first = false;
      if (p == nullptr) {
        Fail(kMissingNode, nullptr);
        continue;
      }
      if (!p->attributes().empty()) {
        EmitAttributes(line.stream(), p->attributes());
        line << " ";
      }
      line << p->name()->symbol().name << " : ";
      EmitExpression(line.stream(), p->type());
    }
    line << ")";
    // Attributes without a return type still enter this branch, so that EmitExpression gets the
    // null type and reports it instead of the attributes being dropped silently.
    if (f->return_type() != nullptr || !f->return_type_attributes().empty()) {
      line << " -> ";
      if (!f->return_type_attributes().empty()) {
        EmitAttributes(line.stream(), f->return_type_attributes());
        line << " ";
      }
      EmitExpression(line.stream(), f->return_type());
    }
    // A function without a body prints as its header alone; leaving the scope ends the line.
    if (f->body() == nullptr) return;
    line << " {";
  }
  EmitBlockBody(f->body());
}

// The statements of a block whose opening brace ends the line already written, then its `}`.
void WgslPrinter::EmitBlockBody(const AstBlockStatement* block) {
  // A null block still prints its closing brace, because the caller has already written the
  // opening one.
  current_->IncreaseIndent();
  if (block != nullptr) EmitStatements(block->statements());
  current_->DecreaseIndent();
  current_->AppendLine("}");
}

void WgslPrinter::EmitStatements(std::span<const AstStatement* const> statements) {
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i + 1 < statements.size()) Prefetch(statements[i + 1]);
    EmitStatement(statements[i]);
  }
}

// Writes a declaration up to and including its semicolon, without a newline. For a loop header,
// HeaderText takes that semicolon off again. Function parameters have another form and are printed
// by EmitFunction.
void WgslPrinter::EmitVariable(StringStream& out, const AstVariable* v) {
  if (v == nullptr) {
    Fail(kMissingNode, nullptr);
    return;
  }
  if (!v->attributes().empty()) {
    EmitAttributes(out, v->attributes());
    out << " ";
  }
  if (const auto* var = CastTo<AstVar>(v)) {
    out << "var";
    // An access mode without an address space also opens the list, and the null address space is
    // then reported by EmitExpression. A plain variable gets no angle brackets at all.
    if (var->address_space() != nullptr || var->access() != nullptr) {
      out << "<";
      EmitExpression(out, var->address_space());
      if (var->access() != nullptr) {
        out << ", ";
        EmitExpression(out, var->access());
      }
      out << ">";
    }
  } else if (IsExactClass<AstLet>(v)) {
    out << "let";
  } else if (IsExactClass<AstOverride>(v)) {
    out << "override";
  } else if (IsExactClass<AstConst>(v)) {
    out << "const";
  } else {
    // The keyword is missing after this, but the name, type and initializer are still printed so
    // that errors inside them are found in the same run.
    Fail(kUnknownNode, v);
  }
  out << " " << v->name()->symbol().name;
  if (v->type() != nullptr) {
    out << " : ";
    EmitExpression(out, v->type());
  }
  if (v->initializer() != nullptr) {
    out << " = ";
    EmitExpression(out, v->initializer());
  }
  out << ";";
}

// Writes one or more whole lines to current_, so no line of that text may be open when this is
// called.
void WgslPrinter::EmitStatement(const AstStatement* s) {
  if (s == nullptr) {
    Fail(kMissingNode, nullptr);
    return;
  }
  if (IsExactClass<AstBreakStatement>(s)) {
    current_->AppendLine("break;");
  } else if (IsExactClass<AstContinueStatement>(s)) {
    current_->AppendLine("continue;");
  } else if (IsExactClass<AstDiscardStatement>(s)) {
    current_->AppendLine("discard;");
  } else if (const auto* call = CastTo<AstCallStatement>(s)) {
    LineWriter line(current_);
    EmitExpression(line.stream(), call->call());
    line << ";";
  } else if (const auto* decl = CastTo<AstVariableDeclStatement>(s)) {
    LineWriter line(current_);
    EmitVariable(line.stream(), decl->variable());
  } else if (const auto* for_loop = CastTo<AstForLoopStatement>(s)) {
    EmitForLoop(for_loop);
  } else if (const auto* assign = CastTo<AstAssignmentStatement>(s)) {
    LineWriter line(current_);
    EmitExpression(line.stream(), assign->lhs());
    line << " = ";
    EmitExpression(line.stream(), assign->rhs());
    line << ";";
  } else if (const auto* compound = CastTo<AstCompoundAssignmentStatement>(s)) {
    LineWriter line(current_);
    EmitExpression(line.stream(), compound->lhs());
    // The operator and the equals sign are joined into one token, as in a += b, so no space may
    // come between them.
    line << " " << BinaryOpText(compound->op()) << "= ";
    EmitExpression(line.stream(), compound->rhs());
    line << ";";
  } else if (const auto* inc = CastTo<AstIncrementDecrementStatement>(s)) {
    LineWriter line(current_);
    EmitExpression(line.stream(), inc->lhs());
    line << (inc->increment() ? "++;" : "--;");
  } else if (const auto* block = CastTo<AstBlockStatement>(s)) {
    {
      LineWriter line(current_);
      if (!block->attributes().empty()) {
        EmitAttributes(line.stream(), block->attributes());
        line << " ";
      }
      line << "{";
    }
    // The scope above has closed the line with the brace; the body starts lines of its own and
    // would otherwise run into it.
    EmitBlockBody(block);
  } else if (const auto* break_if = CastTo<AstBreakIfStatement>(s)) {
    LineWriter line(current_);
    line << "break if ";
    EmitExpression(line.stream(), break_if->condition());
    line << ";";
  } else if (const auto* if_statement = CastTo<AstIfStatement>(s)) {
    EmitIf(if_statement);
  } else if (const auto* loop = CastTo<AstLoopStatement>(s)) {
    EmitLoop(loop);
  } else if (const auto* while_loop = CastTo<AstWhileStatement>(s)) {
    {
      LineWriter line(current_);
      if (!while_loop->attributes().empty()) {
        EmitAttributes(line.stream(), while_loop->attributes());
        line << " ";
      }
      line << "while ";
      EmitExpression(line.stream(), while_loop->condition());
      line << " {";
    }
    EmitBlockBody(while_loop->body());
  } else if (const auto* ret = CastTo<AstReturnStatement>(s)) {
    LineWriter line(current_);
    line << "return";
    if (ret->value() != nullptr) {
      line << " ";
      EmitExpression(line.stream(), ret->value());
    }
    line << ";";
  } else if (const auto* assertion = CastTo<AstConstAssert>(s)) {
    LineWriter line(current_);
    line << "const_assert ";
    EmitExpression(line.stream(), assertion->condition());
    line << ";";
  } else if (const auto* sw = CastTo<AstSwitchStatement>(s)) {
    EmitSwitch(sw);
  } else {
    Fail(kUnknownNode, s);
  }
}

// `if`, then each `else if` of the chain, then the final `else`, without recursion.
void WgslPrinter::EmitIf(const AstIfStatement* s) {
  // Each pass closes the previous branch and opens the next on one line. An if with one else-if
  // and a final else gives the lines "if a {", "} else if b {", "} else {" and "}", with the
  // bodies between them.
  const AstStatement* next = s;
  bool first = true;
  while (next != nullptr) {
    if (const auto* clause = CastTo<AstIfStatement>(next)) {
      {
        LineWriter line(current_);
        // Attributes belong in front of the whole statement in WGSL, so they are written at the
        // head of the chain.
        if (first) {
          if (!clause->attributes().empty()) {
            EmitAttributes(line.stream(), clause->attributes());
            line << " ";
          }
        } else {
          line << "} else ";
        }
        line << "if ";
        EmitExpression(line.stream(), clause->condition());
        line << " {";
      }
      current_->IncreaseIndent();
      if (clause->body() != nullptr) EmitStatements(clause->body()->statements());
      // The indent drops back before the next pass, which starts its line with the closing brace
      // of this branch.
      current_->DecreaseIndent();
      next = clause->else_statement();
      first = false;
    } else if (const auto* block = CastTo<AstBlockStatement>(next)) {
      current_->AppendLine("} else {");
      current_->IncreaseIndent();
      EmitStatements(block->statements());
      current_->DecreaseIndent();
      next = nullptr;
    } else {
      Fail(kUnknownNode, next);
      next = nullptr;
    }
  }
  // Closes whichever branch was opened last. It also runs after an unknown else node, so the
  // braces stay balanced.
  current_->AppendLine("}");
}

void WgslPrinter::EmitLoop(const AstLoopStatement* s) {
  {
    LineWriter line(current_);
    if (!s->attributes().empty()) {
      EmitAttributes(line.stream(), s->attributes());
      line << " ";
    }
    line << "loop ";
    // A loop can carry attributes in two places, before the keyword and before the brace of its
    // body, and each set stays where it was.
    if (s->body() != nullptr && !s->body()->attributes().empty()) {
      EmitAttributes(line.stream(), s->body()->attributes());
      line << " ";
    }
    line << "{";
  }
  current_->IncreaseIndent();
  if (s->body() != nullptr) EmitStatements(s->body()->statements());
  // WGSL requires the continuing block to be the last thing inside the loop body, so it is printed
  // after the statements and before the indent drops.
  if (s->continuing() != nullptr) {
    {
      LineWriter line(current_);
      line << "continuing ";
      if (!s->continuing()->attributes().empty()) {
        EmitAttributes(line.stream(), s->continuing()->attributes());
        line << " ";
      }
      line << "{";
    }
    EmitBlockBody(s->continuing());
  }
  current_->DecreaseIndent();
  current_->AppendLine("}");
}

void WgslPrinter::EmitSwitch(const AstSwitchStatement* s) {
  {
    LineWriter line(current_);
    if (!s->attributes().empty()) {
      EmitAttributes(line.stream(), s->attributes());
      line << " ";
    }
    line << "switch ";
    EmitExpression(line.stream(), s->selector());
    line << " ";
    // These belong to the braces of the switch, not to the statement, and so come after the
    // selector.
    if (!s->body_attributes().empty()) {
      EmitAttributes(line.stream(), s->body_attributes());
      line << " ";
    }
    line << "{";
  }
  current_->IncreaseIndent();
  for (const AstCaseStatement* c : s->cases()) {
    if (c == nullptr) {
      Fail(kMissingNode, nullptr);
      continue;
    }
    {
      LineWriter line(current_);
      // A lone default uses the short form "default: {". When it shares a clause with values it
      // stays in the list, as in "case 1, default: {".
      if (c->selectors().size() == 1 && c->selectors()[0]->IsDefault()) {
        line << "default";
      } else {
        line << "case ";
        bool first = true;
        for (const AstCaseSelector* selector : c->selectors()) {
          if (!first) line << ", ";
          first = false;
          if (selector->IsDefault()) {
            line << "default";
          } else {
            EmitExpression(line.stream(), selector->expression());
          }
        }
      }
      line << ": {";
    }
    EmitBlockBody(c->body());
  }
  current_->DecreaseIndent();
  current_->AppendLine("}");
}

// The text of a header part printed into its own text: one line without its trailing `;`, or
// several lines joined, the later ones with the current indent added.
std::string WgslPrinter::HeaderText(const PrintedText& text) {
  // Both statement printing paths end every line with a newline, so a text that is not empty has
  // one for find to return, and each remainder in the loop below does too.
  std::string_view rest = text.view();
  if (rest.empty()) return "";
  const size_t first_end = rest.find('\n');
  // True when the first newline is also the last character. For "i = 0;" plus a newline, first_end
  // is 6 and the size is 7, and the result is "i = 0". The header writes its own separators, so a
  // kept semicolon would appear twice.
  if (first_end + 1 == rest.size()) {
    std::string line(rest.substr(0, first_end));
    if (!line.empty() && line.back() == ';') line.pop_back();
    return line;
  }
  std::string joined;
  joined.reserve(rest.size());
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The part was printed from indent zero, so its later lines are shifted to the depth of the
    // loop. The first line follows the opening parenthesis or separator and gets no indent.
    if (!first && !line.empty()) joined.append(current_->indent(), ' ');
    joined.append(line);
    joined.push_back('\n');
    first = false;
    rest.remove_prefix(end + 1);
  }
  // Drops the final newline so that the rest of the header continues on the same line.
  joined.pop_back();
  return joined;
}

void WgslPrinter::EmitForLoop(const AstForLoopStatement* s) {
  // Statements can be printed only as whole lines, so the initializer and the continuing part go
  // to texts of their own first and are then spliced into the header.
  PrintedText initializer;
  PrintedText continuing;
  PrintedText* saved = current_;
  if (s->initializer() != nullptr) {
    current_ = &initializer;
    EmitStatement(s->initializer());
  }
  if (s->continuing() != nullptr) {
    current_ = &continuing;
    EmitStatement(s->continuing());
  }
  // Must come before the line writer and the HeaderText calls, since both use current_, for the
  // output and for the indent to add.
  current_ = saved;
  {
    LineWriter line(current_);
    if (!s->attributes().empty()) {
      EmitAttributes(line.stream(), s->attributes());
      line << " ";
    }
    line << "for (" << HeaderText(initializer) << "; ";
    if (s->condition() != nullptr) EmitExpression(line.stream(), s->condition());
    line << "; " << HeaderText(continuing) << ") {";
  }
  EmitBlockBody(s->body());
}

// Writes to the given stream and not to current_, which lets the unary case below print an operand
// into a temporary stream and look at its first character.
void WgslPrinter::EmitExpression(StringStream& out, const AstExpression* e) {
  if (e == nullptr) {
    Fail(kMissingNode, nullptr);
    return;
  }
  if (e->depth() > kMaxExpressionDepth) {
    Fail(kTooDeep, e);  // checked once at the top: every operand is shallower
    return;
  }
  // Prints what stands before a dot or an index. Postfix forms bind tighter than prefix operators,
  // so a dereference has to become (*p).x; without parentheses *p.x would apply the star to the
  // member. Accessors, calls and identifiers need none.
  auto emit_object = [&](const AstExpression* object) {
    const bool bare = object != nullptr && (IsInstanceOf<AstAccessorExpression>(object) ||
                                            IsInstanceOf<AstCallExpression>(object) ||
                                            IsInstanceOf<AstIdentifierExpression>(object));
    if (!bare) out << "(";
    EmitExpression(out, object);
    if (!bare) out << ")";
  };
  // Tested in the order of how often each class occurs in shaders.
  if (const auto* ident = CastTo<AstIdentifierExpression>(e)) {
    Prefetch(ident->identifier());
    EmitIdentifier(out, ident->identifier());
  } else if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
    out << "(";
    // These parentheses enclose the whole chain that EmitBinaryOperands writes.
    EmitBinaryOperands(out, binary);
    out << ")";
  } else if (const auto* call = CastTo<AstCallExpression>(e)) {
    for (const AstExpression* argument : call->arguments()) Prefetch(argument);
    EmitExpression(out, call->target());
    out << "(";
    bool first = true;
    for (const AstExpression* argument : call->arguments()) {
      if (!first) out << ", ";
      first = false;
      EmitExpression(out, argument);
    }
    out << ")";
  } else if (const auto* literal = CastTo<AstLiteralExpression>(e)) {
    EmitLiteral(out, literal);
  } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
    emit_object(member->object());
    out << "." << member->member()->symbol().name;
  } else if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
    Prefetch(index->index());
    emit_object(index->object());
    out << "[";
    EmitExpression(out, index->index());
    out << "]";
  } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
    // `-` before an operand that starts with `-`, or `&` before `&`, would lex as `--` or `&&`.
    const std::string_view op = UnaryOpText(unary->op());
    out << op;
    // Other operators cannot merge with the start of their operand, so they skip the temporary
    // text.
    if (unary->op() != UnaryOp::kNegation && unary->op() != UnaryOp::kAddressOf) {
      EmitExpression(out, unary->operand());
    } else {
      StringStream operand;
      EmitExpression(operand, unary->operand());
      const std::string text = operand.str();
      // Compares the first printed characters, so it also catches a negative literal: negating the
      // literal -5 gives "- -5". A binary operand starts with a parenthesis and needs no space.
      if (!text.empty() && text[0] == op[0]) {
        out << " " << text;  // a space, not parentheses, which would count against the nesting limit
      } else {
        out << text;
      }
    }
  } else if (const auto* bitcast = CastTo<AstBitcastExpression>(e)) {
    out << "bitcast<";
    EmitExpression(out, bitcast->type());
    out << ">(";
    EmitExpression(out, bitcast->operand());
    out << ")";
  } else if (IsExactClass<AstPhonyExpression>(e)) {
    out << "_";
  } else {
    Fail(kUnknownNode, e);
  }
}

namespace {

// Operators that chain to the left without parentheses: `a + b - c`, `a * b / c`, `a & b & c`,
// `a && b && c`. 0 for operators that do not chain.
int ChainGroup(BinaryOp op) {
  // The numbers are compared for equality only and say nothing about precedence. The operators &,
  // | and ^ have a group each because WGSL does not let them mix without parentheses; the same
  // holds for && and ||.
  switch (op) {
    case BinaryOp::kAdd:
    case BinaryOp::kSubtract: return 1;
    case BinaryOp::kMultiply:
    case BinaryOp::kDivide:
    case BinaryOp::kModulo: return 2;
    case BinaryOp::kAnd: return 3;
    case BinaryOp::kOr: return 4;
    case BinaryOp::kXor: return 5;
    case BinaryOp::kLogicalAnd: return 6;
    case BinaryOp::kLogicalOr: return 7;
    default: return 0;
  }
}

}  // namespace

// Every binary expression is parenthesised, except the left operand of a chain of its own group:
// that prints as the chain it was parsed from, so a long sum does not turn into as many nested
// parentheses (which the parser's nesting limit would refuse).
void WgslPrinter::EmitBinaryOperands(StringStream& out, const AstBinaryExpression* binary) {
  Prefetch(binary->rhs());
  // Only the left side may join the chain. The tree for a - b - c prints as (a - b - c), but a -
  // (b - c) keeps its inner parentheses, since dropping them would change the value. Mixed groups
  // keep theirs too: ((a * b) + c).
  const int group = ChainGroup(binary->op());
  const auto* lhs = CastTo<AstBinaryExpression>(binary->lhs());
  if (group != 0 && lhs != nullptr && ChainGroup(lhs->op()) == group) {
    // Going straight to the operands skips the parentheses EmitExpression would add. A sum of 200
    // terms has 199 binary nodes yet prints with one pair, whereas 199 nested pairs would exceed
    // the parser's kMaxSyncDepth of 128.
    EmitBinaryOperands(out, lhs);
  } else {
    EmitExpression(out, binary->lhs());
  }
  out << " " << BinaryOpText(binary->op()) << " ";
  EmitExpression(out, binary->rhs());
}

void WgslPrinter::EmitIdentifier(StringStream& out, const AstIdentifier* ident) {
  if (ident == nullptr) {
    Fail(kMissingNode, nullptr);
    return;
  }
  out << ident->symbol().name;
  if (const auto* templated = CastTo<AstTemplatedIdentifier>(ident)) {
    out << "<";
    bool first = true;
    for (const AstExpression* argument : templated->arguments()) {
      if (!first) out << ", ";
      first = false;
      // A comparison among the arguments arrives in parentheses from EmitExpression, so its >
      // cannot be taken for the end of the template list.
      EmitExpression(out, argument);
    }
    out << ">";
  }
}

void WgslPrinter::EmitLiteral(StringStream& out, const AstLiteralExpression* literal) {
  if (const auto* b = CastTo<AstBoolLiteral>(literal)) {
    out << (b->value() ? "true" : "false");
  } else if (const auto* i = CastTo<AstIntLiteral>(literal)) {
    // The most negative values have no literal of their own: their magnitude is out of range.
    const int64_t v = i->value();
    // Written as -2147483648i, the text would be a minus applied to 2147483648i, which is one
    // above the largest i32. The subtraction yields the same value, and the parentheses keep it
    // whole inside a larger expression.
    if (i->suffix() == IntSuffix::kI && v == std::numeric_limits<int32_t>::min()) {
      out << "(-2147483647i - 1i)";
    } else if (i->suffix() == IntSuffix::kNone && v == std::numeric_limits<int64_t>::min()) {
      out << "(-9223372036854775807 - 1)";
    } else {
      out << v << (i->suffix() == IntSuffix::kI ? "i" : i->suffix() == IntSuffix::kU ? "u" : "");
    }
  } else if (const auto* f = CastTo<AstFloatLiteral>(literal)) {
    // A literal with a suffix is tested after narrowing to float, the form in which it is printed.
    // For example, 1e39 is finite as a double but infinite as a float, so it passes without a
    // suffix and is reported with f.
    const bool finite = f->suffix() == FloatSuffix::kNone ? std::isfinite(f->value())
                                                          : std::isfinite(static_cast<float>(f->value()));
    if (!finite) {
      Diagnostic d;
      // An ordinary error, not an internal one as in Fail: the node is well formed, but its value
      // cannot be written. Setting errors_reported_ below still makes the generation fail.
      d.severity = DiagnosticSeverity::kError;
      d.system = DiagnosticSystem::kTransform;
      d.message = "a float literal that is not finite has no WGSL form";
      d.source = f->source();
      diagnostics_.Add(std::move(d));
      errors_reported_ = true;
    }
    FloatTextBuffer buffer;
    if (f->suffix() == FloatSuffix::kNone) {
      out << DoubleToText(f->value(), buffer);
    } else {
      out << FloatToText(static_cast<float>(f->value()), buffer) << (f->suffix() == FloatSuffix::kF ? "f" : "h");
    }
  } else if (literal == nullptr) {
    Fail(kMissingNode, nullptr);
  } else {
    Fail(kUnknownNode, literal);
  }
}

// Separates attributes by single spaces and adds nothing after the last, so the caller chooses
// between a space and a new line.
void WgslPrinter::EmitAttributes(StringStream& out, std::span<const AstAttribute* const> attributes) {
  bool first = true;
  for (const AstAttribute* a : attributes) {
    if (!first) out << " ";
    first = false;
    if (a == nullptr) {
      Fail(kMissingNode, nullptr);
      continue;
    }
    out << "@";
    // For attributes with exactly one argument. A null expression is reported by EmitExpression.
    auto one = [&](std::string_view name, const AstExpression* e) {
      out << name << "(";
      EmitExpression(out, e);
      out << ")";
    };
    if (const auto* w = CastTo<AstWorkgroupAttribute>(a)) {
      out << "workgroup_size(";
      EmitExpression(out, w->x());
      // The second and third sizes are optional and are left out when absent, whereas a missing
      // first size is reported as an error.
      if (w->y() != nullptr) {
        out << ", ";
        EmitExpression(out, w->y());
      }
      if (w->z() != nullptr) {
        out << ", ";
        EmitExpression(out, w->z());
      }
      out << ")";
    } else if (const auto* stage = CastTo<AstStageAttribute>(a)) {
      out << PipelineStageName(stage->stage());
    } else if (const auto* binding = CastTo<AstBindingAttribute>(a)) {
      one("binding", binding->expression());
    } else if (const auto* group = CastTo<AstGroupAttribute>(a)) {
      one("group", group->expression());
    } else if (const auto* location = CastTo<AstLocationAttribute>(a)) {
      one("location", location->expression());
    } else if (const auto* index = CastTo<AstIndexAttribute>(a)) {
      one("index", index->expression());
    } else if (const auto* builtin = CastTo<AstBuiltinAttribute>(a)) {
      one("builtin", builtin->expression());
    } else if (const auto* diagnostic = CastTo<AstDiagnosticAttribute>(a)) {
      EmitDiagnosticControl(out, diagnostic->control());
    } else if (const auto* interpolate = CastTo<AstInterpolateAttribute>(a)) {
      out << "interpolate(";
      EmitExpression(out, interpolate->type());
      if (interpolate->sampling() != nullptr) {
        out << ", ";
        EmitExpression(out, interpolate->sampling());
      }
      out << ")";
    } else if (IsExactClass<AstInvariantAttribute>(a)) {
      out << "invariant";
    } else if (const auto* id = CastTo<AstIdAttribute>(a)) {
      one("id", id->expression());
    } else if (IsExactClass<AstMustUseAttribute>(a)) {
      out << "must_use";
    } else if (const auto* offset = CastTo<AstMemberOffsetAttribute>(a)) {
      one("offset", offset->expression());
    } else if (const auto* size = CastTo<AstMemberSizeAttribute>(a)) {
      one("size", size->expression());
    } else if (const auto* align = CastTo<AstMemberAlignAttribute>(a)) {
      one("align", align->expression());
    } else if (const auto* stride = CastTo<AstStrideAttribute>(a)) {
      out << "stride(" << stride->stride() << ")";
    } else if (const auto* internal = CastTo<AstInternalAttribute>(a)) {
      out << "internal(" << internal->InternalName() << ")";
    } else {
      Fail(kUnknownNode, a);
    }
  }
}

}  // namespace

WgslPrinterResult GenerateWgsl(const AstModule& module, const WgslPrinterOptions& options) {
  WgslPrinter printer(module, options);
  WgslPrinterResult result;
  // On success the text is moved out of the printer. On failure the partial text is dropped with
  // the printer and only the diagnostics are handed over, so a caller has to look at the tag
  // first: 1 means text, 2 means diagnostics.
  if (printer.EmitModule()) {
    result.tag = 1;
    result.wgsl = printer.output().Take();
  } else {
    result.tag = 2;
    result.diagnostics = std::move(printer.diagnostics());
  }
  return result;
}

WgslPrinterResult GenerateWgsl(const ShaderProgram& program, const WgslPrinterOptions& options) {
  return GenerateWgsl(program.Module(), options);
}

}  // namespace shc::wgsl
