#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "graphics/text/fonts.h"
#include "graphics/text/freetype_typeface.h"

namespace graphics {
namespace {

std::string TagText(uint32_t tag) {
  return {char(tag >> 24), char(tag >> 16 & 0xFF), char(tag >> 8 & 0xFF), char(tag & 0xFF)};
}

// The tags of every face of `path`, one line per face, joined by commas.
std::vector<std::string> FaceTags(const std::string& path) {
  std::vector<std::string> faces;
  std::unique_ptr<FileFontStream> stream = FileFontStream::Open(path);
  if (!stream) return faces;
  for (int32_t face = 0;; ++face) {
    const int32_t count = GetFontTableTags(stream.get(), face, nullptr);
    if (count == 0) break;
    std::vector<uint32_t> tags(count);
    EXPECT_EQ(GetFontTableTags(stream.get(), face, tags.data()), count);
    std::string line;
    for (uint32_t tag : tags) line += (line.empty() ? "" : ",") + TagText(tag);
    faces.push_back(line);
    // A plain font answers every index with its one face.
    char magic[4] = {};
    stream->Rewind();
    stream->Read(magic, 4);
    if (std::string(magic, 4) != "ttcf") break;
  }
  return faces;
}

std::string DejaVu(const char* name) { return std::string("/usr/share/fonts/truetype/dejavu/") + name; }

// The DejaVu files and a collection fontTools builds from three of them read as fontTools reads them.
TEST(FontTableTest, DirectoriesMatchFontTools) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // Every DejaVu file the machine has (at least the core package's); the collection is made of the
  // first three.
  std::vector<std::string> fonts = {DejaVu("DejaVuSans.ttf"), DejaVu("DejaVuSans-Bold.ttf"),
                                    DejaVu("DejaVuSansMono.ttf")};
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(DejaVu(""))))
    if (file.Extension() == ".ttf" && std::find(fonts.begin(), fonts.end(), file.value()) == fonts.end())
      fonts.push_back(file.value());
  std::string command = std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/font_directories.py " +
                        dir.GetPath().value();
  for (const std::string& font : fonts) command += " " + font;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream expected(dir.GetPath().value() + "/expected.txt");
  std::string line;
  int faces = 0;
  std::string last_path;
  std::vector<std::string> ours;
  while (std::getline(expected, line)) {
    std::istringstream fields(line);
    std::string path, index, tags;
    std::getline(fields, path, '\t');
    std::getline(fields, index, '\t');
    std::getline(fields, tags);
    if (path != last_path) ours = FaceTags(path), last_path = path;
    const size_t face = std::stoul(index);
    ASSERT_LT(face, ours.size()) << path;
    EXPECT_EQ(ours[face], tags) << path << " face " << face;
    ++faces;
  }
  EXPECT_EQ(faces, static_cast<int>(fonts.size()) + 3);

  // The collection has three faces: index 3 fails, and so does a negative index.
  std::unique_ptr<FileFontStream> collection = FileFontStream::Open(dir.GetPath().value() + "/collection.ttc");
  ASSERT_TRUE(collection);
  FontTableDirectory directory;
  EXPECT_TRUE(ReadFontTableDirectory(&directory, collection.get(), 2));
  EXPECT_FALSE(ReadFontTableDirectory(&directory, collection.get(), 3));
  EXPECT_FALSE(ReadFontTableDirectory(&directory, collection.get(), -1));
  EXPECT_EQ(directory.table_count, 0);
  EXPECT_EQ(directory.entries, nullptr);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A font of one face with `tables` tables, the directory's entries tagged 'T', 'a', 'b', n.
std::vector<uint8_t> PlainFont(uint16_t tables, size_t entries_present) {
  std::vector<uint8_t> bytes(12 + 16 * entries_present);
  Put32(bytes, 0, 0x00010000);
  bytes[4] = uint8_t(tables >> 8);
  bytes[5] = uint8_t(tables);
  for (size_t i = 0; i < entries_present; ++i) Put32(bytes, 12 + 16 * i, 0x54616200 | uint32_t(i));
  return bytes;
}

TEST(FontTableTest, ShortAndLyingStreamsFail) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t face;
    int32_t expected;
  };
  std::vector<uint8_t> large_collection(16 + 4 * 400);
  std::memcpy(large_collection.data(), "ttcf", 4);
  Put32(large_collection, 8, 400);
  // Face 300's offset lies at 12 + 4 x 300, past the first 1024 bytes; its face is a plain font.
  const std::vector<uint8_t> face = PlainFont(2, 2);
  Put32(large_collection, 12 + 4 * 300, static_cast<uint32_t>(large_collection.size()));
  large_collection.insert(large_collection.end(), face.begin(), face.end());
  std::vector<uint8_t> huge_index = large_collection;
  Put32(huge_index, 8, 0xFFFFFFFF);  // a count that no stream holds
  const Case cases[] = {
      {"15 bytes", std::vector<uint8_t>(15, 0), 0, 0},
      {"no tables", PlainFont(0, 1), 0, 0},
      {"directory longer than its stream", PlainFont(9, 8), 0, 0},
      {"plain font, any index", PlainFont(3, 3), 7, 3},
      {"face 300 of a large collection", large_collection, 300, 2},
      {"face 301 has offset 0: a collection header is no font", large_collection, 301, 0},
      {"index past the stream", huge_index, 0x7FFFFFF0, 0},
  };
  for (const Case& c : cases) {
    MemoryFontStream stream(c.bytes.data(), c.bytes.size());
    std::vector<uint32_t> tags(16);
    EXPECT_EQ(GetFontTableTags(&stream, c.face, tags.data()), c.expected) << c.name;
    if (c.expected > 0) { EXPECT_EQ(tags[1], 0x54616201u) << c.name; }
  }
}

// Every .ttf, .otf or .ttc file of BRONTILE_FONT_CORPUS gets "<file>.tags": per face one line of
// its tags in directory order, joined by commas. Its first face is opened as the font harness opens
// it and its first glyphs read, colour images and layers too.
TEST(FontTableTest, Corpus) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_FONT_CORPUS");
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_FONT_CORPUS is not set";
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(*corpus))) {
    const std::string extension = file.Extension();
    if (extension != ".ttf" && extension != ".otf" && extension != ".ttc") continue;
    std::string out;
    for (const std::string& line : FaceTags(file.value())) out += line + "\n";
    ASSERT_TRUE(base::WriteFile(base::FilePath(file.value() + ".tags"), out)) << file.value();
    if (RefPtr<FreeTypeTypeface> face = FreeTypeTypeface::OpenFile(file.value(), 0)) {
      FontMetricsRecord metrics;
      face->GetUnitMetrics(&metrics);
      for (uint16_t glyph = 0; glyph < 8; ++glyph) {
        VectorPath outline;
        ColorGlyphImage image;
        std::vector<ColorGlyphLayer> layers;
        face->GetUnitOutline(glyph, &outline);
        face->GetUnitAdvance(glyph);
        if (face->GetColorGlyphImage(glyph, &image)) {
          EXPECT_EQ(image.pixels.size(), size_t(image.width) * size_t(image.height)) << file.value();
        }
        face->GetColorGlyphLayers(glyph, &layers);
      }
    }
  }
}

TEST(TextFontTest, EqualityAndSetters) {
  TextFont a, b;
  EXPECT_TRUE(TextFontEquals(a, b));
  b.size = std::nanf("");
  a.size = std::nanf("");
  EXPECT_FALSE(TextFontEquals(a, b));
  b.size = a.size = 12;
  SetTextFontFlagBit3(&a, true);
  SetTextFontFlagBit0(&a, true);
  SetTextFontFlagBit3(&a, false);
  EXPECT_EQ(a.flags, 1);
  EXPECT_FALSE(TextFontEquals(a, b));
  SetTextFontHinting(&b, 3);
  EXPECT_EQ(b.hinting, 3);
}

TEST(FontMetricsTest, RoundTripAndFailedReader) {
  FontMetricsRecord record;
  record.flags = 5;
  for (int i = 0; i < 15; ++i) record.metrics[i] = i * 0.5f;
  EffectWriter writer;
  WriteFontMetrics(writer, record);
  EXPECT_EQ(writer.bytes().size(), 64u);
  EffectReader reader(writer.bytes().data(), writer.bytes().size());
  std::optional<FontMetricsRecord> read;
  ReadFontMetrics(reader, &read);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->flags, 5u);
  EXPECT_EQ(read->metrics[14], 7.0f);
  EffectReader failed(writer.bytes().data(), 60);
  ReadFontMetrics(failed, &read);
  EXPECT_FALSE(read);
}

TEST(FontManagerTest, EmptyManagerAndForwarders) {
  // The base manager is the empty one.
  RefPtr<FontManager> manager = MakeRef<FontManager>();
  RefPtr<Typeface> face;
  MatchTypefaceOrEmpty(*manager, &face, "Sans", FontStyle{});
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->IsEmpty());
  EXPECT_EQ(face->RefCountForTesting(), 1);
  EXPECT_EQ(face->UnicharToGlyph('A'), 0);
  MakeTypefaceFromData(*manager, &face, nullptr, 0);
  EXPECT_FALSE(face);
  std::unique_ptr<FontStream> stream;
  MakeTypefaceFromStream(*manager, &face, &stream, 0);
  EXPECT_FALSE(face);
  // The process-wide manager is the platform's: it finds the desktop's fonts.
  RefPtr<FontManager> platform = GetDefaultFontManager();
  ASSERT_TRUE(platform);
  EXPECT_EQ(GetDefaultFontManager().get(), platform.get());
  MatchTypefaceOrEmpty(*platform, &face, "DejaVu Sans", FontStyle{});
  ASSERT_TRUE(face);
  EXPECT_FALSE(face->IsEmpty());
  EXPECT_NE(CallWithTypefaceOrDefault(nullptr, 'A'), 0);
  EXPECT_EQ(CallWithTypefaceOrDefault(face, 'A'), face->UnicharToGlyph('A'));
}

}  // namespace
}  // namespace graphics
