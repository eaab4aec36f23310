// Identifier renaming: names that clash with GLSL (or all names) get generated ones; builtins keep theirs.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/identifier_renaming.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// Runs IdentifierRenaming and checks both the printed WGSL and the RenameData it leaves in the
// outputs, which maps each renamed source name to its new one. Without a RenameConfig the pass
// renames user names in general; with kGlslReserved it renames those that clash with GLSL. Entry
// points and builtin names are left alone in both modes. Expected names are read from the map
// where possible, so the tests do not depend on how the generated names are numbered.
TEST(IdentifierRenamingTest, RenameAllKeepsBuiltinNames) {
  InternalErrors errors;
  PassInput input(R"(
struct S { a : f32, b : vec3<f32> }
var<workgroup> w : atomic<u32>;
@compute @workgroup_size(1) fn main() {
  var x = S(1.0, vec3<f32>(2.0));
  let y = min(x.a, x.b.z) + frexp(x.a).fract;
  _ = x.b.xyz;
  _ = atomicLoad(&w);
  _ = y;
}
)");
  const std::string out = input.Wgsl(IdentifierRenaming());
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
  // Builtin functions, types, swizzles and builtin result members keep their text.
  for (const char* kept : {"min(", "frexp(", ".fract", ".xyz", "vec3<f32>", "f32", "atomic<u32>", "var<workgroup>",
                           "atomicLoad(", "@compute"}) {
    EXPECT_TRUE(Contains(out, kept));
  }
  // User names go; the user struct is renamed in its declaration, type and constructor uses alike.
  for (const char* gone : {"struct S", " x ", "let y", "S(", " w :"}) EXPECT_TRUE(Lacks(out, gone));
  const auto* data = input.outputs.Get<RenameData>();
  // Stops here if the map is missing, since the lines below read from it.
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->remappings.count("S"));
  const std::string s = data->remappings.at("S");
  EXPECT_TRUE(Contains(out, "struct " + s + " {"));
  EXPECT_TRUE(Contains(out, s + "(1.0"));
  // One name per source name, used by every identifier of it.
  const std::string x = data->remappings.at("x");
  // The source uses x with a member four times: x.a twice, x.b.z and x.b.xyz. The dot in the
  // search keeps a longer generated name, such as one with a further digit, from being counted.
  EXPECT_EQ(CountOf(out, x + "."), 4u) << out;
  // Generated names share one stem; rfind with position 0 tests for that prefix.
  EXPECT_TRUE(data->remappings.at("y").rfind("hule_symbol", 0) == 0);
  // Callers find entry points by name.
  EXPECT_EQ(data->remappings.count("main"), 0u);
}

struct ReservedCase {
  const char* name;
  bool renamed;
};

TEST(IdentifierRenamingTest, GlslReservedRenamesOnlyClashingNames) {
  // A clash is a gl_ prefix, two underscores in a row anywhere, or a GLSL keyword or function
  // name. The rows that stay show the limits: gl without its underscore, and single underscores
  // inside or at the start.
  const ReservedCase cases[] = {
      {"gl_Foo", true}, {"a__b", true}, {"x__", true}, {"texture", true}, {"sampler2D", true}, {"inversesqrt", true},
      {"gl", false},    {"a_b", false}, {"gl_", true}, {"plain", false},  {"_a", false},
  };
  for (const ReservedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is both declared and assigned, so a rename that missed one of the two places would
    // leave the old name in the output.
    PassInput input(std::string("var<private> ") + c.name + " : i32;\n@compute @workgroup_size(1) fn f() { " + c.name +
                    " = 1; }\n");
    input.inputs.Emplace<RenameConfig>(kGlslReserved);
    const std::string out = input.Wgsl(IdentifierRenaming());
    const auto* data = input.outputs.Get<RenameData>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->remappings.count(c.name) != 0, c.renamed) << out;
    EXPECT_EQ(data->remappings.count("f"), 0u);
    if (c.renamed) {
      // Both places print the name between spaces, so the search does not hit it inside a longer
      // word.
      EXPECT_TRUE(Lacks(out, std::string(" ") + c.name + " "));
    }
  }
}

TEST(IdentifierRenamingTest, NonAsciiNamesFollowTheFlag) {
  // The second argument decides: false puts the name in the map, true leaves it out.
  for (bool keep : {false, true}) {
    PassInput input("var<private> \xc3\xa9t\xc3\xa9 : i32;\n@compute @workgroup_size(1) fn f() { \xc3\xa9t\xc3\xa9 = 1; }\n");
    input.inputs.Emplace<RenameConfig>(kGlslReserved, keep);
    // The printed text is not needed; the call is made for the RenameData that it stores.
    input.Wgsl(IdentifierRenaming());
    EXPECT_EQ(input.outputs.Get<RenameData>()->remappings.count("\xc3\xa9t\xc3\xa9"), keep ? 0u : 1u);
  }
}

TEST(IdentifierRenamingTest, DiagnosticRulesAndEnumerantsKeepTheirText) {
  // No configuration is given, so this is the mode that renames most. Words such as off, storage
  // and read_write are part of the language and have to survive it.
  PassInput input(R"(
diagnostic(off, derivative_uniformity);
@group(0) @binding(0) var<storage, read_write> b : array<u32>;
@compute @workgroup_size(1) fn f() { b[0] = 1u; }
)");
  const std::string out = input.Wgsl(IdentifierRenaming());
  EXPECT_TRUE(Contains(out, "diagnostic(off, derivative_uniformity);"));
  EXPECT_TRUE(Contains(out, "var<storage, read_write>"));
  EXPECT_TRUE(Contains(out, "array<u32>"));
}

}  // namespace
}  // namespace shc
