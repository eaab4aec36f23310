/*
 * Fills the GL fields of a GPU record by way of a temporary context. CollectContextGpuInfo opens a
 * display, from the installed factory or through EGL, and hands it to CollectGlContextInfo, which
 * creates a surface and a context, reads strings and limits while the context is current, and
 * releases both. Shader versions and the active adapter are then worked out from the texts already
 * copied. Last, a matching renderer text replaces the shader versions.
 */
#include "gpu/config/gl_context_info.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/strings/string_util.h"
#include "gpu/config/gpu_info_collector.h"
#include "gpu/config/gpu_trace.h"
#include "gpu/gl/gl_implementation.h"
#include "platform/gpu/egl_scratch_context.h"
#include "re2/re2.h"

namespace gpu {
namespace {

// Indexed directly by the display type, so the order is fixed and the length must agree with the
// bound of 18 in GlDisplayTypeName.
constexpr const char* kDisplayTypeNames[19] = {
    "Default",           "LUMEN_RASTER",     "VANTE_WARP",          "VANTE_D3D9",        "VANTE_D3D11",
    "VANTE_OPENGL",      "VANTE_OPENGLES",   "VANTE_NULL",          "VANTE_D3D11_NULL",  "VANTE_OPENGL_NULL",
    "VANTE_OPENGLES_NULL", "VANTE_VULKAN",   "VANTE_VULKAN_NULL",   "VANTE_D3D11on12",   "VANTE_SOFT_RASTER",
    "VANTE_D3D11_WARP",  "VANTE_METAL_OPENGL", "VANTE_METAL",       "VANTE_METAL_NULL"};

// HasAny receives the length of this list as a literal 5, and 3 for the robustness list, so a
// change in length must be repeated at the call.
constexpr const char* kMultisampleExtensions[5] = {
    "GL_EXT_framebuffer_multisample", "GL_EXT_multisampled_render_to_texture",
    "GL_IMG_multisampled_render_to_texture", "GL_APPLE_framebuffer_multisample", "GL_NV_framebuffer_multisample"};
constexpr const char* kRobustnessExtensions[3] = {"GL_ARB_robustness", "GL_KHR_robustness", "GL_EXT_robustness"};

// Vendor words are compared with whole pieces between these characters, which keeps "ati" from
// matching inside "corporation".
constexpr char kVendorDelimiters[] = " ,./()-";

// Null selects the EGL display.
std::atomic<GlContextDisplayFactory> g_factory{nullptr};

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\n\r\f\v");
  // Blank text must return here, since substr throws for a start of npos. The result is a view
  // into the caller's text and lives no longer than it.
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\n\r\f\v") - begin + 1);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is required: tolower is undefined for the negative values a plain
  // char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Adapts the EGL scratch display to the collector's interface and owns it. Its type is fixed at 0,
// so a record filled through it gets the display name "Default".
class EglContextDisplay : public GlContextDisplay {
 public:
  explicit EglContextDisplay(std::unique_ptr<platform::EglScratchDisplay> display) : display_(std::move(display)) {}
  bool IsEgl() const override { return true; }
  uint32_t DisplayType() const override { return 0; }
  bool CreateSurface(std::string* error) override { return display_->CreateSurface(error); }
  bool CreateContextAndMakeCurrent(std::string* error) override {
    return display_->CreateContextAndMakeCurrent(2, error);
  }
  void Release() override {
    display_->ReleaseContext();
    display_->ReleaseSurface();
  }
  std::string GetString(uint32_t name) override {
    // A missing entry point reads as empty text here and as 0 in GetInteger, so the collector
    // needs no checks of its own.
    if (!display_->gl().GetString) return {};
    const uint8_t* text = display_->gl().GetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
  }
  int32_t GetInteger(uint32_t name) override {
    // GL leaves the output untouched when it rejects a query, so the initial 0 is then the answer.
    int32_t value = 0;
    if (display_->gl().GetIntegerv) display_->gl().GetIntegerv(name, &value);
    return value;
  }
  bool PlatformInfo(std::string texts[4]) override {
    texts[0] = display_->QueryString(0x3053);
    texts[1] = display_->QueryString(0x3054);
    texts[2] = display_->QueryString(0x308D);
    texts[3] = display_->QueryString(0x3055);
    // The version text decides success; when it is empty, the collector leaves the record's four
    // platform texts as they were.
    return !texts[1].empty();
  }

 private:
  std::unique_ptr<platform::EglScratchDisplay> display_;
};

bool HasAny(const std::set<std::string, std::less<>>& set, const char* const* names, size_t count) {
  // The set's transparent comparator lets count() take the C string without building a std::string
  // for each lookup.
  return std::any_of(names, names + count, [&set](const char* name) { return set.count(name) != 0; });
}

GpuDeviceRecord& MutableActiveDevice(GpuInfoRecord* record) {
  // FindActiveGpuDevice works on const records; the record is mutable here, so the const is cast
  // away to write to the device it picks.
  return const_cast<GpuDeviceRecord&>(FindActiveGpuDevice(*record));
}

// The support check of the collection: direct commands need a hardware GL.
bool SupportsDirectCommands() { return !IsSoftwareGlImplementation(GetGlImplementationInUse()); }

}  // namespace

std::unique_ptr<GlContextDisplay> OpenEglContextDisplay(std::string* error) {
  std::unique_ptr<platform::EglScratchDisplay> display = platform::EglScratchDisplay::Open(error);
  if (!display) return nullptr;
  return std::make_unique<EglContextDisplay>(std::move(display));
}

void SetGlContextDisplayFactoryForTesting(GlContextDisplayFactory factory) { g_factory.store(factory); }

std::string GlDisplayTypeName(uint32_t type) {
  if (type > 18) {
    base::ReportNotReached();
    return {};
  }
  return kDisplayTypeNames[type];
}

std::string ShaderVersionFromText(std::string_view text) {
  const size_t digit = text.find_first_of("0123456789");
  if (digit == std::string_view::npos) return {};
  size_t end = digit;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  // Only the first two pieces are kept: "4.60.5 build 7" yields the run "4.60.5" and the result
  // "4.60".
  const std::vector<std::string_view> pieces = base::SplitStringView(text.substr(digit, end - digit), '.');
  if (pieces.size() < 2) return {};
  return std::string(Trim(pieces[0])) + "." + std::string(Trim(pieces[1]));
}

int FindVendorWord(std::string_view text, const char* const* words, int count) {
  size_t begin = 0;
  // The bound includes size() so that empty text or a trailing delimiter yields one last empty
  // piece; begin then moves past the end and the loop stops.
  while (begin <= text.size()) {
    size_t end = text.find_first_of(kVendorDelimiters, begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = Trim(text.substr(begin, end - begin));
    // Position in the text outranks position in the word list: with kVendorWords, "amd intel"
    // gives 3 for "amd", although "intel" is word 2.
    for (int i = 0; i < count; ++i) {
      if (piece == words[i]) return i;
    }
    begin = end + 1;
  }
  return -1;
}

GlVersionInfo ParseGlVersion(std::string_view version, std::string_view renderer,
                             const std::set<std::string, std::less<>>& extensions) {
  (void)renderer;
  (void)extensions;
  GlVersionInfo info;
  std::string_view rest = version;
  // The digit loop starts at the first character, so a prefix left in place would give major 0.
  for (std::string_view prefix : {"OpenGL ES-CM ", "OpenGL ES-CL ", "OpenGL ES "}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  size_t at = 0;
  while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) {
    info.major = info.major * 10 + (rest[at] - '0');
    // Stopping above 1000 caps the value at 10009, so a long run of digits cannot overflow the
    // int.
    if (info.major > 1000) break;
    ++at;
  }
  const size_t space = rest.find(' ');
  std::string_view driver = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  driver = Trim(driver);
  // "Mesa " is searched for anywhere in the driver part, since a profile note such as "(Core
  // Profile)" can come before it.
  const size_t mesa = driver.find("Mesa ");
  if (mesa != std::string_view::npos) {
    info.driver_vendor = "Mesa";
    std::string_view number = driver.substr(mesa + 5);
    info.driver_version = std::string(number.substr(0, number.find_first_of(" ()")));
  } else if (!driver.empty()) {
    info.driver_version = std::string(driver.substr(0, driver.find(' ')));
  }
  return info;
}

bool CollectGlContextInfo(GpuInfoRecord* record, GlContextDisplay* display) {
  ScopedGpuTraceEvent event("CollectGlContextInfo");
  // Done before the steps that can fail, so the flag is cleared even when the collection returns
  // false.
  if (!SupportsDirectCommands()) record->command_line_flag = false;
  std::string error;
  // A failed surface returns without Release. Once the surface exists, both remaining exits call
  // it.
  if (!display->CreateSurface(&error)) {
    LOG(ERROR) << "Cannot create the scratch GL surface: " << error;
    LOG(ERROR) << "GL context information was not collected";
    return false;
  }
  if (!display->CreateContextAndMakeCurrent(&error)) {
    LOG(ERROR) << "Cannot create the scratch GL context: " << error;
    LOG(ERROR) << "GL context information was not collected";
    display->Release();
    return false;
  }
  if (display->IsEgl()) record->display_type_name = GlDisplayTypeName(display->DisplayType());
  record->gl_renderer = display->GetString(kGlRenderer);
  record->gl_vendor = display->GetString(kGlVendor);
  record->gl_version = display->GetString(kGlVersion);
  // Copied out now because it is parsed after Release, when the context can no longer be asked.
  const std::string shading_language = display->GetString(kGlShadingLanguageVersion);
  record->gl_extensions = display->GetString(kGlExtensions);
  std::set<std::string, std::less<>> extensions;
  for (std::string_view name : base::SplitStringView(record->gl_extensions, ' ')) {
    // Doubled or trailing spaces can produce empty pieces, which are not extension names.
    if (!name.empty()) extensions.emplace(name);
  }

  const GlVersionInfo version = ParseGlVersion(record->gl_version, record->gl_renderer, extensions);
  GpuDeviceRecord& active = MutableActiveDevice(record);
  // Only empty fields are filled, so a driver vendor or version recorded earlier takes precedence
  // over the GL text.
  if (!version.driver_vendor.empty() && active.driver_vendor.empty()) active.driver_vendor = version.driver_vendor;
  if (!version.driver_version.empty() && active.driver_version.empty()) {
    active.driver_version = version.driver_version;
  }

  int32_t max_samples = 0;
  // The sample limit is queried only where GL defines it: from major version 3, or with a
  // multisample extension. Otherwise 0 goes into both the record and the histogram.
  if (version.major > 2 || HasAny(extensions, kMultisampleExtensions, 5)) {
    max_samples = display->GetInteger(kGlMaxSamples);
  }
  record->max_samples_text = std::to_string(max_samples);
  base::RecordHistogramSample(kMaxSamplesHistogram, max_samples);

  std::string platform[4];
  if (display->PlatformInfo(platform)) {
    record->gl_platform_text_1 = platform[0];
    record->gl_platform_text_2 = platform[1];
    record->gl_platform_text_3 = platform[2];
    record->gl_platform_text_4 = platform[3];
  }
  if (HasAny(extensions, kRobustnessExtensions, 3)) {
    record->reset_notification_strategy = static_cast<uint32_t>(display->GetInteger(kGlResetNotificationStrategy));
  }
  // The last use of the context; the steps below work on copied texts only.
  display->Release();

  record->shader_version_1 = record->shader_version_2 = ShaderVersionFromText(shading_language);
  // The vendor match is a fallback for when the first marking fails. It reads gl_vendor and
  // gl_renderer, so both must be filled by now.
  if (!MarkActiveGpuDevice(record)) IdentifyActiveGpuByVendor(record);
  return true;
}

void IdentifyActiveGpuByVendor(GpuInfoRecord* record) {
  // With a single adapter there is nothing to choose between, so it becomes active without a
  // vendor match and takes over the GL texts.
  if (record->other_devices.empty()) {
    record->primary_device.is_active = true;
    record->primary_device.vendor_text = record->gl_vendor;
    record->primary_device.device_text = record->gl_renderer;
    return;
  }
  int word = -1;
  const std::string vendor = Lower(record->gl_vendor);
  if (!vendor.empty()) word = FindVendorWord(vendor, kVendorWords, 5);
  // The renderer is consulted when the vendor text names no known word: vendor "Mesa" with
  // renderer "AMD X" gives word 3 and so id 0x1002.
  if (word < 0) word = FindVendorWord(Lower(record->gl_renderer), kVendorWords, 5);
  // Without a known word the active flags stay as they were.
  if (word < 0) return;
  const uint32_t vendor_id = kVendorWordIds[word];
  // All flags are cleared first so that at most one adapter ends up active. The primary device
  // wins over others with the same id, and if no id matches, none is active.
  record->primary_device.is_active = false;
  for (GpuDeviceRecord& device : record->other_devices) device.is_active = false;
  if (record->primary_device.vendor_id == vendor_id) {
    record->primary_device.is_active = true;
    return;
  }
  for (GpuDeviceRecord& device : record->other_devices) {
    if (device.vendor_id == vendor_id) {
      device.is_active = true;
      return;
    }
  }
}

void RefineShaderVersionsFromRenderer(GpuInfoRecord* record) {
  static const RE2 kLayer("VANTE \\(");
  static const RE2 kVendor("VANTE \\(([^,]+),");
  static const RE2 kVertex("vs_(\\d+)_(\\d+)");
  static const RE2 kPixel("ps_(\\d+)_(\\d+)");
  const std::string& renderer = record->gl_renderer;
  std::string vendor;
  int a = 0, b = 0, c = 0, d = 0;
  // All four patterns must match before the record is touched. A number too large for an int also
  // counts as a mismatch.
  if (!RE2::PartialMatch(renderer, kLayer) || !RE2::PartialMatch(renderer, kVendor, &vendor) ||
      !RE2::PartialMatch(renderer, kVertex, &a, &b) || !RE2::PartialMatch(renderer, kPixel, &c, &d)) {
    return;
  }
  record->shader_version_2 = absl::StrCat(a, ".", b);
  record->shader_version_1 = absl::StrCat(c, ".", d);
  const std::string& model = record->shader_version_2;
  // "vs_5_0 ps_4_1" gives shader_version_2 "5.0", shader_version_1 "4.1" and bucket 5. Bucket 0
  // collects the models not listed, and the 6 passed below is one above the highest bucket.
  int bucket = 0;
  if (model == "5.0") bucket = 5;
  else if (model == "4.1") bucket = 4;
  else if (model == "4.0") bucket = 3;
  else if (model == "3.0") bucket = 2;
  else if (model == "2.0") bucket = 1;
  base::RecordHistogramEnumeration(kShaderModelHistogram, bucket, 6);
}

bool CollectContextGpuInfo(GpuInfoRecord* record) {
  ScopedGpuTraceEvent event("CollectContextGpuInfo");
  std::string error;
  // Loaded once, so the pointer tested is the pointer called even if another thread replaces the
  // factory in between.
  GlContextDisplayFactory factory = g_factory.load();
  std::unique_ptr<GlContextDisplay> display = factory ? factory(&error) : OpenEglContextDisplay(&error);
  if (!display) {
    LOG(ERROR) << "No GL display for the context information: " << error;
    return false;
  }
  if (!CollectGlContextInfo(record, display.get())) return false;
  // Must follow the collection, which sets gl_renderer and writes the shader versions that this
  // may replace.
  RefineShaderVersionsFromRenderer(record);
  return true;
}

}  // namespace gpu
