/*
 * Checks how user agent metadata is stored as pickle bytes and read back, how records and
 * overrides compare, how text pairs are serialized and how a feature switches metadata on.
 * FullMetadata supplies the filled record that most tests start from. Describe turns a record into
 * text, which is compared with the output of a separate Python reader and written out for corpus
 * files. The Python and corpus tests are skipped unless their environment variables are set.
 */
#include "render_common/user_agent_metadata.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/feature_list.h"
#include "base/pickle.h"

namespace render_common {
namespace {

// Gives every list and text a value, so a field lost or swapped on the way shows up in a
// comparison. The one empty text, the second of the "Other" pair, covers a pair without a value.
UserAgentMetadata FullMetadata() {
  UserAgentMetadata m;
  m.pair_list_1 = {MakeUserAgentTextPair("Brand", "12"), MakeUserAgentTextPair("Other", "")};
  m.pair_list_2 = {MakeUserAgentTextPair("Brand", "12.0.1.2")};
  m.text_1 = "12.0.1.2";
  m.text_2 = "Linux";
  m.text_3 = "6.1";
  m.text_4 = "x86";
  m.text_5 = "model";
  m.flag_1 = true;
  m.text_6 = "64";
  m.flag_2 = true;
  m.text_7 = "form";
  return m;
}

// The stored form's values, one line each in item order; "none" when it holds no metadata.
std::string Describe(const std::optional<UserAgentMetadata>& metadata) {
  if (!metadata) return "none\n";
  const UserAgentMetadata& m = *metadata;
  std::ostringstream out;
  // The record does not carry a version, so the constant is printed. The Python reader prints the
  // number it finds in the bytes, which makes the comparison a check of the stored version too.
  out << kUserAgentMetadataVersion << "\n";
  // Each list is given as its count followed by its pairs, just as it is stored.
  for (const auto* list : {&m.pair_list_1, &m.pair_list_2}) {
    out << list->size() << "\n";
    for (const UserAgentTextPair& pair : *list) out << pair.first << "\t" << pair.second << "\n";
  }
  // The order must stay that of the stored form, with the flags in between the texts, because the
  // Python reader prints items as it meets them.
  out << m.text_1 << "\n" << m.text_2 << "\n" << m.text_3 << "\n" << m.text_4 << "\n"
      << m.text_5 << "\n" << (m.flag_1 ? 1 : 0) << "\n" << m.text_6 << "\n"
      << (m.flag_2 ? 1 : 0) << "\n" << m.text_7 << "\n";
  return out.str();
}

TEST(UserAgentMetadataTest, MarshalThenUnmarshalGivesAnEqualRecord) {
  // No metadata stays no metadata in both directions; it is not stored as an empty record.
  EXPECT_EQ(MarshalUserAgentMetadata(std::nullopt), std::nullopt);
  EXPECT_EQ(UnmarshalUserAgentMetadata(std::nullopt), std::nullopt);
  // The empty record must survive as well, and come back as a present record rather than as none.
  for (const UserAgentMetadata& m : {UserAgentMetadata{}, FullMetadata()}) {
    const std::optional<std::string> bytes = MarshalUserAgentMetadata(m);
    ASSERT_TRUE(bytes);
    const std::optional<UserAgentMetadata> back = UnmarshalUserAgentMetadata(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(UserAgentMetadataEqual(*back, m));
  }
}

TEST(UserAgentMetadataTest, BrokenStoredFormsGiveNoMetadata) {
  const std::string good = *MarshalUserAgentMetadata(FullMetadata());
  // Builds a pickle from scratch through `edit` and copies out its bytes, header included, before
  // the pickle is destroyed. The header is therefore correct and only the items are at fault.
  auto rewrite = [&](auto edit) {
    base::Pickle pickle;
    edit(&pickle);
    return std::string(reinterpret_cast<const char*>(pickle.data()), pickle.size());
  };
  // The version is the first item after the header. Patching it in place leaves the rest valid, so
  // a refusal can come from the version alone.
  auto with_version = [&](int version) {
    std::string bytes = good;
    std::memcpy(bytes.data() + base::Pickle::kHeaderSize, &version, 4);
    return bytes;
  };
  // Cut inside text_7 ("form"): the header still claims the bytes that are there.
  std::string cut = good.substr(0, good.size() - 2);
  // "form" fills four bytes without padding, so dropping two leaves "fo" behind a length that
  // still says 4. Correcting the payload size makes the text itself the failure, while the case
  // with the old header fails on the size.
  const uint32_t cut_payload = static_cast<uint32_t>(cut.size() - base::Pickle::kHeaderSize);
  std::memcpy(cut.data(), &cut_payload, 4);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"version 1", with_version(1)},
      {"version 3", with_version(3)},
      {"cut inside text_7", cut},
      {"cut without fixing the header", good.substr(0, good.size() - 2)},
      {"empty", ""},
      {"huge pair count", rewrite([](base::Pickle* p) {
         // The accepted version comes first, so that reading gets as far as the pair count.
         p->WriteInt32(2);
         // Claims 2147483647 pairs while one follows. The reader has to give up when the data ends
         // and must not rely on the count.
         p->WriteInt32(0x7fffffff);
         p->WriteString("a");
         p->WriteString("b");
       })},
      {"negative pair count", rewrite([](base::Pickle* p) {
         p->WriteInt32(2);
         // A negative count must be refused and not be taken for an empty list or a huge unsigned
         // number.
         p->WriteInt32(-1);
       })},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnmarshalUserAgentMetadata(c.bytes), std::nullopt) << c.what;
  }
  // Items after text_7 are ignored.
  base::Pickle extended = base::Pickle::FromBytes(good.data(), good.size());
  // Writing to the pickle also updates the payload size in its header, so the added text is part
  // of a well-formed pickle.
  extended.WriteString("trailing");
  const std::string extended_bytes(reinterpret_cast<const char*>(extended.data()), extended.size());
  ASSERT_TRUE(UnmarshalUserAgentMetadata(extended_bytes));
  EXPECT_TRUE(UserAgentMetadataEqual(*UnmarshalUserAgentMetadata(extended_bytes), FullMetadata()));
}

TEST(UserAgentMetadataTest, EqualityOfOverrides) {
  // Each variant differs from FullMetadata in one place: the last field, a text inside a pair, and
  // an extra pair after an identical beginning. A comparison that stops early or looks at the
  // shorter list alone would miss one of them.
  UserAgentMetadata changed_text_7 = FullMetadata();
  changed_text_7.text_7 = "other";
  UserAgentMetadata changed_pair = FullMetadata();
  changed_pair.pair_list_2[0].second = "13";
  UserAgentMetadata longer_list = FullMetadata();
  longer_list.pair_list_1.push_back(MakeUserAgentTextPair("x", "y"));
  const struct {
    const char* what;
    UserAgentOverride a, b;
    bool equal;
  } cases[] = {
      {"both bare", {"ua", std::nullopt}, {"ua", std::nullopt}, true},
      {"texts differ", {"ua", std::nullopt}, {"UA", std::nullopt}, false},
      {"empty metadata against none", {"ua", UserAgentMetadata{}}, {"ua", std::nullopt}, false},
      {"none against empty metadata", {"ua", std::nullopt}, {"ua", UserAgentMetadata{}}, false},
      {"equal metadata", {"ua", FullMetadata()}, {"ua", FullMetadata()}, true},
      {"last text differs", {"ua", FullMetadata()}, {"ua", changed_text_7}, false},
      {"a pair differs", {"ua", FullMetadata()}, {"ua", changed_pair}, false},
      {"list lengths differ", {"ua", FullMetadata()}, {"ua", longer_list}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserAgentOverridesEqual(c.a, c.b), c.equal) << c.what;
  }
}

TEST(UserAgentMetadataTest, SerializeTextPairList) {
  // A pair with an empty second text is written without the v parameter, and quotes and
  // backslashes are escaped in both texts.
  EXPECT_EQ(SerializeTextPairList({MakeUserAgentTextPair("Brand", "12"),
                                   MakeUserAgentTextPair("Bare", ""),
                                   MakeUserAgentTextPair("Say \"hi\" \\", "a\"b")}),
            R"("Brand";v="12", "Bare", "Say \"hi\" \\";v="a\"b")");
  // An empty list is a valid result and gives empty text, unlike the failure below.
  EXPECT_EQ(SerializeTextPairList({}), "");
  // A tab cannot appear in a structured header string, so there is no result at all rather than
  // one with the character left out.
  EXPECT_EQ(SerializeTextPairList({MakeUserAgentTextPair("tab\there", "")}), std::nullopt);
}

TEST(UserAgentMetadataTest, MakeUserAgentOverrideFollowsTheFeature) {
  for (bool enabled : {false, true}) {
    // Lives for one pass of the loop; its destructor restores the feature state before the next
    // pass sets the other one.
    base::ScopedFeatureList scoped;
    if (enabled) {
      scoped.InitAndEnableFeature(kUserAgentOverrideMetadata);
    } else {
      scoped.InitAndDisableFeature(kUserAgentOverrideMetadata);
    }
    // An empty user agent gets no metadata even with the feature enabled.
    EXPECT_FALSE(MakeUserAgentOverride("").metadata) << enabled;
    const UserAgentOverride made = MakeUserAgentOverride("Agent/1.0");
    EXPECT_EQ(made.user_agent, "Agent/1.0");
    EXPECT_EQ(made.metadata.has_value(), enabled);
    if (made.metadata) {
      // The feature adds a record that is present but empty; nothing is filled in from the agent
      // text.
      EXPECT_TRUE(UserAgentMetadataEqual(*made.metadata, UserAgentMetadata{}));
    }
  }
}

// A reader written from the stored form's items and the pickle layout alone: 8-byte header
// {payload size, unused}, 32-bit integers, strings as a 32-bit length and bytes padded to 4.
constexpr char kPythonReader[] = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
size = struct.unpack_from('<I', data, 0)[0]
payload = data[8:8 + size]
pos = 0
def i32():
    global pos
    v = struct.unpack_from('<i', payload, pos)[0]
    pos += 4
    return v
def text():
    global pos
    n = i32()
    v = payload[pos:pos + n].decode()
    pos += (n + 3) & ~3
    return v
lines = [str(i32())]
for _ in range(2):
    n = i32()
    lines.append(str(n))
    for _ in range(n):
        lines.append(text() + '\t' + text())
for _ in range(5):
    lines.append(text())
lines.append(str(i32()))
lines.append(text())
lines.append(str(i32()))
lines.append(text())
sys.stdout.write('\n'.join(lines) + '\n')
)PY";

// Marshal and Unmarshal could share a mistake and still agree with each other. Reading the bytes
// with separate code checks the layout itself.
TEST(UserAgentMetadataTest, AnIndependentReaderDecodesOurBytes) {
  const char* python = std::getenv("RENDER_COMMON_PYTHON");
  if (python == nullptr) GTEST_SKIP() << "RENDER_COMMON_PYTHON is not set";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ua_metadata_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "reader.py") << kPythonReader;
  for (const UserAgentMetadata& m : {UserAgentMetadata{}, FullMetadata()}) {
    // The stream is a temporary, so the file is complete and closed before the reader is started.
    std::ofstream(dir / "form.uam", std::ios::binary) << *MarshalUserAgentMetadata(m);
    const std::string command = std::string(python) + " " + (dir / "reader.py").string() + " " +
                                (dir / "form.uam").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
    // A Python exception gives a nonzero exit status. The script prints only at its very end, so
    // the output would then be empty as well.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(output, Describe(m));
  }
  std::filesystem::remove_all(dir);
}

TEST(UserAgentMetadataCorpusTest, EveryStoredFormOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_UA_METADATA_CORPUS");
  if (dir == nullptr) GTEST_SKIP() << "BRONTILE_UA_METADATA_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".uam") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<UserAgentMetadata> m = UnmarshalUserAgentMetadata(bytes);
    // What reads back must write back to a form that reads the same.
    if (m) {
      // Records are compared and not bytes, because a stored file may carry trailing items that
      // reading ignores and writing does not bring back.
      const std::optional<UserAgentMetadata> again =
          UnmarshalUserAgentMetadata(MarshalUserAgentMetadata(m));
      ASSERT_TRUE(again) << entry.path();
      EXPECT_TRUE(UserAgentMetadataEqual(*again, *m)) << entry.path();
    }
    // Also written for files that cannot be read, which then hold "none".
    std::ofstream(entry.path().string() + ".out") << Describe(m);
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace render_common
