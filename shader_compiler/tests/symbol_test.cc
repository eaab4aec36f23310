#include "gtest/gtest.h"
#include "shader_compiler/core/symbol.h"

namespace shc {
namespace {

TEST(SymbolTableTest, EqualTextsGiveEqualSymbols) {
  SymbolTable table(7);
  const Symbol a = table.RegisterSymbol("a");
  const Symbol b = table.RegisterSymbol("b");
  EXPECT_EQ(table.RegisterSymbol("a"), a);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.program_id, 7u);
  EXPECT_EQ(SymbolName(a), "a");
  EXPECT_EQ(table.Get(b.id).name, "b");
  EXPECT_EQ(table.Find("b"), b);
  EXPECT_FALSE(table.Find("c").IsValid());
  EXPECT_EQ(Hasher<Symbol>()(b), b.id);
}

TEST(SymbolTableTest, NewUniqueSymbolNumbersClashes) {
  SymbolTable table(1);
  EXPECT_EQ(SymbolName(table.NewUniqueSymbol("")), "hule_symbol");
  EXPECT_EQ(SymbolName(table.NewUniqueSymbol("")), "hule_symbol_1");
  EXPECT_EQ(SymbolName(table.NewUniqueSymbol("")), "hule_symbol_2");

  // x and x_1 come from the source; no counter exists for x yet.
  table.RegisterSymbol("x");
  table.RegisterSymbol("x_1");
  const Symbol x2 = table.NewUniqueSymbol("x");
  EXPECT_EQ(SymbolName(x2), "x_2");
  EXPECT_EQ(table.Find("x_2"), x2);
  EXPECT_EQ(SymbolName(table.NewUniqueSymbol("x")), "x_3");
  // x_1 as a base counts on its own.
  EXPECT_EQ(SymbolName(table.NewUniqueSymbol("x_1")), "x_1_1");

  // A free base is returned unchanged.
  EXPECT_EQ(SymbolName(table.NewUniqueSymbol("y")), "y");
  EXPECT_EQ(SymbolName(table.NewUniqueSymbol("y")), "y_1");
}

TEST(SymbolTableTest, NamesOfOneLengthAndEndsStayApart) {
  SymbolTable table(1);
  // Equal length, first and last byte: the names meet in one slot of the recent-name cache.
  const Symbol abx = table.RegisterSymbol("abx");
  const Symbol acx = table.RegisterSymbol("acx");
  EXPECT_NE(abx, acx);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table.RegisterSymbol("abx"), abx);
    EXPECT_EQ(table.RegisterSymbol("acx"), acx);
  }
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(table.RegisterSymbol("abx").name, "abx");
  EXPECT_EQ(table.Find("acx"), acx);
}

TEST(SymbolTableTest, NamesOutliveTheCallersText) {
  SymbolTable table(1);
  Symbol symbol;
  {
    std::string text = "temporary_name_longer_than_small_buffers";
    symbol = table.RegisterSymbol(text);
    text.assign(text.size(), '#');
  }
  for (int i = 0; i < 100; ++i) table.RegisterSymbol("n" + std::to_string(i));
  EXPECT_EQ(symbol.name, "temporary_name_longer_than_small_buffers");
  EXPECT_EQ(table.RegisterSymbol("temporary_name_longer_than_small_buffers"), symbol);
}

}  // namespace
}  // namespace shc
