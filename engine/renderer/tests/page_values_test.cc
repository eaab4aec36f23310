// Page values with the engine's blobs and files, read in a page of the in-process harness: what the
// writer makes reads back, and records from another renderer are checked before anything is made
// of them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_page_values/page_values_input.h"

namespace engine {
namespace {

// Utf8Value turns a value that is not a string into one first, as String(value) would. That
// conversion must not throw, since Utf8Value then holds a null pointer. The return copies the
// bytes before the temporary holding them goes.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) { return *v8::String::Utf8Value(isolate, value); }

// Tests of foreign records go through Record, which makes a stream around a hand-written record,
// and Read, which gives the outcome as one string to compare. Both leave handles to the caller's
// scope, so a test opens a HandleScope first.
class PageValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.LoadUrl("about:blank");
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:about:blank"));
    // A fatal failure in SetUp keeps the test body from running, which is why the helpers use
    // main_frame() without a check.
    ASSERT_NE(harness_.main_frame(), nullptr);
  }
  v8::Isolate* isolate() { return harness_.isolate(); }
  v8::Local<v8::Context> context() { return harness_.main_frame()->ScriptContextOf(kMainWorldId); }

  // The script engine's stream of one host object whose record `write` writes.
  std::string Record(const std::function<void(v8::ValueSerializer*)>& write) {
    // The delegate through which V8 hands over the host object. V8 has already written the host
    // object's tag when WriteHostObject runs, so `write` adds only the record that follows it.
    struct Writer : v8::ValueSerializer::Delegate {
      // Pure in the base class, so it needs a body. A failed write shows as an empty Maybe at the
      // EXPECT_TRUE below.
      void ThrowDataCloneError(v8::Local<v8::String>) override {}
      v8::Maybe<bool> WriteHostObject(v8::Isolate*, v8::Local<v8::Object>) override {
        write(serializer);
        return v8::Just(true);
      }
      std::function<void(v8::ValueSerializer*)> write;
      v8::ValueSerializer* serializer = nullptr;
    } writer;
    writer.write = write;
    v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(isolate());
    // The internal field makes V8 treat the instance as a host object. Without it the instance
    // would be written as a plain object and `write` would never be called.
    shape->SetInternalFieldCount(1);
    v8::ValueSerializer serializer(isolate(), &writer);
    // The serializer takes its delegate when constructed and the delegate needs the serializer to
    // write with, so this half of the link is made second. It must be in place before WriteValue.
    writer.serializer = &serializer;
    serializer.WriteHeader();
    EXPECT_TRUE(serializer.WriteValue(context(), shape->NewInstance(context()).ToLocalChecked()).FromMaybe(false));
    // Release passes the buffer to the caller. The delegate leaves the allocation functions at
    // their defaults, so free() is the match for it.
    std::pair<uint8_t*, size_t> bytes = serializer.Release();
    // The length is given because a record may hold zero bytes.
    std::string out(reinterpret_cast<const char*>(bytes.first), bytes.second);
    free(bytes.first);
    return out;
  }

  // What reading `bytes` gives in the page: "<type>|<size>" for a blob, with "|<name>|<time>" for a
  // file; "threw <message>" when it is refused.
  std::string Read(const std::string& bytes) {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> page = context();
    v8::Context::Scope scope(page);
    // Catches the reader's exception, so that a refusal becomes text here and doesn't stay pending
    // for the next case.
    v8::TryCatch try_catch(isolate());
    v8::Local<v8::Value> value;
    // "threw nothing" stands for a failure with no exception set. It differs from the malformed
    // message, so a silent refusal fails the test as well.
    if (!DeserializePageValue(page, bytes).ToLocal(&value))
      return "threw " + (try_catch.HasCaught() ? Utf8(isolate(), try_catch.Exception()) : std::string("nothing"));
    v8::Local<v8::Value> describe;
    v8::Local<v8::Value> script_value;
    v8::Local<v8::Function> function;
    // The script's value is a function, which lets the value under test be passed as an argument
    // rather than stored on the page. join() leaves an empty type as an empty first part: a file
    // of two bytes without a type gives "|2|a.txt|7".
    if (!harness_.main_frame()
             ->RunScriptInWorld(kMainWorldId,
                                "(v) => v instanceof ImageData ? ['image', v.width + 'x' + v.height, v.data.join()].join('|')"
                                "  : v instanceof ImageBitmap ? ['bitmap', v.width + 'x' + v.height].join('|')"
                                "  : [v.type, v.size, ...(v instanceof File ? [v.name, v.lastModified] : [])].join('|')")
             .ToLocal(&script_value) ||
        !script_value->IsFunction())
      return "<no describer>";
    v8::Local<v8::Value> argv[] = {value};
    if (!script_value.As<v8::Function>()->Call(page, v8::Undefined(isolate()), 1, argv).ToLocal(&describe))
      return "<describer threw>";
    return Utf8(isolate(), describe);
  }

  testing::PageHarness harness_;
};

// Writes a text as its length in bytes and then the bytes, with no terminator. The length is a
// varint, so "abc" becomes the byte 3 and the three letters, and "a\xff" counts as 2.
void Text(v8::ValueSerializer* out, const std::string& text) {
  out->WriteUint64(text.size());
  out->WriteRawBytes(text.data(), text.size());
}

// The writer's own values read back and write to the same bytes (the fuzzer's check);
// BRONTILE_PAGE_VALUES_WRITE_SEEDS names a folder to keep them in as the fuzzer's seeds.
TEST_F(PageValuesTest, WrittenValuesReadBackAsTheyWereWritten) {
  struct Seed {
    const char* name;
    const char* script;
  };
  // Each script's last expression is the value to clone; the parentheses keep an object literal
  // from being parsed as a block. Two seeds hold one object twice, which V8 writes as a reference
  // back to the first, and the map nests a file in a set under a blob key.
  const Seed kSeeds[] = {
      {"blob", "new Blob(['h\\u00e9', new Uint8Array([0, 255])], { type: 'text/x-note' })"},
      {"blob-empty", "new Blob([])"},
      {"file", "new File(['abc'], 'notes.txt', { type: 'text/plain', lastModified: 1234 })"},
      {"file-unicode-name", "new File([], '\\u00e9t\\u00e9 \\ud83d\\ude00.txt', { lastModified: -5 })"},
      {"blobs-in-object", "const b = new Blob(['x']); ({ b, again: b, list: [new File(['y'], 'y'), b], n: 1, s: 'two' })"},
      {"blobs-in-map", "new Map([[new Blob(['k']), new Set([new File(['v'], 'v.bin')])]])"},
      {"image-data", "const d = new ImageData(2, 1); d.data.set([1, 2, 3, 4, 250, 251, 252, 253]); ({ d, again: d })"},
      {"plain", "({ a: [1, { b: new Date(0) }], r: /x+/gi, u: new Uint8Array([1, 2, 3]), big: 12n, e: new RangeError('e') })"},
  };
  const char* keep = std::getenv("BRONTILE_PAGE_VALUES_WRITE_SEEDS");
  for (const Seed& seed : kSeeds) {
    SCOPED_TRACE(seed.name);
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> page = context();
    v8::Context::Scope scope(page);
    v8::Local<v8::Value> value;
    ASSERT_TRUE(harness_.main_frame()->RunScriptInWorld(kMainWorldId, seed.script).ToLocal(&value));
    std::string bytes;
    ASSERT_TRUE(SerializePageValue(page, value, &bytes));
    fuzz::FeedPageValues(page, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Binary mode keeps a 0x0A byte from being translated on platforms that do so. The folder must
    // exist already, since an ofstream makes the file but not its directory.
    if (keep) std::ofstream(std::filesystem::path(keep) / (std::string(seed.name) + ".bin"), std::ios::binary) << bytes;
  }
}

// Records another renderer may send: the malformed are refused with an error, a type is kept as the
// Blob constructor keeps one (a line break in it would reach a request's headers), and a type or name
// longer than a script string can be is refused rather than ending the renderer.
TEST_F(PageValuesTest, RecordsFromAnotherRendererAreChecked) {
  // Read's "threw " followed by the exception as a string, so a change to the reader's message has
  // to be made here too.
  const std::string kMalformed = "threw Error: The cloned value is malformed.";
  struct Case {
    const char* name;
    std::function<void(v8::ValueSerializer*)> write;
    std::string read;
  };
  // A record starts with its kind. As the cases lay them out, 1 is a type and bytes; 2 adds a name
  // and a time; 3 is a port's index; 4 is a width, a height and pixels; 5 is a canvas object's own
  // kind, width, height, pixels, a clean flag and a port, with 0xFFFFFFFF for no port.
  const Case kCases[] = {
      {"blob", [](v8::ValueSerializer* out) { out->WriteUint32(1), Text(out, "text/plain"), Text(out, "abc"); },
       "text/plain|3"},
      {"file", [](v8::ValueSerializer* out) {
         // The comma operator runs the writes from left to right, the order the reader takes the
         // fields in. The time 7.9 loses its fraction and reads as 7.
         out->WriteUint32(2), Text(out, ""), Text(out, "ab"), Text(out, "a.txt"), out->WriteDouble(7.9);
       }, "|2|a.txt|7"},
      {"file time not finite", [](v8::ValueSerializer* out) {
         out->WriteUint32(2), Text(out, ""), Text(out, ""), Text(out, "n"), out->WriteDouble(std::nan(""));
       }, "|0|n|0"},
      {"name not UTF-8", [](v8::ValueSerializer* out) {
         // 0xFF can't occur in UTF-8. The name is repaired rather than refused: the byte comes
         // back as U+FFFD, which is EF BF BD.
         out->WriteUint32(2), Text(out, ""), Text(out, ""), Text(out, "a\xff"), out->WriteDouble(0);
       }, "|0|a\xef\xbf\xbd|0"},
      {"type upper case", [](v8::ValueSerializer* out) { out->WriteUint32(1), Text(out, "Text/HTML"), Text(out, ""); },
       "text/html|0"},
      {"type with a line break", [](v8::ValueSerializer* out) {
         // The blob is still made, with its type emptied; the part before the line break is not
         // kept.
         out->WriteUint32(1), Text(out, "text/plain\r\nSet-Cookie: a=b"), Text(out, "");
       }, "|0"},
      {"type not ASCII", [](v8::ValueSerializer* out) { out->WriteUint32(1), Text(out, "text/\xc3\xa9"), Text(out, ""); },
       "|0"},
      {"kind unknown", [](v8::ValueSerializer* out) { out->WriteUint32(9), Text(out, ""), Text(out, ""); }, kMalformed},
      {"image", [](v8::ValueSerializer* out) {
         // 1 x 2 pixels of 4 bytes need the 8 bytes given. The string is built from a literal and
         // would end at a zero byte, so the values start at 1.
         out->WriteUint32(4), out->WriteUint32(1), out->WriteUint32(2), Text(out, std::string("\1\2\3\4\5\6\7\x08"));
       }, "image|1x2|1,2,3,4,5,6,7,8"},
      {"image of no width", [](v8::ValueSerializer* out) {
         // 0 x 1 x 4 is 0 and agrees with the empty text, so comparing sizes would let this
         // through; the zero width itself has to be refused.
         out->WriteUint32(4), out->WriteUint32(0), out->WriteUint32(1), Text(out, "");
       }, kMalformed},
      {"image whose bytes are not its size", [](v8::ValueSerializer* out) {
         out->WriteUint32(4), out->WriteUint32(2), out->WriteUint32(2), Text(out, "abcd");
       }, kMalformed},
      {"image whose size wraps past 64 bits to its bytes", [](v8::ValueSerializer* out) {
         // 4294967295 x 4294967295 x 4 wraps around; no size of so many pixels is read.
         out->WriteUint32(4), out->WriteUint32(0xFFFFFFFFu), out->WriteUint32(0xFFFFFFFFu), Text(out, "abcd");
       }, kMalformed},
      {"image without its bytes", [](v8::ValueSerializer* out) { out->WriteUint32(4), out->WriteUint32(1); },
       kMalformed},
      {"bitmap", [](v8::ValueSerializer* out) {
         out->WriteUint32(5), out->WriteUint32(0), out->WriteUint32(1), out->WriteUint32(1), Text(out, "\1\2\3\4"),
             out->WriteUint32(1), out->WriteUint32(0xFFFFFFFFu);
       }, "bitmap|1x1"},
      {"bitmap whose bytes are not its size", [](v8::ValueSerializer* out) {
         // 2 x 1 pixels need 8 bytes and 4 are given.
         out->WriteUint32(5), out->WriteUint32(0), out->WriteUint32(2), out->WriteUint32(1), Text(out, "abcd"),
             out->WriteUint32(1), out->WriteUint32(0xFFFFFFFFu);
       }, kMalformed},
      {"bitmap with a port", [](v8::ValueSerializer* out) {
         // Only the last field sets this apart from an accepted bitmap: index 0 in place of
         // 0xFFFFFFFF.
         out->WriteUint32(5), out->WriteUint32(0), out->WriteUint32(1), out->WriteUint32(1), Text(out, "abcd"),
             out->WriteUint32(1), out->WriteUint32(0);
       }, kMalformed},
      {"bitmap neither clean nor tainted", [](v8::ValueSerializer* out) {
         out->WriteUint32(5), out->WriteUint32(0), out->WriteUint32(1), out->WriteUint32(1), Text(out, "abcd"),
             out->WriteUint32(2), out->WriteUint32(0xFFFFFFFFu);
       }, kMalformed},
      {"offscreen canvas outside a transfer", [](v8::ValueSerializer* out) {
         out->WriteUint32(5), out->WriteUint32(1), out->WriteUint32(10), out->WriteUint32(10), Text(out, ""),
             out->WriteUint32(1), out->WriteUint32(0xFFFFFFFFu);
       }, kMalformed},
      {"canvas object of another kind", [](v8::ValueSerializer* out) {
         out->WriteUint32(5), out->WriteUint32(2), out->WriteUint32(1), out->WriteUint32(1), Text(out, "abcd"),
             out->WriteUint32(1), out->WriteUint32(0xFFFFFFFFu);
       }, kMalformed},
      {"port where none was transferred", [](v8::ValueSerializer* out) { out->WriteUint32(3), out->WriteUint32(0); },
       kMalformed},
      {"no kind", [](v8::ValueSerializer*) {}, kMalformed},
      {"bytes past the end", [](v8::ValueSerializer* out) {
         // Written without Text, which would give the true length: 4 bytes are announced and the
         // stream ends after 3.
         out->WriteUint32(1), Text(out, ""), out->WriteUint64(4), out->WriteRawBytes("abc", 3);
       }, kMalformed},
      {"bytes past the bound", [](v8::ValueSerializer* out) {
         // Announces 2^40 bytes and sends none.
         out->WriteUint32(1), Text(out, ""), out->WriteUint64(uint64_t{1} << 40);
       }, kMalformed},
      {"file without its time", [](v8::ValueSerializer* out) {
         out->WriteUint32(2), Text(out, ""), Text(out, ""), Text(out, "a");
       }, kMalformed},
      {"file without its name", [](v8::ValueSerializer* out) { out->WriteUint32(2), Text(out, ""), Text(out, ""); },
       kMalformed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    v8::HandleScope handles(isolate());
    EXPECT_EQ(Read(Record(c.write)), c.read);
  }
  // Texts one byte longer than the longest script string, the bytes all there.
  const std::string longest(static_cast<size_t>(v8::String::kMaxLength) + 1, 'a');
  // The text is hundreds of millions of bytes long, so the lambdas hold it by reference. It is
  // plain ASCII, one character to a byte, which puts it exactly one character over the limit:
  // first as a file's name, then as a blob's type.
  const std::function<void(v8::ValueSerializer*)> kTooLong[] = {
      [&](v8::ValueSerializer* out) { out->WriteUint32(2), Text(out, ""), Text(out, ""), Text(out, longest), out->WriteDouble(0); },
      [&](v8::ValueSerializer* out) { out->WriteUint32(1), Text(out, longest), Text(out, ""); },
  };
  for (const auto& write : kTooLong) {
    v8::HandleScope handles(isolate());
    EXPECT_EQ(Read(Record(write)), kMalformed);
  }
}

// Every file of BRONTILE_PAGE_VALUES_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST_F(PageValuesTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_PAGE_VALUES_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PAGE_VALUES_CORPUS is not set";
  v8::HandleScope handles(isolate());
  // The count must be above zero, so an empty folder fails instead of passing with nothing
  // checked. The platform's tasks run after each file, so that what one input posts is done before
  // the next is read.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, [&](const uint8_t* data, size_t size) {
              fuzz::FeedPageValues(context(), data, size);
              RunPlatformTasks(isolate());
            }),
            0u);
}

}  // namespace
}  // namespace engine
