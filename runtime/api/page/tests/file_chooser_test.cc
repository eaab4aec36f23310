// The file chooser's accept-type filter and dialog settings, over a MIME database of the test's own.
#include "runtime/api/page/file_chooser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/strings/utf.h"

namespace runtime {
namespace {

// Checks how a page's accept list becomes a FileTypeFilter and how that filter and the request's
// parameters become a dialog's settings and kind. Before each test the fixture writes a small MIME
// database into a temporary directory and points the XDG data variables at it, so wildcard types
// expand to the extensions written there and not to those of the machine. The first test feeds
// accept lists to BuildFileTypeFilter; the second passes a built filter on to
// MakeFileChooserSettings and then walks through the dialog modes.
class FileChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    const base::FilePath mime = dir_.GetPath().Append("mime");
    ASSERT_TRUE(base::CreateDirectory(mime));
    ASSERT_TRUE(base::WriteFile(mime.Append("globs2"),
                                "50:image/png:*.png\n50:image/gif:*.gif\n50:audio/ogg:*.oga\n50:text/plain:*.txt\n"
                                "50:text/markdown:*.md\n50:text/markdown:*.markdown\n"));
    home_.emplace("XDG_DATA_HOME", dir_.GetPath().value());
    // A directory that does not exist keeps the system-wide MIME databases out of the lookup.
    dirs_.emplace("XDG_DATA_DIRS", "/nonexistent");
  }

  base::ScopedTempDir dir_;
  // Declared after dir_, so they are destroyed before the directory they point to. They are
  // optionals because the path is known only once SetUp has run.
  std::optional<base::ScopedEnvironmentVariable> home_, dirs_;
};

TEST_F(FileChooserTest, AcceptTypesMakeOneGroup) {
  struct Case {
    std::vector<std::u16string> accept;
    bool filter;
    std::vector<std::u16string> extensions;
    std::u16string description;  // empty: none
  } cases[] = {
      {{u".png", u".jpg"}, true, {u"png", u"jpg"}, u"Custom Files"},
      {{u".png"}, true, {u"png"}, u""},
      {{u"image/*"}, true, {u"png", u"gif"}, u"Image Files"},
      {{u"audio/*"}, true, {u"oga"}, u"Audio Files"},
      {{u"image/*", u".txt"}, true, {u"png", u"gif", u"txt"}, u"Custom Files"},
      // One MIME type with several extensions takes the generic description, one with one none.
      {{u"text/markdown"}, true, {u"md", u"markdown"}, u"Custom Files"},
      {{u"text/plain"}, true, {u"txt"}, u""},
      // Two wildcards that contribute take the generic description; a later one's wins when it
      // alone contributes.
      {{u"audio/*", u"video/*", u"image/*"}, true, {u"oga", u"png", u"gif"}, u"Custom Files"},
      {{u"video/*", u"image/*"}, true, {u"png", u"gif"}, u"Image Files"},
      // Types without extensions give no filter at all.
      {{u"application/x-unknown", u"video/*"}, false, {}, u""},
      {{}, false, {}, u""},
      // A non-ASCII type is skipped.
      {{u"\u00efmage/*"}, false, {}, u""},
      {{u"\u00efmage/*", u".txt"}, true, {u"txt"}, u""},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::u16string& type : c.accept) name += base::Utf16ToUtf8(type) + " ";
    std::unique_ptr<FileTypeFilter> filter = BuildFileTypeFilter(c.accept);
    ASSERT_EQ(filter != nullptr, c.filter) << name;
    // An expected null filter ends the case here; the checks below dereference it.
    if (!filter) continue;
    ASSERT_EQ(filter->extension_groups.size(), 1u) << name;
    EXPECT_EQ(filter->extension_groups[0], c.extensions) << name;
    EXPECT_TRUE(filter->include_all_files) << name;
    // An empty description stands for an empty override list, not for a list that holds an empty
    // string.
    EXPECT_EQ(filter->description_overrides,
              c.description.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.description})
        << name;
  }
}

TEST_F(FileChooserTest, RequestsBecomeDialogSettings) {
  engine::FileChooserParams params;
  params.default_file_name = "report.txt";
  std::unique_ptr<FileTypeFilter> filter = BuildFileTypeFilter({u".txt", u".md"});
  FileDialogSettings settings = MakeFileChooserSettings(params, base::FilePath("/home/me/docs"), filter.get());
  EXPECT_EQ(settings.default_path.value(), "/home/me/docs/report.txt");
  // The one extension group becomes the first entry, without the dots of the accept list, and a
  // catch-all entry follows it.
  EXPECT_EQ(settings.filters, (std::vector<FileFilter>{{"Custom Files", {"txt", "md"}}, {"All Files", {"*"}}}));
  EXPECT_EQ(settings.properties, 0);
  // No preferred folder: the bare name; no filter: no types.
  settings = MakeFileChooserSettings(params, base::FilePath(), nullptr);
  EXPECT_EQ(settings.default_path.value(), "report.txt");
  EXPECT_TRUE(settings.filters.empty());

  struct Case {
    engine::FileChooserParams::Mode mode;
    FileDialogKind kind;
    int32_t properties;
  } cases[] = {{engine::FileChooserParams::kOpen, FileDialogKind::kOpenFile, 0},
               {engine::FileChooserParams::kOpenMultiple, FileDialogKind::kOpenMultiple, 0x4},
               {engine::FileChooserParams::kUploadFolder, FileDialogKind::kUploadFolder, 0x2},
               {engine::FileChooserParams::kSave, FileDialogKind::kSaveAs, 0}};
  for (const Case& c : cases) {
    params.mode = c.mode;
    EXPECT_EQ(GetFileDialogKind(c.mode), c.kind);
    // Opening one file and saving both give 0, so only the kind checked above tells those two
    // modes apart.
    EXPECT_EQ(MakeFileChooserSettings(params, {}, nullptr).properties, c.properties) << c.mode;
  }
}

}  // namespace
}  // namespace runtime
