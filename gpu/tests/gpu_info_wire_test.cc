/*
 * Writes GPU info, feature, flag and union records into a Message, inspects or damages the bytes
 * by offset, and reads them back to pin down the wire layout and the rules of the readers. The
 * usual path is a sample builder, a serializer, an optional Put at a known offset, then a reader
 * over the same message. A record's start comes from the fragment's offset, which is meaningful
 * only after the serializer has run. Pointer fields hold a distance counted from the field itself,
 * so nested parts are found by adding that distance to the field's position.
 */
#include "gpu/config/gpu_info_wire.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "ipc/bindings/runtime/message.h"

namespace gpu {
namespace {

using ipc::bindings::kMessageHeaderSize;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

// Copies bytes instead of casting the pointer, so the offset needs no alignment for T. Nothing
// checks the range: at + sizeof(T) must lie inside the message. T decides how many bytes are
// overwritten, so callers spell it out, as in Put<uint32_t>, wherever the argument's own type
// could have another width.
template <typename T>
void Put(Message* m, uint64_t at, T v) {
  std::memcpy(m->data() + at, &v, sizeof(T));
}
// The mirror of Put, with the same duty on the caller to stay inside the message.
template <typename T>
T Get(const Message& m, uint64_t at) {
  T v;
  std::memcpy(&v, m.data() + at, sizeof(T));
  return v;
}

// Gives nearly every part of the record a value of its own, so a field that is dropped or swapped
// shows up in a comparison. Tests below depend on details of it: two other devices, one element in
// records_c, levels 1, 2, 3, 0 in the support block and a trailing block of three bytes. Changing
// these means changing the tests that index into them.
GpuInfoRecord SampleInfo() {
  GpuInfoRecord r;
  r.elapsed_time = base::Microseconds(1234);
  r.platform_flag_1 = true;
  r.command_line_flag = true;
  r.platform_flag_9 = true;
  r.platform_flag_10 = false;
  r.reset_notification_strategy = 0x8252;
  r.primary_device.vendor_id = 0x8086;
  r.primary_device.device_id = 0x3e92;
  r.primary_device.subsystem_id = 0x11223344;
  r.primary_device.revision = 7;
  r.primary_device.is_active = true;
  // The negative half checks that the sign survives the trip.
  r.primary_device.adapter_luid = {0x55, -3};
  r.primary_device.driver_vendor = "Mesa";
  r.primary_device.driver_version = "22.3.6";
  r.primary_device.gpu_preference = kGpuPreferenceLowPower;
  GpuDeviceRecord other;
  other.vendor_id = 0x10de;
  other.vendor_text = "NVIDIA";
  other.gpu_preference = kGpuPreferenceHighPerformance;
  // Two entries are needed: one failing case damages the second device, so that the first has
  // already been found good when the read fails.
  r.other_devices = {other, other};
  r.gl_vendor = "Mesa";
  r.gl_renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
  r.gl_version = "OpenGL ES 3.2 Mesa 22.3.6";
  r.shader_version_1 = r.shader_version_2 = "3.20";
  r.gl_platform_text_4 = "four";
  r.gl_implementation = {kGlImplementationEglGles, kGlTranslationSoftware};
  r.diagnostics.values["driver"] = "x";
  r.diagnostics.children["child"].values["k"] = "v";
  r.direct3d_feature_level = 0xb100;
  r.vulkan_version = 0x403000;
  r.support_block = {true, false, 1, 2, 3, 0};
  r.records_a = {{1, 2, 3, 4, 5, true}};
  r.records_b = {{1, 2, 3, 4, 5, 6, 7}};
  r.records_c = {{2, {10, 20}, {30, 40}, {0, 1, 2}}};
  r.platform_count = 3;
  r.extra_info = std::make_unique<GpuExtraInfoBytes>(std::vector<uint8_t>{9, 8, 7});
  return r;
}

// Builds a record the reader accepts in full; FeatureRecordChecks then spoils one property at a
// time. The applied blocklist and workaround lists need at least one entry each, because that test
// overwrites their first element in place.
GpuFeatureInfoRecord SampleFeatures() {
  GpuFeatureInfoRecord f;
  InitGpuFeatureInfoRecord(&f);
  // The modulus keeps codes within 0 to 5, the range the reader accepts. Entry 11, for example,
  // gets 11 % 6 = 5.
  for (int i = 0; i < kGpuFeatureTypeCount; ++i) f.status[i] = static_cast<GpuFeatureStatus>(i % 6);
  f.enabled_workaround_ids = {3, -1, 77};
  f.disabled_extensions = "GL_EXT_a GL_EXT_b";
  f.disabled_webgl_extensions = "WEBGL_x";
  f.applied_blocklist_entries = {0};
  f.applied_workaround_entries = {0};
  // Index 16 is the highest code tried as valid; the checks below show that 17 is refused.
  f.byte_codes = {kByteCodeTable[0], kByteCodeTable[16]};
  return f;
}

// Keeps a message together with the offset of the record inside it, since readers need both.
struct InfoMessage {
  Message message{1, 0};
  uint32_t at = 0;
};
void WriteInfo(const GpuInfoRecord& record, InfoMessage* out) {
  PayloadFragment f{&out->message};
  SerializeGpuInfoRecord(record, &f);
  // The offset is taken from the fragment only now, because serializing is what sets it.
  out->at = static_cast<uint32_t>(f.offset);
}

// Compares two records by serializing both and matching the bytes, so it covers exactly what the
// wire carries. A difference in a field that is not sent goes unnoticed here and needs its own
// expectation.
void ExpectSameInfo(const GpuInfoRecord& a, const GpuInfoRecord& b) {
  Message ma(1, 0), mb(1, 0);
  PayloadFragment fa{&ma}, fb{&mb};
  SerializeGpuInfoRecord(a, &fa);
  SerializeGpuInfoRecord(b, &fb);
  // Must come before memcmp, which reads ma.size() bytes from both buffers. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  ASSERT_EQ(ma.size(), mb.size());
  EXPECT_EQ(std::memcmp(ma.data(), mb.data(), ma.size()), 0);
}

TEST(GpuInfoWireTest, InfoRecordRoundTrip) {
  const GpuInfoRecord sent = SampleInfo();
  InfoMessage m;
  WriteInfo(sent, &m);
  GpuInfoRecord read;
  InitGpuInfoRecord(&read);
  read.platform_flag_6 = true;  // not on the wire: kept
  read.platform_limit = 9;
  // The reader fills an existing record in place, which is why the two values set just above can
  // be checked for survival afterwards.
  ASSERT_TRUE(ReadGpuInfoRecord(PayloadReader(&m.message), m.at, &read));
  EXPECT_TRUE(read.platform_flag_6);
  EXPECT_EQ(read.platform_limit, 9u);
  EXPECT_EQ(read.primary_device.adapter_luid, sent.primary_device.adapter_luid);
  EXPECT_EQ(read.primary_device.subsystem_id, 0x11223344u);
  EXPECT_EQ(read.primary_device.revision, 7u);
  EXPECT_EQ(read.other_devices.size(), 2u);
  EXPECT_EQ(read.diagnostics, sent.diagnostics);
  EXPECT_EQ(read.records_c[0].sub_kinds, (std::vector<uint32_t>{0, 1, 2}));
  ASSERT_TRUE(read.extra_info);
  EXPECT_EQ(read.extra_info->Serialize(), (std::vector<uint8_t>{9, 8, 7}));
  read.platform_flag_6 = false;
  read.platform_limit = 64;
  ExpectSameInfo(read, sent);
}

// Every failing case leaves the target exactly as it was.
TEST(GpuInfoWireTest, FailedInfoReadsLeaveTheTarget) {
  const GpuInfoRecord sent = SampleInfo();
  GpuInfoRecord before;
  // Marks the target with values that differ from the sample, so even a partial overwrite by a
  // failing read changes the bytes that are compared.
  before.gl_vendor = "before";
  before.primary_device.vendor_id = 0x1002;
  const struct {
    const char* name;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*corrupt)(Message*, uint32_t at);
  } cases[] = {
      {"preference 4 on the primary device",
       [](Message* m, uint32_t at) {
         // The primary device pointer sits 24 bytes into the record. If that field is at 100 and
         // holds 300, the device starts at 400 and its preference word is at 472.
         const uint64_t device = at + 24 + Get<uint64_t>(*m, at + 24);
         Put<uint32_t>(m, device + 72, 4);
       }},
      {"preference 4 on another device",
       [](Message* m, uint32_t at) {
         const uint64_t array = at + 32 + Get<uint64_t>(*m, at + 32);
         // An array is an 8-byte header, size then count, followed by 8-byte pointers. Element 0
         // is therefore at array + 8 and element 1, the one damaged here, at array + 16. The
         // failure comes after one good device, so the reader must not have stored that one in the
         // target already.
         const uint64_t device = array + 16 + Get<uint64_t>(*m, array + 16);
         Put<uint32_t>(m, device + 72, 4);
       }},
      {"record C kind 3",
       [](Message* m, uint32_t at) {
         const uint64_t array = at + 200 + Get<uint64_t>(*m, at + 200);
         // The sample holds a single record C, so its pointer is the first one after the array
         // header. Its kind is the word right after the 8-byte struct header; the sample sends 2,
         // and 3 is refused.
         const uint64_t c = array + 8 + Get<uint64_t>(*m, array + 8);
         Put<uint32_t>(m, c + 8, 3);
       }},
      {"string pointer past the message", [](Message* m, uint32_t at) { Put<uint64_t>(m, at + 48, 1u << 30); }},
      {"struct shorter than 224", [](Message* m, uint32_t at) { Put<uint32_t>(m, at, 200); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a message and a target of its own, so the damage of one cannot make the next
    // one fail.
    InfoMessage m;
    WriteInfo(sent, &m);
    c.corrupt(&m.message, m.at);
    GpuInfoRecord target;
    CopyGpuInfoRecord(&target, before);
    EXPECT_FALSE(ReadGpuInfoRecord(PayloadReader(&m.message), m.at, &target));
    ExpectSameInfo(target, before);
  }
}

// A null pointer has two meanings on reading. For a nested struct, such as the primary device or
// the diagnostics tree, the target keeps what it had. For an array or the trailing block, the
// target is emptied. In neither case does the read fail.
TEST(GpuInfoWireTest, NullPointersKeepOrEmpty) {
  GpuInfoRecord sent = SampleInfo();
  sent.extra_info.reset();
  InfoMessage m;
  WriteInfo(sent, &m);
  // A zero distance is the null pointer. The chosen fields are a mix of structs and arrays; the
  // string fields are left alone.
  for (uint32_t field : {8u, 24u, 32u, 144u, 160u, 176u, 184u, 216u}) Put<uint64_t>(&m.message, m.at + field, 0);
  GpuInfoRecord target;
  target.elapsed_time = base::Microseconds(5);
  target.primary_device.vendor_id = 0x1234;
  // The targets are filled beforehand because an empty result would otherwise prove nothing.
  target.other_devices.resize(3);
  target.gl_implementation = {kGlImplementationMock, 0};
  target.diagnostics.values["kept"] = "yes";
  target.support_block.support_level_2 = 3;
  target.records_a.resize(2);
  target.extra_info = std::make_unique<GpuExtraInfoBytes>();
  ASSERT_TRUE(ReadGpuInfoRecord(PayloadReader(&m.message), m.at, &target));
  EXPECT_EQ(target.elapsed_time, base::Microseconds(5));
  EXPECT_EQ(target.primary_device.vendor_id, 0x1234u);
  EXPECT_TRUE(target.other_devices.empty());
  EXPECT_EQ(target.gl_implementation.gl, kGlImplementationMock);
  EXPECT_EQ(target.diagnostics.values.at("kept"), "yes");
  EXPECT_EQ(target.support_block.support_level_2, 3u);
  EXPECT_TRUE(target.records_a.empty());
  EXPECT_FALSE(target.extra_info);
  // Shows that the fields left intact are still read from the message around the null ones.
  EXPECT_EQ(target.gl_vendor, "Mesa");
}

// The offset a pointer field designates, 0 for null.
uint64_t Target(const Message& m, uint64_t field) {
  const uint64_t offset = Get<uint64_t>(m, field);
  // A field at 100 holding 24 designates 124. Zero has to be tested first, or a null pointer would
  // come back as the field's own position.
  return offset == 0 ? 0 : field + offset;
}

TEST(GpuInfoWireTest, WriterLayoutOfAdaptersAndTrailingBlock) {
  GpuInfoRecord sent = SampleInfo();
  sent.other_devices.clear();
  InfoMessage m;
  WriteInfo(sent, &m);
  // No further adapters: an empty array, never a null pointer.
  const uint64_t adapters = Target(m.message, m.at + 32);
  ASSERT_NE(adapters, 0u);
  // An empty array is just its header: a size of 8 bytes and a count of 0.
  EXPECT_EQ(Get<uint32_t>(m.message, adapters), 8u);
  EXPECT_EQ(Get<uint32_t>(m.message, adapters + 4), 0u);
  // The trailing block is there exactly when the record holds one.
  EXPECT_NE(Target(m.message, m.at + 216), 0u);
  sent.extra_info.reset();
  InfoMessage without;
  WriteInfo(sent, &without);
  EXPECT_EQ(Get<uint64_t>(without.message, without.at + 216), 0u);
}

// A preference outside the known values does not stop the writer. It logs one report and sends the
// code for the default, so the receiver gets a record it can read rather than one it would refuse.
TEST(GpuInfoWireTest, UnknownAdapterKindIsReportedAndSentAsTheDefault) {
  GpuInfoRecord sent = SampleInfo();
  sent.primary_device.gpu_preference = static_cast<GpuPreference>(7);
  int reports = 0;
  // Counts reports by looking for the text NOTREACHED in each logged message. The handler holds a
  // reference to the local counter, so it has to be removed before the test ends.
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    if (message.find("NOTREACHED") != std::string_view::npos) ++reports;
    return true;
  });
  InfoMessage m;
  WriteInfo(sent, &m);
  // Removed right after the write, so only messages logged by the serializer are counted.
  base::SetLogMessageHandler(nullptr);
  EXPECT_EQ(reports, 1);
  const uint64_t device = Target(m.message, m.at + 24);
  // Code 1 is what the default preference looks like on the wire, as the read below confirms.
  EXPECT_EQ(Get<uint32_t>(m.message, device + 72), 1u);
  GpuInfoRecord read;
  InitGpuInfoRecord(&read);
  ASSERT_TRUE(ReadGpuInfoRecord(PayloadReader(&m.message), m.at, &read));
  EXPECT_EQ(read.primary_device.gpu_preference, kGpuPreferenceDefault);
}

// Keys of both maps of every level come out ascending whatever order they were added in.
TEST(GpuInfoWireTest, DiagnosticsKeysAscendOnEveryLevel) {
  GpuInfoRecord sent = SampleInfo();
  DiagnosticsTreeNode& tree = sent.diagnostics;
  // Drops the sample's own nodes, which would otherwise add keys to the lists checked below.
  tree = {};
  for (const char* key : {"zeta", "alpha", "mu"}) tree.values[key] = key;
  for (const char* key : {"c", "a", "b"}) tree.children[key].children["leaf"].values["y"] = "1";
  // Added after "y" in the same leaf, so insertion order would give y, x while the expected order
  // is x, y.
  tree.children["a"].children["leaf"].values["x"] = "2";
  InfoMessage m;
  WriteInfo(sent, &m);
  const Message& msg = m.message;
  // Returns the keys of one map of a node in wire order. In a node, the pointer at 8 leads to the
  // values map and the one at 16 to the children map. A map is 24 bytes: header, pointer to the
  // key array at 8, pointer to the value array at 16.
  auto keys = [&](uint64_t node, uint64_t map_field) {
    const uint64_t map = Target(msg, node + map_field);
    // EXPECT and not ASSERT, because the lambda returns a vector and a fatal assertion can only
    // return void.
    EXPECT_EQ(Get<uint32_t>(msg, map), 24u);
    const uint64_t array = Target(msg, map + 8);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < Get<uint32_t>(msg, array + 4); ++i) {
      const uint64_t text = Target(msg, array + 8 + 8 * i);
      // A string is stored as a size, a length at 4 and its characters from 8. The length has to
      // be given, since the text is not read up to a terminator.
      out.emplace_back(reinterpret_cast<const char*>(msg.data() + text + 8), Get<uint32_t>(msg, text + 4));
    }
    return out;
  };
  const uint64_t root = Target(msg, m.at + 160);
  EXPECT_EQ(keys(root, 8), (std::vector<std::string>{"alpha", "mu", "zeta"}));
  EXPECT_EQ(keys(root, 16), (std::vector<std::string>{"a", "b", "c"}));
  // The inner step finds the children map and the outer one its value array, which holds the child
  // nodes in the order of their keys. The first element is thus the node for "a".
  const uint64_t children = Target(msg, Target(msg, root + 16) + 16);
  const uint64_t first_child = Target(msg, children + 8);
  // A node without values still has a map and a key array; the array just has no elements.
  EXPECT_TRUE(keys(first_child, 8).empty());
  const uint64_t grandchildren = Target(msg, Target(msg, first_child + 16) + 16);
  const uint64_t leaf = Target(msg, grandchildren + 8);
  EXPECT_EQ(keys(leaf, 8), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(keys(leaf, 16).empty());
}

// An unknown support level is passed over without failing the read, unlike an unknown device
// preference, which rejects the whole record. Only the bad level keeps the target's earlier value;
// its neighbours are still taken from the message.
TEST(GpuInfoWireTest, SupportLevelAboveThreeIsSkipped) {
  InfoMessage m;
  WriteInfo(SampleInfo(), &m);
  const uint64_t block = m.at + 176 + Get<uint64_t>(m.message, m.at + 176);
  // Level 1 is at block + 12, after the 8-byte header and the flags. The sample sends 1 there, so
  // the 2 expected below can only be the target's own value.
  Put<uint32_t>(&m.message, block + 12, 4);
  GpuInfoRecord target;
  target.support_block.support_level_1 = 2;
  ASSERT_TRUE(ReadGpuInfoRecord(PayloadReader(&m.message), m.at, &target));
  EXPECT_EQ(target.support_block.support_level_1, 2u);
  EXPECT_EQ(target.support_block.support_level_2, 2u);
}

TEST(GpuInfoWireTest, FeatureRecordChecks) {
  const size_t blocklist = BuiltInBlocklistEntryCount();
  const size_t workarounds = BuiltInWorkaroundListEntryCount();
  // Both lists must have entries: index 0 is used by the valid rows, and blocklist - 1 would wrap
  // around if the count were 0.
  ASSERT_GT(blocklist, 0u);
  ASSERT_GT(workarounds, 0u);
  // Each failing row departs from a valid record in one property, so the name of a row also names
  // the cause of its failure. The index rows sit on the boundary: entry count - 1 passes and entry
  // count does not.
  const struct {
    const char* name;
    size_t status_count;
    uint32_t status_code;
    uint32_t blocklist_index;
    uint32_t workaround_index;
    uint32_t byte_code;
    bool ok;
  } cases[] = {
      {"twelve statuses", 12, 5, 0, 0, 0, true},
      {"eleven statuses", 11, 0, 0, 0, 0, false},
      {"thirteen statuses", 13, 0, 0, 0, 0, false},
      {"status code 6", 12, 6, 0, 0, 0, false},
      {"last blocklist entry", 12, 0, static_cast<uint32_t>(blocklist - 1), 0, 0, true},
      {"blocklist index = entry count", 12, 0, static_cast<uint32_t>(blocklist), 0, 0, false},
      {"workaround index = entry count", 12, 0, 0, static_cast<uint32_t>(workarounds), 0, false},
      {"byte code 17", 12, 0, 0, 0, 17, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m(1, 0);
    PayloadFragment f{&m};
    SerializeGpuFeatureInfoRecord(SampleFeatures(), &f);
    const uint32_t at = static_cast<uint32_t>(f.offset);
    // Rewrite the status array with the case's count, the last code being the case's.
    const uint32_t n = static_cast<uint32_t>(c.status_count);
    // The new array goes at the end of the message and the pointer is moved to it, since the old
    // one has no room for 13 entries. For 12 statuses the size is 8 + 4 * 12 = 56 bytes, and the
    // last code lies at 8 + 44 = 52.
    const uint32_t array = m.Allocate(8 + 4 * n);
    Put<uint32_t>(&m, array, 8 + 4 * n);
    Put<uint32_t>(&m, array + 4, n);
    // Only the last status is written. The ones before it stay as Allocate left them, and the rows
    // expected to pass need those to be valid codes.
    Put<uint32_t>(&m, array + 8 + 4 * (n - 1), c.status_code);
    // Stored as the distance from the field at + 8. It is positive because the array was allocated
    // after the record.
    Put<uint64_t>(&m, at + 8, array - (at + 8));
    const uint64_t applied = at + 40 + Get<uint64_t>(m, at + 40);
    Put<uint32_t>(&m, applied + 8, c.blocklist_index);
    const uint64_t applied_w = at + 48 + Get<uint64_t>(m, at + 48);
    Put<uint32_t>(&m, applied_w + 8, c.workaround_index);
    const uint64_t codes = at + 56 + Get<uint64_t>(m, at + 56);
    // Overwrites the first of the sample's two codes. In passing rows this writes 0, which must
    // read back as kByteCodeTable[0] for the byte_codes comparison below to hold.
    Put<uint32_t>(&m, codes + 8, c.byte_code);

    GpuFeatureInfoRecord target;
    InitGpuFeatureInfoRecord(&target);
    target.disabled_extensions = "before";
    EXPECT_EQ(ReadGpuFeatureInfoRecord(PayloadReader(&m), at, &target), c.ok);
    if (c.ok) {
      EXPECT_EQ(target.status[11], static_cast<GpuFeatureStatus>(c.status_code));
      EXPECT_EQ(target.enabled_workaround_ids, SampleFeatures().enabled_workaround_ids);
      EXPECT_EQ(target.disabled_webgl_extensions, "WEBGL_x");
      EXPECT_EQ(target.byte_codes, SampleFeatures().byte_codes);
    } else {
      EXPECT_EQ(target.disabled_extensions, "before");
      // Still the initial value, which shows that no status was stored before the failure was
      // found.
      EXPECT_EQ(target.status[0], kGpuFeatureStatusUndefined);
    }
  }
}

// The status array is mandatory: a null pointer fails the read here, whereas a null array in the
// info record just reads as empty.
TEST(GpuInfoWireTest, FeatureRecordNeedsItsStatusArray) {
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeGpuFeatureInfoRecord(SampleFeatures(), &f);
  Put<uint64_t>(&m, f.offset + 8, 0);
  GpuFeatureInfoRecord target;
  EXPECT_FALSE(ReadGpuFeatureInfoRecord(PayloadReader(&m), f.offset, &target));
}

// The union takes 16 bytes in place: size, tag at 4 and a pointer to the holding struct at 8. Size
// 0 means a null union and reads as alternative 0. Otherwise tag 0 gives alternative 1 and tag 1
// gives alternative 2; other tags are refused. A null struct under a valid tag reads as
// kTwoWayNullValue.
TEST(GpuInfoWireTest, TwoWayUnion) {
  const struct {
    const char* name;
    uint32_t size, tag;
    bool with_struct;
    bool ok;
    int alternative;
    int32_t value;
  } cases[] = {
      {"null union", 0, 0, false, true, 0, 0},
      {"tag 0", 16, 0, true, true, 1, 42},
      {"tag 1", 16, 1, true, true, 2, 42},
      {"tag 1, null struct", 16, 1, false, true, 2, kTwoWayNullValue},
      {"tag 2", 16, 2, true, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m(1, 0);
    const uint32_t at = m.Allocate(16);
    Put<uint32_t>(&m, at, c.size);
    Put<uint32_t>(&m, at + 4, c.tag);
    // The row with tag 2 also gets a proper struct, so the tag is the only reason left for it to
    // fail.
    if (c.with_struct) {
      const uint32_t holder = m.Allocate(16);
      Put<uint32_t>(&m, holder, 16);
      // The value follows the 8-byte header of the struct.
      Put<int32_t>(&m, holder + 8, 42);
      Put<uint64_t>(&m, at + 8, holder - (at + 8));
    }
    TwoWayIntValue value;
    ASSERT_EQ(ReadTwoWayIntUnion(PayloadReader(&m), at, &value), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(value.alternative(), c.alternative);
    if (c.alternative == 1) {
      EXPECT_EQ(value.first(), c.value);
    }
    if (c.alternative == 2) {
      EXPECT_EQ(value.second(), c.value);
      EXPECT_THROW(value.first(), std::bad_variant_access);
    }
    // Written back, it reads the same (a null value travels as a null struct).
    Message back(1, 0);
    // The serializer fills space provided by the caller, so the slot has to be allocated first.
    const uint32_t slot = back.Allocate(16);
    SerializeTwoWayIntUnion(value, &back, slot);
    TwoWayIntValue again;
    ASSERT_TRUE(ReadTwoWayIntUnion(PayloadReader(&back), slot, &again));
    EXPECT_EQ(again.alternative(), value.alternative());
  }
}

TEST(GpuInfoWireTest, FlagsAndStringViews) {
  Message m(1, 0);
  PayloadFragment f{&m};
  SerializeGpuChannelCapabilityFlags({true, false, true, true, false, true}, &f);
  std::array<bool, 6> flags{};
  ASSERT_TRUE(ReadGpuChannelCapabilityFlags(PayloadReader(&m), f.offset, &flags));
  EXPECT_EQ(flags, (std::array<bool, 6>{true, false, true, true, false, true}));

  Message s(1, 0);
  // Reserves the 8-byte pointer field that the array reader starts from; LinkPointer fills it once
  // the strings have been written.
  const uint32_t field = s.Allocate(8);
  PayloadFragment strings{&s};
  ipc::bindings::SerializeStringArray({"ok", "", "\xff"}, &strings);
  ipc::bindings::LinkPointer(&s, field, strings);
  // The initial element shows that a failing read leaves the list alone, although "ok" and "" come
  // before the bad string.
  std::vector<std::string_view> views{"kept"};
  EXPECT_FALSE(ReadGpuRecordArray(PayloadReader(&s), field, &views));  // invalid UTF-8
  EXPECT_EQ(views, (std::vector<std::string_view>{"kept"}));
  const uint64_t array = field + Get<uint64_t>(s, field);
  // Element 2 is at 8 + 2 * 8 = 24. With the bad string out of reach the read succeeds, and the
  // null element comes out as an empty view, just like the genuinely empty one before it.
  Put<uint64_t>(&s, array + 24, 0);  // the third element becomes null
  ASSERT_TRUE(ReadGpuRecordArray(PayloadReader(&s), field, &views));
  EXPECT_EQ(views, (std::vector<std::string_view>{"ok", "", ""}));
}

// Every reader over outside bytes: no read may leave the message, and what reads writes back
// to bytes that read the same.
void ReadPayload(const std::string& bytes) {
  Message message(1, 0);
  // The readers below start at kMessageHeaderSize, so the bytes must directly follow the header,
  // as the first allocation of the message.
  const uint32_t at = message.Allocate(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(message.data() + at, bytes.data(), bytes.size());
  const PayloadReader reader(&message);
  GpuInfoRecord info;
  // Outside bytes may well be refused, and that is no failure. Only a record that was accepted has
  // to survive being written and read again.
  if (ReadGpuInfoRecord(reader, kMessageHeaderSize, &info)) {
    InfoMessage again;
    WriteInfo(info, &again);
    GpuInfoRecord reread;
    EXPECT_TRUE(ReadGpuInfoRecord(PayloadReader(&again.message), again.at, &reread));
  }
  GpuFeatureInfoRecord features;
  // The results of these readers are ignored, because either outcome is acceptable for arbitrary
  // bytes; the calls are made to exercise their memory accesses.
  ReadGpuFeatureInfoRecord(reader, kMessageHeaderSize, &features);
  std::array<bool, 6> flags{};
  ReadGpuChannelCapabilityFlags(reader, kMessageHeaderSize, &flags);
  TwoWayIntValue value;
  ReadTwoWayIntUnion(reader, kMessageHeaderSize, &value);
}

TEST(GpuInfoWireTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_GPU_CORPUS");
  // Without the variable the test is reported as skipped, not as passed.
  if (!dir) GTEST_SKIP() << "BRONTILE_GPU_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    ReadPayload(bytes);
    ++files;
  }
  // A directory with no regular files fails the test, so a wrong path cannot pass for a successful
  // run. Subdirectories are not searched.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace gpu
