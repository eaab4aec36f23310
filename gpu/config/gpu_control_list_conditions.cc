/*
 * Decides whether one condition record fits a machine. ControlListConditionsMatch settles the OS
 * first, then turns the GPU category into a candidate list that the device and driver tests share,
 * and goes on to the GL texts, the machine model and the extra conditions; the first test that
 * fails ends the check. A condition left unset passes. Empty GL texts and driver fields also pass,
 * because a missing value gives no ground to rule the entry out.
 */
#include "gpu/config/gpu_control_list_conditions.h"
#include "gpu/config/gpu_statistics.h"

#include <algorithm>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/crash_keys.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "re2/re2.h"

namespace gpu {

namespace {

constexpr size_t kMaxPatternCrashKeyLength = 128;

re2::StringPiece Piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

// A GL renderer of the translation layer names the driver's own strings:
// "Translated (vendor, renderer, version)".
const RE2& RendererRewritePattern() {
  // Compiled on first use and never deleted, so it stays usable while other statics are destroyed
  // at exit. The last group runs to the final parenthesis: "Translated (A, B, 4.6 (Core))" gives
  // the version "4.6 (Core)".
  static const RE2* pattern = new RE2(R"(Translated \(([^,]*), ([^,]*), (.*)\))");
  return *pattern;
}

// The numeric start of the third word of "OpenGL ES 3.2 ...".
const RE2& EsVersionPattern() {
  // The trailing .* takes up a suffix, since FullMatch must cover the whole word: "3.2-x" gives
  // 3.2.
  static const RE2* pattern = new RE2(R"(([0-9]+(?:\.[0-9]+)*).*)");
  return *pattern;
}

constexpr char kGlVersionSeparator = ' ';
constexpr char kEsBridgeMarker[] = "bridge";  // six characters, compared ignoring ASCII case

struct GlTexts {
  std::string vendor;
  std::string renderer;
  std::string version;
};

GlTexts RewrittenGlTexts(const GpuInfoRecord& info) {
  GlTexts texts{info.gl_vendor, info.gl_renderer, info.gl_version};
  std::string vendor, renderer, version;
  if (RE2::FullMatch(info.gl_renderer, RendererRewritePattern(), &vendor, &renderer, &version)) {
    texts = {std::move(vendor), std::move(renderer), std::move(version)};
  }
  return texts;
}

// The pointers lead into `info`, so the result must not outlive it or a change to its
// other_devices. The "none" category gives an empty list, which fails any device or driver test
// that is in force.
std::vector<const GpuDeviceRecord*> Candidates(uint32_t category, const GpuInfoRecord& info) {
  std::vector<const GpuDeviceRecord*> candidates;
  switch (category) {
    case kMultiGpuCategoryPrimary:
      candidates.push_back(&info.primary_device);
      break;
    case kMultiGpuCategorySecondary:
      for (const GpuDeviceRecord& d : info.other_devices) candidates.push_back(&d);
      break;
    case kMultiGpuCategoryActive:
      if (info.primary_device.is_active) candidates.push_back(&info.primary_device);
      for (const GpuDeviceRecord& d : info.other_devices) {
        if (d.is_active) candidates.push_back(&d);
      }
      // With no device marked active, the primary one stands in, so this category never yields an
      // empty list.
      if (candidates.empty()) candidates.push_back(&info.primary_device);
      break;
    case kMultiGpuCategoryAny:
      for (const GpuDeviceRecord& d : info.other_devices) candidates.push_back(&d);
      candidates.push_back(&info.primary_device);
      break;
    default:
      break;
  }
  return candidates;
}

// The three ways to name a device exclude each other: a series list wins over a generation, and
// either one leaves vendor_id and devices unread here. It is called only when one of vendor,
// series or generation is set, so a devices list has an effect only beside a vendor_id.
bool DevicesMatch(const GpuControlListConditions& c, const std::vector<const GpuDeviceRecord*>& candidates) {
  if (!c.intel_series.empty()) {
    return std::any_of(candidates.begin(), candidates.end(), [&](const GpuDeviceRecord* d) {
      const uint32_t series = IntelGpuSeriesOf(d->vendor_id, d->device_id);
      // Series 0 stands for a device without a known series; it is refused even if the list holds
      // 0.
      return series != 0 &&
             std::find(c.intel_series.begin(), c.intel_series.end(), series) != c.intel_series.end();
    });
  }
  if (c.intel_generation.InUse()) {
    return std::any_of(candidates.begin(), candidates.end(), [&](const GpuDeviceRecord* d) {
      const std::string generation = IntelGpuGenerationOf(d->vendor_id, d->device_id);
      return !generation.empty() && GpuVersionConditionMatches(c.intel_generation, generation, '.');
    });
  }
  if (c.devices.empty()) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const GpuDeviceRecord* d) { return d->vendor_id == c.vendor_id; });
  }
  for (const auto& [device_id, revision] : c.devices) {
    for (const GpuDeviceRecord* d : candidates) {
      if (d->vendor_id == c.vendor_id && d->device_id == device_id &&
          (revision == 0 || d->revision == revision)) {
        return true;
      }
    }
  }
  return false;
}

bool StyleMatches(uint32_t style, const GpuInfoRecord& info) {
  switch (style) {
    case kMultiGpuStyleFlag1:
      return info.platform_flag_1;
    case kMultiGpuStyleFlag2:
      return info.platform_flag_2;
    case kMultiGpuStyleFlag2PrimaryActive:
      return info.platform_flag_2 && info.primary_device.is_active;
    case kMultiGpuStyleFlag2SecondaryActive:
      // Only the first other device counts; the empty check must come before the index.
      return info.platform_flag_2 && !info.other_devices.empty() && info.other_devices[0].is_active;
    default:
      return true;
  }
}

// Takes the candidates by value because it erases from them. With a vendor_id set, drivers of
// other vendors' devices are dropped first, so they cannot satisfy the condition. Vendor pattern
// and version must both hold on the same device.
bool DriverMatches(const GpuControlListConditions& c, std::vector<const GpuDeviceRecord*> candidates) {
  if (c.vendor_id != 0) {
    std::erase_if(candidates, [&](const GpuDeviceRecord* d) { return d->vendor_id != c.vendor_id; });
    if (candidates.empty()) return false;
  }
  return std::any_of(candidates.begin(), candidates.end(), [&](const GpuDeviceRecord* d) {
    if (PatternMismatch(d->driver_vendor, c.driver->vendor_pattern)) return false;
    // An unknown driver version passes, so the entry still applies.
    return !c.driver->version.InUse() || d->driver_version.empty() ||
           GpuVersionConditionMatches(c.driver->version, d->driver_version, '.');
  });
}

bool GlStringsMatch(const GpuGlStringConditions& g, const GpuInfoRecord& info) {
  // The extensions come straight from the record; the renderer rewriting covers just the other
  // three texts.
  if (PatternMismatch(info.gl_extensions, g.extensions_pattern)) return false;
  const GlTexts texts = RewrittenGlTexts(info);
  return !PatternMismatch(texts.vendor, g.vendor_pattern) &&
         !PatternMismatch(texts.renderer, g.renderer_pattern) &&
         !PatternMismatch(texts.version, g.version_pattern);
}

bool TriStateMatches(uint32_t state, bool value) {
  if (state == kTriStateTrue) return value;
  if (state == kTriStateFalse) return !value;
  return true;
}

// Sorts the version text into a GL type and a number. "OpenGL ES 3.2 Bridge" gives the bridge type
// and 3.2; "4.6.0 X" does not start with "OpenGL ES", so it is desktop with 4.6.0. An empty
// version text passes whatever is asked.
bool GlTypeAndVersionMatch(const GpuControlListMoreConditions& m, const GpuInfoRecord& info) {
  const std::string version = RewrittenGlTexts(info).version;
  if (version.empty()) return true;
  if (!m.gl_version.InUse() && m.gl_type == kGlTypeNone) return true;
  const std::vector<std::string_view> words = base::SplitStringView(version, kGlVersionSeparator);
  std::string version_text;
  uint32_t detected;
  if (words.size() >= 3 && words[0] == "OpenGL" && words[1] == "ES") {
    if (!RE2::FullMatch(Piece(words[2]), EsVersionPattern(), &version_text)) version_text.clear();
    detected = kGlTypeEs;
    if (words.size() >= 4 && absl::EqualsIgnoreCase(base::AbslView(words[3]), kEsBridgeMarker)) {
      detected = kGlTypeEsBridge;
    }
  } else {
    version_text = std::string(words[0]);
    detected = kGlTypeDesktop;
  }
  std::optional<uint32_t> expected;
  if (m.gl_type != kGlTypeNone) {
    expected = m.gl_type;
  } else if (m.gl_version.InUse()) {
    // A version condition without a type is held against bridge strings only; a desktop or plain
    // ES text then fails.
    expected = kGlTypeEsBridge;
  }
  if (expected && detected != *expected) return false;
  return !m.gl_version.InUse() || GpuVersionConditionMatches(m.gl_version, version_text, '.');
}

// Trailing newlines and spaces are cut because model names are later compared for exact equality.
// An unreadable file gives empty text.
std::string ReadTrimmed(const char* path) {
  std::string text;
  if (!base::ReadFileToString(base::FilePath(path), &text)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

bool PatternMismatch(std::string_view value, const GpuPattern& pattern) {
  if (!pattern || value.empty() || pattern->empty()) return false;
  // Set before the pattern is compiled and cleared after the match, so a crash in either step
  // reports the pattern at work.
  base::SetCrashKeyValue(kGpuPatternCrashKey, std::string_view(*pattern).substr(0, kMaxPatternCrashKeyLength));
  RE2 re(*pattern, RE2::Quiet);
  const bool matches = re.ok() && RE2::FullMatch(Piece(value), re);
  base::ClearCrashKeyValue(kGpuPatternCrashKey);
  return !matches;
}

// The conditions are joined by AND. The test_group field is not compared here, so a true result
// says nothing about the group.
bool MoreConditionsMatch(const GpuControlListMoreConditions& m, const GpuInfoRecord& info) {
  if (!GlTypeAndVersionMatch(m, info)) return false;
  if (m.reset_strategy != 0 && m.reset_strategy != info.reset_notification_strategy) return false;
  // The primary device is not in other_devices, hence the + 1: two others are compared as "3".
  if (m.gpu_count.InUse() &&
      !GpuVersionConditionMatches(m.gpu_count, absl::StrCat(info.other_devices.size() + 1), '.')) {
    return false;
  }
  if (m.platform_text_version.InUse() &&
      !GpuVersionConditionMatches(m.platform_text_version, info.gl_platform_text_4, '.')) {
    return false;
  }
  if (m.requires_platform_flag_4 && !info.platform_flag_4) return false;
  if (m.shader_version.InUse() && !GpuVersionConditionMatches(m.shader_version, info.shader_version_1, '.')) {
    return false;
  }
  return TriStateMatches(m.support_flag_2_state, info.support_block.support_flag_2) &&
         TriStateMatches(m.platform_flag_10_state, info.platform_flag_10);
}

bool ControlListConditionsMatch(const GpuControlListConditions& c, uint32_t os_type,
                                std::string_view os_version, const GpuInfoRecord& info) {
  // With "any" as the OS, an os_version in the record is not looked at.
  if (c.os_type != kGpuOsAny) {
    if (c.os_type != os_type) return false;
    if (c.os_version.InUse() && !GpuVersionConditionMatches(c.os_version, os_version, '.')) return false;
  }
  const std::vector<const GpuDeviceRecord*> candidates = Candidates(c.multi_gpu_category, info);
  if ((c.vendor_id != 0 || !c.intel_series.empty() || c.intel_generation.InUse()) &&
      !DevicesMatch(c, candidates)) {
    return false;
  }
  if (!StyleMatches(c.multi_gpu_style, info)) return false;
  if (c.driver && !DriverMatches(c, candidates)) return false;
  if (c.gl_strings && !GlStringsMatch(*c.gl_strings, info)) return false;
  if (c.machine_model && !MachineModelMatches(*c.machine_model, GetMachineModel())) return false;
  if (c.more && !MoreConditionsMatch(*c.more, info)) return false;
  return true;
}

// Both files are read on the first call and the result is kept for the life of the process.
const MachineModel& GetMachineModel() {
  static const MachineModel model{ReadTrimmed("/sys/class/dmi/id/product_name"),
                                  ReadTrimmed("/sys/class/dmi/id/product_version")};
  return model;
}

// Names are compared whole and with case. An empty model name gets no free pass here, unlike an
// empty GL text.
bool MachineModelMatches(const GpuMachineModelConditions& conditions, const MachineModel& model) {
  if (!conditions.names.empty() &&
      std::find(conditions.names.begin(), conditions.names.end(), model.name) == conditions.names.end()) {
    return false;
  }
  return !conditions.version.InUse() || GpuVersionConditionMatches(conditions.version, model.version, '.');
}

}  // namespace gpu
