// The bounds guard's rewrites as WGSL: clamped and predicated accesses, predicate parameters,
// excluded roots, the index-only rewrite and texel calls.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/out_of_bounds_guard.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

std::string Guarded(const std::string& source, const OutOfBoundsGuardConfig& config) {
  InternalErrors errors;
  PassInput input(source);
  input.inputs.Emplace<OutOfBoundsGuardConfig>(config);
  std::string out = input.Wgsl(OutOfBoundsGuard());
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
  return out;
}

OutOfBoundsGuardConfig Predicated() { return OutOfBoundsGuardConfig(BoundsMode::kPredicated); }

TEST(OutOfBoundsGuardTest, LimitsByObjectType) {
  struct Case {
    const char* access;  // indexes `v : vec4<f32>`, `m : mat3x3<f32>`, `a : array<f32, 5>`, `r` (runtime)
    const char* clamped;  // null: nothing to guard
  };
  const Case cases[] = {
      {"v[i]", "v[min(u32(i), 3u)]"},
      {"v[2]", nullptr},
      {"v.zyx[i]", "v.zyx[min(u32(i), 2u)]"},
      {"m[i].x", "m[min(u32(i), 2u)].x"},
      {"m[1].x", nullptr},
      {"a[i]", "a[min(u32(i), 4u)]"},
      {"a[u]", "a[min(u, 4u)]"},
      {"a[3]", nullptr},
      {"r[i]", "r[min(u32(i), (arrayLength(&r) - 1u))]"},
      // A constant index into a runtime-sized array is checked against the real length too.
      {"r[7]", "r[min(u32(7), (arrayLength(&r) - 1u))]"},
      {"f32(array<i32, 2>(1, 2)[i])", "f32(array<i32, 2>(1, 2)[min(u32(i), 1u)])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    const std::string out = Guarded(std::string(R"(
@group(0) @binding(0) var<storage, read_write> r : array<f32>;
@compute @workgroup_size(1) fn main() {
  var i = 1i;
  var u = 1u;
  var v : vec4<f32>;
  var m : mat3x3<f32>;
  var a : array<f32, 5>;
  let x = )") + c.access + ";\n}\n",
                                    OutOfBoundsGuardConfig());
    if (!c.clamped) {
      EXPECT_EQ(out, "<skipped>");
    } else {
      EXPECT_TRUE(Contains(out, std::string("let x = ") + c.clamped + ";"));
    }
  }
}

TEST(OutOfBoundsGuardTest, PointerParametersCarryTheirPredicate) {
  const std::string out = Guarded(R"(
struct S { a : f32, v : vec4<f32> }
var<private> ps : array<S, 4>;
fn g(p : ptr<private, array<S, 4>>, i : i32) -> f32 {
  let q = p;
  let r = &(*q)[i];
  return (*r).a + (*p)[0].v.x;
}
fn h(p : ptr<function, f32>) {}
@compute @workgroup_size(1) fn main() {
  var i = 1;
  var f = 1.0;
  _ = g(&ps, i);
  h(&f);
}
)",
                                  Predicated());
  EXPECT_TRUE(Contains(out, "fn g(p : ptr<private, array<S, 4>>, p_predicate : bool, i : i32) -> f32 {"));
  EXPECT_TRUE(Contains(out, "fn h(p : ptr<function, f32>, p_predicate_1 : bool) {"));
  // Forming the pointer reads nothing: only the values read through it are guarded.
  EXPECT_TRUE(Contains(out, "let q = p;"));
  EXPECT_TRUE(Contains(out, "let in_bounds = (p_predicate && (u32(i) <= 3u));\n  let r = &(*q)[min(u32(i), 3u)];"));
  EXPECT_TRUE(Contains(out, "if in_bounds {\n    predicated_load = (*r).a;\n  }"));
  EXPECT_TRUE(Contains(out, "if p_predicate {\n    predicated_load_1 = (*p)[0].v.x;\n  }"));
  EXPECT_TRUE(Contains(out, "return (predicated_load + predicated_load_1);"));
  EXPECT_TRUE(Contains(out, "_ = g(&ps, true, i);"));
  EXPECT_TRUE(Contains(out, "h(&f, true);"));
}

TEST(OutOfBoundsGuardTest, PredicatedStoresAtomicsAndTexelStoresRunOnlyInRange) {
  const std::string out = Guarded(R"(
@group(0) @binding(0) var<storage, read_write> buf : array<atomic<u32>>;
@group(0) @binding(1) var img : texture_storage_2d<r32uint, write>;
var<private> a : array<i32, 4>;
fn counter() -> i32 { return 1; }
@compute @workgroup_size(1) fn main() {
  var i = 1;
  atomicAdd(&buf[i], 1u);
  let old = atomicAdd(&buf[i], 1u);
  textureStore(img, vec2<i32>(i, i), vec4<u32>(1u));
  a[counter()] = 1;
  a[i] += 2;
  a[i]++;
}
)",
                                  Predicated());
  EXPECT_TRUE(Contains(out, "if in_bounds {\n    atomicAdd(&buf[min(u32(i), (arrayLength(&buf) - 1u))], 1u);\n  }"));
  EXPECT_TRUE(Contains(out, "predicated_load = atomicAdd(&buf[min(u32(i), (arrayLength(&buf) - 1u))], 1u);"));
  EXPECT_TRUE(Contains(out, "let old = predicated_load;"));
  EXPECT_TRUE(Contains(out, "all((vec2<u32>(vec2<i32>(i, i)) <= (textureDimensions(img) - vec2<u32>(1u))))"));
  EXPECT_TRUE(Contains(out, "textureStore(img, min(vec2<u32>(vec2<i32>(i, i)), (textureDimensions(img) - vec2<u32>(1u))), vec4<u32>(1u));"));
  // A side-effecting index runs once, before both the check and the access.
  EXPECT_TRUE(Contains(out, "let index : i32 = counter();"));
  EXPECT_EQ(CountOf(out, "counter();"), 1u);
  EXPECT_TRUE(Contains(out, "a[min(u32(index), 3u)] = 1;"));
  EXPECT_TRUE(Contains(out, "a[min(u32(i), 3u)] += 2;"));
  EXPECT_TRUE(Contains(out, "a[min(u32(i), 3u)]++;"));
  EXPECT_EQ(CountOf(out, "if in_bounds"), 6u) << out;
}

TEST(OutOfBoundsGuardTest, ModesExclusionsAndIndexRewrite) {
  const std::string source = R"(
@group(0) @binding(0) var<storage, read_write> s : array<f32, 4>;
@group(0) @binding(1) var<storage, read_write> e : array<f32>;
var<private> p : array<f32, 4>;
fn f(q : ptr<private, array<f32, 4>>) {}
@compute @workgroup_size(1) fn main() {
  var i = 1;
  s[i] = e[i] + p[i] + array<f32, 2>(1.0, 2.0)[i];
  f(&p);
}
)";
  // Only values are predicated: no predicate parameters, memory clamped.
  OutOfBoundsGuardConfig values;
  values.value_index_mode = BoundsMode::kPredicated;
  std::string out = Guarded(source, values);
  EXPECT_TRUE(Lacks(out, "_predicate"));
  EXPECT_TRUE(Contains(out, "predicated_load = array<f32, 2>(1.0, 2.0)[min(u32(i), 1u)];"));
  EXPECT_TRUE(Contains(out, "p[min(u32(i), 3u)]"));
  // Excluded roots stay as written; with the index-only rewrite buffers just take a u32 index.
  OutOfBoundsGuardConfig excluded;
  excluded.excluded_roots = {{0, 1}};
  excluded.index_rewrite_only = true;
  out = Guarded(source, excluded);
  EXPECT_TRUE(Contains(out, "s[u32(i)] = (e[i] + p[min(u32(i), 3u)] + array<f32, 2>(1.0, 2.0)[min(u32(i), 1u)]);"))
      << out;
  // Unguarded everywhere: nothing to do.
  EXPECT_EQ(Guarded(source, OutOfBoundsGuardConfig(BoundsMode::kUnguarded)), "<skipped>");
}

TEST(OutOfBoundsGuardTest, DeclarationsNamedLikeTheBuiltinsItWritesAreRenamedFirst) {
  // Each program declares a name the guard's own code uses; without renaming, the guard's calls
  // and types would mean the program's declaration.
  struct Case {
    const char* declarations;  // at module scope
    const char* body;
    const char* guarded;  // what the access becomes
    const char* renamed;  // the declaration under its new name
  };
  const Case cases[] = {
      {"var<private> min : i32;", "min = 3; d[i] = u32(min);", "d[min(u32(i), 7u)] = u32(min_1);", "var<private> min_1 : i32;"},
      {"fn min(a : u32) -> u32 { return a; }", "d[i] = min(2u);", "d[min(u32(i), 7u)] = min_1(2u);", "fn min_1(a : u32) -> u32"},
      // Here the storage array holds f32 values.
      {"alias u32 = f32;", "d[i] = 0.5;", "d[min(u32(i), 7u)] = 0.5", "array<u32_1, 8>"},
      {"", "let min = 2i; d[i + min] = 0u;", "d[min(u32((i + min_1)), 7u)] = 0u;", "let min_1 = 2i;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string out = Guarded(std::string(c.declarations) + R"(
@group(0) @binding(0) var<storage, read_write> d : array<u32, 8>;
@compute @workgroup_size(1) fn main() {
  var i = 1i;
  )" + c.body + "\n}\n",
                                    OutOfBoundsGuardConfig());
    EXPECT_TRUE(Contains(out, c.guarded)) << out;
    EXPECT_TRUE(Contains(out, c.renamed)) << out;
  }
  // Nothing to guard: the program stays as written, its declaration's name too.
  EXPECT_EQ(Guarded("var<private> min : i32;\n@compute @workgroup_size(1) fn main() { min = 1; }\n",
                    OutOfBoundsGuardConfig()),
            "<skipped>");
}

TEST(OutOfBoundsGuardTest, MissingConfigurationIsAnError) {
  PassInput input("@compute @workgroup_size(1) fn main() {}\n");
  TransformResult result = OutOfBoundsGuard().Apply(*input.program, input.inputs, input.outputs);
  ASSERT_FALSE(result.skipped());
  EXPECT_FALSE(result.program().IsValid());
}

}  // namespace
}  // namespace shc
