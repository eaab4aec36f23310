/*
 * Tests the matching of control list conditions against machine records built in memory, so no GPU
 * is needed. Most tests start from TwoGpus, an inactive 0x8086 primary and an active 0x10de second
 * adapter, and change a condition or a field at a time to see the answer turn. Device, driver and
 * GL string conditions go through ControlListConditionsMatch, while the further conditions and the
 * machine model have matchers of their own. PatternMismatch answers the other way round: true
 * means that the text fails the pattern.
 */
#include "gpu/config/gpu_control_list_conditions.h"

#include "base/crash_keys.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

GpuVersionCondition Version(uint32_t op, std::string value, std::string value2 = {}) {
  GpuVersionCondition c;
  c.op = op;
  c.value = std::move(value);
  c.value2 = std::move(value2);
  return c;
}

// The revision is fixed at 3, which the device and revision cases below count on.
GpuDeviceRecord Device(uint32_t vendor, uint32_t device, bool active = false, std::string driver = {}) {
  GpuDeviceRecord d;
  d.vendor_id = vendor;
  d.device_id = device;
  d.revision = 3;
  d.is_active = active;
  d.driver_version = std::move(driver);
  return d;
}

// A machine with an integrated and a discrete adapter, the second one active.
GpuInfoRecord TwoGpus() {
  GpuInfoRecord info;
  info.primary_device = Device(0x8086, 0x9bc4, false, "31.0.101.2111");
  // The empty driver version is deliberate input: DriverConditions uses this adapter as the one
  // whose version is unknown.
  info.other_devices = {Device(0x10de, 0x1f91, true, "")};
  info.gl_vendor = "Mesa";
  info.gl_renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
  info.gl_version = "OpenGL ES 3.2 Mesa 22.3.6";
  info.gl_extensions = "GL_EXT_foo GL_EXT_bar";
  return info;
}

TEST(ControlListConditionsTest, OsAndDevices) {
  const GpuInfoRecord info = TwoGpus();
  struct Case {
    const char* what;
    GpuControlListConditions c;
    bool expected;
  };
  std::vector<Case> cases;
  // A condition that isn't set doesn't restrict, so a default object matches any machine.
  cases.push_back({"nothing in use", {}, true});
  {
    GpuControlListConditions c;
    c.os_type = kGpuOsLinux;
    c.os_version = Version(kVersionGreaterEqual, "6.1");
    // push_back copies c, so each case keeps the conditions as they stand now. Later changes in
    // the same block add to what was set before, unless it is reset.
    cases.push_back({"linux 6.1 or later", c, true});
    c.os_version = Version(kVersionLess, "6.0");
    cases.push_back({"linux before 6.0", c, false});
    c.os_type = 0;
    // Clearing the version leaves the OS as the sole reason for the mismatch.
    c.os_version = {};
    cases.push_back({"another OS", c, false});
  }
  {
    GpuControlListConditions c;
    c.vendor_id = 0x10de;
    // The default category looks at the primary device, which is 0x8086 here, so the 0x10de
    // adapter isn't considered.
    cases.push_back({"vendor of another device, primary only", c, false});
    c.multi_gpu_category = kMultiGpuCategoryAny;
    cases.push_back({"vendor of another device, any device", c, true});
    c.multi_gpu_category = kMultiGpuCategoryActive;
    cases.push_back({"vendor of the active device", c, true});
    c.multi_gpu_category = kMultiGpuCategoryNone;
    // Category none leaves no device to compare, so the vendor condition can't be met. Style none,
    // further down, is the opposite: it sets no restriction.
    cases.push_back({"no candidate", c, false});
    c.multi_gpu_category = kMultiGpuCategorySecondary;
    // Pairs of device id and revision, of which one has to match. The second adapter is 0x1f91
    // with revision 3, so the second pair fits and the first doesn't matter.
    c.devices = {{0x1234, 0}, {0x1f91, 3}};
    cases.push_back({"device and revision", c, true});
    c.devices = {{0x1f91, 4}};
    cases.push_back({"device with another revision", c, false});
    // Revision 0 stands for any revision.
    c.devices = {{0x1f91, 0}};
    cases.push_back({"device with any revision", c, true});
  }
  {
    GpuControlListConditions c;
    c.intel_series = {1};
    c.multi_gpu_category = kMultiGpuCategoryAny;
    cases.push_back({"a series no device has", c, false});
  }
  {
    GpuControlListConditions c;
    c.multi_gpu_style = kMultiGpuStyleFlag2SecondaryActive;
    cases.push_back({"style without platform flag 2", c, false});
    c.multi_gpu_style = kMultiGpuStyleNone;
    cases.push_back({"no style", c, true});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(ControlListConditionsMatch(c.c, kGpuOsLinux, "6.1.0", info), c.expected) << c.what;
  }
  GpuInfoRecord flagged = info;
  // The style needs platform flag 2 as well as the right active adapter. With the flag set, the
  // secondary style holds because the second adapter is active, and the primary style fails for
  // the same reason.
  flagged.platform_flag_2 = true;
  GpuControlListConditions style;
  style.multi_gpu_style = kMultiGpuStyleFlag2SecondaryActive;
  EXPECT_TRUE(ControlListConditionsMatch(style, kGpuOsLinux, "", flagged));
  style.multi_gpu_style = kMultiGpuStyleFlag2PrimaryActive;
  EXPECT_FALSE(ControlListConditionsMatch(style, kGpuOsLinux, "", flagged));
}

TEST(ControlListConditionsTest, DriverConditions) {
  const GpuInfoRecord info = TwoGpus();
  GpuControlListConditions c;
  c.multi_gpu_category = kMultiGpuCategoryAny;
  c.driver = GpuDriverConditions{std::nullopt, Version(kVersionLess, "1.0")};
  // Vendor 0 tries every candidate: the one with no driver version passes any condition.
  EXPECT_TRUE(ControlListConditionsMatch(c, kGpuOsLinux, "", info));
  // The vendor narrows the candidates to the primary, whose version 31.0.101.2111 is known and not
  // below 1.0.
  c.vendor_id = 0x8086;
  EXPECT_FALSE(ControlListConditionsMatch(c, kGpuOsLinux, "", info));
  // The versions differ in the fourth piece, where 2111 is greater than 2000.
  c.driver->version = Version(kVersionGreater, "31.0.101.2000");
  EXPECT_TRUE(ControlListConditionsMatch(c, kGpuOsLinux, "", info));
  // A vendor that no adapter has fails the match outright, so the adapter with the unknown version
  // can't let it through.
  c.vendor_id = 0x1002;  // no candidate of that vendor
  c.devices.clear();
  EXPECT_FALSE(ControlListConditionsMatch(c, kGpuOsLinux, "", info));
}

TEST(ControlListConditionsTest, PatternsAndRendererRewrite) {
  // A missing or empty pattern sets no condition, and an empty text passes any pattern because
  // there is nothing yet to hold against it.
  EXPECT_FALSE(PatternMismatch("anything", std::nullopt));
  EXPECT_FALSE(PatternMismatch("anything", std::string()));
  EXPECT_FALSE(PatternMismatch("", std::string("x")));
  EXPECT_FALSE(PatternMismatch("llvmpipe (LLVM)", std::string("llvmpipe.*")));
  EXPECT_TRUE(PatternMismatch("xllvmpipe", std::string("llvmpipe.*")));  // whole-text match
  // A pattern that doesn't compile counts as a mismatch, so a broken entry doesn't apply.
  EXPECT_TRUE(PatternMismatch("value", std::string("(unclosed")));
  std::map<std::string, std::string> keys;
  base::GetCrashKeyValues(&keys);
  EXPECT_EQ(keys.count(kGpuPatternCrashKey), 0u);  // cleared after every match

  GpuInfoRecord info = TwoGpus();
  GpuControlListConditions c;
  c.gl_strings = GpuGlStringConditions{};
  c.gl_strings->renderer_pattern = "";
  EXPECT_TRUE(ControlListConditionsMatch(c, kGpuOsLinux, "", info));
  c.gl_strings->renderer_pattern = "llvmpipe.*";
  c.gl_strings->extensions_pattern = ".*GL_EXT_bar.*";
  EXPECT_TRUE(ControlListConditionsMatch(c, kGpuOsLinux, "", info));
  // The renderer pattern still matches. All given patterns have to hold, so the extensions alone
  // decide here.
  c.gl_strings->extensions_pattern = ".*GL_EXT_baz.*";
  EXPECT_FALSE(ControlListConditionsMatch(c, kGpuOsLinux, "", info));

  // A translated renderer stands in for the vendor, renderer and version texts.
  info.gl_renderer = "Translated (Vendor Co, Card 9, 4.5.0)";
  GpuControlListConditions translated;
  // The order is vendor, renderer, extensions, version. The version pattern meets "4.5.0" from the
  // brackets, although gl_version still says "OpenGL ES 3.2".
  translated.gl_strings = GpuGlStringConditions{"Vendor Co", "Card 9", std::nullopt, "4\\.5.*"};
  EXPECT_TRUE(ControlListConditionsMatch(translated, kGpuOsLinux, "", info));
  // gl_vendor is "Mesa", but the text from the renderer has taken its place, so the pattern finds
  // "Vendor Co".
  translated.gl_strings->vendor_pattern = "Mesa";
  EXPECT_FALSE(ControlListConditionsMatch(translated, kGpuOsLinux, "", info));
}

TEST(ControlListConditionsTest, LongExtensionTextAgainstAPattern) {
  GpuInfoRecord info = TwoGpus();
  std::string extensions;
  while (extensions.size() < 64 * 1024) extensions += "GL_EXT_filler_extension ";
  // The wanted name comes last, so the match has to walk the whole 64 KiB. A matcher that recurses
  // for each character could run out of stack on such a text.
  info.gl_extensions = extensions + "GL_EXT_bar";
  EXPECT_FALSE(PatternMismatch(info.gl_extensions, std::string(".*GL_EXT_bar.*")));
  // The failing search is the harder one, as each starting point has to be tried before giving up.
  EXPECT_TRUE(PatternMismatch(info.gl_extensions, std::string(".*GL_EXT_absent.*")));
}

TEST(ControlListConditionsTest, MoreConditions) {
  GpuInfoRecord info = TwoGpus();
  struct Case {
    const char* what;
    const char* gl_version;
    GpuControlListMoreConditions m;
    bool expected;
  };
  GpuControlListMoreConditions es;
  es.gl_type = kGlTypeEs;
  es.gl_version = Version(kVersionGreaterEqual, "3.0");
  // Copied from es, so the two differ in the GL type alone and share the minimum version 3.0.
  GpuControlListMoreConditions desktop = es;
  desktop.gl_type = kGlTypeDesktop;
  GpuControlListMoreConditions version_only;
  // Without a GL type, the version condition holds just for texts with the marker word, so "OpenGL
  // ES 3.2 Mesa" fails although 3.2 is high enough.
  version_only.gl_version = Version(kVersionGreaterEqual, "3.0");
  GpuControlListMoreConditions count_one;
  count_one.gpu_count = Version(kVersionEqual, "1");
  GpuControlListMoreConditions tri;
  tri.platform_flag_10_state = kTriStateFalse;
  GpuControlListMoreConditions reset;
  reset.reset_strategy = 0x8252;
  const Case cases[] = {
      {"GL ES 3.2", "OpenGL ES 3.2 Mesa 22.3.6", es, true},
      {"GL ES 2.0 too old", "OpenGL ES 2.0 Mesa", es, false},
      {"desktop expected", "OpenGL ES 3.2 Mesa 22.3.6", desktop, false},
      {"desktop GL", "4.6 (Core Profile) Mesa 22.3.6", desktop, true},
      {"empty version passes", "", desktop, true},
      {"version alone wants the marker", "OpenGL ES 3.2 Mesa", version_only, false},
      {"marker word", "OpenGL ES 3.0 BRIDGE", version_only, true},
      {"two GPUs are not one", "", count_one, false},
      {"platform flag 10 must be false", "", tri, false},
      {"reset strategy", "", reset, false},
  };
  for (const Case& c : cases) {
    // Each case puts its own text into the shared record. An empty one counts as not known and
    // passes the GL version condition.
    info.gl_version = c.gl_version;
    EXPECT_EQ(MoreConditionsMatch(c.m, info), c.expected) << c.what;
  }
  // The count is the primary plus the others, so clearing the others brings it from 2 to 1.
  info.other_devices.clear();
  EXPECT_TRUE(MoreConditionsMatch(count_one, info));  // a single-GPU machine
  info.reset_notification_strategy = 0x8252;
  EXPECT_TRUE(MoreConditionsMatch(reset, info));
}

TEST(ControlListConditionsTest, MachineModel) {
  const MachineModel model{"Laptop 9", "2.1"};
  GpuMachineModelConditions c;
  // Neither names nor a version are set, so any model matches.
  EXPECT_TRUE(MachineModelMatches(c, model));
  // One of the names is enough, but the version must hold too: 2.1 is less than 3.
  c.names = {"Desk 1", "Laptop 9"};
  c.version = Version(kVersionLess, "3");
  EXPECT_TRUE(MachineModelMatches(c, model));
  // The version condition still holds, so the name alone causes the mismatch.
  c.names = {"Desk 1"};
  EXPECT_FALSE(MachineModelMatches(c, model));
}

}  // namespace
}  // namespace gpu
