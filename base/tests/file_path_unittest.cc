/*
 * Checks how FilePath splits, joins and edits paths, with results that follow from the text and
 * not from what exists on disk. The last two tests set the two ways of joining against each other:
 * one returns no value for unsuitable input, the other ends the process.
 */
#include "base/files/file_path.h"

#include <gtest/gtest.h>

#include "base/logging.h"

namespace base {
namespace {

TEST(FilePathTest, DirNameBaseNameExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* extension;
  };
  // A trailing separator is ignored, so "/a/b/" splits like "/a/b", and the root is its own
  // directory and base name. Only the last dot starts an extension, and a leading dot does not:
  // "archive.tar.gz" gives ".gz", ".bashrc" gives none.
  const Case cases[] = {
      {"/a/b.txt", "/a", "b.txt", ".txt"},
      {"/a/b/", "/a", "b", ""},
      {"a", ".", "a", ""},
      {"/", "/", "/", ""},
      {"/a", "/", "a", ""},
      {"a//b", "a", "b", ""},
      {"x/archive.tar.gz", "x", "archive.tar.gz", ".gz"},
      {"/home/.bashrc", "/home", ".bashrc", ""},
      {"dir.d/file", "dir.d", "file", ""},
      {"..", ".", "..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FilePath p(c.path);
    EXPECT_EQ(p.DirName().value(), c.dir);
    EXPECT_EQ(p.BaseName().value(), c.base);
    EXPECT_EQ(p.Extension(), c.extension);
  }
}

TEST(FilePathTest, JoinAndExtensionEdits) {
  EXPECT_EQ(FilePath("/a").Append("b").value(), "/a/b");
  EXPECT_EQ(FilePath("/a/").Append("b/c").value(), "/a/b/c");
  // An empty left side adds no separator; otherwise the relative "b" would turn into the absolute
  // "/b".
  EXPECT_EQ((FilePath("") / "b").value(), "b");
  EXPECT_EQ(FilePath("/a").Append("").value(), "/a");
  EXPECT_EQ(FilePath("f.txt").ReplaceExtension("json").value(), "f.json");
  EXPECT_EQ(FilePath("f.txt").ReplaceExtension(".md").value(), "f.md");
  EXPECT_EQ(FilePath("f.txt").ReplaceExtension("").value(), "f");
  EXPECT_EQ(FilePath(".bashrc").AddExtension("bak").value(), ".bashrc.bak");
  EXPECT_EQ(FilePath("d/f.txt").InsertBeforeExtension(" (1)").value(), "d/f (1).txt");
  EXPECT_TRUE(FilePath("/a").IsParent(FilePath("/a/b")));
  // "/ab" begins with the text "/a" but is not below it: whole components are compared.
  EXPECT_FALSE(FilePath("/a").IsParent(FilePath("/ab")));
  EXPECT_FALSE(FilePath("/a").IsParent(FilePath("/a")));
  EXPECT_TRUE(FilePath("a/../b").ReferencesParent());
  // Only a component that is exactly ".." refers to a parent; "..b" is an ordinary name.
  EXPECT_FALSE(FilePath("a/..b").ReferencesParent());
  EXPECT_EQ(FilePath("/a/b").GetComponents(), (std::vector<std::string>{"/", "a", "b"}));
}

TEST(FilePathTest, Utf16IsTheOneConversionPoint) {
  FilePath p = FilePath::FromUtf16(u"/tmp/\u00E9t\u00E9");
  // U+00E9 is one UTF-16 unit but the two bytes C3 A9 in UTF-8.
  EXPECT_EQ(p.value(), "/tmp/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(p.AsUtf16(), u"/tmp/\u00E9t\u00E9");
}

TEST(FilePathTest, AppendRelativeSafelyKeepsResultsInside) {
  FilePath root("/data");
  EXPECT_EQ(root.AppendRelativeSafely("a/b.txt"), FilePath("/data/a/b.txt"));
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(root.AppendRelativeSafely(bad).has_value());
  }
  EXPECT_EQ(root.AppendRelativeSafely("a..b"), FilePath("/data/a..b"));
}

TEST(FilePathDeathTest, AppendingAnAbsolutePathIsFatal) {
  // An absolute argument to Append is fatal, whereas AppendRelativeSafely returns no value for it,
  // so text that may be absolute belongs with the latter.
  EXPECT_DEATH(FilePath("/a").Append("/etc"), "absolute");
}

}  // namespace
}  // namespace base
