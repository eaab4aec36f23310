/*
 * Checks both directions of the structured-field code: SerializeList and SerializeItem turn typed
 * items into header text, while ParseItem, ParseList and ParseDictionary turn text into items.
 * Failure shows as an empty optional in either direction, so refused input is compared with
 * std::nullopt or tested with has_value. The last test joins the two halves by parsing text it has
 * just serialised.
 */
#include "net/http/structured_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace net::structured_headers {
namespace {

TEST(StructuredFieldsTest, ListsOfParameterisedItems) {
  const List list = {
      {Item::String("plain"), {}},
      {Item::String("a \"quoted\" \\ text"), {{"v", Item::String("1.0")}}},
      {Item::TokenItem("tok/1"), {{"flag", Item::Boolean(true)}, {"off", Item::Boolean(false)}}},
      {Item::Integer(-42), {{"n", Item::Integer(7)}}},
  };
  // A quote or backslash inside a string gains a backslash in front. A true parameter is written
  // as its bare key (flag), while a false one needs a value (off=?0).
  EXPECT_EQ(SerializeList(list),
            R"("plain", "a \"quoted\" \\ text";v="1.0", tok/1;flag;off=?0, -42;n=7)");
  EXPECT_EQ(SerializeList({}), "");
}

// One bad part, whether item, key or parameter value, makes the whole list yield nullopt; it is
// not dropped to save the rest.
TEST(StructuredFieldsTest, ValuesTheFormatCannotCarryGiveNoText) {
  const struct {
    const char* what;
    List list;
  } cases[] = {
      {"control byte", {{Item::String("a\nb"), {}}}},
      {"non-ASCII byte", {{Item::String("caf\xc3\xa9"), {}}}},
      {"upper-case key", {{Item::String("a"), {{"V", Item::String("b")}}}}},
      {"empty key", {{Item::String("a"), {{"", Item::String("b")}}}}},
      {"token starting with a digit", {{Item::TokenItem("1abc"), {}}}},
      {"integer of 16 digits", {{Item::Integer(1'000'000'000'000'000), {}}}},
      {"bad parameter value", {{Item::String("a"), {{"v", Item::String("\x7f")}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SerializeList(c.list), std::nullopt) << c.what;
  }
  EXPECT_EQ(SerializeItem(Item::Integer(999'999'999'999'999)), "999999999999999");
  EXPECT_EQ(SerializeItem(Item::Boolean(true)), "?1");
}

TEST(StructuredFieldsTest, ParsingItems) {
  struct Case {
    const char* text;
    // Holds nullopt for text that must be refused. Spaces around an item are skipped, but anything
    // left over after it fails the parse, as in "1 2".
    std::optional<Item> item;
  } cases[] = {
      {"42", Item::Integer(42)},
      {" -999999999999999 ", Item::Integer(-999999999999999)},
      {"1000000000000000", std::nullopt},  // 16 digits
      {"1.5", Item::DecimalItem(1.5)},
      {"-123456789012.123", Item::DecimalItem(-123456789012.123)},
      {"1234567890123.1", std::nullopt},  // 13 integer digits
      {"1.1234", std::nullopt},
      {"1.", std::nullopt},
      {"\"a \\\" b\"", Item::String("a \" b")},
      {"\"bad \\x\"", std::nullopt},
      {"\"open", std::nullopt},
      {"\"tab\there\"", std::nullopt},
      {"tok/en:1", Item::TokenItem("tok/en:1")},
      {"*star", Item::TokenItem("*star")},
      {":aGVsbG8=:", Item::Bytes("hello")},
      {":not base64!:", std::nullopt},
      {"?1", Item::Boolean(true)},
      {"?2", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ParameterizedMember> parsed = ParseItem(c.text);
    // Has to stop the test on a mismatch, because the comparison that follows dereferences c.item.
    ASSERT_EQ(parsed.has_value(), c.item.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->item, *c.item);
    }
  }
  std::optional<ParameterizedMember> parsed = ParseItem("a;x=1;y;x=2");
  ASSERT_TRUE(parsed.has_value());
  // A repeated key keeps its place and takes the last value.
  EXPECT_EQ(parsed->params, Parameters({{"x", Item::Integer(2)}, {"y", Item::Boolean(true)}}));
}

TEST(StructuredFieldsTest, ParsingListsAndDictionaries) {
  // Four members come out: a, the inner list holding b and c, the empty inner list and 2.
  // Parameter p follows the closing parenthesis, so it belongs to the inner list and not to its
  // last item.
  std::optional<ParsedList> list = ParseList("a, (b \"c\");p=1,\t()  , 2");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 4u);
  EXPECT_FALSE((*list)[0].inner_list);
  EXPECT_TRUE((*list)[1].inner_list);
  EXPECT_EQ((*list)[1].items.size(), 2u);
  EXPECT_EQ((*list)[1].items[1].item.text(), "c");
  EXPECT_EQ((*list)[1].params, Parameters({{"p", Item::Integer(1)}}));
  EXPECT_TRUE((*list)[2].inner_list);
  EXPECT_TRUE((*list)[2].items.empty());
  EXPECT_EQ(ParseList("")->size(), 0u);
  for (const char* bad : {"a,", "a,,b", "(a", "(a)b", "(a,b)", "a b", "1a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseList(bad).has_value());
  }

  // The second a overwrites the value but keeps first place, so three entries remain. A key with
  // no value, like b, is true and can still carry parameters. A value that is not an inner list
  // sits alone in items[0].
  std::optional<Dictionary> dictionary = ParseDictionary("a=1, b;q=2, c=(x y), a=3");
  ASSERT_TRUE(dictionary.has_value());
  ASSERT_EQ(dictionary->size(), 3u);
  EXPECT_EQ((*dictionary)[0].first, "a");
  EXPECT_EQ((*dictionary)[0].second.items[0].item, Item::Integer(3));
  EXPECT_EQ((*dictionary)[1].second.items[0].item, Item::Boolean(true));
  EXPECT_EQ((*dictionary)[1].second.params, Parameters({{"q", Item::Integer(2)}}));
  EXPECT_TRUE((*dictionary)[2].second.inner_list);
  EXPECT_FALSE(ParseDictionary("a=1,").has_value());
  EXPECT_FALSE(ParseDictionary("A=1").has_value());
}

TEST(StructuredFieldsTest, DecimalsAndByteSequencesAreWritten) {
  EXPECT_EQ(SerializeItem(Item::DecimalItem(1.5)), "1.5");
  EXPECT_EQ(SerializeItem(Item::DecimalItem(2)), "2.0");
  // At most three fractional digits are written. 0.0625 is 62.5 thousandths, halfway between 62
  // and 63, so the even 62 is taken.
  EXPECT_EQ(SerializeItem(Item::DecimalItem(0.0625)), "0.062");  // ties to even
  EXPECT_EQ(SerializeItem(Item::DecimalItem(1e12)), std::nullopt);
  EXPECT_EQ(SerializeItem(Item::Bytes("hello")), ":aGVsbG8=:");
  // What is written reads back.
  for (const Item& item : {Item::DecimalItem(-3.25), Item::Bytes(std::string("\0\xff", 2)), Item::TokenItem("a:b")}) {
    std::optional<std::string> text = SerializeItem(item);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(ParseItem(*text)->item, item) << *text;
  }
}

}  // namespace
}  // namespace net::structured_headers
