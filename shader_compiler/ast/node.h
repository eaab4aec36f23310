/*
 * Defines the syntax tree: identifiers, expressions, attributes, statements and declarations,
 * which share a base that records program, id and source position. A node is built from the bottom
 * up: its children and lists exist first, and its constructor stores pointers to them. Expressions
 * work out their depth in the same step, so a recursive walker can check it before starting. Lists
 * live in the program's arena and nodes keep only a pointer and a size. Apart from AstIfStatement,
 * the constructors store the pointers they get without checking them, so optional parts have to be
 * tested by the reader.
 */
#ifndef SHADER_COMPILER_AST_NODE_H_
#define SHADER_COMPILER_AST_NODE_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/core/castable.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/core/symbol.h"

namespace shc {

// Forward declarations are enough for the list types below, which hold only pointers to these
// classes.
class ProgramBuilder;
class AstAttribute;
class AstExpression;
class AstStatement;
class AstIdentifier;

// The identity a ProgramBuilder stamps on each node it creates; nothing else can make one, so
// nodes exist only inside their program's arena.
class NodeIdentity {
 public:
  uint32_t program_id() const { return program_id_; }
  uint64_t node_id() const { return node_id_; }

 private:
  // ProgramBuilder alone reaches the private constructor. Copying stays public, which lets an
  // identity pass by value through a chain of base constructors.
  friend class ProgramBuilder;
  NodeIdentity(uint32_t program_id, uint64_t node_id) : program_id_(program_id), node_id_(node_id) {}
  uint32_t program_id_;
  // Wider than the field AstNode keeps it in, so the value has to fit in 32 bits by the time a
  // node is made.
  uint64_t node_id_;
};

// Lists collected by the parser and handed to a node's creation, which takes them over.
using ExpressionList = InlineVector<const AstExpression*, 8>;
using StatementList = InlineVector<const AstStatement*, 8>;
using AttributeList = InlineVector<const AstAttribute*, 4>;
using AttributeArgumentList = InlineVector<const AstExpression*, 2>;

// A list as a node keeps it: the items sit in the program's node arena, where the builder copies
// the list it is given when it makes the node, and the node holds only where they are.
template <typename T>
class NodeList {
 public:
  NodeList() = default;
  // Takes no ownership and copies no items. The array must live as long as any copy of the list,
  // since copies share it.
  NodeList(const T* data, size_t size) : data_(data), size_(size) {}

  std::span<const T> Span() const { return {data_, size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Has no bounds check; i must be below size().
  const T& operator[](size_t i) const { return data_[i]; }
  const T* begin() const { return data_; }
  // For an empty list both ends are the same pointer, possibly null, so a range-for runs zero
  // times.
  const T* end() const { return data_ + size_; }

 private:
  // Null with size 0 is the state of a default-constructed list, which nodes use to mean no items.
  const T* data_ = nullptr;
  size_t size_ = 0;
};

// The form a node keeps a list of the parser's kind `List` in.
template <typename List>
using NodeListOf = NodeList<typename List::value_type>;

// The base of every syntax-tree node: immutable after creation, owned by its program.
class AstNode : public Castable<AstNode, CastableObject> {
  // The arguments repeat the class and base given to Castable; each node class keeps the two in
  // step.
  SHC_CLASS_INFO(AstNode, CastableObject);

 public:
  // Nodes that refer to each other are expected to share this value, which is what the checks in
  // AstIfStatement compare.
  uint32_t program_id() const { return program_id_; }
  // Widened back to 64 bits, to match NodeIdentity, although the node stores 32.
  uint64_t node_id() const { return node_id_; }
  // Unpacks a new Source on each call and returns it by value; packed_source() is the cheaper
  // choice when the position only goes into another node.
  Source source() const { return source_.Unpack(); }
  // The source as the node keeps it, for making other nodes from it without a round trip.
  const PackedSource& packed_source() const { return source_; }

 protected:
  // Protected, so a node always comes from a derived class. The identity itself is not kept: its
  // two numbers are stored as two 32-bit fields.
  AstNode(NodeIdentity identity, const PackedSource& source)
      : node_id_(static_cast<uint32_t>(identity.node_id())), program_id_(identity.program_id()), source_(source) {}

 private:
  // 32 bits hold every id: the builder refuses to number a node past UINT32_MAX, a count that
  // no program reaches before memory runs out (each node takes at least 48 bytes).
  uint32_t node_id_;
  uint32_t program_id_;
  PackedSource source_;  // 32-bit lines and columns keep a node small
};

// Declares the constructor every node class forwards to its base.
#define SHC_AST_BASE(Class, Base)                                                       \
  SHC_CLASS_INFO(Class, Base);                                                          \
                                                                                        \
 protected:                                                                             \
  Class(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}   \
                                                                                        \
 public:

// --- Identifiers ----------------------------------------------------------------------------

class AstIdentifier : public Castable<AstIdentifier, AstNode> {
  // This class is not final because AstTemplatedIdentifier extends it, so a cast to AstIdentifier
  // also accepts names with template arguments.
  SHC_CLASS_INFO(AstIdentifier, AstNode);

 public:
  // Castable here names the direct base, Castable<AstIdentifier, AstNode>, which passes the
  // identity and source on to AstNode. The constructors below use the same pattern.
  AstIdentifier(NodeIdentity identity, const PackedSource& source, Symbol symbol)
      : Castable(identity, source), symbol_(symbol) {}
  Symbol symbol() const { return symbol_; }
  // The depth of the deepest template argument (0 without arguments).
  uint32_t argument_depth() const { return argument_depth_; }

 protected:
  // Protected rather than private because AstTemplatedIdentifier raises it in its constructor. A
  // plain name leaves it at 0.
  uint32_t argument_depth_ = 0;

 private:
  Symbol symbol_;
};

// A name with template arguments, such as `vec3<f32>`. The arguments are expressions, so types
// nest through them: `array<vec3<f32>, 4>` has a type and a literal as its two arguments.
class AstTemplatedIdentifier final : public Castable<AstTemplatedIdentifier, AstIdentifier> {
  SHC_CLASS_INFO(AstTemplatedIdentifier, AstIdentifier);

 public:
  // Defined further down, after AstExpression, because it reads the depth of the arguments.
  AstTemplatedIdentifier(NodeIdentity identity, const PackedSource& source, Symbol symbol, NodeListOf<ExpressionList> arguments);
  std::span<const AstExpression* const> arguments() const { return arguments_.Span(); }

 private:
  NodeListOf<ExpressionList> arguments_;
};

// --- Expressions ----------------------------------------------------------------------------

// Expressions know their depth (1 for a leaf, one more than the deepest operand otherwise), so that
// code walking them recursively can refuse a tree deeper than it can walk before it starts.
class AstExpression : public Castable<AstExpression, AstNode> {
  // The macro ends with `public:`, so the members that follow it are public, while the constructor
  // it declares is protected and leaves creation to derived classes.
  SHC_AST_BASE(AstExpression, AstNode)

  uint32_t depth() const { return depth_; }

 protected:
  // Sets the depth from the operands (null ones are skipped).
  void SetDepthFrom(std::initializer_list<const AstExpression*> operands) {
    // Only ever raises the depth, so a constructor may call this several times, in any order, and
    // end with the same result as one call with all operands.
    for (const AstExpression* e : operands) AddOperandDepth(e);
  }
  // Takes a depth instead of a node for the case where the operand is not an expression:
  // AstIdentifierExpression passes the argument depth of its identifier.
  void AddOperandDepth(uint32_t operand_depth) {
    // From depth 1, an operand of depth 2 raises it to 3, and a further operand of depth 1 changes
    // nothing. The value sticks at UINT32_MAX because wrapping to 0 would make a huge tree look
    // shallow.
    if (operand_depth >= depth_) depth_ = operand_depth == UINT32_MAX ? UINT32_MAX : operand_depth + 1;
  }

 private:
  // Private, so derived classes cannot pick this overload and go through SetDepthFrom, even for
  // one operand.
  void AddOperandDepth(const AstExpression* e) {
    if (e) AddOperandDepth(e->depth_);
  }
  // Starts at 1, the depth of a leaf, so literals and the phony expression need no code for it.
  uint32_t depth_ = 1;
};

// The deepest expression tree the parser accepts and the printer and clone context walk. Chains of
// binary operators and accessors are built without recursion, so only this bounds the tree.
inline constexpr uint32_t kMaxExpressionDepth = 2048;

// Also the form of every type written in the source: `f32`, `vec3<f32>`, `array<T, 4>`, a
// structure or alias name.
class AstIdentifierExpression final : public Castable<AstIdentifierExpression, AstExpression> {
  // Declared as an expression so that types, variables and functions share one form in the tree.
  // What a name refers to is not recorded here.
  SHC_CLASS_INFO(AstIdentifierExpression, AstExpression);

 public:
  AstIdentifierExpression(NodeIdentity identity, const PackedSource& source, const AstIdentifier* identifier);
  const AstIdentifier* identifier() const { return identifier_; }

 private:
  // The template arguments hang from this identifier, not from the expression, so a walker has to
  // go through it to reach them.
  const AstIdentifier* identifier_;
};

// One node serves all the operators in BinaryOp, including the short-circuit ones, which a
// consumer has to tell apart with IsShortCircuit.
class AstBinaryExpression final : public Castable<AstBinaryExpression, AstExpression> {
  SHC_CLASS_INFO(AstBinaryExpression, AstExpression);

 public:
  AstBinaryExpression(NodeIdentity identity, const PackedSource& source, BinaryOp op, const AstExpression* lhs,
                      const AstExpression* rhs)
      : Castable(identity, source), op_(op), lhs_(lhs), rhs_(rhs) {
    // A chain that groups to the left grows by one level per operator: in `a + b + c` the inner
    // sum has depth 2 and the outer one 3. That is how a flat-looking source line can reach
    // kMaxExpressionDepth.
    SetDepthFrom({lhs, rhs});
  }
  BinaryOp op() const { return op_; }
  const AstExpression* lhs() const { return lhs_; }
  const AstExpression* rhs() const { return rhs_; }

 private:
  BinaryOp op_;
  const AstExpression* lhs_;
  const AstExpression* rhs_;
};

// Includes the pointer operators `&` and `*` next to the arithmetic and logical ones, so an
// operand may denote a memory location and not just a value.
class AstUnaryOpExpression final : public Castable<AstUnaryOpExpression, AstExpression> {
  SHC_CLASS_INFO(AstUnaryOpExpression, AstExpression);

 public:
  AstUnaryOpExpression(NodeIdentity identity, const PackedSource& source, UnaryOp op, const AstExpression* operand)
      : Castable(identity, source), op_(op), operand_(operand) {
    // Each prefix operator adds a level, so `!!a` has depth 3.
    SetDepthFrom({operand});
  }
  UnaryOp op() const { return op_; }
  const AstExpression* operand() const { return operand_; }

 private:
  UnaryOp op_;
  const AstExpression* operand_;
};

// Has a node of its own because it carries a target type beside its operand.
class AstBitcastExpression final : public Castable<AstBitcastExpression, AstExpression> {
  SHC_CLASS_INFO(AstBitcastExpression, AstExpression);

 public:
  AstBitcastExpression(NodeIdentity identity, const PackedSource& source, const AstExpression* type,
                       const AstExpression* operand)
      : Castable(identity, source), type_(type), operand_(operand) {
    // The type counts as an operand, since walkers descend into it as well:
    // `bitcast<vec2<f32>>(x)` has a type of depth 2 and so a depth of 3.
    SetDepthFrom({type, operand});
  }
  const AstExpression* type() const { return type_; }
  const AstExpression* operand() const { return operand_; }

 private:
  const AstExpression* type_;
  const AstExpression* operand_;
};

// Covers calls of functions and value constructions such as `vec3<f32>(x)`; the tree does not tell
// them apart, as both have an identifier as target.
class AstCallExpression final : public Castable<AstCallExpression, AstExpression> {
  SHC_CLASS_INFO(AstCallExpression, AstExpression);

 public:
  AstCallExpression(NodeIdentity identity, const PackedSource& source, const AstIdentifierExpression* target,
                    NodeListOf<ExpressionList> arguments)
      : Castable(identity, source), target_(target), arguments_(std::move(arguments)) {
    // A templated target already has depth: in `vec3<f32>(x)` the target has 2, which gives the
    // call 3 although its argument is a leaf.
    SetDepthFrom({target});
    // Reads the member and not the parameter, which has been handed over with std::move.
    // One-element lists are used because the overload that takes a single expression is private to
    // AstExpression.
    for (size_t i = 0; i < arguments_.size(); ++i) SetDepthFrom({arguments_[i]});
  }
  const AstIdentifierExpression* target() const { return target_; }
  std::span<const AstExpression* const> arguments() const { return arguments_.Span(); }

 private:
  const AstIdentifierExpression* target_;
  NodeListOf<ExpressionList> arguments_;
};

// The shared base of `a[i]` and `a.b`. Code that follows an access chain to its root can cast to
// this class and step through object() until the cast fails.
class AstAccessorExpression : public Castable<AstAccessorExpression, AstExpression> {
  SHC_CLASS_INFO(AstAccessorExpression, AstExpression);

 public:
  const AstExpression* object() const { return object_; }

 protected:
  AstAccessorExpression(NodeIdentity identity, const PackedSource& source, const AstExpression* object)
      : Castable(identity, source), object_(object) {
    // Runs before the derived constructor's body, which may then raise the depth further.
    SetDepthFrom({object});
  }

 private:
  const AstExpression* object_;
};

// Adds the index to what the base keeps. The index can be any expression, so both branches of the
// node may be deep.
class AstIndexAccessorExpression final : public Castable<AstIndexAccessorExpression, AstAccessorExpression> {
  SHC_CLASS_INFO(AstIndexAccessorExpression, AstAccessorExpression);

 public:
  AstIndexAccessorExpression(NodeIdentity identity, const PackedSource& source, const AstExpression* object,
                             const AstExpression* index)
      : Castable(identity, source, object), index_(index) {
    // Adds to the depth already set from the object: `a[i + 1]` is 2 after the base constructor
    // and 3 after this call.
    SetDepthFrom({index});
  }
  const AstExpression* index() const { return index_; }

 private:
  const AstExpression* index_;
};

// The part after the dot is an identifier and not an expression, so it is not resolved as a
// variable name would be. The depth comes from the object alone: `a.b.c` has depth 3.
class AstMemberAccessorExpression final : public Castable<AstMemberAccessorExpression, AstAccessorExpression> {
  SHC_CLASS_INFO(AstMemberAccessorExpression, AstAccessorExpression);

 public:
  AstMemberAccessorExpression(NodeIdentity identity, const PackedSource& source, const AstExpression* object,
                              const AstIdentifier* member)
      : Castable(identity, source, object), member_(member) {}
  const AstIdentifier* member() const { return member_; }

 private:
  const AstIdentifier* member_;
};

// Keeps the deepest argument's depth without adding a level; AstIdentifierExpression adds it when
// it wraps the identifier.
inline AstTemplatedIdentifier::AstTemplatedIdentifier(NodeIdentity identity, const PackedSource& source, Symbol symbol,
                                                     NodeListOf<ExpressionList> arguments)
    : Castable(identity, source, symbol), arguments_(std::move(arguments)) {
  for (size_t i = 0; i < arguments_.size(); ++i) {
    // Null arguments are skipped here, as SetDepthFrom skips null operands. For `array<vec3<f32>,
    // 4>` the arguments have depths 2 and 1, so the result is 2.
    if (arguments_[i] && arguments_[i]->depth() > argument_depth_) argument_depth_ = arguments_[i]->depth();
  }
}

inline AstIdentifierExpression::AstIdentifierExpression(NodeIdentity identity, const PackedSource& source,
                                                       const AstIdentifier* identifier)
    : Castable(identity, source), identifier_(identifier) {
  // A templated name is one deeper than its deepest argument: `vec3<f32>` has argument depth 1 and
  // becomes 2. A plain name stays a leaf, and a null identifier is tolerated.
  if (identifier && identifier->argument_depth() > 0) AddOperandDepth(identifier->argument_depth());
}

// Stands for the `_` on the left of an assignment. It carries no data: its class is the whole
// message, so code that handles assignments has to test for it before treating the left side as a
// location.
class AstPhonyExpression final : public Castable<AstPhonyExpression, AstExpression> {
  SHC_CLASS_INFO(AstPhonyExpression, AstExpression);

 public:
  AstPhonyExpression(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
};

// Exists so that a single cast can recognise a literal of any kind; the value is found in the
// derived classes.
class AstLiteralExpression : public Castable<AstLiteralExpression, AstExpression> {
  SHC_AST_BASE(AstLiteralExpression, AstExpression)
};

// Booleans have no suffix and a single type, so the value says everything.
class AstBoolLiteral final : public Castable<AstBoolLiteral, AstLiteralExpression> {
  SHC_CLASS_INFO(AstBoolLiteral, AstLiteralExpression);

 public:
  AstBoolLiteral(NodeIdentity identity, const PackedSource& source, bool value) : Castable(identity, source), value_(value) {}
  bool value() const { return value_; }

 private:
  bool value_;
};

// The value is kept as 64 bits whatever the suffix, and its range is not checked here: that a
// value fits a 32-bit type must be ensured elsewhere.
class AstIntLiteral final : public Castable<AstIntLiteral, AstLiteralExpression> {
  SHC_CLASS_INFO(AstIntLiteral, AstLiteralExpression);

 public:
  AstIntLiteral(NodeIdentity identity, const PackedSource& source, int64_t value, IntSuffix suffix)
      : Castable(identity, source), suffix_(suffix), value_(value) {}
  int64_t value() const { return value_; }
  IntSuffix suffix() const { return suffix_; }

 private:
  IntSuffix suffix_;  // first: it fills the 4 bytes after the expression's depth
  int64_t value_;
};

// The value is a double even with an `f` or `h` suffix, so the stored number is not necessarily
// one that the target type can represent.
class AstFloatLiteral final : public Castable<AstFloatLiteral, AstLiteralExpression> {
  SHC_CLASS_INFO(AstFloatLiteral, AstLiteralExpression);

 public:
  AstFloatLiteral(NodeIdentity identity, const PackedSource& source, double value, FloatSuffix suffix)
      : Castable(identity, source), suffix_(suffix), value_(value) {}
  double value() const { return value_; }
  FloatSuffix suffix() const { return suffix_; }

 private:
  FloatSuffix suffix_;  // first: it fills the 4 bytes after the expression's depth
  double value_;
};

// --- Attributes -----------------------------------------------------------------------------

class AstAttribute : public Castable<AstAttribute, AstNode> {
  // Attributes are nodes, so each has its own source position for messages. Code that looks for
  // one searches a node's attribute list and casts to the class it needs.
  SHC_CLASS_INFO(AstAttribute, AstNode);

 public:
  // The name as written after `@`.
  virtual std::string_view Name() const = 0;

 protected:
  // The class is abstract through Name(), so only the derived attributes can be created.
  AstAttribute(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
};

// Generates a whole node class for an attribute with one argument. The text ends without a
// semicolon, so each use supplies it. The argument stays an unevaluated expression, which allows
// `@binding(N + 1)` with a constant N.
#define SHC_ONE_EXPRESSION_ATTRIBUTE(Class, text)                                        \
  class Class final : public Castable<Class, AstAttribute> {                             \
    SHC_CLASS_INFO(Class, AstAttribute);                                                 \
                                                                                         \
   public:                                                                               \
    Class(NodeIdentity identity, const PackedSource& source, const AstExpression* expression) \
        : Castable(identity, source), expression_(expression) {}                        \
    const AstExpression* expression() const { return expression_; }                     \
    std::string_view Name() const override { return text; }                             \
                                                                                         \
   private:                                                                              \
    const AstExpression* expression_;                                                    \
  }

SHC_ONE_EXPRESSION_ATTRIBUTE(AstBindingAttribute, "binding");
SHC_ONE_EXPRESSION_ATTRIBUTE(AstGroupAttribute, "group");
SHC_ONE_EXPRESSION_ATTRIBUTE(AstLocationAttribute, "location");
SHC_ONE_EXPRESSION_ATTRIBUTE(AstIndexAttribute, "index");
// The argument is an expression like the others, so turning it into a BuiltinValue is left to the
// code that reads the attribute.
SHC_ONE_EXPRESSION_ATTRIBUTE(AstBuiltinAttribute, "builtin");
SHC_ONE_EXPRESSION_ATTRIBUTE(AstIdAttribute, "id");
SHC_ONE_EXPRESSION_ATTRIBUTE(AstMemberAlignAttribute, "align");
SHC_ONE_EXPRESSION_ATTRIBUTE(AstMemberSizeAttribute, "size");
// Added by the compiler's own transforms, never by the parser.
SHC_ONE_EXPRESSION_ATTRIBUTE(AstMemberOffsetAttribute, "offset");
#undef SHC_ONE_EXPRESSION_ATTRIBUTE

// Keeps both arguments as expressions and not as InterpolationType and InterpolationSampling
// values. `@interpolate(flat)` has a type and a null sampling.
class AstInterpolateAttribute final : public Castable<AstInterpolateAttribute, AstAttribute> {
  SHC_CLASS_INFO(AstInterpolateAttribute, AstAttribute);

 public:
  AstInterpolateAttribute(NodeIdentity identity, const PackedSource& source, const AstExpression* type,
                          const AstExpression* sampling)
      : Castable(identity, source), type_(type), sampling_(sampling) {}
  const AstExpression* type() const { return type_; }
  const AstExpression* sampling() const { return sampling_; }  // may be null
  std::string_view Name() const override { return "interpolate"; }

 private:
  const AstExpression* type_;
  const AstExpression* sampling_;
};

// The three sizes keep their order: `@workgroup_size(8, 4)` gives x = 8, y = 4 and a null z. A
// null is kept as it is, so the reader has to supply the size of 1 that WGSL gives an omitted
// dimension.
class AstWorkgroupAttribute final : public Castable<AstWorkgroupAttribute, AstAttribute> {
  SHC_CLASS_INFO(AstWorkgroupAttribute, AstAttribute);

 public:
  AstWorkgroupAttribute(NodeIdentity identity, const PackedSource& source, const AstExpression* x, const AstExpression* y,
                        const AstExpression* z)
      : Castable(identity, source), x_(x), y_(y), z_(z) {}
  const AstExpression* x() const { return x_; }
  const AstExpression* y() const { return y_; }  // may be null
  const AstExpression* z() const { return z_; }  // may be null
  std::string_view Name() const override { return "workgroup_size"; }

 private:
  const AstExpression* x_;
  const AstExpression* y_;
  const AstExpression* z_;
};

// One class serves the three stages, so finding an entry point's stage takes one cast and then
// stage().
class AstStageAttribute final : public Castable<AstStageAttribute, AstAttribute> {
  SHC_CLASS_INFO(AstStageAttribute, AstAttribute);

 public:
  AstStageAttribute(NodeIdentity identity, const PackedSource& source, PipelineStage stage)
      : Castable(identity, source), stage_(stage) {}
  PipelineStage stage() const { return stage_; }
  // The attribute is spelled as the stage itself, `@vertex` for example, so the name is looked up
  // instead of being fixed for the class.
  std::string_view Name() const override { return PipelineStageName(stage_); }

 private:
  PipelineStage stage_;
};

// Has no argument; its presence in an attribute list is the whole information.
class AstInvariantAttribute final : public Castable<AstInvariantAttribute, AstAttribute> {
  SHC_CLASS_INFO(AstInvariantAttribute, AstAttribute);

 public:
  AstInvariantAttribute(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
  std::string_view Name() const override { return "invariant"; }
};

// A marker without arguments, placed on functions whose result a caller may not ignore.
class AstMustUseAttribute final : public Castable<AstMustUseAttribute, AstAttribute> {
  SHC_CLASS_INFO(AstMustUseAttribute, AstAttribute);

 public:
  AstMustUseAttribute(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
  std::string_view Name() const override { return "must_use"; }
};

// The attribute counterpart of AstDiagnosticDirective, with the same DiagnosticControl, so both
// can be handled by the same code.
class AstDiagnosticAttribute final : public Castable<AstDiagnosticAttribute, AstAttribute> {
  SHC_CLASS_INFO(AstDiagnosticAttribute, AstAttribute);

 public:
  // The control is taken by value and moved in because it holds strings, which the node then keeps
  // itself and not as an arena list.
  AstDiagnosticAttribute(NodeIdentity identity, const PackedSource& source, DiagnosticControl control)
      : Castable(identity, source), control_(std::move(control)) {}
  const DiagnosticControl& control() const { return control_; }
  std::string_view Name() const override { return "diagnostic"; }

 private:
  DiagnosticControl control_;
};

// Added by transforms: the explicit stride of an array type.
class AstStrideAttribute final : public Castable<AstStrideAttribute, AstAttribute> {
  SHC_CLASS_INFO(AstStrideAttribute, AstAttribute);

 public:
  AstStrideAttribute(NodeIdentity identity, const PackedSource& source, uint32_t stride)
      : Castable(identity, source), stride_(stride) {}
  // A plain number where the parsed attributes hold expressions, since a transform already knows
  // the value.
  uint32_t stride() const { return stride_; }
  std::string_view Name() const override { return "stride"; }

 private:
  uint32_t stride_;
};

// The base of attributes that only the compiler's transforms make and read.
class AstInternalAttribute : public Castable<AstInternalAttribute, AstAttribute> {
  SHC_CLASS_INFO(AstInternalAttribute, AstAttribute);

 public:
  // The same text for both internal attributes below, so Name() cannot tell them apart; use
  // InternalName() or a cast.
  std::string_view Name() const override { return "internal"; }
  // Returns a string by value because a derived class may have to build it, as
  // AstValidationWaiverAttribute does.
  virtual std::string InternalName() const = 0;
  // The module-scope declarations the attribute names: they come before the declaration it marks.
  virtual std::vector<Symbol> NamedDeclarations() const { return {}; }

 protected:
  AstInternalAttribute(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
};

// Which validator rule a waiver attribute switches off for its declaration.
enum class ValidationWaiverKind : uint32_t {
  // The number appears in the attribute's internal name, so renumbering changes those names.
  kFunctionWithoutBody = 0,
  kBindingPointCollision = 1,
  kAddressSpace = 2,
  kEntryPointIo = 3,
  kParameter = 4,
  kStructMemberStride = 5,
  kPointerArgumentRoot = 6,
  kPointerAlias = 7,
  kStructMemberCount = 8,
};

// Attached by transforms to declarations whose generated form one validator rule would refuse.
class AstValidationWaiverAttribute final : public Castable<AstValidationWaiverAttribute, AstInternalAttribute> {
  SHC_CLASS_INFO(AstValidationWaiverAttribute, AstInternalAttribute);

 public:
  AstValidationWaiverAttribute(NodeIdentity identity, const PackedSource& source, ValidationWaiverKind kind)
      : Castable(identity, source), kind_(kind) {}
  ValidationWaiverKind kind() const { return kind_; }
  // Appends the kind's number: kStructMemberStride gives "waive_validation_5".
  std::string InternalName() const override { return "waive_validation_" + std::to_string(static_cast<uint32_t>(kind_)); }

 private:
  ValidationWaiverKind kind_;
};

// Marks a structure that exists only as the block of a buffer variable (uniform, storage or push
// constant); the writers declare it with that variable.
class AstBufferBlockAttribute final : public Castable<AstBufferBlockAttribute, AstInternalAttribute> {
  SHC_CLASS_INFO(AstBufferBlockAttribute, AstInternalAttribute);

 public:
  // Takes nothing but position and identity, as the mark itself is the information; the variable
  // is not recorded here.
  AstBufferBlockAttribute(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
  std::string InternalName() const override { return "buffer_block"; }
};

// --- Statements -----------------------------------------------------------------------------

class AstStatement : public Castable<AstStatement, AstNode> {
  // Statements carry no depth, unlike expressions, so kMaxExpressionDepth says nothing about how
  // deeply blocks nest.
  SHC_AST_BASE(AstStatement, AstNode)
};

// Serves as the body of functions, loops, branches and cases, and also as a statement of its own.
// Its statements keep their source order, and an empty block has an empty list.
class AstBlockStatement final : public Castable<AstBlockStatement, AstStatement> {
  SHC_CLASS_INFO(AstBlockStatement, AstStatement);

 public:
  // Moving a NodeList only copies its pointer and size, so no statement is touched here.
  AstBlockStatement(NodeIdentity identity, const PackedSource& source, NodeListOf<StatementList> statements, NodeListOf<AttributeList> attributes)
      : Castable(identity, source), statements_(std::move(statements)), attributes_(std::move(attributes)) {}
  std::span<const AstStatement* const> statements() const { return statements_.Span(); }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }

 private:
  NodeListOf<StatementList> statements_;
  NodeListOf<AttributeList> attributes_;
};

// Lets a call stand where a statement is needed. The member type admits only a call, so no other
// expression can be used as a statement through it.
class AstCallStatement final : public Castable<AstCallStatement, AstStatement> {
  SHC_CLASS_INFO(AstCallStatement, AstStatement);

 public:
  AstCallStatement(NodeIdentity identity, const PackedSource& source, const AstCallExpression* call)
      : Castable(identity, source), call_(call) {}
  const AstCallExpression* call() const { return call_; }

 private:
  const AstCallExpression* call_;
};

// Declared ahead because the statement below points to a variable, while the variable classes come
// later with the declarations.
class AstVariable;

// Wraps a local declaration so that it can sit in a statement list, since AstVariable is not a
// statement. At module scope a variable is added to the module without this wrapper.
class AstVariableDeclStatement final : public Castable<AstVariableDeclStatement, AstStatement> {
  SHC_CLASS_INFO(AstVariableDeclStatement, AstStatement);

 public:
  AstVariableDeclStatement(NodeIdentity identity, const PackedSource& source, const AstVariable* variable)
      : Castable(identity, source), variable_(variable) {}
  const AstVariable* variable() const { return variable_; }

 private:
  const AstVariable* variable_;
};

// Fragment shaders use this to drop the current fragment. It holds nothing, so a cast is all that
// is needed to recognise it.
class AstDiscardStatement final : public Castable<AstDiscardStatement, AstStatement> {
  SHC_CLASS_INFO(AstDiscardStatement, AstStatement);

 public:
  AstDiscardStatement(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
};

// The endless `loop`, left by a break, a return or a `break if`. The body and the continuing block
// have the same type, so swapping them in a constructor call would compile.
class AstLoopStatement final : public Castable<AstLoopStatement, AstStatement> {
  SHC_CLASS_INFO(AstLoopStatement, AstStatement);

 public:
  AstLoopStatement(NodeIdentity identity, const PackedSource& source, const AstBlockStatement* body,
                   const AstBlockStatement* continuing, NodeListOf<AttributeList> attributes)
      : Castable(identity, source), body_(body), continuing_(continuing), attributes_(std::move(attributes)) {}
  const AstBlockStatement* body() const { return body_; }
  // Kept apart from the body because `continue` jumps to it; code moved from one to the other
  // would run at different times.
  const AstBlockStatement* continuing() const { return continuing_; }  // may be null
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }

 private:
  const AstBlockStatement* body_;
  const AstBlockStatement* continuing_;
  NodeListOf<AttributeList> attributes_;
};

// In `for (var i = 0; i < 4; i++)` the initializer is an AstVariableDeclStatement, the condition
// an AstBinaryExpression and the continuing part an AstIncrementDecrementStatement. `for (;;)`
// leaves all three null.
class AstForLoopStatement final : public Castable<AstForLoopStatement, AstStatement> {
  SHC_CLASS_INFO(AstForLoopStatement, AstStatement);

 public:
  // The continuing part comes before the body here, while AstLoopStatement takes the body first.
  AstForLoopStatement(NodeIdentity identity, const PackedSource& source, const AstStatement* initializer,
                      const AstExpression* condition, const AstStatement* continuing, const AstBlockStatement* body,
                      NodeListOf<AttributeList> attributes)
      : Castable(identity, source), initializer_(initializer), condition_(condition), continuing_(continuing),
        body_(body), attributes_(std::move(attributes)) {}
  const AstStatement* initializer() const { return initializer_; }  // may be null
  // Null means no test at all, so the loop runs until something inside leaves it.
  const AstExpression* condition() const { return condition_; }     // may be null
  const AstStatement* continuing() const { return continuing_; }    // may be null
  const AstBlockStatement* body() const { return body_; }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }

 private:
  const AstStatement* initializer_;
  const AstExpression* condition_;
  const AstStatement* continuing_;
  const AstBlockStatement* body_;
  NodeListOf<AttributeList> attributes_;
};

// One selector of a case clause; a null expression is `default`.
class AstCaseSelector final : public Castable<AstCaseSelector, AstNode> {
  SHC_CLASS_INFO(AstCaseSelector, AstNode);

 public:
  AstCaseSelector(NodeIdentity identity, const PackedSource& source, const AstExpression* expression)
      : Castable(identity, source), expression_(expression) {}
  const AstExpression* expression() const { return expression_; }
  // Null carries meaning in this class, so a value expression that went missing would be taken for
  // `default`.
  bool IsDefault() const { return expression_ == nullptr; }

 private:
  const AstExpression* expression_;
};

using CaseSelectorList = InlineVector<const AstCaseSelector*, 4>;

// One clause with all its selectors: `case 1, 2, default: { }` has three selectors and one body.
// The language has no fall-through, so each clause stands alone.
class AstCaseStatement final : public Castable<AstCaseStatement, AstStatement> {
  SHC_CLASS_INFO(AstCaseStatement, AstStatement);

 public:
  AstCaseStatement(NodeIdentity identity, const PackedSource& source, NodeListOf<CaseSelectorList> selectors,
                   const AstBlockStatement* body)
      : Castable(identity, source), selectors_(std::move(selectors)), body_(body) {}
  std::span<const AstCaseSelector* const> selectors() const { return selectors_.Span(); }
  const AstBlockStatement* body() const { return body_; }
  bool ContainsDefault() const {
    for (const AstCaseSelector* selector : selectors_) {
      // Stops at the first match, and `default` may stand at any place among the selectors. The
      // selector pointers must not be null.
      if (selector->IsDefault()) return true;
    }
    return false;
  }

 private:
  NodeListOf<CaseSelectorList> selectors_;
  const AstBlockStatement* body_;
};

using CaseStatementList = InlineVector<const AstCaseStatement*, 8>;

// Clauses keep their source order, and the one with `default` need not be the last, so use
// ContainsDefault() to find it.
class AstSwitchStatement final : public Castable<AstSwitchStatement, AstStatement> {
  SHC_CLASS_INFO(AstSwitchStatement, AstStatement);

 public:
  // Both attribute lists have the same type, so the compiler does not notice if they are swapped:
  // the first belongs to the statement, the second to the braces around the cases.
  AstSwitchStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* selector,
                     NodeListOf<CaseStatementList> cases, NodeListOf<AttributeList> attributes, NodeListOf<AttributeList> body_attributes)
      : Castable(identity, source), selector_(selector), cases_(std::move(cases)), attributes_(std::move(attributes)),
        body_attributes_(std::move(body_attributes)) {}
  const AstExpression* selector() const { return selector_; }
  std::span<const AstCaseStatement* const> cases() const { return cases_.Span(); }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }
  std::span<const AstAttribute* const> body_attributes() const { return body_attributes_.Span(); }

 private:
  const AstExpression* selector_;
  NodeListOf<CaseStatementList> cases_;
  NodeListOf<AttributeList> attributes_;
  NodeListOf<AttributeList> body_attributes_;
};

// An `else if` is a nested if held by the else pointer: `if a {} else if b {} else {}` is an if on
// a, whose else is an if on b, whose else is a block. A long chain is therefore a deep tree.
class AstIfStatement final : public Castable<AstIfStatement, AstStatement> {
  SHC_CLASS_INFO(AstIfStatement, AstStatement);

 public:
  // Checks its parts (each failure an internal error, after which creation goes on): a condition and a
  // body, an else branch that is an if or a block, no null attribute, all of this node's program.
  AstIfStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* condition,
                 const AstBlockStatement* body, const AstStatement* else_statement, NodeListOf<AttributeList> attributes);
  const AstExpression* condition() const { return condition_; }
  const AstBlockStatement* body() const { return body_; }
  // Null, an AstIfStatement (`else if`) or an AstBlockStatement.
  const AstStatement* else_statement() const { return else_; }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }

 private:
  const AstExpression* condition_;
  const AstBlockStatement* body_;
  // Wider in type than the two classes allowed, so the constructor checks at run time what the
  // type does not express.
  const AstStatement* else_;
  NodeListOf<AttributeList> attributes_;
};

// Unlike in the for loop, neither the condition nor the body is marked as optional. The condition
// is tested before each pass, so the body may not run at all.
class AstWhileStatement final : public Castable<AstWhileStatement, AstStatement> {
  SHC_CLASS_INFO(AstWhileStatement, AstStatement);

 public:
  AstWhileStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* condition,
                    const AstBlockStatement* body, NodeListOf<AttributeList> attributes)
      : Castable(identity, source), condition_(condition), body_(body), attributes_(std::move(attributes)) {}
  const AstExpression* condition() const { return condition_; }
  const AstBlockStatement* body() const { return body_; }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }

 private:
  const AstExpression* condition_;
  const AstBlockStatement* body_;
  NodeListOf<AttributeList> attributes_;
};

class AstReturnStatement final : public Castable<AstReturnStatement, AstStatement> {
  SHC_CLASS_INFO(AstReturnStatement, AstStatement);

 public:
  AstReturnStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* value)
      : Castable(identity, source), value_(value) {}
  // `return;` has null here. The statement does not know its function, so matching the value with
  // the return type needs the enclosing AstFunction.
  const AstExpression* value() const { return value_; }  // may be null

 private:
  const AstExpression* value_;
};

// Does not record what it leaves; a walker has to track the enclosing loop or switch itself.
class AstBreakStatement final : public Castable<AstBreakStatement, AstStatement> {
  SHC_CLASS_INFO(AstBreakStatement, AstStatement);

 public:
  AstBreakStatement(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
};

// WGSL allows `break if` only as the last statement of a continuing block, so a transform that
// appends statements to such a block has to put them before it.
class AstBreakIfStatement final : public Castable<AstBreakIfStatement, AstStatement> {
  SHC_CLASS_INFO(AstBreakIfStatement, AstStatement);

 public:
  AstBreakIfStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* condition)
      : Castable(identity, source), condition_(condition) {}
  const AstExpression* condition() const { return condition_; }

 private:
  const AstExpression* condition_;
};

// Goes to the continuing part of the nearest loop, passing over any switch in between, whereas a
// break would stop at that switch.
class AstContinueStatement final : public Castable<AstContinueStatement, AstStatement> {
  SHC_CLASS_INFO(AstContinueStatement, AstStatement);

 public:
  AstContinueStatement(NodeIdentity identity, const PackedSource& source) : Castable(identity, source) {}
};

// A plain `=`. Forms such as `+=` have their own class, so code that looks for writes has to
// handle that one and the increment statement as well.
class AstAssignmentStatement final : public Castable<AstAssignmentStatement, AstStatement> {
  SHC_CLASS_INFO(AstAssignmentStatement, AstStatement);

 public:
  AstAssignmentStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* lhs,
                         const AstExpression* rhs)
      : Castable(identity, source), lhs_(lhs), rhs_(rhs) {}
  const AstExpression* lhs() const { return lhs_; }  // an AstPhonyExpression for `_ = e`
  const AstExpression* rhs() const { return rhs_; }

 private:
  const AstExpression* lhs_;
  const AstExpression* rhs_;
};

// Keeps `a += b` as written, with kAdd as the operator, instead of expanding it to `a = a + b`. An
// expansion that repeats the left side would evaluate it twice, which matters if it contains a
// call.
class AstCompoundAssignmentStatement final : public Castable<AstCompoundAssignmentStatement, AstStatement> {
  SHC_CLASS_INFO(AstCompoundAssignmentStatement, AstStatement);

 public:
  // The operator comes last here, while AstBinaryExpression takes it before its operands.
  AstCompoundAssignmentStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* lhs,
                                 const AstExpression* rhs, BinaryOp op)
      : Castable(identity, source), lhs_(lhs), rhs_(rhs), op_(op) {}
  const AstExpression* lhs() const { return lhs_; }
  const AstExpression* rhs() const { return rhs_; }
  // The text of this operator lacks the equals sign: BinaryOpText gives "+" for `+=`.
  BinaryOp op() const { return op_; }

 private:
  const AstExpression* lhs_;
  const AstExpression* rhs_;
  BinaryOp op_;
};

// `i++` and `i--` are statements and not expressions, so they cannot appear inside a larger
// expression.
class AstIncrementDecrementStatement final : public Castable<AstIncrementDecrementStatement, AstStatement> {
  SHC_CLASS_INFO(AstIncrementDecrementStatement, AstStatement);

 public:
  AstIncrementDecrementStatement(NodeIdentity identity, const PackedSource& source, const AstExpression* lhs,
                                 bool increment)
      : Castable(identity, source), lhs_(lhs), increment_(increment) {}
  const AstExpression* lhs() const { return lhs_; }
  // True for `++` and false for `--`; the step is one in both cases, so no operand is stored.
  bool increment() const { return increment_; }

 private:
  const AstExpression* lhs_;
  bool increment_;
};

// A statement inside a function and a declaration at module scope alike.
class AstConstAssert final : public Castable<AstConstAssert, AstStatement> {
  // Having AstStatement as base lets it go into a block directly, and AstModule takes it through
  // AddConstAssert without a wrapper.
  SHC_CLASS_INFO(AstConstAssert, AstStatement);

 public:
  AstConstAssert(NodeIdentity identity, const PackedSource& source, const AstExpression* condition)
      : Castable(identity, source), condition_(condition) {}
  const AstExpression* condition() const { return condition_; }

 private:
  const AstExpression* condition_;
};

// --- Declarations ---------------------------------------------------------------------------

class AstVariable : public Castable<AstVariable, AstNode> {
  SHC_CLASS_INFO(AstVariable, AstNode);

 public:
  const AstIdentifier* name() const { return name_; }
  // Null when the declaration leaves the type to be taken from the initializer, as in `let x =
  // 1;`. This is the type as written, not a resolved one.
  const AstExpression* type() const { return type_; }                // may be null
  const AstExpression* initializer() const { return initializer_; }  // may be null
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }
  // "var", "let", "const", "override" or "parameter", for messages.
  virtual std::string_view Kind() const = 0;

 protected:
  // Does not check which parts are present: whether a type or an initializer may be missing
  // depends on the kind of variable, so the base cannot decide it.
  AstVariable(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type,
              const AstExpression* initializer, NodeListOf<AttributeList> attributes)
      : Castable(identity, source), name_(name), type_(type), initializer_(initializer),
        attributes_(std::move(attributes)) {}

 private:
  const AstIdentifier* name_;
  const AstExpression* type_;
  const AstExpression* initializer_;
  NodeListOf<AttributeList> attributes_;
};

// The one kind that declares memory, which is why only it has an address space and an access mode.
class AstVar final : public Castable<AstVar, AstVariable> {
  SHC_CLASS_INFO(AstVar, AstVariable);

 public:
  // Address space and access come between the type and the initializer, and all four are
  // AstExpression pointers, so a wrong order would compile.
  AstVar(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type,
         const AstExpression* address_space, const AstExpression* access, const AstExpression* initializer,
         NodeListOf<AttributeList> attributes)
      : Castable(identity, source, name, type, initializer, std::move(attributes)), address_space_(address_space),
        access_(access) {}
  // `var<storage, read_write>` has `storage` here and `read_write` as the access. A null says only
  // that none was written.
  const AstExpression* address_space() const { return address_space_; }  // may be null
  const AstExpression* access() const { return access_; }                // may be null
  std::string_view Kind() const override { return "var"; }

 private:
  const AstExpression* address_space_;
  const AstExpression* access_;
};

// A value fixed when the shader is compiled; it can be declared inside a function or at module
// scope.
class AstConst final : public Castable<AstConst, AstVariable> {
  SHC_CLASS_INFO(AstConst, AstVariable);

 public:
  AstConst(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type,
           const AstExpression* initializer, NodeListOf<AttributeList> attributes)
      : Castable(identity, source, name, type, initializer, std::move(attributes)) {}
  std::string_view Kind() const override { return "const"; }
};

// A module-scope value that can be set when the pipeline is created, so its initializer is a
// default and may be absent. Code must not fold it as if it were an AstConst.
class AstOverride final : public Castable<AstOverride, AstVariable> {
  SHC_CLASS_INFO(AstOverride, AstVariable);

 public:
  AstOverride(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type,
              const AstExpression* initializer, NodeListOf<AttributeList> attributes)
      : Castable(identity, source, name, type, initializer, std::move(attributes)) {}
  std::string_view Kind() const override { return "override"; }
};

class AstLet final : public Castable<AstLet, AstVariable> {
  SHC_CLASS_INFO(AstLet, AstVariable);

 public:
  // Takes no attributes and gives the base an empty list, so attributes() is valid and empty for a
  // let.
  AstLet(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type,
         const AstExpression* initializer)
      : Castable(identity, source, name, type, initializer, NodeListOf<AttributeList>{}) {}
  std::string_view Kind() const override { return "let"; }
};

class AstParameter final : public Castable<AstParameter, AstVariable> {
  SHC_CLASS_INFO(AstParameter, AstVariable);

 public:
  // Has no initializer argument and passes null to the base: the value comes from the call.
  AstParameter(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type,
               NodeListOf<AttributeList> attributes)
      : Castable(identity, source, name, type, nullptr, std::move(attributes)) {}
  std::string_view Kind() const override { return "parameter"; }
};

using ParameterList = InlineVector<const AstParameter*, 8>;

// Not an AstVariable although it has a name, a type and attributes, so code that casts to
// AstVariable does not see structure members.
class AstStructMember final : public Castable<AstStructMember, AstNode> {
  SHC_CLASS_INFO(AstStructMember, AstNode);

 public:
  AstStructMember(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type,
                  NodeListOf<AttributeList> attributes)
      : Castable(identity, source), name_(name), type_(type), attributes_(std::move(attributes)) {}
  const AstIdentifier* name() const { return name_; }
  const AstExpression* type() const { return type_; }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }

 private:
  const AstIdentifier* name_;
  const AstExpression* type_;
  NodeListOf<AttributeList> attributes_;
};

using StructMemberList = InlineVector<const AstStructMember*, 8>;

// Parts keep their source order, so the position of a parameter is also the position of its
// argument in AstCallExpression. The name and the other parts are stored as given, without checks.
class AstFunction final : public Castable<AstFunction, AstNode> {
  SHC_CLASS_INFO(AstFunction, AstNode);

 public:
  AstFunction(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, NodeListOf<ParameterList> parameters,
              const AstExpression* return_type, const AstBlockStatement* body, NodeListOf<AttributeList> attributes,
              NodeListOf<AttributeList> return_type_attributes)
      : Castable(identity, source), name_(name), parameters_(std::move(parameters)), return_type_(return_type),
        body_(body), attributes_(std::move(attributes)), return_type_attributes_(std::move(return_type_attributes)) {}
  const AstIdentifier* name() const { return name_; }
  std::span<const AstParameter* const> parameters() const { return parameters_.Span(); }
  // Null means that the function returns no value.
  const AstExpression* return_type() const { return return_type_; }  // may be null
  const AstBlockStatement* body() const { return body_; }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }
  // Separate from attributes(): in `@vertex fn f() -> @builtin(position) vec4f` the stage is on
  // the function and the builtin is on the return type.
  std::span<const AstAttribute* const> return_type_attributes() const { return return_type_attributes_.Span(); }
  // The stage of an entry point, from its stage attribute.
  std::optional<PipelineStage> Stage() const;

 private:
  const AstIdentifier* name_;
  NodeListOf<ParameterList> parameters_;
  const AstExpression* return_type_;
  const AstBlockStatement* body_;
  NodeListOf<AttributeList> attributes_;
  NodeListOf<AttributeList> return_type_attributes_;
};

// Gives structures and aliases one base so that a module can keep them in one list; a cast tells
// which of the two a declaration is.
class AstTypeDecl : public Castable<AstTypeDecl, AstNode> {
  SHC_CLASS_INFO(AstTypeDecl, AstNode);

 public:
  const AstIdentifier* name() const { return name_; }

 protected:
  AstTypeDecl(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name)
      : Castable(identity, source), name_(name) {}

 private:
  const AstIdentifier* name_;
};

// Members keep their declaration order, which decides the memory layout, so a transform that
// reorders them changes the offsets.
class AstStruct final : public Castable<AstStruct, AstTypeDecl> {
  SHC_CLASS_INFO(AstStruct, AstTypeDecl);

 public:
  AstStruct(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, NodeListOf<StructMemberList> members,
            NodeListOf<AttributeList> attributes)
      : Castable(identity, source, name), members_(std::move(members)), attributes_(std::move(attributes)) {}
  std::span<const AstStructMember* const> members() const { return members_.Span(); }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }

 private:
  NodeListOf<StructMemberList> members_;
  NodeListOf<AttributeList> attributes_;
};

// Gives another name to a type expression and makes no new type, so code that compares types has
// to look through it.
class AstAlias final : public Castable<AstAlias, AstTypeDecl> {
  SHC_CLASS_INFO(AstAlias, AstTypeDecl);

 public:
  // Leaves the attribute list default-constructed, so attributes() is empty for aliases made this
  // way.
  AstAlias(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type)
      : Castable(identity, source, name), type_(type) {}
  // Only the compiler makes aliases with attributes (an array type's explicit stride).
  AstAlias(NodeIdentity identity, const PackedSource& source, const AstIdentifier* name, const AstExpression* type,
           NodeListOf<AttributeList> attributes)
      : Castable(identity, source, name), type_(type), attributes_(std::move(attributes)) {}
  const AstExpression* type() const { return type_; }
  std::span<const AstAttribute* const> attributes() const { return attributes_.Span(); }

 private:
  const AstExpression* type_;
  NodeListOf<AttributeList> attributes_;
};

// One name in an enable directive. It is a node of its own, not a bare enum value, so that a
// message can point at that one name.
class AstExtension final : public Castable<AstExtension, AstNode> {
  SHC_CLASS_INFO(AstExtension, AstNode);

 public:
  AstExtension(NodeIdentity identity, const PackedSource& source, Extension extension)
      : Castable(identity, source), extension_(extension) {}
  Extension extension() const { return extension_; }

 private:
  Extension extension_;
};

using ExtensionList = InlineVector<const AstExtension*, 4>;

// One directive can name several extensions: `enable f16, subgroups;` is a single AstEnable with
// two entries.
class AstEnable final : public Castable<AstEnable, AstNode> {
  SHC_CLASS_INFO(AstEnable, AstNode);

 public:
  AstEnable(NodeIdentity identity, const PackedSource& source, NodeListOf<ExtensionList> extensions)
      : Castable(identity, source), extensions_(std::move(extensions)) {}
  std::span<const AstExtension* const> extensions() const { return extensions_.Span(); }
  bool HasExtension(Extension extension) const {
    for (const AstExtension* e : extensions_) {
      // Answers for this directive only, so finding out whether a program enables an extension
      // means asking every AstEnable of its module. An empty list gives false.
      if (e->extension() == extension) return true;
    }
    return false;
  }

 private:
  NodeListOf<ExtensionList> extensions_;
};

// The module-wide form of a diagnostic setting; AstDiagnosticAttribute holds the same data for the
// construct it is attached to.
class AstDiagnosticDirective final : public Castable<AstDiagnosticDirective, AstNode> {
  SHC_CLASS_INFO(AstDiagnosticDirective, AstNode);

 public:
  AstDiagnosticDirective(NodeIdentity identity, const PackedSource& source, DiagnosticControl control)
      : Castable(identity, source), control_(std::move(control)) {}
  const DiagnosticControl& control() const { return control_; }

 private:
  DiagnosticControl control_;
};

#undef SHC_AST_BASE

}  // namespace shc

#endif  // SHADER_COMPILER_AST_NODE_H_
