// TransformPixels of a 1-Mpixel sRGB RGBA8 image into a wide-gamut profile (ProPhoto RGB of
// colord's profiles), against lcms2's cmsDoTransform between the same two profiles with its
// default (optimised) settings, in Mpixel/s; the planner runs once per executor level.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "graphics/color/color_transform.h"
#include "graphics/color/curve_fit.h"
#include "graphics/color/icc_parser.h"

namespace graphics {
namespace {

// Both benchmarks convert the same cached pseudo-random pixels into the profile read from
// kProfile, and skip with an error if it cannot be used. The library's own transform runs at a
// forced vector level taken from the benchmark argument, which is process-wide state and has to be
// put back afterwards. The lcms2 one builds its transform once, before timing.
constexpr size_t kPixels = 1024 * 1024;
constexpr char kProfile[] = "/usr/share/color/icc/colord/ProPhotoRGB.icc";

const std::vector<uint8_t>& ProfileBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(kProfile, std::ios::binary);
    // A file that cannot be opened yields an empty vector, which is cached too, so a profile
    // installed later is not noticed by this process.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(kPixels * 4);
    uint32_t state = 12345;
    for (uint8_t& byte : p) {
      state = state * 1103515245u + 12345u;
      // The top byte is used because the low bits of such a generator repeat after short periods.
      // Alpha is random as well, as the loop fills all four bytes of each pixel.
      byte = static_cast<uint8_t>(state >> 24);
    }
    return p;
  }();
  return pixels;
}

void TransformPixelsToWideGamut(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = ProfileBytes();
  IccProfile profile;
  const uint8_t priorities[3] = {0, 1, 2};
  // The checks run left to right, so MakeUsableAsDestination sees just a profile that was parsed.
  // Leaving here needs no restore, as the level is not yet overridden.
  if (bytes.empty() || !ParseIccProfile(bytes.data(), bytes.size(), priorities, 3, &profile) ||
      !MakeUsableAsDestination(&profile)) {
    state.SkipWithError("the wide-gamut profile is missing (icc-profiles-free)");
    return;
  }
  SetCpuVectorLevelOverride(static_cast<int>(state.range(0)));
  // Reading the level back shows whether the request took effect; without this a run could be
  // reported under a level it did not use.
  if (GetCpuVectorLevel() != state.range(0)) {
    SetCpuVectorLevelOverride(-1);
    state.SkipWithError("this processor lacks the executor's instructions");
    return;
  }
  std::vector<uint8_t> destination(kPixels * 4);
  for (auto _ : state) {
    TransformPixels(Source().data(), kTransformRgba8888, kTransformAlphaUnpremultiplied, nullptr, destination.data(),
                    kTransformRgba8888, kTransformAlphaUnpremultiplied, &profile, kPixels);
    benchmark::DoNotOptimize(destination.data());
  }
  // Ends the override, so benchmarks run later in this process are not held to this level.
  SetCpuVectorLevelOverride(-1);
  // The total is divided by elapsed time: 100 iterations make 104.86 Mpixel, which over half a
  // second reads as about 210.
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(TransformPixelsToWideGamut)->Arg(0)->Arg(1)->Arg(2)->ArgName("level")->Unit(benchmark::kMillisecond);

void LcmsDoTransformToWideGamut(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = ProfileBytes();
  cmsHPROFILE in = cmsCreate_sRGBProfile();
  cmsHPROFILE out = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!out) {
    state.SkipWithError("the wide-gamut profile is missing (icc-profiles-free)");
    cmsCloseProfile(in);
    return;
  }
  // Without cmsFLAGS_COPY_ALPHA lcms2 would leave the destination's alpha bytes unwritten, and so
  // do less work per pixel.
  cmsHTRANSFORM transform =
      cmsCreateTransform(in, TYPE_RGBA_8, out, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA);
  std::vector<uint8_t> destination(kPixels * 4);
  for (auto _ : state) {
    // The size is counted in pixels, not bytes; the RGBA_8 formats supply the four bytes each.
    cmsDoTransform(transform, Source().data(), destination.data(), static_cast<cmsUInt32Number>(kPixels));
    benchmark::DoNotOptimize(destination.data());
  }
  cmsDeleteTransform(transform);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(LcmsDoTransformToWideGamut)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
