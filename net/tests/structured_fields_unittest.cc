#include "net/http/structured_fields.h"

#include <gtest/gtest.h>

namespace net::structured_headers {
namespace {

TEST(StructuredFieldsTest, ListsOfParameterisedItems) {
  const List list = {
      {Item::String("plain"), {}},
      {Item::String("a \"quoted\" \\ text"), {{"v", Item::String("1.0")}}},
      {Item::TokenItem("tok/1"), {{"flag", Item::Boolean(true)}, {"off", Item::Boolean(false)}}},
      {Item::Integer(-42), {{"n", Item::Integer(7)}}},
  };
  EXPECT_EQ(SerializeList(list),
            R"("plain", "a \"quoted\" \\ text";v="1.0", tok/1;flag;off=?0, -42;n=7)");
  EXPECT_EQ(SerializeList({}), "");
}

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

}  // namespace
}  // namespace net::structured_headers
