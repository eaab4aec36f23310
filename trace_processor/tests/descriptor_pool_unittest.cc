/*
 * Tests loading descriptor sets into a MessageSchemaPool and flattening messages into arguments
 * with a ProtoArgsParser that reads that pool. Schemas come either from small helpers that write
 * the wire format by hand or from protoc. The pool tests check name resolution, merging, refusals
 * and options; the parser tests share a fixture whose sink records each argument as a line of text
 * to compare. The last test runs both steps over a directory of files and is skipped unless an
 * environment variable names one.
 */
#include "trace_processor/util/descriptor_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "trace_processor/importers/proto_args_parser.h"
#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/tests/proto_encode.h"

namespace trace_processor {
namespace {

// Hand encoding of schema messages, for what protoc never writes (relative type names, options
// left uninterpreted).
using testing::Varint;
// A length-delimited field: the tag is the field number shifted by 3 with wire type 2, then the
// length, then the bytes. Bytes(1, "ab") gives 0a 02 61 62.
std::string Bytes(uint32_t id, const std::string& bytes) { return Varint(id << 3 | 2) + Varint(bytes.size()) + bytes; }
// A varint field, wire type 0, so the tag is the shifted number alone: Number(3, 1) gives 18 01.
std::string Number(uint32_t id, uint64_t value) { return Varint(id << 3) + Varint(value); }
// Writes a FieldDescriptorProto: name, number, the label "optional", and then type, type name and
// options where given. A type of 0 leaves the type out altogether, which the tests of untyped
// fields need.
std::string Field(const std::string& name, uint32_t number, uint32_t type, const std::string& type_name = "",
                  const std::string& options = "") {
  std::string field = Bytes(1, name) + Number(3, number) + Number(4, 1);
  if (type)
    field += Number(5, type);
  if (!type_name.empty())
    field += Bytes(6, type_name);
  if (!options.empty())
    field += Bytes(8, options);
  return field;
}
// A DescriptorProto, with its fields under number 2 and nested messages under 3. The nested ones
// are finished messages themselves, so deeper scopes are built from the inside out.
std::string Message(const std::string& name, const std::vector<std::string>& fields = {},
                    const std::vector<std::string>& nested = {}) {
  std::string message = Bytes(1, name);
  for (const std::string& field : fields)
    message += Bytes(2, field);
  for (const std::string& inner : nested)
    message += Bytes(3, inner);
  return message;
}
// A FileDescriptorProto with messages under number 4. Since the result is plain wire bytes, a test
// can append further fields to it, such as enums under 5 or extensions under 7.
std::string File(const std::string& name, const std::string& package, const std::vector<std::string>& messages) {
  std::string file = Bytes(1, name) + (package.empty() ? "" : Bytes(2, package));
  for (const std::string& message : messages)
    file += Bytes(4, message);
  return file;
}
std::string Set(const std::vector<std::string>& files) {
  std::string set;
  for (const std::string& file : files)
    set += Bytes(1, file);
  return set;
}

// Takes pairs of file name and source text. A failure is reported with EXPECT because gtest's
// ASSERT macros can't be used in a function that returns a value.
std::string Protoc(const std::vector<std::pair<std::string, std::string>>& files) {
  bool ok = false;
  std::string set = testing::DescriptorSetOf(files, &ok);
  EXPECT_TRUE(ok);
  return set;
}

TEST(DescriptorPoolTest, ResolutionGoesFromTheInnermostScopeOutward) {
  const std::vector<std::string> all = {".a.b.Msg.Foo", ".a.b.Foo", ".a.Foo", ".Foo"};
  const std::vector<std::string> all_x = {".a.b.Msg.x.Foo", ".a.b.x.Foo", ".a.x.Foo", ".x.Foo"};
  struct Case {
    std::string type_name;
    const std::vector<std::string>* candidates;
  } cases[] = {{"Foo", &all}, {".x.Foo", &all_x}};
  for (const Case& test : cases) {
    // Declaring the candidates from `first` on makes the one at `first` the innermost that exists,
    // so it must win. With first = 1, .a.b.Msg.Foo is absent and .a.b.Foo is expected, although
    // .a.Foo and .Foo are there too.
    for (size_t first = 0; first < test.candidates->size(); ++first) {
      SCOPED_TRACE(test.type_name + " " + (*test.candidates)[first]);
      // Declare the candidates from `first` on.
      auto has = [&](const std::string& name) {
        for (size_t i = first; i < test.candidates->size(); ++i)
          if ((*test.candidates)[i] == name)
            return true;
        return false;
      };
      std::vector<std::string> msg_nested;
      if (has(".a.b.Msg.Foo"))
        msg_nested.push_back(Message("Foo"));
      // An empty message x inside Msg acts as the scope, which gives the name .a.b.Msg.x.Foo
      // without a package of that name.
      if (has(".a.b.Msg.x.Foo"))
        msg_nested.push_back(Message("x", {}, {Message("Foo")}));
      std::vector<std::string> files;
      std::vector<std::string> ab = {Message("Msg", {Field("f", 1, kProtoMessage, test.type_name)}, msg_nested)};
      if (has(".a.b.Foo"))
        ab.push_back(Message("Foo"));
      // This file comes first although its field may refer to a type in a later one, so names
      // can't be resolved before the whole set has been read.
      files.push_back(File("ab.proto", "a.b", ab));
      if (has(".a.b.x.Foo")) files.push_back(File("abx.proto", "a.b.x", {Message("Foo")}));
      if (has(".a.Foo")) files.push_back(File("a.proto", "a", {Message("Foo")}));
      if (has(".a.x.Foo")) files.push_back(File("ax.proto", "a.x", {Message("Foo")}));
      if (has(".Foo")) files.push_back(File("root.proto", "", {Message("Foo")}));
      if (has(".x.Foo")) files.push_back(File("x.proto", "x", {Message("Foo")}));
      MessageSchemaPool pool;
      ASSERT_TRUE(pool.AddFromFileDescriptorSet(Set(files)).ok);
      EXPECT_EQ(pool.FindDescriptor(".a.b.Msg")->FindFieldByNumber(1)->resolved_type_name,
                (*test.candidates)[first]);
    }
  }
}

TEST(DescriptorPoolTest, ProtocAbsoluteNamesAreTriedFromTheInnermostScope) {
  // protoc writes the field's type as ".x.Foo"; the pool tries .a.b.Msg.x.Foo, .a.b.x.Foo and
  // .a.x.Foo before .x.Foo.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"x.proto", "syntax = 'proto2'; package x; message Foo {}"},
      {"ax.proto", "syntax = 'proto2'; package a.x; message Foo {}"},
      {"ab.proto", "syntax = 'proto2'; package a.b; import 'x.proto'; message Msg { optional .x.Foo f = 1; }"}};
  MessageSchemaPool pool;
  ASSERT_TRUE(pool.AddFromFileDescriptorSet(Protoc(files)).ok);
  // The name as written is kept beside the resolved one.
  EXPECT_EQ(pool.FindDescriptor(".a.b.Msg")->FindFieldByNumber(1)->raw_type_name, ".x.Foo");
  // The type in a.x wins over the .x.Foo that the source names, even though ab.proto does not
  // import ax.proto.
  EXPECT_EQ(pool.FindDescriptor(".a.b.Msg")->FindFieldByNumber(1)->resolved_type_name, ".a.x.Foo");
}

TEST(DescriptorPoolTest, ProtocSchemas) {
  const std::string set = Protoc({{"colors.proto", "syntax = 'proto2'; package c; enum Color { RED = 1; GREEN = 2; }"},
                                  {"shapes.proto",
                                   "syntax = 'proto2'; package s; import 'colors.proto';"
                                   "message Shape { optional c.Color color = 1; repeated uint32 points = 2 [packed = true];"
                                   "  message Corner { optional int32 x = 1; } repeated Corner corners = 3;"
                                   "  extensions 100 to 200; }"
                                   "extend Shape { optional string label = 100; }"}});
  MessageSchemaPool pool;
  ASSERT_TRUE(pool.AddFromFileDescriptorSet(set).ok);
  const MessageSchema* shape = pool.FindDescriptor(".s.Shape");
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->FindFieldByNumber(1)->resolved_type_name, ".c.Color");
  EXPECT_TRUE(shape->FindFieldByNumber(2)->is_packed);
  EXPECT_EQ(shape->FindFieldByNumber(3)->resolved_type_name, ".s.Shape.Corner");
  EXPECT_TRUE(shape->FindFieldByNumber(3)->is_repeated);
  // The extension is declared outside Shape but becomes one of its fields, found by number and by
  // name alike.
  EXPECT_TRUE(shape->FindFieldByNumber(100)->is_extension);
  EXPECT_EQ(shape->FindFieldByName("label")->number, 100u);
  // Enums live in the same pool as messages and are told apart by their kind. Their values can be
  // looked up both ways, from 2 to GREEN and from RED to 1.
  const MessageSchema* color = pool.FindDescriptor(".c.Color");
  EXPECT_EQ(color->kind, kSchemaEnum);
  EXPECT_EQ(color->FindEnumName(2), "GREEN");
  EXPECT_EQ(color->enum_values.at("RED"), 1);
  EXPECT_TRUE(pool.FindDescriptor(".s.Shape.Corner")->has_parent);

  // Read twice: nothing is added.
  const size_t count = pool.descriptors().size();
  EXPECT_TRUE(pool.AddFromFileDescriptorSet(set).ok);
  EXPECT_EQ(pool.descriptors().size(), count);
  // A skipped file adds nothing either.
  MessageSchemaPool skipping;
  // The skip entry "colors" is enough to leave out colors.proto. The set then fails because the
  // type of Shape's first field can't be resolved.
  ASSERT_TRUE(skipping.AddFromFileDescriptorSet(set, {"colors"}).ok == false);  // Shape's Color is missing
  EXPECT_EQ(skipping.FindDescriptor(".c.Color"), nullptr);
}

TEST(DescriptorPoolTest, DuplicatesAndMerging) {
  const std::string first = Protoc({{"one.proto", "syntax = 'proto2'; package p; message Dup { optional int32 a = 1; }"}});
  const std::string second = Protoc({{"two.proto",
                                      "syntax = 'proto2'; package p; message Dup { optional int32 b = 1; optional string c = 2; }"}});
  MessageSchemaPool pool;
  ASSERT_TRUE(pool.AddFromFileDescriptorSet(first).ok);
  // The same message name from another file is an error unless merging is on. The message must
  // name both the type and the file that declared it first.
  const TraceStatus duplicate = pool.AddFromFileDescriptorSet(second);
  EXPECT_FALSE(duplicate.ok);
  EXPECT_NE(duplicate.message.find(".p.Dup"), std::string::npos);
  EXPECT_NE(duplicate.message.find("one.proto"), std::string::npos);
  // The refused attempt does not keep two.proto from being read again. Merging adds field 2, while
  // field 1, declared in both with the same type, keeps its first name.
  EXPECT_TRUE(pool.AddFromFileDescriptorSet(second, {}, true).ok);
  const MessageSchema* dup = pool.FindDescriptor(".p.Dup");
  EXPECT_EQ(dup->FindFieldByNumber(1)->name, "a");  // the first definition stays
  EXPECT_EQ(dup->FindFieldByNumber(2)->name, "c");
  EXPECT_EQ(pool.descriptors().size(), 1u);

  const std::string clash =
      Protoc({{"three.proto", "syntax = 'proto2'; package p; message Dup { optional string a = 1; }"}});
  EXPECT_FALSE(pool.AddFromFileDescriptorSet(clash, {}, true).ok);  // same number, another type
}

TEST(DescriptorPoolTest, BadSchemas) {
  struct Case {
    const char* name;
    std::string set;
    // Set just for the enum case: with merging allowed, the repeated name alone is no error, so
    // the refusal must come from the change of kind.
    bool merge = false;
  } cases[] = {
      {"unresolved type", Set({File("a.proto", "a", {Message("M", {Field("f", 1, kProtoMessage, "Missing")})})})},
      {"field without type resolves like a message",
       Set({File("a.proto", "a", {Message("M", {Field("f", 1, 0, "Missing")})})})},
      {"enum redeclared as message",
       Set({File("a.proto", "a", {Message("E")}), Bytes(1, "b.proto") + Bytes(2, "a") + Bytes(5, Bytes(1, "E"))}),
       true},
      {"extension of an unknown message",
       Set({File("a.proto", "a", {Message("M")}) +
            Bytes(7, Field("x", 5, kProtoInt32) + Bytes(2, "Nowhere"))})},
      {"extension without extendee", Set({File("a.proto", "a", {}) + Bytes(7, Field("x", 5, kProtoInt32))})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    MessageSchemaPool pool;
    EXPECT_FALSE(pool.AddFromFileDescriptorSet(test.set, {}, test.merge).ok);
  }
  // The messages read before a failing extension stay.
  MessageSchemaPool pool;
  // Index 3 is the extension of an unknown message, so the order of the table matters here.
  // Messages are added before extensions are applied, and a failure does not take them back.
  EXPECT_FALSE(pool.AddFromFileDescriptorSet(cases[3].set).ok);
  EXPECT_NE(pool.FindDescriptor(".a.M"), nullptr);
  // A field without a type is a message field and is resolved.
  MessageSchemaPool untyped;
  // N is declared after M, so this also needs the resolution to wait until the messages are read.
  ASSERT_TRUE(untyped.AddFromFileDescriptorSet(
      Set({File("a.proto", "a", {Message("M", {Field("f", 1, 0, "N")}), Message("N")})})).ok);
  EXPECT_EQ(untyped.FindDescriptor(".a.M")->FindFieldByNumber(1)->resolved_type_name, ".a.N");
}

TEST(DescriptorPoolTest, UninterpretedOptionsAreRewritten) {
  // An option name is a list of parts, each with its text and a flag for extensions; this one has
  // the single part "deprecated", not an extension.
  const std::string name_part = Bytes(2, Bytes(1, "deprecated") + Number(2, 0));
  // Number(2, 1) is the ordinary option packed = true. The uninterpreted option under 999 carries
  // its value, 1, as field 4.
  const std::string options = Number(2, 1) + Bytes(999, name_part + Number(4, 1));
  const std::string unknown = Number(2, 1) + Bytes(999, Bytes(2, Bytes(1, "nonsense")) + Number(4, 1));
  const std::string set = Set({File("o.proto", "o", {Message("M", {Field("a", 1, kProtoInt32, "", options),
                                                                   Field("b", 2, kProtoInt32, "", unknown)})})});
  MessageSchemaPool pool;
  ASSERT_TRUE(pool.AddFromFileDescriptorSet(BuiltinDescriptorSet(0)).ok);
  ASSERT_TRUE(pool.AddFromFileDescriptorSet(set).ok);
  const MessageSchema* m = pool.FindDescriptor(".o.M");
  // The packed option stays as 10 01, and the uninterpreted one becomes the real field deprecated,
  // number 3, as 18 01.
  EXPECT_EQ(m->FindFieldByNumber(1)->options, (std::vector<uint8_t>{0x10, 0x01, 0x18, 0x01}));
  EXPECT_TRUE(m->FindFieldByNumber(1)->is_packed);
  const std::vector<uint8_t> kept(unknown.begin(), unknown.end());
  EXPECT_EQ(m->FindFieldByNumber(2)->options, kept);  // a failed rewrite keeps them
}

// Collects the arguments of a parse, one "kind flat_key key value" line each.
class RecordingSink : public ArgsParseDelegate {
 public:
  // The callbacks all end in Add, so lines holds the arguments in the order in which the parser
  // reported them.
  void AddInteger(const ArgKey& key, int64_t value) override { Add("int", key, std::to_string(value)); }
  void AddUnsignedInteger(const ArgKey& key, uint64_t value) override { Add("uint", key, std::to_string(value)); }
  void AddDouble(const ArgKey& key, double value) override { Add("double", key, std::to_string(value)); }
  void AddBoolean(const ArgKey& key, bool value) override { Add("bool", key, value ? "true" : "false"); }
  // The view is copied into a string, so a recorded line does not depend on the parsed bytes
  // staying alive.
  void AddString(const ArgKey& key, std::string_view value) override { Add("string", key, std::string(value)); }
  void AddEmptyMessage(const ArgKey& key) override { Add("empty", key, ""); }
  std::vector<std::string> lines;

 private:
  // The flat key has no indexes and the full key does: the first element of counts with value 7
  // gives "uint counts counts[0] 7". An empty message has no value, so its line ends in a space.
  void Add(const char* kind, const ArgKey& key, const std::string& value) {
    lines.push_back(std::string(kind) + " " + key.flat_key + " " + key.key + " " + value);
  }
};

class ProtoArgsParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against an empty pool.
    ASSERT_TRUE(pool_.AddFromFileDescriptorSet(Protoc({{"args.proto", R"(
        syntax = 'proto2'; package t;
        enum Color { RED = 1; GREEN = 2; }
        message Inner { optional int32 v = 1; }
        message Args {
          repeated string names = 1;
          repeated uint32 counts = 2 [packed = true];
          repeated fixed32 fixes = 3 [packed = true];
          repeated bool flags = 4 [packed = true];
          optional Color color = 5;
          optional Inner inner = 6;
          repeated Inner inners = 7;
          optional sint32 s32 = 8;
          optional sint64 s64 = 9;
          optional double d = 10;
          optional float f = 11;
          optional bytes b = 12;
          optional int32 i32 = 13;
          optional fixed64 f64 = 14;
          optional Args self = 15;
          repeated int64 loose = 16;
          optional bool yes = 17;
        })"}})).ok);
  }
  // Parses the bytes as a .t.Args. Lines pile up in sink_ over several calls, so a test that
  // parses more than once must clear them or expect the sum.
  TraceStatus Parse(const std::string& bytes, const std::vector<uint32_t>* allowed = nullptr, int* unknown = nullptr) {
    return parser_.ParseMessage(".t.Args", bytes, allowed, sink_, unknown);
  }

  // The parser is given the pool's address before SetUp fills the pool. Members are destroyed in
  // reverse order, so declaring pool_ first lets it outlive parser_.
  MessageSchemaPool pool_;
  ProtoArgsParser parser_{&pool_};
  RecordingSink sink_;
};

TEST_F(ProtoArgsParserTest, ScalarsRepeatedAndNested) {
  // Field 2 appears once as a plain varint and once packed, and its indexes run on: 7 is
  // counts[0], and the bytes 01 80 01 hold 1 and 128 for counts[1] and counts[2]. Field 16 is the
  // opposite case, not declared packed but sent so. The zigzag values 3 and 4 decode to -2 and 2.
  const std::string bytes = Bytes(1, "a") + Bytes(1, "b") + Bytes(1, "c") + Number(2, 7) /* not packed here */ +
                            Bytes(2, "\x01\x80\x01") + Number(5, 2) + Number(5, 9) + Bytes(6, Number(1, 5)) +
                            Bytes(7, Number(1, 1)) + Bytes(7, "") + Number(8, 3) + Number(9, 4) +
                            Number(13, uint64_t(-2)) + Bytes(12, "\x01\xab") + Number(17, 1) +
                            Bytes(16, "\x05\x06");
  int unknown = 0;
  // Field 99 is not in the schema: it is counted in unknown and leaves no line, and the parse
  // still succeeds.
  ASSERT_TRUE(Parse(bytes + Number(99, 1), nullptr, &unknown).ok);
  EXPECT_EQ(unknown, 1);
  // Arguments come out in wire order. Enum value 2 has a name and is written as the string GREEN,
  // while 9 has none and stays a number. Bytes are written as hex digits, and an empty element of
  // inners still takes an index.
  EXPECT_EQ(sink_.lines, (std::vector<std::string>{
                             "string names names[0] a",
                             "string names names[1] b",
                             "string names names[2] c",
                             "uint counts counts[0] 7",
                             "uint counts counts[1] 1",
                             "uint counts counts[2] 128",
                             "string color color GREEN",
                             "int color color 9",
                             "int inner.v inner.v 5",
                             "int inners.v inners[0].v 1",
                             "empty inners inners[1] ",
                             "int s32 s32 -2",
                             "int s64 s64 2",
                             "int i32 i32 -2",
                             "string b b 01AB",
                             "bool yes yes true",
                             "int loose loose[0] 5",
                             "int loose loose[1] 6",
                         }));
}

TEST_F(ProtoArgsParserTest, PackedFields) {
  // Six bytes are not a multiple of four, so the whole field is dropped, including its first
  // complete value, and the parse still succeeds.
  EXPECT_TRUE(Parse(Bytes(3, "123456")).ok);  // 6 bytes of fixed32: nothing
  EXPECT_TRUE(sink_.lines.empty());
  // The length of 8 must be given because the data has zero bytes; built from the bare literal,
  // the string would end after its first byte. The values are little-endian, so 01 00 00 00 is 1.
  ASSERT_TRUE(Parse(Bytes(3, std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8))).ok);
  EXPECT_EQ(sink_.lines, (std::vector<std::string>{"uint fixes fixes[0] 1", "uint fixes fixes[1] 2"}));
  EXPECT_FALSE(Parse(Bytes(4, "\x01")).ok);  // packed bool
}

TEST_F(ProtoArgsParserTest, Failures) {
  EXPECT_FALSE(parser_.ParseMessage(".t.Nothing", "", nullptr, sink_).ok);
  EXPECT_FALSE(Parse(Number(1, 5)).ok);  // a string as a number
  EXPECT_FALSE(Parse(Bytes(13, "x")).ok);  // a number as bytes
  std::string deep = Number(13, 1);
  // Wrapping kMaxDepth times makes kMaxDepth + 1 nested messages with the outermost counted, one
  // more than is allowed. The second loop wraps once less and lands exactly on the limit.
  for (int i = 0; i < ProtoArgsParser::kMaxDepth; ++i)
    deep = Bytes(15, deep);
  EXPECT_FALSE(Parse(deep).ok);
  sink_.lines.clear();
  deep = Number(13, 1);
  for (int i = 0; i < ProtoArgsParser::kMaxDepth - 1; ++i)
    deep = Bytes(15, deep);
  EXPECT_TRUE(Parse(deep).ok);
  // The wrapping messages give no lines of their own; the one line is the number at the bottom.
  EXPECT_EQ(sink_.lines.size(), 1u);
  EXPECT_TRUE(parser_.key().key.empty());  // every level was left
}

TEST_F(ProtoArgsParserTest, AllowedFieldsAndOverrides) {
  const std::vector<uint32_t> allowed = {13};
  // Field 1 is in the schema but not in the allowed list, so it is passed over without an error.
  ASSERT_TRUE(Parse(Number(13, 4) + Bytes(1, "skipped"), &allowed).ok);
  EXPECT_EQ(sink_.lines, (std::vector<std::string>{"int i32 i32 4"}));
  sink_.lines.clear();
  // Runs once per occurrence of the field and replaces the normal output, so the two names give
  // two lines with the key chosen here and no index.
  parser_.AddParsingOverrideForField("names", [](const ProtoFieldView& field, ArgsParseDelegate& sink) {
    sink.AddString({"override", "override"}, field.as_string_view());
    return std::optional<TraceStatus>(TraceStatus::Ok());
  });
  // Takes over whole messages of this type, wherever the field is. The empty inner below would
  // otherwise give an "empty" line; here the boolean is written under the key that the parser had
  // reached.
  parser_.AddParsingOverrideForType(".t.Inner", [](const ArgKey& key, std::string_view, ArgsParseDelegate& sink) {
    sink.AddBoolean(key, true);
    return std::optional<TraceStatus>(TraceStatus::Ok());
  });
  ASSERT_TRUE(Parse(Bytes(1, "a") + Bytes(1, "b") + Bytes(6, "")).ok);
  EXPECT_EQ(sink_.lines, (std::vector<std::string>{"string override override a", "string override override b",
                                                   "bool inner inner true"}));
}

// Every file of $BRONTILE_DESCRIPTOR_POOL_CORPUS is read as a descriptor set beside the built-in
// ones and flattens as a message of each type it declares; the built-in sets themselves must load.
TEST(DescriptorPoolCorpusTest, ReadsEveryFile) {
  const char* directory = std::getenv("BRONTILE_DESCRIPTOR_POOL_CORPUS");
  if (!directory)
    GTEST_SKIP() << "BRONTILE_DESCRIPTOR_POOL_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    MessageSchemaPool pool;
    EXPECT_TRUE(pool.AddFromFileDescriptorSet(BuiltinDescriptorSet(0)).ok);
    // The status is ignored because a file may hold anything and can rightly be refused. The loop
    // below then works with whatever the pool contains, the built-in types included.
    pool.AddFromFileDescriptorSet(bytes);
    ProtoArgsParser parser(&pool);
    RecordingSink sink;
    for (const MessageSchema& descriptor : pool.descriptors()) {
      // Enums are in the pool too but can't be parsed as messages. The parse result is ignored as
      // well, since the file's bytes need not fit the type; what counts is that the parser gets
      // through them.
      if (descriptor.kind == kSchemaMessage)
        parser.ParseMessage(descriptor.full_name, bytes, nullptr, sink);
    }
  });
  // Without this, an empty directory would pass without having tested anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace trace_processor
