#include "tracing/core/trace_arg_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tracing/proto/field_decoder.h"
#include "tracing/tests/protoc_text.h"

namespace tracing {
namespace {

using Bytes = std::vector<uint8_t>;
using proto::HeapBufferedMessage;

// One event message with the interning state of its writer.
struct EventFixture {
  HeapBufferedMessage event;
  TraceInterningState interning;
  TraceEventContext context{&interning};
  TraceEventRecord record{0, event.get(), &context};

  TraceArgWriter Arg(const char* name) { return BeginTraceArgWriter(record, name); }
};

TEST(TraceArgWriterTest, EventWithDictionaryAndTypedValueAsProtocShowsIt) {
  EventFixture f;
  TraceArgWriter request = f.Arg("request");
  TraceArgDictionaryWriter dictionary;
  BeginTraceArgDictionary(&request, &dictionary);
  TraceArgWriter method = AddTraceArgDictionaryEntry(&dictionary, "method");
  WriteTraceArgCString(&method, "GET");
  TraceArgWriter retries = AddTraceArgDictionaryEntry(&dictionary, "retries");
  WriteTraceArgInt(&retries, -1);
  TraceArgDictionaryWriter headers = AddTraceArgNestedDictionary(&dictionary, "headers");
  TraceArgWriter cached = AddTraceArgDictionaryEntry(&headers, "cached");
  WriteTraceArgBool(&cached, true);
  TraceArgWriter where = AddTraceArgDictionaryEntry(&dictionary, "where");
  WriteTraceArgPointer(&where, 0x1000);

  TraceArgWriter state = f.Arg("state");
  ProtoMessageWriter* value = BeginTraceArgTypedValue(&state, "net.LoadState");
  value->AppendVarIntField(1, 42);

  TraceArgWriter again = f.Arg("request");  // the same name: interned once
  WriteTraceArgUint(&again, 7);

  EXPECT_EQ(testing::DecodeRaw(f.event.SerializeAsArray()).value_or("refused"),
            "4 {\n"
            "  1: 1\n"
            "  11 {\n"
            "    10: \"method\"\n"
            "    6: \"GET\"\n"
            "  }\n"
            "  11 {\n"
            "    10: \"retries\"\n"
            "    4: 18446744073709551615\n"
            "  }\n"
            "  11 {\n"
            "    10: \"headers\"\n"
            "    11 {\n"
            "      10: \"cached\"\n"
            "      2: 1\n"
            "    }\n"
            "  }\n"
            "  11 {\n"
            "    10: \"where\"\n"
            "    7: 4096\n"
            "  }\n"
            "}\n"
            "4 {\n"
            "  1: 2\n"
            "  13: 1\n"
            "  14 {\n"
            "    1: 42\n"
            "  }\n"
            "}\n"
            "4 {\n"
            "  1: 1\n"
            "  3: 7\n"
            "}\n");
  // Each name's entry was written on its first use only.
  EXPECT_EQ(testing::DecodeRaw(f.interning.TakeInternedData()).value_or("refused"),
            "3 {\n  1: 1\n  2: \"request\"\n}\n"
            "3 {\n  1: 2\n  2: \"state\"\n}\n"
            "27 {\n  1: 1\n  2: \"net.LoadState\"\n}\n");
}

// The bytes a single value writer appends to an empty argument message.
Bytes ValueBytes(void (*write)(TraceArgWriter*), uint32_t* size = nullptr) {
  HeapBufferedMessage message;
  TraceArgWriter writer{message.get(), nullptr};
  write(&writer);
  if (size)
    *size = message->size();
  return message.SerializeAsArray();
}

TEST(TraceArgWriterTest, ValueEncodings) {
  struct Case {
    uint64_t value;
    size_t varint_bytes;
  };
  for (const Case& c : {Case{0, 1}, Case{127, 1}, Case{128, 2}, Case{16383, 2}, Case{16384, 3},
                        Case{UINT64_MAX, 10}}) {
    HeapBufferedMessage message;
    TraceArgWriter writer{message.get(), nullptr};
    WriteTraceArgUint(&writer, c.value);
    EXPECT_EQ(message->size(), 1 + c.varint_bytes) << c.value;
    Bytes bytes = message.SerializeAsArray();
    EXPECT_EQ(bytes[0], 0x18);
    proto::ProtoDecoder decoder(bytes.data(), bytes.size());
    EXPECT_EQ(proto::ReadNextProtoField(decoder).as_uint64(), c.value);
  }

  EXPECT_EQ(ValueBytes([](TraceArgWriter* w) { WriteTraceArgInt(w, -1); }),
            (Bytes{0x20, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
  EXPECT_EQ(ValueBytes([](TraceArgWriter* w) { WriteTraceArgBool(w, true); }), (Bytes{0x10, 0x01}));
  EXPECT_EQ(ValueBytes([](TraceArgWriter* w) { WriteTraceArgBool(w, false); }), (Bytes{0x10, 0x00}));
  EXPECT_EQ(ValueBytes([](TraceArgWriter* w) { WriteTraceArgString(w, ""); }), (Bytes{0x32, 0x00}));
  EXPECT_EQ(ValueBytes([](TraceArgWriter* w) { WriteTraceArgPointer(w, 0); }), (Bytes{0x38, 0x00}));
}

TEST(TraceArgWriterTest, FieldPastBufferEndGoesThroughSlowPathWithFullCount) {
  // 16-byte slices: after 14 bytes of string field the 11-byte int field straddles the slice end.
  HeapBufferedMessage message(16, 16);
  TraceArgWriter writer{message.get(), nullptr};
  WriteTraceArgString(&writer, std::string(12, 's'));
  WriteTraceArgInt(&writer, -1);
  EXPECT_EQ(message->size(), 14u + 11u);
  Bytes bytes = message.SerializeAsArray();
  ASSERT_EQ(bytes.size(), 25u);
  EXPECT_GE(message.buffer().slices().size(), 2u);
  proto::ProtoDecoder decoder(bytes.data(), bytes.size());
  EXPECT_EQ(proto::ReadNextProtoField(decoder).as_string_view(), std::string(12, 's'));
  EXPECT_EQ(proto::ReadNextProtoField(decoder).as_int64(), -1);
}

TEST(TraceArgWriterTest, TypedValueNamesInlineOrInterned) {
  {
    HeapBufferedMessage message;
    TraceArgWriter writer{message.get(), nullptr};
    BeginTraceArgTypedValue(&writer, "gpu.Format")->AppendVarIntField(1, 3);
    EXPECT_EQ(testing::DecodeRaw(message.SerializeAsArray()).value_or("refused"),
              "16: \"gpu.Format\"\n14 {\n  1: 3\n}\n");
  }
  TraceInterningState interning;
  TraceEventContext context{&interning};
  std::vector<uint64_t> ids;
  for (const char* name : {"gpu.Format", "gpu.Format", "gpu.Usage"}) {
    HeapBufferedMessage message;
    TraceArgWriter writer{message.get(), &context};
    BeginTraceArgTypedValue(&writer, std::string(name).c_str());  // equal text, another address
    Bytes bytes = message.SerializeAsArray();
    proto::ProtoDecoder decoder(bytes.data(), bytes.size());
    proto::ProtoFieldView id = proto::ReadNextProtoField(decoder);
    EXPECT_EQ(id.id(), 13u);
    ids.push_back(id.as_uint64());
    EXPECT_EQ(proto::ReadNextProtoField(decoder).id(), 14u);
  }
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 1, 2}));
  EXPECT_EQ(testing::DecodeRaw(interning.TakeInternedData()).value_or("refused"),
            "27 {\n  1: 1\n  2: \"gpu.Format\"\n}\n27 {\n  1: 2\n  2: \"gpu.Usage\"\n}\n");
  // One buffer holding one name after another: the ids follow the text, not the address.
  TraceInterningTable* table = FindInterningTable(interning);
  char buffer[16] = "gpu.Usage";
  EXPECT_EQ(table->Insert(static_cast<const char*>(buffer)), std::make_pair(uint64_t{2}, false));
  std::strcpy(buffer, "gpu.Mode");
  EXPECT_EQ(table->Insert(static_cast<const char*>(buffer)), std::make_pair(uint64_t{3}, true));
  std::strcpy(buffer, "gpu.Format");
  EXPECT_EQ(table->Insert(static_cast<const char*>(buffer)), std::make_pair(uint64_t{1}, false));
  std::strcpy(buffer, "gpu.Formats");  // the cached name and more
  EXPECT_EQ(table->Insert(static_cast<const char*>(buffer)), std::make_pair(uint64_t{4}, true));
  buffer[10] = '\0';  // back to the name before
  EXPECT_EQ(table->Insert(static_cast<const char*>(buffer)), std::make_pair(uint64_t{1}, false));
  buffer[9] = '\0';  // a prefix of it
  EXPECT_EQ(table->Insert(static_cast<const char*>(buffer)), std::make_pair(uint64_t{5}, true));
  interning.TakeInternedData();  // the table's own inserts write no entries

  // A new sequence forgets the ids: the next name starts again at 1 and is written again.
  interning.ClearInterning();
  HeapBufferedMessage message;
  TraceArgWriter writer{message.get(), &context};
  BeginTraceArgTypedValue(&writer, "gpu.Usage");
  EXPECT_EQ(testing::DecodeRaw(message.SerializeAsArray()).value_or("refused"), "13: 1\n14: \"\"\n");
  EXPECT_EQ(testing::DecodeRaw(interning.TakeInternedData()).value_or("refused"),
            "27 {\n  1: 1\n  2: \"gpu.Usage\"\n}\n");
}

TEST(TraceArgWriterTest, SlotsServeOneFieldEachAndRunOut) {
  TraceInterningState interning;
  TraceInterningTable* types = FindInterningTable(interning);
  EXPECT_EQ(FindInterningTable(interning, 27), types);
  EXPECT_NE(FindInterningTable(interning, 3), types);
  EXPECT_DEATH(
      {
        TraceInterningState full;
        for (uint64_t field = 100; field < 100 + TraceInterningState::kSlotCount; ++field)
          FindInterningTable(full, field);
        FindInterningTable(full);
      },
      "interning slots are taken");
}

TEST(TraceArgWriterTest, ArgumentWithoutInterningWritesItsName) {
  HeapBufferedMessage event;
  TraceEventRecord record{0, event.get(), nullptr};
  TraceArgWriter writer = BeginTraceArgWriter(record, "size");
  WriteTraceArgUint(&writer, 3);
  EXPECT_EQ(testing::DecodeRaw(event.SerializeAsArray()).value_or("refused"),
            "4 {\n  10: \"size\"\n  3: 3\n}\n");
}

// An argument begun in place that is written after a sibling was begun (which the writers do not
// allow) is left out, and the trace stays whole.
TEST(TraceArgWriterTest, ArgumentWrittenAfterASiblingIsLeftOut) {
  EventFixture f;
  f.event->AppendVarIntField(10, 3);  // the event's buffer has room: the arguments go in place
  TraceArgWriter first = f.Arg("first");
  WriteTraceArgUint(&first, 1);
  TraceArgWriter second = f.Arg("second");
  WriteTraceArgUint(&first, 2);  // too late: the second argument was begun
  TraceArgDictionaryWriter late;
  BeginTraceArgDictionary(&first, &late);
  TraceArgWriter entry = AddTraceArgDictionaryEntry(&late, "entry");
  WriteTraceArgBool(&entry, true);
  WriteTraceArgString(&second, "kept");
  EXPECT_EQ(testing::DecodeRaw(f.event.SerializeAsArray()).value_or("refused"),
            "10: 3\n4 {\n  1: 1\n  3: 1\n}\n4 {\n  1: 2\n  6: \"kept\"\n}\n");
}

TEST(TraceArgWriterTest, ReadOnlyNamesAreKnownByAddress) {
  static const char kName[] = "net.Request";
  EXPECT_TRUE(IsInReadOnlyImage("a literal", 10));
  EXPECT_TRUE(IsInReadOnlyImage(kName, sizeof(kName)));
  const std::string heap(40, 'h');
  char stack[8] = "stack";
  EXPECT_FALSE(IsInReadOnlyImage(heap.c_str(), heap.size() + 1));
  EXPECT_FALSE(IsInReadOnlyImage(stack, sizeof(stack)));
  EXPECT_FALSE(IsInReadOnlyImage(nullptr, 1));
}

// Argument names are known by address only when their text cannot change: a buffer reused for
// another name gets that name's id, and after the interning starts again no id of before is given.
TEST(TraceArgWriterTest, ArgNameIdsByAddressHoldForLiteralsOnly) {
  TraceInterningState state;
  EXPECT_EQ(InternTraceArgName(&state, "bytes"), 1u);
  EXPECT_EQ(InternTraceArgName(&state, "bytes"), 1u);
  char reused[8] = "first";
  EXPECT_EQ(InternTraceArgName(&state, reused), 2u);
  std::strcpy(reused, "second");
  EXPECT_EQ(InternTraceArgName(&state, reused), 3u);
  std::strcpy(reused, "bytes");
  EXPECT_EQ(InternTraceArgName(&state, reused), 1u);
  std::strcpy(reused, "first");
  EXPECT_EQ(InternTraceArgName(&state, reused), 2u);
  EXPECT_EQ(testing::DecodeRaw(state.TakeInternedData()).value_or("refused"),
            "3 {\n  1: 1\n  2: \"bytes\"\n}\n3 {\n  1: 2\n  2: \"first\"\n}\n3 {\n  1: 3\n  2: \"second\"\n}\n");

  state.ClearInterning();
  EXPECT_EQ(InternTraceArgName(&state, "state"), 1u);
  EXPECT_EQ(InternTraceArgName(&state, "bytes"), 2u);
  EXPECT_EQ(testing::DecodeRaw(state.TakeInternedData()).value_or("refused"),
            "3 {\n  1: 1\n  2: \"state\"\n}\n3 {\n  1: 2\n  2: \"bytes\"\n}\n");
}

// Literal names whose addresses fall in one set of the caches (one pair in 64 does, the addresses
// moving with where the program is loaded) are kept side by side: neither evicts the other, which
// would send both back to the table's map and its text hash at every use.
TEST(TraceArgWriterTest, LiteralNamesSharingACacheSetAreBothKept) {
  // 100 names in read-only memory, "n00" to "n99": two of them share one of the 64 sets.
  static constexpr std::array<char, 400> kNames = [] {
    std::array<char, 400> names{};
    for (size_t i = 0; i < 100; ++i) {
      names[4 * i] = 'n';
      names[4 * i + 1] = static_cast<char>('0' + i / 10);
      names[4 * i + 2] = static_cast<char>('0' + i % 10);
    }
    return names;
  }();
  ASSERT_TRUE(IsInReadOnlyImage(kNames.data(), kNames.size()));
  const char* first = nullptr;
  const char* second = nullptr;
  for (size_t i = 0; i < 100 && !second; ++i) {
    for (size_t j = 0; j < i && !second; ++j) {
      if (TraceInterningTable::CacheSlot(&kNames[4 * i]) == TraceInterningTable::CacheSlot(&kNames[4 * j])) {
        first = &kNames[4 * j];
        second = &kNames[4 * i];
      }
    }
  }
  ASSERT_NE(second, nullptr);

  TraceInterningTable table;
  EXPECT_EQ(table.Insert(first), std::make_pair(uint64_t{1}, true));
  EXPECT_EQ(table.Insert(second), std::make_pair(uint64_t{2}, true));
  EXPECT_TRUE(table.IsReadOnlyName(first));
  EXPECT_TRUE(table.IsReadOnlyName(second));
  EXPECT_EQ(table.Insert(first), std::make_pair(uint64_t{1}, false));

  TraceInterningState state;
  EXPECT_EQ(InternTraceArgName(&state, first), 1u);
  EXPECT_EQ(InternTraceArgName(&state, second), 2u);
  EXPECT_EQ(state.FindArgNameId(first), 1u);
  EXPECT_EQ(state.FindArgNameId(second), 2u);
  EXPECT_EQ(InternTraceArgName(&state, first), 1u);
  EXPECT_EQ(testing::DecodeRaw(state.TakeInternedData()).value_or("refused"),
            "3 {\n  1: 1\n  2: \"" + std::string(first) + "\"\n}\n3 {\n  1: 2\n  2: \"" + std::string(second) +
                "\"\n}\n");
  state.ClearInterning();
  EXPECT_EQ(state.FindArgNameId(first), std::nullopt);
  EXPECT_EQ(state.FindArgNameId(second), std::nullopt);
}

// Arguments through a field writer take the one-word form for the first 127 names (one-byte ids)
// and nested fields past them, and their length in one byte up to a string of 123 bytes: the bytes
// are those of the argument writers either way, for every kind of value, at 300 names. Each name is
// written twice in a row: its first look-up caches its id, the second finds it there (a one-byte id
// as the runs take it, a larger one as it is).
TEST(TraceArgWriterTest, FieldArgumentsWriteTheBytesOfTheArgumentWriters) {
  // Names in read-only memory, as string literals are.
  static constexpr auto kNames = [] {
    std::array<std::array<char, 8>, 300> names{};
    for (size_t n = 0; n < names.size(); ++n) {
      names[n][0] = 'n';
      names[n][1] = static_cast<char>('0' + n / 100);
      names[n][2] = static_cast<char>('0' + n / 10 % 10);
      names[n][3] = static_cast<char>('0' + n % 10);
    }
    return names;
  }();
  ASSERT_TRUE(IsInReadOnlyImage(kNames.data(), sizeof(kNames)));
  const std::string text(200, 't');
  struct Value {
    const char* kind;
    uint64_t number;
  };
  const Value kValues[] = {{"uint", 0},          {"uint", 127},         {"uint", 128},
                           {"uint", ~0ull},      {"int", ~0ull},        {"bool", 1},
                           {"pointer", 1ull << 56}, {"string", 0},      {"string", 123},
                           {"string", 124},      {"string", 200},       {"null", 0}};
  EventFixture expected;
  struct {
    HeapBufferedMessage event{65536, 65536};  // room for every argument in place
    TraceInterningState interning;
    TraceEventContext context{&interning};
  } actual;
  // A field first: the message has its first buffer then.
  expected.event->AppendTinyVarIntField(9, 1);
  actual.event->AppendTinyVarIntField(9, 1);
  {
    proto::ProtoFieldWriter fields(actual.event.get());
    for (size_t write = 0; write < 2 * kNames.size(); ++write) {
      const size_t n = write / 2;
      const char* const name = kNames[n].data();
      const Value& value = kValues[n % std::size(kValues)];
      TraceArgWriter arg = expected.Arg(name);
      const std::string_view string(text.data(), value.number);
      switch (value.kind[0] + value.kind[1]) {
        case 'u' + 'i':
          WriteTraceArgUint(&arg, value.number);
          AddTraceArgUint(&fields, &actual.context, name, value.number);
          break;
        case 'i' + 'n':
          WriteTraceArgInt(&arg, static_cast<int64_t>(value.number));
          AddTraceArgInt(&fields, &actual.context, name, static_cast<int64_t>(value.number));
          break;
        case 'b' + 'o':
          WriteTraceArgBool(&arg, value.number != 0);
          AddTraceArgBool(&fields, &actual.context, name, value.number != 0);
          break;
        case 'p' + 'o':
          WriteTraceArgPointer(&arg, value.number);
          AddTraceArgPointer(&fields, &actual.context, name, value.number);
          break;
        case 's' + 't':
          WriteTraceArgString(&arg, string);
          AddTraceArgString(&fields, &actual.context, name, string);
          break;
        default:
          WriteTraceArgCString(&arg, nullptr);
          AddTraceArgCString(&fields, &actual.context, name, nullptr);
          break;
      }
    }
    EXPECT_TRUE(fields.in_place());
  }
  EXPECT_EQ(actual.event.SerializeAsArray(), expected.event.SerializeAsArray());
  EXPECT_EQ(actual.interning.TakeInternedData(), expected.interning.TakeInternedData());
}

TEST(TraceArgWriterTest, IdRecordAndKeyedNames) {
  HeapBufferedMessage both;
  WriteIdRecord({5, 9}, both.get());
  EXPECT_EQ(both.SerializeAsArray(), (Bytes{0x08, 0x05, 0x10, 0x09}));
  HeapBufferedMessage first_only;
  WriteIdRecord({5, 0}, first_only.get());
  EXPECT_EQ(first_only.SerializeAsArray(), (Bytes{0x08, 0x05}));

  InitKeyedNameRegistry();
  uint64_t random_id = GetKeyedNameRegistryRandomId();
  InitKeyedNameRegistry();
  EXPECT_EQ(GetKeyedNameRegistryRandomId(), random_id);  // made once per process

  RegisterKeyedName(0x51, "MediaWorker");
  HeapBufferedMessage packet;
  EXPECT_FALSE(WriteUnnamedIdRecord({0x51, 0}, packet.get()));
  EXPECT_TRUE(WriteUnnamedIdRecord({0x52, 3}, packet.get()));
  EXPECT_EQ(testing::DecodeRaw(packet.SerializeAsArray()).value_or("refused"),
            "60 {\n  1: 82\n  2: 3\n}\n");
  EXPECT_EQ(LookupKeyedName(0x51).value_or(""), "MediaWorker");
  EXPECT_FALSE(LookupKeyedName(0x52).has_value());
}

}  // namespace
}  // namespace tracing
