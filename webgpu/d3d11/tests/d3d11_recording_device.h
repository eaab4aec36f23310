// A recording Direct3D 11 device for the replay, bind-group and copy tests: one object is the
// device context, its annotation interface and the back end's services at once. Every context
// call and every service step with an effect is written to one call list as text; buffers and
// textures keep their bytes in host memory (texture rows at a pitch of 256 bytes unless a test
// asks for tight rows), so copies and read-backs move real data. Failures are injected by name.
#ifndef BRONTILE_WEBGPU_D3D11_TESTS_D3D11_RECORDING_DEVICE_H_
#define BRONTILE_WEBGPU_D3D11_TESTS_D3D11_RECORDING_DEVICE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/strings/utf.h"
#include "webgpu/d3d11/d3d11_bind_groups.h"
#include "webgpu/d3d11/d3d11_command_replay.h"
#include "webgpu/d3d11/d3d11_copies.h"
#include "webgpu/d3d11/d3d11_shaders.h"
#include "webgpu/tests/encoding_test_objects.h"

namespace webgpu {

// Check code carried by the errors Fail() makes, so a test can tell an injected failure from a
// real one by its code. Replay() also returns it, with the Validation kind, when the encoder did
// not finish.
inline constexpr int32_t kCheckInjectedFailure = 9999;

// The constructor points three fields of the recording context at this same object, so replay code
// that goes through ctx() lands in one call list, in true order across context calls, annotations
// and services. Those pointers hold the object's own address, so it must stay where it was built:
// a copy's context would still record into the original.
class D3D11RecordingDevice : public D3D11DeviceContext,
                             public D3D11UserDefinedAnnotation,
                             public D3D11BackendServices {
 public:
  explicit D3D11RecordingDevice(GpuDevice* device) : device_(device) {
    ctx_.context = this;
    ctx_.annotation = this;
    ctx_.device = this;
  }

  D3D11CommandRecordingContext& ctx() { return ctx_; }
  std::vector<std::string>& calls() { return calls_; }
  // The calls whose text starts with one of `prefixes`.
  std::vector<std::string> Calls(const std::vector<std::string>& prefixes) const {
    // The break leaves only the prefix loop, so a call that matches two prefixes is listed once,
    // and the result keeps recording order. Prefixes are plain text: "Map" also picks up
    // "MapBuffer(...)", while "Map(" picks the context call alone.
    std::vector<std::string> out;
    for (const std::string& call : calls_)
      for (const std::string& prefix : prefixes)
        if (call.rfind(prefix, 0) == 0) {
          out.push_back(call);
          break;
        }
    return out;
  }
  // A step whose name ("WriteBuffer", "Map", a view's name) is here fails.
  std::set<std::string> failing;
  // Consulted only for pipelines that have no entry in compute_shaders; see ReadsWorkgroupCount().
  std::set<GpuComputePipeline*> reads_workgroup_count;
  // Compute pipelines whose shader objects a test made: their stage decides whether the workgroup
  // count is read.
  std::map<GpuComputePipeline*, const D3D11PipelineShaders*> compute_shaders;
  // Register assignment per pipeline layout. An entry a test puts here before the replay is
  // returned untouched by LayoutRegisters(); a layout without one gets its default entry on first
  // request.
  std::map<GpuPipelineLayout*, D3D11LayoutRegisters> layouts;
  // Read when a texture's storage is first made, so set it before the texture is touched; later
  // changes leave existing rows as they are. It must not be 0, since the pitch is divided by it,
  // and 1 gives tight rows.
  uint32_t row_pitch_alignment = 256;
  // Textures from CreateInternalTexture() that still live. One that is held in a StencilShadow()
  // slot counts until the slot is emptied or the recorder goes.
  uint32_t internal_textures_alive = 0;
  // Staging buffers the device made that still live.
  uint32_t live_buffers() const { return internal_buffers_alive_; }

  // ---- Storage the tests read and write

  std::vector<uint8_t>& BufferBytes(GpuBuffer* buffer) { return Buffer(buffer).bytes; }
  // The flag is set by the two ensure steps alone. WriteBuffer, CopyBuffer and ClearBuffer change
  // bytes without touching it, so a test can see whether the replay asked for initialization.
  bool BufferInitialized(GpuBuffer* buffer) { return Buffer(buffer).initialized; }
  // The bytes of one subresource, rows at the storage's pitch.
  struct Subresource {
    // Texel (x, y, z) starts at z * depth_pitch + y * row_pitch + x * texel size. The bytes start
    // as zeros, and row padding is part of the vector.
    std::vector<uint8_t> bytes;
    uint32_t width = 0, height = 0, depth = 0;
    uint32_t row_pitch = 0, depth_pitch = 0;
  };
  // The layer must be 0 for a 3D texture, whose slices lie inside one subresource and are reached
  // through depth_pitch. The index is not range checked. The reference stays good until the
  // texture's storage entry is dropped, since the subresource list is sized once.
  Subresource& TextureSubresource(GpuTexture* texture, uint32_t level, uint32_t layer) {
    return Texture(texture).subresources[D3D11Subresource(level, layer, texture->mip_level_count())];
  }
  // Sets texel (x, y) of slice z of a subresource.
  void SetTexel(GpuTexture* texture, uint32_t level, uint32_t layer, uint32_t x, uint32_t y, uint32_t z,
                const std::vector<uint8_t>& texel) {
    // The step in x is the length of `texel`, so it must be one whole texel of the format. For a
    // 4-byte format with a row pitch of 256, texel (2, 1) of slice 0 lands at 256 + 8 = byte 264.
    Subresource& s = TextureSubresource(texture, level, layer);
    std::memcpy(s.bytes.data() + z * s.depth_pitch + y * s.row_pitch + x * texel.size(), texel.data(), texel.size());
  }

  // ---- D3D11DeviceContext

  void VSSetConstantBuffers1(uint32_t slot, uint32_t count, D3D11Buffer* const* buffers, const uint32_t* first,
                             const uint32_t* num) override {
    // `first` and `num` may be null, which is logged as "none" and so stays distinct from an array
    // of zeros.
    Log("VSSetConstantBuffers1", slot, count, List(buffers, count), Numbers(first, count), Numbers(num, count));
  }
  void PSSetConstantBuffers1(uint32_t slot, uint32_t count, D3D11Buffer* const* buffers, const uint32_t* first,
                             const uint32_t* num) override {
    Log("PSSetConstantBuffers1", slot, count, List(buffers, count), Numbers(first, count), Numbers(num, count));
  }
  void CSSetConstantBuffers1(uint32_t slot, uint32_t count, D3D11Buffer* const* buffers, const uint32_t* first,
                             const uint32_t* num) override {
    Log("CSSetConstantBuffers1", slot, count, List(buffers, count), Numbers(first, count), Numbers(num, count));
  }
  void VSSetShaderResources(uint32_t slot, uint32_t count, D3D11ShaderResourceView* const* views) override {
    Log("VSSetShaderResources", slot, count, List(views, count));
  }
  void PSSetShaderResources(uint32_t slot, uint32_t count, D3D11ShaderResourceView* const* views) override {
    Log("PSSetShaderResources", slot, count, List(views, count));
  }
  void CSSetShaderResources(uint32_t slot, uint32_t count, D3D11ShaderResourceView* const* views) override {
    Log("CSSetShaderResources", slot, count, List(views, count));
  }
  void VSSetSamplers(uint32_t slot, uint32_t count, D3D11SamplerState* const* samplers) override {
    Log("VSSetSamplers", slot, count, List(samplers, count));
  }
  void PSSetSamplers(uint32_t slot, uint32_t count, D3D11SamplerState* const* samplers) override {
    Log("PSSetSamplers", slot, count, List(samplers, count));
  }
  void CSSetSamplers(uint32_t slot, uint32_t count, D3D11SamplerState* const* samplers) override {
    Log("CSSetSamplers", slot, count, List(samplers, count));
  }
  void CSSetUnorderedAccessViews(uint32_t slot, uint32_t count, D3D11UnorderedAccessView* const* views,
                                 const uint32_t* initial_counts) override {
    // Only the presence of initial counts is logged, not their values.
    Log("CSSetUnorderedAccessViews", slot, count, List(views, count), initial_counts ? "counts" : "no counts");
  }
  void OMSetRenderTargets(uint32_t count, D3D11RenderTargetView* const* views,
                          D3D11DepthStencilView* depth_stencil) override {
    Log("OMSetRenderTargets", count, List(views, count), Name(depth_stencil));
  }
  void OMSetRenderTargetsAndUnorderedAccessViews(uint32_t render_target_count, D3D11RenderTargetView* const* views,
                                                 D3D11DepthStencilView* depth_stencil, uint32_t uav_start_slot,
                                                 uint32_t uav_count, D3D11UnorderedAccessView* const* uavs,
                                                 const uint32_t* initial_counts) override {
    // The keep value is a marker and not a length, so it is tested before the views are listed;
    // List() would otherwise walk that many entries of a non-null array. The log then shows "keep"
    // in place of the count and the views.
    const std::string targets = render_target_count == kD3D11KeepRenderTargetsAndDepthStencil
                                    ? "keep"
                                    : absl::StrCat(render_target_count, ", ", List(views, render_target_count));
    Log("OMSetRenderTargetsAndUnorderedAccessViews", targets, Name(depth_stencil), uav_start_slot, uav_count,
        List(uavs, uav_count), initial_counts ? "counts" : "no counts");
  }
  void ClearRenderTargetView(D3D11RenderTargetView* view, const float color[4]) override {
    // %g drops trailing zeros, so the color 0, 0.5, 1, 1 is logged as "0 0.5 1 1". Expected
    // strings in tests have to follow that form.
    Log("ClearRenderTargetView", Name(view), absl::StrFormat("%g %g %g %g", color[0], color[1], color[2], color[3]));
  }
  void ClearDepthStencilView(D3D11DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil) override {
    Log("ClearDepthStencilView", Name(view), flags, absl::StrFormat("%g", depth), int{stencil});
  }
  void RSSetViewports(uint32_t count, const D3D11Viewport* viewports) override {
    std::vector<std::string> parts;
    for (uint32_t i = 0; i < count; ++i) {
      const D3D11Viewport& v = viewports[i];
      parts.push_back(absl::StrFormat("%g %g %g %g %g %g", v.x, v.y, v.width, v.height, v.min_depth, v.max_depth));
    }
    // Viewports are joined with "; " because the numbers inside one are parted by spaces; two of
    // them read "0 0 4 4 0 1; 0 0 8 8 0 1".
    Log("RSSetViewports", count, absl::StrJoin(parts, "; "));
  }
  void RSSetScissorRects(uint32_t count, const D3D11Rect* rects) override {
    std::vector<std::string> parts;
    for (uint32_t i = 0; i < count; ++i)
      parts.push_back(absl::StrFormat("%d %d %d %d", rects[i].left, rects[i].top, rects[i].right, rects[i].bottom));
    Log("RSSetScissorRects", count, absl::StrJoin(parts, "; "));
  }
  void IASetVertexBuffers(uint32_t slot, uint32_t count, D3D11Buffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets) override {
    Log("IASetVertexBuffers", slot, count, List(buffers, count), Numbers(strides, count), Numbers(offsets, count));
  }
  void IASetIndexBuffer(D3D11Buffer* buffer, uint32_t dxgi_format, uint32_t offset) override {
    Log("IASetIndexBuffer", Name(buffer), dxgi_format, offset);
  }
  void ResolveSubresource(D3D11Resource* destination, uint32_t destination_subresource, D3D11Resource* source,
                          uint32_t source_subresource, uint32_t dxgi_format) override {
    // Recorded only: no bytes move, so the destination's storage still holds what it held before
    // the resolve.
    Log("ResolveSubresource", Name(destination), destination_subresource, Name(source), source_subresource, dxgi_format);
  }
  void DrawInstanced(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                     uint32_t first_instance) override {
    // Draws and dispatches are recorded and run nothing. Storage that a shader would have written
    // keeps its old bytes.
    Log("DrawInstanced", vertex_count, instance_count, first_vertex, first_instance);
  }
  void DrawIndexedInstanced(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                            uint32_t first_instance) override {
    Log("DrawIndexedInstanced", index_count, instance_count, first_index, base_vertex, first_instance);
  }
  void DrawInstancedIndirect(D3D11Buffer* buffer, uint32_t offset) override {
    Log("DrawInstancedIndirect", Name(buffer), offset);
  }
  void DrawIndexedInstancedIndirect(D3D11Buffer* buffer, uint32_t offset) override {
    Log("DrawIndexedInstancedIndirect", Name(buffer), offset);
  }
  void Dispatch(uint32_t x, uint32_t y, uint32_t z) override { Log("Dispatch", x, y, z); }
  void DispatchIndirect(D3D11Buffer* buffer, uint32_t offset) override { Log("DispatchIndirect", Name(buffer), offset); }

  void CopySubresourceRegion(D3D11Resource* destination, uint32_t destination_subresource, uint32_t x, uint32_t y,
                             uint32_t z, D3D11Resource* source, uint32_t source_subresource,
                             const D3D11Box* box) override {
    // The box is read for the log as well as for the copy, so a caller has to pass one even for a
    // whole subresource.
    Log("CopySubresourceRegion", Name(destination), destination_subresource,
        absl::StrFormat("%u %u %u", x, y, z), Name(source), source_subresource,
        absl::StrFormat("%u %u %u %u %u %u", box->left, box->top, box->front, box->right, box->bottom, box->back));
    // Both ends must be textures: TextureOf() stops the test on a resource that is not in the
    // texture storage. Buffer-to-buffer copies go through CopyBuffer() instead.
    FakeTexture& from = TextureOf(source);
    FakeTexture& to = TextureOf(destination);
    const Subresource& s = from.subresources[source_subresource];
    Subresource& d = to.subresources[destination_subresource];
    // Bytes per copied row, in the source's texel size. The destination offset uses its own texel
    // size, so the two formats should have texels of equal size. With 4-byte texels, a box from
    // left 4 to right 12 copies 32 bytes per row, starting 16 bytes into the source row.
    const uint32_t row = (box->right - box->left) * from.texel_bytes;
    // Rows are copied one by one because the two sides may differ in pitch, and so that texels
    // beside the box and row padding stay unchanged. The box must lie inside both subresources, as
    // nothing clips it here.
    for (uint32_t slice = 0; slice < box->back - box->front; ++slice)
      for (uint32_t r = 0; r < box->bottom - box->top; ++r)
        std::memcpy(d.bytes.data() + (z + slice) * d.depth_pitch + (y + r) * d.row_pitch + x * to.texel_bytes,
                    s.bytes.data() + (box->front + slice) * s.depth_pitch + (box->top + r) * s.row_pitch +
                        box->left * from.texel_bytes,
                    row);
  }
  HResult Map(D3D11Resource* resource, uint32_t subresource, uint32_t map_type, uint32_t flags,
              D3D11MappedSubresource* mapped) override {
    // Logged before the failure is decided, so a Map that fails still appears in the call list,
    // with no Unmap expected to pair with it.
    Log("Map", Name(resource), subresource, map_type, flags);
    if (failing.count("Map")) return kEOutOfMemory;
    // The caller gets a pointer straight into the storage. Its writes are visible to tests at
    // once, which is why Unmap() has nothing to do but log. The map type does not change the
    // result.
    Subresource& s = TextureOf(resource).subresources[subresource];
    *mapped = {s.bytes.data(), s.row_pitch, s.depth_pitch};
    return kSOk;
  }
  void Unmap(D3D11Resource* resource, uint32_t subresource) override { Log("Unmap", Name(resource), subresource); }

  // ---- D3D11UserDefinedAnnotation

  int32_t BeginEvent(std::u16string_view name) override {
    Log("BeginEvent", base::Utf16ToUtf8(name));
    return 0;
  }
  int32_t EndEvent() override {
    // Written by hand in the form Log() gives a call without arguments.
    calls_.push_back("EndEvent()");
    return 0;
  }
  void SetMarker(std::u16string_view name) override { Log("SetMarker", base::Utf16ToUtf8(name)); }

  // ---- D3D11BackendServices

  D3D11Buffer* BufferResource(GpuBuffer* buffer) override { return Buffer(buffer).resource.get(); }
  GpuErrorPtr EnsureBufferInitialized(GpuBuffer* buffer, D3D11CommandRecordingContext&) override {
    // The order is log, fail, then effect. A failed step is therefore in the call list, yet leaves
    // the buffer's flag as it was.
    Log("EnsureBuffer", buffer->label());
    if (GpuErrorPtr error = Fail("EnsureBuffer")) return error;
    Buffer(buffer).initialized = true;
    return nullptr;
  }
  GpuErrorPtr EnsureBufferInitializedAsCopyDestination(GpuBuffer* buffer, D3D11CommandRecordingContext&,
                                                       const CopyTextureToBufferCmd&) override {
    Log("EnsureCopyDestination", buffer->label());
    // Marks the whole buffer, whatever part the copy covers; the command itself is not looked at.
    Buffer(buffer).initialized = true;
    return Fail("EnsureCopyDestination");
  }
  GpuErrorPtr WriteBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext&, uint64_t offset, const uint8_t* data,
                          uint64_t size) override {
    Log("WriteBuffer", buffer->label(), offset, size);
    // Fails before any byte is written, so after an injected failure the buffer still holds its
    // old content.
    if (GpuErrorPtr error = Fail("WriteBuffer")) return error;
    std::memcpy(Buffer(buffer).bytes.data() + offset, data, size);
    return nullptr;
  }
  GpuErrorPtr CopyBuffer(D3D11CommandRecordingContext&, GpuBuffer* source, uint64_t source_offset, uint64_t size,
                         GpuBuffer* destination, uint64_t destination_offset) override {
    // Offsets are attached to the labels: copying 16 bytes from offset 0 of "a" to offset 4 of "b"
    // reads "CopyBuffer(a@0, 16, b@4)".
    Log("CopyBuffer", absl::StrCat(source->label(), "@", source_offset), size,
        absl::StrCat(destination->label(), "@", destination_offset));
    if (GpuErrorPtr error = Fail("CopyBuffer")) return error;
    // Uses memcpy, so source and destination ranges within one buffer must not overlap.
    std::memcpy(Buffer(destination).bytes.data() + destination_offset, Buffer(source).bytes.data() + source_offset, size);
    return nullptr;
  }
  GpuErrorPtr ClearBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext&, uint8_t value, uint64_t offset,
                          uint64_t size) override {
    // Has no failure hook: putting "ClearBuffer" into `failing` does nothing.
    Log("ClearBuffer", buffer->label(), int{value}, offset, size);
    std::memset(Buffer(buffer).bytes.data() + offset, value, size);
    return nullptr;
  }
  void UpdateBufferLastUsage(GpuBuffer* buffer) override { Log("LastUsage", buffer->label()); }
  GpuErrorPtr MapBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext&, uint8_t** data) override {
    // Hands out the storage itself, as Map() does for textures. For a buffer the device made, the
    // pointer dies with that buffer, because its destructor drops the storage entry.
    Log("MapBuffer", buffer->label());
    if (GpuErrorPtr error = Fail("MapBuffer")) return error;
    *data = Buffer(buffer).bytes.data();
    return nullptr;
  }
  void UnmapBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext&) override { Log("UnmapBuffer", buffer->label()); }
  GpuErrorPtr CreateBuffer(uint32_t usage, uint64_t size, GpuRef<GpuBuffer>& out) override {
    // On failure `out` keeps its former value and live_buffers() does not change. A buffer made
    // here is labelled "staging", which is how it shows up in later calls.
    Log("CreateBuffer", usage, size);
    if (GpuErrorPtr error = Fail("CreateBuffer")) return error;
    out = GpuRef<GpuBuffer>::Adopt(new OwnedBuffer(this, size, usage));
    return nullptr;
  }
  GpuErrorPtr PrepareConstantBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext&,
                                    D3D11Buffer** constant_buffer) override {
    // Not logged, although it can fail. The first call makes an object named "cb:" plus the label,
    // and later calls return the same one, so bindings show whether the constant-buffer form or
    // the plain resource was used. The storage entry owns it, not the caller.
    if (GpuErrorPtr error = Fail("PrepareConstantBuffer")) return error;
    FakeBuffer& fake = Buffer(buffer);
    if (!fake.constant) fake.constant = D3DRef<D3D11Buffer>::Adopt(new D3D11Buffer("cb:" + buffer->label()));
    *constant_buffer = fake.constant.get();
    return nullptr;
  }
  GpuErrorPtr CreateBufferShaderResourceView(GpuBuffer* buffer, uint64_t offset, uint64_t size,
                                             D3DRef<D3D11ShaderResourceView>& out) override {
    // The view's name is also its failure key. A view of buffer "data" at offset 256 with size 64
    // is "srv:data@256+64", and that exact text in `failing` makes its creation fail.
    return MakeView(absl::StrCat("srv:", buffer->label(), "@", offset, "+", size), out);
  }
  GpuErrorPtr CreateBufferUnorderedAccessView(GpuBuffer* buffer, uint64_t offset, uint64_t size,
                                              D3DRef<D3D11UnorderedAccessView>& out) override {
    return MakeView(absl::StrCat("uav:", buffer->label(), "@", offset, "+", size), out);
  }
  void OnBufferUnorderedAccessViewCreated(GpuBuffer* buffer) override { Log("UavCreated", buffer->label()); }

  // Creates the storage on first use and enters the resource in by_resource_. Copies and Map()
  // depend on that to find the texture again from the resource pointer alone.
  D3D11Resource* TextureResource(GpuTexture* texture) override { return Texture(texture).resource.get(); }
  uint32_t DxgiFormat(WGPUTextureFormat format) override {
    switch (format) {
      case WGPUTextureFormat_RGBA8Unorm: return 28;
      case WGPUTextureFormat_R8Uint: return 62;
      case WGPUTextureFormat_Depth24PlusStencil8: return kDxgiFormatD24UnormS8Uint;
      // Texture() compares against this same literal to give the format 8-byte texels, so the two
      // places must change together.
      case WGPUTextureFormat_Depth32FloatStencil8: return 20;
      case WGPUTextureFormat_Depth32Float: return 40;
      // An unlisted format is logged as 0 but still gets storage, because Texture() then takes the
      // texel size from the format's own table.
      default: return 0;
    }
  }
  GpuErrorPtr EnsureTextureInitialized(GpuTexture* texture, D3D11CommandRecordingContext&,
                                       const GpuSubresourceRange& range) override {
    Log("EnsureTexture", texture->label(), int{range.aspects},
        absl::StrFormat("layers %u+%u levels %u+%u", range.base_array_layer, range.layer_count, range.base_mip_level,
                        range.level_count));
    if (GpuErrorPtr error = Fail("EnsureTexture")) return error;
    // Updates the core texture's own state, so a later check of the same range sees it as
    // initialized. The bytes are not cleared here; they were zeros from the moment the storage was
    // made.
    texture->SetContentInitialized(range, true);
    return nullptr;
  }
  GpuErrorPtr SynchronizeTextureForUse(GpuTexture* texture, D3D11CommandRecordingContext&) override {
    Log("Sync", texture->label());
    return Fail("Sync");
  }
  GpuErrorPtr WriteTexture(GpuTexture* texture, D3D11CommandRecordingContext&, const GpuSubresourceRange& range,
                           const WGPUOrigin3D& origin, const WGPUExtent3D& size, const uint8_t* data,
                           uint32_t bytes_per_row, uint32_t rows_per_image) override {
    // The destination layer comes from `range`. The origin's z and the size's layer count go into
    // the log and do not steer the copy.
    Log("WriteTexture", texture->label(),
        absl::StrFormat("level %u layers %u+%u", range.base_mip_level, range.base_array_layer, range.layer_count),
        absl::StrFormat("%u %u %u", origin.x, origin.y, origin.z),
        absl::StrFormat("%u %u %u", size.width, size.height, size.depthOrArrayLayers), bytes_per_row, rows_per_image);
    if (GpuErrorPtr error = Fail("WriteTexture")) return error;
    FakeTexture& fake = Texture(texture);
    // Zero rows per image means the layers of the source data follow each other at the copy's
    // height.
    const uint32_t rows = rows_per_image ? rows_per_image : size.height;
    for (uint32_t layer = 0; layer < range.layer_count; ++layer) {
      Subresource& s = TextureSubresource(texture, range.base_mip_level, range.base_array_layer + layer);
      // Row y of a layer starts at (layer * rows + y) * bytes_per_row in the source. With 4 rows
      // per image and 256 bytes per row, row 2 of layer 1 starts at 6 * 256 = 1536. The 64-bit
      // factor keeps that product from wrapping. Rows and columns count texels, so this suits
      // formats without block compression.
      for (uint32_t y = 0; y < size.height; ++y)
        std::memcpy(s.bytes.data() + (origin.y + y) * s.row_pitch + origin.x * fake.texel_bytes,
                    data + (uint64_t{layer} * rows + y) * bytes_per_row, size.width * fake.texel_bytes);
    }
    texture->SetContentInitialized(range, true);
    return nullptr;
  }
  GpuErrorPtr CreateInternalTexture(const WGPUTextureDescriptor& descriptor, uint32_t extra,
                                    GpuRef<GpuTexture>& out) override {
    Log("CreateInternalTexture", descriptor.label ? descriptor.label : "", extra,
        absl::StrFormat("%u %u %u", descriptor.size.width, descriptor.size.height, descriptor.size.depthOrArrayLayers),
        static_cast<uint32_t>(descriptor.format), descriptor.mipLevelCount);
    // A failure leaves `out` alone and makes no texture, so internal_textures_alive stays as it
    // was.
    if (GpuErrorPtr error = Fail("CreateInternalTexture")) return error;
    out = GpuRef<GpuTexture>::Adopt(new OwnedTexture(this, descriptor));
    return nullptr;
  }
  GpuErrorPtr WriteInternalTexture(GpuTexture* texture, uint32_t mip_level, uint32_t layer, const uint8_t* data,
                                   uint32_t bytes_per_row, uint32_t rows_per_image, const WGPUExtent3D& size) override {
    Log("WriteInternalTexture", texture->label(), mip_level, layer, bytes_per_row, rows_per_image);
    // Copies size.width bytes per row, so it is meant for formats of one byte per texel. It has no
    // failure hook, and rows_per_image is only logged, since one call fills one layer.
    Subresource& s = TextureSubresource(texture, mip_level, layer);
    for (uint32_t y = 0; y < size.height; ++y)
      std::memcpy(s.bytes.data() + y * s.row_pitch, data + y * bytes_per_row, size.width);
    return nullptr;
  }
  // Gives the caller the slot itself, empty on first request, to fill or reuse. A texture put
  // there is held until the slot is replaced or the recorder is destroyed.
  GpuRef<GpuTexture>& StencilShadow(GpuTexture* texture) override { return shadows_[texture]; }
  // Views are made anew on each request and their creation is not logged; a view's name first
  // appears in the call that binds or clears it.
  GpuErrorPtr GetRenderTargetView(GpuTextureView* view, D3DRef<D3D11RenderTargetView>& out) override {
    return MakeView("rtv:" + ViewName(view), out);
  }
  GpuErrorPtr GetDepthStencilView(GpuTextureView* view, bool depth_read_only, bool stencil_read_only,
                                  D3DRef<D3D11DepthStencilView>& out) override {
    // The read-only flags become part of the name, and so of the failure key: a view "d" with both
    // flags set is "dsv:d depth-ro stencil-ro".
    return MakeView(absl::StrCat("dsv:", ViewName(view), depth_read_only ? " depth-ro" : "",
                                 stencil_read_only ? " stencil-ro" : ""),
                    out);
  }
  GpuErrorPtr GetShaderResourceView(GpuTextureView* view, D3DRef<D3D11ShaderResourceView>& out) override {
    return MakeView("srv:" + ViewName(view), out);
  }
  GpuErrorPtr GetUnorderedAccessView(GpuTextureView* view, D3DRef<D3D11UnorderedAccessView>& out) override {
    return MakeView("uav:" + ViewName(view), out);
  }

  D3D11SamplerState* SamplerState(GpuSampler* sampler) override {
    // Unlike views, sampler states are cached, so a sampler gives the same pointer each time. The
    // map keeps the reference; callers get a plain pointer.
    D3DRef<D3D11SamplerState>& state = samplers_[sampler];
    if (!state) state = D3DRef<D3D11SamplerState>::Adopt(new D3D11SamplerState("sampler:" + sampler->label()));
    return state.get();
  }
  GpuErrorPtr BeginOcclusionQuery(GpuQuerySet* query_set, uint32_t index, D3D11CommandRecordingContext&) override {
    // Queries are recorded only. No results exist, and ResolveQuerySet() leaves the destination's
    // bytes as they were.
    Log("BeginQuery", query_set->label(), index);
    return nullptr;
  }
  GpuErrorPtr EndOcclusionQuery(GpuQuerySet* query_set, uint32_t index, D3D11CommandRecordingContext&) override {
    Log("EndQuery", query_set->label(), index);
    return nullptr;
  }
  GpuErrorPtr ResolveQuerySet(GpuQuerySet* query_set, uint32_t first_query, uint32_t query_count,
                              GpuBuffer* destination, uint64_t destination_offset,
                              D3D11CommandRecordingContext&) override {
    Log("ResolveQuerySet", query_set->label(), first_query, query_count,
        absl::StrCat(destination->label(), "@", destination_offset));
    return nullptr;
  }
  // Registers are binding indices and 8 unordered-access slots unless a test set the layout's.
  const D3D11LayoutRegisters& LayoutRegisters(GpuPipelineLayout* layout) override {
    // try_emplace leaves an entry set by a test as it is. Only a newly added one gets the defaults
    // below.
    auto [it, added] = layouts.try_emplace(layout);
    if (added) {
      // Each group counts from 0: a group with three bindings gets registers 0, 1, 2, and the next
      // group starts at 0 again. Groups therefore share register numbers by default, and a test
      // that needs them apart must fill `layouts`.
      for (size_t g = 0; g < layout->groups().size(); ++g)
        for (uint32_t i = 0; i < layout->groups()[g]->binding_count(); ++i) it->second.registers[g].push_back(i);
      it->second.unordered_access_slot_count = 8;
    }
    return it->second;
  }
  void ApplyComputePipeline(GpuComputePipeline* pipeline, D3D11CommandRecordingContext&) override {
    Log("ApplyComputePipeline", pipeline->label());
  }
  bool ReadsWorkgroupCount(GpuComputePipeline* pipeline) override {
    // Shader objects made by the test win over the plain set, so a pipeline listed in both follows
    // its shader's flag.
    auto made = compute_shaders.find(pipeline);
    if (made != compute_shaders.end()) return made->second->reads_workgroup_count;
    return reads_workgroup_count.count(pipeline) != 0;
  }
  void ApplyRenderPipeline(GpuRenderPipeline* pipeline, D3D11CommandRecordingContext&,
                           const std::array<float, 4>& blend, uint32_t stencil_reference) override {
    Log("ApplyRenderPipeline", pipeline->label(), absl::StrFormat("%g %g %g %g", blend[0], blend[1], blend[2], blend[3]),
        stencil_reference);
  }
  void ApplyBlendState(GpuRenderPipeline* pipeline, D3D11CommandRecordingContext&,
                       const std::array<float, 4>& blend) override {
    Log("ApplyBlendState", pipeline->label(), absl::StrFormat("%g %g %g %g", blend[0], blend[1], blend[2], blend[3]));
  }
  void ApplyDepthStencilState(GpuRenderPipeline* pipeline, D3D11CommandRecordingContext&,
                              uint32_t stencil_reference) override {
    Log("ApplyDepthStencilState", pipeline->label(), stencil_reference);
  }

 private:
  // Buffers and textures the device made itself; they leave the storage when released.
  class OwnedBuffer : public GpuBuffer {
   public:
    OwnedBuffer(D3D11RecordingDevice* owner, uint64_t size, uint32_t usage)
        : GpuBuffer(owner->device_, size, usage, "staging"), owner_(owner) {
      // Counted here and uncounted in the destructor, so a test can check that the replay released
      // its staging buffers.
      ++owner_->internal_buffers_alive_;
    }
    ~OwnedBuffer() override {
      // Storage is keyed by address. Without this erase, a later buffer allocated at the same
      // address would find the old entry with its old bytes and size. Since the destructor reaches
      // into the recorder, the recorder must outlive the buffer. Erasing a buffer that was never
      // used is harmless.
      owner_->buffers_.erase(this);
      --owner_->internal_buffers_alive_;
    }

   private:
    D3D11RecordingDevice* owner_;
  };
  class OwnedTexture : public GpuTexture {
   public:
    OwnedTexture(D3D11RecordingDevice* owner, const WGPUTextureDescriptor& descriptor)
        : GpuTexture(owner->device_, descriptor), owner_(owner) {
      ++owner_->internal_textures_alive;
    }
    ~OwnedTexture() override {
      // Runs while the object is still a whole texture, before the base destructor, and clears
      // both texture maps so that a reused address starts with fresh storage.
      owner_->ForgetTexture(this);
      --owner_->internal_textures_alive;
    }

   private:
    D3D11RecordingDevice* owner_;
  };

  struct FakeBuffer {
    D3DRef<D3D11Buffer> resource;
    // Null until PrepareConstantBuffer() is first called for the buffer.
    D3DRef<D3D11Buffer> constant;
    std::vector<uint8_t> bytes;
    bool initialized = false;
  };
  struct FakeTexture {
    D3DRef<D3D11Resource> resource;
    // Size of a whole texel; for the combined depth-stencil formats that covers both aspects.
    uint32_t texel_bytes = 0;
    std::vector<Subresource> subresources;  // mip + layer x mips
  };

  // Turns each argument into text and joins them, so Log("Dispatch", 1, 2, 3) records "Dispatch(1,
  // 2, 3)". Arguments must be of types absl::StrCat accepts; pointers to objects go through Name()
  // or List() first.
  template <typename... Args>
  void Log(const char* name, const Args&... args) {
    std::vector<std::string> parts{absl::StrCat(args)...};
    calls_.push_back(absl::StrCat(name, "(", absl::StrJoin(parts, ", "), ")"));
  }
  static std::string Name(const D3D11Object* object) { return object ? object->name() : "null"; }
  // The forms tell apart cases that matter for binding: "[]" for a count of 0, "none" for a null
  // array, "[null x8]" for eight empty slots and "[a, null]" for a mix. A single empty slot stays
  // "[null]". The count is tested first, so a null array with count 0 gives "[]".
  template <typename T>
  static std::string List(T* const* objects, uint32_t count) {
    if (count == 0) return "[]";
    if (!objects) return "none";
    std::vector<std::string> names;
    bool all_null = true;
    for (uint32_t i = 0; i < count; ++i) {
      names.push_back(Name(objects[i]));
      all_null = all_null && !objects[i];
    }
    if (all_null && count > 1) return "[null x" + std::to_string(count) + "]";
    return "[" + absl::StrJoin(names, ", ") + "]";
  }
  // Same short forms as List(): three zeros give "[0 x3]" and a single zero "[0]". Here the null
  // test comes first, so a null array gives "none" even when the count is 0.
  static std::string Numbers(const uint32_t* values, uint32_t count) {
    if (!values) return "none";
    std::vector<uint32_t> list(values, values + count);
    if (count > 1 && std::all_of(list.begin(), list.end(), [](uint32_t v) { return v == 0; }))
      return "[0 x" + std::to_string(count) + "]";
    return "[" + absl::StrJoin(list, ", ") + "]";
  }
  // Unlabelled views of one texture all take the texture's label and so share a name. Label the
  // views when a test has to tell them apart or fail just one.
  static std::string ViewName(GpuTextureView* view) {
    return view->label().empty() ? view->texture()->label() : view->label();
  }
  // The name stays in `failing`, so the step fails each time it runs until the test takes the name
  // out. Null means success.
  GpuErrorPtr Fail(const std::string& what) {
    if (!failing.count(what)) return nullptr;
    return GPU_ERROR(GpuErrorKind::Internal, what + " failed", kCheckInjectedFailure);
  }
  template <typename View>
  GpuErrorPtr MakeView(const std::string& name, D3DRef<View>& out) {
    // On failure `out` is left untouched.
    if (GpuErrorPtr error = Fail(name)) return error;
    out = D3DRef<View>::Adopt(new View(name));
    return nullptr;
  }

  // Storage is made on first use, zero filled and as long as the buffer. The resource takes the
  // label it has at that moment, so a later SetLabel() shows in service calls, which read the
  // label afresh, but not in context calls.
  FakeBuffer& Buffer(GpuBuffer* buffer) {
    auto [it, added] = buffers_.try_emplace(buffer);
    if (added) {
      it->second.resource = D3DRef<D3D11Buffer>::Adopt(new D3D11Buffer(buffer->label()));
      it->second.bytes.assign(buffer->size(), 0);
    }
    return it->second;
  }
  FakeTexture& Texture(GpuTexture* texture) {
    auto [it, added] = textures_.try_emplace(texture);
    // Later calls return here, so size, pitch and resource name are fixed by the first use.
    if (!added) return it->second;
    FakeTexture& fake = it->second;
    fake.resource = D3DRef<D3D11Resource>::Adopt(new D3D11Resource(texture->label()));
    const uint32_t dxgi = DxgiFormat(texture->format_code());
    // The two combined formats are set by hand, because the first aspect's block size covers only
    // part of their texel. The other formats take that aspect's size.
    fake.texel_bytes = dxgi == kDxgiFormatD24UnormS8Uint ? 4 : dxgi == 20 ? 8 : texture->format().aspectInfo[0].blockByteSize;
    const bool is_3d = texture->dimension() == WGPUTextureDimension_3D;
    // A 3D texture has one layer per level and keeps its slices in `depth`; an array texture has
    // one subresource per layer and a depth of 1.
    const uint32_t layers = is_3d ? 1 : texture->depth_or_array_layers();
    fake.subresources.resize(size_t{layers} * texture->mip_level_count());
    for (uint32_t layer = 0; layer < layers; ++layer) {
      for (uint32_t level = 0; level < texture->mip_level_count(); ++level) {
        Subresource& s = fake.subresources[D3D11Subresource(level, layer, texture->mip_level_count())];
        // Each level halves the size, rounding down, and never goes below 1. A width of 10 gives
        // 10, 5, 2, 1, and level 4 would shift to 0 without the max. A 3D texture's depth shrinks
        // the same way, while array layers do not.
        s.width = std::max<uint32_t>(1, texture->width() >> level);
        s.height = std::max<uint32_t>(1, texture->height() >> level);
        s.depth = is_3d ? std::max<uint32_t>(1, texture->depth_or_array_layers() >> level) : 1;
        const uint32_t a = row_pitch_alignment;
        // Rounds the row up to the next multiple of the alignment. A row of 100 texels of 4 bytes
        // is 400 bytes, and (400 + 255) / 256 * 256 gives 512.
        s.row_pitch = (s.width * fake.texel_bytes + a - 1) / a * a;
        s.depth_pitch = s.row_pitch * s.height;
        s.bytes.assign(size_t{s.depth_pitch} * s.depth, 0);
      }
    }
    // The way back from resource to texture for calls that only receive a resource.
    // ForgetTexture() must remove this entry together with the storage.
    by_resource_[fake.resource.get()] = texture;
    return fake;
  }
  FakeTexture& TextureOf(D3D11Resource* resource) {
    auto it = by_resource_.find(resource);
    // Buffers are never entered in by_resource_, so passing one to a texture call ends here with
    // its name.
    CHECK(it != by_resource_.end()) << "not a texture: " << Name(resource);
    return Texture(it->second);
  }
  void ForgetTexture(GpuTexture* texture) {
    auto it = textures_.find(texture);
    if (it == textures_.end()) return;
    // The key is read from the storage entry, so this erase has to come before that entry goes.
    by_resource_.erase(it->second.resource.get());
    textures_.erase(it);
  }

  // Not owned; it must outlive the recorder, whose internal buffers and textures are created on
  // it.
  GpuDevice* device_;
  uint32_t internal_buffers_alive_ = 0;
  D3D11CommandRecordingContext ctx_;
  std::vector<std::string> calls_;
  // Keyed by address. Buffers that tests create have no hook to remove their entry, so they should
  // stay alive as long as the recorder is in use, as the fixture's Keep() arranges.
  std::map<GpuBuffer*, FakeBuffer> buffers_;
  std::map<GpuTexture*, FakeTexture> textures_;
  std::map<const D3D11Resource*, GpuTexture*> by_resource_;
  std::map<GpuSampler*, D3DRef<D3D11SamplerState>> samplers_;
  // Last: its textures leave the maps above when they go.
  std::map<GpuTexture*, GpuRef<GpuTexture>> shadows_;
};

// A single-adapter device for the core's objects, and the recording device.
class D3D11ReplayTest : public EncodingTest {
 public:
  void SetUp() override {
    EncodingTest::SetUp();
    // Needs the device that the base SetUp() makes, so it comes after it.
    d3d_ = std::make_unique<D3D11RecordingDevice>(device_.get());
    // Labelled before the recorder first touches it, so its resource also carries the name and
    // context calls show it as "constants".
    constants_ = Named(Buffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst), "constants");
    d3d_->ctx().internal_constant_buffer = constants_;
  }
  void TearDown() override {
    // The order matters. Kept objects go first, because a device-made buffer or texture among
    // them, or held by them, reaches into the recorder when destroyed. The recorder goes next,
    // since it points at the device that the base class holds.
    kept_.clear();
    d3d_.reset();
    EncodingTest::TearDown();
  }
  D3D11CommandRecordingContext& ctx() { return d3d_->ctx(); }
  std::vector<std::string>& calls() { return d3d_->calls(); }

  // Like the other helpers that end in Keep(), returns a plain pointer whose reference the fixture
  // holds until TearDown(). A creation error fails the test but does not stop it.
  GpuBuffer* NamedBuffer(const char* name, uint64_t size, uint32_t usage) {
    WGPUBufferDescriptor descriptor{};
    descriptor.label = name;
    descriptor.usage = usage;
    descriptor.size = size;
    GpuRef<GpuBuffer> buffer;
    EXPECT_EQ(DeviceCreateBuffer(device_.get(), descriptor, buffer), nullptr);
    return Keep(std::move(buffer));
  }
  GpuTexture* NamedTexture(const char* name, WGPUTextureFormat format, uint32_t usage, WGPUExtent3D size,
                           uint32_t mips = 1, uint32_t samples = 1,
                           WGPUTextureDimension dimension = WGPUTextureDimension_2D) {
    // Builds the texture directly rather than through a device call, so there is no error to check
    // and the descriptor has to be sound as given.
    WGPUTextureDescriptor descriptor{};
    descriptor.label = name;
    descriptor.usage = usage;
    descriptor.dimension = dimension;
    descriptor.size = size;
    descriptor.format = format;
    descriptor.mipLevelCount = mips;
    descriptor.sampleCount = samples;
    return Keep(GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), descriptor)));
  }
  // With an empty name the recorder falls back to the texture's label; see ViewName().
  GpuTextureView* NamedView(GpuTexture* texture, const char* name, GpuTextureViewInfo info = {}) {
    return Keep(GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture, info, name)));
  }
  // Labels a buffer made by the helpers that take none.
  GpuBuffer* Named(GpuBuffer* buffer, const char* name) {
    buffer->SetLabel(name);
    return buffer;
  }
  GpuComputePipeline* ComputePipeline(const char* name, const std::string& wgsl) {
    WGPUComputePipelineDescriptor descriptor{};
    descriptor.label = name;
    descriptor.compute.module = ToApi(Module(wgsl));
    // The WGSL passed in must name its entry point "main".
    descriptor.compute.entryPoint = "main";
    GpuRef<GpuComputePipeline> pipeline;
    GpuErrorPtr error = DeviceCreateComputePipeline(device_.get(), descriptor, pipeline);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(pipeline));
  }
  GpuBindGroup* BindGroup(GpuBindGroupLayout* layout, const std::vector<WGPUBindGroupEntry>& entries) {
    // Filled by position: no extension chain, no label, then the layout and the entries.
    WGPUBindGroupDescriptor descriptor{nullptr, nullptr, ToApi(layout), entries.size(), entries.data()};
    GpuRef<GpuBindGroup> group;
    GpuErrorPtr error = DeviceCreateBindGroup(device_.get(), descriptor, GpuUsageValidationMode::Default, group);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(group));
  }
  GpuCommandBuffer* FinishBuffer(GpuCommandEncoder* encoder) {
    GpuRef<GpuCommandBuffer> buffer;
    GpuErrorPtr error = encoder->Finish(buffer);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    // Null tells Replay() that finishing failed; the expectation above has already reported the
    // reason.
    return buffer ? Keep(std::move(buffer)) : nullptr;
  }
  // Replays a finished encoder from an empty call list.
  GpuErrorPtr Replay(GpuCommandEncoder* encoder) {
    GpuCommandBuffer* buffer = FinishBuffer(encoder);
    if (!buffer) return GPU_ERROR(GpuErrorKind::Validation, "not finished", kCheckInjectedFailure);
    // Cleared after finishing and just before execution, so the list holds the calls of this
    // replay alone. Buffer and texture bytes are kept, which lets a test prepare them first or
    // replay several encoders in a row.
    calls().clear();
    return ExecuteD3D11CommandBuffer(*buffer, ctx());
  }

  std::unique_ptr<D3D11RecordingDevice> d3d_;
  GpuBuffer* constants_ = nullptr;
};

// Accepts null, so it can be streamed into an expectation whether or not there was an error.
inline std::string ErrorText(const GpuErrorPtr& error) { return error ? FormatGpuErrorMessage(*error) : "no error"; }

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D11_TESTS_D3D11_RECORDING_DEVICE_H_
