/*
 * Builds DNS records from hand-written wire bytes, feeds them to a MulticastRecordCache and checks
 * what updates report, when records run out and what lookups return. The helpers form a chain: A
 * and Ptr supply type and data to Record, which writes the bytes and parses them back, so the
 * cache receives records made by the real parser. No clock is read: creation times and the "now"
 * of lookups and cleanups are passed in, mostly as offsets from kT, which lets the tests probe
 * exact expiry moments.
 */
#include "net/dns/multicast_record_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base/big_endian.h"
#include "net/dns/dns_names.h"

namespace net::dns {
namespace {

using namespace std::string_literals;

const base::Time kT = base::Time::FromUnixMicros(1'700'000'000'000'000);

// One record of a multicast response, read back from its wire form.
std::unique_ptr<const ParsedRecord> Record(const std::string& name, uint16_t type, uint32_t ttl,
                                           const std::string& data, base::Time created = kT, uint16_t klass = 1) {
  // Twelve zero bytes stand in for the DNS message header; the reader below starts at offset 12
  // and expects one record there.
  std::string bytes = std::string(12, '\0') + *DottedNameToWire(name);
  AppendU16(&bytes, type);
  AppendU16(&bytes, klass);
  AppendU32(&bytes, ttl);
  AppendU16(&bytes, static_cast<uint16_t>(data.size()));
  bytes += data;
  RecordReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 12, 1);
  std::unique_ptr<ParsedRecord> record = ParsedRecord::Create(&reader, created);
  // ASSERT_TRUE needs a function returning void, so a failed parse is reported here and the null
  // pointer still goes back to the caller. Expirations dereferences it directly.
  EXPECT_TRUE(record) << name;
  return record;
}
// The address is four raw bytes, not dotted text: "\1\2\3\4" is 1.2.3.4. One with a zero byte
// needs the s suffix, since conversion from a plain literal stops at the first NUL.
std::unique_ptr<const ParsedRecord> A(const std::string& name, const std::string& address, uint32_t ttl = 120,
                                      base::Time created = kT, uint16_t klass = 1) {
  return Record(name, 1, ttl, address, created, klass);
}
std::unique_ptr<const ParsedRecord> Ptr(const std::string& name, const std::string& target, uint32_t ttl = 120) {
  return Record(name, 12, ttl, *DottedNameToWire(target));
}

// Flattens the result to "name/type" strings in the order the cache gave them, so a test can
// compare order and content at once. Type 0 asks for all types of the name.
std::vector<std::string> Found(const MulticastRecordCache& cache, uint32_t type, const std::string& name,
                               base::Time now) {
  std::vector<const ParsedRecord*> records;
  cache.FindRecords(type, name, &records, now);
  std::vector<std::string> out;
  for (const ParsedRecord* record : records) out.push_back(record->name() + "/" + std::to_string(record->type()));
  return out;
}

TEST(MulticastRecordCacheTest, Expirations) {
  EXPECT_EQ(MulticastRecordExpiration(*A("a.local", "\1\2\3\4", 120)), kT + base::Seconds(120));
  EXPECT_EQ(MulticastRecordExpiration(*A("a.local", "\1\2\3\4", 0)), kT + base::Seconds(1)) << "a goodbye";
  // Five units below the largest time, so adding 120 seconds would overflow the 64-bit value; the
  // sum has to stop at the maximum.
  const base::Time late = base::Time::FromInternalValue(std::numeric_limits<int64_t>::max() - 5);
  EXPECT_EQ(MulticastRecordExpiration(*A("a.local", "\1\2\3\4", 120, late)).ToInternalValue(),
            std::numeric_limits<int64_t>::max())
      << "saturated";
}

TEST(MulticastRecordCacheTest, UpdateKindsGoodbyesAndCleanup) {
  MulticastRecordCache cache;
  // The updates below depend on their order, because each one is judged against what the earlier
  // ones left in the cache.
  EXPECT_EQ(cache.UpdateRecord(A("printer.local", "\300\250\0\1"s)), kMulticastRecordAdded);
  EXPECT_EQ(cache.UpdateRecord(A("printer.local", "\300\250\0\1"s)), kMulticastRecordUnchanged);
  EXPECT_EQ(cache.UpdateRecord(A("printer.local", "\300\250\0\1"s, 120, kT, 0x8001)), kMulticastRecordUnchanged)
      << "the cache-flush bit is not a change";
  EXPECT_EQ(cache.UpdateRecord(A("Printer.LOCAL", "\300\250\0\1"s)), kMulticastRecordChanged)
      << "the name as written differs";
  EXPECT_EQ(cache.size(), 1u) << "names differing in case share an entry";
  EXPECT_EQ(cache.UpdateRecord(A("printer.local", "\300\250\0\2"s)), kMulticastRecordChanged);
  EXPECT_EQ(cache.NextExpiration(), kT + base::Seconds(120));
  EXPECT_EQ(cache.UpdateRecord(A("unknown.local", "\1\1\1\1", 0)), kMulticastRecordUnchanged);
  EXPECT_EQ(cache.LookupKey({1, "unknown.local", ""}), nullptr) << "a goodbye for nothing stores nothing";

  // A goodbye leaves the record a second of life; the cleanup then removes it and tells of it.
  const base::Time later = kT + base::Seconds(10);
  // Name and data match the record held, so the answer is "unchanged", yet the expiry moves from
  // kT + 120 s to kT + 11 s.
  EXPECT_EQ(cache.UpdateRecord(A("printer.local", "\300\250\0\2"s, 0, later)), kMulticastRecordUnchanged);
  EXPECT_EQ(cache.NextExpiration(), later + base::Seconds(1));
  std::vector<std::string> removed;
  auto tell = base::BindRepeating([](std::vector<std::string>* out, const ParsedRecord* r) { out->push_back(r->name()); },
                                  &removed);
  cache.CleanupRecords(later + base::Milliseconds(999), tell);
  EXPECT_TRUE(removed.empty());
  // The bound is inclusive: a record whose expiration equals the time given is removed, while one
  // millisecond earlier it was kept.
  cache.CleanupRecords(later + base::Seconds(1), tell);
  EXPECT_EQ(removed, std::vector<std::string>{"printer.local"});
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.NextExpiration());
}

TEST(MulticastRecordCacheTest, KeysAndLookups) {
  MulticastRecordCache cache;
  // PTR records with the same name but different targets live side by side, whereas a second A
  // record replaces the first.
  cache.UpdateRecord(Ptr("_http._tcp.local", "one._http._tcp.local"));
  cache.UpdateRecord(Ptr("_http._tcp.local", "two._http._tcp.local"));
  cache.UpdateRecord(A("host.local", "\1\1\1\1"));
  EXPECT_EQ(cache.UpdateRecord(A("host.local", "\2\2\2\2")), kMulticastRecordChanged) << "one A record per name";
  cache.UpdateRecord(Record("host.local", 16, 120, "\3txt"s));
  // The TTL of 5 makes this the one record that has run out at kT + 5 s, in the lookup further
  // down.
  cache.UpdateRecord(Record("host.local", 28, 5, std::string(16, '\1')));
  cache.UpdateRecord(A("host.local.other", "\3\3\3\3"));
  // Two PTR records, three types for host.local and one A record for the longer name.
  EXPECT_EQ(cache.size(), 6u);
  EXPECT_EQ(Found(cache, 12, "_HTTP._tcp.local", kT), (std::vector<std::string>{"_http._tcp.local/12",
                                                                                "_http._tcp.local/12"}));
  EXPECT_EQ(Found(cache, 0, "HOST.local", kT),
            (std::vector<std::string>{"host.local/1", "host.local/16", "host.local/28"}))
      << "every type of the name, in key order, not a longer name";
  EXPECT_EQ(Found(cache, 0, "host.local", kT + base::Seconds(5)),
            (std::vector<std::string>{"host.local/1", "host.local/16"}))
      << "an expired record is skipped";
  EXPECT_EQ(cache.size(), 6u) << "and not removed";

  const ParsedRecord* held = cache.LookupKey({1, "host.local", ""});
  ASSERT_TRUE(held);
  // Equal in key and content to the record held, but another object: removal goes by identity, not
  // by equality.
  std::unique_ptr<const ParsedRecord> same_key = A("host.local", "\2\2\2\2");
  EXPECT_FALSE(cache.RemoveRecord(same_key.get())) << "only the record held";
  // Ownership passes to the returned pointer, a temporary that dies with this statement, so `held`
  // must not be dereferenced afterwards.
  EXPECT_EQ(cache.RemoveRecord(held).get(), held);
  EXPECT_EQ(cache.LookupKey({1, "host.local", ""}), nullptr);
}

TEST(MulticastRecordCacheTest, AnOverfilledCacheIsEmptiedWhole) {
  MulticastRecordCache cache;
  // The inclusive bound stores 100,001 records. With a TTL of an hour none has expired at kT, so
  // the cleanup below can remove them for the overfill alone.
  for (int i = 0; i <= 100000; ++i) cache.UpdateRecord(A("h" + std::to_string(i) + ".local", "\1\1\1\1", 3600));
  EXPECT_TRUE(cache.IsOverfilled());
  size_t told = 0;
  cache.CleanupRecords(kT, base::BindRepeating([](size_t* n, const ParsedRecord*) { ++*n; }, &told));
  EXPECT_EQ(told, 100001u);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace net::dns
