/*
 * Failures here are wrapped with a check code as they pass up, so an error from a nested step
 * shows the path it took. Adapter set-up runs in a fixed order: generic fields, then the device,
 * then the capabilities asked of that device. The two detail helpers append to an error record
 * that the caller already holds. The chain check turns a linked list into a bit set and compares
 * it with the sets the rules accept.
 */
#include "webgpu/d3d11/d3d11_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "absl/strings/str_format.h"

namespace webgpu {

// The loader must be set beforehand. Folder and file name are joined with nothing between them, so
// the folder has to bring its own trailing separator.
GpuErrorPtr LoadD3D11Functions(D3D11PlatformLibraries& libraries) {
  CHECK(libraries.shared.loader);
  std::string error;
  if (libraries.d3d11.Open(*libraries.shared.loader, libraries.shared.system_folder + kD3D11Library, &error))
    libraries.d3d11_create_device = libraries.d3d11.Lookup("D3D11CreateDevice", &error);
  // One test covers both failures: the lookup runs only after a successful open, so the text
  // belongs to whichever step failed.
  if (!libraries.d3d11.IsOpen() || !libraries.d3d11_create_device)
    return GPU_ERROR(GpuErrorKind::Internal, error, kCheckLoadD3D11);
  return nullptr;
}

// Results gather in a local and move to `out` at the end, so a failed query leaves the caller's
// value untouched.
GpuErrorPtr QueryD3D11AdapterCaps(D3D11Device& device, D3D11AdapterCaps& out) {
  D3D11AdapterCaps caps;
  D3D11FeatureOptions2 options2{};
  if (GpuErrorPtr error = CheckHResult(device.CheckFeatureSupport(kD3D11FeatureOptions2, &options2, sizeof(options2)),
                                       kD3D11Options2Context))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11Options2);
  caps.unified_memory = options2.unified_memory_architecture != 0;
  caps.shader_model = 50;
  caps.vertex_profile = u"vs_5_0";
  caps.pixel_profile = u"ps_5_0";
  caps.compute_profile = u"cs_5_0";
  D3D11FeatureOptions5 options5{};
  if (GpuErrorPtr error = CheckHResult(device.CheckFeatureSupport(kD3D11FeatureOptions5, &options5, sizeof(options5)),
                                       kD3D11Options5Context))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11Options5);
  // Tiers 0 and 1 give false, 2 and above give true.
  caps.shared_resource_tier2 = options5.shared_resource_tier > 1;
  out = std::move(caps);
  return nullptr;
}

GpuErrorPtr InitializeD3D11Adapter(D3D11Adapter& adapter) {
  if (GpuErrorPtr error = InitializeD3DAdapter(adapter)) return GPU_PASS_ERROR(std::move(error), kCheckD3D11Adapter);
  D3DRef<D3D11Device> device;
  if (GpuErrorPtr error = adapter.create_device_(adapter, device))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11CreateDevice);
  adapter.device = std::move(device);
  adapter.feature_level = adapter.device->GetFeatureLevel();
  D3D11AdapterCaps caps;
  if (GpuErrorPtr error = QueryD3D11AdapterCaps(*adapter.device.get(), caps))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11Caps);
  adapter.caps = std::move(caps);
  // Has to follow the capability query, which supplies unified_memory. Types other than 0 stay as
  // they are.
  if (adapter.adapter_type == 0 && adapter.caps.unified_memory) adapter.adapter_type = 1;
  return nullptr;
}

// Predicates are appended without clearing, so predicate i belongs to query i only if the vector
// starts empty. Naming waits until all of them exist.
GpuErrorPtr InitializeD3D11QuerySet(const GpuDevice& device, D3D11Device& d3d, D3D11QuerySet& query_set) {
  for (uint32_t i = 0; i < query_set.count(); ++i) {
    D3DRef<D3D11DeviceChild> predicate;
    if (GpuErrorPtr error = CheckHResult(d3d.CreatePredicate({kD3D11QueryOcclusionPredicate, 0}, predicate),
                                         kD3D11CreatePredicate))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11QuerySet);
    query_set.predicates.push_back(std::move(predicate));
  }
  for (const auto& predicate : query_set.predicates)
    SetD3D11DebugName(device, predicate.get(), kD3D11QuerySetName, query_set.label());
  return nullptr;
}

void SetD3D11DebugName(const GpuDevice& device, D3D11DeviceChild* object, const char* prefix, std::string label) {
  if (!object) return;
  std::string name = prefix;
  if (!label.empty() && device.IsToggleEnabled(34)) name += "_" + label;
  // Naming is for debugging tools only: its result changes nothing.
  (void)object->SetPrivateData(kD3DDebugObjectNameGuid, static_cast<uint32_t>(name.size()), name.data());
}

void AppendD3D11InfoQueueMessages(D3D11InfoQueue& queue, uint64_t count, GpuErrorRecord& error) {
  for (uint64_t i = 0; i < std::min(count, kD3D11MaxInfoQueueDetails); ++i) {
    size_t length = 0;
    // The first call passes no buffer and only asks for the length; the second fills the buffer.
    HResult hr = queue.GetMessage(i, nullptr, &length);
    std::vector<uint64_t> buffer;  // 8-byte aligned for the record at its start
    if (hr >= 0) {
      // Rounds up to whole 8-byte words: a length of 50 gives 50 / 8 + 1 = 7 words, or 56 bytes.
      // The max keeps room for the record itself if a smaller length is reported.
      buffer.resize(std::max(length, sizeof(D3D11Message)) / 8 + 1);
      hr = queue.GetMessage(i, reinterpret_cast<D3D11Message*>(buffer.data()), &length);
    }
    // Catches a failure of either call; the loop then goes on to the next message.
    if (hr < 0) {
      AppendGpuErrorDetail(error, kD3D11MessageReadFailed + std::to_string(hr));
      continue;
    }
    const auto* message = reinterpret_cast<const D3D11Message*>(buffer.data());
    // The text is copied out while the buffer lives. strnlen drops the terminating zero that
    // description_length counts.
    std::string text;
    if (message->description)
      text.assign(message->description, strnlen(message->description, message->description_length));
    AppendGpuErrorDetail(error, text + kD3D11MessageIdOpener + std::to_string(message->id) + kD3D11MessageIdCloser);
  }
  // With 8 stored messages, five are written out and this adds "3 further messages."
  if (count > kD3D11MaxInfoQueueDetails)
    AppendGpuErrorDetail(error, std::to_string(count - kD3D11MaxInfoQueueDetails) + kD3D11MessagesSkipped);
  queue.ClearStoredMessages();
}

// The format is known only at run time, so a mismatch shows up as a false return instead of a
// compile error.
void AppendFormattedGpuErrorDetail(GpuErrorRecord& error, const char* format, std::string_view text, uint32_t number) {
  CHECK(format) << "a detail needs its format";
  std::string detail;
  const absl::FormatArg arguments[] = {absl::FormatArg(text), absl::FormatArg(number)};
  if (!absl::FormatUntyped(&detail, absl::UntypedFormatSpec(format), arguments))
    detail = std::string(kFailedToFormatDetailOpener) + format + kFailedToFormatDetailCloser;
  AppendGpuErrorDetail(error, std::move(detail));
}

namespace {

// Bit i stands for kinds[i]: set 5 names the first and third kinds, and set 0 gives an empty
// string.
std::string DescribeD3D11ExtensionSet(const D3D11ExtensionChainRules& rules, uint32_t set) {
  std::string text;
  for (size_t i = 0; i < rules.kinds.size(); ++i) {
    if (!(set & (uint32_t{1} << i))) continue;
    if (!text.empty()) text += kD3D11ChainSeparator;
    text += absl::StrFormat(kD3D11ChainNamePattern, rules.kinds[i].name);
  }
  return text;
}

}  // namespace

GpuErrorPtr ValidateD3D11ExtensionChain(const WGPUChainedStruct* chain, const D3D11ExtensionChainRules& rules,
                                        D3D11UnpackedChain& out) {
  // Each kind takes one bit of a 32-bit set, and a shift by 32 or more would be undefined.
  CHECK_LE(rules.kinds.size(), 32u);
  D3D11UnpackedChain unpacked;
  unpacked.records.assign(rules.kinds.size(), nullptr);
  for (const WGPUChainedStruct* record = chain; record; record = record->next) {
    const uint32_t stype = static_cast<uint32_t>(record->sType);
    size_t kind = 0;
    while (kind < rules.kinds.size() && rules.kinds[kind].stype != stype) ++kind;
    if (kind == rules.kinds.size())
      return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kD3D11ChainUnknownFormat, stype), kCheckD3D11Chain);
    // This also ends the walk on a chain that loops back on itself, since a record met again finds
    // its slot taken.
    if (unpacked.records[kind])
      return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kD3D11ChainTwiceFormat, rules.kinds[kind].name),
                       kCheckD3D11Chain);
    unpacked.records[kind] = record;
    unpacked.present |= uint32_t{1} << kind;
  }
  // The match is exact, not a subset: if only set 3 is accepted, a chain holding just the first
  // kind (set 1) is refused. A null chain has set 0 and passes only if the rules list 0. `out` is
  // written only on a match.
  for (uint32_t accepted : rules.accepted) {
    if (accepted != unpacked.present) continue;
    out = std::move(unpacked);
    return nullptr;
  }
  std::string combinations;
  for (uint32_t accepted : rules.accepted)
    combinations += kD3D11ChainCombinationOpener + DescribeD3D11ExtensionSet(rules, accepted) +
                    kD3D11ChainCombinationCloser;
  return GPU_ERROR(GpuErrorKind::Validation,
                   absl::StrFormat(kD3D11ChainRefusedFormat, DescribeD3D11ExtensionSet(rules, unpacked.present),
                                   combinations),
                   kCheckD3D11Chain);
}

}  // namespace webgpu
