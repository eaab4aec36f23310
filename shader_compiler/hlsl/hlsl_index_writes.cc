// Assignments to a vector element or a matrix column or element chosen at run time: HLSL takes
// none of them, so each is a call of a generated helper that receives the vector or matrix as an
// inout parameter and picks the place without a dynamic index. One helper per type and form.

#include <string>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/hlsl/hlsl_writer.h"

namespace shc {

namespace {

const ShaderType* Unref(const ShaderType* type) { return TypeManager::UnwrapReference(type); }

// `(idx.xxx == int3(0, 1, 2)) ? val.xxx : ` for a width of three, and so on.
std::string SelectText(std::string_view index, uint32_t width) {
  // One `x` per component: for width three the splat is `xxx`, which repeats the scalar index and
  // the scalar value across the whole vector.
  const std::string splat(width, 'x');
  // The comparison gives one bool per component, so the conditional picks per component: idx 1
  // against int3(0, 1, 2) is (false, true, false), and just the middle component takes the new
  // value. An index that matches nothing keeps the old vector. The text ends at the colon, and the
  // caller must append the old value.
  std::string out = "(" + std::string(index) + "." + splat + " == int" + std::to_string(width) + "(";
  for (uint32_t i = 0; i < width; ++i) out += (i ? ", " : "") + std::to_string(i);
  return out + ")) ? val." + splat + " : ";
}

// A helper name from a type's HLSL text: the generic forms (vector<float16_t, 3>) hold characters
// that no identifier may.
std::string NameFromTypeText(std::string_view text) {
  // A run of other characters becomes one underscore, leading ones are dropped and trailing
  // underscores trimmed: `vector<float16_t, 3>` gives `vector_float16_t_3`.
  std::string out;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// The place written: `v[i]`, a whole column `m[i]`, or a scalar `m[c][r]` with at least one of its
// two indices known only at run time.
enum class WriteForm { kVectorElement, kMatrixColumn, kMatrixElement };

// The helper of `form` for `type`, made on first use; empty when its writing failed.
std::string IndexWriteHelper(HlslTextWriter& writer, WriteForm form, const ShaderType* type) {
  const auto* vector = CastTo<VectorType>(type);
  const auto* matrix = CastTo<MatrixType>(type);
  auto& matrices =
      form == WriteForm::kMatrixColumn ? writer.matrix_column_write_helpers : writer.matrix_scalar_write_helpers;
  if (form == WriteForm::kVectorElement) {
    // The entry found may be an empty string, left by an earlier failure; it is returned as it is,
    // so a failed helper is not attempted again.
    if (const auto found = writer.vector_write_helpers.find(vector); found != writer.vector_write_helpers.end()) {
      return found->second;
    }
  } else if (const auto found = matrices.find(matrix); found != matrices.end()) {
    return found->second;
  }
  // Records the result under the type and hands it back. An empty name records a failure.
  auto store = [&](std::string name) -> std::string {
    if (form == WriteForm::kVectorElement) {
      writer.vector_write_helpers[vector] = name;
    } else {
      matrices[matrix] = name;
    }
    return name;
  };
  // This returns without storing, so a null key never enters the maps.
  if ((form == WriteForm::kVectorElement && !vector) || (form != WriteForm::kVectorElement && !matrix)) {
    SHC_ICE() << "HLSL writer: a dynamic-index write helper for a type that is neither a vector nor a matrix";
    return {};
  }
  StringStream type_text;
  if (!EmitHlslType(writer, type_text, type, AddressSpace::kUndefined, Access::kUndefined, "")) return store("");
  const char* prefix = form == WriteForm::kVectorElement ? "set_" : form == WriteForm::kMatrixColumn ? "set_matrix_"
                                                                                                      : "set_scalar_";
  // The prefix keeps the three forms of write apart by name. A type text of `vector<float16_t, 3>`
  // asks for `set_vector_float16_t_3` in the vector form.
  const std::string name = writer.UniqueIdentifier(prefix + NameFromTypeText(type_text.str()));
  // Helpers go to a buffer of their own, since the statement that needs one is being written
  // inside a function body.
  TextBuffer& out = writer.helper_buffer;
  // The type of `val`: the scalar for both element forms, the whole column vector for a column
  // write. The cast gives the arms of the conditional a common type.
  const ShaderType* value = vector ? vector->element() : form == WriteForm::kMatrixColumn
                                                             ? static_cast<const ShaderType*>(matrix->column_type())
                                                             : matrix->element();
  {
    LineWriter line(&out);
    line << "void " << name << "(inout ";
    if (!EmitHlslTypeAndName(writer, line.stream(), type, AddressSpace::kUndefined, Access::kUndefined,
                             vector ? "vec" : "mat")) {
      return store("");
    }
    line << (form == WriteForm::kMatrixElement  ? ", int col, int row, "
             : form == WriteForm::kMatrixColumn ? ", int col, "
                                                : ", int idx, ");
    if (!EmitHlslTypeAndName(writer, line.stream(), value, AddressSpace::kUndefined, Access::kUndefined, "val")) {
      return store("");
    }
    line << ") {";
  }
  {
    ScopedIndent indent(&out);
    if (form == WriteForm::kVectorElement) {
      const uint32_t width = vector->width();
      // The select text needs an int2, int3 or int4 constructor and a swizzle of the same length,
      // so other widths are refused.
      if (width < 2 || width > 4) {
        SHC_ICE() << "HLSL writer: " << "a vector element write of width " << width;
        return store("");
      }
      AppendTextLine(out, "vec = " + SelectText("idx", width) + "vec;");
    } else {
      // Each case names its column by a literal index. HLSL's `mat[i]` is a row, so a column of
      // the source matrix is held as an HLSL row here. A `col` outside the cases leaves the matrix
      // unchanged.
      AppendTextLine(out, "switch (col) {");
      {
        ScopedIndent cases(&out);
        const uint32_t rows = matrix->rows();
        for (uint32_t i = 0; i < matrix->columns(); ++i) {
          const std::string column = "mat[" + std::to_string(i) + "]";
          if (form == WriteForm::kMatrixColumn) {
            AppendTextLine(out, "case " + std::to_string(i) + ": " + column + " = val; break;");
            continue;
          }
          if (rows < 2 || rows > 4) {
            SHC_ICE() << "HLSL writer: " << "a matrix element write of column width " << rows;
            return store("");
          }
          AppendTextLine(out, "case " + std::to_string(i) + ":");
          ScopedIndent body(&out);
          // The row is chosen as in the vector form, on one column: with three rows, case 1 writes
          // `mat[1] = (row.xxx == int3(0, 1, 2)) ? val.xxx : mat[1];`.
          AppendTextLine(out, column + " = " + SelectText("row", rows) + column + ";");
          AppendTextLine(out, "break;");
        }
      }
      AppendTextLine(out, "}");
    }
  }
  AppendTextLine(out, "}");
  AppendTextLine(out, "");
  return store(name);
}

}  // namespace

// A true result with `handled` false means that nothing was written and the assignment is still to
// be done. Once `handled` is true, the result tells whether the call was written.
bool EmitHlslDynamicIndexWrite(HlslTextWriter& writer, const AstExpression* lhs, const HlslValueWriter& value,
                               bool& handled) {
  handled = false;
  const auto* index = CastTo<AstIndexAccessorExpression>(lhs);
  if (!index) return true;
  // An index counts as constant when the semantic information holds a value for it.
  auto constant = [&](const AstExpression* e) {
    const auto* sem = writer.program.Semantics().GetAs<SemanticValueExpression>(e);
    return sem && sem->value;
  };
  WriteForm form;
  const ShaderType* type = nullptr;
  const AstExpression* object = index->object();
  const auto* inner = CastTo<AstIndexAccessorExpression>(object);
  // `m[c][r]` is two nested accessors, the inner one holding the column. This test must come
  // before the vector test, because `m[c]` is itself a vector: in `m[i][2]` the vector test would
  // see just the constant 2 and leave the run-time column unhandled.
  if (const ShaderType* outer = inner ? Unref(writer.TypeOf(inner->object())) : nullptr;
      inner && IsInstanceOf<MatrixType>(outer) && (!constant(inner->index()) || !constant(index->index()))) {
    form = WriteForm::kMatrixElement;
    type = outer;
  } else if (const ShaderType* t = Unref(writer.TypeOf(object)); IsInstanceOf<VectorType>(t) && !constant(index->index())) {
    form = WriteForm::kVectorElement;
    type = t;
  } else if (IsInstanceOf<MatrixType>(t) && !constant(index->index())) {
    form = WriteForm::kMatrixColumn;
    type = t;
  } else {
    return true;
  }
  handled = true;
  // The helper has to exist before the call line is begun, as its name opens that line.
  const std::string name = IndexWriteHelper(writer, form, type);
  if (name.empty()) return false;
  LineWriter line(writer.current_buffer);
  line << name << '(';
  // Arguments follow the helper's parameter order: matrix, column, row, value. So `m[i][j] = v`
  // passes m, i, j, v, with the inner index first.
  if (form == WriteForm::kMatrixElement) {
    if (!EmitHlslExpression(writer, line.stream(), inner->object())) return false;
    line << ", ";
    if (!EmitHlslExpression(writer, line.stream(), inner->index())) return false;
  } else {
    if (!EmitHlslExpression(writer, line.stream(), object)) return false;
  }
  line << ", ";
  if (!EmitHlslExpression(writer, line.stream(), index->index())) return false;
  line << ", ";
  if (!value(line.stream())) return false;
  line << ");";
  return true;
}

}  // namespace shc
