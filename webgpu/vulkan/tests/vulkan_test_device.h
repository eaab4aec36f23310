// Devices on Mesa's CPU driver, reached through the system loader with the validation layer (and its
// synchronisation checks), and the check that the driver reported nothing while the test ran.
#ifndef BRONTILE_WEBGPU_VULKAN_TESTS_VULKAN_TEST_DEVICE_H_
#define BRONTILE_WEBGPU_VULKAN_TESTS_VULKAN_TEST_DEVICE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/native_library.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_instance.h"
#include "webgpu/vulkan/vulkan_queue.h"

namespace webgpu {

class VulkanLavapipeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VK_ICD_FILENAMES", kVulkanLavapipeIcdFile, 1);
    base::NativeLibraryLoadError load_error;
    if (!base::LoadNativeLibrary(kVulkanSystemLibrary, &load_error))
      GTEST_SKIP() << "no Vulkan loader: " << load_error.message;
    instance_ = std::make_shared<VulkanInstanceState>();
    VulkanInstanceOptions options;
    options.backend_validation = true;
    GpuErrorPtr error = InitializeVulkanInstance(*instance_, options, VulkanDriverKind::System);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    ASSERT_FALSE(instance_->physical_devices.empty());
    adapter_ = std::make_shared<VulkanAdapter>();
    error = InitializeVulkanAdapter(*adapter_, instance_->procs, instance_->physical_devices[0], instance_->global);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  }

  // Every device of the test is released by now: whatever the driver reported is in the log.
  void TearDown() override {
    if (!instance_) return;
    auto logged = instance_->TakeLoggedMessages();
    EXPECT_TRUE(logged.empty()) << logged.size() << " driver messages, the first: " << logged.front().second;
  }

  bool validation_layer() const { return instance_->global.layers & 1; }

  GpuRef<VulkanDevice> MakeDevice(VulkanDeviceOptions options = {}, const GpuDeviceDescriptor& descriptor = {}) {
    auto device = GpuRef<VulkanDevice>::Adopt(new VulkanDevice(nullptr, descriptor, instance_, adapter_, options));
    GpuErrorPtr error = InitializeVulkanDevice(*device, descriptor);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return error ? GpuRef<VulkanDevice>() : device;
  }

  std::shared_ptr<VulkanInstanceState> instance_;
  std::shared_ptr<VulkanAdapter> adapter_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_TESTS_VULKAN_TEST_DEVICE_H_
