// A single-adapter device with the helpers the pipeline, encoder and internal-operation tests share:
// modules from WGSL, textures, views, buffers, and a reader of the recorded command stream.
#ifndef BRONTILE_WEBGPU_TESTS_ENCODING_TEST_OBJECTS_H_
#define BRONTILE_WEBGPU_TESTS_ENCODING_TEST_OBJECTS_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "webgpu/core/bind_group_validation.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/single_adapter/single_adapter.h"
#include "webgpu/tests/test_objects.h"

namespace webgpu {

// One recorded command: its identifier and its record's address.
struct RecordedCommand {
  uint32_t id;
  // Points into the stream's own memory, so it is usable only while the command buffer that owns
  // the stream lives.
  const uint8_t* record;
  template <typename T>
  const T& As() const {
    // The cast is unchecked: T must be the record type that command_ids.inc pairs with this id, so
    // test id before calling.
    return *reinterpret_cast<const T*>(record);
  }
};

// Walks a finished stream, skipping trailing data.
inline std::vector<RecordedCommand> ReadCommands(GpuCommandStream& stream) {
  std::vector<RecordedCommand> out;
  ResetCommandAllocator(stream);
  uint32_t id = 0;
  while (stream.NextCommandId(&id)) {
    switch (id) {
// Each entry of command_ids.inc becomes one case that takes the record with its own type. The
// trailing data must be consumed too, even though it is not returned, or the next id would be read
// from the middle of it.
#define BRONTILE_GPU_COMMAND(number, name, type)                                 \
  case number: {                                                                 \
    type* record = NextCommand<type>(stream);                                    \
    out.push_back({id, reinterpret_cast<const uint8_t*>(record)});               \
    NextCommandData(stream, TrailingDataSize(*record), TrailingDataAlignment<type>()); \
    break;                                                                       \
  }
#include "webgpu/core/command_ids.inc"
#undef BRONTILE_GPU_COMMAND
      // Without a known record type there is no size to step over, so the walk ends here with the
      // commands read so far.
      default: ADD_FAILURE() << "unknown command " << id; return out;
    }
  }
  return out;
}

class EncodingTest : public ::testing::Test {
 public:
  void SetUp() override { MakeDevice(GpuDeviceDescriptor{}); }
  void TearDown() override {
    // The kept objects were made from the device, so their references go before it is destroyed.
    kept_.clear();
    if (device_) DestroyGpuDevice(*device_);
    device_ = nullptr;
  }

  // A test may call this again to swap the device from SetUp for one with other features or
  // limits. That drops the kept objects, so raw pointers handed out earlier must not be used
  // afterwards; log_ keeps its entries.
  void MakeDevice(const GpuDeviceDescriptor& descriptor) {
    kept_.clear();
    if (device_) DestroyGpuDevice(*device_);
    device_ = GpuRef<GpuSingleAdapterDevice>::Adopt(new GpuSingleAdapterDevice(nullptr, descriptor));
    ASSERT_EQ(InitializeGpuDevice(*device_, GpuRef<GpuQueue>::Adopt(new GpuQueue())), nullptr);
    device_->SetLogSink([this](uint32_t type, std::string_view text) { log_.emplace_back(type, std::string(text)); });
  }

  template <typename T>
  T* Keep(GpuRef<T> object) {
    T* raw = object.get();
    // The new reference is a second one; the parameter gives up its own on return, leaving kept_
    // as the owner behind the raw pointer.
    kept_.push_back(GpuRef<GpuRefCounted>(raw));
    return raw;
  }
  GpuShaderModule* Module(const std::string& code) { return Keep(NewWgslModule(*device_, code)); }
  GpuTexture* Texture(WGPUTextureFormat format, uint32_t usage, uint32_t samples = 1, uint32_t layers = 1,
                      uint32_t size = 16, WGPUTextureDimension dimension = WGPUTextureDimension_2D, uint32_t mips = 1) {
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.dimension = dimension;
    // With the default size a 1D texture is 16x1 and a 2D one 16x16; for a 3D texture layers is
    // the depth.
    descriptor.size = {size, dimension == WGPUTextureDimension_1D ? 1 : size, layers};
    descriptor.format = format;
    descriptor.mipLevelCount = mips;
    descriptor.sampleCount = samples;
    return Keep(GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), descriptor)));
  }
  GpuTextureView* View(GpuTexture* texture, GpuTextureViewInfo info = {}) {
    return Keep(GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture, info)));
  }
  GpuBuffer* Buffer(uint64_t size, uint32_t usage) {
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.size = size;
    GpuRef<GpuBuffer> buffer;
    EXPECT_EQ(DeviceCreateBuffer(device_.get(), descriptor, buffer), nullptr);
    return Keep(std::move(buffer));
  }
  GpuCommandEncoder* Encoder() { return Keep(DeviceCreateCommandEncoder(device_.get(), nullptr)); }
  // Finishes and reads the stream; the command buffer is kept.
  std::vector<RecordedCommand> Finish(GpuCommandEncoder* encoder) {
    GpuRef<GpuCommandBuffer> buffer;
    GpuErrorPtr error = encoder->Finish(buffer);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    // A failed finish has been reported above; the empty list lets the test go on to its own
    // checks.
    if (!buffer) return {};
    // Keeping the buffer is what holds the returned record pointers valid until TearDown or the
    // next MakeDevice.
    return ReadCommands(Keep(std::move(buffer))->commands());
  }
  // Keeps stream order, so a test can compare a whole sequence of commands at once.
  static std::vector<uint32_t> Ids(const std::vector<RecordedCommand>& commands) {
    std::vector<uint32_t> ids;
    for (const RecordedCommand& c : commands) ids.push_back(c.id);
    return ids;
  }

  GpuRef<GpuSingleAdapterDevice> device_;
  std::vector<GpuRef<GpuRefCounted>> kept_;
  std::vector<std::pair<uint32_t, std::string>> log_;
};

// The front entry comes from where the error was created, not from the callers that passed it up;
// 0 means no error.
inline int32_t FirstCheck(const GpuErrorPtr& error) { return error ? error->backtrace.front().line : 0; }

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_TESTS_ENCODING_TEST_OBJECTS_H_
