/*
 * Exercises storage partition keys in each form they take: text, local-storage text, wire struct,
 * debug text and isolation descriptor. Most text tests read a key and write it back, expecting the
 * same characters, because one key must have exactly one text. Whether cross-site keys can be read
 * or written depends on a feature in the process-wide feature list, so tests that touch it hold a
 * ScopedPartitioning for as long as they use the text functions. The last test does the same for
 * files from a directory named in the environment.
 */
#include "render_common/storage/storage_partition_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/feature_list.h"

namespace render_common {
namespace {

// Switches storage partitioning on or off for the scope.
class ScopedPartitioning {
 public:
  // The list in force is taken out in the initializer, before the body installs the new one, so
  // that it can be put back later.
  explicit ScopedPartitioning(bool enabled) : saved_(base::FeatureList::ClearInstanceForTesting()) {
    base::FeatureList::InitializeInstance(enabled ? kStoragePartitioningFeature.name : "", "");
  }
  // The scope's own list has to go before the saved one returns. Nested scopes unwind in reverse
  // order, each restoring what it found.
  ~ScopedPartitioning() {
    base::FeatureList::ClearInstanceForTesting();
    if (saved_) base::FeatureList::SetInstance(std::move(saved_));
  }

 private:
  // Owns the displaced list; null if none was in force, and then none is restored.
  std::unique_ptr<base::FeatureList> saved_;
};

net::Origin OriginOf(std::string_view text) { return net::Origin::Create(text); }
net::SchemefulSite SiteOf(std::string_view text) { return net::SchemefulSite::FromUrl(text); }

TEST(StoragePartitionKeyTextTest, AcceptedTextsAreWrittenBackAsTheyStand) {
  ScopedPartitioning partitioning(true);
  // After the origin, each "^" is followed by a one-digit tag and then its value. "^112345^267890"
  // is tag 1 with 12345 and tag 2 with 67890, the two halves of a nonce. Tag 0 carries a top-level
  // site and tag 3 the ancestor bit. Tags 4, 5 and 6 together describe an opaque top-level site:
  // its nonce halves and a precursor that may be absent. 18446744073709551615 is the largest
  // 64-bit value, and one half may be 0 if the other is not.
  const char* kTexts[] = {
      "https://a.com/",
      "https://a.com:8443/",
      "https://a.com/^0https://b.com",
      "http://a.com/^0https://b.co.uk",
      "https://a.com/^112345^267890",
      "https://a.com/^10^218446744073709551615",
      "https://sub.a.com/^31",
      "https://a.com/^44^55^6https://b.com",
      "https://a.com/^44^55^6https://b.com:8443",
      "https://a.com/^44^55^6",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    std::optional<StoragePartitionKey> key = DeserializeStoragePartitionKey(text);
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(IsValidStoragePartitionKey(*key));
    // Comparing with the input, not with a second key, is what proves that the text is the only
    // one for this key.
    EXPECT_EQ(SerializeStoragePartitionKey(*key), text);
  }
}

TEST(StoragePartitionKeyTextTest, NonCanonicalAndMalformedTextsAreRefused) {
  ScopedPartitioning partitioning(true);
  // Reading any of these would give a key a second text or invent a value. Tags must come in full
  // and in order: "^11^31" has tag 3 where the second nonce half belongs, "^51" starts with a
  // second half, and "^44^65^6" has tag 6 in the place of tag 5. "^101^22" reads as tag 1 with
  // "01".
  const char* kTexts[] = {
      "https://a.com",                        // no trailing "/"
      "HTTPS://a.com/",                       // not canonical
      "https://a.com/path",                   // not an origin's URL
      "null",                                 // opaque
      "null^31",
      "https://a.com/^101^22",                // leading zero
      "https://a.com/^11^202",
      "https://a.com/^1+1^22",                // plus sign
      "https://a.com/^11^2+2",
      "https://a.com/^11^2-2",
      "https://a.com/^118446744073709551616^21",  // past 64 bits
      "https://a.com/^10^20",                 // a zero nonce is no nonce
      "https://a.com/^44^55^6https://b.com^3",  // four separators
      "https://a.com/^0https://b.com^1^2^3",
      "https://a.com/^30",                    // only the cross-site value is written
      "https://a.com/^32",
      "https://a.com/^311",
      "https://a.com/^0https://a.com",        // the own site takes the ancestor tail
      "https://sub.a.com/^0https://a.com",
      "https://a.com/^0https://sub.b.com",    // not a site's serialisation
      "https://a.com/^0https://b.com/",
      "https://a.com/^0https://b.com^11",
      "https://a.com/^",
      "https://a.com/^1",
      "https://a.com/^^1",
      "https://a.com/^2",
      "https://a.com/^51",
      "https://a.com/^6x",
      "https://a.com/^11",
      "https://a.com/^11^31",
      "https://a.com/^11^22^33",
      "https://a.com/^44^55",
      "https://a.com/^44^65^6",
      "https://a.com/^40^50^6",
      "https://a.com/^44^55^7",
      "https://a.com/^44^55^6https://b.com/",  // precursor not canonical
      "https://a.com/^44^55^6b.com",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DeserializeStoragePartitionKey(text).has_value());
  }
}

TEST(StoragePartitionKeyTextTest, CrossSiteTailsNeedPartitioning) {
  // One text for each tail that makes a key cross-site: the ancestor bit, another site and an
  // opaque site.
  for (const char* text : {"https://a.com/^31", "https://a.com/^0https://b.com", "https://a.com/^44^55^6"}) {
    SCOPED_TRACE(text);
    {
      // The braces end this scope before the next one begins, so the two settings follow each
      // other instead of nesting.
      ScopedPartitioning partitioning(false);
      EXPECT_FALSE(DeserializeStoragePartitionKey(text).has_value());
      // Tells a text that is refused only because partitioning is off from one that is malformed.
      // With partitioning on, the same text is readable and the answer turns to false.
      EXPECT_TRUE(IsPartitionedKeyText(text));
    }
    ScopedPartitioning partitioning(true);
    EXPECT_TRUE(DeserializeStoragePartitionKey(text).has_value());
    EXPECT_FALSE(IsPartitionedKeyText(text));
  }
  // A nonce key does not depend on the switch.
  ScopedPartitioning partitioning(false);
  EXPECT_TRUE(DeserializeStoragePartitionKey("https://a.com/^11^22").has_value());
  // These are false with partitioning off for different reasons: the nonce key and the plain
  // origin are readable anyway, and "^7x" is no valid tail under either setting.
  EXPECT_FALSE(IsPartitionedKeyText("https://a.com/^11^22"));
  EXPECT_FALSE(IsPartitionedKeyText("https://a.com/"));
  EXPECT_FALSE(IsPartitionedKeyText("https://a.com/^7x"));
}

TEST(StoragePartitionKeyTextTest, PartitioningOffWritesOnlyTheOrigin) {
  StoragePartitionKey key;
  {
    // The key has to be read with partitioning on; otherwise the text is refused and there is no
    // value to dereference.
    ScopedPartitioning partitioning(true);
    key = *DeserializeStoragePartitionKey("https://a.com/^0https://b.com");
  }
  ScopedPartitioning partitioning(false);
  // The switch is consulted when writing, not when the key was made. The key still holds b.com,
  // but its text is now that of the plain origin and would read back as a different key.
  EXPECT_EQ(SerializeStoragePartitionKey(key), "https://a.com/");
}

TEST(StoragePartitionKeyTextTest, LocalStorageFormOfAFirstPartyKeyHasNoSlash) {
  ScopedPartitioning partitioning(true);
  // Only first-party keys differ between the two forms, by the final slash. Each reader refuses
  // the other's form, so neither store can hold two texts for one key.
  std::optional<StoragePartitionKey> key = DeserializeKeyForLocalStorage("https://a.com");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->ancestor_bit, kSameSiteAncestors);
  EXPECT_EQ(SerializeKeyForLocalStorage(*key), "https://a.com");
  // The general form of the same key is not a local-storage text.
  EXPECT_FALSE(DeserializeKeyForLocalStorage("https://a.com/").has_value());
  // Cross-site keys keep the general form.
  key = DeserializeKeyForLocalStorage("https://a.com/^0https://b.com");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(SerializeKeyForLocalStorage(*key), "https://a.com/^0https://b.com");
}

TEST(StoragePartitionKeyTest, ValidityRules) {
  const net::Origin a = OriginOf("https://a.com");
  const net::SchemefulSite site_a(a);
  const net::SchemefulSite site_b = SiteOf("https://b.com");
  const net::Origin opaque;
  // Derived from the very origin used in the cases. Opaque origins made separately are never
  // equal, so a site from another one would not match.
  const net::SchemefulSite opaque_site(opaque);
  const PartitionNonce nonce{1, 2};
  // What the cases establish: a top-level site other than the origin's own needs ancestor bit 1
  // and the same site in the partitioned field. A first-party key may differ in its partitioned
  // fields, but then the partitioned bit must be 1. An opaque origin needs both bits set. A nonce
  // must not be zero and goes with the origin's own site and bits of 1.
  struct Case {
    const char* name;
    // Field order: origin, top-level site, top-level site if partitioned, nonce, ancestor bit,
    // ancestor bit if partitioned.
    StoragePartitionKey key;
    bool valid;
  } cases[] = {
      {"first party", {a, site_a, site_a, std::nullopt, 0, 0}, true},
      {"first party, other site if partitioned", {a, site_a, site_b, std::nullopt, 0, 1}, true},
      {"cross-site", {a, site_b, site_b, std::nullopt, 1, 1}, true},
      {"cross-site, bit 0", {a, site_b, site_b, std::nullopt, 0, 0}, false},
      {"cross-site, partitioned site differs", {a, site_b, site_a, std::nullopt, 1, 1}, false},
      {"other site if partitioned, bit 0", {a, site_a, site_b, std::nullopt, 0, 0}, false},
      {"opaque origin", {opaque, opaque_site, opaque_site, std::nullopt, 1, 1}, true},
      {"opaque origin, bit 0", {opaque, opaque_site, opaque_site, std::nullopt, 0, 1}, false},
      {"opaque origin, partitioned bit 0", {opaque, opaque_site, opaque_site, std::nullopt, 1, 0}, false},
      {"nonce", {a, site_a, site_a, nonce, 1, 1}, true},
      {"zero nonce", {a, site_a, site_a, PartitionNonce{0, 0}, 1, 1}, false},
      {"nonce, other top-level site", {a, site_b, site_b, nonce, 1, 1}, false},
      {"nonce, bit 0", {a, site_a, site_a, nonce, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidStoragePartitionKey(c.key), c.valid);
    // Starts as a key that occurs in no case, so that a write to it can be noticed.
    StoragePartitionKey out = MakeFirstPartyKey(OriginOf("https://untouched.com"));
    EXPECT_EQ(MakeStoragePartitionKey(c.key.origin, c.key.top_level_site, c.key.top_level_site_if_partitioned,
                                      c.key.nonce, c.key.ancestor_bit, c.key.ancestor_bit_if_partitioned, &out),
              c.valid);
    // The output is assigned only on success; after a refusal it must still hold the untouched
    // origin.
    EXPECT_EQ(out.origin == c.key.origin, c.valid);
  }
}

TEST(StoragePartitionKeyTest, OnlyTheEffectiveFieldsCompare) {
  const net::Origin a = OriginOf("https://a.com");
  // With the last argument false, the foreign site goes only into the partitioned field and the
  // effective site stays a.com. The ASSERT_NE below confirms that the two keys really differ
  // there.
  const StoragePartitionKey first = MakeKeyWithTopLevelSite(a, SiteOf("https://b.com"), 1, false);
  const StoragePartitionKey second = MakeKeyWithTopLevelSite(a, SiteOf("https://c.com"), 1, false);
  ASSERT_NE(first.top_level_site_if_partitioned, second.top_level_site_if_partitioned);
  EXPECT_TRUE(StoragePartitionKeysEqual(first, second));
  // Ordering has to agree with equality. If either key sorted before the other, an ordered map
  // would keep two entries for equal keys.
  EXPECT_FALSE(StoragePartitionKeyLess(first, second));
  EXPECT_FALSE(StoragePartitionKeyLess(second, first));

  const StoragePartitionKey partitioned = MakeKeyWithTopLevelSite(a, SiteOf("https://b.com"), 1, true);
  EXPECT_TRUE(StoragePartitionKeysDiffer(first, partitioned));
  // An absent nonce sorts first; nonces by their unsigned halves.
  StoragePartitionKey low = MakeFirstPartyKey(a);
  StoragePartitionKey high = low;
  low.nonce = PartitionNonce{1, 0xFFFFFFFFFFFFFFFFull};
  // The first halves decide: 1 against 2 to the power 63. A signed comparison would take the
  // latter for a negative number and reverse the order, and the full second half of `low` must not
  // matter.
  high.nonce = PartitionNonce{0x8000000000000000ull, 0};
  EXPECT_TRUE(StoragePartitionKeyLess(MakeFirstPartyKey(a), low));
  EXPECT_TRUE(StoragePartitionKeyLess(low, high));
}

TEST(StoragePartitionKeyTest, IsolationDescriptorFollowsTheAncestorBit) {
  const net::Origin a = OriginOf("https://sub.a.com:8443");
  const StorageIsolationDescriptor same = MakeIsolationDescriptor(MakeFirstPartyKey(a));
  EXPECT_EQ(same.request_kind, 2);
  EXPECT_EQ(same.top_frame_origin, a);
  EXPECT_EQ(same.frame_origin, a);
  ASSERT_TRUE(same.site_for_cookies.has_value());
  EXPECT_EQ(same.site_for_cookies->Serialize(), "https://a.com");

  const StorageIsolationDescriptor cross =
      MakeIsolationDescriptor(MakeKeyWithTopLevelSite(a, SiteOf("https://www.b.com"), 1, true));
  EXPECT_EQ(cross.top_frame_origin.Serialize(), "https://b.com");
  EXPECT_EQ(cross.frame_origin, a);
  EXPECT_FALSE(cross.site_for_cookies.has_value());
}

TEST(StoragePartitionKeyTest, DebugTextAndDumpName) {
  const StoragePartitionKey key = MakeKeyWithTopLevelSite(OriginOf("https://a.com"), SiteOf("https://b.com"), 1, true);
  EXPECT_EQ(DescribeStoragePartitionKey(key),
            "{ origin: https://a.com, top-level site: https://b.com, nonce: <null>, ancestor chain bit: Cross-Site }");
  // Origin, top-level site and bit text are run together, with ":" and "/" turned into "_" and the
  // dot kept. The second argument caps the length: at 20, the 13 characters of "https___a.com"
  // leave room for 7 more, "https__".
  EXPECT_EQ(StoragePartitionKeyDumpName(key, 200), "https___a.comhttps___b.comCross-Site");
  EXPECT_EQ(StoragePartitionKeyDumpName(key, 5), "https");
  EXPECT_EQ(StoragePartitionKeyDumpName(key, 20), "https___a.comhttps__");
}

TEST(StoragePartitionKeyTest, WireFormReadsBackAndRefusesBadFields) {
  ScopedPartitioning partitioning(true);
  for (const char* text : {"https://a.com/^0https://b.com", "https://a.com/^44^55^6https://b.com",
                           "https://a.com/^11^22", "https://a.com/"}) {
    SCOPED_TRACE(text);
    const StoragePartitionKey key = *DeserializeStoragePartitionKey(text);
    StoragePartitionKey read;
    ASSERT_TRUE(ReadStoragePartitionKey(StoragePartitionKeyToWire(key), &read));
    EXPECT_TRUE(StoragePartitionKeysEqual(read, key));
    // The partitioned fields are compared on their own because StoragePartitionKeysEqual looks
    // only at the effective ones.
    EXPECT_EQ(read.top_level_site_if_partitioned, key.top_level_site_if_partitioned);
    EXPECT_EQ(read.ancestor_bit_if_partitioned, key.ancestor_bit_if_partitioned);
  }
  const StoragePartitionKeyWire good = StoragePartitionKeyToWire(*DeserializeStoragePartitionKey("https://a.com/^11^22"));
  StoragePartitionKey out;
  // Each case below starts again from the good struct, so a refusal is due to the one change made
  // to it.
  StoragePartitionKeyWire wire = good;
  wire.nonce = PartitionNonce{0, 0};
  EXPECT_FALSE(ReadStoragePartitionKey(wire, &out));
  wire = good;
  // Both bits get the same value, so it is the range that is wrong and not a disagreement between
  // them.
  wire.ancestor_bit = 2;
  wire.ancestor_bit_if_partitioned = 2;
  EXPECT_FALSE(ReadStoragePartitionKey(wire, &out));
  wire = good;
  wire.top_level_site.reset();
  EXPECT_FALSE(ReadStoragePartitionKey(wire, &out));
  wire = good;
  wire.top_level_site->site.host = "sub.a.com";  // more than a registrable domain
  EXPECT_FALSE(ReadStoragePartitionKey(wire, &out));
  // A missing origin is an opaque one, which this key's other fields do not fit.
  wire = good;
  wire.origin.reset();
  EXPECT_FALSE(ReadStoragePartitionKey(wire, &out));
}

// Every file of BRONTILE_PARTITION_KEY_CORPUS: a key text a line, read with partitioning on; a
// `<file>.out` beside it gets "ok <text written back>" or "refused" a line.
TEST(StoragePartitionKeyCorpusTest, EveryFileOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_PARTITION_KEY_CORPUS");
  // An unset or empty variable skips the test instead of failing it, so ordinary runs need no
  // corpus.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_PARTITION_KEY_CORPUS is not set";
  ScopedPartitioning partitioning(true);
  int lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Results are written into the directory being walked. Without the extension check, this run
    // or the next could take them for input.
    if (!entry.is_regular_file() || entry.path().extension() == ".out") continue;
    std::ifstream in(entry.path());
    std::ofstream out(entry.path().string() + ".out");
    // A blank line is a key text like any other and gets its own line of output, which keeps input
    // and output lines in step.
    for (std::string line; std::getline(in, line);) {
      SCOPED_TRACE(entry.path().filename().string() + ": " + line);
      std::optional<StoragePartitionKey> key = DeserializeStoragePartitionKey(line);
      if (key) {
        const std::string written = SerializeStoragePartitionKey(*key);
        // An EXPECT does not stop the loop, so a mismatch is reported and the text actually
        // written still reaches the output file.
        EXPECT_EQ(written, line);
        out << "ok " << written << "\n";
      } else {
        out << "refused\n";
      }
      ++lines;
    }
  }
  // A directory without any input lines fails instead of passing unnoticed.
  EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace render_common
