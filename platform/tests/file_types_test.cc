// File-type descriptions from a shared MIME database: the databases of the test's own, the
// system's (the real one, for a well-known type), and the comment reader over what a definition
// file may hold.
#include "platform/file_types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "fuzz/corpus_files.h"
#include "fuzz/file_types/mime_comment_input.h"

namespace platform {
namespace {

// Descriptions are found in two steps: a glob list maps an extension to a type, and that type's
// XML file holds the comment to show. The comment reader is tested alone on short XML texts. The
// lookups run on small databases written to a temporary folder, which the XDG variables make the
// code under test search. The reverse lookup, from a type to its extensions, reads the same glob
// lists.
TEST(FileTypesTest, TheUntranslatedCommentIsRead) {
  const struct {
    const char* xml;
    const char* comment;  // null: none
  } kCases[] = {
      {"<mime-type type='a/b'><comment>Plain</comment></mime-type>", "Plain"},
      {"<comment xml:lang=\"de\">Deutsch</comment><comment>English &amp; more &lt;x&gt;</comment>",
       "English & more <x>"},
      {"<commentary>no</commentary><comment >Spaced</comment>", "Spaced"},
      {"<comment xml:lang=\"fr\">Seul</comment>", nullptr},
      {"<comment>Unclosed", nullptr},
      {"<comment/><comment></comment>", nullptr},
      {"<comment", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    // The starting value shows that a failed read leaves the output as it was.
    std::string comment = "untouched";
    EXPECT_EQ(ReadMimeTypeComment(c.xml, &comment), c.comment != nullptr) << c.xml;
    EXPECT_EQ(comment, c.comment ? c.comment : "untouched") << c.xml;
  }
}

TEST(FileTypesTest, TheHeaviestGlobOfTheDatabasesNamesTheType) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath first = dir.GetPath().Append("first");
  const base::FilePath second = dir.GetPath().Append("second");
  ASSERT_TRUE(base::CreateDirectory(first.Append("mime/text")));
  ASSERT_TRUE(base::CreateDirectory(second.Append("mime/application")));
  // A line reads weight:type:glob, with an optional flag after it. The comment, the line with no
  // colon and the line with no weight must be skipped without losing the good lines around them.
  ASSERT_TRUE(base::WriteFile(first.Append("mime/globs2"),
                              "# comment\n10:text/x-light:*.tst\nbad line\n:text/x-none:*.tst\n"
                              "50:text/x-case:*.CS:cs\n40:../../etc/passwd:*.evil\n"));
  // Weight 60 beats the 10 given to the same glob in the first database, so the heavier type wins
  // although its database comes second.
  ASSERT_TRUE(base::WriteFile(second.Append("mime/globs2"), "60:application/x-heavy:*.tst\n"));
  ASSERT_TRUE(base::WriteFile(first.Append("mime/text/x-light.xml"), "<comment>Light</comment>"));
  ASSERT_TRUE(base::WriteFile(first.Append("mime/text/x-case.xml"), "<comment>Case</comment>"));
  ASSERT_TRUE(base::WriteFile(second.Append("mime/application/x-heavy.xml"), "<comment>Heavy</comment>"));
  base::ScopedEnvironmentVariable home("XDG_DATA_HOME", first.value());
  base::ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", second.value());
  // A leading dot and the case of the letters don't matter for "*.tst", but the cs flag makes
  // "*.CS" match in capitals only. The type listed for "evil" climbs out of the database folder
  // with "..", and no description comes from it.
  const struct {
    const char* extension;
    const char* description;  // null: none
  } kCases[] = {{".tst", "Heavy"}, {"TST", "Heavy"}, {"CS", "Case"}, {"cs", nullptr},
                {"evil", nullptr}, {"none", nullptr}, {"", nullptr}, {"...", nullptr}};
  for (const auto& c : kCases) {
    std::string description;
    EXPECT_EQ(GetFileTypeDescription(c.extension, &description), c.description != nullptr) << c.extension;
    if (c.description) { EXPECT_EQ(description, c.description) << c.extension; }
  }
}

// A type's extensions, in order and without repeats, from every database; a wildcard takes each
// type under it; globs that are not a plain extension do not count.
TEST(FileTypesTest, ExtensionsOfAType) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath first = dir.GetPath().Append("first");
  const base::FilePath second = dir.GetPath().Append("second");
  ASSERT_TRUE(base::CreateDirectory(first.Append("mime")));
  ASSERT_TRUE(base::CreateDirectory(second.Append("mime")));
  ASSERT_TRUE(base::WriteFile(first.Append("mime/globs2"),
                              "# comment\n50:image/png:*.png\n50:image/jpeg:*.jpg\n50:image/jpeg:*.jpeg\n"
                              "50:image/x-odd:README.*\n50:image/x-odd:*.[ab]\n50:text/plain:*.txt\nbroken\n"));
  // This repeats jpg, which must still be listed once, and gives gif the cs flag, which doesn't
  // keep it out of the list.
  ASSERT_TRUE(base::WriteFile(second.Append("mime/globs2"), "40:image/jpeg:*.jpg\n40:image/gif:*.gif:cs\n"));
  base::ScopedEnvironmentVariable home("XDG_DATA_HOME", first.value());
  base::ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", second.value());
  using Extensions = std::vector<std::string>;
  EXPECT_EQ(GetExtensionsForMimeType("image/jpeg"), (Extensions{"jpg", "jpeg"}));
  EXPECT_EQ(GetExtensionsForMimeType("IMAGE/PNG"), (Extensions{"png"}));
  // The first database's extensions come in the order of its lines, followed by gif, the only new
  // one from the second.
  EXPECT_EQ(GetExtensionsForMimeType("image/*"), (Extensions{"png", "jpg", "jpeg", "gif"}));
  EXPECT_EQ(GetExtensionsForMimeType("video/*"), Extensions{});
  EXPECT_EQ(GetExtensionsForMimeType("application/x-unknown"), Extensions{});
  // Without a slash this is no MIME type, even though an extension of that name exists.
  EXPECT_EQ(GetExtensionsForMimeType("png"), Extensions{});
}

TEST(FileTypesTest, TheSystemDatabaseKnowsPdf) {
  if (!base::PathExists(base::FilePath("/usr/share/mime/application/pdf.xml"))) GTEST_SKIP() << "no MIME database";
  base::ScopedEnvironmentVariable home("XDG_DATA_HOME", "/nonexistent");
  // With no value for XDG_DATA_DIRS, the XDG rules fall back to /usr/local/share and /usr/share,
  // and the second holds the file checked above.
  base::ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", std::nullopt);
  std::string description;
  ASSERT_TRUE(GetFileTypeDescription("pdf", &description));
  EXPECT_FALSE(description.empty());
}

// Every file of BRONTILE_MIME_COMMENT_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(FileTypesTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_MIME_COMMENT_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_MIME_COMMENT_CORPUS is not set";
  // The count must be above zero, so a wrong or empty folder fails the test.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedMimeComment), 0u);
}

}  // namespace
}  // namespace platform
