/*
 * Holds constant tables and a little process-wide state for start-up and later queries. Feature
 * identifiers are row positions in one table, from which the name lookups and the reverse map are
 * derived, while sets of them are kept as bits. The name map and the text registry are filled
 * without a lock and must be complete before other threads read them; the process flag is atomic.
 * The tile sizes are found by a linear search over ten constant rows.
 */
#include "render_common/startup/identifier_tables.h"

#include <atomic>
#include <unordered_set>

#include "base/logging.h"

namespace render_common {
namespace {

// A row's position is its identifier, so inserting or removing a row in the middle renumbers all
// that follow and changes what kDefaultIdentifiers selects.
struct IdentifierEntry {
  const char* name;
  const char* second;
};

// Render features by identifier: the feature's name and the switch that names it on the command
// line. Identifiers 62 to 64 are reserved and have no name.
constexpr IdentifierEntry kIdentifiers[kIdentifierCount] = {
    {"Accelerated2dCanvas", "accelerated-2d-canvas"},
    {"AcceleratedVideoDecode", "accelerated-video-decode"},
    {"AcceleratedVideoEncode", "accelerated-video-encode"},
    {"AnimatedImages", "animated-images"},
    {"AsyncScrolling", "async-scrolling"},
    {"BackForwardCache", "back-forward-cache"},
    {"BackgroundTabThrottling", "background-tab-throttling"},
    {"CanvasOopRaster", "canvas-oop-raster"},
    {"CheckerImaging", "checker-imaging"},
    {"ColorCorrectRendering", "color-correct-rendering"},
    {"CompositedScrollbars", "composited-scrollbars"},
    {"CompositorThread", "compositor-thread"},
    {"DeferredImageDecode", "deferred-image-decode"},
    {"DirectComposition", "direct-composition"},
    {"DisplayLocking", "display-locking"},
    {"ElasticOverscroll", "elastic-overscroll"},
    {"FontAntialiasing", "font-antialiasing"},
    {"FontSubpixelPositioning", "font-subpixel-positioning"},
    {"FractionalScrollOffsets", "fractional-scroll-offsets"},
    {"GpuRasterization", "gpu-rasterization"},
    {"HardwareOverlays", "hardware-overlays"},
    {"HighDynamicRange", "high-dynamic-range"},
    {"ImageDecodeTasks", "image-decode-tasks"},
    {"ImplSidePainting", "impl-side-painting"},
    {"IncrementalLayout", "incremental-layout"},
    {"InputPrediction", "input-prediction"},
    {"LazyFrameLoading", "lazy-frame-loading"},
    {"LazyImageLoading", "lazy-image-loading"},
    {"LcdText", "lcd-text"},
    {"LowLatencyCanvas", "low-latency-canvas"},
    {"MainThreadScrolling", "main-thread-scrolling"},
    {"MediaOverlays", "media-overlays"},
    {"MsaaCanvas", "msaa-canvas"},
    {"NativeGpuMemoryBuffers", "native-gpu-memory-buffers"},
    {"OffscreenCanvas", "offscreen-canvas"},
    {"OneCopyRaster", "one-copy-raster"},
    {"OverlayScrollbars", "overlay-scrollbars"},
    {"PaintHolding", "paint-holding"},
    {"PartialRaster", "partial-raster"},
    {"PartialSwap", "partial-swap"},
    {"PinchZoom", "pinch-zoom"},
    {"PreferCompositingToLcdText", "prefer-compositing-to-lcd-text"},
    {"RasterThreads", "raster-threads"},
    {"RenderPassCaching", "render-pass-caching"},
    {"ScrollAnchoring", "scroll-anchoring"},
    {"ScrollPrediction", "scroll-prediction"},
    {"ScrollUnification", "scroll-unification"},
    {"SmoothScrolling", "smooth-scrolling"},
    {"SoftwareCompositing", "software-compositing"},
    {"SurfaceSynchronization", "surface-synchronization"},
    {"SyncCompositing", "sync-compositing"},
    {"TextureLayers", "texture-layers"},
    {"ThreadedAnimation", "threaded-animation"},
    {"ThreadedCompositing", "threaded-compositing"},
    {"ThreadedScrolling", "threaded-scrolling"},
    {"TileRasterization", "tile-rasterization"},
    {"TouchAdjustment", "touch-adjustment"},
    {"UnifiedBeginFrame", "unified-begin-frame"},
    {"VideoOverlays", "video-overlays"},
    {"VsyncAlignedInput", "vsync-aligned-input"},
    {"WebGl", "webgl"},
    {"WebGpu", "webgpu"},
    {"", ""},
    {"", ""},
    {"", ""},
};

// Row positions in kIdentifiers: 3 is AnimatedImages, 60 is WebGl.
constexpr uint32_t kDefaultIdentifiers[] = {3,  4,  5,  6,  9,  10, 11, 12, 15, 16, 17, 18, 19, 22,
                                            26, 27, 28, 36, 37, 40, 42, 44, 47, 52, 53, 54, 60};
static_assert(std::size(kDefaultIdentifiers) == 27);

// {group, selector, variant, width, height}.
constexpr int32_t kTileRows[10][5] = {
    {3, 0, 0, 256, 256}, {3, 0, 1, 512, 256}, {3, 1, 0, 256, 512}, {3, 1, 1, 512, 512},
    {2, 0, 0, 128, 128}, {2, 0, 1, 256, 128}, {2, 1, 0, 128, 256}, {2, 1, 1, 256, 256},
    {1, 0, 0, 64, 64},   {1, 1, 0, 128, 64},
};

// Created on first use and never deleted, so it stays usable while other statics are destroyed at
// exit. std::less<> permits lookups by string_view without building a std::string.
std::map<std::string, uint32_t, std::less<>>& NameMap() {
  static auto* map = new std::map<std::string, uint32_t, std::less<>>();
  return *map;
}

// is_transparent, together with std::equal_to<>, lets find() take a string_view directly. Stored
// strings are hashed through string_view too, so equal texts have equal hashes.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
std::unordered_set<std::string, TextHash, std::equal_to<>>& TextRegistry() {
  static auto* set = [] {
    auto* s = new std::unordered_set<std::string, TextHash, std::equal_to<>>();
    s->max_load_factor(1.0f);
    return s;
  }();
  return *set;
}

std::atomic<uint8_t> g_process_flag{0};

}  // namespace

// Does not check its argument: the caller must pass an identifier below kIdentifierCount.
// Identifier 64 sets bit 0 of word 1. The one being shifted must be 64 bits wide, as shifts go up
// to 63.
void IdentifierSet::Add(uint32_t id) { words[id / 64] |= uint64_t{1} << (id % 64); }
// The range test comes first and short-circuits, so an identifier of 65 or more answers false
// without indexing the array.
bool IdentifierSet::Has(uint32_t id) const { return id < kIdentifierCount && (words[id / 64] >> (id % 64)) & 1; }

// The view refers to a string literal and stays valid for the life of the process; an identifier
// out of range gives an empty view.
std::string_view GetIdentifierName(uint32_t id) { return id < kIdentifierCount ? kIdentifiers[id].name : ""; }
std::string_view GetIdentifierSecondText(uint32_t id) {
  return id < kIdentifierCount ? kIdentifiers[id].second : "";
}

// Skips the nameless rows, so the empty text is never a key.
void BuildIdentifierNameMap() {
  for (uint32_t id = 0; id < kIdentifierCount; ++id)
    if (kIdentifiers[id].name[0] != '\0') NameMap()[kIdentifiers[id].name] = id;
}

// Refers to the live map, which is empty until BuildIdentifierNameMap has run.
const std::map<std::string, uint32_t, std::less<>>& GetIdentifierNameMap() { return NameMap(); }

IdentifierSet MakeDefaultIdentifierSet() {
  IdentifierSet set;
  for (uint32_t id : kDefaultIdentifiers) {
    // Add() has no range check of its own, so a wrong entry in the list must stop here.
    CHECK_LT(id, kIdentifierCount) << "identifier out of range in the default set";
    set.Add(id);
  }
  return set;
}

// Gives two words in every case. The mask keeps only bit 0 of the second, the place of identifier
// 64 and the only valid bit there.
std::vector<uint64_t> IdentifierSetToWords(const IdentifierSet& set) {
  return {set.words[0], set.words[1] & 1};
}

// Stores its own copy of the text; registering the same text twice has no further effect.
void RegisterText(std::string_view text) { TextRegistry().emplace(text); }

bool IsRegisteredText(std::string_view text) {
  // Holds even if the empty text was registered, so a missing scheme never matches.
  if (text.empty()) return false;
  const auto& registry = TextRegistry();
  return registry.find(text) != registry.end();
}

// Group 2 with the selector set and variant 0 finds {2, 1, 0, 128, 256}: 256 with use_fifth,
// otherwise 128.
std::optional<int32_t> LookupTableValue(bool use_fifth, int32_t group, bool selector, int32_t variant) {
  if (group < 1 || group > 3) return std::nullopt;
  // The conditional covers the whole test: group 1 accepts variant 0 only, groups 2 and 3 accept 0
  // and 1.
  if (group == 1 ? variant != 0 : variant != 0 && variant != 1) return std::nullopt;
  for (const auto& row : kTileRows)
    if (row[0] == group && row[1] == (selector ? 1 : 0) && row[2] == variant) return use_fifth ? row[4] : row[3];
  // Each combination that passes the checks above has a row today; this answers for one whose row
  // is taken out.
  return std::nullopt;
}

bool MatchesFixedText32(std::string_view text) { return text.size() == 32 && text == kBuiltInViewerId; }

// Relaxed order makes only the flag itself atomic. A thread that sees it set may not conclude that
// other writes made before it are visible.
void SetProcessFlag(bool value) { g_process_flag.store(value ? 1 : 0, std::memory_order_relaxed); }
bool GetProcessFlag() { return g_process_flag.load(std::memory_order_relaxed) & 1; }

}  // namespace render_common
