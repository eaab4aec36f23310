// Matrix constructors from scalars in column form; the forms that stay.

#include <gtest/gtest.h>

#include "shader_compiler/transforms/scalar_matrix_constructors.h"
#include "shader_compiler/transforms/tests/pass_case_support.h"

namespace shc {
namespace {

// Runs the scalar matrix constructor rewrite over small WGSL programs: the six scalars of a mat2x3
// are grouped in order into two vec3 columns, while constructors from columns, from another
// matrix, from abstract constants or without arguments leave the pass skipped.
TEST(ScalarMatrixConstructorRewriteTest, Cases) {
  RunPassCases<ScalarMatrixConstructorRewrite>({
      {"six scalars become two columns",
       "fn main() {\n  var a = 1.0;\n  let m = mat2x3<f32>(a, 2.0, 3.0, 4.0, 5.0, a);\n}\n",
       {"let m = mat2x3<f32>(vec3<f32>(a, 2.0, 3.0), vec3<f32>(4.0, 5.0, a));"}, {}},
      {"columns, conversions, constants of abstract scalars and zero values stay",
       "fn main() {\n  var c = vec2<f32>(1.0);\n  let m = mat2x2<f32>(c, c);\n  let n = mat2x2<f32>(m);\n"
       "  let k = mat2x2(1.0, 2.0, 3.0, 4.0);\n  let z = mat2x2<f32>();\n}\n",
       {"<skipped>"}, {}},
  });
}

}  // namespace
}  // namespace shc
