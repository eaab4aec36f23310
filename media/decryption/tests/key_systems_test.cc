/*
 * Checks how key system names are matched, what names and ids are reported for metrics, and how
 * the registry collects its key systems. The registry is run once without a provider and once with
 * a fake one that keeps the answer callback, so the test can look at the state between the
 * question and the answer. Init() asks the provider set at that moment; updating() then stays true
 * until the answer is delivered, and waiting update callbacks run at that point.
 */
#include "media/decryption/key_systems.h"

#include <gtest/gtest.h>

#include "media/base/media_support_provider.h"

namespace media {
namespace {

TEST(KeySystemsTest, Names) {
  struct Case {
    const char* key_system;
    bool clear_key, sub_of_clear_key, external;
  } cases[] = {
      {"org.w3.clearkey", true, false, false},
      {"org.w3.clearkey.foo", false, true, false},
      {"org.w3.clearkeyfoo", false, false, false},
      {"org.brontile.externalclearkey", false, false, true},
      {"org.brontile.externalclearkey.crash", false, false, true},
      {"org.brontile.externalclearkeyx", false, false, false},
  };
  // A sub system needs a dot after the parent's name, so "org.w3.clearkeyfoo" matches nothing, and
  // a name is not a sub system of itself. The external Clear Key check accepts both its exact name
  // and dotted names below it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_system);
    EXPECT_EQ(IsClearKeyKeySystem(c.key_system), c.clear_key);
    EXPECT_EQ(IsSubKeySystemOf(c.key_system, kClearKeyKeySystem), c.sub_of_clear_key);
    EXPECT_EQ(IsExternalClearKeyKeySystem(c.key_system), c.external);
  }
  EXPECT_EQ(kSarnovalKeySystem.size(), 18u);
  EXPECT_EQ(kExternalClearKeyKeySystem.size(), 29u);
}

TEST(KeySystemsTest, MetricsNamesAndIds) {
  EXPECT_EQ(KeySystemNameForMetrics("org.w3.clearkey"), "ClearKey");
  EXPECT_EQ(KeySystemNameForMetrics(kSarnovalKeySystem), "Sarnoval");
  // The optional second argument has three states: absent gives the bare name, while true and
  // false each add a suffix.
  EXPECT_EQ(KeySystemNameForMetrics(kSarnovalKeySystem, true), "Sarnoval@HardwareSecure");
  EXPECT_EQ(KeySystemNameForMetrics(kSarnovalKeySystem, false), "Sarnoval@SoftwareSecure");
  EXPECT_EQ(KeySystemNameForMetrics("com.other"), "Unknown");
  EXPECT_EQ(KeySystemIdForMetrics("org.w3.clearkey"), 1);
  EXPECT_EQ(KeySystemIdForMetrics(kSarnovalKeySystem), 2);
  EXPECT_EQ(KeySystemIdForMetrics("org.w3.clearkey.x"), 0);
}

class NamedInfo : public KeySystemInfo {
 public:
  using KeySystemInfo::KeySystemInfo;
  // Matches by prefix, so an info named "com.drevolinth.player" also answers for
  // "com.drevolinth.player.v2" but not for the shorter "com.drevolinth".
  bool IsSupportedKeySystem(std::string_view key_system) const override {
    return key_system.starts_with(base_name());
  }
};

class Provider : public MediaSupportProvider, public KeySystemInfoSource {
 public:
  bool IsSupportedAudioType(const AudioTypeQuery&) override { return false; }
  bool IsSupportedVideoType(const VideoTypeQuery&) override { return false; }
  bool IsSupportedBitstreamAudioCodec(AudioCodec) override { return false; }
  void GetSupportedKeySystemInfos(std::function<void(KeySystemInfos)> done) override {
    // Holds the callback without running it, which leaves the registry in its updating state until
    // the test calls `pending`.
    pending = std::move(done);
  }
  std::function<void(KeySystemInfos)> pending;
};

TEST(KeySystemsTest, RegistryWithoutProviderHoldsClearKeyOnly) {
  KeySystemRegistry registry;
  registry.Init();
  EXPECT_FALSE(registry.updating());
  ASSERT_EQ(registry.key_system_count(), 1u);
  EXPECT_NE(registry.FindKeySystemInfo("org.w3.clearkey"), nullptr);
  EXPECT_EQ(registry.FindKeySystemInfo("org.w3.clearkey.sub"), nullptr);  // plain info
  // Within each container the audio and video masks share no bit, while the two video masks
  // overlap in 0x40048.
  EXPECT_EQ(registry.ContainerCodecMask("audio/webm"), 0x3u);
  EXPECT_EQ(registry.ContainerCodecMask("video/webm"), 0x4004Cu);
  EXPECT_EQ(registry.ContainerCodecMask("audio/mp4"), 0x20011u);
  EXPECT_EQ(registry.ContainerCodecMask("video/mp4"), 0xC3FE8u);
}

TEST(KeySystemsTest, RegistryFiltersTheProvidersAnswer) {
  Provider provider;
  SetMediaSupportProvider(&provider);
  KeySystemRegistry registry;
  registry.Init();
  // The provider is a local object, so the global pointer is cleared before it can dangle. The
  // answer still arrives through the stored callback.
  SetMediaSupportProvider(nullptr);
  ASSERT_TRUE(registry.updating());
  int callbacks = 0;
  registry.AddUpdateCallback([&] { ++callbacks; });
  // The different steps of 1 and 10 make the sum tell which callbacks ran: 11 means each ran
  // exactly once.
  registry.AddUpdateCallback([&] { callbacks += 10; });
  KeySystemInfos infos;
  for (const char* name : {"com.drevolinth.player", "com.drevolinth", "x-test", "com.other",
                           "org.brontile.externalclearkey", "com.sarnoval.alpha"})
    infos.push_back(std::make_unique<NamedInfo>(name));
  provider.pending(std::move(infos));
  EXPECT_FALSE(registry.updating());
  EXPECT_EQ(callbacks, 11);
  EXPECT_EQ(registry.key_system_count(), 5u);  // four accepted and the built-in Clear Key
  EXPECT_NE(registry.FindKeySystemInfo("com.drevolinth.player"), nullptr);
  EXPECT_NE(registry.FindKeySystemInfo("com.drevolinth.player.v2"), nullptr);
  // This name was in the answer, so finding nothing shows that the registry refused it.
  // "com.other" is the second of the six that was refused.
  EXPECT_EQ(registry.FindKeySystemInfo("com.drevolinth"), nullptr);
  EXPECT_EQ(registry.FindKeySystemInfo("com.other"), nullptr);
  EXPECT_NE(registry.FindKeySystemInfo("x-test"), nullptr);
  // An answer after the update is done runs at once.
  registry.AddUpdateCallback([&] { ++callbacks; });
  // One more than 11, so the two earlier callbacks were not run again.
  EXPECT_EQ(callbacks, 12);
}

}  // namespace
}  // namespace media
