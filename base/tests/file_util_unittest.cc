/*
 * Runs the file helpers against the real file system. The fixture gives each test its own
 * temporary directory, made in SetUp and deleted with the fixture's ScopedTempDir member, so files
 * do not carry over between tests. The final test checks the ownership rule this relies on: the
 * directory goes with its object unless it was taken.
 */
#include "base/files/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"

namespace base {
namespace {

class FileUtilTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so Path() is not used without a
  // directory.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  FilePath Path(std::string_view name) const { return temp_.GetPath().Append(name); }
  ScopedTempDir temp_;
};

TEST_F(FileUtilTest, WriteReadAppendAndInfo) {
  FilePath file = Path("data.bin");
  // The explicit length of 4 keeps the embedded zero byte; built from the literal alone, the
  // string would end after "a".
  std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(WriteFile(file, binary));
  EXPECT_EQ(ReadFileToString(file), binary);
  ASSERT_TRUE(AppendToFile(file, "tail"));
  EXPECT_EQ(ReadFileToString(file), binary + "tail");
  ASSERT_TRUE(WriteFile(file, "short"));  // truncates
  EXPECT_EQ(ReadFileToString(file), "short");

  std::string partial;
  // The file has 5 bytes and the limit is 3: the call reports failure but still hands over the
  // first 3 bytes.
  EXPECT_FALSE(ReadFileToString(file, &partial, 3));
  EXPECT_EQ(partial, "sho");

  FileInfo info;
  ASSERT_TRUE(GetFileInfo(file, &info));
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(info.is_directory);
  // A file just written normally has a time at or before now, giving zero or less; the second
  // allows for clocks that differ slightly.
  EXPECT_LE((info.last_modified - Time::Now()).InSeconds(), 1);
  EXPECT_EQ(GetFileSize(file), 5);

  ASSERT_TRUE(symlink(file.value().c_str(), Path("link").value().c_str()) == 0);
  ASSERT_TRUE(GetFileInfo(Path("link"), &info));
  EXPECT_TRUE(info.is_symbolic_link);
  // Both sides are resolved because the temporary directory's own path may contain links.
  EXPECT_EQ(MakeAbsoluteFilePath(Path("link")), MakeAbsoluteFilePath(file));
}

TEST_F(FileUtilTest, FailuresReportErrno) {
  FilePath missing = Path("missing");
  EXPECT_FALSE(ReadFileToString(missing).has_value());
  // Read straight after the failing call, since a later library call may overwrite errno.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(LastSystemErrorText().find("No such file"), std::string::npos);
  EXPECT_FALSE(WriteFile(Path("no/such/dir/file"), "x"));
  FileInfo info;
  EXPECT_FALSE(GetFileInfo(missing, &info));
  EXPECT_TRUE(MakeAbsoluteFilePath(missing).empty());
  EXPECT_TRUE(DeleteFile(missing));  // already gone
}

TEST_F(FileUtilTest, AtomicWriteReplacesAndLeavesNoTemporary) {
  FilePath file = Path("settings.json");
  ASSERT_TRUE(WriteFile(file, "old"));
  ASSERT_TRUE(WriteFileAtomically(file, "new"));
  EXPECT_EQ(ReadFileToString(file), "new");
  // Listing the whole directory would also show a temporary file left by the atomic write,
  // whatever its name.
  EXPECT_EQ(ListDirectory(temp_.GetPath()), std::vector<FilePath>{file});
  EXPECT_FALSE(WriteFileAtomically(Path("absent/x"), "y"));
}

TEST_F(FileUtilTest, DirectoriesCopyMoveDelete) {
  FilePath deep = Path("a/b/c");
  ASSERT_TRUE(CreateDirectory(deep));
  ASSERT_TRUE(CreateDirectory(deep));  // existing is fine
  EXPECT_TRUE(DirectoryExists(deep));
  ASSERT_TRUE(WriteFile(deep.Append("f"), "1"));
  EXPECT_FALSE(CreateDirectory(deep.Append("f")));  // a file is in the way

  ASSERT_TRUE(CopyFile(deep.Append("f"), Path("copy")));
  ASSERT_TRUE(Move(Path("copy"), Path("moved")));
  EXPECT_FALSE(PathExists(Path("copy")));
  EXPECT_EQ(ReadFileToString(Path("moved")), "1");

  EXPECT_FALSE(DeleteFile(Path("a")));  // not empty
  ASSERT_TRUE(DeletePathRecursively(Path("a")));
  EXPECT_FALSE(PathExists(Path("a")));

  FilePath file;
  ASSERT_TRUE(CreateTemporaryFileInDir(temp_.GetPath(), &file));
  EXPECT_TRUE(PathExists(file));
  EXPECT_EQ(file.DirName(), temp_.GetPath());
}

TEST(ScopedTempDirTest, DeletesTreeUnlessTaken) {
  FilePath kept;
  FilePath removed;
  {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    // An object holds one directory at a time: the second call fails and the first directory stays
    // in use below.
    EXPECT_FALSE(dir.CreateUniqueTempDir());
    removed = dir.GetPath();
    ASSERT_TRUE(CreateDirectory(removed.Append("sub")));
    ASSERT_TRUE(WriteFile(removed.Append("sub/f"), "x"));
    ScopedTempDir other;
    // "nested" does not exist yet; the call creates the missing parent as well.
    ASSERT_TRUE(other.CreateUniqueTempDirUnderPath(removed.Append("nested")));
    // Take hands the directory to the caller and leaves `other` invalid, so its destructor deletes
    // nothing. `dir` still removes the whole tree around it.
    kept = other.Take();
    EXPECT_FALSE(other.IsValid());
  }
  EXPECT_FALSE(PathExists(removed));  // "kept" lay inside and went with it
  ScopedTempDir outer;
  ASSERT_TRUE(outer.CreateUniqueTempDir());
  {
    ScopedTempDir inner;
    ASSERT_TRUE(inner.CreateUniqueTempDirUnderPath(outer.GetPath()));
    // This time the parent outlives the block, so the directory's survival shows the effect of
    // Take alone.
    kept = inner.Take();
  }
  EXPECT_TRUE(DirectoryExists(kept));
}

}  // namespace
}  // namespace base
