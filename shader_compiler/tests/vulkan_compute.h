#ifndef SHADER_COMPILER_TESTS_VULKAN_COMPUTE_H_
#define SHADER_COMPILER_TESTS_VULKAN_COMPUTE_H_

// For tests: runs one compute module on a Vulkan device (Mesa's software device here) with storage
// and uniform buffers, and reads the buffers back. The Vulkan loader is loaded at run time; without
// a loader or a device the runner is unavailable and says why, so tests can skip.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace shc::vulkan_test {

struct ComputeBuffer {
  enum class Kind { kStorage, kUniform };
  Kind kind = Kind::kStorage;
  uint32_t group = 0;
  uint32_t binding = 0;
  // The contents before the run; after it, what the shader left there.
  std::vector<uint32_t> words;
};

class VulkanComputeRunner {
 public:
  VulkanComputeRunner();
  ~VulkanComputeRunner();
  VulkanComputeRunner(const VulkanComputeRunner&) = delete;
  VulkanComputeRunner& operator=(const VulkanComputeRunner&) = delete;

  bool available() const;
  // Why the runner is unavailable; empty when it is available.
  const std::string& unavailable_reason() const { return reason_; }
  // The device's name.
  std::string device_name() const;

  // Runs `entry_point` of the module over `groups` workgroups, then reads every buffer back into
  // its words. Empty on success, else what failed.
  std::string Run(const std::vector<uint32_t>& spirv, const std::string& entry_point,
                  std::vector<ComputeBuffer>& buffers, std::array<uint32_t, 3> groups = {1, 1, 1});

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string reason_;
};

}  // namespace shc::vulkan_test

#endif  // SHADER_COMPILER_TESTS_VULKAN_COMPUTE_H_
