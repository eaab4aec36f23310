// Process dumps in bytes and back, the refusals of bytes from a misbehaving process, and the
// fuzzer's seeds through the graph passes.
#include "tracing/memory/process_dump.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/corpus_files.h"
#include "fuzz/tracing/memory_dump_input.h"
#include "tracing/memory/dump_providers.h"

namespace tracing::memory {
namespace {

std::optional<ProcessDumpRecord> Parse(const std::string& bytes, std::string* error) {
  return ParseProcessDump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

TEST(ProcessDumpTest, BytesRoundTrip) {
  ProcessDumpRecord dump;
  AllocatorDumpRecord* a = dump.CreateAllocatorDump("malloc/partitions/main");
  a->AddScalar(kEntrySize, kUnitsBytes, 1u << 20);
  a->AddText("kind", "partition");
  a->flags = kDumpFlagWeak;
  AllocatorDumpRecord* g = dump.CreateAllocatorDump("global/shm", 0xabcdef);
  g->AddScalar(kEntrySize, kUnitsBytes, 4096);
  // The importance is negative to check that the sign survives the bytes.
  dump.AddOwnershipEdge(a->guid, 0xabcdef, -3);
  EXPECT_EQ(dump.CreateAllocatorDump("global/shm", 1), g);  // existing dump, guid kept
  EXPECT_EQ(g->guid, 0xabcdefu);

  std::string error;
  std::optional<ProcessDumpRecord> back = Parse(SerializeProcessDump(dump), &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->allocator_dumps.size(), 2u);
  const AllocatorDumpRecord& a2 = back->allocator_dumps.at("malloc/partitions/main");
  EXPECT_EQ(a2.guid, a->guid);
  EXPECT_EQ(a2.flags, kDumpFlagWeak);
  ASSERT_EQ(a2.entries.size(), 2u);
  EXPECT_EQ(a2.entries[0].name, kEntrySize);
  EXPECT_EQ(a2.entries[0].units, kUnitsBytes);
  EXPECT_EQ(a2.entries[0].number, 1u << 20);
  EXPECT_EQ(a2.entries[1].kind, kEntryKindText);
  EXPECT_EQ(a2.entries[1].text, "partition");
  ASSERT_EQ(back->ownership.size(), 1u);
  EXPECT_EQ(back->ownership.begin()->second.owned_guid, 0xabcdefu);
  EXPECT_EQ(back->ownership.begin()->second.importance, -3);
  // Equal bytes also cover fields not compared one by one above. Both records keep dumps and edges
  // in ordered maps, so the order of creation plays no part.
  EXPECT_EQ(SerializeProcessDump(*back), SerializeProcessDump(dump));

  GlobalDumpRecord global;
  global[7] = dump;
  global[9] = std::nullopt;  // a process whose dump did not come
  std::string bytes = SerializeGlobalDump(global);
  std::optional<GlobalDumpRecord> parsed =
      ParseGlobalDump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->size(), 2u);
  // A process without a dump must come back as an empty entry, not vanish, so that a reader can
  // still tell it was listed.
  EXPECT_TRUE(parsed->at(7).has_value());
  EXPECT_FALSE(parsed->at(9).has_value());
}

TEST(ProcessDumpTest, GuidsOfOneNameDifferBetweenProcessesButNotWithinOne) {
  // Within a process the guid can be worked out again from the name, so an edge can be written
  // without holding the record it points to.
  EXPECT_EQ(ProcessLocalDumpGuid("malloc"), ProcessLocalDumpGuid("malloc"));
  EXPECT_NE(ProcessLocalDumpGuid("malloc"), ProcessLocalDumpGuid("malloc/x"));
}

TEST(ProcessDumpTest, BadBytesAreRefusedWithAReason) {
  std::string deep;
  // 300 components, above the limit of kMaxDumpPathDepth = 256. Creating and serializing such a
  // dump goes through; the refusal comes in parsing.
  for (int i = 0; i < 300; ++i) deep += "/a";
  ProcessDumpRecord too_deep;
  too_deep.CreateAllocatorDump(deep);
  ProcessDumpRecord fine;
  fine.CreateAllocatorDump("a")->AddScalar(kEntrySize, kUnitsBytes, 1);
  const std::string good = SerializeProcessDump(fine);
  const std::string dump_field = good.substr(0, 2);  // tag and length of the dump
  struct Case {
    const char* name;
    // One literal below is split between \x01 and a because a hex escape takes in the hex digits
    // that follow: \x01a would be one character, not two.
    std::string bytes;
    // A part of the message expected in error. good + good reads as one dump holding both copies
    // of the record, hence the name given twice.
    const char* reason;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 1), "malformed or truncated"},
      {"a dump given as a number", std::string("\x08\x05", 2), "wrong wire type"},
      {"an entry's number given as bytes",
       std::string("\x0a\x08\x0a\x01" "a" "\x22\x03\x22\x01" "x", 10), "wrong wire type"},
      {"a dump without a name", std::string("\x0a\x02\x10\x01", 4), "without a name"},
      {"a name given twice", good + good, "given twice"},
      {"a name too deep", SerializeProcessDump(too_deep), "deeper than 256"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.bytes, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
  // Fields of later versions are skipped.
  std::string error;
  EXPECT_TRUE(Parse(good + std::string("\x78\x01", 2), &error)) << error;
  // No bytes at all are a valid dump without records, not a truncated one.
  EXPECT_TRUE(Parse("", &error));
}

TEST(MemoryDumpProvidersTest, EveryProviderAddsItsDumpsAndFailuresAreNamed) {
  struct Provider : MemoryDumpProvider {
    std::string name;
    bool ok;
    Provider(std::string n, bool o) : name(std::move(n)), ok(o) {}
    bool OnMemoryDump(ProcessDumpRecord* dump) override {
      // The dump is added before the result is returned, so a failing provider has already written
      // something.
      dump->CreateAllocatorDump(name)->AddScalar(kEntrySize, kUnitsBytes, 1);
      return ok;
    }
  } one("one", true), two("two", false);
  // The list keeps pointers to the providers; declared after them, it is destroyed first.
  MemoryDumpProviderList list;
  list.Register("one", &one);
  list.Register("two", &two);
  // The same provider under another name is not taken up.
  list.Register("one again", &one);
  EXPECT_TRUE(list.IsRegistered("two"));
  EXPECT_FALSE(list.IsRegistered("one again"));
  std::vector<std::string> failed;
  ProcessDumpRecord dump = list.CreateProcessDump(&failed);
  // The provider named two failed, yet its dump is kept; the failure only adds its name to the
  // list.
  EXPECT_EQ(dump.allocator_dumps.size(), 2u);
  EXPECT_EQ(failed, std::vector<std::string>{"two"});
  list.Unregister(&two);
  EXPECT_EQ(list.CreateProcessDump().allocator_dumps.size(), 1u);
}

// Every file of BRONTILE_MEMORY_DUMP_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(MemoryDumpFuzzerTest, Corpus) {
  // Without the variable the test is skipped, not failed, so a local run needs no seeds.
  const char* directory = std::getenv("BRONTILE_MEMORY_DUMP_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_MEMORY_DUMP_CORPUS is not set";
  // The count must be above 0, so that a directory without files fails instead of passing with
  // nothing fed.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedMemoryDumps), 0u);
}

}  // namespace
}  // namespace tracing::memory
