// webgpu_tool formats [--feature <number>]... [--compatibility]
//   Prints the texture-format table of a device with those features as a JSON array.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webgpu/core/format_table.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: webgpu_tool formats [--feature <number>]... [--compatibility]\n");
  return 2;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string Aspects(uint8_t aspects) {
  static constexpr std::pair<uint8_t, const char*> kNames[] = {{webgpu::kGpuAspectColor, "color"},
                                                               {webgpu::kGpuAspectDepth, "depth"},
                                                               {webgpu::kGpuAspectStencil, "stencil"},
                                                               {webgpu::kGpuAspectPlane0, "plane0"},
                                                               {webgpu::kGpuAspectPlane1, "plane1"}};
  std::string out = "[";
  for (auto [bit, name] : kNames) {
    if (!(aspects & bit)) continue;
    if (out.size() > 1) out += ",";
    out += Quoted(name);
  }
  return out + "]";
}

std::string SampleTypes(const webgpu::GpuFormatRecord& record) {
  uint8_t bits = 0;
  for (const auto& info : record.aspectInfo) bits |= info.supportedSampleTypes;
  static constexpr std::pair<uint8_t, const char*> kNames[] = {{webgpu::kGpuSampleFloat, "float"},
                                                               {webgpu::kGpuSampleUnfilterableFloat, "unfilterable-float"},
                                                               {webgpu::kGpuSampleDepth, "depth"},
                                                               {webgpu::kGpuSampleSint, "sint"},
                                                               {webgpu::kGpuSampleUint, "uint"}};
  std::string out = "[";
  for (auto [bit, name] : kNames) {
    if (!(bits & bit)) continue;
    if (out.size() > 1) out += ",";
    out += Quoted(name);
  }
  return out + "]";
}

int PrintFormats(const webgpu::GpuFormatTableInputs& inputs) {
  webgpu::GpuFormatTable table;
  webgpu::BuildGpuFormatTable(table, inputs);
  std::string out = "[\n";
  for (uint32_t format = 1; format <= webgpu::kGpuFormatCount; ++format) {
    const webgpu::GpuFormatRecord& r = table.Get(format);
    const webgpu::GpuAspectInfo& first = r.aspectInfo[0];
    std::string aspect_bytes = "[";
    for (int slot = 0; slot < 2; ++slot) {
      if (r.aspectInfo[slot].blockByteSize == 0 || (slot == 1 && format == WGPUTextureFormat_Stencil8)) continue;
      if (aspect_bytes.size() > 1) aspect_bytes += ",";
      aspect_bytes += std::to_string(r.aspectInfo[slot].blockByteSize);
    }
    aspect_bytes += "]";
    out += "  {\"name\": " + Quoted(webgpu::GpuFormatName(format)) + ", \"number\": " + std::to_string(format) +
           ", \"block_width\": " + std::to_string(first.blockWidth) +
           ", \"block_height\": " + std::to_string(first.blockHeight) +
           ", \"block_bytes\": " + std::to_string(first.blockByteSize) + ", \"aspect_block_bytes\": " + aspect_bytes +
           ", \"aspects\": " + Aspects(r.aspects) + ", \"sample_types\": " + SampleTypes(r) +
           ", \"renderable\": " + (r.isRenderable ? "true" : "false") +
           ", \"storage\": " + (r.supportsStorageUsage ? "true" : "false") +
           ", \"available\": " + (r.unsupportedReason.kind == webgpu::kGpuFormatAvailable ? "true" : "false") + "}";
    out += format < webgpu::kGpuFormatCount ? ",\n" : "\n";
  }
  out += "]\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "formats") return Usage();
  webgpu::GpuFormatTableInputs inputs;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--compatibility") {
      inputs.compatibility_mode = true;
    } else if (arg == "--feature" && i + 1 < argc) {
      char* end = nullptr;
      unsigned long feature = std::strtoul(argv[++i], &end, 10);
      if (!end || *end != '\0') return Usage();
      inputs.features.insert(static_cast<uint32_t>(feature));
    } else {
      return Usage();
    }
  }
  return PrintFormats(inputs);
}
