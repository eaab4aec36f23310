// The effect language's compiler: one pass from text to bytecode. The parser emits instructions as
// it reads; every value is a list of slots, one per component.
//
// Conditions that only depend on uniforms and constants jump; others run both branches with a
// lane mask, and stores in them keep the old value where the mask is clear. A return under a mask
// retires its lanes, and what follows runs for the remaining ones.
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "graphics/effects/program/opcodes.h"
#include "graphics/effects/program/program.h"

namespace graphics::program {

// The private kinds follow the same rules here as their public counterparts. The compiler
// recognises filters, shaders and blenders through these three predicates, so a kind added to one
// of them gets the same inputs, main signature and analysis.
bool IsColorFilterKind(int32_t kind) { return kind == kColorFilterProgram || kind == kPrivateColorFilterProgram; }
bool IsShaderKind(int32_t kind) { return kind == kShaderProgram || kind == kPrivateShaderProgram; }
bool IsBlenderKind(int32_t kind) { return kind == kBlenderProgram || kind == kPrivateBlenderProgram; }

namespace {

// Both tables are indexed by type code and must stay in the same order. Sizes are in bytes, four
// per component with no padding, so a float3x3 takes 9 * 4 = 36.
constexpr int32_t kTypeSizes[kValueTypeCodeCount] = {4, 8, 12, 16, 16, 36, 64, 4, 8, 12, 16};
constexpr const char* kTypeNames[kValueTypeCodeCount] = {"float",    "float2",   "float3", "float4",
                                                        "float2x2", "float3x3", "float4x4", "int",
                                                        "int2",     "int3",     "int4"};

}  // namespace

// A code outside the table gives size 0 here and an empty name below, so it never reads past the
// arrays.
int32_t ValueTypeSize(int32_t code) { return code >= 0 && code < kValueTypeCodeCount ? kTypeSizes[code] : 0; }
const char* ValueTypeName(int32_t code) { return code >= 0 && code < kValueTypeCodeCount ? kTypeNames[code] : ""; }

namespace {

// Thrown at the first mistake and caught in CompileProgram. The parsing functions therefore return
// no error codes, and parsing does not resume after a failure.
struct CompileError {
  int line, column;
  std::string message;
};

// ---- Tokens -----------------------------------------------------------------------------------

enum class Tok { kEnd, kIdent, kNumber, kPunct };

// The default kind is kEnd, so a token that the lexer returns unfilled marks the end of the text.
// Line and column are where the token starts, counted from 1.
struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  double number = 0;
  bool is_float = false;
  int line = 1, column = 1;
};

// Cuts the text into tokens on demand, one for each Next() call. It keeps a view of the caller's
// text, which must outlive it, while each token owns a copy of its characters and stays usable
// after the lexer moves on.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Token Next() {
    SkipSpaceAndComments();
    Token token;
    // Taken after the skip, so an error points at the token and not at the blanks or comments
    // before it.
    token.line = line_;
    token.column = column_;
    if (at_ >= text_.size()) return token;
    const char c = text_[at_];
    // The casts to unsigned char matter: the character functions are undefined for negative
    // values, which bytes above 127 become where char is signed.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const size_t start = at_;
      while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) Advance();
      token.kind = Tok::kIdent;
      token.text = std::string(text_.substr(start, at_ - start));
      if (token.text.size() > 256) Fail(token, "identifier too long");
      return token;
    }
    // A number starts with a digit or with a point followed by a digit, so `.5` is a number while
    // the point in `v.x` is punctuation. A sign is not part of it: `-2` is read as a minus and
    // then 2.
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && at_ + 1 < text_.size() &&
                                                          std::isdigit(static_cast<unsigned char>(text_[at_ + 1])))) {
      const size_t start = at_;
      bool is_float = false;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) Advance();
      // A point or an exponent makes the literal a float: `2` is an int, `2.` and `2e3` are
      // floats. The parser keeps the two apart, for example when it needs an array length.
      if (at_ < text_.size() && text_[at_] == '.') {
        is_float = true;
        Advance();
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) Advance();
      }
      if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        is_float = true;
        Advance();
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) Advance();
        if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_]))) Fail(token, "malformed number");
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) Advance();
      }
      const std::string digits(text_.substr(start, at_ - start));
      if (digits.size() > 64) Fail(token, "number too long");
      // A letter touching the digits is refused, so `1.0f` and `2x` are errors and not a number
      // followed by a name.
      if (at_ < text_.size() && (std::isalpha(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_'))
        Fail(token, "malformed number");
      token.kind = Tok::kNumber;
      token.text = digits;
      token.is_float = is_float;
      token.number = std::strtod(digits.c_str(), nullptr);
      // Compiled ints are held in floats, and a float represents each whole number exactly up to
      // 16777216 (2 to the 24th), hence the bound on integer literals.
      if (!std::isfinite(token.number) || (!is_float && token.number > 16777216.0))
        Fail(token, "number out of range");
      return token;
    }
    // Tried before the single characters, since `<=` would otherwise come out as `<` and then `=`.
    // A lone `&` or `|` is in neither list and ends in the error below.
    static const char* const kTwo[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/="};
    for (const char* two : kTwo) {
      if (text_.substr(at_, 2) == two) {
        Advance();
        Advance();
        token.kind = Tok::kPunct;
        token.text = two;
        return token;
      }
    }
    if (std::strchr("(){}[];,.?:+-*/=<>!", c)) {
      Advance();
      token.kind = Tok::kPunct;
      token.text = std::string(1, c);
      return token;
    }
    Fail(token, std::string("unexpected character '") + (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") + "'");
    return token;
  }

 private:
  [[noreturn]] static void Fail(const Token& at, const std::string& message) {
    throw CompileError{at.line, at.column, message};
  }
  // Moves on by one byte; the caller has made sure that at_ is inside the text. Columns count
  // bytes, so a tab adds one and a multi-byte character adds one for each of its bytes.
  void Advance() {
    if (text_[at_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++at_;
  }
  void SkipSpaceAndComments() {
    // Loops because blanks and comments can alternate. Taking substr at the very end gives an
    // empty view and does not throw, as at_ never goes past the size.
    for (;;) {
      while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) Advance();
      if (text_.substr(at_, 2) == "//") {
        while (at_ < text_.size() && text_[at_] != '\n') Advance();
      } else if (text_.substr(at_, 2) == "/*") {
        // The opening position is kept so that an unterminated comment is reported where it starts
        // and not at the end of the text.
        Token start;
        start.line = line_;
        start.column = column_;
        Advance();
        Advance();
        while (at_ < text_.size() && text_.substr(at_, 2) != "*/") Advance();
        if (at_ >= text_.size()) Fail(start, "unterminated comment");
        Advance();
        Advance();
      } else {
        return;
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  int line_ = 1, column_ = 1;
};

// ---- Types and values -------------------------------------------------------------------------

enum class Base { kVoid, kFloat, kInt, kBool, kChild };

// The shape and base of a value. Vectors have rows == 1, matrices have rows equal to columns and
// above 1, and child types stay at one by one and are told apart by child_kind.
struct Type {
  Base base = Base::kVoid;
  int columns = 1;  // vector size, or a matrix's columns
  int rows = 1;     // 1, or a matrix's rows (equal to its columns)
  int child_kind = -1;
  int array = 0;  // 0: not an array

  // Counts one element, not the whole array: an array of three float2 has components() == 2 and
  // array == 3.
  int components() const { return columns * rows; }
  bool is_matrix() const { return rows > 1; }
  bool is_vector() const { return rows == 1 && columns > 1; }
  bool is_scalar() const { return rows == 1 && columns == 1 && array == 0; }
  bool numeric() const { return (base == Base::kFloat || base == Base::kInt) && array == 0; }
  // The array length and the child kind take part, so float[2] differs from float[3] and a shader
  // child from a blender child.
  bool operator==(const Type& o) const {
    return base == o.base && columns == o.columns && rows == o.rows && child_kind == o.child_kind && array == o.array;
  }
  Type element() const {
    Type t = *this;
    t.array = 0;
    return t;
  }
  std::string Name() const {
    std::string name;
    switch (base) {
      case Base::kVoid: return "void";
      case Base::kChild: return child_kind == kShaderChild ? "shader" : child_kind == kColorFilterChild ? "colorFilter" : "blender";
      case Base::kFloat: name = "float"; break;
      case Base::kInt: name = "int"; break;
      case Base::kBool: name = "bool"; break;
    }
    if (rows > 1) name += std::to_string(columns) + "x" + std::to_string(rows);
    else if (columns > 1) name += std::to_string(columns);
    if (array) name += "[" + std::to_string(array) + "]";
    return name;
  }
};

Type MakeType(Base base, int columns = 1, int rows = 1) {
  Type t;
  t.base = base;
  t.columns = columns;
  t.rows = rows;
  return t;
}

std::optional<Type> TypeFromName(const std::string& name) {
  // Built once, on first use. The `half` and `float` names map to equal types, so main may be
  // written with float4 where half4 is expected, and the other way round. Matrices are square and
  // hold floats; there are no int or bool ones.
  static const std::map<std::string, Type> kTypes = [] {
    std::map<std::string, Type> types;
    for (const char* f : {"float", "half"}) {
      types[f] = MakeType(Base::kFloat);
      for (int n = 2; n <= 4; ++n) {
        types[std::string(f) + std::to_string(n)] = MakeType(Base::kFloat, n);
        types[std::string(f) + std::to_string(n) + "x" + std::to_string(n)] = MakeType(Base::kFloat, n, n);
      }
    }
    types["int"] = MakeType(Base::kInt);
    types["bool"] = MakeType(Base::kBool);
    for (int n = 2; n <= 4; ++n) {
      types["int" + std::to_string(n)] = MakeType(Base::kInt, n);
      types["bool" + std::to_string(n)] = MakeType(Base::kBool, n);
    }
    types["void"] = MakeType(Base::kVoid);
    Type child = MakeType(Base::kChild);
    child.child_kind = kShaderChild;
    types["shader"] = child;
    child.child_kind = kColorFilterChild;
    types["colorFilter"] = child;
    child.child_kind = kBlenderChild;
    types["blender"] = child;
    return types;
  }();
  auto it = kTypes.find(name);
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

// The uniform type code of a value type; -1 when it cannot be a uniform.
int32_t UniformTypeCode(const Type& t) {
  // Depends on the order of the type codes: float3 gives 2, float3x3 gives kFloat2x2Type + 1 and
  // int2 gives kIntType + 1. The array length is not looked at, so an array gets the code of its
  // element.
  if (t.base == Base::kFloat) {
    if (t.rows == 1) return t.columns - 1;
    return kFloat2x2Type + (t.columns - 2);
  }
  if (t.base == Base::kInt && t.rows == 1) return kIntType + (t.columns - 1);
  return -1;
}

// The compile-time result of an expression: it says in which slots the components will be when the
// program runs. Slots are references, not copies, so naming a variable or picking components
// yields the variable's own slots and emits nothing. When is_const is set, `values` runs parallel
// to `slots`.
struct Value {
  Type type;
  std::vector<int32_t> slots;
  bool uniform = false;  // the same in every lane
  bool is_const = false;
  std::vector<float> values;  // when constant
};

// What a name stands for. The index fields stay at -1 unless the name is of that sort. A local
// declared without const keeps `uniform` false even when its initialiser is uniform, so an if that
// tests it is compiled lane by lane.
struct Variable {
  Type type;
  std::vector<int32_t> slots;
  bool read_only = false;
  bool is_const = false;
  bool uniform = false;
  std::vector<float> values;  // const variables
  int32_t mask = -1;          // the lane mask in force where it was declared
  int child_index = -1;
  int param_index = -1;  // main's parameters: 0 first
  int varying_index = -1;
  bool is_inout_color = false;
};

bool IsReserved(const std::string& name) {
  static const char* const kReserved[] = {"if",     "else",  "return",  "for",   "while",   "do",     "break",
                                          "continue", "uniform", "layout", "const", "in",      "out",    "inout",
                                          "true",   "false", "struct",  "discard", "switch", "case",  "default",
                                          "eval",   "main"};
  for (const char* word : kReserved)
    if (name == word) return true;
  // Type names are reserved as well. Built-in function names are not: a variable may be called
  // `min`, because Primary recognises a call by the parenthesis after the name.
  return TypeFromName(name).has_value();
}

// ---- The compiler -------------------------------------------------------------------------------

class Compiler {
 public:
  // `settings` is kept by reference and `out` as a bare pointer, so both must live until Run() has
  // returned. One object compiles one program.
  Compiler(std::string_view text, int32_t kind, const CompileSettings& settings, CompiledProgram* out)
      : lexer_(text), kind_(kind), settings_(settings), out_(out) {}

  void Run() {
    // The order matters. Next() fills the one-token lookahead that the parsing functions start
    // from, the global scope must exist before DeclareInputs defines mesh names in it, and
    // DeclareInputs must come before anything else that takes slots, because the inputs are
    // expected from slot 0 upwards.
    Next();
    scopes_.emplace_back();
    DeclareInputs();
    while (token_.kind != Tok::kEnd) {
      if (main_done_) Fail("nothing may follow main");
      GlobalDeclaration();
    }
    if (!main_done_) Fail("the program has no main function");
    // Read after main, when parsing can no longer take slots.
    out_->slot_count = slot_count_;
    FinishAnalysis();
  }

 private:
  // -- Tokens --
  void Next() { token_ = lexer_.Next(); }
  [[noreturn]] void Fail(const std::string& message) { throw CompileError{token_.line, token_.column, message}; }
  [[noreturn]] void FailAt(const Token& at, const std::string& message) { throw CompileError{at.line, at.column, message}; }
  bool Is(const char* punct) const { return token_.kind == Tok::kPunct && token_.text == punct; }
  bool IsWord(const char* word) const { return token_.kind == Tok::kIdent && token_.text == word; }
  void Expect(const char* punct) {
    if (!Is(punct)) Fail(std::string("expected '") + punct + "'");
    Next();
  }
  bool Accept(const char* punct) {
    if (!Is(punct)) return false;
    Next();
    return true;
  }
  std::string ExpectIdentifier(const char* what) {
    // Accepts any word, reserved ones included, so callers that define a name test IsReserved
    // themselves. The text is copied because Next() overwrites token_.
    if (token_.kind != Tok::kIdent) Fail(std::string("expected ") + what);
    std::string name = token_.text;
    Next();
    return name;
  }

  struct Nest {
    // Bounds the parser's recursion, which would otherwise be as deep as the text asks for. One
    // pair of parentheses costs three levels, in Expression, Unary and Primary, so the x in
    // `((x))` is nine levels into its expression. Each `else if` adds one level through Statement.
    explicit Nest(Compiler* c) : c_(c) {
      if (++c_->depth_ > kMaxProgramNesting) c_->Fail("nesting deeper than " + std::to_string(kMaxProgramNesting));
    }
    ~Nest() { --c_->depth_; }
    Compiler* c_;
  };

  // -- Slots and code --
  int32_t NewSlot() {
    // Slots are handed out in rising order and never reused, so consecutive calls give consecutive
    // slots. Instructions that name only the first slot of a run depend on this.
    if (slot_count_ >= kMaxProgramSlots) Fail("the program needs too many values");
    return slot_count_++;
  }
  std::vector<int32_t> NewSlots(int n) {
    std::vector<int32_t> slots(n);
    for (int& s : slots) s = NewSlot();
    return slots;
  }
  int32_t Emit(uint16_t op, int32_t dst, int32_t a = 0, int32_t b = 0, int32_t c = 0, uint16_t extra = 0) {
    // Returns the index of the new instruction, which IfStatement needs to fill in jump targets
    // later. Note that `extra` is the last parameter here but the second field of the instruction.
    if (static_cast<int32_t>(out_->code.size()) >= kMaxProgramInstructions) Fail("the program is too long");
    out_->code.push_back({op, extra, dst, a, b, c});
    return static_cast<int32_t>(out_->code.size()) - 1;
  }
  int32_t Constant(float value) {
    // One slot for each distinct bit pattern. Keying on the bits keeps 0.0 and -0.0 apart, which
    // compare equal as floats. The value goes into the program's constant table and not into an
    // instruction, so a constant first met inside a branch does not depend on that branch being
    // run. These slots are shared and must not be written.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    auto it = constants_.find(bits);
    if (it != constants_.end()) return it->second;
    const int32_t slot = NewSlot();
    constants_[bits] = slot;
    out_->constants.push_back({slot, value});
    return slot;
  }
  Value ConstantValue(const Type& type, std::vector<float> values) {
    Value v;
    v.type = type;
    v.uniform = true;
    v.is_const = true;
    // Each component gets both a slot and a value: the slot serves as operand of emitted
    // instructions, the value lets later operations fold.
    for (float f : values) v.slots.push_back(Constant(f));
    v.values = std::move(values);
    return v;
  }

  // -- Inputs --
  void DeclareInputs() {
    // Counted in components, not in arguments. An unknown kind is refused here, so later code may
    // take whatever matches no other kind to be a mesh fragment program.
    int inputs = 0;
    if (IsColorFilterKind(kind_)) inputs = 4;
    else if (IsShaderKind(kind_)) inputs = 2;
    else if (IsBlenderKind(kind_)) inputs = 8;
    else if (kind_ == kMeshVertexProgram) {
      for (const MeshVariable& a : settings_.attributes) inputs += a.components;
    } else if (kind_ == kMeshFragmentProgram) {
      for (const MeshVariable& v : settings_.varyings) inputs += v.components;
    } else {
      Fail("unknown program kind " + std::to_string(kind_));
    }
    // Inputs take the slots from 0, followed by four result slots even when main returns two
    // components. A colour filter has its input in 0 to 3 and its result in 4 to 7; a shader has 0
    // to 1 and 2 to 5; a blender has 0 to 7 and 8 to 11.
    for (int i = 0; i < inputs; ++i) NewSlot();
    out_->result_slot = NewSlot();
    for (int i = 1; i < 4; ++i) NewSlot();
    // Mesh names: attributes are read-only inputs, varyings are the vertex program's outputs and
    // the fragment program's inputs.
    if (kind_ == kMeshVertexProgram || kind_ == kMeshFragmentProgram) {
      // `next` walks again over the input slots reserved above, in list order. With a float2 and a
      // float4 attribute they are 0 to 1 and 2 to 5, the result is 6 to 9, and the vertex
      // program's varyings start at 10.
      int next = 0;
      const bool vertex = kind_ == kMeshVertexProgram;
      const auto& inputs_list = vertex ? settings_.attributes : settings_.varyings;
      for (size_t i = 0; i < inputs_list.size(); ++i) {
        Variable var;
        var.type = MakeType(Base::kFloat, inputs_list[i].components);
        for (int c = 0; c < inputs_list[i].components; ++c) var.slots.push_back(next++);
        var.read_only = true;
        if (!vertex) var.varying_index = static_cast<int>(i);
        Define(inputs_list[i].name, std::move(var));
      }
      if (vertex) {
        // Output varyings get fresh slots and stay assignable. They share a scope with the
        // attributes, so a varying named like an attribute fails in Define.
        for (const MeshVariable& v : settings_.varyings) {
          Variable var;
          var.type = MakeType(Base::kFloat, v.components);
          var.slots = NewSlots(v.components);
          Define(v.name, std::move(var));
        }
      }
    }
  }

  void Define(const std::string& name, Variable var) {
    // Looks at the innermost scope alone: an inner block may hide an outer name, but one scope
    // cannot define a name twice.
    if (scopes_.back().count(name)) Fail("'" + name + "' is already defined");
    scopes_.back()[name] = std::move(var);
  }
  Variable* Lookup(const std::string& name) {
    // Searches from the innermost scope outwards and gives null for an unknown name. The pointer
    // is good while no scope is opened or closed; parsing an expression does neither, which lets
    // Assignment hold one across it.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto found = it->find(name);
      if (found != it->end()) return &found->second;
    }
    return nullptr;
  }

  // -- Globals --
  Type ParseType() {
    if (token_.kind != Tok::kIdent) Fail("expected a type");
    std::optional<Type> type = TypeFromName(token_.text);
    if (!type) Fail("unknown type '" + token_.text + "'");
    Next();
    return *type;
  }

  void GlobalDeclaration() {
    bool is_color = false;
    if (IsWord("layout")) {
      Next();
      Expect("(");
      if (!IsWord("color")) Fail("the only layout is 'color'");
      Next();
      Expect(")");
      is_color = true;
      if (!IsWord("uniform")) Fail("expected 'uniform' after the layout");
    }
    if (IsWord("uniform")) {
      Next();
      UniformDeclaration(is_color);
      return;
    }
    if (IsWord("const")) {
      Next();
      ConstDeclaration();
      return;
    }
    // Whatever is neither a uniform nor a constant has to be main: helper functions and plain
    // global variables are refused. `at` keeps the position of the return type, where signature
    // errors are reported.
    const Token at = token_;
    Type type = ParseType();
    const std::string name = ExpectIdentifier("a name");
    if (name != "main") FailAt(at, "only main may be defined here");
    MainFunction(type, at);
  }

  void UniformDeclaration(bool is_color) {
    // The loads of all uniforms are emitted when main starts, so a uniform declared later would
    // have no load.
    if (main_done_ || in_main_) Fail("uniforms come before main");
    const Token at = token_;
    Type type = ParseType();
    const std::string name = ExpectIdentifier("a uniform name");
    if (IsReserved(name)) FailAt(at, "'" + name + "' is a reserved word");
    if (type.base == Base::kChild) {
      if (is_color) FailAt(at, "a child cannot be a colour");
      if (kind_ == kMeshVertexProgram || kind_ == kMeshFragmentProgram) FailAt(at, "mesh programs cannot have children");
      Expect(";");
      // A child takes no slots. Its name carries an index into out_->children, and Primary sends
      // it to ChildCall before slots are looked at. The index is read before push_back, so it is
      // the position the child is about to get.
      Variable var;
      var.type = type;
      var.child_index = static_cast<int>(out_->children.size());
      var.read_only = true;
      Define(name, std::move(var));
      ChildInfo child;
      child.name = name;
      child.kind = type.child_kind;
      child.index = static_cast<int32_t>(out_->children.size());
      out_->children.push_back(child);
      return;
    }
    // Describes one element; the length goes into `count`. `float2 v[1]` and `float2 v` thus
    // differ in is_array, not in code or count.
    const int32_t code = UniformTypeCode(type);
    if (code < 0) FailAt(at, "a uniform cannot be of type " + type.Name());
    int count = 1;
    if (Accept("[")) {
      if (token_.kind != Tok::kNumber || token_.is_float) Fail("expected an array length");
      // The lexer has capped integer literals at 16777216, so the cast to int cannot overflow and
      // the range test sees the number as written.
      count = static_cast<int>(token_.number);
      if (count < 1 || count > kMaxUniformArrayLength) Fail("array length out of range");
      Next();
      Expect("]");
      type.array = count;
    }
    Expect(";");
    if (is_color && !(type.base == Base::kFloat && type.rows == 1 && (type.columns == 3 || type.columns == 4)))
      FailAt(at, "a colour uniform must be a float3 or float4");
    UniformInfo info;
    info.name = name;
    info.type_code = code;
    info.count = count;
    info.is_array = type.array != 0;
    info.is_color = is_color;
    // Uniforms are packed one behind the other without padding: a float3 followed by a float4 get
    // offsets 0 and 12, and the block ends at 28. The end is computed in 64 bits and tested before
    // it is narrowed.
    info.offset = out_->uniform_bytes;
    const uint64_t end = uint64_t{info.offset} + uint64_t(count) * ValueTypeSize(code);
    if (end > 64 * 1024) FailAt(at, "the uniform block is too large");
    out_->uniform_bytes = static_cast<uint32_t>(end);
    out_->uniforms.push_back(info);
    Variable var;
    var.type = type;
    var.read_only = true;
    var.uniform = true;
    // Uniform words are loaded into slots at the start of main.
    const int words = count * ValueTypeSize(code) / 4;
    // Each type size is a multiple of four, so offset / 4 is a whole word index: offset 12 is word
    // 3. Array elements lie one after another in the slots, the layout Index slices.
    var.slots = NewSlots(words);
    for (int w = 0; w < words; ++w) uniform_loads_.push_back({var.slots[w], static_cast<int32_t>(info.offset / 4 + w)});
    Define(name, std::move(var));
  }

  void ConstDeclaration() {
    const Token at = token_;
    Type type = ParseType();
    if (type.base == Base::kChild || type.base == Base::kVoid) FailAt(at, "a constant cannot be of type " + type.Name());
    const std::string name = ExpectIdentifier("a name");
    if (IsReserved(name)) FailAt(at, "'" + name + "' is a reserved word");
    Expect("=");
    // A constant is a name for values that are already folded. Folding emits no instructions, so
    // constants declared before main leave the code empty. The variable shares the slots of
    // Constant(), which is why it has to be read-only. Statement uses this for constants inside
    // main too.
    Value value = Convert(Expression(), type, at);
    if (!value.is_const) FailAt(at, "'" + name + "' needs a constant value");
    Expect(";");
    Variable var;
    var.type = type;
    var.slots = value.slots;
    var.read_only = true;
    var.is_const = true;
    var.uniform = true;
    var.values = value.values;
    Define(name, std::move(var));
  }

  void MainFunction(const Type& return_type, const Token& at) {
    in_main_ = true;
    scopes_.emplace_back();
    Expect("(");
    std::vector<Type> params;
    std::vector<std::string> names;
    std::vector<bool> inout;
    if (!Is(")")) {
      do {
        bool is_inout = false;
        if (IsWord("inout")) {
          Next();
          is_inout = true;
        }
        params.push_back(ParseType());
        names.push_back(ExpectIdentifier("a parameter name"));
        inout.push_back(is_inout);
      } while (Accept(","));
    }
    Expect(")");
    CheckMainSignature(return_type, params, inout, at);
    // Parameters without inout map in order onto the input slots that DeclareInputs reserved: a
    // blender's first parameter is slots 0 to 3, its second 4 to 7. The fragment program's inout
    // colour takes fresh slots instead, since its inputs are the varyings.
    int next_input = 0;
    for (size_t i = 0; i < params.size(); ++i) {
      if (IsReserved(names[i])) FailAt(at, "'" + names[i] + "' is a reserved word");
      Variable var;
      var.type = params[i];
      if (inout[i]) {
        // The fragment program's colour: starts transparent, is the colour output at the end.
        var.slots = NewSlots(4);
        for (int32_t s : var.slots) Emit(kOpMove, s, Constant(0));
        var.is_inout_color = true;
        color_slots_ = var.slots;
      } else {
        for (int c = 0; c < params[i].components(); ++c) var.slots.push_back(next_input++);
      }
      var.param_index = static_cast<int>(i);
      Define(names[i], std::move(var));
    }
    if (IsShaderKind(kind_)) out_->main_has_coordinates = true;
    // Emitted ahead of the body and so ahead of every jump. A load placed inside a branch would be
    // missing whenever that branch is skipped.
    for (const auto& load : uniform_loads_) Emit(kOpUniform, load.first, load.second);
    // Must be 1 before the body starts: a return in a masked branch clears lanes in it, and later
    // returns read it even if a uniform jump has skipped that branch.
    live_slot_ = NewSlot();
    Emit(kOpMove, live_slot_, Constant(1));
    main_return_ = return_type;
    if (!Is("{")) Fail("expected '{'");
    const bool returns = Block();
    if (!returns) FailAt(at, "main must return a value on every path");
    // NewSlots gave four consecutive slots, so the first one locates the whole colour.
    if (!color_slots_.empty()) out_->color_slot = color_slots_[0];
    scopes_.pop_back();
    in_main_ = false;
    main_done_ = true;
  }

  void CheckMainSignature(const Type& ret, const std::vector<Type>& params, const std::vector<bool>& inout,
                          const Token& at) {
    // Types are compared by shape, not by spelling, so `float4` passes for `half4`. The last else
    // is the mesh fragment program, as other kinds have been handled or refused by then.
    const Type half4 = MakeType(Base::kFloat, 4), float2 = MakeType(Base::kFloat, 2);
    auto all_plain = [&] {
      for (bool b : inout)
        if (b) return false;
      return true;
    };
    bool ok = false;
    std::string expected;
    if (IsColorFilterKind(kind_)) {
      ok = ret == half4 && params.size() == 1 && params[0] == half4 && all_plain();
      expected = "half4 main(half4 color)";
    } else if (IsShaderKind(kind_)) {
      ok = ret == half4 && params.size() == 1 && params[0] == float2 && all_plain();
      expected = "half4 main(float2 coord)";
    } else if (IsBlenderKind(kind_)) {
      ok = ret == half4 && params.size() == 2 && params[0] == half4 && params[1] == half4 && all_plain();
      expected = "half4 main(half4 src, half4 dst)";
    } else if (kind_ == kMeshVertexProgram) {
      ok = ret == float2 && params.empty();
      expected = "float2 main()";
    } else {
      ok = ret == float2 && (params.empty() || (params.size() == 1 && params[0] == half4 && inout[0]));
      expected = "float2 main() or float2 main(inout half4 color)";
    }
    if (!ok) FailAt(at, "main must be declared as " + expected);
    if (kind_ == kMeshFragmentProgram && params.size() == 1) out_->color_output = 1;
  }

  // -- Statements; each answers whether it returns on every path --
  bool Block() {
    // A braced block inside a body costs two nesting levels, one in Statement and one here; main's
    // own block costs one.
    Nest nest(this);
    Expect("{");
    scopes_.emplace_back();
    bool returns = false;
    while (!Is("}")) {
      if (token_.kind == Tok::kEnd) Fail("expected '}'");
      // Tested before each statement, so even a stray `;` after a return is refused. It also
      // applies after an if whose two branches both return.
      if (returns) Fail("unreachable statement after return");
      returns = Statement();
    }
    Next();
    scopes_.pop_back();
    return returns;
  }

  bool Statement() {
    Nest nest(this);
    if (Is("{")) return Block();
    if (Accept(";")) return false;
    if (IsWord("if")) return IfStatement();
    if (IsWord("return")) return ReturnStatement();
    // Without loops each jump goes forward, so the limit on instructions also bounds how many of
    // them one run of the program executes.
    static const char* const kRefused[] = {"for", "while", "do", "break", "continue", "switch", "discard"};
    for (const char* word : kRefused)
      if (IsWord(word)) Fail(std::string("'") + word + "' is not part of the language");
    if (IsWord("const")) {
      Next();
      ConstDeclaration();
      return false;
    }
    // A type name at the start separates a declaration from an assignment. Nothing else is left
    // after this test, so a bare call such as `max(a, b);` is not a statement.
    if (token_.kind == Tok::kIdent && TypeFromName(token_.text)) {
      LocalDeclaration();
      return false;
    }
    Assignment();
    return false;
  }

  void LocalDeclaration() {
    const Token at = token_;
    Type type = ParseType();
    if (type.base == Base::kChild || type.base == Base::kVoid) FailAt(at, "a variable cannot be of type " + type.Name());
    do {
      const Token name_at = token_;
      const std::string name = ExpectIdentifier("a variable name");
      if (IsReserved(name)) FailAt(name_at, "'" + name + "' is a reserved word");
      Variable var;
      var.type = type;
      // The variable gets slots of its own and the initial value is copied in. After `float2 b =
      // a;` shared slots would let a write to b change a. The copy needs no mask even inside a
      // branch, because lanes outside it have no use for the new variable.
      var.slots = NewSlots(type.components());
      var.mask = branch_mask_;
      if (Accept("=")) {
        Value value = Convert(Expression(), type, name_at);
        for (int c = 0; c < type.components(); ++c) Emit(kOpMove, var.slots[c], value.slots[c]);
      } else {
        for (int32_t s : var.slots) Emit(kOpMove, s, Constant(0));
      }
      // Defined after its initialiser has been compiled, so in `float x = x * 2.0;` the x on the
      // right is one from an outer scope.
      Define(name, std::move(var));
    } while (Accept(","));
    Expect(";");
  }

  // An assignable place: slots of a variable (or some of its components).
  struct Place {
    Variable* var = nullptr;
    Type type;
    std::vector<int32_t> slots;
  };

  Place ParsePlace() {
    const Token at = token_;
    const std::string name = ExpectIdentifier("a statement");
    Variable* var = Lookup(name);
    if (!var) FailAt(at, "unknown name '" + name + "'");
    if (var->read_only) FailAt(at, "'" + name + "' cannot be assigned");
    Place place{var, var->type, var->slots};
    if (Accept(".")) {
      const Token swizzle_at = token_;
      const std::string swizzle = ExpectIdentifier("components");
      std::vector<int> picks = SwizzleIndices(swizzle, place.type, swizzle_at);
      // Repeats are refused on the left side, where `v.xx = ...` would write one slot twice. When
      // reading, `v.xx` is allowed.
      for (size_t i = 0; i < picks.size(); ++i)
        for (size_t j = i + 1; j < picks.size(); ++j)
          if (picks[i] == picks[j]) FailAt(swizzle_at, "a component is assigned twice");
      std::vector<int32_t> slots;
      for (int p : picks) slots.push_back(place.slots[p]);
      place.slots = slots;
      place.type = MakeType(place.type.base, static_cast<int>(picks.size()));
    } else if (Accept("[")) {
      Value index = Expression();
      if (!index.is_const) FailAt(at, "only constant indices may be assigned to");
      Expect("]");
      const int i = static_cast<int>(index.values[0]);
      // Matrices are stored column by column, so m[1] of a float3x3 covers positions 3 to 5 of its
      // slots.
      if (place.type.is_matrix()) {
        if (i < 0 || i >= place.type.columns) FailAt(at, "index out of range");
        place.slots.assign(var->slots.begin() + i * place.type.rows, var->slots.begin() + (i + 1) * place.type.rows);
        place.type = MakeType(Base::kFloat, place.type.rows);
      } else if (place.type.is_vector()) {
        if (i < 0 || i >= place.type.columns) FailAt(at, "index out of range");
        place.slots = {var->slots[i]};
        place.type = MakeType(place.type.base);
      } else {
        FailAt(at, "'" + name + "' cannot be indexed");
      }
    }
    return place;
  }

  void Assignment() {
    const Token at = token_;
    Place place = ParsePlace();
    std::string op;
    for (const char* candidate : {"=", "+=", "-=", "*=", "/="})
      if (Is(candidate)) op = candidate;
    if (op.empty()) Fail("expected an assignment");
    Next();
    Value value = Expression();
    // `x += y` is compiled as `x = x + y` through Binary and follows the same type rules. An int
    // plus a float is a float, so `i += 1.5` on an int fails in Convert, and `v *= m` with a
    // vector and a matrix is the vector-times-matrix product.
    if (op != "=") {
      Value current;
      current.type = place.type;
      current.slots = place.slots;
      value = Binary(std::string(1, op[0]), current, value, at);
    }
    value = Convert(value, place.type, at);
    Expect(";");
    Store(place.var, place.slots, value.slots);
  }

  // Stores under a branch mask keep the old value in the other lanes. Lanes that have returned
  // need no care: nothing they compute reaches the result any more.
  void Store(Variable* var, const std::vector<int32_t>& slots, const std::vector<int32_t>& values) {
    for (size_t c = 0; c < slots.size(); ++c) {
      // In a colour filter, slot 3 is the input's alpha. Once it has been written, a returned slot
      // 3 no longer proves that the input alpha was kept.
      if (IsColorFilterKind(kind_) && slots[c] == 3) input_alpha_written_ = true;
      // A variable declared under the mask now in force matters to no other lane, so a plain move
      // will do. One from outside needs the select: with mask 1,1,0,0, lanes 2 and 3 get their old
      // value back.
      if (branch_mask_ >= 0 && branch_mask_ != var->mask) {
        Emit(kOpSelect, slots[c], branch_mask_, values[c], slots[c]);
      } else {
        Emit(kOpMove, slots[c], values[c]);
      }
    }
  }

  // The lanes a return writes the result for: those of the enclosing branches that have not
  // returned yet. -1 when every lane does.
  int32_t CurrentMask() {
    // Until a masked return has been compiled the branch mask alone decides. Afterwards retired
    // lanes must be left out: branch 1,1,1,0 and live 0,1,1,1 give 0,1,1,0, and without the AND
    // the result lane 0 returned earlier would be overwritten. The AND goes to a new slot so that
    // both masks stay intact.
    if (!live_active_) return branch_mask_;
    if (branch_mask_ < 0) return live_slot_;
    const int32_t combined = NewSlot();
    Emit(kOpAnd, combined, branch_mask_, live_slot_);
    return combined;
  }

  bool IfStatement() {
    const Token at = token_;
    Next();
    Expect("(");
    Value cond = Expression();
    if (!(cond.type == MakeType(Base::kBool))) FailAt(at, "an if condition must be a bool");
    Expect(")");
    if (cond.is_const) {
      // A constant condition still compiles both branches (they must be valid) but only one runs.
    }
    // A condition that is the same in every lane can simply jump. branch_mask_ is left alone, so a
    // uniform if inside a masked branch goes on under the outer mask.
    if (cond.uniform) {
      // The target is not known yet; field b is filled in once the branch has been compiled. If
      // this is instruction 10 and the then body is 11 to 13, the jump over the else is 14, this
      // one goes to 15, and with an else body of 15 to 17 the other goes to 18.
      const int32_t jump = Emit(kOpJumpIfZero, 0, cond.slots[0], 0);
      const bool then_returns = BranchBody();
      bool else_returns = false;
      if (IsWord("else")) {
        Next();
        const int32_t skip = Emit(kOpJump, 0, 0, 0);
        out_->code[jump].b = static_cast<int32_t>(out_->code.size());
        else_returns = BranchBody();
        out_->code[skip].b = static_cast<int32_t>(out_->code.size());
      } else {
        out_->code[jump].b = static_cast<int32_t>(out_->code.size());
      }
      // Without an else this is false, since a false condition reaches the code that follows.
      return then_returns && else_returns;
    }
    // Per-lane condition: both branches run, each under its mask.
    const int32_t outer_branch = branch_mask_;
    const int32_t outer = branch_mask_;
    int32_t then_mask = cond.slots[0];
    if (outer >= 0) {
      // Narrowed by the outer mask, so a nested branch cannot touch lanes that the outer one left
      // out: outer 1,1,0,0 and condition 1,0,1,0 give 1,0,0,0.
      then_mask = NewSlot();
      Emit(kOpAnd, then_mask, outer, cond.slots[0]);
    } else {
      // The condition may be a variable's own slot, and the branch may assign that variable; the
      // copy keeps the mask steady while the then body runs.
      const int32_t copy = NewSlot();
      Emit(kOpMove, copy, cond.slots[0]);
      then_mask = copy;
    }
    branch_mask_ = then_mask;
    const bool then_returns = BranchBody();
    bool else_returns = false;
    if (IsWord("else")) {
      Next();
      const int32_t not_cond = NewSlot();
      Emit(kOpNot, not_cond, cond.slots[0]);
      int32_t else_mask = not_cond;
      if (outer >= 0) {
        else_mask = NewSlot();
        Emit(kOpAnd, else_mask, outer, not_cond);
      }
      branch_mask_ = else_mask;
      else_returns = BranchBody();
    }
    // Restored, so that what follows the if is stored under the same mask as what came before it.
    branch_mask_ = outer_branch;
    return then_returns && else_returns;
  }

  bool BranchBody() {
    if (Is("{")) return Block();
    // A branch without braces gets a scope too, so a declaration standing alone as the body does
    // not leak its name.
    scopes_.emplace_back();
    const bool returns = Statement();
    scopes_.pop_back();
    return returns;
  }

  bool ReturnStatement() {
    const Token at = token_;
    Next();
    Value value = Convert(Expression(), main_return_, at);
    Expect(";");
    NoteReturnForAnalysis(value);
    const int32_t mask = CurrentMask();
    const int n = static_cast<int>(value.slots.size());
    if (kind_ == kMeshFragmentProgram) {
      // Which varying the local coordinates come from, when they come straight from one.
      if (!value.is_const && n == 2) NoteFragmentReturn(value);
      else fragment_returns_other_ = true;
    }
    if (mask < 0) {
      for (int c = 0; c < n; ++c) Emit(kOpMove, out_->result_slot + c, value.slots[c]);
    } else {
      // The result slots serve as both target and fallback, so lanes outside the mask keep what an
      // earlier return gave them.
      for (int c = 0; c < n; ++c) Emit(kOpSelect, out_->result_slot + c, mask, value.slots[c], out_->result_slot + c);
    }
    if (branch_mask_ < 0) {
      // Every lane still running is here (only uniform branches enclose it): the program ends.
      Emit(kOpReturn, 0);
      return true;
    }
    // These lanes are done; the rest go on. The live mask is one slot updated in place, so a
    // uniform branch that skips this leaves it as it was.
    live_active_ = true;
    // With branch 1,1,0,0 and all lanes live, the result has just been written for lanes 0 and 1,
    // and the live mask becomes 0,0,1,1. A later return outside the branch then writes lanes 2 and
    // 3 only.
    const int32_t not_mask = NewSlot();
    Emit(kOpNot, not_mask, branch_mask_);
    Emit(kOpAnd, live_slot_, live_slot_, not_mask);
    // True although other lanes go on: the answer is about the path through this branch, and
    // IfStatement combines it with the other branch's.
    return true;
  }

  void NoteReturnForAnalysis(const Value& value) {
    if (IsColorFilterKind(kind_)) {
      // Alpha counts as kept when the returned value's fourth slot is the input slot 3 itself.
      // `half4(color.rgb * 2.0, color.a)` qualifies, because Construct passes slots through;
      // `color * 1.0` does not, because the product lies in a new slot.
      if (value.slots.size() != 4 || value.slots[3] != 3) returns_other_alpha_ = true;
    }
  }
  void NoteFragmentReturn(const Value& value) {
    for (size_t i = 0; i < settings_.varyings.size(); ++i) {
      Variable* var = Lookup(settings_.varyings[i].name);
      // Compares slots, so the returned value must be the first two components of a two-component
      // varying in their order. The varying_index test rejects a local variable that hides the
      // varying's name.
      if (var && var->varying_index == static_cast<int>(i) && var->slots.size() >= 2 &&
          var->slots[0] == value.slots[0] && var->slots[1] == value.slots[1] && settings_.varyings[i].components == 2) {
        // -2 means no such return has been seen yet. Later returns must name the same varying:
        // varying 0 in one branch and varying 1 in another falls through and counts as something
        // else.
        if (passthrough_ == -2 || passthrough_ == static_cast<int>(i)) {
          passthrough_ = static_cast<int>(i);
          return;
        }
      }
    }
    fragment_returns_other_ = true;
  }

  void FinishAnalysis() {
    // The flags speak for the whole program, so they are settled after main, when each return,
    // store and child call has been seen. One return of another alpha is enough to lose
    // kKeepsInputAlpha.
    uint32_t analysis = 0;
    for (const ChildInfo& child : out_->children)
      if (child.usage.explicit_coordinates) analysis |= kSamplesChildrenElsewhere;
    if (reads_destination_) analysis |= kReadsDestination;
    if (uses_conversion_) analysis |= kUsesColorConversion;
    if (IsColorFilterKind(kind_) && !returns_other_alpha_ && !input_alpha_written_) analysis |= kKeepsInputAlpha;
    out_->analysis = analysis;
    if (kind_ == kMeshFragmentProgram) {
      out_->passthrough_varying = (!fragment_returns_other_ && passthrough_ >= 0) ? passthrough_ : -1;
      // One bit for each varying, the complement of read_varyings: with three varyings of which 0
      // and 2 are read, the read bits are 101 in binary and the unused ones 010. The bound of 32
      // keeps the shift within the word.
      uint32_t unused = 0;
      for (size_t i = 0; i < settings_.varyings.size() && i < 32; ++i)
        if (!(out_->read_varyings & (1u << i))) unused |= 1u << i;
      out_->unused_varyings = unused;
    }
    // A max_level of 0 sets no limit. The needed level is known only at the end and belongs to the
    // program as a whole, so the error is placed at 1:1.
    if (settings_.max_level && out_->required_level > static_cast<int32_t>(settings_.max_level))
      throw CompileError{1, 1, "the program needs language level " + std::to_string(out_->required_level)};
  }

  // -- Expressions --
  Value Expression() {
    Nest nest(this);
    Value cond = LogicalOr();
    if (!Is("?")) return cond;
    const Token at = token_;
    Next();
    if (!(cond.type == MakeType(Base::kBool))) FailAt(at, "the condition of '?:' must be a bool");
    // Both branches start again at Expression, so `a ? b : c ? d : e` groups to the right.
    Value a = Expression();
    Expect(":");
    Value b = Expression();
    Unify(&a, &b, at);
    if (!(a.type == b.type)) FailAt(at, "the branches of '?:' differ in type");
    // Both sides have been parsed and type-checked by now. Picking one directly emits no select
    // and lets the result stay constant.
    if (cond.is_const) return cond.values[0] != 0 ? a : b;
    Value result;
    result.type = a.type;
    result.uniform = cond.uniform && a.uniform && b.uniform;
    // There is no jump, even for a uniform condition: both sides are computed and the select picks
    // between them, one instruction for each component.
    for (size_t c = 0; c < a.slots.size(); ++c) {
      const int32_t s = NewSlot();
      Emit(kOpSelect, s, cond.slots[0], a.slots[c], b.slots[c]);
      result.slots.push_back(s);
    }
    return result;
  }

  Value LogicalOr() {
    // Each level calls the next tighter one and loops, so operators of equal rank group from the
    // left: `a - b - c` is `(a - b) - c`. Both sides of `||` and `&&` are computed; there is no
    // short circuit.
    Value left = LogicalAnd();
    while (Is("||")) {
      const Token at = token_;
      Next();
      left = Binary("||", left, LogicalAnd(), at);
    }
    return left;
  }
  Value LogicalAnd() {
    Value left = Equality();
    while (Is("&&")) {
      const Token at = token_;
      Next();
      left = Binary("&&", left, Equality(), at);
    }
    return left;
  }
  Value Equality() {
    Value left = Relational();
    while (Is("==") || Is("!=")) {
      const Token at = token_;
      const std::string op = token_.text;
      Next();
      left = Binary(op, left, Relational(), at);
    }
    return left;
  }
  Value Relational() {
    Value left = Additive();
    while (Is("<") || Is("<=") || Is(">") || Is(">=")) {
      const Token at = token_;
      const std::string op = token_.text;
      Next();
      left = Binary(op, left, Additive(), at);
    }
    return left;
  }
  Value Additive() {
    Value left = Multiplicative();
    while (Is("+") || Is("-")) {
      const Token at = token_;
      const std::string op = token_.text;
      Next();
      left = Binary(op, left, Multiplicative(), at);
    }
    return left;
  }
  Value Multiplicative() {
    Value left = Unary();
    while (Is("*") || Is("/")) {
      const Token at = token_;
      const std::string op = token_.text;
      Next();
      left = Binary(op, left, Unary(), at);
    }
    return left;
  }
  Value Unary() {
    // Needs its own nesting guard because a run of signs such as `- - - x` recurses here without
    // passing through Expression.
    Nest nest(this);
    const Token at = token_;
    if (Accept("-")) {
      Value v = Unary();
      if (!v.type.numeric()) FailAt(at, "'-' needs a number");
      return Map1(kOpNeg, v);
    }
    if (Accept("+")) {
      Value v = Unary();
      if (!v.type.numeric()) FailAt(at, "'+' needs a number");
      return v;
    }
    if (Accept("!")) {
      Value v = Unary();
      if (!(v.type == MakeType(Base::kBool))) FailAt(at, "'!' needs a bool");
      return Map1(kOpNot, v);
    }
    // Postfix is applied to the operand before any sign, so `-v.x` negates the one component.
    return Postfix(Primary());
  }

  Value Postfix(Value v) {
    for (;;) {
      const Token at = token_;
      if (Accept(".")) {
        const std::string name = ExpectIdentifier("components");
        // Picking components only reorders slot numbers and emits nothing: for v in slots 4, 5 and
        // 6, `v.zx` is 6 and 4. Constants stay constant. The loop allows chains such as `m[1].xy`.
        std::vector<int> picks = SwizzleIndices(name, v.type, at);
        Value out;
        out.type = MakeType(v.type.base, static_cast<int>(picks.size()));
        out.uniform = v.uniform;
        out.is_const = v.is_const;
        for (int p : picks) {
          out.slots.push_back(v.slots[p]);
          if (v.is_const) out.values.push_back(v.values[p]);
        }
        v = std::move(out);
      } else if (Accept("[")) {
        // A float index is refused, since Convert does not turn floats into ints.
        Value index = Convert(Expression(), MakeType(Base::kInt), at);
        Expect("]");
        v = Index(v, index, at);
      } else {
        return v;
      }
    }
  }

  std::vector<int> SwizzleIndices(const std::string& name, const Type& type, const Token& at) {
    if (!type.is_vector() || type.base == Base::kChild) FailAt(at, "only vectors have components");
    if (name.size() > 4) FailAt(at, "at most four components");
    std::vector<int> picks;
    int set = -1;
    for (char c : name) {
      const char* sets[2] = {"xyzw", "rgba"};
      int found = -1, which = -1;
      for (int s = 0; s < 2; ++s) {
        const char* p = std::strchr(sets[s], c);
        if (p && c) {
          found = static_cast<int>(p - sets[s]);
          which = s;
        }
      }
      // Both sets name the same positions: `b` and `z` are index 2, which a float2 lacks. One
      // group has to stay within one set, so `xg` is refused.
      if (found < 0 || found >= type.columns) FailAt(at, "no component '" + std::string(1, c) + "' in " + type.Name());
      if (set >= 0 && which != set) FailAt(at, "components of two sets mixed");
      set = which;
      picks.push_back(found);
    }
    return picks;
  }

  Value Index(const Value& v, const Value& index, const Token& at) {
    Type element;
    int stride = 0, length = 0;
    // Arrays must be tested first: an array of matrices also answers true to is_matrix(), and
    // would be indexed by column instead of by element.
    if (v.type.array) {
      element = v.type.element();
      stride = element.components();
      length = v.type.array;
    } else if (v.type.is_matrix()) {
      element = MakeType(Base::kFloat, v.type.rows);
      stride = v.type.rows;
      length = v.type.columns;
    } else if (v.type.is_vector()) {
      element = MakeType(v.type.base);
      stride = 1;
      length = v.type.columns;
    } else {
      FailAt(at, "a " + v.type.Name() + " cannot be indexed");
    }
    Value out;
    out.type = element;
    if (index.is_const) {
      const int i = static_cast<int>(index.values[0]);
      if (i < 0 || i >= length) FailAt(at, "index " + std::to_string(i) + " out of range");
      // Element i is the slice from i * stride: m[2] of a float3x3 is positions 6 to 8. No code is
      // emitted, and a constant source gives a constant element.
      out.slots.assign(v.slots.begin() + i * stride, v.slots.begin() + (i + 1) * stride);
      out.uniform = v.uniform;
      if (v.is_const) {
        out.is_const = true;
        out.values.assign(v.values.begin() + i * stride, v.values.begin() + (i + 1) * stride);
      }
      return out;
    }
    // An index known only when the program runs needs language level 1; here it is a chain of
    // selections, out-of-range indices reading element 0.
    out_->required_level = std::max(out_->required_level, 1);
    out.uniform = v.uniform && index.uniform;
    out.slots = NewSlots(stride);
    // Starts with element 0 and replaces it on a match. With length 3 and index 2, the test
    // against 1 keeps element 0 and the test against 2 takes element 2. Each further element costs
    // a comparison and a select per component, so long arrays make long programs.
    for (int c = 0; c < stride; ++c) Emit(kOpMove, out.slots[c], v.slots[c]);
    for (int i = 1; i < length; ++i) {
      const int32_t is_i = NewSlot();
      Emit(kOpEqual, is_i, index.slots[0], Constant(static_cast<float>(i)));
      for (int c = 0; c < stride; ++c) Emit(kOpSelect, out.slots[c], is_i, v.slots[i * stride + c], out.slots[c]);
    }
    return out;
  }

  Value Primary() {
    Nest nest(this);
    const Token at = token_;
    if (Accept("(")) {
      Value v = Expression();
      Expect(")");
      return v;
    }
    if (token_.kind == Tok::kNumber) {
      const bool is_float = token_.is_float;
      const float value = static_cast<float>(token_.number);
      Next();
      return ConstantValue(MakeType(is_float ? Base::kFloat : Base::kInt), {value});
    }
    if (token_.kind != Tok::kIdent) Fail("expected an expression");
    const std::string name = token_.text;
    Next();
    // Bools are held as 1 and 0 in ordinary slots, the same form as the live mask, so a
    // comparison's result can serve as a lane mask directly.
    if (name == "true" || name == "false") return ConstantValue(MakeType(Base::kBool), {name == "true" ? 1.0f : 0.0f});
    if (std::optional<Type> type = TypeFromName(name)) {
      if (!Is("(")) FailAt(at, "a type name is not a value");
      return Construct(*type, Arguments(), at);
    }
    if (Is("(")) return Builtin(name, Arguments(), at);
    Variable* var = Lookup(name);
    if (!var) FailAt(at, "unknown name '" + name + "'");
    if (var->child_index >= 0) return ChildCall(*var, at);
    // Recorded when the name is compiled, even in a branch that may not run, so a varying can
    // count as read without being read at run time.
    if (var->varying_index >= 0 && var->varying_index < 32) out_->read_varyings |= 1u << var->varying_index;
    if (var->param_index == 0 && IsShaderKind(kind_)) out_->main_uses_coordinates = true;
    // Naming the second parameter at all counts as reading the destination, even if only one
    // component is then used.
    if (var->param_index == 1 && IsBlenderKind(kind_)) reads_destination_ = true;
    Value v;
    v.type = var->type;
    v.slots = var->slots;
    v.uniform = var->uniform;
    v.is_const = var->is_const;
    v.values = var->values;
    return v;
  }

  std::vector<Value> Arguments() {
    Expect("(");
    std::vector<Value> args;
    if (!Is(")")) {
      do {
        args.push_back(Expression());
        if (args.size() > 16) Fail("too many arguments");
      } while (Accept(","));
    }
    Expect(")");
    return args;
  }

  Value ChildCall(const Variable& var, const Token& at) {
    // A child is not a value: the one thing that may follow its name is .eval(...), so it cannot
    // be copied, compared or passed on.
    Expect(".");
    if (!IsWord("eval")) Fail("a child is used as name.eval(...)");
    Next();
    std::vector<Value> args = Arguments();
    ChildInfo& child = out_->children[var.child_index];
    std::vector<int32_t> inputs;
    bool passthrough = false;
    const Type half4 = MakeType(Base::kFloat, 4), float2 = MakeType(Base::kFloat, 2);
    if (child.kind == kShaderChild) {
      if (args.size() != 1) FailAt(at, "a shader child takes one float2");
      Value p = Convert(args[0], float2, at);
      inputs = p.slots;
      passthrough = IsShaderKind(kind_) && p.slots == std::vector<int32_t>{0, 1};
    } else if (child.kind == kColorFilterChild) {
      if (args.size() != 1) FailAt(at, "a colour filter child takes one half4");
      Value c = Convert(args[0], half4, at);
      inputs = c.slots;
      passthrough = IsColorFilterKind(kind_) && c.slots == std::vector<int32_t>{0, 1, 2, 3};
    } else {
      if (args.size() != 2) FailAt(at, "a blender child takes two half4");
      Value s = Convert(args[0], half4, at), d = Convert(args[1], half4, at);
      inputs = s.slots;
      inputs.insert(inputs.end(), d.slots.begin(), d.slots.end());
    }
    child.usage.sampled = true;
    if (passthrough) child.usage.passthrough = true;
    else child.usage.explicit_coordinates = true;
    // The child reads its inputs from consecutive slots.
    const int32_t first = NewSlot();
    // The evaluation instruction holds a first slot and a count, not a list. The components of an
    // argument like `half4(c.rgb, 1.0)` lie in scattered slots, so they are moved into a fresh run
    // first.
    for (size_t i = 1; i < inputs.size(); ++i) NewSlot();
    for (size_t i = 0; i < inputs.size(); ++i) Emit(kOpMove, first + static_cast<int32_t>(i), inputs[i]);
    Value out;
    out.type = half4;
    out.slots = NewSlots(4);
    // The instruction names only the first output slot, so this guards the assumption that
    // NewSlots returns a consecutive run.
    for (int c = 1; c < 4; ++c)
      if (out.slots[c] != out.slots[0] + c) FailAt(at, "internal slot order");
    Emit(kOpEvalChild, out.slots[0], first, static_cast<int32_t>(inputs.size()), 0, static_cast<uint16_t>(child.index));
    // `uniform` stays false, so an if that tests a child's result is compiled lane by lane, even
    // when its inputs were uniform.
    return out;
  }

  // -- Operators --
  Value Map1(uint16_t op, const Value& v) {
    Value out;
    out.type = v.type;
    out.uniform = v.uniform;
    // A constant operand is folded and emits no code. Otherwise each component gets one
    // instruction and a new slot, so the operand, which may be a variable's own slots, is not
    // changed.
    if (v.is_const) {
      std::vector<float> values;
      for (float f : v.values) values.push_back(Fold(op, f, 0, 0));
      return ConstantValue(v.type, values);
    }
    for (int32_t s : v.slots) {
      const int32_t d = NewSlot();
      Emit(op, d, s);
      out.slots.push_back(d);
    }
    return out;
  }

  static float Fold(uint16_t op, float a, float b, float c);

  Value Map2(uint16_t op, const Value& a, const Value& b, const Type& type) {
    // Operands already have the result's component count or are scalars.
    const int n = type.components();
    // An operand with one slot is repeated for every component: `v * 2.0` on a float3 uses the
    // slot of 2.0 three times.
    auto pick = [&](const Value& v, int i) { return v.slots.size() == 1 ? v.slots[0] : v.slots[i]; };
    auto pick_value = [&](const Value& v, int i) { return v.values.size() == 1 ? v.values[0] : v.values[i]; };
    if (a.is_const && b.is_const) {
      std::vector<float> values;
      for (int i = 0; i < n; ++i) values.push_back(Fold(op, pick_value(a, i), pick_value(b, i), 0));
      return ConstantValue(type, values);
    }
    Value out;
    out.type = type;
    out.uniform = a.uniform && b.uniform;
    for (int i = 0; i < n; ++i) {
      const int32_t d = NewSlot();
      Emit(op, d, pick(a, i), pick(b, i));
      out.slots.push_back(d);
    }
    return out;
  }

  // Int operands meeting float ones become floats.
  void Unify(Value* a, Value* b, const Token& at) {
    // Changing the tag is the whole conversion: ints are held as floats already, so no instruction
    // is needed and constant values stay as they are.
    if (a->type.base == Base::kInt && b->type.base == Base::kFloat) a->type.base = Base::kFloat;
    if (b->type.base == Base::kInt && a->type.base == Base::kFloat) b->type.base = Base::kFloat;
    (void)at;
  }

  Value Binary(const std::string& op, Value a, Value b, const Token& at) {
    if (op == "&&" || op == "||") {
      if (!(a.type == MakeType(Base::kBool)) || !(b.type == MakeType(Base::kBool)))
        FailAt(at, "'" + op + "' needs bools");
      return Map2(op == "&&" ? kOpAnd : kOpOr, a, b, a.type);
    }
    if (op == "==" || op == "!=") {
      Unify(&a, &b, at);
      if (!(a.type == b.type) || a.type.array || a.type.base == Base::kChild)
        FailAt(at, "cannot compare " + a.type.Name() + " with " + b.type.Name());
      // Compares component by component; the results are then joined with AND into one bool.
      // float2(1, 2) == float2(1, 3) gives 1 and 0, hence false. `!=` negates the joined result,
      // so it is true as soon as one component differs.
      Value all = Map2(kOpEqual, a, b, a.type);
      Value result;
      if (all.slots.size() == 1) {
        result = all;
      } else {
        // Every component equal.
        result.slots = {all.slots[0]};
        result.values = all.is_const ? std::vector<float>{all.values[0]} : std::vector<float>{};
        result.is_const = all.is_const;
        result.uniform = all.uniform;
        for (size_t i = 1; i < all.slots.size(); ++i) {
          Value left = result, right;
          left.type = MakeType(Base::kBool);
          right.type = MakeType(Base::kBool);
          right.slots = {all.slots[i]};
          right.is_const = all.is_const;
          right.uniform = all.uniform;
          if (all.is_const) right.values = {all.values[i]};
          result = Map2(kOpAnd, left, right, MakeType(Base::kBool));
        }
      }
      result.type = MakeType(Base::kBool);
      if (op == "!=") result = Map1(kOpNot, result);
      result.type = MakeType(Base::kBool);
      return result;
    }
    if (!a.type.numeric() || !b.type.numeric()) FailAt(at, "'" + op + "' needs numbers, not " + a.type.Name() + " and " + b.type.Name());
    Unify(&a, &b, at);
    if (a.type.base != b.type.base) FailAt(at, "mixed operand types");
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
      if (!a.type.is_scalar() || !b.type.is_scalar()) FailAt(at, "'" + op + "' compares scalars");
      // There are no opcodes for greater: `a > b` is compiled as `b < a`, and `a >= b` as `b <=
      // a`.
      Value r = op == "<" ? Map2(kOpLess, a, b, a.type) : op == "<=" ? Map2(kOpLessEqual, a, b, a.type)
                : op == ">" ? Map2(kOpLess, b, a, a.type) : Map2(kOpLessEqual, b, a, a.type);
      r.type = MakeType(Base::kBool);
      return r;
    }
    // Matrix products.
    if (op == "*" && (a.type.is_matrix() || b.type.is_matrix()) && !a.type.is_scalar() && !b.type.is_scalar())
      return MatrixProduct(a, b, at);
    // The result takes the shape of the non-scalar operand, as a scalar combines with every
    // component, while two different non-scalar shapes are refused. Products of a matrix with a
    // vector or matrix have left above, so a matrix times a scalar is component-wise here.
    Type type;
    if (a.type == b.type) type = a.type;
    else if (a.type.is_scalar()) type = b.type;
    else if (b.type.is_scalar()) type = a.type;
    else FailAt(at, "cannot combine " + a.type.Name() + " and " + b.type.Name());
    if ((a.type.is_matrix() || b.type.is_matrix()) && (op == "/" && b.type.is_matrix()))
      FailAt(at, "cannot divide by a matrix");
    const uint16_t code = op == "+" ? kOpAdd : op == "-" ? kOpSub : op == "*" ? kOpMul : kOpDiv;
    Value r = Map2(code, a, b, type);
    // Ints share the float division, so the fraction is cut off afterwards: 7 / 2 gives 3.5 and
    // then 3.
    if (code == kOpDiv && type.base == Base::kInt) r = Map1(kOpTrunc, r);
    r.type = type;
    return r;
  }

  Value MatrixProduct(const Value& a, const Value& b, const Token& at) {
    const Type fa = a.type, fb = b.type;
    // Sums the products of the pairs: one multiply, then a multiply-add for each further pair,
    // each into a new slot. It reads terms[0] untested, which holds because a matrix has at least
    // two rows.
    auto mad_chain = [&](const std::vector<std::pair<int32_t, int32_t>>& terms) {
      int32_t acc = NewSlot();
      Emit(kOpMul, acc, terms[0].first, terms[0].second);
      for (size_t k = 1; k < terms.size(); ++k) {
        const int32_t next = NewSlot();
        Emit(kOpMad, next, terms[k].first, terms[k].second, acc);
        acc = next;
      }
      return acc;
    };
    Value out;
    // is_const stays false even for constant operands, because this path emits code instead of
    // folding. A matrix product therefore cannot initialise a const.
    out.uniform = a.uniform && b.uniform;
    if (fa.is_matrix() && fb.is_matrix()) {
      if (fa.columns != fb.columns) FailAt(at, "matrix sizes differ");
      const int n = fa.columns;
      out.type = fa;
      for (int col = 0; col < n; ++col)
        for (int row = 0; row < n; ++row) {
          // Slots are ordered by column, so element (row, k) of a is at k * n + row. In the 2x2
          // case, row 0 of column 1 is a[0] * b[2] + a[2] * b[3].
          std::vector<std::pair<int32_t, int32_t>> terms;
          for (int k = 0; k < n; ++k) terms.push_back({a.slots[k * n + row], b.slots[col * n + k]});
          out.slots.push_back(mad_chain(terms));
        }
      return out;
    }
    if (fa.is_matrix() && fb.is_vector()) {
      const int n = fa.columns;
      if (fb.columns != n) FailAt(at, "matrix and vector sizes differ");
      out.type = MakeType(Base::kFloat, n);
      // Each result component runs along one row of the matrix: for 2x2, row 1 is a[1] * b[0] +
      // a[3] * b[1].
      for (int row = 0; row < n; ++row) {
        std::vector<std::pair<int32_t, int32_t>> terms;
        for (int k = 0; k < n; ++k) terms.push_back({a.slots[k * n + row], b.slots[k]});
        out.slots.push_back(mad_chain(terms));
      }
      return out;
    }
    if (fa.is_vector() && fb.is_matrix()) {
      const int n = fb.columns;
      if (fa.columns != n) FailAt(at, "vector and matrix sizes differ");
      out.type = MakeType(Base::kFloat, n);
      // Here the vector is on the left, and each result component is its dot product with one
      // column, so `v * m` and `m * v` generally differ.
      for (int col = 0; col < n; ++col) {
        std::vector<std::pair<int32_t, int32_t>> terms;
        for (int k = 0; k < n; ++k) terms.push_back({a.slots[k], b.slots[col * n + k]});
        out.slots.push_back(mad_chain(terms));
      }
      return out;
    }
    FailAt(at, "cannot multiply " + fa.Name() + " by " + fb.Name());
  }

  Value Convert(Value v, const Type& to, const Token& at) {
    if (v.type == to) return v;
    // The one implicit conversion is int to float of the same shape, again by changing the tag.
    // Floats do not become ints and scalars do not grow: `float3 v = 1.0;` is refused and needs
    // `float3(1.0)`.
    if (v.type.base == Base::kInt && to.base == Base::kFloat && v.type.columns == to.columns && v.type.rows == to.rows &&
        !v.type.array && !to.array) {
      v.type = to;
      return v;
    }
    FailAt(at, "expected " + to.Name() + ", not " + v.type.Name());
  }

  Value Construct(const Type& type, std::vector<Value> args, const Token& at) {
    if (type.base == Base::kChild || type.base == Base::kVoid) FailAt(at, "cannot make a " + type.Name());
    std::vector<int32_t> slots;
    std::vector<float> values;
    bool all_const = true, uniform = true;
    int total = 0;
    for (const Value& a : args) {
      if (a.type.base == Base::kChild || a.type.array || a.type.base == Base::kVoid) FailAt(at, "cannot make a " + type.Name() + " from a " + a.type.Name());
      total += a.type.components();
      all_const = all_const && a.is_const;
      uniform = uniform && a.uniform;
    }
    const int n = type.components();
    Value out;
    out.type = type;
    if (args.size() == 1 && args[0].type.components() == 1 && n > 1) {
      // A scalar fills a vector, or a matrix's diagonal.
      Value s = ConvertScalar(args[0], type.base, at);
      for (int i = 0; i < n; ++i) {
        // The test picks the diagonal, where row and column agree. For float2x2(3.0), positions 0
        // to 3 become 3, 0, 0, 3.
        const bool on = !type.is_matrix() || (i % type.rows) == (i / type.rows);
        slots.push_back(on ? s.slots[0] : Constant(0));
        if (all_const) values.push_back(on ? s.values[0] : 0.0f);
      }
    } else {
      // Beyond the single-scalar case the counts must match exactly: `float4(color.rgb, 1.0)` is 3
      // + 1. An empty argument list counts 0 and fails here as well.
      if (total != n) FailAt(at, type.Name() + " needs " + std::to_string(n) + " components, not " + std::to_string(total));
      for (const Value& a : args) {
        if (a.type.is_matrix() && type.is_matrix() == false) FailAt(at, "cannot make a " + type.Name() + " from a matrix");
        for (int c = 0; c < a.type.components(); ++c) {
          // Converted one component at a time, because the arguments may have different bases. A
          // component that needs no conversion keeps its original slot, so building a vector from
          // existing values emits nothing.
          Value component;
          component.type = MakeType(a.type.base);
          component.slots = {a.slots[c]};
          component.is_const = a.is_const;
          component.uniform = a.uniform;
          if (a.is_const) component.values = {a.values[c]};
          Value s = ConvertScalar(component, type.base, at);
          slots.push_back(s.slots[0]);
          if (all_const) values.push_back(s.values[0]);
        }
      }
    }
    // Rebuilt through ConstantValue so that the result has values as well as slots and can go on
    // folding.
    if (all_const) return ConstantValue(type, values);
    out.slots = slots;
    out.uniform = uniform;
    return out;
  }

  Value ConvertScalar(const Value& v, Base to, const Token& at) {
    Value out = v;
    out.type = MakeType(to);
    // Same base, or int to float: the slot already holds the right number. Other bases either need
    // an instruction or, for bool to float, reuse the 1 or 0 as it stands.
    if (v.type.base == to || (v.type.base == Base::kInt && to == Base::kFloat)) return out;
    // int(2.7) gives 2.
    if (to == Base::kInt) return Map1(kOpTrunc, out);  // from float or bool
    if (to == Base::kBool) {
      // Anything different from zero is true, so bool(0.5) is 1.
      Value zero = ConstantValue(MakeType(Base::kFloat), {0});
      Value r = Map2(kOpNotEqual, out, zero, MakeType(Base::kBool));
      r.type = MakeType(Base::kBool);
      return r;
    }
    if (to == Base::kFloat && v.type.base == Base::kBool) return out;
    FailAt(at, "cannot convert " + v.type.Name());
  }

  // -- Built-in functions --
  Value FloatArgument(const Value& v, const Token& at, const char* name) {
    // Ints are accepted and retagged as float, so built-ins give floats: `int n = abs(-2);` is
    // refused and needs `int(abs(-2))`. Bools and arrays are not numeric and fail here.
    if (!v.type.numeric() || v.type.is_matrix()) FailAt(at, std::string(name) + " takes float values");
    Value out = v;
    out.type.base = Base::kFloat;
    return out;
  }

  Value Builtin(const std::string& name, std::vector<Value> args, const Token& at) {
    static const std::map<std::string, uint16_t> kOne = {
        {"abs", kOpAbs},     {"sign", kOpSign},       {"floor", kOpFloor},     {"ceil", kOpCeil},
        {"fract", kOpFract}, {"sqrt", kOpSqrt},       {"inversesqrt", kOpInverseSqrt},
        {"exp", kOpExp},     {"exp2", kOpExp2},       {"log", kOpLog},         {"log2", kOpLog2},
        {"sin", kOpSin},     {"cos", kOpCos},         {"tan", kOpTan},         {"asin", kOpAsin},
        {"acos", kOpAcos},   {"trunc", kOpTrunc}};
    static const std::map<std::string, uint16_t> kTwo = {{"min", kOpMin}, {"max", kOpMax}, {"pow", kOpPow},
                                                         {"mod", kOpMod}, {"step", kOpStep}};
    auto count = [&](size_t n) {
      if (args.size() != n) FailAt(at, name + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
    };
    if (auto it = kOne.find(name); it != kOne.end()) {
      count(1);
      return Map1(it->second, FloatArgument(args[0], at, name.c_str()));
    }
    if (name == "atan") {
      // One argument selects the plain arctangent; any other number has to be two.
      if (args.size() == 1) return Map1(kOpAtan, FloatArgument(args[0], at, "atan"));
      count(2);
      return Elementwise(kOpAtan2, {FloatArgument(args[0], at, "atan"), FloatArgument(args[1], at, "atan")}, at, name);
    }
    if (auto it = kTwo.find(name); it != kTwo.end()) {
      count(2);
      return Elementwise(it->second, {FloatArgument(args[0], at, name.c_str()), FloatArgument(args[1], at, name.c_str())}, at, name);
    }
    if (name == "clamp" || name == "mix" || name == "smoothstep") {
      count(3);
      std::vector<Value> f;
      for (const Value& a : args) f.push_back(FloatArgument(a, at, name.c_str()));
      return Elementwise(name == "clamp" ? kOpClamp : name == "mix" ? kOpMix : kOpSmoothstep, f, at, name);
    }
    if (name == "saturate") {
      count(1);
      Value v = FloatArgument(args[0], at, "saturate");
      return Elementwise(kOpClamp, {v, ConstantValue(MakeType(Base::kFloat), {0}), ConstantValue(MakeType(Base::kFloat), {1})}, at, name);
    }
    if (name == "dot" || name == "length" || name == "distance" || name == "normalize") {
      Value a, b;
      if (name == "dot" || name == "distance") {
        count(2);
        a = FloatArgument(args[0], at, name.c_str());
        b = FloatArgument(args[1], at, name.c_str());
        if (!(a.type == b.type)) FailAt(at, name + " takes two values of one type");
        // The difference is put in both operands, so the code below takes the square root of its
        // dot product with itself.
        if (name == "distance") a = Binary("-", a, b, at), b = a;
      } else {
        count(1);
        // length and normalize start from the value's dot product with itself. For float2(3, 4)
        // that is 25, and the root is 5.
        a = b = FloatArgument(args[0], at, name.c_str());
      }
      Value d = Dot(a, b);
      if (name == "dot") return d;
      Value len = Map1(kOpSqrt, d);
      if (name != "normalize") return len;
      return Binary("/", a, len, at);
    }
    if (name == "cross") {
      count(2);
      Value a = FloatArgument(args[0], at, "cross"), b = FloatArgument(args[1], at, "cross");
      if (!(a.type == MakeType(Base::kFloat, 3)) || !(b.type == a.type)) FailAt(at, "cross takes two float3");
      Value out;
      out.type = a.type;
      out.uniform = a.uniform && b.uniform;
      for (int i = 0; i < 3; ++i) {
        // j and k are the other two components in cyclic order. For i = 0 they are 1 and 2, which
        // gives a.y * b.z - a.z * b.y.
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        const int32_t p = NewSlot(), q = NewSlot();
        Emit(kOpMul, p, a.slots[j], b.slots[k]);
        Emit(kOpMul, q, a.slots[k], b.slots[j]);
        const int32_t d = NewSlot();
        Emit(kOpSub, d, p, q);
        out.slots.push_back(d);
      }
      return out;
    }
    if (name == "unpremul") {
      count(1);
      Value v = Convert(FloatArgument(args[0], at, "unpremul"), MakeType(Base::kFloat, 4), at);
      Value out;
      out.type = v.type;
      out.uniform = v.uniform;
      // The instruction names one input slot and one output slot and works on runs of four from
      // each, so the components are first moved into consecutive slots.
      const int32_t in = NewSlot();
      for (int c = 1; c < 4; ++c) NewSlot();
      for (int c = 0; c < 4; ++c) Emit(kOpMove, in + c, v.slots[c]);
      const int32_t first = NewSlot();
      for (int c = 1; c < 4; ++c) NewSlot();
      Emit(kOpUnpremultiply, first, in);
      for (int c = 0; c < 4; ++c) out.slots.push_back(first + c);
      return out;
    }
    if (name == "toLinearSrgb" || name == "fromLinearSrgb") {
      count(1);
      Value v = FloatArgument(args[0], at, name.c_str());
      if (!(v.type == MakeType(Base::kFloat, 3))) FailAt(at, name + " takes a half3");
      // Set as soon as the call is compiled, whether or not its branch runs, and passed on through
      // the analysis flags.
      uses_conversion_ = true;
      // Three consecutive slots for the input and, below, three for the output, since the
      // instruction names only the first of each.
      const int32_t in = NewSlot();
      NewSlot();
      NewSlot();
      for (int c = 0; c < 3; ++c) Emit(kOpMove, in + c, v.slots[c]);
      const int32_t first = NewSlot();
      NewSlot();
      NewSlot();
      Emit(name == "toLinearSrgb" ? kOpToLinearSrgb : kOpFromLinearSrgb, first, in);
      Value out;
      out.type = v.type;
      out.uniform = v.uniform;
      for (int c = 0; c < 3; ++c) out.slots.push_back(first + c);
      return out;
    }
    FailAt(at, "unknown function '" + name + "'");
  }

  Value Dot(const Value& a, const Value& b) {
    const int n = a.type.components();
    // Folds the whole sum at once, so length or distance of constants is a constant too.
    if (a.is_const && b.is_const) {
      float sum = 0;
      for (int i = 0; i < n; ++i) sum += a.values[i] * b.values[i];
      return ConstantValue(MakeType(Base::kFloat), {sum});
    }
    int32_t acc = NewSlot();
    Emit(kOpMul, acc, a.slots[0], b.slots[0]);
    // Adds one product at a time: for float3 operands, a multiply and then two multiply-adds. A
    // scalar is done after the multiply above.
    for (int i = 1; i < n; ++i) {
      const int32_t next = NewSlot();
      Emit(kOpMad, next, a.slots[i], b.slots[i], acc);
      acc = next;
    }
    Value out;
    out.type = MakeType(Base::kFloat);
    out.uniform = a.uniform && b.uniform;
    out.slots = {acc};
    return out;
  }

  // Component-wise over arguments of one vector size, scalars broadcast.
  Value Elementwise(uint16_t op, const std::vector<Value>& args, const Token& at, const std::string& name) {
    // Starts as a scalar and takes the type of the first vector met, so `max(v, 0.0)` on a float3
    // is a float3 wherever the scalar stands. Two vectors of different sizes are refused.
    Type type = MakeType(Base::kFloat);
    for (const Value& a : args) {
      if (a.type.is_vector()) {
        if (type.is_vector() && !(type == a.type)) FailAt(at, name + " takes values of one size");
        type = a.type;
      }
    }
    const int n = type.components();
    bool all_const = true, uniform = true;
    for (const Value& a : args) {
      all_const = all_const && a.is_const;
      uniform = uniform && a.uniform;
    }
    auto slot = [&](const Value& v, int i) { return v.slots.size() == 1 ? v.slots[0] : v.slots[i]; };
    auto value = [&](const Value& v, int i) { return v.values.size() == 1 ? v.values[0] : v.values[i]; };
    // Both this path and the emitting one read args[1] untested, so callers must pass at least two
    // arguments; a missing third operand is given as 0.
    if (all_const) {
      std::vector<float> values;
      for (int i = 0; i < n; ++i)
        values.push_back(Fold(op, value(args[0], i), value(args[1], i), args.size() > 2 ? value(args[2], i) : 0));
      return ConstantValue(type, values);
    }
    Value out;
    out.type = type;
    out.uniform = uniform;
    for (int i = 0; i < n; ++i) {
      const int32_t d = NewSlot();
      Emit(op, d, slot(args[0], i), slot(args[1], i), args.size() > 2 ? slot(args[2], i) : 0);
      out.slots.push_back(d);
    }
    return out;
  }

  Lexer lexer_;
  Token token_;
  int32_t kind_;
  const CompileSettings& settings_;
  CompiledProgram* out_;
  // The global scope is first and the innermost last. main adds one scope for its parameters, and
  // its block adds another.
  std::vector<std::unordered_map<std::string, Variable>> scopes_;
  std::unordered_map<uint32_t, int32_t> constants_;
  // Pairs of slot and word index, gathered while uniforms are declared and turned into
  // instructions when main starts.
  std::vector<std::pair<int32_t, int32_t>> uniform_loads_;
  int32_t slot_count_ = 0;
  int depth_ = 0;
  bool in_main_ = false, main_done_ = false;
  Type main_return_;
  // The slot of the mask for the branch being compiled, or -1 outside masked branches. Uniform
  // branches do not change it.
  int32_t branch_mask_ = -1;
  int32_t live_slot_ = -1;
  // Set at the first return under a mask and not cleared afterwards; from then on CurrentMask
  // takes live_slot_ into account.
  bool live_active_ = false;
  std::vector<int32_t> color_slots_;
  bool reads_destination_ = false, uses_conversion_ = false;
  bool returns_other_alpha_ = false, input_alpha_written_ = false;
  int passthrough_ = -2;
  bool fragment_returns_other_ = false;
};

}  // namespace

// The arithmetic of every pure operation; the interpreter and the constant folder share it.
float EvaluateOp(uint16_t op, float a, float b, float c);

// Defined out here, after EvaluateOp has been declared in the enclosing namespace. A declaration
// inside the unnamed namespace would name a different function, local to this translation unit.
float Compiler::Fold(uint16_t op, float a, float b, float c) { return EvaluateOp(op, a, b, c); }

CompileResult CompileProgram(std::string_view text, int32_t kind, const CompileSettings& settings) {
  CompileResult result;
  // Tested before the text is copied or parsed, so an oversized text costs nothing more than this
  // message.
  if (text.size() > kMaxProgramTextLength) {
    result.error = "1:1: the program text is longer than " + std::to_string(kMaxProgramTextLength) + " bytes";
    return result;
  }
  auto program = std::make_unique<CompiledProgram>();
  program->kind = kind;
  program->text = std::string(text);
  program->settings = settings;
  try {
    // The compiler writes straight into the program it is given, so after an error that program is
    // half built. It is moved into the result only on success; on failure it is destroyed and the
    // result carries the error text alone.
    Compiler compiler(text, kind, settings, program.get());
    compiler.Run();
  } catch (const CompileError& error) {
    // The format is line:column: message, for example `3:14: expected ';'`, the same as the length
    // error above.
    result.error = std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
    return result;
  }
  result.program = std::move(program);
  return result;
}

}  // namespace graphics::program
