/*
 * Follows text from font files to pixels: faces are opened, a font and a paint become a record and
 * then a descriptor, a cache maps the descriptor to a strike, and the strike supplies the images
 * and outlines that runs and blobs draw. Where an independent answer exists, a Python script
 * writes it to a temporary file and the tests compare face data, coverage, bounds or intercepts
 * with it. Some tests build their own strike cache. Others use the process-wide one, which keeps
 * strikes from earlier tests, so they compare with an earlier reading or search for one
 * descriptor.
 */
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
#include "base/files/file_util.h"
#include "fuzz/corpus_files.h"
#include "fuzz/graphics/glyph_input.h"
#include "base/files/scoped_temp_dir.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/raster_device.h"
#include "graphics/effects/blur_mask_filter.h"
#include "graphics/effects/dash_effect.h"
#include "graphics/effects/gradient_source.h"
#include "graphics/effects/image_source.h"
#include "graphics/text/freetype_typeface.h"
#include "graphics/text/glyph.h"
#include "graphics/text/glyph_descriptor.h"
#include "graphics/text/glyph_run.h"
#include "graphics/text/glyph_scaler.h"
#include "graphics/text/glyph_strike.h"
#include "graphics/text/text_blob.h"
#include "graphics/text/typeface.h"

namespace graphics {
namespace {

// File names are appended directly, so the trailing slash is needed. The fonts must be installed
// in this directory.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// EXPECT is used because gtest's ASSERT macros only work in functions returning void; after a
// failed open the null pointer is still returned. Repeated calls give the same typeface object,
// which lets tests share strikes and compare pointers.
RefPtr<Typeface> DejaVuSans() {
  RefPtr<Typeface> face = OpenSystemTypeface(kDejaVu + "DejaVuSans.ttf", 0);
  EXPECT_TRUE(face);
  return face;
}

// Edging 1 leads to 8-bit coverage masks; the sub-pixel cases below change it to 2 on the returned
// font.
TextFont FontOf(RefPtr<Typeface> face, float size) {
  TextFont font;
  font.typeface = std::move(face);
  font.size = size;
  font.edging = 1;
  return font;
}

// A file that can't be opened reads as an empty string, not as an error, so callers have to notice
// it through a size, a line count or a failed open.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Typefaces.

TEST(TypefaceTest, DejaVuFacesOpenAsFontToolsReadsThem) {
  std::vector<std::string> fonts;
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(kDejaVu)))
    if (file.Extension() == ".ttf") fonts.push_back(file.value());
  ASSERT_FALSE(fonts.empty());
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string out = dir.GetPath().value() + "/faces.txt";
  std::string command = std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/glyph_reference.py faces";
  for (const std::string& font : fonts) command += " " + font;
  // A non-zero exit status stops the test before it could parse a partly written file.
  ASSERT_EQ(std::system((command + " > " + out).c_str()), 0) << command;
  std::istringstream lines(ReadFile(out));
  std::string path;
  int32_t glyphs = 0, units = 0, faces = 0;
  // Reading ends at the first line that isn't a path and two numbers. Output that breaks off early
  // would pass unnoticed here, which is why the faces are counted and compared with the number of
  // fonts.
  while (lines >> path >> glyphs >> units) {
    RefPtr<FreeTypeTypeface> face = FreeTypeTypeface::OpenFile(path, 0);
    ASSERT_TRUE(face) << path;
    EXPECT_EQ(face->GlyphCount(), glyphs) << path;
    EXPECT_EQ(face->units_per_em(), units) << path;
    // The same bytes from memory open the same face.
    const std::string bytes = ReadFile(path);
    // The face gets its own shared copy of the bytes, so it does not depend on the string read in
    // this iteration.
    RefPtr<FreeTypeTypeface> copy = FreeTypeTypeface::OpenData(MakeSharedBytesCopy(bytes.data(), bytes.size()), 0);
    ASSERT_TRUE(copy) << path;
    EXPECT_EQ(copy->GlyphCount(), glyphs);
    ++faces;
  }
  EXPECT_EQ(faces, static_cast<int32_t>(fonts.size()));
  // Files that are no fonts, and faces past the file's, open nothing.
  EXPECT_FALSE(FreeTypeTypeface::OpenFile(out, 0));
  EXPECT_FALSE(FreeTypeTypeface::OpenFile(fonts[0], 5));
  // Four bytes with a valid OpenType signature and nothing after it: the signature alone must not
  // be enough to open a face.
  EXPECT_FALSE(FreeTypeTypeface::OpenData(MakeSharedBytesCopy("OTTO", 4), 0));
}

TEST(TypefaceTest, NamesDefaultsBoundsAndCache) {
  RefPtr<Typeface> face;
  MakeTypefaceFromName(&face, nullptr, FontStyle{700, 5, 1});
  // Comparing pointers shows that this style gives the very default face 3, not merely an equal
  // one.
  EXPECT_EQ(face.get(), GetDefaultTypeface(3).get());
  // Other weights go to the font manager, which answers its nearest face.
  MakeTypefaceFromName(&face, nullptr, FontStyle{600, 5, 1});
  ASSERT_TRUE(face);
  EXPECT_FALSE(face->IsEmpty());
  MakeTypefaceFromName(&face, "DejaVu Sans Mono", FontStyle{});
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->fixed_pitch());
  // Opening a file twice gives the one typeface.
  EXPECT_EQ(OpenSystemTypeface(kDejaVu + "DejaVuSans.ttf", 0).get(), DejaVuSans().get());

  Rect bounds;
  ASSERT_TRUE(DejaVuSans()->GetBounds(&bounds));
  EXPECT_LT(bounds.left, 0);
  EXPECT_LT(bounds.top, -0.9f);  // y down: above the baseline
  EXPECT_GT(bounds.bottom, 0.2f);
  // A base Typeface has no font behind it, so it reports failure instead of returning empty bounds
  // as a success.
  EXPECT_FALSE(MakeRef<Typeface>()->GetBounds(&bounds));

  TypefaceCache cache;
  // Keeps every typeface alive after the cache drops it. Without this a purged address could be
  // reused, and the searches by address below would mean nothing.
  std::vector<RefPtr<Typeface>> made;
  for (int32_t i = 0; i < 1025; ++i) {
    made.push_back(MakeRef<Typeface>());
    cache.Add(made.back());
  }
  // The 1025th purged the oldest 256 first.
  EXPECT_EQ(cache.count(), 1024 - 256 + 1);
  // Captures nothing, so it converts to a plain function pointer; the typeface looked for travels
  // in the context argument.
  const auto is = [](const Typeface& typeface, void* context) { return &typeface == context; };
  // Entries 0 to 255 were purged, so 255 is the newest one lost and 256 the oldest one kept.
  EXPECT_FALSE(cache.Find(is, made[255].get()));
  RefPtr<Typeface> found = cache.Find(is, made[256].get());
  EXPECT_EQ(found.get(), made[256].get());
  // The three references are held by `made`, the cache and `found`.
  EXPECT_EQ(made[256]->RefCountForTesting(), 3);
}

TEST(TypefaceTest, RemoteDescriptions) {
  RefPtr<Typeface> face = DejaVuSans();
  RemoteTypefaceDescription description;
  MakeRemoteTypefaceDescription(&description, *face);
  EXPECT_EQ(description.server_id, face->unique_id());
  EXPECT_EQ(description.glyph_count, face->GlyphCount());
  EffectWriter writer;
  WriteRemoteTypefaceDescription(description, writer);
  std::optional<RemoteTypefaceDescription> read;
  {
    EffectReader reader(writer.bytes().data(), writer.bytes().size());
    ReadRemoteTypefaceDescription(&read, reader);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->glyph_count, face->GlyphCount());
    EXPECT_EQ(read->style, int32_t(face->packed_style()));
    ProxyTypeface proxy(*read, MakeRef<DiscardableHandleManager>(), false);
    // The proxy keeps the id of the original face, so requests about it can be matched to the
    // typeface it stands for.
    EXPECT_EQ(proxy.server_id(), face->unique_id());
    EXPECT_EQ(proxy.GlyphCount(), face->GlyphCount());
  }
  {
    EffectReader truncated(writer.bytes().data(), writer.bytes().size() - 4);
    // `read` still holds the good description from the block above, so this also checks that a
    // failed read clears the previous value.
    ReadRemoteTypefaceDescription(&read, truncated);
    EXPECT_FALSE(read);
  }
  // Glyph ids are 16 bits wide, so 70000 glyphs could not be addressed, and -1 is no count at all.
  // Either one empties the result and marks the reader itself as failed, so later reads from it
  // can't be mistaken for data.
  for (int32_t count : {-1, 70000}) {
    RemoteTypefaceDescription bad = description;
    bad.glyph_count = count;
    EffectWriter w;
    WriteRemoteTypefaceDescription(bad, w);
    EffectReader reader(w.bytes().data(), w.bytes().size());
    ReadRemoteTypefaceDescription(&read, reader);
    EXPECT_FALSE(read) << count;
    EXPECT_FALSE(reader.IsValid());
  }
}

// Records, descriptors and gamma.

TEST(GlyphDescriptorTest, RecordsAndDescriptors) {
  RefPtr<Typeface> face = DejaVuSans();
  Paint paint;
  SetPaintColor(&paint, 0xFF2080C0);  // (32, 128, 192)
  GlyphScalerRecord record;
  GlyphEffects effects;
  MakeGlyphScalerRecord(FontOf(face, 12), paint, SurfaceProperties{}, 3, MakeIdentityMatrix(), &record, &effects);
  EXPECT_EQ(record.post[0][0], 1);
  EXPECT_EQ(record.post[0][1], 0);
  EXPECT_EQ(record.post[1][1], 1);
  EXPECT_EQ(record.mask_format, kMaskA8);
  // -1 stands for a plain fill. Zero is a different case, a frame of hairline width, as the
  // stroke-and-fill record below shows.
  EXPECT_EQ(record.frame_width, -1);
  GlyphDescriptorHolder holder;
  const GlyphDescriptor* descriptor = BuildGlyphDescriptor(record, effects, &holder);
  // This is the length with the record as the sole entry. Adding an effects entry makes it longer,
  // as checked further down.
  EXPECT_EQ(descriptor->length, 76u);
  EXPECT_FALSE(FindGlyphDescriptorEntry(*descriptor, kEffectsTag));
  EXPECT_TRUE(IsValidGlyphDescriptor(descriptor, descriptor->length));
  // 8-bit coverage turns the luminance colour grey: (32*54 + 128*183 + 192*19) >> 8 = 112, 109 canonical.
  GlyphScalerRecord prepared;
  PrepareGlyphScalerRecord(&prepared, *face, effects, *descriptor);
  // The examples fit a channel cut to its top three bits, which are then repeated to fill the
  // byte: 112 = 0b01110000 keeps 011 and becomes 0b01101101 = 109 = 0x6D. Close colours thus share
  // one descriptor and one strike.
  EXPECT_EQ(prepared.luminance_color, 0xFF6D6D6Du);
  // The top byte goes in as 0 and comes out as 0xFF, so a paint's transparency does not affect the
  // canonical colour.
  EXPECT_EQ(CanonicalLuminanceColor(0x00030201), 0xFF000000u);
  EXPECT_EQ(CanonicalLuminanceColor(0x00E0F0FF), 0xFFFFFFFFu);

  // A colour source gives its own luminance colour; one without gives middle grey.
  Paint shaded = paint;
  const float green[4] = {0, 1, 0, 1};
  SetPaintShader(&shaded, MakeSolidColorSource(green, nullptr));
  MakeGlyphScalerRecord(FontOf(face, 12), shaded, SurfaceProperties{}, 3, MakeIdentityMatrix(), &record, &effects);
  // Pure green has luminance (255 * 183) >> 8 = 182; the multiplication by 0x010101 puts that grey
  // into all three channels.
  EXPECT_EQ(record.luminance_color, CanonicalLuminanceColor(0xFF000000u | ((255 * 183) >> 8) * 0x010101u));
  SetPaintShader(&shaded, MakeEmptyColorSource());
  MakeGlyphScalerRecord(FontOf(face, 12), shaded, SurfaceProperties{}, 3, MakeIdentityMatrix(), &record, &effects);
  EXPECT_EQ(record.luminance_color, CanonicalLuminanceColor(0xFF7F7F7Fu));

  // Without the context flags: black, linear, no contrast, whatever the colour.
  MakeGlyphScalerRecord(FontOf(face, 12), paint, SurfaceProperties{}, 0, MakeIdentityMatrix(), &record, &effects);
  EXPECT_EQ(record.luminance_color, 0xFF000000u);
  // 0x40 is the linear setting; the gamma test below uses the same value to get a record without
  // tables.
  EXPECT_EQ(record.device_gamma, 0x40);
  EXPECT_EQ(record.contrast, 0);

  // Stroke records: width 0 stroke-and-fill frames with flag 1; a negative width fills.
  Paint stroke;
  SetPaintStyle(&stroke, kStrokeAndFillStyle);
  MakeGlyphScalerRecord(FontOf(face, 12), stroke, SurfaceProperties{}, 3, MakeIdentityMatrix(), &record, &effects);
  EXPECT_EQ(record.frame_width, 0);
  EXPECT_TRUE(record.flags & kRecordStrokeAndFill);
  // Sub-pixel edging on unknown pixel geometry falls back to 8-bit coverage.
  TextFont lcd = FontOf(face, 12);
  lcd.edging = 2;
  MakeGlyphScalerRecord(lcd, paint, SurfaceProperties{}, 3, MakeIdentityMatrix(), &record, &effects);
  // The format falls back, but the flag keeps the record apart from one that asked for 8-bit
  // coverage in the first place.
  EXPECT_EQ(record.mask_format, kMaskA8);
  EXPECT_TRUE(record.flags & kRecordA8FromLcd);
  MakeGlyphScalerRecord(lcd, paint, SurfaceProperties{0, 3}, 3, MakeIdentityMatrix(), &record, &effects);
  // With a known geometry, 3 here, the sub-pixel format is kept, and this geometry also sets the
  // vertical flag.
  EXPECT_EQ(record.mask_format, kMaskLcd16);
  EXPECT_TRUE(record.flags & kRecordLcdVertical);

  // With a mask filter of n flattened bytes: 84 + n.
  SetPaintMaskFilter(&paint, MakeGaussianMaskFilter(0, 2, true));
  // Flattens the same filter on its own to learn n, so the test does not depend on how many bytes
  // a filter takes.
  EffectWriter flattened;
  flattened.WriteFlattenable(paint.mask_filter.get());
  MakeGlyphScalerRecord(FontOf(face, 12), paint, SurfaceProperties{}, 3, MakeIdentityMatrix(), &record, &effects);
  descriptor = BuildGlyphDescriptor(record, effects, &holder);
  // Compared with the 76 bytes above, the effects entry costs 8 bytes of its own plus the
  // flattened filter.
  EXPECT_EQ(descriptor->length, 84 + flattened.bytes().size());
  uint32_t length = 0;
  ASSERT_TRUE(FindGlyphDescriptorEntry(*descriptor, kEffectsTag, &length));
  EXPECT_EQ(length, flattened.bytes().size());
  EXPECT_TRUE(IsValidGlyphDescriptor(descriptor, descriptor->length));
  // Any changed byte, a wrong length or a missing record refuse a descriptor from outside.
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(descriptor),
                             reinterpret_cast<const uint8_t*>(descriptor) + descriptor->length);
  // Byte 5 lies in the header's length field, bytes 13 and 30 come after the 12-byte header, and
  // the last byte is the very end. Flipping one bit in any of them must be noticed.
  for (size_t at : {size_t{5}, size_t{13}, size_t{30}, bytes.size() - 1}) {
    std::vector<uint8_t> changed = bytes;
    changed[at] ^= 1;
    EXPECT_FALSE(IsValidGlyphDescriptor(changed.data(), changed.size())) << at;
  }
  // The data itself is intact, but the size passed in no longer agrees with the length stored in
  // the header.
  EXPECT_FALSE(IsValidGlyphDescriptor(bytes.data(), bytes.size() - 1));

  const float keys[2] = {9, 36}, values[2] = {1, 2};
  // Below the first key and above the last one the end values are held. In between the result is
  // linear: 22.5 lies (22.5 - 9) / 27 = 0.5 of the way, giving 1.5.
  EXPECT_EQ(InterpolateScalarTable(2, keys, values, 2), 1);
  EXPECT_EQ(InterpolateScalarTable(40, keys, values, 2), 2);
  EXPECT_FLOAT_EQ(InterpolateScalarTable(22.5f, keys, values, 2), 1.5f);
}

TEST(GammaTablesTest, TablesByLuminanceAndTheMaskFilterBypass) {
  GlyphScalerRecord record{};
  record.contrast = 0x80;
  record.luminance_color = 0xFF000000;
  GammaPreBlend black, white, linear;
  GetGammaPreBlend(&black, record);
  ASSERT_TRUE(black.tables);
  // The record's luminance colour picks a table for each channel: 0 for black, 7 for white. The
  // index agrees with the three bits a canonical colour keeps.
  EXPECT_EQ(black.red, black.tables->table(0));
  EXPECT_EQ(black.blue, black.tables->table(0));
  record.luminance_color = 0xFFFFFFFF;
  GetGammaPreBlend(&white, record);
  // Contrast and gamma settings are the same, so both records share one set of tables and differ
  // just in which table of the set they point to.
  EXPECT_EQ(white.tables.get(), black.tables.get());
  EXPECT_EQ(white.green, white.tables->table(7));
  // A linear, uncontrasted record has no tables at all.
  record.contrast = 0;
  record.paint_gamma = record.device_gamma = 0x40;
  GetGammaPreBlend(&linear, record);
  // Null tables and null channel pointers mean that coverage is to be used unchanged, so code
  // applying a pre-blend has to accept null.
  EXPECT_FALSE(linear.tables);
  EXPECT_FALSE(linear.green);
  // Paint and device on the same curve need no correction; a linear paint on a standard-curve
  // device thins dark text.
  for (int32_t i = 0; i < 256; i += 17) EXPECT_EQ(black.green[i], i);
  GammaTables corrected(false);
  BuildGammaTables(&corrected, 0, 1, 0);
  // The middle of the range drops from 128 to under 100, while 0 and 255 map to themselves: empty
  // and fully covered pixels are not affected, just the edges.
  EXPECT_LT(corrected.table(0)[128], 100);
  EXPECT_EQ(corrected.table(0)[255], 255);
  EXPECT_EQ(corrected.table(0)[0], 0);

  // A scaler with a mask filter never looks the tables up.
  RefPtr<Typeface> face = DejaVuSans();
  Paint paint;
  SetPaintMaskFilter(&paint, MakeGaussianMaskFilter(0, 1, true));
  StrikeRequest request;
  InitStrikeRequest(&request, FontOf(face, 12), paint, SurfaceProperties{}, 3, MakeIdentityMatrix());
  // The counter runs on across the whole process, so the test compares it with an earlier reading
  // instead of zero.
  const int64_t before = GammaTableLookupsForTesting();
  std::unique_ptr<GlyphScaler> scaler = face->CreateScaler(request.effects(), *request.descriptor.descriptor());
  EXPECT_EQ(GammaTableLookupsForTesting(), before);
  EXPECT_FALSE(scaler->pre_blend().tables);
  EXPECT_EQ(scaler->record().luminance_color, 0xFF000000u);
}

// Glyph records.

TEST(GlyphRecordTest, SizesSerialisedFormAndRounding) {
  GlyphRecord glyph;
  glyph.width = 8192;
  glyph.height = 4;
  // A width of 8192 is already too much, and the size reported is zero. 8191 is the largest
  // accepted, at one byte per pixel with no row padding: 8191 * 4.
  EXPECT_EQ(GlyphImageSize(glyph), 0u);
  glyph.width = 8191;
  EXPECT_EQ(GlyphImageSize(glyph), 8191u * 4);
  glyph.width = glyph.height = 10;
  glyph.mask_format = kMaskThreePlanes;
  // Three planes of 10 x 10 bytes.
  EXPECT_EQ(GlyphImageSize(glyph), 300u);
  glyph.width = 9;
  glyph.mask_format = kMaskOneBit;
  // Nine one-bit pixels don't fit in one byte, so the row is rounded up to two.
  EXPECT_EQ(GlyphRowBytes(glyph), 2u);

  GlyphArena arena;
  glyph = GlyphRecord{};
  // The id packs the glyph number with its sub-pixel steps in x and y, here 2 and 1, so one glyph
  // at different fractions of a pixel has different ids.
  glyph.packed_id = PackGlyphId(77, 2, 1);
  glyph.width = 3;
  glyph.height = 2;
  glyph.left = -2;
  glyph.top = -9;
  glyph.advance[0] = 7.5f;
  glyph.mask_format = kMaskA8;
  uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  // The record points at this stack array and does not copy it.
  glyph.image = pixels;
  EffectWriter writer;
  WriteGlyphRecord(glyph, writer);
  WriteGlyphImage(glyph, writer);
  EffectReader reader(writer.bytes().data(), writer.bytes().size());
  std::optional<GlyphRecord> read;
  ReadGlyphRecord(&read, reader);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->packed_id, glyph.packed_id);
  EXPECT_EQ(read->left, -2);
  EXPECT_EQ(read->top, -9);
  EXPECT_EQ(read->advance[0], 7.5f);
  // The record and the image travel separately. The image stays null until ReadGlyphImage takes
  // its bytes, which follow the record in the buffer, so the reads must keep the order of the
  // writes.
  EXPECT_EQ(read->image, nullptr);
  // The pixels are placed in the arena, which must live as long as `read->image` is used.
  ASSERT_EQ(ReadGlyphImage(&*read, reader, &arena), 6u);
  EXPECT_EQ(std::memcmp(read->image, pixels, 6), 0);
  CoverageMask mask;
  GetGlyphMaskAt(*read, &mask, 10.7f, 20.2f);
  // The position is rounded down before the glyph's offset is added: 10.7 gives 10 - 2 = 8 and
  // 20.2 gives 20 - 9 = 11. The right edge is 8 + 3 = 11.
  EXPECT_EQ(mask.bounds.left, 8);
  EXPECT_EQ(mask.bounds.top, 11);
  EXPECT_EQ(mask.bounds.right, 11);

  // Tall images do not cross processes; a format above 5 fails the reader.
  glyph.height = 257;
  EffectWriter tall;
  WriteGlyphImage(glyph, tall);
  EXPECT_TRUE(tall.bytes().empty());
  glyph.height = 2;
  glyph.mask_format = 6;
  EffectWriter bad;
  // Builds a record by hand in the order the reader expects: id, advance, width and height in one
  // word, left and top in one word, then the format. All but the format is acceptable.
  bad.WriteU32(glyph.packed_id);
  bad.WritePoint(0, 0);
  bad.WriteU32(3 << 16 | 2);
  bad.WriteU32(0);
  bad.WriteU32(6);
  EffectReader bad_reader(bad.bytes().data(), bad.bytes().size());
  ReadGlyphRecord(&read, bad_reader);
  EXPECT_FALSE(read);
  EXPECT_FALSE(bad_reader.IsValid());

  // Sub-pixel rounding: along y-aligned text, x to a half pixel, y to an eighth.
  GlyphPositionRounding rounding;
  MakeGlyphPositionRounding(&rounding, true, 2);
  EXPECT_EQ(rounding.x, 0.5f);
  EXPECT_EQ(rounding.y, 0.125f);
  int32_t x = 0, y = 0;
  // x: 10.3 + 0.5 = 10.8, cut to 10. y: 20.55 + 0.125 = 20.675, cut to 20, and the fraction 0.675
  // falls into the third quarter, step 2. The eighth is half a quarter step, so cutting off rounds
  // to the nearest step.
  const uint32_t id = PackGlyphAtPosition(rounding, 5, 10.3f, 20.55f, &x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(id, PackGlyphId(5, 0, 2));
  MakeGlyphPositionRounding(&rounding, false, 0);
  // Without sub-pixel placement both axes go to the nearest whole pixel: 10.6 becomes 11, and the
  // id carries no steps.
  EXPECT_EQ(PackGlyphAtPosition(rounding, 5, 10.6f, 20.4f, &x, &y), PackGlyphId(5));
  EXPECT_EQ(x, 11);
}

// Outlines and images.

TEST(GlyphOutlineTest, MatricesAndLcdBounds) {
  GlyphScalerRecord record{};
  record.text_size = 10;
  record.pre_scale_x = 1.5f;
  record.post[0][0] = 2;
  record.post[1][1] = 3;
  Point s;
  TransformMatrix sA, GsA, G_inverse;
  ASSERT_TRUE(ComputeGlyphMatrices(record, kGlyphScaleFull, &s, &sA, &GsA, &G_inverse, nullptr));
  // In full mode the size takes up the whole scale: 2 * 10 * 1.5 = 30 across and 3 * 10 = 30 down.
  // Nothing is left over for sA.
  EXPECT_FLOAT_EQ(s.x, 2 * 10 * 1.5f);
  EXPECT_FLOAT_EQ(s.y, 30);
  EXPECT_TRUE(IsIdentity(sA));
  ASSERT_TRUE(ComputeGlyphMatrices(record, kGlyphScaleVertical, &s, &sA, &GsA, &G_inverse, nullptr));
  EXPECT_FLOAT_EQ(s.x, 30);
  EXPECT_FLOAT_EQ(sA[kScaleX], 30.0f / 30);
  EXPECT_FLOAT_EQ(sA[kScaleY], 1);
  record.pre_scale_x = 1;
  ASSERT_TRUE(ComputeGlyphMatrices(record, kGlyphScaleVertical, &s, &sA, &GsA, &G_inverse, nullptr));
  // In vertical mode both sizes follow the height, 30. The true width scale is now 2 * 10 = 20, so
  // sA has to shrink x by 20/30.
  EXPECT_FLOAT_EQ(sA[kScaleX], 20.0f / 30);
  record.text_size = 0.1f;
  record.post[1][1] = 4;
  ASSERT_TRUE(ComputeGlyphMatrices(record, kGlyphScaleVerticalInteger, &s, &sA, &GsA, &G_inverse, nullptr));
  // The height scale is 4 * 0.1 = 0.4, which would round to zero; the integer mode holds the size
  // at 1 instead.
  EXPECT_EQ(s.x, 1);
  // A quarter turn is taken out as a rotation.
  record = GlyphScalerRecord{};
  record.text_size = 10;
  record.pre_scale_x = 1;
  record.post[0][1] = -1;
  record.post[1][0] = 1;
  ASSERT_TRUE(ComputeGlyphMatrices(record, kGlyphScaleFull, &s, &sA, &GsA, &G_inverse, nullptr));
  // GsA is what remains once the rotation is removed, so its skew terms vanish and the size is the
  // plain 10.
  EXPECT_NEAR(GsA[kSkewX], 0, 1e-6);
  EXPECT_NEAR(GsA[kSkewY], 0, 1e-6);
  EXPECT_FLOAT_EQ(s.x, 10);
  record.text_size = 0;
  // Text of size zero has no usable scale, and the function says so by returning false.
  EXPECT_FALSE(ComputeGlyphMatrices(record, kGlyphScaleFull, &s, &sA, &GsA, &G_inverse, nullptr));

  VectorPath outline;
  outline.MoveTo({10.2f, 3});
  outline.LineTo({20.7f, 3});
  outline.LineTo({20.7f, 8.5f});
  outline.Close();
  struct Case {
    // The triangle covers x 10.2..20.7 and y 3..8.5, which rounds out to 10..21 and 3..9: 11 wide,
    // 6 high. Sub-pixel formats add one pixel on both sides along their stripe direction, left 9
    // and width 13 when horizontal, top 2 and height 8 when vertical. A hairline grows both ways.
    uint8_t format;
    bool vertical, hairline;
    int32_t left, width, top, height;
  } cases[] = {
      {kMaskLcd16, false, false, 9, 13, 3, 6},
      {kMaskLcd16, true, false, 10, 11, 2, 8},
      {kMaskA8, false, false, 10, 11, 3, 6},
      {kMaskA8, false, true, 9, 13, 2, 8},
  };
  for (const Case& c : cases) {
    GlyphRecord glyph;
    glyph.mask_format = c.format;
    ASSERT_TRUE(ComputeGlyphBoundsFromOutline(&glyph, outline, c.vertical, false, c.hairline));
    EXPECT_EQ(glyph.left, c.left);
    EXPECT_EQ(glyph.width, c.width);
    EXPECT_EQ(glyph.top, c.top);
    EXPECT_EQ(glyph.height, c.height);
  }
  VectorPath far;
  far.MoveTo({0, 0});
  far.LineTo({40000, 1});
  far.LineTo({0, 2});
  GlyphRecord untouched;
  untouched.width = 4;
  EXPECT_FALSE(ComputeGlyphBoundsFromOutline(&untouched, far, false, false, false));
  // The outline is 40000 wide, more than a glyph record accepts. The failure leaves the record as
  // it was, so its old width of 4 survives.
  EXPECT_EQ(untouched.width, 4);

  // Wide coverage of 8 samples makes 4 pixels (positions -4, 0, 4, 8), of 9 samples 5.
  for (int32_t width : {8, 9}) {
    std::vector<uint8_t> wide(size_t(width), 255);
    uint8_t out[8];
    // 0x77 marks bytes not yet written: the byte after the last expected pixel must keep it, and
    // the last expected pixel must not.
    std::memset(out, 0x77, sizeof(out));
    CoverageMask destination;
    destination.image = out;
    destination.format = kMaskA8;
    destination.row_bytes = 8;
    ConvertWideCoverageToLcd({wide.data(), width, 1, size_t(width)}, destination, GammaPreBlend{}, false, false);
    const int32_t made = width == 8 ? 4 : 5;
    EXPECT_EQ(out[made], 0x77) << width;
    EXPECT_NE(out[made - 1], 0x77) << width;
    EXPECT_GT(out[1], 200) << width;  // the covered pixel
    EXPECT_LT(out[0], 100) << width;  // the widening on the left
  }
  // Full coverage in every channel gives 255 (each weight row sums to 256).
  for (const auto& row : kLcdSampleWeights) {
    int32_t sum = 0;
    for (uint8_t w : row) sum += w;
    EXPECT_EQ(sum, 256);
  }
}

// Our fills of our outlines against cairo's fills of fontTools' outlines: equal away from the
// outline, close near it.
TEST(GlyphOutlineTest, MasksMatchCairoFillsOfFontToolsOutlines) {
  // These must agree with the numbers in the command below, where 96 is the side of the picture
  // and 16 80 the origin of the glyph. The 64 in front of them is the text size, repeated in
  // FontOf.
  constexpr int32_t kSide = 96, kOriginX = 16, kOriginY = 80;
  const std::vector<uint16_t> glyphs = {36, 43, 50, 54, 68, 72, 82, 85, 19, 3};  // A H O S a e o r 0 space
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSerif-Italic.ttf"}) {
    SCOPED_TRACE(file);
    RefPtr<Typeface> face = OpenSystemTypeface(kDejaVu + file, 0);
    ASSERT_TRUE(face);
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    const std::string out = dir.GetPath().value() + "/glyphs.a8";
    std::string command = std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/glyph_reference.py outlines " +
                          kDejaVu + file + " 64 96 16 80 " + out;
    for (uint16_t g : glyphs) command += " " + std::to_string(g);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string reference = ReadFile(out);
    // The script's output is one 96 x 96 picture of bytes per glyph, one after another in the
    // order of `glyphs`; the offset of picture k below relies on this.
    ASSERT_EQ(reference.size(), glyphs.size() * kSide * kSide);

    GlyphStrikeCache cache;
    StrikeRequest request;
    // Context flags of 0 turn off contrast and gamma, so the masks hold plain coverage that can be
    // compared with cairo's.
    InitStrikeRequest(&request, FontOf(face, 64), Paint(), SurfaceProperties{}, 0, MakeIdentityMatrix());
    RefPtr<GlyphStrike> strike = cache.FindOrCreateStrike(request);
    // Glyphs are looked up, prepared and read while the strike is locked; the lock is released
    // after the last one.
    strike->Lock();
    for (size_t k = 0; k < glyphs.size(); ++k) {
      SCOPED_TRACE(glyphs[k]);
      GlyphRecord* glyph = strike->FindOrMakeGlyph(PackGlyphId(glyphs[k]));
      std::vector<uint8_t> ours(kSide * kSide, 0);
      // The space has no image to prepare. Its picture stays all zero and is still compared with
      // the reference.
      if (!glyph->IsEmpty()) {
        ASSERT_TRUE(strike->PrepareGlyphImage(glyph));
        CoverageMask mask;
        GetGlyphMaskAt(*glyph, &mask, kOriginX, kOriginY);
        for (int32_t y = mask.bounds.top; y < mask.bounds.bottom; ++y)
          for (int32_t x = mask.bounds.left; x < mask.bounds.right; ++x) {
            // Guards the write below: a mask reaching outside the picture would run past the end
            // of `ours`.
            ASSERT_TRUE(x >= 0 && y >= 0 && x < kSide && y < kSide);
            ours[size_t(y) * kSide + x] = *mask.AddressOf8(x, y);
          }
      }
      const uint8_t* theirs = reinterpret_cast<const uint8_t*>(reference.data()) + k * kSide * kSide;
      int32_t worst_far = 0, worst_near = 0;
      for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
          // Near the outline: cairo's coverage is partial somewhere in the 3 x 3 around the pixel.
          bool near = false;
          for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
              // Clamping makes a pixel on the border look at itself again instead of reading
              // outside the picture.
              const int32_t nx = std::clamp(x + dx, 0, kSide - 1), ny = std::clamp(y + dy, 0, kSide - 1);
              const uint8_t v = theirs[ny * kSide + nx];
              // The second condition catches edges that run exactly between two pixels, where 0
              // sits beside 255 and no pixel is partly covered.
              near = near || (v != 0 && v != 255) || v != theirs[y * kSide + x];
            }
          const int32_t diff = std::abs(int32_t(ours[size_t(y) * kSide + x]) - theirs[y * kSide + x]);
          (near ? worst_near : worst_far) = std::max(near ? worst_near : worst_far, diff);
        }
      EXPECT_LE(worst_far, 1);
      // Two rasterisers may judge a partly covered pixel differently, so up to 48 of 255 is
      // allowed along the outline, against 1 elsewhere.
      EXPECT_LE(worst_near, 48);
    }
    strike->Unlock();
  }
}

// Strikes and the cache.

TEST(GlyphStrikeTest, MergesCountBytesOnceAndOutlinesAreCountedOnce) {
  GlyphStrikeCache cache;
  StrikeRequest request;
  InitStrikeRequest(&request, FontOf(DejaVuSans(), 20), Paint(), SurfaceProperties{}, 0, MakeIdentityMatrix());
  // No metrics are passed in, so the strike has to take them from its scaler. The target strike
  // below gets these metrics handed over instead.
  RefPtr<GlyphStrike> source = cache.CreateStrike(request, nullptr, nullptr);
  EXPECT_TRUE(source->metrics_from_scaler());
  std::vector<const GlyphRecord*> images, outlines;
  source->Lock();
  for (uint16_t g : {36, 37, 38}) {
    GlyphRecord* glyph = source->FindOrMakeGlyph(PackGlyphId(g));
    source->PrepareGlyphImage(glyph);
    images.push_back(glyph);
  }
  // Glyph 39 is sent as an outline while the other three go as images, so the buffer covers two
  // kinds of glyph data.
  outlines.push_back(source->FindOrMakeGlyph(PackGlyphId(39)));
  source->Unlock();
  EffectWriter writer;
  GlyphStrike::WriteGlyphsByKind(writer, images, outlines, {});

  // A strike of another cache with the same descriptor, its metrics given.
  GlyphStrikeCache other;
  StrikeRequest copy;
  InitStrikeRequestFromDescriptor(&copy, source->descriptor(), source->request().typeface);
  RefPtr<GlyphStrike> target = other.CreateStrike(copy, &source->metrics(), nullptr);
  EXPECT_FALSE(target->metrics_from_scaler());
  // A strike uses memory before it has any glyph, so the growth is measured from here.
  const int64_t empty = target->memory_used();
  EffectReader first(writer.bytes().data(), writer.bytes().size());
  ASSERT_TRUE(target->MergeGlyphsFromBuffer(first));
  const int64_t merged = target->memory_used();
  // A lower bound: four glyph records and the first image. The other two images and the outline
  // come on top.
  EXPECT_GE(merged, empty + 4 * kGlyphRecordBytes + int64_t(GlyphImageSize(*images[0])));
  // The target is the sole strike in this cache, so the cache's total must have followed its
  // growth exactly.
  EXPECT_EQ(other.total_memory_used(), merged);
  target->Lock();
  const GlyphRecord* image = target->FindOrMakeGlyph(PackGlyphId(37));
  ASSERT_TRUE(image->image);
  EXPECT_EQ(std::memcmp(image->image, images[1]->image, GlyphImageSize(*image)), 0);
  const GlyphRecord* outline = target->FindOrMakeGlyph(PackGlyphId(39));
  ASSERT_TRUE(GetGlyphOutlinePath(*outline));
  EXPECT_TRUE(VectorPathEquals(*GetGlyphOutlinePath(*outline), *GetGlyphOutlinePath(*outlines[0])));
  target->Unlock();
  // Looking up glyphs that are already there adds nothing to the count.
  EXPECT_EQ(target->memory_used(), merged);
  // The same buffer again: the glyphs are there, nothing is counted.
  EffectReader second(writer.bytes().data(), writer.bytes().size());
  ASSERT_TRUE(target->MergeGlyphsFromBuffer(second));
  EXPECT_EQ(target->memory_used(), merged);
  EXPECT_EQ(target->glyph_count(), 4);
  // Outlines asked again cost nothing more.
  GlyphRecord* pointers[2];
  // The same id twice: both pointers are filled in, and the outline, which came with the merge, is
  // not charged again.
  const uint16_t ids[2] = {39, 39};
  target->PrepareGlyphOutlines(ids, 2, pointers);
  EXPECT_EQ(target->memory_used(), merged);

  // Cut short, or with drawables, a buffer is refused.
  EffectReader truncated(writer.bytes().data(), writer.bytes().size() - 8);
  EXPECT_FALSE(target->MergeGlyphsFromBuffer(truncated));
  EffectWriter drawables;
  // Zero images and zero outlines, then a count of one drawable: the sections come in that order.
  drawables.WriteU32(0);
  drawables.WriteU32(0);
  drawables.WriteU32(1);
  EffectReader with_drawables(drawables.bytes().data(), drawables.bytes().size());
  EXPECT_FALSE(target->MergeGlyphsFromBuffer(with_drawables));
  EffectReader invalid(nullptr, 0);
  EXPECT_FALSE(target->MergeGlyphsFromBuffer(invalid));
}

// Refuses deletion whenever it is asked, so a strike carrying this pin survives every purge in the
// test below, even with a limit of zero.
class Pin final : public StrikePinner {
 public:
  bool CanDelete() override { return false; }
};

TEST(GlyphStrikeCacheTest, TableGrowthPurgesAndPins) {
  GlyphStrikeCache cache;
  int32_t visits = 0;
  // Walking a cache that has had no strike yet must work and visit nothing.
  cache.ForEachStrike([&](GlyphStrike&) { ++visits; });
  EXPECT_EQ(visits, 0);
  RefPtr<Typeface> face = DejaVuSans();
  std::vector<RefPtr<GlyphStrike>> strikes;
  // The requests differ in size alone, so a strike is identified by its size: 10 + i belongs to
  // strikes[i].
  const auto request_of = [&](float size) {
    auto request = std::make_unique<StrikeRequest>();
    InitStrikeRequest(request.get(), FontOf(face, size), Paint(), SurfaceProperties{}, 0, MakeIdentityMatrix());
    return request;
  };
  for (int32_t i = 0; i < 4; ++i) {
    // The pinned strike is made first, which puts it at the least recently used end, where a purge
    // starts. The purge therefore has to step over it to reach the others.
    strikes.push_back(cache.CreateStrike(*request_of(10 + i), nullptr, i == 0 ? std::make_unique<Pin>() : nullptr));
    // The table holds three strikes in four slots and doubles to eight for the fourth, so some
    // slots stay free.
    EXPECT_EQ(cache.table_capacity(), i < 3 ? 4 : 8) << i;
  }
  EXPECT_EQ(cache.strike_count(), 4);
  EXPECT_EQ(cache.pinned_count(), 1);
  // The same descriptor again finds the strike.
  EXPECT_EQ(cache.FindOrCreateStrike(*request_of(12)).get(), strikes[2].get());
  // Fill the strikes with glyphs, then lower the limit below what they hold.
  for (const RefPtr<GlyphStrike>& strike : strikes) {
    strike->Lock();
    for (uint16_t g = 36; g < 80; ++g) strike->PrepareGlyphImage(strike->FindOrMakeGlyph(PackGlyphId(g)));
    strike->Unlock();
  }
  const int64_t held = cache.total_memory_used();
  int64_t sum = 0;
  // Adds up the strikes one by one to check the running total the cache keeps.
  cache.ForEachStrike([&](GlyphStrike& strike) { sum += strike.memory_used(); });
  EXPECT_EQ(sum, held);
  // Setting a limit returns the one before it, here the default, and purges at once instead of
  // waiting for the next strike.
  EXPECT_EQ(cache.SetByteLimit(uint64_t(held) / 2), kDefaultGlyphCacheByteLimit);
  EXPECT_LT(cache.total_memory_used(), held);
  // The pinned strike can't be deleted, so the total may exceed the limit by as much as that
  // strike holds.
  EXPECT_LE(cache.total_memory_used(), held / 2 + strikes[0]->memory_used());
  // The least recently used strike that is pinned stays.
  EXPECT_FALSE(strikes[0]->removed());
  EXPECT_TRUE(strikes[1]->removed());
  // A limit of nothing keeps only the pinned strike.
  cache.SetByteLimit(0);
  EXPECT_EQ(cache.strike_count(), 1);
  EXPECT_EQ(cache.total_memory_used(), strikes[0]->memory_used());
  // Removed strikes still work for their holders, and their growth no longer counts.
  strikes[3]->Lock();
  // Glyph 90 was not among the 36 to 79 prepared above, so this really makes the removed strike
  // grow.
  strikes[3]->PrepareGlyphImage(strikes[3]->FindOrMakeGlyph(PackGlyphId(90)));
  strikes[3]->Unlock();
  EXPECT_EQ(cache.total_memory_used(), strikes[0]->memory_used());
  // A strike made again after removal is a new one.
  EXPECT_NE(cache.FindOrCreateStrike(*request_of(13)).get(), strikes[3].get());
}

// A strike attached with a descriptor already in the table takes that table entry, and both stay
// on the recency list; a descriptor whose checksum is 0 is found again (its slot is not an empty
// one).
TEST(GlyphStrikeCacheTest, AnEqualDescriptorTakesTheEntryAndAZeroChecksumIsKept) {
  GlyphStrikeCache cache;
  RefPtr<Typeface> face = DejaVuSans();
  StrikeRequest request;
  InitStrikeRequest(&request, FontOf(face, 14), Paint(), SurfaceProperties{}, 0, MakeIdentityMatrix());
  RefPtr<GlyphStrike> first = cache.CreateStrike(request, nullptr, nullptr);
  // CreateStrike does not search first: with an equal descriptor in the table it still makes a
  // second strike. FindOrCreateStrike is the call that reuses one.
  RefPtr<GlyphStrike> second = cache.CreateStrike(request, nullptr, nullptr);
  ASSERT_NE(first.get(), second.get());
  EXPECT_EQ(cache.strike_count(), 2);
  std::vector<GlyphStrike*> listed;
  cache.ForEachStrike([&](GlyphStrike& strike) { listed.push_back(&strike); });
  std::vector<GlyphStrike*> both = {first.get(), second.get()};
  // The test does not rely on the order of the visit, so both lists are sorted before they are
  // compared.
  std::sort(listed.begin(), listed.end());
  std::sort(both.begin(), both.end());
  EXPECT_EQ(listed, both);
  // Lookup now leads to the newer strike; the older one is reachable through the list alone.
  EXPECT_EQ(cache.FindOrCreateStrike(request).get(), second.get());
  EXPECT_EQ(cache.strike_count(), 2);

  // The same descriptor with its checksum cleared.
  const GlyphDescriptor& made = *request.descriptor.descriptor();
  std::vector<uint8_t> bytes(made.length);
  std::memcpy(bytes.data(), &made, made.length);
  // Changes the copied bytes and not the request's own descriptor, which the first two strikes
  // were made from.
  reinterpret_cast<GlyphDescriptor*>(bytes.data())->checksum = 0;
  StrikeRequest zero;
  InitStrikeRequestFromDescriptor(&zero, *reinterpret_cast<const GlyphDescriptor*>(bytes.data()), face);
  // Checks the premise of the test: building the request must keep the zero and not calculate the
  // checksum anew.
  ASSERT_EQ(zero.descriptor.descriptor()->checksum, 0u);
  RefPtr<GlyphStrike> unchecked = cache.CreateStrike(zero, nullptr, nullptr);
  EXPECT_EQ(cache.FindOrCreateStrike(zero).get(), unchecked.get());
  EXPECT_EQ(cache.strike_count(), 3);
}

TEST(GlyphStrikeCacheTest, ProcessLimitLowersTheMemoryHeld) {
  RefPtr<Typeface> face = DejaVuSans();
  // Fills the process-wide cache with ten strikes. The reference goes away at the end of each
  // pass, leaving the cache's own hold on the strike.
  for (int32_t size = 30; size < 40; ++size) {
    StrikeRequest request;
    InitStrikeRequest(&request, FontOf(face, float(size)), Paint(), SurfaceProperties{}, 0, MakeIdentityMatrix());
    RefPtr<GlyphStrike> strike = GetGlyphStrikeCache()->FindOrCreateStrike(request);
    strike->Lock();
    for (uint16_t g = 36; g < 60; ++g) strike->PrepareGlyphImage(strike->FindOrMakeGlyph(PackGlyphId(g)));
    strike->Unlock();
  }
  const int64_t before = GetGlyphStrikeCache()->total_memory_used();
  const uint64_t old = SetGlyphCacheByteLimit(uint64_t(before) / 4);
  EXPECT_LE(GetGlyphStrikeCache()->total_memory_used(), before / 4);
  // The limit belongs to the whole process, so the old one is restored for the tests that follow.
  SetGlyphCacheByteLimit(old);
}

TEST(GlyphStrikeTest, OutlineOrMaskAndBulkOutlines) {
  RefPtr<Typeface> face = DejaVuSans();
  const TransformMatrix identity = MakeIdentityMatrix();
  Paint fill, hairline;
  SetPaintStyle(&hairline, kStrokeStyle);
  TextFont wide = FontOf(face, 200);
  // 200 stretched by 1.5 is 300 across, so this font is too large for masks even though its
  // nominal size is not 300.
  wide.horizontal_scale = 1.5f;
  EXPECT_TRUE(ShouldDrawGlyphsAsOutlines(fill, FontOf(face, 300), identity));
  EXPECT_FALSE(ShouldDrawGlyphsAsOutlines(fill, FontOf(face, 20), identity));
  EXPECT_TRUE(ShouldDrawGlyphsAsOutlines(hairline, FontOf(face, 20), identity));
  EXPECT_TRUE(ShouldDrawGlyphsAsOutlines(fill, wide, identity));
  // The last row (0.01, 0, 1) adds perspective, which calls for outlines even at a size that
  // otherwise uses masks.
  EXPECT_TRUE(ShouldDrawGlyphsAsOutlines(fill, FontOf(face, 20), TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0.01f, 0, 1)));

  StrikeRequest request;
  MakeStrikeRequestWithoutDevice(&request, FontOf(face, 20), nullptr);
  BulkGlyphOutlines bulk(request);
  std::vector<uint16_t> ids(25, 36);
  GlyphRecord* const* many = bulk.Get(ids.data(), 25);
  // 25 glyphs exceed the object's built-in storage and 3 do not. The first result is used before
  // the second call, which goes back to the built-in storage.
  EXPECT_TRUE(bulk.heap_storage());
  EXPECT_TRUE(GetGlyphOutlinePath(*many[24]));
  bulk.Get(ids.data(), 3);
  EXPECT_FALSE(bulk.heap_storage());
}

// Glyph runs on raster devices.

struct Drawn {
  // The canvas draws into this bitmap's pixels. Members are destroyed in reverse order, so the
  // canvas goes first.
  Bitmap bitmap;
  std::unique_ptr<DrawingCanvas> canvas;
};

Drawn WhiteCanvas(int32_t w, int32_t h) {
  Drawn drawn;
  EXPECT_TRUE(TryAllocNative32BitmapPixels(&drawn.bitmap, w, h, true));
  EraseBitmap(&drawn.bitmap, 0xFFFFFFFF);
  drawn.canvas = MakeBitmapCanvas(drawn.bitmap);
  return drawn;
}

// Sums how far the lowest byte of each pixel is below white: a white pixel adds 0, a solid black
// one 255. Equal sums are taken as equal drawings, and more coverage gives a larger sum.
int64_t Ink(const Bitmap& bitmap) {
  int64_t ink = 0;
  for (int32_t y = 0; y < bitmap.height(); ++y) {
    const uint32_t* row = static_cast<const uint32_t*>(bitmap.view().AddressOf(0, y));
    for (int32_t x = 0; x < bitmap.width(); ++x) ink += 255 - (row[x] & 0xFF);
  }
  return ink;
}

TEST(GlyphRunTest, MasksOutlinesListsAndNonFinitePositions) {
  RefPtr<Typeface> face = DejaVuSans();
  Paint paint;
  SetPaintColor(&paint, 0xFF000000);
  const auto run_of = [&](float size, int32_t count, float x0) {
    GlyphRun run;
    run.font = FontOf(face, size);
    for (int32_t i = 0; i < count; ++i) {
      run.glyphs.push_back(static_cast<uint16_t>(36 + i % 26));
      // The glyphs are 6 pixels apart, so even 70 of them start within 420 pixels and the
      // 512-pixel canvas has room for the whole run.
      run.positions.push_back({x0 + 6.0f * i, 40});
    }
    return run;
  };
  // A 20-point run draws through masks: a mask strike for it appears in the cache.
  Drawn small = WhiteCanvas(512, 64);
  GlyphRunList list;
  list.runs.push_back(run_of(20, 65, 0));
  list.runs.push_back(run_of(20, 70, 0));
  auto* device = static_cast<RasterDevice*>(GetCanvasTopDevice(*small.canvas));
  DrawCanvasGlyphRunList(small.canvas.get(), list, paint);
  // Runs of 65 and 70 glyphs: the lists grew once, to 70.
  EXPECT_EQ(device->glyph_runs().list_growths(), 1);
  const int64_t ink = Ink(small.bitmap);
  EXPECT_GT(ink, 0);

  // A glyph at a non-finite position is skipped; the others draw as before.
  Drawn skipped = WhiteCanvas(512, 64);
  GlyphRunList with_nan = list;
  // The bad glyphs are put after the good ones, one with a NaN in x and one with an infinite y, so
  // both axes are tested and the good glyphs keep their places.
  with_nan.runs[0].glyphs.push_back(40);
  with_nan.runs[0].positions.push_back({std::nanf(""), 40});
  with_nan.runs[1].glyphs.push_back(41);
  with_nan.runs[1].positions.push_back({100, INFINITY});
  DrawCanvasGlyphRunList(skipped.canvas.get(), with_nan, paint);
  EXPECT_EQ(Ink(skipped.bitmap), ink);

  // A 300-point glyph draws as an outline, through the canvas's path fill.
  Drawn large = WhiteCanvas(400, 400);
  SetPaintColor(&paint, 0xFF2080C0);
  GlyphRunList big;
  GlyphRun one;
  one.font = FontOf(face, 300);
  one.glyphs = {36};
  one.positions = {{20, 300}};
  big.runs.push_back(one);
  DrawCanvasGlyphRunList(large.canvas.get(), big, paint);
  // The paint's lowest byte is 0xC0, so a solid pixel adds 255 - 192 = 63. The bound of 300000
  // therefore takes more than 4700 covered pixels, far beyond a stray edge.
  EXPECT_GT(Ink(large.bitmap), 60 * 5000);
  // Describes the mask strike that would have been used. It must carry the device's own context
  // flags, or its descriptor could match nothing and the search below would succeed for the wrong
  // reason.
  StrikeRequest mask_request;
  InitStrikeRequest(&mask_request, one.font, paint, SurfaceProperties{}, device->glyph_runs().context_flags(),
                    MakeIdentityMatrix());
  bool made_mask_strike = false;
  GetGlyphStrikeCache()->ForEachStrike([&](GlyphStrike& strike) {
    made_mask_strike = made_mask_strike ||
                       GlyphDescriptorsEqual(strike.descriptor(), *mask_request.descriptor.descriptor());
  });
  EXPECT_FALSE(made_mask_strike);
}

// Text blobs.

// The lines glyph_reference.py prints for the arguments.
std::vector<std::string> ReferenceLines(const std::string& arguments) {
  // The directory is removed when this function returns, so the file is read completely before
  // then. A failed command is reported but does not stop the caller, who should check the number
  // of lines.
  base::ScopedTempDir dir;
  EXPECT_TRUE(dir.CreateUniqueTempDir());
  const std::string out = dir.GetPath().value() + "/reference.txt";
  const std::string command =
      std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/glyph_reference.py " + arguments + " > " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(out));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ReferenceGlyph {
  float advance = 0;
  bool empty = true;
  Rect bounds{};
};

// 'H', 'o', 'g' and the space of DejaVu Sans.
const std::vector<uint16_t> kBlobGlyphs = {43, 82, 74, 3};

std::vector<ReferenceGlyph> ReferenceBounds(float size) {
  std::string arguments = "bounds " + kDejaVu + "DejaVuSans.ttf " + std::to_string(size);
  for (uint16_t glyph : kBlobGlyphs) arguments += " " + std::to_string(glyph);
  std::vector<ReferenceGlyph> out;
  for (const std::string& line : ReferenceLines(arguments)) {
    std::istringstream in(line);
    ReferenceGlyph glyph;
    in >> glyph.advance;
    // A line with an advance and no four bounds belongs to a glyph without an outline, such as the
    // space. The failed extraction is what marks it empty.
    glyph.empty = !(in >> glyph.bounds.left >> glyph.bounds.top >> glyph.bounds.right >> glyph.bounds.bottom);
    out.push_back(glyph);
  }
  return out;
}

void ExpectNear(const Rect& a, const Rect& b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.left, b.left, tolerance) << what;
  EXPECT_NEAR(a.top, b.top, tolerance) << what;
  EXPECT_NEAR(a.right, b.right, tolerance) << what;
  EXPECT_NEAR(a.bottom, b.bottom, tolerance) << what;
}

// Tight run bounds under each positioning against the curves' bounds and advances fontTools reads;
// the offset applies to all of them.
TEST(TextBlobTest, TightRunBoundsMatchFontTools) {
  constexpr float kSize = 40;
  const std::vector<ReferenceGlyph> reference = ReferenceBounds(kSize);
  ASSERT_EQ(reference.size(), kBlobGlyphs.size());
  ASSERT_TRUE(reference[3].empty);
  const TextFont font = FontOf(DejaVuSans(), kSize);
  const Point offset{7, 50};
  const auto expected_of = [&](const std::vector<Point>& at) {
    Rect joined{};
    for (size_t i = 0; i < at.size(); ++i) {
      // An empty glyph must not widen the bounds. In the fully positioned case the space sits at
      // (500, 500), so counting it would show at once.
      if (reference[i].empty) continue;
      const Rect& b = reference[i].bounds;
      const Rect placed{b.left + at[i].x + offset.x, b.top + at[i].y + offset.y, b.right + at[i].x + offset.x,
                        b.bottom + at[i].y + offset.y};
      // The first glyph with an outline replaces the empty start rectangle. Joining with that
      // rectangle would pull the origin into the result.
      if (joined.IsEmpty()) joined = placed;
      joined = {std::min(joined.left, placed.left), std::min(joined.top, placed.top),
                std::max(joined.right, placed.right), std::max(joined.bottom, placed.bottom)};
    }
    return joined;
  };
  const int32_t n = static_cast<int32_t>(kBlobGlyphs.size());
  struct Case {
    uint32_t positioning;
    // How many floats a glyph needs depends on the positioning: none when advances place it, one x
    // for horizontal runs, an x and y pair for full positioning.
    std::vector<float> positions;
    std::vector<Point> expected_at;
  };
  float pen = 0;
  std::vector<Point> by_advances;
  for (const ReferenceGlyph& glyph : reference) {
    // A glyph starts at the sum of the advances before it, so its place is recorded before its own
    // advance is added.
    by_advances.push_back({pen, 0});
    pen += glyph.advance;
  }
  const std::vector<Case> cases = {
      {kBlobDefaultPositioning, {}, by_advances},
      {kBlobHorizontalPositioning, {0, 100, 35, 60}, {{0, 0}, {100, 0}, {35, 0}, {60, 0}}},
      {kBlobFullPositioning, {0, 0, 30, 20, -25, -40, 500, 500}, {{0, 0}, {30, 20}, {-25, -40}, {500, 500}}},
  };
  for (const Case& c : cases) {
    TextBlobRun run;
    run.font = font;
    run.glyph_count = uint32_t(n);
    run.offset = offset;
    run.flags = c.positioning;
    run.glyphs = kBlobGlyphs;
    run.positions = c.positions;
    Rect bounds;
    ComputeTightRunBounds(&bounds, run);
    ExpectNear(bounds, expected_of(c.expected_at), 0.01f, "positioning " + std::to_string(c.positioning));
  }

  // A quarter turn about the origin, then (100, 0): (x, y) goes to (100 - y, x).
  TextBlobRun turned;
  turned.font = font;
  turned.glyph_count = 1;
  turned.flags = kBlobRotationScalePositioning;
  turned.glyphs = {kBlobGlyphs[0]};
  turned.positions = {0, 1, 100, 0};
  Rect bounds;
  ComputeTightRunBounds(&bounds, turned);
  // x becomes 100 - y, which reverses the order, so the old bottom gives the new left edge and the
  // old top the new right edge. y becomes x, so left and right turn into top and bottom.
  const Rect& h = reference[0].bounds;
  ExpectNear(bounds, {100 - h.bottom, h.left, 100 - h.top, h.right}, 0.01f, "rotation-scale");

  // Only spaces: empty.
  TextBlobRun spaces = turned;
  spaces.flags = kBlobFullPositioning;
  spaces.glyphs = {3};
  spaces.positions = {0, 0};
  ComputeTightRunBounds(&bounds, spaces);
  EXPECT_TRUE(bounds.IsEmpty());
}

TEST(TextBlobTest, BuilderRunsBoundsAndGlyphRuns) {
  const TextFont font = FontOf(DejaVuSans(), 40);
  TextBlobBuilder builder;
  EXPECT_FALSE(builder.Make());
  // A run without glyphs is refused with null buffers, and so is the positioning value 4 in the
  // next line. Neither leaves a run behind, so Make still returns null.
  EXPECT_EQ(builder.AllocateRun(font, 0, {0, 0}, kBlobFullPositioning).glyphs, nullptr);
  EXPECT_EQ(builder.AllocateRun(font, 2, {0, 0}, 4).glyphs, nullptr);
  EXPECT_FALSE(builder.Make());

  TextBlobBuilder::RunBuffer full = AllocateFullyPositionedRun(&builder, font, 2, nullptr);
  ASSERT_TRUE(full.glyphs && full.positions);
  full.glyphs[0] = full.glyphs[1] = kBlobGlyphs[0];
  const float at[4] = {10, 50, 300, 80};
  std::memcpy(full.positions, at, sizeof(at));
  // Bounds passed in are used as they stand, without adding the run's offset of (0, 200).
  // Otherwise this run would reach down to 205 and the comparison of the bottom edges below would
  // fail.
  const Rect given{-5, -5, 5, 5};
  TextBlobBuilder::RunBuffer plain = builder.AllocateRun(font, 1, {0, 200}, kBlobDefaultPositioning, &given);
  // Glyphs placed by their advances need no positions, so there is no buffer to fill in.
  EXPECT_EQ(plain.positions, nullptr);
  plain.glyphs[0] = kBlobGlyphs[1];
  TextBlobBuilder::RunBuffer turned = builder.AllocateRun(font, 1, {5, 6}, kBlobRotationScalePositioning);
  turned.glyphs[0] = kBlobGlyphs[0];
  const float quarter[4] = {0, 1, 100, 0};
  std::memcpy(turned.positions, quarter, sizeof(quarter));
  RefPtr<TextBlob> blob = builder.Make();
  ASSERT_TRUE(blob);
  ASSERT_EQ(blob->runs().size(), 3u);
  // Make hands over the collected runs and leaves the builder empty, so a second call has nothing
  // to build.
  EXPECT_FALSE(builder.Make());

  // The blob's bounds join the computed bounds of the first and last runs with the given ones.
  Rect first, last;
  ComputeTightRunBounds(&first, blob->runs()[0]);
  ComputeTightRunBounds(&last, blob->runs()[2]);
  EXPECT_EQ(blob->bounds().left, std::min({first.left, given.left, last.left}));
  EXPECT_EQ(blob->bounds().bottom, std::max({first.bottom, given.bottom, last.bottom}));
  EXPECT_EQ(blob->bounds().right, std::max({first.right, given.right, last.right}));

  // As glyph runs at (1, 2): offsets in the positions, transforms translated by the offsets.
  const GlyphRunList list = TextBlobToGlyphRuns(*blob, {1, 2});
  ASSERT_EQ(list.runs.size(), 3u);
  // The drawing position stays apart as the list's origin and is not mixed into the glyph
  // positions, which remain 300 and 80 below.
  EXPECT_EQ(list.origin.x, 1);
  EXPECT_EQ(list.runs[0].positions[1].x, 300);
  EXPECT_EQ(list.runs[0].positions[1].y, 80);
  EXPECT_EQ(list.runs[1].positions[0].y, 200);
  ASSERT_EQ(list.runs[2].rotation_scales.size(), 1u);
  // The run's offset (5, 6) is added to the glyph's own translation (100, 0), giving (105, 6).
  EXPECT_EQ(list.runs[2].rotation_scales[0].tx, 105);
  EXPECT_EQ(list.runs[2].rotation_scales[0].ty, 6);
  EXPECT_TRUE(list.runs[0].rotation_scales.empty());

  // The turned glyph drawn through its transform inks the pixels of its turned bounds.
  Drawn drawn = WhiteCanvas(160, 80);
  TextBlobBuilder one;
  TextBlobBuilder::RunBuffer only = one.AllocateRun(font, 1, {0, 0}, kBlobRotationScalePositioning);
  only.glyphs[0] = kBlobGlyphs[0];
  std::memcpy(only.positions, quarter, sizeof(quarter));
  RefPtr<TextBlob> single = one.Make();
  Paint paint;
  SetPaintColor(&paint, 0xFF000000);
  DrawCanvasGlyphRunList(drawn.canvas.get(), TextBlobToGlyphRuns(*single, {0, 10}), paint);
  // The box starts inside out, so the first dark pixel sets all four edges, and a drawing without
  // ink would fail the comparisons.
  int32_t left = 160, top = 80, right = 0, bottom = 0;
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 160; ++x)
      if ((*static_cast<const uint32_t*>(drawn.bitmap.view().AddressOf(x, y)) & 0xFF) < 0x80) {
        left = std::min(left, x);
        top = std::min(top, y);
        // right and bottom are exclusive, one past the last dark pixel, to match the way the
        // blob's bounds are given.
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
  const Rect& b = single->bounds();
  EXPECT_NEAR(left, b.left, 1);
  EXPECT_NEAR(right, b.right, 1);
  // The blob was drawn at (0, 10), and its bounds don't know about that, so 10 is added in y.
  EXPECT_NEAR(top, b.top + 10, 1);
  EXPECT_NEAR(bottom, b.bottom + 10, 1);
}

// Intercepts of a band through the glyphs' bodies against fontTools' outlines cut into lines: one
// pair per glyph the band meets, placed and scaled from the 64-pixel outlines; nothing for bands
// that miss, for rotation-scale runs, and the same with a path effect (which intercepts ignore).
TEST(TextBlobTest, InterceptsMatchFontTools) {
  constexpr float kSize = 40, kBaseline = 60;
  // The band is given in the blob's coordinates, 48 to 50. The script gets the same band measured
  // from the baseline, -12 to -10, because it places glyphs at y = 0.
  const float band[2] = {kBaseline - 12, kBaseline - 10};
  std::string arguments = "band " + kDejaVu + "DejaVuSans.ttf " + std::to_string(kSize) + " -12 -10";
  for (uint16_t glyph : kBlobGlyphs) arguments += " " + std::to_string(glyph);
  const std::vector<std::string> lines = ReferenceLines(arguments);
  ASSERT_EQ(lines.size(), kBlobGlyphs.size());
  const float xs[4] = {10, 60, 90, 130};
  std::vector<float> expected;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    float left = 0, right = 0;
    // A line without two numbers means the band misses that glyph, so it contributes no pair.
    if (!(in >> left >> right)) continue;
    expected.push_back(xs[i] + left);
    expected.push_back(xs[i] + right);
  }
  ASSERT_EQ(expected.size(), 6u);  // the space meets nothing

  TextBlobBuilder builder;
  const TextFont font = FontOf(DejaVuSans(), kSize);
  TextBlobBuilder::RunBuffer run = builder.AllocateRun(font, 4, {0, kBaseline}, kBlobHorizontalPositioning);
  std::copy(kBlobGlyphs.begin(), kBlobGlyphs.end(), run.glyphs);
  std::copy(xs, xs + 4, run.positions);
  RefPtr<TextBlob> blob = builder.Make();
  // Called without an output array, the function just counts. The result is the number of floats
  // and not of pairs, so it can size the array for the second call.
  EXPECT_EQ(GetBlobIntercepts(*blob, band, nullptr, nullptr), 6);
  std::vector<float> found(6);
  ASSERT_EQ(GetBlobIntercepts(*blob, band, found.data(), nullptr), 6);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(found[i], expected[i], 0.02f) << i;
  // Asked again: the same answers from the strike's intercepts.
  std::vector<float> again(6);
  GetBlobIntercepts(*blob, band, again.data(), nullptr);
  // Compared for exact equality and not within a tolerance, since the answers are taken from what
  // the first call left in the strike.
  EXPECT_EQ(again, found);

  const float dash[2] = {3, 2};
  Paint dashed;
  SetPaintPathEffect(&dashed, MakeDashedStrokeEffect(dash, 2, 0));
  std::vector<float> with_effect(6);
  ASSERT_EQ(GetBlobIntercepts(*blob, band, with_effect.data(), &dashed), 6);
  // If the dashes were applied, they would break up the outlines and change the crossings, so near
  // equality shows the effect is left out.
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(with_effect[i], found[i], 0.01f) << i;

  const float below[2] = {kBaseline + 20, kBaseline + 30};
  // The band starts 20 below the baseline, lower than the tail of the 'g' at this size, so no
  // glyph meets it.
  EXPECT_EQ(GetBlobIntercepts(*blob, below, nullptr, nullptr), 0);

  TextBlobBuilder turned_builder;
  TextBlobBuilder::RunBuffer turned = turned_builder.AllocateRun(font, 1, {0, kBaseline}, kBlobRotationScalePositioning);
  turned.glyphs[0] = kBlobGlyphs[0];
  // No rotation and a scale of 1, so the 'H' stands upright across the band. The zero result comes
  // from the kind of run and not from where the glyph lies.
  const float identity[4] = {1, 0, 10, 0};
  std::memcpy(turned.positions, identity, sizeof(identity));
  EXPECT_EQ(GetBlobIntercepts(*turned_builder.Make(), band, nullptr, nullptr), 0);
}

// Every file of BRONTILE_GLYPH_RECORD_CORPUS read as the glyph harness reads it.
TEST(GlyphInputTest, Corpus) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_GLYPH_RECORD_CORPUS");
  // Without a corpus the test is reported as skipped, not passed; an empty value counts as unset.
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_GLYPH_RECORD_CORPUS is not set";
  size_t accepted = 0;
  const size_t files = fuzz::ForEachCorpusFile(*corpus, [&](const uint8_t* data, size_t size) {
    accepted += fuzz::ExerciseGlyphInput(data, size);
  });
  // An empty or wrong directory would make the loop do nothing, so at least one file must be found
  // and at least one input accepted.
  EXPECT_GT(files, 0u);
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace graphics
