/*
 * Checks the text dump of a view tree and the page requests that ask for one. A small fixed tree
 * is dumped under different filter strings and compared as whole text, so the expected strings
 * also pin the attribute order, the escaping and the depth prefixes. The filter parser and the
 * wildcard matcher behind those dumps are then tested by themselves. Last comes the request path,
 * from JSON to a parsed request to an answer that names a page function and carries its argument.
 */
#include "runtime/browser/accessibility_tree.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/views/view.h"

namespace runtime {
namespace {

// root > {button "OK", panel > {label ""}}
struct SmallTree {
  // The root owns its children, so the raw pointers stay usable while the tree lives. The panel
  // and its child get no name, which gives the dumps empty values to show or drop.
  SmallTree() {
    root.SetAccessibleName(u"Main window 100%");
    views::View* button = root.AddChildView(std::make_unique<views::View>());
    button->SetAccessibleName(u"OK");
    button->SetAccessibleRole(9);
    views::View* panel = root.AddChildView(std::make_unique<views::View>());
    panel->SetVisible(false);
    panel->AddChildView(std::make_unique<views::View>());
  }
  views::View root;
};

TEST(AccessibilityTreeTest, EmptyFiltersGivePrefixesOnly) {
  SmallTree tree;
  // A view with no attribute to show still gets its line: two plus signs per level, then a
  // newline, so the root's line is empty.
  EXPECT_EQ(DumpNativeTree(&tree.root, 0, ParseTreeFilters("", "", "")), "\n++\n++\n++++\n");
  EXPECT_EQ(DumpNativeTree(nullptr, 0, ParseTreeFilters("*", "", "")), "");
}

TEST(AccessibilityTreeTest, FiltersChooseAttributesLaterOnesWinning) {
  SmallTree tree;
  const struct {
    const char *show, *non_empty, *hide, *dump;
  } cases[] = {
      {"name=*", "", "", "name='Main%20window%20100%25' \n++name='OK' \n++name='' \n++++name='' \n"},
      {"", "name=*", "", "name='Main%20window%20100%25' \n++name='OK' \n++\n++++\n"},
      {"name=* role=?", "", "name='OK'", "role=0 name='Main%20window%20100%25' \n++role=9 \n++role=0 name='' \n++++role=0 name='' \n"},
      {"invisible  class=View", "", "", "class=View \n++class=View \n++class=View invisible \n++++class=View \n"},
      {"*", "", "*", "\n++\n++\n++++\n"},
  };
  // The last matching filter decides, in the order show, non-empty, hide. In the third case the
  // button's name matches name=* and then the hidden name='OK', so its line keeps role=9 alone.
  for (const auto& c : cases)
    EXPECT_EQ(DumpNativeTree(&tree.root, 0, ParseTreeFilters(c.show, c.non_empty, c.hide)), c.dump)
        << c.show << " | " << c.non_empty << " | " << c.hide;
}

TEST(AccessibilityTreeTest, FilterStringsSplitOnSingleSpaces) {
  // Doubled, leading and trailing spaces yield no empty patterns, so the three strings give four
  // filters.
  const std::vector<TreeFilter> filters = ParseTreeFilters("a  b", "c", " d ");
  ASSERT_EQ(filters.size(), 4u);
  const char* patterns[] = {"a", "b", "c", "d"};
  const int32_t types[] = {kShowTreeFilter, kShowTreeFilter, kShowNonEmptyTreeFilter, kHideTreeFilter};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(filters[i].pattern, patterns[i]);
    EXPECT_EQ(filters[i].type, types[i]);
  }
  // A star stands for zero or more characters and a question mark for exactly one, so ?*? needs at
  // least two and fails on "a".
  for (auto [pattern, text, matches] : {std::tuple{"*", "", true}, {"a*c", "abbbc", true}, {"a?c", "abc", true},
                                        {"a?c", "ac", false}, {"*=''", "name=''", true}, {"*=''", "name='x'", false},
                                        {"**b", "aab", true}, {"a*", "b", false},
                                        {"*a", "*xa", true}, {"?*?", "a", false}})
    EXPECT_EQ(MatchesWildcard(pattern, text), matches) << pattern << " " << text;
}

TEST(AccessibilityTreeTest, RequestsAreCheckedBeforeAnswering) {
  auto request = [](int window, const std::string& type, const std::string& filter) {
    Json::Value value(Json::objectValue);
    value["windowId"] = window;
    value["requestType"] = type;
    for (const char* name : {"filterType0", "filterType1", "filterType2"}) value[name] = filter;
    return value;
  };
  for (const char* type : {"copyTree", "displayNativeTree"}) {
    std::optional<NativeTreeRequest> taken = ParseNativeTreeRequest(request(4, type, std::string(4999, 'x')));
    ASSERT_TRUE(taken) << type;
    EXPECT_EQ(taken->window_id, 4);
    EXPECT_EQ(taken->request_type, type);
    // No window carries the id: the error object goes to the request type's function.
    const NativeTreeAnswer answer = AnswerNativeTreeRequest(*taken);
    EXPECT_EQ(answer.function_name, std::string("accessibilityPage.") + type);
    EXPECT_EQ(answer.argument["windowId"].asInt(), 4);
    EXPECT_EQ(answer.argument["type"].asString(), kWindowDescriptorType);
    EXPECT_EQ(answer.argument["error"].asString(), kNoSuchWindowMessage);
  }
  // A page-chosen type would name any function of the page.
  EXPECT_FALSE(ParseNativeTreeRequest(request(1, "alert", "")));
  // The length boundary: filters of 4999 characters passed above, filters of 5000 are refused.
  EXPECT_FALSE(ParseNativeTreeRequest(request(1, "copyTree", std::string(5000, 'x'))));
  Json::Value missing = request(1, "copyTree", "");
  missing.removeMember("filterType2");
  EXPECT_FALSE(ParseNativeTreeRequest(missing));
  Json::Value text_id = request(1, "copyTree", "");
  text_id["windowId"] = "1";
  EXPECT_FALSE(ParseNativeTreeRequest(text_id));
  EXPECT_FALSE(ParseNativeTreeRequest(Json::Value("copyTree")));
}

}  // namespace
}  // namespace runtime
