// HLSL structures, functions, entry points and module-scope variables.

#include <bit>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/hlsl/hlsl_attributes.h"
#include "shader_compiler/hlsl/hlsl_writer.h"

namespace shc {

namespace {

// Writes the declarations of an HLSL module: structures with their interface semantics, functions,
// compute and other entry points, and module-scope variables with their registers. Functions and
// variables go to the writer's current buffer, while a structure goes to the buffer its caller
// names and is recorded so that it is declared once. Each emitter looks up the semantic node for
// its syntax node and takes types, address spaces and bindings from there. Line writers are scoped
// so that one line is finished before the next begins. A false result means failure, and text
// already written is not taken back.
constexpr std::string_view kMissingNode = "HLSL writer: a node is missing";
constexpr std::string_view kUnhandledClass = "HLSL writer: unhandled node class ";

// Semantic variables can carry a reference type, which HLSL declarations do not spell; the
// variable writers below strip it first.
const ShaderType* Unref(const ShaderType* type) { return TypeManager::UnwrapReference(type); }

// The uses that take user-defined varyings (TEXCOORD) and the fragment output (SV_Target).
constexpr uint32_t kVaryingUsages = kVertexInputUsage | kVertexOutputUsage | kFragmentInputUsage;

}  // namespace

std::string_view HlslBuiltinSemantic(uint32_t builtin) {
  // An empty result is the signal for "no semantic", which the structure writer turns into an
  // error.
  switch (static_cast<BuiltinValue>(builtin)) {
    case BuiltinValue::kPosition: return "SV_Position";
    case BuiltinValue::kVertexIndex: return "SV_VertexID";
    case BuiltinValue::kInstanceIndex: return "SV_InstanceID";
    case BuiltinValue::kFrontFacing: return "SV_IsFrontFace";
    case BuiltinValue::kFragDepth: return "SV_Depth";
    case BuiltinValue::kLocalInvocationId: return "SV_GroupThreadID";
    case BuiltinValue::kLocalInvocationIndex: return "SV_GroupIndex";
    case BuiltinValue::kGlobalInvocationId: return "SV_DispatchThreadID";
    case BuiltinValue::kWorkgroupId: return "SV_GroupID";
    case BuiltinValue::kSampleIndex: return "SV_SampleIndex";
    case BuiltinValue::kSampleMask: return "SV_Coverage";
    case BuiltinValue::kClipDistances: return "SV_ClipDistance0";
    case BuiltinValue::kPrimitiveIndex: return "SV_PrimitiveID";
    // No system value: the workgroup count comes from a constant buffer, the subgroup values from
    // wave intrinsics and HLSL has no point size.
    default: return "";
  }
}

// Decodes the packed form: the low byte is the interpolation type, the bits above it are the
// sampling plus one, so 0 there means no sampling was given. Perspective with centroid gives
// "linear centroid ". Each word ends in a space because the caller puts the next word or the type
// directly behind it.
std::string HlslInterpolationModifiers(uint32_t packed) {
  std::string out;
  switch (static_cast<InterpolationType>(packed & 0xff)) {
    case InterpolationType::kPerspective: out = "linear "; break;
    case InterpolationType::kLinear: out = "noperspective "; break;
    // Flat returns at once, so a sampling packed with it is ignored.
    case InterpolationType::kFlat: return "nointerpolation ";
    // The caller treats the empty string as an error, not as a default interpolation.
    default: return "";
  }
  // Sampling values that match neither test below add no word.
  const uint32_t sampling = packed >> 8;
  if (sampling == static_cast<uint32_t>(InterpolationSampling::kCentroid) + 1) out += "centroid ";
  if (sampling == static_cast<uint32_t>(InterpolationSampling::kSample) + 1) out += "sample ";
  return out;
}

// --- Structures ---

bool EmitHlslStructType(HlslTextWriter& writer, TextBuffer& target, const StructType* structure) {
  if (!structure) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  // Marking the structure before its text is written makes later calls return true without output,
  // so callers can ask for a declaration whenever they need the type.
  if (!writer.emitted_structs.insert(structure).second) return true;
  // A member's structure is declared first: HLSL names nothing before its declaration.
  for (const StructTypeMember* member : structure->members()) {
    // Arrays are peeled off first: a member that is an array of arrays of S still needs S
    // declared.
    const ShaderType* t = member->type();
    while (const auto* array = CastTo<ArrayType>(t)) t = array->element();
    if (const auto* inner = CastTo<StructType>(t); inner && !writer.emitted_structs.count(inner)) {
      if (!EmitHlslStructType(writer, target, inner)) return false;
    }
  }
  // The opening line waits until the loop above is done. Inner structures go to the same target,
  // so writing it earlier would put their text inside this one.
  AppendTextLine(target, "struct " + HlslStructName(writer, structure) + " {");
  // A structure without a semantic node counts as having no pipeline use and gets plain members.
  const SemanticStruct* sem = writer.SemanticStructOf(structure);
  const uint32_t usage = sem ? sem->pipeline_io_usage : 0;
  {
    ScopedIndent indent(&target);
    for (const StructTypeMember* member : structure->members()) {
      // A member is put together as modifiers, type and name, then semantic. A two-component float
      // `uv` with perspective and centroid interpolation at location 0 becomes "linear centroid
      // float2 uv : TEXCOORD0;".
      const StructMemberAttributes& io = member->attributes();
      std::string before;
      std::string after;
      // Interface attributes matter only where an entry point takes or gives the structure; the
      // structures the interface lowering leaves behind keep theirs unused.
      if (usage != 0) {
        if (io.location) {
          // One location number means TEXCOORD for varyings and SV_Target for fragment outputs, so
          // the choice rests on a single use bit being set.
          if (std::popcount(usage) != 1) {
            SHC_ICE() << "HLSL writer: structure " << structure->TypeDisplayName()
                      << " has more than one pipeline use";
          } else if (usage & kVaryingUsages) {
            after = " : TEXCOORD" + std::to_string(*io.location);
          } else if (usage & kFragmentOutputUsage) {
            // Location and index add up to the target number: location 0 with index 1 is
            // SV_Target1, and a missing index counts as 0.
            after = " : SV_Target" + std::to_string(*io.location + io.index.value_or(0));
          } else {
            SHC_ICE() << "HLSL writer: a location on a member of " << structure->TypeDisplayName()
                      << ", which no stage reads or writes as varyings";
          }
        }
        if (io.builtin) {
          const std::string_view semantic = HlslBuiltinSemantic(*io.builtin);
          if (semantic.empty()) {
            writer.AddError("HLSL writer: the builtin " +
                            std::string(BuiltinValueName(static_cast<BuiltinValue>(*io.builtin))) +
                            " has no HLSL semantic");
            return false;
          }
          // Appended, not assigned, so text from a location would be kept in front of it.
          after += " : " + std::string(semantic);
        }
        if (io.interpolation) {
          const std::string modifiers = HlslInterpolationModifiers(*io.interpolation);
          if (modifiers.empty()) {
            writer.AddError("HLSL writer: an interpolation without HLSL modifiers");
            return false;
          }
          before += modifiers;
        }
        // `precise` keeps the compiler from optimizations that could change the computed value,
        // which is how HLSL expresses an invariant output.
        if (io.invariant) before += "precise ";
      }
      LineWriter line(&target);
      line << before;
      if (!EmitHlslTypeAndName(writer, line.stream(), member->type(), AddressSpace::kUndefined, Access::kReadWrite,
                               writer.WrittenName(member->name()))) {
        return false;
      }
      line << after << ';';
    }
  }
  AppendTextLine(target, "};");
  return true;
}

// --- Functions ---

bool EmitHlslFunction(HlslTextWriter& writer, const AstFunction* function) {
  // This pass looks through all attributes before the internal test below, which ends without
  // output. A storage atomic therefore gets its function even if an internal attribute would match
  // too.
  for (const AstAttribute* attribute : function->attributes()) {
    if (const auto* intrinsic = CastTo<HlslMemoryIntrinsicAttribute>(attribute)) {
      // A buffer access the buffer writers write inline; only storage atomics are functions.
      if (intrinsic->address_space == AddressSpace::kStorage && intrinsic->IsAtomic()) {
        return EmitHlslStorageAtomicIntrinsic(writer, function, intrinsic);
      }
      return true;
    }
  }
  for (const AstAttribute* attribute : function->attributes()) {
    if (IsInstanceOf<AstInternalAttribute>(attribute)) return true;
  }
  const auto* sem = writer.program.Semantics().GetAs<SemanticFunction>(function);
  if (!sem) {
    SHC_ICE() << "HLSL writer: function " << SymbolName(function->name()->symbol()) << " has no semantic function";
    return false;
  }
  const std::string name = writer.WrittenName(function->name()->symbol());
  const bool saved_in_function = writer.in_function;
  // Hoisted constants read this flag: inside a function they are written `const`, at module scope
  // `static const`.
  writer.in_function = true;
  // The destructor puts the old flag back on every way out, the early failure returns included.
  struct Restore {
    HlslTextWriter& writer;
    bool value;
    ~Restore() { writer.in_function = value; }
  } restore{writer, saved_in_function};
  {
    // Holds the signature's line open while the return type and parameters are worked out. Lines
    // that these need are finished first and so end up above the function.
    LineWriter signature(writer.current_buffer);
    const ShaderType* return_type = sem->return_type;
    if (IsInstanceOf<ArrayType>(return_type)) {
      // HLSL functions cannot return an array type written out: it gets a name of its own.
      const std::string alias = writer.UniqueIdentifier(name + "_ret");
      // This writer ends with the branch, before the signature's does, so the typedef comes first.
      // A function `f` returning an array gets a typedef based on the name f_ret and is declared
      // with that alias.
      LineWriter typedef_line(writer.current_buffer);
      typedef_line << "typedef ";
      if (!EmitHlslTypeAndName(writer, typedef_line.stream(), return_type, AddressSpace::kUndefined,
                               Access::kReadWrite, alias)) {
        return false;
      }
      typedef_line << ';';
      signature << alias;
    } else if (!return_type) {
      // A null return type is written as void; the test after the signature accepts either null or
      // the void type.
      signature << "void";
    } else if (!EmitHlslType(writer, signature.stream(), return_type, AddressSpace::kUndefined, Access::kReadWrite, "")) {
      return false;
    }
    signature << ' ' << name << '(';
    for (size_t i = 0; i < sem->parameters.size(); ++i) {
      const SemanticParameter* parameter = sem->parameters[i];
      if (i) signature << ", ";
      const ShaderType* type = parameter->type;
      // Both stay undefined for parameters passed by value and for inout ones; only storage and
      // uniform pointers fill them in.
      AddressSpace space = AddressSpace::kUndefined;
      Access access = Access::kUndefined;
      if (const auto* pointer = CastTo<PointerType>(type)) {
        // HLSL has no pointers, so the parameter takes the type pointed at. Storage and uniform
        // pointers hand their space and access to the type writer, which needs them to spell a
        // buffer; any other pointer becomes inout, so changes are copied back to the caller.
        type = pointer->store_type();
        if (pointer->address_space() == AddressSpace::kStorage || pointer->address_space() == AddressSpace::kUniform) {
          space = pointer->address_space();
          access = pointer->access();
        } else {
          signature << "inout ";
        }
      }
      if (!EmitHlslTypeAndName(writer, signature.stream(), type, space, access,
                               writer.WrittenName(parameter->declaration->name()->symbol()))) {
        return false;
      }
    }
    signature << ") {";
  }
  const bool non_void = sem->return_type && !IsExactClass<VoidType>(sem->return_type);
  // A void function needs no return after a discard, so it takes the plain body like a function
  // without discard.
  if (sem->discard && non_void) {
    if (!EmitHlslFunctionBodyWithDiscard(writer, function)) return false;
  } else if (!EmitHlslStatementsWithIndent(writer, function->body()->statements())) {
    return false;
  }
  AppendTextLine(*writer.current_buffer, "}");
  return true;
}

bool EmitHlslFunctionBodyWithDiscard(HlslTextWriter& writer, const AstFunction* function) {
  const auto* sem = writer.program.Semantics().GetAs<SemanticFunction>(function);
  // Repeats the condition its caller has tested, because the text below declares a variable of the
  // return type and could not do so for void.
  if (!sem || !sem->discard || !sem->return_type || IsExactClass<VoidType>(sem->return_type)) {
    SHC_ICE() << "HLSL writer: the discard form of a body is only for a function that returns a value and "
                 "contains a discard";
    return false;
  }
  ScopedIndent indent(writer);
  // The body inside an always-true if: the compiler then sees a reachable return of the right
  // type after it, whatever paths the discard leaves.
  AppendTextLine(*writer.current_buffer, "if (true) {");
  // The statements are indented once more than the surrounding if, which itself sits one level
  // inside the function.
  if (!EmitHlslStatementsWithIndent(writer, function->body()->statements())) return false;
  AppendTextLine(*writer.current_buffer, "}");
  // A unique name keeps the extra local apart from any identifier the shader itself uses. It is
  // declared after the block closes, so the final return can see it.
  const std::string unused = writer.UniqueIdentifier("unused");
  {
    LineWriter line(writer.current_buffer);
    if (!EmitHlslTypeAndName(writer, line.stream(), sem->return_type, AddressSpace::kUndefined, Access::kReadWrite,
                             unused)) {
      return false;
    }
    line << ';';
  }
  AppendTextLine(*writer.current_buffer, "return " + unused + ";");
  return true;
}

// Writes an entry point, whose parameters must each be a structure. Unlike an ordinary function it
// can carry a workgroup size, and it gets an explicit return when its body lacks one.
bool EmitHlslEntryPointFunction(HlslTextWriter& writer, const AstFunction* function) {
  const auto* sem = writer.program.Semantics().GetAs<SemanticFunction>(function);
  if (!sem) {
    SHC_ICE() << "HLSL writer: entry point " << SymbolName(function->name()->symbol()) << " has no semantic function";
    return false;
  }
  const bool saved_in_function = writer.in_function;
  // Set for the same reason as in ordinary functions: constants hoisted from the body are locals
  // here.
  writer.in_function = true;
  struct Restore {
    HlslTextWriter& writer;
    bool value;
    ~Restore() { writer.in_function = value; }
  } restore{writer, saved_in_function};
  {
    LineWriter signature(writer.current_buffer);
    if (function->Stage() == PipelineStage::kCompute) {
      // HLSL wants the thread counts in front of the function. The attribute and the signature
      // share one line writer, hence the newline written by hand. Sizes 8, 4 and 1 give
      // [numthreads(8, 4, 1)].
      signature << "[numthreads(";
      for (size_t i = 0; i < 3; ++i) {
        if (i) signature << ", ";
        // A dimension that is not known has no number to write, so this is reported as an error at
        // the function's source position instead of being given a default.
        if (!sem->workgroup_size[i].known) {
          writer.AddError(kHlslOverrideMessage, function->source());
          return false;
        }
        signature << sem->workgroup_size[i].value;
      }
      signature << ")]\n";
    }
    if (!sem->return_type) {
      signature << "void " << writer.WrittenName(function->name()->symbol());
    } else if (!EmitHlslTypeAndName(writer, signature.stream(), sem->return_type, AddressSpace::kUndefined,
                                    Access::kUndefined, writer.WrittenName(function->name()->symbol()))) {
      return false;
    }
    signature << '(';
    bool first = true;
    for (const AstParameter* parameter : function->parameters()) {
      const auto* variable = writer.program.Semantics().GetAs<SemanticVariable>(parameter);
      // User inputs and builtins are expected to have been gathered into structures already, since
      // semantics are attached only to structure members.
      if (!variable || !IsInstanceOf<StructType>(variable->type)) {
        SHC_ICE() << "HLSL writer: an entry-point parameter that is not a structure";
        return false;
      }
      // A separate flag drives the commas because this loop has no index.
      if (!first) signature << ", ";
      first = false;
      // The parameter's own address space and access are passed on, unlike the return type above,
      // which has neither.
      if (!EmitHlslTypeAndName(writer, signature.stream(), variable->type, variable->address_space, variable->access,
                               writer.WrittenName(parameter->name()->symbol()))) {
        return false;
      }
    }
    signature << ") {";
  }
  {
    ScopedIndent indent(writer);
    // The statements are written one by one because the indent is already open here; the closing
    // return has to share it.
    const std::span<const AstStatement* const> statements = function->body()->statements();
    for (const AstStatement* statement : statements) {
      if (!EmitHlslStatement(writer, statement)) return false;
    }
    // A body that ends without a return gets one; only a function without a value can, the source
    // language makes every other one return on each path.
    const bool ends_in_return = !statements.empty() && IsExactClass<AstReturnStatement>(statements.back());
    // Both conditions matter: an empty body counts as not ending in a return, and a function with
    // a value is left as it is, since a bare return would not compile there.
    if (!ends_in_return && (!sem->return_type || IsExactClass<VoidType>(sem->return_type))) {
      AppendTextLine(*writer.current_buffer, "return;");
    }
  }
  AppendTextLine(*writer.current_buffer, "}");
  return true;
}

// --- Module-scope variables ---

namespace {

// Group and binding become space and register number: letter t, group 2, binding 5 gives " :
// register(t5, space2)". Group 0 is HLSL's default space and is left out, giving " :
// register(t5)".
void WriteRegisterClause(StringStream& out, char letter, const ResourceBinding& binding) {
  out << " : register(" << letter << binding.binding;
  if (binding.group != 0) out << ", space" << binding.group;
  out << ')';
}

// Called before the binding point is dereferenced. A resource without one is an internal error,
// not a user error.
bool RequireBinding(const SemanticGlobalVariable* variable) {
  if (variable->binding_point) return true;
  SHC_ICE() << "HLSL writer: resource " << SymbolName(variable->declaration->name()->symbol())
            << " has no binding point";
  return false;
}

}  // namespace

// Sends each module-scope declaration to the writer for its address space. Null, a missing
// semantic variable and an unknown node class are internal errors; overrides and push constants
// are reported as ordinary errors with a source position.
bool EmitHlslGlobalVariable(HlslTextWriter& writer, const AstNode* declaration) {
  if (!declaration) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  if (const auto* var = CastTo<AstVar>(declaration)) {
    const auto* variable = writer.program.Semantics().GetAs<SemanticGlobalVariable>(var);
    if (!variable) {
      SHC_ICE() << "HLSL writer: variable " << SymbolName(var->name()->symbol()) << " has no semantic variable";
      return false;
    }
    // Each case returns, so control never passes from the switch to the checks below it.
    switch (variable->address_space) {
      case AddressSpace::kHandle: return EmitHlslHandleVariable(writer, var, variable);
      case AddressSpace::kPrivate: return EmitHlslPrivateVariable(writer, variable);
      case AddressSpace::kWorkgroup: return EmitHlslWorkgroupVariable(writer, variable);
      case AddressSpace::kUniform: return EmitHlslUniformVariable(writer, var, variable);
      case AddressSpace::kStorage: return EmitHlslStorageVariable(writer, var, variable);
      case AddressSpace::kPushConstant:
        writer.AddError("HLSL writer: unhandled address space " + std::string(AddressSpaceName(variable->address_space)),
                        var->source());
        return false;
      default:
        SHC_ICE() << "HLSL writer: unhandled address space " << AddressSpaceName(variable->address_space);
        return false;
    }
  }
  // HLSL output has no form for an override, so one that is still present at this point ends the
  // writing with an error.
  if (IsExactClass<AstOverride>(declaration)) {
    writer.AddError(kHlslOverrideMessage, declaration->source());
    return false;
  }
  // Constants are written where they are used.
  if (IsExactClass<AstConst>(declaration)) return true;
  SHC_ICE() << kUnhandledClass << declaration->ClassName();
  return false;
}

bool EmitHlslUniformVariable(HlslTextWriter& writer, const AstVar* declaration, const SemanticGlobalVariable* variable) {
  if (!RequireBinding(variable)) return false;
  const std::string name = writer.WrittenName(declaration->name()->symbol());
  {
    LineWriter line(writer.current_buffer);
    // The block and the variable need different names, because members of a cbuffer are visible at
    // module scope. A variable `u` at binding 1 in group 0 opens with "cbuffer cbuffer_u :
    // register(b1) {", and shader code goes on using `u` directly.
    line << "cbuffer cbuffer_" << name;
    WriteRegisterClause(line.stream(), 'b', *variable->binding_point);
    line << " {";
  }
  {
    // The indent and the line writer end with this scope, in reverse order, so the member's line
    // is finished before the closing brace is appended.
    ScopedIndent indent(writer);
    LineWriter line(writer.current_buffer);
    // The uniform space goes along with the type, so the type writer can tell a constant buffer's
    // contents from an ordinary variable.
    if (!EmitHlslTypeAndName(writer, line.stream(), Unref(variable->type), AddressSpace::kUniform, variable->access,
                             name)) {
      return false;
    }
    line << ';';
  }
  AppendTextLine(*writer.current_buffer, "};");
  return true;
}

bool EmitHlslStorageVariable(HlslTextWriter& writer, const AstVar* declaration, const SemanticGlobalVariable* variable) {
  if (!RequireBinding(variable)) return false;
  // The whole declaration is one line: the buffer type chosen by space and access, the name, then
  // the register.
  LineWriter line(writer.current_buffer);
  if (!EmitHlslTypeAndName(writer, line.stream(), Unref(variable->type), AddressSpace::kStorage, variable->access,
                           writer.WrittenName(declaration->name()->symbol()))) {
    return false;
  }
  // Read-only buffers live in the t registers with other shader resources; any other access needs
  // an unordered access view, which takes a u register. Binding 3 in group 0 is thus t3 for read
  // and u3 for read-write.
  WriteRegisterClause(line.stream(), variable->access == Access::kRead ? 't' : 'u', *variable->binding_point);
  line << ';';
  return true;
}

bool EmitHlslHandleVariable(HlslTextWriter& writer, const AstVar* declaration, const SemanticGlobalVariable* variable) {
  const ShaderType* type = Unref(variable->type);
  LineWriter line(writer.current_buffer);
  if (!EmitHlslTypeAndName(writer, line.stream(), type, variable->address_space, variable->access,
                           writer.WrittenName(declaration->name()->symbol()))) {
    return false;
  }
  // Zero stands for a type without a register. Such a variable is declared without a clause and
  // its binding is not checked.
  char letter = 0;
  // Storage textures are tested ahead of textures in general, because only they choose the
  // register by access: read-only takes t, the others u. The general test would give t whatever
  // the access.
  if (const auto* storage = CastTo<StorageTextureType>(type)) {
    letter = storage->access() == Access::kRead ? 't' : 'u';
  } else if (IsInstanceOf<TextureType>(type)) {
    letter = 't';
  } else if (IsInstanceOf<SamplerType>(type)) {
    letter = 's';
  }
  if (letter) {
    if (!RequireBinding(variable)) return false;
    WriteRegisterClause(line.stream(), letter, *variable->binding_point);
  }
  line << ';';
  return true;
}

bool EmitHlslPrivateVariable(HlslTextWriter& writer, const SemanticGlobalVariable* variable) {
  const AstVariable* declaration = variable->declaration;
  const ShaderType* type = Unref(variable->type);
  LineWriter line(writer.current_buffer);
  // Without `static`, HLSL takes a module-scope variable for a uniform set from outside; with it,
  // each invocation has its own writable copy.
  line << "static ";
  if (!EmitHlslTypeAndName(writer, line.stream(), type, variable->address_space, variable->access,
                           writer.WrittenName(declaration->name()->symbol()))) {
    return false;
  }
  line << " = ";
  // A value is written in both cases, so a private variable without an initializer starts at zero.
  if (declaration->initializer()) {
    // The initializer is written while this line is open, so a constant it has to hoist appears on
    // the line above.
    if (!EmitHlslExpression(writer, line.stream(), declaration->initializer())) return false;
  } else if (!EmitHlslValue(writer, line.stream(), type, 0)) {
    return false;
  }
  line << ';';
  return true;
}

bool EmitHlslWorkgroupVariable(HlslTextWriter& writer, const SemanticGlobalVariable* variable) {
  const AstVariable* declaration = variable->declaration;
  LineWriter line(writer.current_buffer);
  // `groupshared` places the variable in memory that the invocations of one workgroup share.
  line << "groupshared ";
  if (!EmitHlslTypeAndName(writer, line.stream(), Unref(variable->type), variable->address_space, variable->access,
                           writer.WrittenName(declaration->name()->symbol()))) {
    return false;
  }
  // Unlike a private variable, one without an initializer gets no value here; the declaration ends
  // after the name.
  if (declaration->initializer()) {
    line << " = ";
    if (!EmitHlslExpression(writer, line.stream(), declaration->initializer())) return false;
  }
  line << ';';
  return true;
}

}  // namespace shc
