/*
 * Checks that script values survive being written to bytes and read back, and that bad bytes
 * become null instead of an empty handle or a crash. Values are made by evaluating script source,
 * serialized, then read by DeserializeScriptValue and, for comparison, by V8's own
 * ValueDeserializer or by node 18. Results are compared as text produced by a describing script,
 * because two separately read objects are never identical. Further tests cover native images
 * carried as host objects, the bitmap record inside them, heap use after bad messages, and an
 * optional directory of sample files.
 */
#include "runtime/renderer/serialized_value.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "engine/renderer/script_engine.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/native_image.h"
#include "runtime/renderer/tests/node18_reader.h"

namespace runtime {
namespace {

using Bytes = std::vector<uint8_t>;

// An isolate and a plain context of the engine's renderer.
class ValueTest : public ::testing::Test {
 protected:
  ValueTest() : isolate_(nullptr), handles_(isolate()), context_(v8::Context::New(isolate())), scope_(context_) {}
  // Runs before the members are destroyed, so the isolate is still alive when its binding data is
  // released.
  ~ValueTest() override { DisposeIsolateBindingData(isolate()); }
  v8::Isolate* isolate() { return isolate_.isolate(); }
  v8::Local<v8::Value> Eval(const std::string& source) {
    v8::Local<v8::Script> script =
        v8::Script::Compile(context_, v8::String::NewFromUtf8(isolate(), source.c_str()).ToLocalChecked())
            .ToLocalChecked();
    // ToLocalChecked aborts the process if the script throws, so pass only sources known to
    // compile and run.
    return script->Run(context_).ToLocalChecked();
  }
  Bytes Serialize(const std::string& source) {
    engine::SerializedValueMessage message;
    EXPECT_TRUE(SerializeScriptValue(isolate(), Eval(source), &message)) << source;
    // Copies the bytes out, because the message owns the buffer they lie in and is destroyed on
    // return.
    return Bytes(message.encoded_message.data, message.encoded_message.data + message.encoded_message.length);
  }
  v8::Local<v8::Value> Deserialize(const Bytes& bytes) { return DeserializeScriptValue(isolate(), {bytes.data(), bytes.size()}); }
  std::string Json(v8::Local<v8::Value> value) {
    v8::Local<v8::String> text;
    if (!v8::JSON::Stringify(context_, value).ToLocal(&text)) return "<none>";
    return *v8::String::Utf8Value(isolate(), text);
  }

  // Declaration order is construction order here: the handle scope needs the isolate, the context
  // handle needs the handle scope, and the context scope enters that context. Destruction runs the
  // other way, leaving the context before its handles and the isolate go.
  engine::RendererIsolate isolate_;
  v8::HandleScope handles_;
  v8::Local<v8::Context> context_;
  v8::Context::Scope scope_;
};

// Mixes a fraction, non-ASCII text, a date, a map with keys of two types and a buffer, so that
// several of the engine's encodings occur in one stream.
constexpr char kMixedValue[] =
    "({n: 1.5, s: 'h\\u00e9llo', d: new Date(1000000000000), m: new Map([[1, 'a'], ['b', 2]]),"
    " b: new Uint8Array([1, 2, 250]).buffer})";

TEST_F(ValueTest, WritesTheEnvelopeThenTheEngineStreamThatNodeReads) {
  const Bytes bytes = Serialize(kMixedValue);
  // Two envelope bytes and the engine's two header bytes are the least a stream can have.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  // 0x13 is 19, the envelope version that has no trailer after it.
  EXPECT_EQ(bytes[1], 0x13);
  engine::SerializedValueMessage message;
  ASSERT_TRUE(SerializeScriptValue(isolate(), Eval("1"), &message));
  EXPECT_EQ(engine::SenderClusterTokenOf(message), engine::GetSenderClusterToken());
  // The view must point into the message's own storage, or it would dangle once the serializer's
  // buffer is gone.
  EXPECT_EQ(message.encoded_message.data, message.owned_encoded_message.data());

  // The same function text runs here and in node, so the two strings can be compared directly. The
  // typed array and the spread turn the buffer and the map into plain lists, which JSON would
  // otherwise print as empty objects.
  const std::string describe =
      "(v) => JSON.stringify([v.n, v.s, v.d.toISOString(), [...v.m], Array.from(new Uint8Array(v.b))])";
  v8::Local<v8::Function> function = Eval(describe).As<v8::Function>();
  v8::Local<v8::Value> argv[] = {Deserialize(bytes)};
  const std::string ours = *v8::String::Utf8Value(isolate(), function->Call(context_, context_->Global(), 1, argv).ToLocalChecked());
  EXPECT_EQ(ours, "[1.5,\"h\u00e9llo\",\"2001-09-09T01:46:40.000Z\",[[1,\"a\"],[\"b\",2]],[1,2,250]]");

  // Debian's node 18 reads the engine stream after the envelope as its own.
  if (!testing::HasNode18()) GTEST_SKIP() << "Debian's node 18 is not unpacked (scripts/setup)";
  // The skip stands just before this line, so a machine without node 18 still runs the checks
  // above.
  EXPECT_EQ(testing::DescribeWithNode18(bytes, describe), ours);
}

TEST_F(ValueTest, EnvelopeCases) {
  const Bytes one = Serialize("1");
  // Dropping the first two bytes leaves a stream that is known to read, so in the cases built with
  // it only the envelope decides the outcome.
  const Bytes stream(one.begin() + 2, one.end());  // the engine's header and value
  auto with = [&](Bytes prefix) {
    prefix.insert(prefix.end(), stream.begin(), stream.end());
    return prefix;
  };
  const Bytes twelve(12, 0x5A);
  // Builds 0xFF, the version, a tag and the first count filler bytes. A count of 12 gives 15 bytes
  // in all; more than 12 would run past the end of the filler.
  auto trailer = [&](uint8_t version, uint8_t tag, size_t count) {
    Bytes prefix = {0xFF, version, tag};
    prefix.insert(prefix.end(), twelve.begin(), twelve.begin() + count);
    return prefix;
  };
  // The version is a variable-length number of seven bits a byte, lowest first. In 0x93 0x00 the
  // first byte gives 0x13 with its top bit asking for more, and the second adds 0 << 7, so the
  // result is 19 again and the stream reads.
  const struct {
    const char* name;
    Bytes bytes;
    bool reads;
  } cases[] = {
      {"version 19", with({0xFF, 0x13}), true},
      {"FE first", with({0xFE, 0x13}), false},
      {"version 21 with FE and 12 bytes", with(trailer(21, 0xFE, 12)), true},
      {"version 21 with another byte for FE", with(trailer(21, 0xFD, 12)), false},
      {"version 21 with fewer than 12 bytes", trailer(21, 0xFE, 11), false},
      {"version 25 without FE", with({0xFF, 25}), false},
      {"a two-byte version", with({0xFF, 0x93, 0x00}), true},
      {"nothing", {}, false},
      {"only the tag", {0xFF}, false},
      {"envelope without a stream", {0xFF, 0x13}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Catches what a refused case may throw, so that no exception stays pending for the next one.
    v8::TryCatch try_catch(isolate());
    v8::Local<v8::Value> value = Deserialize(c.bytes);
    // A refusal is a null value, never an empty handle, so callers can use the result without
    // checking for emptiness.
    ASSERT_FALSE(value.IsEmpty());
    if (c.reads) {
      EXPECT_TRUE(value->IsNumber());
      EXPECT_EQ(value.As<v8::Number>()->Value(), 1);
    } else {
      EXPECT_TRUE(value->IsNull());
    }
  }
  {
    v8::TryCatch try_catch(isolate());
    engine::SerializedValueMessage message;
    // Functions cannot be cloned. The failure leaves the exception pending for the caller and the
    // message without bytes.
    EXPECT_FALSE(SerializeScriptValue(isolate(), Eval("(function f() {})"), &message));
    EXPECT_TRUE(try_catch.HasCaught());
    EXPECT_EQ(message.encoded_message.length, 0u);
  }
}

// A value as text that tells apart what structured clone keeps: types, -0 and NaN, own keys in
// order with their attributes, holes, prototypes (plain object, array or other), identity of
// objects met twice (#n), dates, maps, sets and the bytes of buffers and views.
constexpr char kDescribe[] = R"JS((value) => {
  const ids = new Map();
  const text = (v) => {
    if (typeof v === 'number') return Object.is(v, -0) ? '-0' : String(v);
    if (typeof v === 'string') return JSON.stringify(v);
    if (typeof v === 'bigint') return v + 'n';
    if (v === null || typeof v !== 'object') return String(v);
    if (ids.has(v)) return '#' + ids.get(v);
    ids.set(v, ids.size);
    const proto = Object.getPrototypeOf(v);
    let kind = proto === Object.prototype ? 'O' : proto === Array.prototype ? 'A' : Object.prototype.toString.call(v);
    if (v instanceof Date) kind += v.getTime();
    if (v instanceof Map || v instanceof Set) kind += text([...v]);
    if (ArrayBuffer.isView(v)) kind += Array.from(new Uint8Array(v.buffer, v.byteOffset, v.byteLength));
    if (v instanceof ArrayBuffer) kind += Array.from(new Uint8Array(v));
    const own = Reflect.ownKeys(v).map((key) => {
      const d = Object.getOwnPropertyDescriptor(v, key);
      const flags = (d.writable ? 'w' : '') + (d.enumerable ? 'e' : '') + (d.configurable ? 'c' : '');
      return String(key) + '/' + flags + ':' + ('value' in d ? text(d.value) : 'accessor');
    });
    return kind + '{' + own.join(',') + '}';
  };
  return text(value);
})JS";

// Compares the reader for plain values with the engine's own reader on the same bytes, using the
// describing script as the measure of equality.
class PlainValueTest : public ValueTest {
 protected:
  std::string Describe(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
    // The script is compiled in the given context because it compares prototypes with that
    // context's Object.prototype and Array.prototype. The same object can therefore get different
    // texts in two contexts.
    v8::Context::Scope scope(context);
    v8::Local<v8::Function> describe =
        v8::Script::Compile(context, v8::String::NewFromUtf8(isolate(), kDescribe).ToLocalChecked())
            .ToLocalChecked()
            ->Run(context)
            .ToLocalChecked()
            .As<v8::Function>();
    v8::Local<v8::Value> text;
    // A script that throws becomes a fixed text instead of ending the process.
    if (!describe->Call(context, context->Global(), 1, &value).ToLocal(&text)) return "<throws>";
    return *v8::String::Utf8Value(isolate(), text);
  }
  std::string Describe(v8::Local<v8::Value> value) { return Describe(context_, value); }
  // What the engine's own reader makes of the bytes after our envelope; null when it fails.
  v8::Local<v8::Value> EngineRead(const Bytes& bytes) {
    v8::TryCatch try_catch(isolate());
    v8::ValueDeserializer reader(isolate(), bytes.data(), bytes.size());
    uint32_t version = 0;
    bool header = false;
    v8::Local<v8::Value> value;
    // The envelope has to be consumed first, since the engine's header starts with its own 0xFF
    // and version. ReadHeader can fail by throwing or by giving false, hence the two checks on it.
    if (!ReadSerializedValueEnvelope(&reader, &version) || !reader.ReadHeader(context_).To(&header) || !header ||
        !reader.ReadValue(context_).ToLocal(&value))
      return v8::Null(isolate());
    return value;
  }
  // False means the value was left to the engine's reader, which does not imply that the bytes are
  // bad.
  bool ReadPlain(const Bytes& bytes, v8::Local<v8::Value>* value) {
    return ReadPlainScriptValue(isolate(), {bytes.data(), bytes.size()}, value);
  }
};

// Wraps the leaf in an object on even steps and in an array on odd ones: depth 0 gives 'leaf',
// depth 2 gives [{v: 'leaf'}], depth 3 gives {v: [{v: 'leaf'}]}. Both kinds of container therefore
// count towards the limit.
constexpr char kNested[] = "(depth) => { let v = 'leaf'; for (let i = 0; i < depth; ++i) v = i % 2 ? [v] : {v}; return v; }";

// Plain values are read by our reader and equal the engine's reading; the rest are left to the
// engine's reader, through which DeserializeScriptValue still reads them.
TEST_F(PlainValueTest, ReadsPlainValuesAsTheEngineDoesAndLeavesTheRest) {
  // Six keys alone are plain and seven are not, but the limit also depends on what came before. An
  // object of eight keys is plain after three objects of one key, and is left to the engine when
  // it stands ahead of them.
  const struct {
    const char* source;
    bool plain;
  } cases[] = {
      {"1", true},
      {"-1", true},
      {"[2147483647, -2147483648, 4294967295, 2 ** 53, 1.5, -0, NaN, Infinity, -Infinity]", true},
      {"[true, false, null, undefined]", true},
      {"['', 'ask', 'caf\\u00e9', '\\u2603 snow', '\\ud83d\\ude00', '\\ud800', 'a\\u0000b']", true},
      {"({})", true},
      {"[]", true},
      {"[{n: 1, text: 'ask'}]", true},
      {"({b: 1, a: 2, c: {}})", true},
      {"[{x: 1, y: 2}, {x: 3, y: 4}, {y: 5, x: 6}, {x: 7}, {x: 8, y: 9, z: 10}]", true},
      {"({a: -0, b: NaN, c: 'caf\\u00e9', 'caf\\u00e9': [1.5, 2.5], '': 1, ' ': 2})", true},
      {"({a: 1, a2: [[], [{}], [[1, [2, [3]]]]]})", true},
      {"({['__proto__']: {x: 1}, constructor: 2, toString: 3})", true},
      {"Object.assign(Object.create(null), {a: 1})", true},
      {"new (class Point { constructor() { this.x = 1; this.y = 2; } })", true},
      {"({get g() { return 'got'; }, h: 1})", true},
      {"Object.fromEntries(Array.from({length: 6}, (_, i) => ['k' + i, i]))", true},
      {"[{a: 1}, {a: 2}, {a: 3}, Object.fromEntries(Array.from({length: 8}, (_, i) => ['k' + i, i]))]", true},
      {"'x'.repeat(100000)", true},
      {"({a: 'x'.repeat(1000), b: '\\u2603'.repeat(1000)})", true},
      // Left to the engine's reader.
      // Objects of many keys, which the engine's reader reads faster.
      {"Object.fromEntries(Array.from({length: 7}, (_, i) => ['k' + i, i]))", false},
      {"[Object.fromEntries(Array.from({length: 8}, (_, i) => ['k' + i, i])), {a: 1}, {a: 2}, {a: 3}]", false},
      {"[Object.fromEntries(Array.from({length: 9}, (_, i) => ['k' + i, i])), ...Array.from({length: 10}, () => ({a: 1}))]", false},
      {"Array.from({length: 3}, () => Object.fromEntries(Array.from({length: 8}, (_, i) => ['k' + i, i])))", false},
      {"({1: 'a', b: 2})", false},
      {"({'\\u2603': 1})", false},
      {"[1, , 3]", false},
      {"new Array(3)", false},
      {"Object.assign([1, 2], {extra: 1})", false},
      {"[new Date(0)]", false},
      {"({m: new Map([[1, 'a']]), s: new Set([1])})", false},
      {"({b: new Uint8Array([1, 2, 250]), a: new Uint8Array([7]).buffer})", false},
      {"[/re/g, new Error('no'), 10n, new Number(3), new String('s'), new Boolean(false)]", false},
      {"(() => { const o = {x: 1}; return {a: o, b: o}; })()", false},
      {"(() => { const o = {x: 1}; o.self = o; return o; })()", false},
      {"(() => { const a = [1]; a.push(a); return a; })()", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const Bytes bytes = Serialize(c.source);
    v8::Local<v8::Value> plain;
    const bool read = ReadPlain(bytes, &plain);
    // Checks which reader took the value, not just the result, so a value that silently moves to
    // the other reader fails even if it still reads correctly.
    EXPECT_EQ(read, c.plain);
    const std::string engine = Describe(EngineRead(bytes));
    if (read) {
      EXPECT_EQ(Describe(plain), engine);
    }
    // Whichever reader is chosen, the public entry point has to give the engine's result.
    EXPECT_EQ(Describe(Deserialize(bytes)), engine);
  }
  // Two-byte text off a two-byte boundary (after a padding byte), empty or not.
  for (const Bytes& bytes : {Bytes{0xFF, 0x13, 0xFF, 0x0F, 0x00, 'c', 0x00}, Bytes{0xFF, 0x13, 0xFF, 0x0F, 0x00, 'c', 0x02, 'a', 0x00}}) {
    // Four bytes of envelope and header, the padding, the tag and the length put the text at
    // offset 7. An odd address cannot be used as 16-bit units in place, so the reader has to cope
    // with unaligned data.
    v8::Local<v8::Value> plain;
    ASSERT_TRUE(ReadPlain(bytes, &plain));
    EXPECT_EQ(Describe(plain), Describe(EngineRead(bytes)));
  }
  // Nesting up to the limit is read; deeper values are the engine's.
  v8::Local<v8::Function> nested = Eval(kNested).As<v8::Function>();
  // 64 levels are the last that the plain reader takes. At 65 it must give up, and the full read
  // must still match the engine's.
  for (const auto& [depth, plain] : {std::pair{64, true}, std::pair{65, false}, std::pair{200, false}}) {
    SCOPED_TRACE(depth);
    v8::Local<v8::Value> argument = v8::Integer::New(isolate(), depth);
    engine::SerializedValueMessage message;
    ASSERT_TRUE(SerializeScriptValue(isolate(), nested->Call(context_, context_->Global(), 1, &argument).ToLocalChecked(), &message));
    const Bytes bytes(message.encoded_message.data, message.encoded_message.data + message.encoded_message.length);
    v8::Local<v8::Value> value;
    EXPECT_EQ(ReadPlain(bytes, &value), plain);
    EXPECT_EQ(Describe(Deserialize(bytes)), Describe(EngineRead(bytes)));
  }
}

// Cut short or with any byte changed, a plain stream still reads as the engine reads it (or as
// null where the engine refuses it).
TEST_F(PlainValueTest, DamagedStreamsReadAsTheEngineReadsThem) {
  // Small objects sharing a key list, one-byte and two-byte strings, a fraction, negative and
  // larger integers and an empty object give the damage below different encodings to hit.
  const Bytes bytes = Serialize("[{n: 1, text: 'ask'}, {n: 2, text: '\\u2603'}, 'caf\\u00e9', [1.5, -7, 300], {}]");
  // Starts at 0, so the empty input is covered, and stops one short of the whole stream.
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    // A scope for each round frees its handles, which would otherwise pile up over the whole loop.
    v8::HandleScope handles(isolate());
    v8::TryCatch try_catch(isolate());
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    // Where both readers refuse the bytes, both sides describe null and compare equal.
    EXPECT_EQ(Describe(Deserialize(cut)), Describe(EngineRead(cut)));
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    // The masks change single low and high bits or invert the byte. With 0x80 the version 0x13
    // becomes 0x93, whose top bit makes the number swallow the byte after it.
    for (uint8_t flip : {0x01, 0x02, 0x10, 0x80, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      v8::HandleScope handles(isolate());
      v8::TryCatch try_catch(isolate());
      // Starts from the intact bytes each time, so exactly one byte differs.
      Bytes changed = bytes;
      changed[at] ^= flip;
      EXPECT_EQ(Describe(Deserialize(changed)), Describe(EngineRead(changed)));
    }
  }
}

// Objects of one key list made again and again, in two contexts, after collections and after
// script changed earlier ones: each is new, with its own context's prototype and the values of
// its own bytes.
TEST_F(PlainValueTest, ObjectsOfOneKeyListShareNothing) {
  // Both streams have the keys n and text in the same order and differ only in values, so anything
  // a reader keeps for a key list would be reused between them.
  const Bytes first = Serialize("({n: 1, text: 'ask'})");
  const Bytes second = Serialize("({n: 2, text: 'again'})");
  v8::Local<v8::Context> other = v8::Context::New(isolate());
  v8::Local<v8::Value> a = Deserialize(first);
  ASSERT_TRUE(a->IsObject());
  // Changes, extends and shrinks the first result, so that a shared object or layout would show up
  // in the next read.
  a.As<v8::Object>()->Set(context_, v8::String::NewFromUtf8Literal(isolate(), "n"), v8::Integer::New(isolate(), 99)).Check();
  a.As<v8::Object>()->Set(context_, v8::String::NewFromUtf8Literal(isolate(), "added"), v8::True(isolate())).Check();
  a.As<v8::Object>()->Delete(context_, v8::String::NewFromUtf8Literal(isolate(), "text")).Check();
  EXPECT_EQ(Describe(Deserialize(first)), "O{n/wec:1,text/wec:\"ask\"}");
  // The later read must not have touched the changed object either.
  EXPECT_EQ(Describe(a), "O{n/wec:99,added/wec:true}");
  v8::Local<v8::Value> in_other;
  {
    v8::Context::Scope scope(other);
    in_other = Deserialize(second);
    // Described in the other context: its prototype is that context's Object.prototype.
    EXPECT_EQ(Describe(other, in_other), "O{n/wec:2,text/wec:\"again\"}");
  }
  // Seen from the first context the prototype is foreign, so the description starts with [object
  // Object] instead of O. Equal texts would mean the object was made with the wrong context's
  // prototype.
  EXPECT_NE(Describe(in_other), Describe(other, in_other));
  // Asks V8 for a full collection. Whatever is remembered for a key list has to survive it or be
  // made anew.
  isolate()->LowMemoryNotification();
  EXPECT_EQ(Describe(Deserialize(second)), "O{n/wec:2,text/wec:\"again\"}");
  {
    v8::Context::Scope scope(other);
    EXPECT_EQ(Describe(other, Deserialize(first)), "O{n/wec:1,text/wec:\"ask\"}");
  }
}

// Fills an image with a pattern that depends on the seed: seed 1 gives bytes 1, 8, 15 and so on,
// wrapping at 256. Different seeds keep swapped images from comparing equal.
graphics::Bitmap MakeBitmap(int32_t width, int32_t height, uint8_t seed) {
  graphics::Bitmap bitmap;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_TRUE(graphics::TryAllocBitmapPixels(
      &bitmap, graphics::MakeImageDescription(width, height, graphics::kNative32ColorType, graphics::kPremulAlphaType), 0));
  for (uint64_t i = 0; i < bitmap.row_bytes() * static_cast<uint64_t>(height); ++i)
    static_cast<uint8_t*>(bitmap.pixels())[i] = static_cast<uint8_t>(i * 7 + seed);
  return bitmap;
}

TEST_F(ValueTest, NativeImagesTravelAsHostObjects) {
  // Wraps a set as a script object, writes it, reads it and unwraps the result. No handle scope is
  // opened inside, so the fixture's scope still holds the read object after the lambda returns its
  // pointer.
  auto round_trip = [&](const engine::image::ScaledImageSet& set) -> NativeImage* {
    NativeImageHandle image = WrapNativeImage(isolate(), engine::image::ImageValue::FromImageSet(set));
    engine::SerializedValueMessage message;
    EXPECT_TRUE(SerializeScriptValue(isolate(), image.wrapper, &message));
    v8::Local<v8::Value> back = DeserializeScriptValue(isolate(), {message.encoded_message.data, message.encoded_message.length});
    return UnwrapScriptObjectAs<NativeImage>(isolate(), back);
  };
  engine::image::ScaledImageSet two;
  two.AddRepresentation(engine::image::ScaledBitmap(MakeBitmap(4, 3, 1), 1.0f));
  two.AddRepresentation(engine::image::ScaledBitmap(MakeBitmap(8, 6, 2), 2.0f));
  NativeImage* back = round_trip(two);
  ASSERT_TRUE(back);
  const engine::image::ScaledImageSet set = back->image().GetImageSet();
  ASSERT_EQ(set.representations().size(), 2u);
  // Comparing by index also requires the representations to come back in the order they were
  // added.
  for (size_t i = 0; i < 2; ++i) {
    const engine::image::ScaledBitmap& ours = two.representations()[i];
    const engine::image::ScaledBitmap& theirs = set.representations()[i];
    EXPECT_EQ(theirs.scale(), ours.scale());
    // Sizes are asserted before the pixels, because memcmp reads as many bytes from the second
    // image as the first one holds.
    ASSERT_EQ(theirs.pixel_width(), ours.pixel_width());
    ASSERT_EQ(theirs.pixel_height(), ours.pixel_height());
    EXPECT_EQ(0, std::memcmp(theirs.bitmap().pixels(), ours.bitmap().pixels(),
                             ours.bitmap().row_bytes() * static_cast<uint64_t>(ours.pixel_height())));
  }

  engine::image::ScaledImageSet unscaled;
  // A scale of 0 marks a bitmap as unscaled. The mark does not survive the trip: the bitmap comes
  // back with scale 1.
  unscaled.AddRepresentation(engine::image::ScaledBitmap(MakeBitmap(2, 2, 3), 0.0f));
  back = round_trip(unscaled);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->image().GetImageSet().representations().size(), 1u);
  EXPECT_FALSE(back->image().GetImageSet().representations()[0].unscaled());
  EXPECT_EQ(back->image().GetImageSet().representations()[0].scale(), 1.0f);

  back = round_trip(engine::image::ScaledImageSet());
  ASSERT_TRUE(back);
  // A set without representations still comes back as an image object, not as null.
  EXPECT_TRUE(back->IsEmpty());

  // Hand-made streams: the envelope and the engine's header, then a host object.
  const Bytes one = Serialize("1");
  auto host_object = [&](std::vector<uint8_t> body) {
    Bytes bytes(one.begin(), one.begin() + 4);  // FF 13, then the engine's header
    bytes.push_back('\\');                       // the engine's host-object tag
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  const std::vector<uint8_t> record = EncodeBitmapAsMessagePayload(MakeBitmap(2, 2, 4));
  // Lays out one representation by hand: tag, count 1, the scale as eight bytes from offset 2, a
  // length and the bitmap record.
  auto image_body = [&](std::vector<uint8_t> bitmap) {
    const double scale = 1.0;
    std::vector<uint8_t> body(2 + sizeof(scale));
    body[0] = kNativeImageTag;
    body[1] = 1;
    std::memcpy(body.data() + 2, &scale, sizeof(scale));
    body.push_back(static_cast<uint8_t>(bitmap.size()));
    body.insert(body.end(), bitmap.begin(), bitmap.end());
    return body;
  };
  // The length above is written as one byte, which is a complete variable-length number only below
  // 128. Here 28 bytes of fields and two rows of 8 pixel bytes make 44.
  ASSERT_LT(record.size(), 128u);
  v8::Local<v8::Value> good = Deserialize(host_object(image_body(record)));
  // The unchanged stream has to be accepted first; otherwise the refusals below could come from a
  // mistake in the hand-made layout.
  EXPECT_TRUE(UnwrapScriptObjectAs<NativeImage>(isolate(), good));
  std::vector<uint8_t> too_wide = record;
  // Offset 8 is the low byte of the width, after two 32-bit fields. It turns 2 into 9, for which a
  // row would need 36 bytes.
  too_wide[8] = 9;  // a width its pixels do not hold
  const struct {
    const char* name;
    Bytes bytes;
  } refused[] = {
      {"more pixels than its bytes hold", host_object(image_body(too_wide))},
      {"another tag", host_object({0x68, 0})},
      {"a count with nothing after it", host_object({kNativeImageTag, 3})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    v8::TryCatch try_catch(isolate());
    EXPECT_TRUE(Deserialize(c.bytes)->IsNull());
  }
}

TEST(BitmapPayloadTest, RoundTripsAndRefusesSizesItsBytesDoNotHold) {
  graphics::Bitmap bitmap;
  ASSERT_TRUE(graphics::TryAllocBitmapPixels(
      &bitmap, graphics::MakeImageDescription(3, 2, graphics::kNative32ColorType, graphics::kPremulAlphaType), 0));
  for (uint64_t i = 0; i < bitmap.row_bytes() * 2; ++i) static_cast<uint8_t*>(bitmap.pixels())[i] = static_cast<uint8_t>(i * 7);
  const Bytes bytes = EncodeBitmapAsMessagePayload(bitmap);
  graphics::Bitmap back;
  ASSERT_TRUE(DecodeBitmapFromMessagePayload({bytes.data(), bytes.size()}, &back));
  EXPECT_EQ(back.width(), 3);
  EXPECT_EQ(back.height(), 2);
  EXPECT_EQ(back.color_type(), bitmap.color_type());
  EXPECT_EQ(0, std::memcmp(back.pixels(), bitmap.pixels(), bitmap.row_bytes() * 2));

  // The record: u32 colour type, u32 alpha type, i32 width, i32 height, u64 row bytes, u32 pixel
  // byte count, pixels.
  auto patched = [&](size_t offset, uint32_t value) {
    Bytes copy = bytes;
    // Writes the value lowest byte first: patched(8, 4) puts 04 00 00 00 over the width. At offset
    // 16 only the low half of the 64-bit row size changes, and the high half stays zero.
    for (int i = 0; i < 4; ++i) copy[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return copy;
  };
  // With three pixels a row takes 12 bytes, so a width of 4 needs 16 and does not fit. The huge
  // height times 12 exceeds 32 bits, so that size check has to be done in wider arithmetic.
  const struct {
    const char* name;
    Bytes bytes;
  } bad[] = {
      {"a width the pixels do not hold", patched(8, 4)},
      {"a height the pixels do not hold", patched(12, 0x7fffffff)},
      {"a row shorter than its pixels", patched(16, 4)},
      {"a pixel count longer than the bytes", patched(24, 1000)},
      {"a negative width", patched(8, 0xffffffff)},
      {"an unknown colour type", patched(0, 99)},
      {"truncated", Bytes(bytes.begin(), bytes.end() - 1)},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    graphics::Bitmap refused;
    EXPECT_FALSE(DecodeBitmapFromMessagePayload({c.bytes.data(), c.bytes.size()}, &refused));
    // A refusal must not leave a half-filled bitmap behind.
    EXPECT_EQ(refused.pixels(), nullptr);
  }
}

// A bad message that made the engine's reader allocate much (a sparse array declaring a length
// of four million: 32 MB of backing store) leaves the heap where it was, message after message.
TEST_F(ValueTest, BadMessagesLeaveTheHeapWhereItWas) {
  // The length is 0x80 0x92 0xF4 0x01 in seven-bit groups: 0 + 18 * 128 + 116 * 16384 + 1 *
  // 2097152 = 4000000.
  const Bytes bad = {0xFF, 0x13, 0xFF, 0x0F, 'a', 0x80, 0x92, 0xF4, 0x01};  // no elements, no end
  auto used = [&] {
    v8::HeapStatistics statistics;
    isolate()->GetHeapStatistics(&statistics);
    return statistics.used_heap_size();
  };
  // Collects first, so that garbage from the set-up does not raise the level the loop is measured
  // against.
  isolate()->LowMemoryNotification();
  const size_t level = used();
  for (int i = 0; i < 20; ++i) {
    v8::HandleScope handles(isolate());
    v8::TryCatch try_catch(isolate());
    ASSERT_TRUE(Deserialize(bad)->IsNull());
    // The margin is 4 MB, far below the 32 MB of one array, so a single one left over fails. The
    // test forces no collection before measuring, so the memory has to be reclaimed by the time
    // the read returns.
    EXPECT_LT(used(), level + (4 << 20)) << "after bad message " << i;
  }
}

// Every *.bad file reads as null; every *.bin file is read and written back into <file>.out.
TEST_F(ValueTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_VALUE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_VALUE_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string extension = entry.path().extension().string();
    // Output from an earlier run ends in .out and is passed over, so the directory can be used
    // again.
    if (!entry.is_regular_file() || (extension != ".bad" && extension != ".bin")) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    v8::TryCatch try_catch(isolate());
    v8::Local<v8::Value> value = Deserialize(bytes);
    ASSERT_FALSE(value.IsEmpty());
    if (extension == ".bad") {
      EXPECT_TRUE(value->IsNull());
    } else {
      engine::SerializedValueMessage message;
      Bytes out;
      // If the value cannot be written, out stays empty and an empty .out file is produced, so the
      // failure is visible when outputs are compared.
      if (SerializeScriptValue(isolate(), value, &message))
        out.assign(message.encoded_message.data, message.encoded_message.data + message.encoded_message.length);
      std::ofstream(entry.path().string() + ".out", std::ios::binary)
          .write(reinterpret_cast<const char*>(out.data()), out.size());
    }
    ++files;
  }
  // A directory without matching files fails instead of passing with nothing checked.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace runtime
