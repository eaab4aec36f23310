#include "render_common/storage/frame_unique_name.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "gtest/gtest.h"

namespace render_common {
namespace {

// A frame of a page whose other frames hold `taken`.
class FakeFrame : public FrameNameAdapter {
 public:
  bool IsTopLevelFrame() const override { return top; }
  bool IsNameUnique(std::string_view name) const override { return !taken.contains(std::string(name)); }
  int32_t GetFrameCount() const override { return count; }
  void CollectAncestorNames(std::vector<std::string>* out, int, NamePredicate stop) const override {
    for (const std::string& name : ancestors) {
      out->push_back(name);
      if (stop(name)) break;
    }
  }
  void CollectFramePosition(std::vector<int32_t>* out, int) const override { *out = position; }

  bool top = false;
  std::set<std::string> taken;
  int32_t count = 2;
  std::vector<std::string> ancestors{"child", ""};  // nearest first; the top frame's name is empty
  std::vector<int32_t> position{0, 1};
};

std::string PythonSha256(const std::string& text) {
  const char* python = std::getenv("RENDER_COMMON_PYTHON");
  std::string command = std::string(python ? python : "python3") +
                        " -c \"import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())\" " + text;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[128] = {};
  std::string out = fgets(buffer, sizeof(buffer), pipe) ? buffer : "";
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(FrameUniqueNameTest, UsableNamesStayAndOthersBecomeFramePaths) {
  FakeFrame frame;
  EXPECT_EQ(GenerateFrameUniqueName(frame, "menu"), "menu");
  // Ancestors outermost first.
  const std::string path = "<!--framePath /" + std::string("/child") + "/<!--count2</>-->";
  for (const char* name : {"", "_blank"}) EXPECT_EQ(GenerateFrameUniqueName(frame, name), path) << name;
  frame.taken.insert("menu");
  EXPECT_EQ(GenerateFrameUniqueName(frame, "menu"), path);
  EXPECT_TRUE(IsFramePathName(path));
}

TEST(FrameUniqueNameTest, TakenPathGetsThePositionAndTheSmallestFreeNumber) {
  FakeFrame frame;
  const std::string path = "<!--framePath //child/<!--count2</>-->";
  const std::string base = path + "<!--frameposition-0-1/";
  frame.taken = {path, base + "0-->", base + "1-->", base + "3-->"};
  EXPECT_EQ(GenerateFrameUniqueName(frame, ""), base + "2-->");
}

TEST(FrameUniqueNameTest, OutermostAncestorPathContributesItsInnerPart) {
  FakeFrame frame;
  frame.ancestors = {"leaf", "<!--framePath /outer-->", "never reached"};
  EXPECT_EQ(GenerateFrameUniqueName(frame, ""), "<!--framePath /outer/leaf/<!--count2</>-->");
}

TEST(FrameUniqueNameTest, OverLongNamesAreHashedBeforeTheUniquenessTest) {
  FakeFrame frame;
  const std::string eighty(80, 'n');
  const std::string long_name = eighty + "x";
  EXPECT_EQ(CalculateFrameUniqueName(frame, eighty), eighty);
  const std::string hashed = "<!--framehash" + PythonSha256(long_name) + "-->";
  ASSERT_EQ(hashed.size(), 13u + 64u + 3u);
  EXPECT_EQ(HashedFrameName(long_name), hashed);
  EXPECT_EQ(CalculateFrameUniqueName(frame, long_name), hashed);
  // A taken hashed name falls back to the frame path, as any taken name does.
  frame.taken.insert(hashed);
  EXPECT_TRUE(IsFramePathName(CalculateFrameUniqueName(frame, long_name)));
}

TEST(FrameUniqueNameTest, HolderKeepsItsNameWhenFrozenOrTopLevel) {
  FakeFrame frame;
  FrameUniqueName holder(&frame);
  holder.Update("first");
  EXPECT_EQ(holder.value(), "first");
  holder.Freeze();
  holder.Update("second");
  EXPECT_EQ(holder.value(), "first");
  FakeFrame top;
  top.top = true;
  FrameUniqueName top_holder(&top);
  top_holder.Update("ignored");
  EXPECT_EQ(top_holder.value(), "");
}

TEST(FrameUniqueNameTest, ScriptMadeFramesGetAFreshRandomPart) {
  FakeFrame parent;
  const std::string a = NameForNewChildFrame(parent, "x", true);
  const std::string b = NameForNewChildFrame(parent, "x", true);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("<!--dynamicFrame") && a.ends_with("-->")) << a;
  EXPECT_EQ(a.size(), 16u + 32u + 3u);
  SetStableFrameNamesSetting(1);
  EXPECT_TRUE(NameForNewChildFrame(parent, "x", true).starts_with("x<!--dynamicFrame"));
  SetStableFrameNamesSetting(0);
  EXPECT_EQ(NameForNewChildFrame(parent, "x", false), "x");
}

TEST(FrameUniqueNameTest, LegacyNamesAreRewrittenForTheirDescendants) {
  FrameNameReplacements replacements;
  const std::string long_name(90, 'a');
  const std::string hashed = MigrateLegacyFrameName(long_name, &replacements);
  EXPECT_EQ(hashed, HashedFrameName(long_name));
  ASSERT_EQ(replacements.size(), 1u);
  const std::string descendant = "<!--framePath //" + long_name + "/child/<!--count3</>-->";
  EXPECT_EQ(MigrateLegacyFrameName(descendant, &replacements), "<!--framePath //" + hashed + "/child/<!--count3</>-->");
  EXPECT_EQ(MigrateLegacyFrameName("plain", &replacements), "plain");
  // Only the first occurrence of an old text is replaced.
  FrameNameReplacements twice{{"/x/", "/y/"}};
  EXPECT_EQ(MigrateLegacyFrameName("<!--framePath /x/x/-->", &twice), "<!--framePath /y/x/-->");
}

}  // namespace
}  // namespace render_common
