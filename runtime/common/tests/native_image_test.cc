// The native image module in a real script environment, on images made and checked by ffmpeg.
#include <gtest/gtest.h>
#include <node_buffer.h>

#include <climits>
#include <string>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "engine/common/image/tests/ffmpeg_images.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/native_image.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

namespace image_test = engine::image::test;
using test::ScriptTest;

// Runs each test in a live script environment with the image module as the global "images", fs as
// "fs" and a temporary directory as "dir". Tests make their files on the C++ side through Path and
// MakePng and read them from script through dir, so both sides must name the same files.
class NativeImageTest : public ScriptTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the isolate and context used below come from it. The
    // modules have to be registered and then installed before the script at the end can look one
    // up with process._linkedBinding. A failed ASSERT here keeps the test body from running.
    ScriptTest::SetUp();
    RegisterCommonModules();
    InstallLinkedModules(node::GetCurrentEnvironment(context()));
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    SetGlobal("dir", v8::String::NewFromUtf8(isolate(), dir_.GetPath().value().c_str()).ToLocalChecked());
    ASSERT_FALSE(Run("globalThis.images = process._linkedBinding('brontile_common_image').imageModule;"
                     "globalThis.fs = require('fs');")
                     .IsEmpty())
        << last_error();
  }

  base::FilePath Path(const std::string& name) const { return dir_.GetPath().Append(name); }
  // Without alpha both the pattern and the pixel format change, so the file has no alpha channel
  // at all. The helper returns void because ASSERT_TRUE needs that.
  void MakePng(const std::string& name, int width, int height, bool alpha = false) {
    ASSERT_TRUE(image_test::MakeImage(alpha ? image_test::kAlphaPattern : image_test::kOpaquePattern,
                                      width, height, {"-pix_fmt", alpha ? "rgba" : "rgb24"}, Path(name)));
  }
  // The bytes of the Buffer the script gives.
  std::string Bytes(const std::string& script) {
    v8::Local<v8::Value> value = Run(script);
    EXPECT_FALSE(value.IsEmpty()) << last_error();
    // A value that is no Buffer becomes a readable text, so the comparison fails with a message
    // and no foreign memory is read. The bytes are copied with their length, which keeps zero
    // bytes within the result.
    if (value.IsEmpty() || !node::Buffer::HasInstance(value)) return "<not a buffer>";
    return std::string(node::Buffer::Data(value), node::Buffer::Length(value));
  }
  // The script is placed inside a call, so it must be a single expression; several statements have
  // to be wrapped in a function that is called at once.
  std::string Json(const std::string& script) { return RunAs<std::string>("JSON.stringify(" + script + ")"); }
  // Gives the C++ object behind a script object, for checks on state that script cannot see, such
  // as the icon cache. It is null when the script throws, so callers assert it first.
  NativeImage* Native(const std::string& script) {
    v8::Local<v8::Value> value = Run(script);
    EXPECT_FALSE(value.IsEmpty()) << last_error();
    return value.IsEmpty() ? nullptr : UnwrapScriptObjectAs<NativeImage>(isolate(), value);
  }

  base::ScopedTempDir dir_;
};

TEST_F(NativeImageTest, ModuleShape) {
  EXPECT_EQ(Json("Object.keys(process._linkedBinding('brontile_common_image'))"), "[\"imageModule\"]");
  // Object.keys follows the order of creation, so this fixes the order of the functions as well as
  // their names.
  EXPECT_EQ(Json("Object.keys(images)"),
            "[\"createBlank\",\"createFromFile\",\"createFromPixels\",\"createFromBinary\","
            "\"createFromDataUri\",\"createFromSystemName\",\"createThumbnailFromFile\"]");
  // These are the lengths of the names, not the numbers of parameters: "createBlank" has 11
  // letters.
  EXPECT_EQ(Json("Object.keys(images).map((k) => k.length)"), "[11,14,16,16,17,20,23]");
  // Own property names only: the members sit on each image object itself, and moving them to a
  // prototype would empty this list.
  EXPECT_EQ(Json("Object.getOwnPropertyNames(images.createBlank())"),
            "[\"encodePng\",\"encodeJpeg\",\"readPixels\",\"readStoredPixels\","
            "\"scaleFactors\",\"platformHandle\",\"encodeDataUri\",\"isBlank\",\"dimensions\","
            "\"setTemplate\",\"isTemplate\",\"template\",\"resized\",\"cropped\",\"aspectRatio\","
            "\"addScale\"]");
  EXPECT_TRUE(RunAs<bool>("images.createFromSystemName('NSActionTemplate').isBlank()"));
}

TEST_F(NativeImageTest, CreateFromPixels) {
  const struct {
    const char* script;
    const char* result;  // JSON of the result, or the thrown text
  } cases[] = {
      {"images.createFromPixels(Buffer.alloc(16, 7), {width: 2, height: 2}).dimensions()",
       "{\"width\":2,\"height\":2}"},
      {"images.createFromPixels(Buffer.alloc(15), {width: 2, height: 2})", "Error: Invalid buffer size"},
      {"images.createFromPixels(Buffer.alloc(17), {width: 2, height: 2})", "Error: Invalid buffer size"},
      {"images.createFromPixels(Buffer.alloc(0), {width: 0, height: 5}).isBlank()", "true"},
      {"images.createFromPixels(Buffer.alloc(4), {width: 0, height: 1})", "Error: Invalid buffer size"},
      {"images.createFromPixels(Buffer.alloc(4), {height: 1})", "Error: width is required"},
      {"images.createFromPixels(Buffer.alloc(4), {width: -1, height: 1})", "Error: width is required"},
      {"images.createFromPixels(Buffer.alloc(4), {width: 1})", "Error: height is required"},
      {"images.createFromPixels('abcd', {width: 1, height: 1})",
       "Error: The argument is not a Buffer"},
      {"images.createFromPixels(Buffer.alloc(4))", "TypeError: Missing argument at index 1"},
      {"images.createFromPixels(Buffer.alloc(4), 5)", "TypeError: Argument at index 1 has the wrong type"},
      {"images.createFromPixels(Buffer.alloc(4 * 65536 * 65536 > 1 ? 4 : 0), {width: 65536, height: 65536})",
       "Error: Invalid buffer size"},
      {"images.createFromPixels(Buffer.alloc(8), {width: 1, height: 1, scaleFactor: 2}).scaleFactors()",
       "Error: Invalid buffer size"},
      {"images.createFromPixels(Buffer.alloc(16), {width: 2, height: 2, scaleFactor: 2}).scaleFactors()", "[2]"},
  };
  // Each script runs once to see whether it throws and, if it does not, a second time for its
  // result, so it must give the same outcome when repeated.
  for (const auto& c : cases) {
    std::string error = RunExpectingError("JSON.stringify(" + std::string(c.script) + ")");
    // Empty text means nothing was thrown. The buffer must hold exactly width * height * 4 bytes:
    // 16 for 2 by 2, with 15 and 17 both refused. The scale does not enter into it, so 1 by 1 at
    // scale 2 still needs 4 bytes and 8 are refused. For 65536 by 65536 the product is 2^34, which
    // would wrap to 0 in 32 bits.
    if (error.empty()) {
      EXPECT_EQ(Json(c.script), c.result) << c.script;
    } else {
      EXPECT_EQ(error, c.result) << c.script;
    }
  }
  // The pixels are taken as they are, as stored and as read.
  EXPECT_EQ(Bytes("const b = Buffer.from([1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,255]);"
                  "images.createFromPixels(b, {width: 2, height: 2}).readStoredPixels()"),
            std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\xff", 16));
}

TEST_F(NativeImageTest, CreateFromBinaryTakesEncodedOrRawPixels) {
  MakePng("pic.png", 20, 10);
  EXPECT_EQ(Json("images.createFromBinary(fs.readFileSync(dir + '/pic.png')).dimensions()"),
            "{\"width\":20,\"height\":10}");
  // Without a size, bytes that are no known encoding give a blank image and not an error.
  EXPECT_TRUE(RunAs<bool>("images.createFromBinary(Buffer.from('neither png nor jpeg')).isBlank()"));
  EXPECT_FALSE(RunAs<bool>("images.createFromBinary(Buffer.alloc(3 * 2 * 4), {width: 3, height: 2}).isBlank()"));
  // One byte short of the 3 * 2 * 4 = 24 needed. Here that gives a blank image, whereas
  // createFromPixels throws for a wrong length.
  EXPECT_TRUE(RunAs<bool>("images.createFromBinary(Buffer.alloc(3 * 2 * 4 - 1), {width: 3, height: 2}).isBlank()"));
  // The two negative sides multiply to a positive 16, and 16 * 4 is exactly the 64 bytes given, so
  // a check of the product alone would let this through.
  EXPECT_TRUE(RunAs<bool>("images.createFromBinary(Buffer.alloc(64), {width: -4, height: -4}).isBlank()"));
  EXPECT_EQ(RunExpectingError("images.createFromBinary('text')"), "Error: The argument is not a Buffer");
  // 2 by 2 pixels need 16 bytes; the 32 given show that a surplus is accepted here, again unlike
  // createFromPixels.
  EXPECT_EQ(Json("images.createFromBinary(Buffer.alloc(32), {width: 2, height: 2, scaleFactor: 1.5}).scaleFactors()"),
            "[1.5]");
}

TEST_F(NativeImageTest, ResizedSizesAndQualities) {
  MakePng("wide.png", 200, 100);
  ASSERT_FALSE(Run("globalThis.wide = images.createFromFile(dir + '/wide.png');").IsEmpty()) << last_error();
  const struct {
    const char* options;
    int32_t width, height;
  } cases[] = {{"{width: 50}", 50, 25}, {"{height: 50}", 100, 50}, {"{}", 200, 100},
               {"{width: 30, height: 70}", 30, 70}, {"{width: 'x', height: 20}", 40, 20}};
  // The source is 200 by 100, so a single given side sets the other at a ratio of 2: width 50
  // gives height 25. Both sides together are taken as they are, even if that distorts the picture.
  // A width of 'x' counts as absent, so height 20 gives width 40.
  for (const auto& c : cases) {
    const base::FilePath out = Path("resized.png");
    ASSERT_FALSE(Run("fs.writeFileSync(dir + '/resized.png', wide.resized(" + std::string(c.options) +
                     ").encodePng())")
                     .IsEmpty())
        << last_error();
    // The size is read from the written PNG by an outside tool, so the resizing and the encoder
    // are checked together, without trusting the image's own report.
    std::optional<std::pair<int32_t, int32_t>> size = image_test::ProbeSize(out);
    ASSERT_TRUE(size) << c.options;
    EXPECT_EQ(size->first, c.width) << c.options;
    EXPECT_EQ(size->second, c.height) << c.options;
  }
  // A zero size gives a blank image, in contrast to the empty options above, which keep the full
  // size.
  EXPECT_TRUE(RunAs<bool>("wide.resized({width: 0, height: 0}).isBlank()"));
  EXPECT_TRUE(RunAs<bool>("images.createBlank().resized({}).isBlank()"));
  // Conversion errors name the parameter's index counted from the receiver (the arguments reader
  // counts as one): the options are parameter 2.
  EXPECT_EQ(RunExpectingError("wide.resized(5)"), "TypeError: Missing argument at index 1");
  // No argument gives the same text as an argument of the wrong type.
  EXPECT_EQ(RunExpectingError("wide.resized()"), "TypeError: Missing argument at index 1");

  // Quality texts: exact "good" and "better" pick their filters, anything else the best one.
  auto pixels = [&](const std::string& quality) {
    // The width of 317 is no whole multiple of 200, so the filters have to blend neighbouring
    // pixels and their results can differ; at the original size there would be nothing to tell
    // them apart.
    return Bytes("wide.resized({width: 317" + quality + "}).readPixels()");
  };
  // The result without a quality is the reference. 'Good' with a capital must equal it, because
  // the names are matched exactly and an unmatched one falls back to the best filter.
  const std::string best = pixels("");
  EXPECT_EQ(pixels(", quality: 'Good'"), best);
  EXPECT_EQ(pixels(", quality: 'best'"), best);
  EXPECT_EQ(pixels(", quality: ''"), best);
  EXPECT_NE(pixels(", quality: 'good'"), best);
  EXPECT_NE(pixels(", quality: 'better'"), best);
  EXPECT_NE(pixels(", quality: 'good'"), pixels(", quality: 'better'"));
}

TEST_F(NativeImageTest, ScaleSuffixedFiles) {
  MakePng("pic.png", 10, 10);
  MakePng("pic@2x.png", 20, 20);
  MakePng("pic@2x@3x.png", 30, 30);
  MakePng("solo.png", 10, 10);
  EXPECT_EQ(Json("images.createFromFile(dir + '/pic.png').scaleFactors()"), "[1,2]");
  // A name with its scale loads only itself, not the variants of that name.
  EXPECT_EQ(Json("images.createFromFile(dir + '/pic@2x.png').scaleFactors()"), "[2]");
  // The 20 pixels of the file count as 10 because dimensions are given in units of scale 1.
  EXPECT_EQ(Json("images.createFromFile(dir + '/pic@2x.png').dimensions()"), "{\"width\":10,\"height\":10}");
  EXPECT_EQ(Json("images.createFromFile(dir + '/solo.png').scaleFactors()"), "[1]");
  // A file that does not exist gives a blank image; only an argument of the wrong type throws.
  EXPECT_TRUE(RunAs<bool>("images.createFromFile(dir + '/missing.png').isBlank()"));
  EXPECT_EQ(RunExpectingError("images.createFromFile(5)"), "TypeError: Argument at index 0 has the wrong type");
  // The scale option picks the representation.
  EXPECT_EQ(Json("images.createFromFile(dir + '/pic.png').readPixels({scaleFactor: 2}).length"), "1600");
  // The argument of dimensions changes nothing in these cases: a scale of 2 and an object both
  // give the size at scale 1.
  EXPECT_EQ(Json("images.createFromFile(dir + '/pic.png').dimensions(2)"), "{\"width\":10,\"height\":10}");
  EXPECT_EQ(Json("images.createFromFile(dir + '/pic.png').dimensions({})"), "{\"width\":10,\"height\":10}");
}

TEST_F(NativeImageTest, EncodingsAndDataUris) {
  // An image with alpha makes the round trips below meaningful, since losing or altering the alpha
  // would change the pixels.
  MakePng("alpha.png", 24, 16, /*alpha=*/true);
  ASSERT_FALSE(Run("globalThis.pic = images.createFromFile(dir + '/alpha.png');").IsEmpty()) << last_error();
  // PNG and data-URI output read back to the same pixels.
  EXPECT_EQ(Bytes("images.createFromBinary(pic.encodePng()).readPixels()"), Bytes("pic.readPixels()"));
  EXPECT_EQ(Bytes("images.createFromDataUri(pic.encodeDataUri()).readPixels()"), Bytes("pic.readPixels()"));
  // The media type is compared exactly: image/PNG is not image/png, and the result is a blank
  // image although the data itself is good.
  EXPECT_TRUE(RunAs<bool>("images.createFromDataUri(pic.encodeDataUri().replace('image/png', 'image/PNG')).isBlank()"));
  EXPECT_TRUE(RunAs<bool>("images.createFromDataUri('data:text/plain,abc').isBlank()"));
  EXPECT_TRUE(RunAs<bool>("images.createFromDataUri('not a url').isBlank()"));
  EXPECT_FALSE(RunAs<bool>("images.createFromDataUri('data:image/jpeg;base64,' + pic.encodeJpeg(90).toString('base64')).isBlank()"));
  // JPEG is opaque: every stored alpha is 255.
  EXPECT_TRUE(RunAs<bool>("images.createFromBinary(pic.encodeJpeg(80)).readStoredPixels().every((v, i) => i % 4 != 3 || v == 255)"));
  // Quality values outside 0..100 reach the encoder, which clamps them.
  EXPECT_EQ(Json("[-20, 0, 150].map((q) => pic.encodeJpeg(q).length > 0)"), "[true,true,true]");
  // The quality is parameter 2 (after the isolate), named as such.
  EXPECT_EQ(RunExpectingError("pic.encodeJpeg()"), "TypeError: Missing argument at index 1");
  // An argument that cannot be converted to a number is reported with the same text as a missing
  // one.
  EXPECT_EQ(RunExpectingError("pic.encodeJpeg({})"), "TypeError: Missing argument at index 1");
  // Calling the method on a foreign receiver must be caught before anything native is reached
  // through it.
  EXPECT_EQ(RunExpectingError("pic.encodePng.call({})"), "TypeError: Receiver is not a NativeImage object");
  EXPECT_EQ(RunExpectingError("pic.platformHandle()"), "Error: Not implemented");
  // 24 * 16 pixels of 4 bytes are 1536, whichever way they are read.
  EXPECT_EQ(Json("[pic.readPixels().length, pic.readStoredPixels().length]"), "[1536,1536]");
  // The rectangle is cut to the image: from x 20 only 4 of the 24 columns remain, and the rows
  // from -4 to 6 leave 6.
  EXPECT_EQ(Json("pic.cropped({x: 20, y: -4, width: 10, height: 10}).dimensions()"), "{\"width\":4,\"height\":6}");
  // An incomplete rectangle is refused as a whole; the absent sides are not filled in with zeros.
  EXPECT_EQ(RunExpectingError("pic.cropped({x: 1})"), "TypeError: Missing argument at index 1");
  EXPECT_FLOAT_EQ(RunAs<double>("pic.aspectRatio()"), 1.5);
  EXPECT_FLOAT_EQ(RunAs<double>("pic.aspectRatio({})"), 1.5);
  EXPECT_EQ(RunExpectingError("pic.setTemplate()"), "TypeError: Missing argument at index 0");
  // The null is the undefined that setTemplate returns, as JSON writes it inside an array. The
  // flag stays false after both the call and the assignment, and neither of them throws.
  EXPECT_EQ(Json("[pic.setTemplate(true), pic.isTemplate(), pic.template, (pic.template = true, pic.template)]"),
            "[null,false,false,false]");
}

TEST_F(NativeImageTest, BlankImages) {
  // The script is a function called at once because Json takes a single expression. A blank image
  // answers every call without throwing: the ratio is 1 although both sides are 0, the encodings
  // are empty, and the data URI is just its prefix.
  EXPECT_EQ(Json("(() => { const b = images.createBlank(); return [b.isBlank(), b.dimensions(), "
                 "b.aspectRatio(), b.scaleFactors(), b.encodePng().length, b.encodeJpeg(90).length, "
                 "b.readPixels().length, b.readStoredPixels().length, b.encodeDataUri(), "
                 "b.cropped({x: 0, y: 0, width: 5, height: 5}).isBlank()]; })()"),
            "[true,{\"width\":0,\"height\":0},1,[],0,0,0,0,\"data:image/png;base64,\",true]");
  NativeImage* blank = Native("images.createBlank()");
  ASSERT_TRUE(blank);
  // A blank image has no icon, and the cache size of 0 checked next shows that this null is not
  // stored.
  EXPECT_EQ(blank->GetIcon(32), nullptr);
  EXPECT_EQ(blank->icon_cache_size(), 0u);
  EXPECT_EQ(blank->accounted_bytes(), 0);
}

TEST_F(NativeImageTest, AddedScalesAreAccounted) {
  MakePng("one.png", 8, 8);
  MakePng("two.png", 16, 16);
  // Starts from a blank image, so the first added picture is what makes it non-empty. No scale is
  // given, and the list checked further down shows it was taken as 1.
  ASSERT_FALSE(Run("globalThis.grown = images.createBlank();"
                   "grown.addScale({buffer: fs.readFileSync(dir + '/one.png')});")
                   .IsEmpty())
      << last_error();
  NativeImage* grown = Native("grown");
  ASSERT_TRUE(grown);
  EXPECT_FALSE(grown->IsEmpty());
  // Counted when added, not only when the object was made.
  EXPECT_EQ(grown->accounted_bytes(), 8 * 8 * 4);
  // The second representation comes in as a data URI, the other source addScale accepts besides a
  // buffer.
  ASSERT_FALSE(Run("grown.addScale({scaleFactor: 2, dataUri: 'data:image/png;base64,' + "
                   "fs.readFileSync(dir + '/two.png').toString('base64')})")
                   .IsEmpty());
  EXPECT_EQ(Json("grown.scaleFactors()"), "[1,2]");
  // Each representation counts 4 bytes per pixel at its real size: 256 + 1024 = 1280.
  EXPECT_EQ(grown->accounted_bytes(), 8 * 8 * 4 + 16 * 16 * 4);
  // Neither a buffer nor a data URI of a known type: nothing changes.
  ASSERT_FALSE(Run("grown.addScale({scaleFactor: 3, dataUri: 'data:image/gif;base64,R0lG'});"
                   "grown.addScale({scaleFactor: 3, buffer: 'text'}); grown.addScale({})")
                   .IsEmpty());
  // The three calls above neither threw nor added scale 3, so unusable options are passed over
  // silently; only a missing argument, checked next, throws.
  EXPECT_EQ(Json("grown.scaleFactors()"), "[1,2]");
  EXPECT_EQ(RunExpectingError("grown.addScale()"), "TypeError: Missing argument at index 0");
  // Raw pixels work here too when a size is given: 1 by 1 needs exactly these 4 bytes.
  ASSERT_FALSE(Run("grown.addScale({width: 1, height: 1, scaleFactor: 4, buffer: Buffer.alloc(4)})").IsEmpty());
  EXPECT_EQ(Json("grown.scaleFactors()"), "[1,2,4]");
}

TEST_F(NativeImageTest, Icons) {
  // The file name makes ffmpeg write an icon file, and the codec option stores its 48-pixel
  // picture as PNG.
  ASSERT_TRUE(image_test::MakeImage(image_test::kAlphaPattern, 48, 48, {"-c:v", "png"}, Path("app.ico")));
  NativeImage* from_icon = Native("images.createFromFile(dir + '/app.ico')");
  ASSERT_TRUE(from_icon);
  EXPECT_FALSE(from_icon->IsEmpty());
  EXPECT_EQ(from_icon->source_path(), Path("app.ico"));
  EXPECT_EQ(from_icon->icon_cache_size(), 1u);  // the 256-pixel icon of construction
  // The image is taken from the 256-pixel icon, not from the 48 pixels of the file, so the picture
  // has been scaled up.
  EXPECT_EQ(from_icon->image().GetBitmap().width(), 256);
  const platform::Icon* small = from_icon->GetIcon(GetSmallIconWidth());
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 16);
  // A second size makes a second entry, next to the one from construction.
  EXPECT_EQ(from_icon->icon_cache_size(), 2u);
  // The same pointer, not just an equal icon: asking again for a size is answered from the cache.
  EXPECT_EQ(from_icon->GetIcon(16), small);

  MakePng("pic.png", 20, 10);
  NativeImage* plain = Native("images.createFromFile(dir + '/pic.png')");
  ASSERT_TRUE(plain);
  const platform::Icon* icon = plain->GetIcon(GetLargeIconWidth());
  ASSERT_TRUE(icon);
  // Unlike the icon file above, where a request for 16 gave 16 pixels.
  EXPECT_EQ(icon->width(), 20);  // the bitmap's own size, whatever was asked
  EXPECT_EQ(plain->GetIcon(32), icon);

  // An icon file that cannot be loaded gives an empty image and a cached null icon.
  ASSERT_TRUE(base::WriteFile(Path("bad.ico"), "not an icon"));
  NativeImage* bad = Native("images.createFromFile(dir + '/bad.ico')");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->IsEmpty());
  // The entry count of 1 checked next includes this null. A failed load is remembered, whereas the
  // blank image in BlankImages stores nothing.
  EXPECT_EQ(bad->GetIcon(256), nullptr);
  EXPECT_EQ(bad->icon_cache_size(), 1u);
}

TEST_F(NativeImageTest, ScriptToNativeImageAndImage) {
  MakePng("pic.png", 4, 4);
  NativeImage* out = nullptr;
  v8::Local<v8::Value> number = Run("5");
  // Fixes the convention the table tests rely on: a script that throws nothing gives empty error
  // text.
  EXPECT_EQ(RunExpectingError("undefined"), "");
  {
    // Each TryCatch has its own block, so the exception caught here is gone before the next
    // conversion is checked for one.
    v8::TryCatch try_catch(isolate());
    EXPECT_FALSE(ScriptToNativeImage(isolate(), number, &out, kImageErrorThrow));
    // Asserted, since the exception is read right afterwards and exists only if something was
    // caught.
    ASSERT_TRUE(try_catch.HasCaught());
    v8::String::Utf8Value text(isolate(), try_catch.Exception());
    EXPECT_EQ(std::string(*text), "Error: " + std::string(kNotImageMessage));
  }
  {
    v8::TryCatch try_catch(isolate());
    EXPECT_FALSE(ScriptToNativeImage(isolate(), Run("dir + '/missing.png'"), &out, kImageErrorLog));
    // In log mode a failure returns false without throwing, yet still sets the output to an empty
    // image, so a caller that goes on has an object to work with.
    EXPECT_FALSE(try_catch.HasCaught());
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->IsEmpty());
  }
  EXPECT_TRUE(ScriptToNativeImage(isolate(), Run("dir + '/pic.png'"), &out, kImageErrorThrow));
  // An existing image object is accepted as well as a path, and being blank does not make it a
  // failure.
  EXPECT_TRUE(ScriptToNativeImage(isolate(), Run("images.createBlank()"), &out, kImageErrorThrow));

  ImageValue image;
  // For ScriptToImage undefined is a valid way to say "no image": it succeeds with an empty one,
  // while a path that cannot be loaded is refused.
  EXPECT_TRUE(ScriptToImage(isolate(), Run("undefined"), &image));
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_FALSE(ScriptToImage(isolate(), Run("dir + '/missing.png'"), &image));
  EXPECT_FALSE(ScriptToImage(isolate(), number, &image));
  EXPECT_TRUE(ScriptToImage(isolate(), Run("dir + '/pic.png'"), &image));
  EXPECT_FALSE(image.IsEmpty());
  // The way back gives a full image object, with the module's methods on it.
  SetGlobal("copied", ImageToScript(isolate(), image));
  EXPECT_EQ(Json("copied.dimensions()"), "{\"width\":4,\"height\":4}");
}

TEST_F(NativeImageTest, Thumbnails) {
  MakePng("wide.png", 200, 100);
  ASSERT_TRUE(base::WriteFile(Path("notes.txt"), "text"));
  // Moves the thumbnail cache into the temporary directory for the length of this test, so
  // thumbnails the user already has cannot affect the result.
  base::ScopedEnvironmentVariable cache("XDG_CACHE_HOME", Path("cache").value());
  // Runs a script that must give a promise, then runs the pending microtasks once. Callers read
  // the state immediately, so the promise has to be settled by that point.
  auto settle = [&](const std::string& script) -> v8::Local<v8::Promise> {
    v8::Local<v8::Value> value = Run(script);
    EXPECT_TRUE(!value.IsEmpty() && value->IsPromise()) << last_error();
    isolate()->PerformMicrotaskCheckpoint();
    return value.As<v8::Promise>();
  };
  // The size is a box to fit into, not the result: 200 by 100 within 50 by 50 keeps its ratio and
  // becomes 50 by 25.
  v8::Local<v8::Promise> fitted = settle("images.createThumbnailFromFile(dir + '/wide.png', {width: 50, height: 50})");
  ASSERT_EQ(fitted->State(), v8::Promise::kFulfilled);
  SetGlobal("thumb", fitted->Result());
  EXPECT_EQ(Json("thumb.dimensions()"), "{\"width\":50,\"height\":25}");
  // This has to come before a thumbnail is placed in the cache below: the same text file is
  // refused now and accepted afterwards, so the cache entry alone makes the difference.
  EXPECT_EQ(settle("images.createThumbnailFromFile(dir + '/notes.txt', {width: 50, height: 50})")->State(),
            v8::Promise::kRejected);

  // A file the desktop has a thumbnail of.
  MakePng("cached.png", 64, 64);
  std::string digest;
  int exit_code = -1;
  // The desktop thumbnail cache names its files by the MD5 of the document's URI. The digest is
  // computed by Python, independently of the code under test, and end='' keeps a line break out of
  // the file name.
  ASSERT_TRUE(base::GetAppOutput({"/usr/bin/python3", "-c", "import hashlib,sys;print(hashlib.md5(sys.argv[1].encode()).hexdigest(),end='')",
                                  "file://" + Path("notes.txt").value()},
                                 &digest, &exit_code));
  ASSERT_TRUE(base::CreateDirectory(Path("cache").Append("thumbnails").Append("normal")));
  // The stored picture is a 64-pixel pattern unrelated to the text file; only its name ties the
  // two together.
  ASSERT_TRUE(base::CopyFile(Path("cached.png"), Path("cache").Append("thumbnails").Append("normal").Append(digest + ".png")));
  v8::Local<v8::Promise> cached = settle("images.createThumbnailFromFile(dir + '/notes.txt', {width: 32, height: 32})");
  ASSERT_EQ(cached->State(), v8::Promise::kFulfilled);
  SetGlobal("thumb", cached->Result());
  // The 64-pixel cached picture is scaled down to the requested 32.
  EXPECT_EQ(Json("thumb.dimensions()"), "{\"width\":32,\"height\":32}");
  // A missing size throws at the call itself and does not come back as a rejected promise.
  EXPECT_EQ(RunExpectingError("images.createThumbnailFromFile(dir + '/wide.png')"),
            "TypeError: Missing argument at index 1");
}

TEST_F(NativeImageTest, GeometryConverters) {
  const struct {
    const char* script;
    bool ok;
    Rect rect;
  } rects[] = {
      {"({x: 2147483600, y: 0, width: 100, height: 5})", true, {INT_MAX - 47, 0, 47, 5}},
      {"({x: -5, y: -7, width: -3, height: 4})", true, {-5, -7, 0, 4}},
      {"({x: -2147483648, y: 0, width: -10, height: 1})", true, {INT_MIN, 0, 0, 1}},
      {"({x: 1, y: 2, width: 3})", false, {}},
      {"({x: 1.5, y: 2, width: 3, height: 4})", false, {}},
      {"7", false, {}},
  };
  // The right edge may not pass INT_MAX: 2147483600 is INT_MAX - 47, so a width of 100 is cut to
  // 47. Negative widths become 0, while a fractional coordinate or a missing side refuses the
  // rectangle.
  for (const auto& c : rects) {
    // Filled with nines so that a refused conversion can be seen to leave the target as it was.
    Rect rect{9, 9, 9, 9};
    EXPECT_EQ(ScriptToRect(isolate(), Run(c.script), &rect), c.ok) << c.script;
    EXPECT_EQ(rect, (c.ok ? c.rect : Rect{9, 9, 9, 9})) << c.script;
  }
  const struct {
    const char* script;
    bool ok;
    Point point;
  } points[] = {
      {"({x: 1.6, y: -1.4})", true, {2, -1}},
      {"({x: 2.4, y: 0})", true, {2, 0}},
      {"({x: -2.5, y: 2.5})", true, {-3, 3}},
      {"({x: 1e12, y: NaN})", true, {INT_MAX, 0}},
      {"({x: 1})", false, {}},
      {"({x: '1', y: 2})", false, {}},
  };
  // Fractions are rounded here and not refused as for rectangles, with halves going away from
  // zero: -2.5 gives -3 and 2.5 gives 3. Values beyond the range stop at its end, so 1e12 gives
  // INT_MAX, and NaN becomes 0.
  for (const auto& c : points) {
    Point point{9, 9};
    EXPECT_EQ(ScriptToPoint(isolate(), Run(c.script), &point), c.ok) << c.script;
    EXPECT_EQ(point, (c.ok ? c.point : Point{9, 9})) << c.script;
  }
  PointF point_f;
  // The float variant keeps the fraction; 1.25 is exact in binary, so comparing for equality
  // works.
  EXPECT_TRUE(ScriptToPointF(isolate(), Run("({x: 1.25, y: 2})"), &point_f));
  EXPECT_EQ(point_f, (PointF{1.25f, 2.0f}));
  Size size;
  // A negative side is raised to 0 and the conversion still succeeds; only a missing side fails.
  EXPECT_TRUE(ScriptToSize(isolate(), Run("({width: -5, height: 3})"), &size));
  EXPECT_EQ(size, (Size{0, 3}));
  EXPECT_FALSE(ScriptToSize(isolate(), Run("({width: 5})"), &size));

  SetGlobal("v", RectToScript(isolate(), {1, 2, 3, 4}));
  EXPECT_EQ(Json("v"), "{\"x\":1,\"y\":2,\"width\":3,\"height\":4}");
  SetGlobal("v", PointFToScript(isolate(), {0.5f, -1}));
  EXPECT_EQ(Json("v"), "{\"x\":0.5,\"y\":-1}");
  DisplayRecord display;
  display.id = 7;
  display.bounds = {0, 0, 1920, 1080};
  display.work_area = {0, 0, 1920, 1040};
  display.scale_factor = 1.5f;
  display.touch_support = DisplayRecord::kAvailable;
  SetGlobal("v", DisplayToScript(isolate(), display));
  // The lengths of the property names in their order, so an added, dropped or moved property
  // usually shows without spelling out all the names.
  EXPECT_EQ(Json("Object.keys(v).map((k) => k.length)"), "[20,6,10,10,17,8,16,2,8,5,17,10,12,8,11,4,8,12,12]");
  // The two sizes come from different rectangles, bounds and work area, which is why their heights
  // differ. Accelerometer support was never set above and reads "unknown".
  EXPECT_EQ(Json("[v.id, v.scaleFactor, v.size, v.workAreaSize, v.touchSupport, v.accelerometerSupport]"),
            "[7,1.5,{\"width\":1920,\"height\":1080},{\"width\":1920,\"height\":1040},\"available\",\"unknown\"]");
  SetGlobal("v", ResizeEdgeToScript(isolate(), 7));
  EXPECT_EQ(Json("v"), "\"bottom-right\"");
  // 7 is a named edge, while 8 has no name and gives the text "unknown", not an empty value.
  SetGlobal("v", ResizeEdgeToScript(isolate(), 8));
  EXPECT_EQ(Json("v"), "\"unknown\"");
  ResourceUsage usage;
  // The three numbers differ so that a mix-up of count, size and live size would show.
  usage.scripts = {3, 4096, 1024};
  SetGlobal("v", ResourceUsageToScript(isolate(), usage));
  // All six kinds are present even though only the scripts were filled in.
  EXPECT_EQ(Json("Object.keys(v)"), "[\"images\",\"scripts\",\"cssStyleSheets\",\"xslStyleSheets\",\"fonts\",\"other\"]");
  EXPECT_EQ(Json("v.scripts"), "{\"count\":3,\"size\":4096,\"liveSize\":1024}");
}

}  // namespace
}  // namespace runtime
