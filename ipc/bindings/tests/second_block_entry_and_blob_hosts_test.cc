// The entry-list sink, the keyed entry hosts, the channel setup, blob map and byte blob hosts, and
// the text-list map.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/entry_and_blob_values.h"
#include "ipc/bindings/tests/second_block_host_checks.h"

namespace ipc::bindings {
namespace {

// Checks how requests with lists, maps, optional bytes and nested records survive the trip from
// serializer to host, and which ordinal a stub reports when a field cannot be read. A request is
// either serialized from values or built bare by Request with its pointers left null, then patched
// where needed and passed to a stub over a recording host. One-way methods go through Accept;
// methods with a reply go through AcceptWithResponder, and the answer is read from the far end of
// a RawReplyPipe. Call counters and values kept from earlier messages show that a refused message
// did not reach its host.
constexpr uint64_t kPayload = testing::kHostPayload;
using testing::ExpectRefused;
using testing::Follow;
using testing::WireGet;
using testing::WirePut;

// The size counts the 8-byte struct header, so 16 leaves room for one 8-byte field and 24 for two.
// The tests rely on fields they do not write being zero, which reads as a null pointer.
Message Request(uint32_t id, uint32_t size, uint32_t flags) { return testing::HostRequest(id, size, flags); }

// --- entry-list sink ------------------------------------------------------------------------------

class EntrySink : public EntryListSinkDefaults {
 public:
  // The parameter hides the member, hence this->. The count separates an empty list that was
  // delivered from a call that did not happen.
  void SetEntries(ListEntryList entries) override { this->entries = std::move(entries), ++calls; }
  ListEntryList entries;
  int calls = 0;
};

// The first record lacks its first text and the last lacks its second, so a mix-up of the two text
// pointers would show. The null between them checks that positions are kept.
TEST(EntryListSinkTest, NullElementsStayNullAndEachTextIsEngagedByItsPointer) {
  testing::EnsureTestSetUp();
  ListEntryList list;
  list.push_back(std::make_unique<ListEntryRecord>(ListEntryRecord{3, std::nullopt, "second", 7, 8}));
  list.push_back(nullptr);
  list.push_back(std::make_unique<ListEntryRecord>(ListEntryRecord{-1, "first", std::nullopt, 9, 10}));
  Message m(kEntryListSink_SetEntriesId, 0);
  SerializeEntryListSink_SetEntries_Params(&m, list);
  ASSERT_TRUE(EntryListSinkMessageValidator(&m));
  EntrySink sink;
  EntryListSinkStub stub(&sink);
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_EQ(sink.entries.size(), 3u);
  // Both sides are dereferenced because comparing the owners would compare addresses, which differ
  // between the sent and the received record.
  EXPECT_EQ(*sink.entries[0], *list[0]);
  EXPECT_EQ(sink.entries[1], nullptr);
  EXPECT_EQ(*sink.entries[2], *list[2]);

  // A null array is an empty list.
  Message empty = Request(kEntryListSink_SetEntriesId, 16, 0);
  // The sink still holds three entries from the message before, so an empty list here means they
  // were replaced.
  ASSERT_TRUE(stub.Accept(&empty));
  EXPECT_TRUE(sink.entries.empty());
  EXPECT_EQ(sink.calls, 2);
}

TEST(EntryListSinkTest, AFailingFirstTextInstallsTheRecordWithoutItsValuesAndRefusesOrdinalOne) {
  testing::EnsureTestSetUp();
  ListEntryList list;
  list.push_back(std::make_unique<ListEntryRecord>(ListEntryRecord{5, "a", "b", 11, 12}));
  Message m(kEntryListSink_SetEntriesId, 0);
  SerializeEntryListSink_SetEntries_Params(&m, list);
  // Two steps: the pointer at kPayload + 8 leads to the array, and the slot behind the array's
  // 8-byte header leads to its first record.
  const uint64_t record = Follow(m, Follow(m, kPayload + 8) + 8);
  WirePut<uint64_t>(m, record + 16, 0x7ffff000);  // the first text lies past the message

  PayloadReader r(&m);
  std::unique_ptr<ListEntryRecord> owner;
  // The record is installed and its kind read before the texts, and the values come after them.
  // When the first text fails, kind is 5 while both values are still 0 instead of 11 and 12. A
  // caller that gets false must therefore not take a non-null owner for a complete record.
  EXPECT_FALSE(ReadListEntryRecord(r, record, &owner));
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->kind, 5);
  EXPECT_EQ(owner->first_value, 0u);
  EXPECT_EQ(owner->second_value, 0u);

  EntrySink sink;
  EntryListSinkStub stub(&sink);
  ExpectRefused([&] { return stub.Accept(&m); }, kEntryListSinkName, 1);
  EXPECT_EQ(sink.calls, 0);
  // The lookup goes by method id, so it still finds the method for a message whose payload was
  // just refused.
  EXPECT_EQ(EntryListSinkMethodInfo(m), &EntryListSink_SetEntries_StableHash);
  Message unknown(0x12345678, 0);
  EXPECT_EQ(EntryListSinkMethodInfo(unknown), nullptr);
}

// --- keyed entry hosts ----------------------------------------------------------------------------

class KeyedHost : public KeyedEntryHostDefaults {
 public:
  void Submit(KeyedEntry entry, uint64_t value, SubmitCallback callback) override {
    // Copied rather than moved, because the reply below still needs the entry's key and value.
    submitted = entry;
    // The cast keeps the low 32 bits of the value, as the reply field is narrower than the request
    // field.
    std::move(callback).Run(static_cast<uint32_t>(value), KeyedReplyRecord{entry.key + "!", entry.value});
  }
  void Record(EntryRecord entry) override { recorded = std::move(entry), ++records; }
  std::optional<KeyedEntry> submitted;
  EntryRecord recorded;
  int records = 0;
};

// The 24-byte request has a null entry at + 8 and the value 42 at + 16. The null entry is
// delivered as an empty key with value -1 and state 0, so the host answers with 42 and the record
// {"!", -1}.
TEST(KeyedEntryHostTest, ANullEntryArrivesEmptyAndTheReplyCarriesValueAndRecord) {
  testing::EnsureTestSetUp();
  KeyedHost host;
  KeyedEntryHostStub stub(&host);
  Message m = Request(0, 24, kMessageExpectsResponse);
  WirePut<uint64_t>(m, kPayload + 16, 42);
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(KeyedEntryHostInfo())));
  ASSERT_TRUE(host.submitted.has_value());
  EXPECT_EQ(*host.submitted, (KeyedEntry{"", -1, 0}));
  Message reply;
  ASSERT_EQ(Message::ReadFrom(pipe.far_end, &reply, nullptr), core::kOk);
  EXPECT_EQ(reply.method_id(), 0u);
  // 24 is the header, a 4-byte value padded to 8, and the record pointer at + 16.
  EXPECT_EQ(WireGet<uint32_t>(reply, kPayload), 24u);
  EXPECT_EQ(WireGet<uint32_t>(reply, kPayload + 8), 42u);
  PayloadReader r(&reply);
  KeyedReplyRecord record;
  ASSERT_TRUE(ReadKeyedReplyRecord(r, kPayload + 16, &record));
  EXPECT_EQ(record, (KeyedReplyRecord{"!", -1}));

  // A set entry arrives with state 1.
  Message set(0, kMessageExpectsResponse);
  KeyedEntry entry{"key", 9, 1};
  SerializeKeyedEntryHost_Submit_Params(&set, entry, 1);
  testing::RawReplyPipe second;
  ASSERT_TRUE(stub.AcceptWithResponder(&set, second.MakeResponder(KeyedEntryHostInfo())));
  EXPECT_EQ(*host.submitted, entry);
}

TEST(KeyedEntryHostTest, AFailingEntryTextRefusesOrdinalOneAndTheReplyDispatchRefusesItsId) {
  testing::EnsureTestSetUp();
  KeyedHost host;
  KeyedEntryHostStub stub(&host);
  EntryRecord entry{4, "text", 3, 1};
  Message good(1, 0);
  SerializeKeyedEntryHost_Record_Params(&good, entry);
  ASSERT_TRUE(stub.Accept(&good));
  EXPECT_EQ(host.recorded, entry);
  Message m(1, 0);
  SerializeKeyedEntryHost_Record_Params(&m, entry);
  // Within the entry record the first number takes the slot at + 8, so the pointer of its text is
  // at + 16.
  WirePut<uint64_t>(m, Follow(m, kPayload + 8) + 16, 0x7ffff000);
  ExpectRefused([&] { return stub.Accept(&m); }, kKeyedEntryHostName, 1);
  EXPECT_EQ(host.records, 1);
  // Method 1 has no reply, so the dispatch for replies turns it down although the flag asks for
  // one. Just the false return is checked here, not a reported ordinal.
  Message with_reply = Request(1, 16, kMessageExpectsResponse);
  testing::RawReplyPipe pipe;
  EXPECT_FALSE(stub.AcceptWithResponder(&with_reply, pipe.MakeResponder(KeyedEntryHostInfo())));

  // The query host refuses a failing key with ordinal 0 and a failing name with ordinal 1.
  KeyedEntryQueryHostDefaults query;
  KeyedEntryQueryHostStub query_stub(&query);
  Message keyed(0, kMessageExpectsResponse);
  KeyedEntry key{"k", 1, 1};
  SerializeKeyedEntryQueryHost_Submit_Params(&keyed, key, 2);
  // The key text is the first field of the entry struct, directly after its 8-byte header.
  WirePut<uint64_t>(keyed, Follow(keyed, kPayload + 8) + 8, 0x7ffff000);
  testing::RawReplyPipe keyed_pipe;
  ExpectRefused([&] { return query_stub.AcceptWithResponder(&keyed, keyed_pipe.MakeResponder(KeyedEntryQueryHostInfo())); },
                kKeyedEntryQueryHostName, 0);
  Message named = Request(1, 24, kMessageExpectsResponse);
  // The field at + 8 stays zero and must not fail, so the refusal comes from the name at + 16.
  WirePut<uint64_t>(named, kPayload + 16, 0x7ffff000);
  testing::RawReplyPipe named_pipe;
  ExpectRefused([&] { return query_stub.AcceptWithResponder(&named, named_pipe.MakeResponder(KeyedEntryQueryHostInfo())); },
                kKeyedEntryQueryHostName, 1);
}

// --- channel setup and blob map hosts ----------------------------------------------------------------

class BlobHosts : public ChannelSetupHostDefaults, public BlobMapHostDefaults {
 public:
  void SetUpChannel(PendingAssociated, EndpointHandleValue, UnboundReceiver, BlobMapRecordSlot record, bool first,
                    bool second, std::string name, bool third) override {
    this->record = std::move(record);
    flags = {first, second, third};
    this->name = std::move(name);
    ++calls;
  }
  void SetValue(BoxedSignedValue value) override { this->value = value, ++calls; }
  void Put(UnionHolderSlot holder, BlobMapRecordSlot record) override {
    this->holder = std::move(holder);
    this->record = std::move(record);
    ++calls;
  }
  BlobMapRecordSlot record;
  UnionHolderSlot holder;
  std::vector<bool> flags;
  std::string name;
  // Starts at a value other than 0, so that the 0 delivered for a null box can be told from no
  // delivery.
  int64_t value = -5;
  int calls = 0;
};

TEST(BlobMapTest, RepeatedKeysKeepTheFirstAndTheMapArrivesSorted) {
  testing::EnsureTestSetUp();
  const std::vector<uint8_t> x{'x'}, y{'y'};
  UnionHolderSlot holder;
  BlobMapRecordSlot record = std::make_unique<BlobMapRecord>();
  // Reading must turn b:x, a:null, b:y into a:null, b:x. The second b is dropped rather than
  // overwriting the first, and a keeps its missing value instead of getting empty bytes.
  record->map = {{"b", x}, {"a", std::nullopt}, {"b", y}};  // written in this (unsorted) order
  Message m(kBlobMapHost_PutId, 0);
  SerializeBlobMapHost_Put_Params(&m, holder, record);
  ASSERT_TRUE(BlobMapHostMessageValidator(&m));
  BlobHosts hosts;
  BlobMapHostStub stub(&hosts);
  ASSERT_TRUE(stub.Accept(&m));
  ASSERT_NE(hosts.record, nullptr);
  EXPECT_EQ(hosts.record->map, (BlobMap{{"a", std::nullopt}, {"b", x}}));
  EXPECT_EQ(hosts.holder, nullptr);

  // Keys and values of different counts refuse ordinal 1.
  Message uneven(kBlobMapHost_PutId, 0);
  BlobMapRecordSlot two = std::make_unique<BlobMapRecord>(BlobMapRecord{{{"a", x}, {"b", y}}});
  SerializeBlobMapHost_Put_Params(&uneven, holder, two);
  // The record is the second parameter, at + 16, and the map is the first field of the record. In
  // the map struct the keys pointer is at + 8 and the values pointer at + 16.
  const uint64_t map = Follow(uneven, Follow(uneven, kPayload + 16) + 8);
  // An array header is its byte size followed by its element count at + 4. Lowering the count of
  // the values from 2 to 1 leaves two keys for one value.
  WirePut<uint32_t>(uneven, Follow(uneven, map + 16) + 4, 1);
  ExpectRefused([&] { return stub.Accept(&uneven); }, kBlobMapHostName, 1);

  EXPECT_EQ(BlobMapHostMethodInfo(Request(0, 32, 0)), &BlobMapHost_PutWithValue_StableHash);
  EXPECT_EQ(BlobMapHostMethodInfo(Request(1, 24, 0)), &BlobMapHost_Put_StableHash);
  EXPECT_EQ(BlobMapHostMethodInfo(Request(2, 24, 0)), nullptr);
}

TEST(ChannelSetupHostTest, FlagsShareByte32AndANullRecordTravelsAsZero) {
  testing::EnsureTestSetUp();
  // Neither this nor the endpoint below has a live endpoint behind it, because an empty weak_ptr
  // locks to null. The host ignores both parameters, so the ids merely fill their fields.
  PendingAssociated remote(std::weak_ptr<Endpoint>(), 5);
  EndpointHandleValue endpoint(PendingAssociated(std::weak_ptr<Endpoint>(), 7));
  UnboundRemote unused;
  UnboundReceiver receiver;
  ASSERT_TRUE(CreateMessagePipe(&unused, &receiver));
  BlobMapRecordSlot record;
  Message m(kChannelSetupHost_SetUpChannelId, 0);
  SerializeChannelSetupHost_SetUpChannel_Params(&m, remote, endpoint, receiver, record, true, false, "name", true);
  // The three flags take one bit each, from the lowest up: true, false, true gives 1 + 4 = 0x05.
  EXPECT_EQ(WireGet<uint8_t>(m, kPayload + 32), 0x05);
  EXPECT_EQ(WireGet<uint64_t>(m, kPayload + 24), 0u);
  BlobHosts hosts;
  ChannelSetupHostStub stub(&hosts);
  ASSERT_TRUE(stub.Accept(&m));
  EXPECT_EQ(hosts.record, nullptr);
  EXPECT_EQ(hosts.flags, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(hosts.name, "name");

  // A null value box delivers 0.
  Message value = Request(kChannelSetupHost_SetValueId, 16, 0);
  ASSERT_TRUE(stub.Accept(&value));
  EXPECT_EQ(hosts.value, 0);
}

// --- byte blob host -------------------------------------------------------------------------------

class BlobHost : public ByteBlobHostDefaults {
 public:
  void StoreWithExtra(std::vector<uint8_t> first, std::vector<uint8_t>, OptionalByteVector extra, std::string,
                      StoreWithExtraCallback callback) override {
    extras.push_back(std::move(extra));
    std::move(callback).Run(!first.empty());
  }
  void Store(std::vector<uint8_t>, OptionalByteVector, std::string, StoreCallback callback) override {
    std::move(callback).Run(true);
  }
  void List(UnboundRemote, ListCallback callback) override { std::move(callback).Run(ByteBlobEntryList()); }
  std::vector<OptionalByteVector> extras;
};

TEST(ByteBlobHostTest, TheOptionalBytesAreEngagedExactlyByTheirPointer) {
  testing::EnsureTestSetUp();
  BlobHost host;
  ByteBlobHostStub stub(&host);
  // The two cases differ in nothing but the pointer: a missing vector is null on the wire, while
  // an empty one points to an array without elements. Merging them would lose the difference for
  // the host.
  for (const OptionalByteVector& extra : {OptionalByteVector(), OptionalByteVector(std::vector<uint8_t>())}) {
    Message m(kByteBlobHost_StoreWithExtraId, kMessageExpectsResponse);
    SerializeByteBlobHost_StoreWithExtra_Params(&m, {1}, {}, extra, "n");
    // The three byte vectors occupy + 8, + 16 and + 24, so the optional one is the third pointer
    // and the name follows at + 32.
    EXPECT_EQ(WireGet<uint64_t>(m, kPayload + 24) == 0, !extra.has_value());
    ASSERT_TRUE(ByteBlobHostMessageValidator(&m));
    testing::RawReplyPipe pipe;
    ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(ByteBlobHostInfo())));
  }
  EXPECT_EQ(host.extras, (std::vector<OptionalByteVector>{std::nullopt, std::vector<uint8_t>()}));

  // A failing name refuses ordinal 1 without a reply.
  Message bad(kByteBlobHost_StoreWithExtraId, kMessageExpectsResponse);
  SerializeByteBlobHost_StoreWithExtra_Params(&bad, {1}, {2}, std::nullopt, "n");
  WirePut<uint64_t>(bad, kPayload + 32, 0x7ffff000);
  testing::RawReplyPipe pipe;
  ExpectRefused([&] { return stub.AcceptWithResponder(&bad, pipe.MakeResponder(ByteBlobHostInfo())); },
                kByteBlobHostName, 1);
  // A refused request must leave its pipe empty, so this read has to fail.
  Message none;
  EXPECT_NE(Message::ReadFrom(pipe.far_end, &none, nullptr), core::kOk);
}

TEST(ByteBlobHostTest, RepliesCarryTheFlagBitAndAnEmptyListAsAnEmptyArray) {
  testing::EnsureTestSetUp();
  BlobHost host;
  ByteBlobHostStub stub(&host);
  Message store(kByteBlobHost_StoreId, kMessageExpectsResponse | kMessageIsSync);
  SerializeByteBlobHost_Store_Params(&store, {}, std::nullopt, "n");
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&store, pipe.MakeResponder(ByteBlobHostInfo())));
  Message reply;
  ASSERT_EQ(Message::ReadFrom(pipe.far_end, &reply, nullptr), core::kOk);
  EXPECT_EQ(reply.flags(), 6u);
  EXPECT_EQ(reply.method_id(), 2u);
  // The header plus one flag byte padded to 8 makes 16; the flag is the lowest bit of the byte at
  // + 8.
  EXPECT_EQ(WireGet<uint32_t>(reply, kPayload), 16u);
  EXPECT_EQ(WireGet<uint8_t>(reply, kPayload + 8), 0x01);

  UnboundRemote client;
  UnboundReceiver unused;
  ASSERT_TRUE(CreateMessagePipe(&client, &unused));
  Message list(kByteBlobHost_ListId, kMessageExpectsResponse);
  SerializeByteBlobHost_List_Params(&list, client);
  testing::RawReplyPipe list_pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&list, list_pipe.MakeResponder(ByteBlobHostInfo())));
  Message entries;
  ASSERT_EQ(Message::ReadFrom(list_pipe.far_end, &entries, nullptr), core::kOk);
  // An empty list still gets an array of its own: 8 bytes, just the header, with a count of 0. A
  // null pointer would be a different answer.
  const uint64_t array = Follow(entries, kPayload + 8);
  EXPECT_EQ(WireGet<uint32_t>(entries, array), 8u);
  EXPECT_EQ(WireGet<uint32_t>(entries, array + 4), 0u);

  // The one-way id is not one the reply dispatch takes, and ids past 5 have no method.
  Message attach = Request(kByteBlobHost_AttachClientId, 16, kMessageExpectsResponse);
  testing::RawReplyPipe attach_pipe;
  EXPECT_FALSE(stub.AcceptWithResponder(&attach, attach_pipe.MakeResponder(ByteBlobHostInfo())));
  // 40 is the header and four 8-byte pointers: three byte vectors and the name.
  EXPECT_EQ(ByteBlobHostMethodInfo(Request(1, 40, 0)), &ByteBlobHost_StoreWithExtra_StableHash);
  EXPECT_EQ(ByteBlobHostMethodInfo(Request(6, 16, 0)), nullptr);
}

// --- the text-list map ----------------------------------------------------------------------------

TEST(TextListMapTest, AnEarlierKeyGoesFirstAndANullInnerListIsEmpty) {
  // Entries are kept sorted whatever the order of insertion: "a" comes last but lands in front.
  // The second "m" is ignored, so its first list stays.
  TextListMap map;
  EmplaceTextListEntry(&map, "m", {"1"});
  EmplaceTextListEntry(&map, "z", {"2"});
  EmplaceTextListEntry(&map, "a", {"3"});
  EmplaceTextListEntry(&map, "m", {"ignored"});
  EXPECT_EQ(map, (TextListMap{{"a", {"3"}}, {"m", {"1"}}, {"z", {"2"}}}));
  // The keys are a, m, z; the first one not less than "b" is "m", at index 1.
  EXPECT_EQ(TextListMapLowerBound(map, "b"), 1u);

  Message m = Request(0, 16, 0);
  WriteTextListMap({{"b", {"x"}}, {"a", {"y", "z"}}, {"b", {"later"}}}, &m, kPayload + 8);
  const uint64_t at = Follow(m, kPayload + 8);
  // In the map struct the keys pointer is at + 8 and the lists pointer at + 16. In the array of
  // lists one 8 skips the header and the other the first slot, so the list that belongs to "a"
  // becomes null and is read as empty.
  WirePut<uint64_t>(m, Follow(m, at + 16) + 8 + 8, 0);  // the second list is null
  PayloadReader r(&m);
  TextListMap read;
  ASSERT_TRUE(ReadTextListMap(r, kPayload + 8, &read));
  EXPECT_EQ(read, (TextListMap{{"a", {}}, {"b", {"x"}}}));
  // The count in the keys header drops from 3 to 2 while three lists remain, and the reader must
  // reject the mismatch rather than pair up what it can.
  WirePut<uint32_t>(m, Follow(m, at + 8) + 4, 2);  // two keys for three lists
  EXPECT_FALSE(ReadTextListMap(r, kPayload + 8, &read));
}

}  // namespace
}  // namespace ipc::bindings
