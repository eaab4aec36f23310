/*
 * Turns GPU information, preferences and switches into one feature status record. Requests for no
 * GL, or for software GL with fallback refused, return a fixed pattern at once. Otherwise the
 * blocklist yields a set of feature numbers from which the statuses are chosen, then the
 * workaround list and its switches yield workaround ids and hidden extensions. Some workarounds
 * overwrite statuses chosen earlier, so that order matters. The full path also hands flags to the
 * GL layer, an effect beyond the returned record. EnableSoftwareGlIfNeeded later reads such a
 * record to decide on software GL.
 */
#include "gpu/config/gpu_feature_info_compute.h"

#include <charconv>

#include "absl/strings/str_join.h"
#include "gpu/config/gpu_control_list.h"
#include "gpu/config/gpu_workarounds.h"
#include "gpu/gl/gl_implementation.h"

namespace gpu {

// With no overrides and no switches, an unblocked tiled composition ends up enabled through
// kTiledComposition, while script rasterization stays disabled.
const base::Feature kTiledCompositionByDefault{"TiledCompositionByDefault", base::FEATURE_DISABLED_BY_DEFAULT};
const base::Feature kTiledComposition{"TiledComposition", base::FEATURE_ENABLED_BY_DEFAULT};
const base::Feature kScriptGpuRasterization{"ScriptGpuRasterization", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {
constexpr GpuFeatureStatus D = kGpuFeatureStatusDisabled;
constexpr GpuFeatureStatus B = kGpuFeatureStatusBlocklisted;
}  // namespace

// One entry for each feature number; WithPattern copies the whole row over a reset record.
const GpuFeatureStatus kNoGlStatusPattern[kGpuFeatureTypeCount] = {D, D, D, D, D, D, D, D, D, D, D, D};
const GpuFeatureStatus kSoftwareRefusedStatusPattern[kGpuFeatureTypeCount] = {B, B, B, B, B, B,
                                                                              B, B, B, B, B, B};

namespace {

// Separators split the switch value, while the joined result in the record uses a space, whatever
// separator came in.
constexpr char kExtensionSeparators[] = ",;:";
constexpr char kExtensionJoin[] = " ";

// Workarounds that override statuses, and the six the GL layer acts on.
constexpr int32_t kRecompileShadersOnContextLoss = 28;
constexpr int32_t kLimitVaryingVectors = 41;
constexpr int32_t kDisableProgramBinaryCache = 26;
constexpr int32_t kDisablePixelBufferReadback = 48;
constexpr int32_t kLimitUniformVectors = 42;
constexpr int32_t kInitShaderOutputs = 32;
constexpr int32_t kEmulateIsNan = 34;

// Taking the pattern as a reference to an array of exact size makes the compiler reject a row of
// another length.
GpuFeatureInfoRecord WithPattern(const GpuFeatureStatus (&pattern)[kGpuFeatureTypeCount]) {
  GpuFeatureInfoRecord record;
  InitGpuFeatureInfoRecord(&record);
  for (int32_t i = 0; i < kGpuFeatureTypeCount; ++i) record.status[i] = pattern[i];
  return record;
}

// Parses the whole switch value as an unsigned decimal number and falls back to group 0 on
// anything else. "12" gives 12, while "12a", "-1", an empty value and 4294967296, which overflows
// 32 bits, all give 0.
uint32_t TestGroup(const base::CommandLine& command_line, const char* name) {
  const std::string text = command_line.GetSwitchValue(name);
  uint32_t group = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), group);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return group;
}

GpuFeatureStatus Pick(bool condition, GpuFeatureStatus yes, GpuFeatureStatus no) { return condition ? yes : no; }

}  // namespace

// The first matching rule wins: the disable switch beats the force switch, and both beat the
// blocklist. Software rendering skips the blocklist test but still goes through the feature flags.
GpuFeatureStatus Feature4Status(const std::set<int32_t>& blocklisted, const base::CommandLine& command_line,
                                bool software) {
  if (command_line.HasSwitch(kDisableTiledCompositionSwitch)) return kGpuFeatureStatusDisabled;
  if (command_line.HasSwitch(kForceTiledCompositionSwitch)) return kGpuFeatureStatusEnabled;
  if (!software && blocklisted.count(kGpuFeatureTypeTiledComposition)) return kGpuFeatureStatusBlocklisted;
  base::FeatureList* features = base::FeatureList::GetInstance();
  // Without a feature list nothing counts as overridden. An explicit override of kTiledComposition
  // takes precedence over the by-default flag, so disabling it from outside works even when the
  // other flag is on.
  const bool f2_set_from_outside =
      features && features->GetOverrideState(kTiledComposition.name) != base::FeatureList::OVERRIDE_USE_DEFAULT;
  if (base::FeatureList::IsEnabled(kTiledCompositionByDefault) && !f2_set_from_outside) {
    return kGpuFeatureStatusEnabled;
  }
  return base::FeatureList::IsEnabled(kTiledComposition) ? kGpuFeatureStatusEnabled : kGpuFeatureStatusDisabled;
}

GpuFeatureInfoRecord ComputeGpuFeatureInfo(const GpuInfoRecord& info, const GpuPreferences& preferences,
                                           const base::CommandLine& command_line, bool* needs_more_info) {
  return ComputeGpuFeatureInfoWithLists(info, preferences, command_line, needs_more_info,
                                        {&CreateGpuBlocklist, &CreateGpuWorkaroundList});
}

// `needs_more_info` may be null and is written only when the blocklist runs. The early returns and
// the skipped blocklist leave it untouched, so a caller that reads it has to initialize it first.
GpuFeatureInfoRecord ComputeGpuFeatureInfoWithLists(const GpuInfoRecord& info, const GpuPreferences& preferences,
                                                    const base::CommandLine& command_line, bool* needs_more_info,
                                                    const GpuControlListSources& lists) {
  bool software = false;
  if (const std::optional<GlImplementationParts> requested = GetRequestedGlImplementation(command_line)) {
    // Both early returns happen before either list is built, so the applied entries, workaround
    // ids and extension texts stay empty and SetGlWorkaroundFlags isn't called.
    if (*requested == GlImplementationParts{kGlImplementationNone, kGlTranslationNone}) {
      return WithPattern(kNoGlStatusPattern);
    }
    if (IsSoftwareGlImplementation(*requested)) {
      // The first value is the requested implementation itself, already read above.
      if (command_line.GetSwitchValue(kGpuSoftwareFallbackSwitch) == kGpuSoftwareFallbackRefused) {
        return WithPattern(kSoftwareRefusedStatusPattern);
      }
      software = true;
    }
  }
  // Software Vulkan selects the software statuses too, even when no software GL was requested on
  // the command line.
  software = software || preferences.vulkan_mode == kVulkanModeSoftware;
  GpuFeatureInfoRecord record;
  InitGpuFeatureInfoRecord(&record);

  // Blocklisted feature numbers. The set stays empty when the blocklist is skipped, and every
  // lookup below then reports the feature as not blocklisted.
  std::set<int32_t> s;
  if (!preferences.ignore_blocklist && !command_line.HasSwitch(kSkipGpuBlocklistSwitch)) {
    std::unique_ptr<GpuBlocklist> blocklist = lists.blocklist();
    if (preferences.log_blocklist) blocklist->set_logging(true, "gpu_blocklist");
    s = MakeControlListDecision(blocklist.get(), kGpuOsAny, "", info, TestGroup(command_line, kGpuBlocklistGroupSwitch));
    record.applied_blocklist_entries = blocklist->active_entries();
    if (needs_more_info) *needs_more_info = blocklist->needs_more_info();
  }
  auto in_s = [&](int32_t feature) { return s.count(feature) != 0; };
  auto& st = record.status;
  // Computed first because script rasterization below depends on its result.
  const GpuFeatureStatus feature4 = Feature4Status(s, command_line, software);
  st[kGpuFeatureTypeTiledComposition] = feature4;
  // The literal numbers passed to in_s in this block are GpuFeatureType values and have to change
  // together with that enum.
  st[kGpuFeatureTypePixelChannel] =
      software ? kGpuFeatureStatusEnabled : Pick(in_s(1), kGpuFeatureStatusBlocklisted, kGpuFeatureStatusEnabled);
  st[kGpuFeatureTypePageScriptingGl2] =
      software ? kGpuFeatureStatusEnabled : Pick(in_s(5), kGpuFeatureStatusBlocklisted, kGpuFeatureStatusEnabled);
  // A blocklisted feature falls back to software here instead of being reported as blocklisted;
  // the rasterized canvas below does the same when hardware is in use.
  st[kGpuFeatureTypeScriptCompute] =
      software ? kGpuFeatureStatusSoftware : Pick(in_s(10), kGpuFeatureStatusSoftware, kGpuFeatureStatusEnabled);
  st[kGpuFeatureTypeRasterizedCanvas] =
      software ? kGpuFeatureStatusEnabled : Pick(in_s(0), kGpuFeatureStatusSoftware, kGpuFeatureStatusEnabled);
  // Needs tiled composition to be enabled; only then does its own feature flag count. With tiled
  // composition blocklisted, the status is disabled even if the flag is on.
  st[kGpuFeatureTypeScriptRasterization] =
      feature4 != kGpuFeatureStatusEnabled
          ? kGpuFeatureStatusDisabled
          : Pick(base::FeatureList::IsEnabled(kScriptGpuRasterization), kGpuFeatureStatusEnabled,
                 kGpuFeatureStatusDisabled);
  for (int32_t f : {kGpuFeatureTypeVideoDecode, kGpuFeatureTypeVideoEncode, kGpuFeatureTypeAcceleratedGl}) {
    st[f] = software ? kGpuFeatureStatusEnabled : Pick(in_s(f), kGpuFeatureStatusBlocklisted, kGpuFeatureStatusEnabled);
  }
  st[kGpuFeatureTypeOverlaySurfaceControl] = kGpuFeatureStatusDisabled;
  // A blocklist hit counts only in kVulkanModeBlocklisted. In other modes the blocklist is
  // ignored: off gives disabled, and the rest give enabled.
  st[kGpuFeatureTypeVulkan] = (preferences.vulkan_mode == kVulkanModeBlocklisted && in_s(8))
                                  ? kGpuFeatureStatusBlocklisted
                                  : Pick(preferences.vulkan_mode == kVulkanModeOff, kGpuFeatureStatusDisabled,
                                         kGpuFeatureStatusEnabled);
  st[kGpuFeatureTypeTolmCorundel] = (in_s(11) || preferences.backend_mode != kBackendModeNewer)
                                        ? kGpuFeatureStatusDisabled
                                        : kGpuFeatureStatusEnabled;

  // A set, so that names given both by the switch and by the workaround list appear once, in
  // sorted order.
  std::set<std::string> hidden;
  const std::string hide = command_line.GetSwitchValue(kHideGlExtensionsSwitch);
  size_t start = 0;
  // Splits the value and drops empty pieces. For "a,;b" the pieces start at 0, 2 and 3: "a" is
  // kept, the empty one at 2 is skipped, "b" is kept, and start becomes 5, past the size of 4,
  // which ends the loop.
  while (start <= hide.size()) {
    size_t end = hide.find_first_of(kExtensionSeparators, start);
    if (end == std::string::npos) end = hide.size();
    if (end > start) hidden.insert(hide.substr(start, end - start));
    start = end + 1;
  }

  std::set<int32_t> w;
  if (!command_line.HasSwitch(kSkipGpuWorkaroundListSwitch)) {
    std::unique_ptr<GpuWorkaroundList> list = lists.workaround_list();
    w = MakeControlListDecision(list.get(), kGpuOsAny, "", info, TestGroup(command_line, kGpuWorkaroundListGroupSwitch));
    record.applied_workaround_entries = list->active_entries();
    for (std::string& name : CollectDisabledExtensions(*list)) hidden.insert(std::move(name));
    record.disabled_webgl_extensions = absl::StrJoin(CollectDisabledWebGlExtensions(*list), kExtensionJoin);
  }
  // Runs even when the list is skipped, and has to come before the ids are stored, so that the
  // record, the status overrides and the GL flags all see the same final set.
  ApplyWorkaroundSwitches(&w, command_line);
  // Copying from a set leaves the ids ascending and without duplicates.
  record.enabled_workaround_ids.assign(w.begin(), w.end());
  if (!hidden.empty()) record.disabled_extensions = absl::StrJoin(hidden, kExtensionJoin);

  // These overrides have to follow the status block above, or its assignments would undo them.
  // They apply in software mode too, where the blocklist itself was ignored.
  if (w.count(kRecompileShadersOnContextLoss) || w.count(kLimitVaryingVectors)) {
    st[kGpuFeatureTypePageScriptingGl2] = kGpuFeatureStatusBlocklisted;
  }
  if (w.count(kDisableProgramBinaryCache)) st[kGpuFeatureTypeScriptRasterization] = kGpuFeatureStatusBlocklisted;

  // Each count is 0 or 1, since the ids are in a set, and converts directly to a flag.
  GlWorkaroundFlags flags;
  flags.recompile_shaders_on_context_loss = w.count(kRecompileShadersOnContextLoss);
  flags.disable_pixel_buffer_readback = w.count(kDisablePixelBufferReadback);
  flags.limit_varying_vectors = w.count(kLimitVaryingVectors);
  flags.limit_uniform_vectors = w.count(kLimitUniformVectors);
  flags.init_shader_outputs = w.count(kInitShaderOutputs);
  flags.emulate_is_nan = w.count(kEmulateIsNan);
  SetGlWorkaroundFlags(flags);
  return record;
}

// An explicit GL choice on the command line is respected, and no decision is made while more
// information is needed. Any status other than enabled, including undefined, counts as a reason to
// switch, so the record should be computed before this call.
bool EnableSoftwareGlIfNeeded(base::CommandLine* command_line, const GpuFeatureInfoRecord& record,
                              bool software_refused, bool needs_more_info) {
  if (software_refused || needs_more_info || command_line->HasSwitch(kUseGlSwitch)) return false;
  if (record.status[kGpuFeatureTypePixelChannel] == kGpuFeatureStatusEnabled &&
      record.status[kGpuFeatureTypeAcceleratedGl] == kGpuFeatureStatusEnabled) {
    return false;
  }
  AppendSoftwareGlSwitches(command_line);
  return true;
}

}  // namespace gpu
