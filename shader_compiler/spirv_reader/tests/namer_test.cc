/*
 * Checks how SpirvReaderNamer gives ids and structure members unique, valid names. Suggested names
 * are sanitized, then get a numeric suffix if they are taken or reserved; ids without a suggestion
 * get a fallback built from their number. Since a name depends on those handed out before it, the
 * order of calls in each test is part of what it checks. Member names follow a separate path:
 * suggestions are collected first and settled by ResolveMemberNames, without entering the namer's
 * registry.
 */
#include "shader_compiler/spirv_reader/namer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shader_compiler/core/internal_error.h"

namespace shc {
namespace {

class NamerTest : public ::testing::Test {
 protected:
  // The flag and the text buffer are declared before `namer_` because its fail stream is given
  // their addresses. A failure reported through the stream clears the flag and adds its text to
  // the buffer.
  bool success_ = true;
  StringStream errors_;
  SpirvReaderNamer namer_{SpirvReaderFailStream(&success_, &errors_)};
};

// `names[i]` is the name expected for the id in `suggestions[i]`, so both lists need the same
// length and order.
struct SuggestionCase {
  const char* label;
  std::vector<std::pair<uint32_t, std::string>> suggestions;
  std::vector<std::string> names;  // of the suggested ids, in order
};

TEST_F(NamerTest, SuggestionsInTurn) {
  // In the second case id 1 holds "v_1" and id 2 gets the free "v", so id 3 skips the taken "v_1"
  // and becomes "v_2". In the sanitized case each of the two bytes of "\xc3\xa9" becomes an
  // underscore, and a leading underscore or digit gets an "x" in front, giving "x__".
  const std::vector<SuggestionCase> cases = {
      {"repeated", {{1, "v"}, {2, "v"}, {3, "v"}}, {"v", "v_1", "v_2"}},
      {"derived form taken first", {{1, "v_1"}, {2, "v"}, {3, "v"}}, {"v_1", "v", "v_2"}},
      {"keyword", {{1, "loop"}, {2, "loop"}}, {"loop_1", "loop_2"}},
      {"reserved word", {{1, "NULL"}}, {"NULL_1"}},
      {"predeclared type and alias", {{1, "f32"}, {2, "vec3f"}, {3, "mat4x3f"}, {4, "texture_2d"}},
       {"f32_1", "vec3f_1", "mat4x3f_1", "texture_2d_1"}},
      {"builtin function", {{1, "select"}, {2, "atomicAdd"}, {3, "textureSample"}},
       {"select_1", "atomicAdd_1", "textureSample_1"}},
      {"enumerant", {{1, "storage"}, {2, "read_write"}, {3, "rgba8unorm"}, {4, "position"}},
       {"storage_1", "read_write_1", "rgba8unorm_1", "position_1"}},
      {"sanitized", {{1, "0abc"}, {2, "_a"}, {3, "a-b"}, {4, "\xc3\xa9"}, {5, ""}},
       {"x0abc", "x_a", "a_b", "x__", "empty"}},
      {"sanitized into a taken name", {{1, "a_b"}, {2, "a-b"}}, {"a_b", "a_b_1"}},
  };
  for (const SuggestionCase& c : cases) {
    // A fresh namer for each case, as the cases reuse the same ids and names.
    bool success = true;
    StringStream errors;
    SpirvReaderNamer namer{SpirvReaderFailStream(&success, &errors)};
    for (const auto& [id, name] : c.suggestions) EXPECT_TRUE(namer.SuggestName(id, name)) << c.label;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(namer.GetName(c.suggestions[i].first), c.names[i]) << c.label;
    }
    EXPECT_TRUE(success) << c.label;
  }
}

TEST_F(NamerTest, ASecondSuggestionIsRefused) {
  EXPECT_TRUE(namer_.SuggestName(1, "alpha"));
  // The first suggestion wins, and the refused one must not reserve its name: "beta" stays free
  // for another id.
  EXPECT_FALSE(namer_.SuggestName(1, "beta"));
  EXPECT_EQ(namer_.NameOf(1), "alpha");
  EXPECT_FALSE(namer_.IsRegistered("beta"));
}

TEST_F(NamerTest, UnnamedIdsGetStableFallbacks) {
  EXPECT_TRUE(namer_.SuggestName(1, "x_7"));
  // The fallback for id 7 would be "x_7", but id 1 holds that name, so a suffix is added. Asking
  // twice for id 8 must give one name, not a second derived one.
  EXPECT_EQ(namer_.NameOf(7), "x_7_1");
  EXPECT_EQ(namer_.NameOf(8), "x_8");
  EXPECT_EQ(namer_.NameOf(8), "x_8");
}

TEST_F(NamerTest, RegistrationWithoutId) {
  EXPECT_TRUE(namer_.RegisterWithoutId("kept"));
  // A suggestion that clashes still succeeds under a derived name, whereas RegisterWithoutId needs
  // the exact name and fails when it is taken.
  EXPECT_TRUE(namer_.SuggestName(1, "kept"));
  EXPECT_EQ(namer_.GetName(1), "kept_1");
  EXPECT_EQ(namer_.MakeDerivedName("kept"), "kept_2");
  EXPECT_TRUE(namer_.IsRegistered("kept_2"));
  EXPECT_TRUE(success_);
  // A name in use cannot be registered again: a failure through the stream.
  EXPECT_FALSE(namer_.RegisterWithoutId("kept"));
  EXPECT_FALSE(success_);
  EXPECT_NE(errors_.str().find("kept"), std::string::npos);
}

TEST_F(NamerTest, MemberNames) {
  // Member 3 of a structure that has two: the list grows, then the real count cuts it back.
  EXPECT_TRUE(namer_.SuggestMemberName(10, 3, "d"));
  EXPECT_TRUE(namer_.SuggestMemberName(10, 0, "x"));
  EXPECT_FALSE(namer_.SuggestMemberName(10, 0, "y"));
  // Cutting the list to two members drops the "d" suggested for index 3, and a query past the end
  // gives an empty string.
  namer_.ResolveMemberNames(10, 2);
  EXPECT_EQ(namer_.MemberName(10, 0), "x");
  EXPECT_EQ(namer_.MemberName(10, 1), "field1");
  EXPECT_EQ(namer_.MemberName(10, 3), "");

  // a, a and an unnamed third member.
  namer_.SuggestMemberName(11, 0, "a");
  namer_.SuggestMemberName(11, 1, "a");
  namer_.ResolveMemberNames(11, 3);
  EXPECT_EQ(namer_.MemberName(11, 0), "a");
  EXPECT_EQ(namer_.MemberName(11, 1), "a_1");
  EXPECT_EQ(namer_.MemberName(11, 2), "field2");

  // An unnamed member's name taken by a named one; a keyword cannot be a member's name, a
  // predeclared name can; members are not registered.
  namer_.SuggestMemberName(12, 1, "field0");
  namer_.SuggestMemberName(12, 2, "struct");
  namer_.SuggestMemberName(12, 3, "select");
  // Suggested names are settled before fallbacks: member 1 keeps "field0", so the unnamed member 0
  // becomes "field0_1" although its index is lower.
  namer_.ResolveMemberNames(12, 4);
  EXPECT_EQ(namer_.MemberName(12, 0), "field0_1");
  EXPECT_EQ(namer_.MemberName(12, 1), "field0");
  EXPECT_EQ(namer_.MemberName(12, 2), "struct_1");
  EXPECT_EQ(namer_.MemberName(12, 3), "select");
  EXPECT_FALSE(namer_.IsRegistered("field0"));

  // An index no structure reaches is refused rather than grown to.
  EXPECT_FALSE(namer_.SuggestMemberName(13, 0xFFFFFFFF, "huge"));
}

TEST_F(NamerTest, ValidIdentifiers) {
  // "_a" is valid here although SuggestName turns it into "x_a"; a lone underscore and a double
  // leading one are not valid. Reserved and predeclared names are refused even though they are
  // well formed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"main", true},   {"a_1", true},   {"A9", true},    {"", false},      {"_", false},    {"__a", false},
      {"1a", false},    {"a-b", false},  {"\xc3\xa9", false}, {"loop", false}, {"NULL", false}, {"select", false},
      {"vec3f", false}, {"storage", false}, {"_a", true},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(SpirvReaderNamer::IsValidIdentifier(name), valid) << name;
}

TEST_F(NamerTest, DerivationCounterOverflowIsAnInternalError) {
  InternalCompilerErrorCount internal_errors;
  EXPECT_TRUE(namer_.SuggestName(1, "v"));
  // Starts the suffix counter at 4294967294, near the top of its 32-bit range, which real
  // suggestions would need billions of calls to reach. Once the suggestion for id 2 has been
  // served the counter is exhausted, and the next request returns the marker text and raises one
  // internal error instead of wrapping to a suffix already used.
  namer_.SetNextSuffixForTesting("v", 0xFFFFFFFE);
  EXPECT_EQ(namer_.NextFreeDerivedName("v"), "v_4294967294");
  EXPECT_EQ(internal_errors.count(), 0u);
  EXPECT_TRUE(namer_.SuggestName(2, "v"));
  EXPECT_EQ(namer_.NextFreeDerivedName("v"), "<u32 overflow>");
  EXPECT_EQ(internal_errors.count(), 1u);
}

}  // namespace
}  // namespace shc
