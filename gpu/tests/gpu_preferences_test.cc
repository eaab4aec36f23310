/*
 * Encodes GpuPreferences records to base64 text and decodes them again, checking that values
 * survive, that bad text is refused and that a refused text leaves the record untouched. Damage is
 * done by unescaping the text, changing single bytes and escaping it again. The corpus test hands
 * files to the checks shared with the fuzzer.
 */
#include "gpu/config/gpu_preferences_wire.h"

#include <cstdlib>

#include "absl/strings/escaping.h"
#include "fuzz/corpus_files.h"
#include "fuzz/gpu/preferences_input.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

TEST(GpuPreferencesTest, DefaultRecordRoundTrips) {
  GpuPreferences defaults;
  InitGpuPreferences(&defaults);
  EXPECT_TRUE(defaults.pref_flags_1[5]);  // pref_flag_6
  EXPECT_EQ(defaults.pref_size_limit, 0x600000u);
  GpuPreferences decoded;
  // Gives the target a value that differs from the default, so decoding has to overwrite it for
  // the records to match.
  decoded.vulkan_mode = 2;
  ASSERT_TRUE(DecodeGpuPreferences(EncodeGpuPreferences(defaults), &decoded));
  EXPECT_EQ(decoded, defaults);
}

TEST(GpuPreferencesTest, EveryFieldRoundTrips) {
  GpuPreferences p;
  p.pref_flags_1.fill(true);
  // One false among the trues reveals a flag that has moved to a neighbouring position.
  p.pref_flags_1[6] = false;
  p.pref_flags_21[7] = true;
  p.pref_values_1 = {1, 2, 0xFFFFFFFF};
  p.pref_size_limit = 12345;
  p.pref_pairs = {{7, 3}, {0x80000000u, 255}};
  p.ignore_blocklist = true;
  p.backend_mode = 2;
  // 3 is the highest mode the decoder accepts, as is 4 for pref_mode_3 below.
  p.vulkan_mode = 3;
  p.pref_flags_29[2] = true;
  p.pref_values_4 = {9, 10};
  p.pref_flags_32[1] = true;
  p.toggle_flag_2 = true;
  p.pref_mode_1 = 2;
  p.pref_mode_2 = 3;
  p.pref_mode_3 = 4;
  p.pref_flag_34 = true;
  // The empty name must come back as an element of its own, not vanish from the list.
  p.enabled_toggle_names = {"prefer_packed_uniforms", ""};
  p.disabled_toggle_names = {"skip_validation"};
  p.pref_flags_35 = {true, false, true, true};
  GpuPreferences decoded;
  ASSERT_TRUE(DecodeGpuPreferences(EncodeGpuPreferences(p), &decoded));
  EXPECT_EQ(decoded, p);
}

TEST(GpuPreferencesTest, BadTextsFailAndLeaveTheRecord) {
  GpuPreferences kept;
  kept.log_blocklist = true;
  GpuPreferences out = kept;
  EXPECT_FALSE(DecodeGpuPreferences("not base64 at all!", &out));
  EXPECT_FALSE(DecodeGpuPreferences("", &out));
  // Valid base64 this time, but too few bytes for a record.
  EXPECT_FALSE(DecodeGpuPreferences(absl::Base64Escape("short"), &out));

  // vulkan_mode is the word at 40.
  std::string bytes;
  ASSERT_TRUE(absl::Base64Unescape(EncodeGpuPreferences(GpuPreferences()), &bytes));
  bytes[40] = 4;
  EXPECT_FALSE(DecodeGpuPreferences(absl::Base64Escape(bytes), &out));
  // Put back to an accepted value, so the next failure can only come from byte 60.
  bytes[40] = 3;
  bytes[60] = 5;  // pref_mode_3 runs to 4
  EXPECT_FALSE(DecodeGpuPreferences(absl::Base64Escape(bytes), &out));
  EXPECT_EQ(out, kept);

  // Out-of-range values are written as 0.
  GpuPreferences wrong;
  // The writer replaces 9 with 0, so the text decodes where a raw 9 would be refused.
  wrong.vulkan_mode = 9;
  ASSERT_TRUE(DecodeGpuPreferences(EncodeGpuPreferences(wrong), &out));
  EXPECT_EQ(out.vulkan_mode, 0u);
}

// Every file of $BRONTILE_GPU_PREFERENCES_CORPUS, a switch value, through the fuzzer's checks
// (fuzz/gpu/preferences holds seeds).
TEST(GpuPreferencesTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_GPU_PREFERENCES_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_GPU_PREFERENCES_CORPUS is not set";
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedGpuPreferences), 0u);
}

}  // namespace
}  // namespace gpu
