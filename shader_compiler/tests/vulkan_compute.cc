/*
 * Runs a SPIR-V compute shader on the first Vulkan device that offers a compute queue and copies
 * the buffer contents back to the caller. The constructor does the slow setup once: loader,
 * instance, device, queue and function pointers. It stores them in state_ only after the last
 * step, so a null state_ means the runner is unavailable and reason_ says why. Run borrows that
 * shared state, creates the objects for one dispatch, waits for the queue and destroys them again.
 * There is no locking, and Vulkan wants access to a queue synchronized by the caller, so calls to
 * Run on one runner must not overlap.
 */
#include "shader_compiler/tests/vulkan_compute.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/native_library.h"

namespace shc::vulkan_test {

// What outlives a single Run. Defining it here keeps Vulkan types out of the header.
// VK_NO_PROTOTYPES removes the global function declarations, so Vulkan is called through the
// pointer members, which stay null until the constructor loads them.
struct VulkanComputeRunner::State {
  PFN_vkGetInstanceProcAddr get_instance_proc = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  std::string name;

// Functions resolved through the instance. One list drives both the declaration and the loading,
// so a new function needs only its name added. vkGetDeviceProcAddr has to be in this list because
// it resolves the next one.
#define RUNNER_FUNCTIONS(X)                                                                                   \
  X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                          \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties) X(vkCreateDevice)         \
  X(vkGetDeviceProcAddr)
// Functions resolved through the device, hence null until vkCreateDevice has succeeded. The
// constructor's failure paths may therefore call only functions from the list above.
#define DEVICE_FUNCTIONS(X)                                                                                   \
  X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkCreateShaderModule) X(vkDestroyShaderModule)                      \
  X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreatePipelineLayout)                     \
  X(vkDestroyPipelineLayout) X(vkCreateComputePipelines) X(vkDestroyPipeline) X(vkCreateBuffer)                \
  X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkAllocateMemory) X(vkFreeMemory) X(vkBindBufferMemory) \
  X(vkMapMemory) X(vkUnmapMemory) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool)                         \
  X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateCommandPool) X(vkDestroyCommandPool)         \
  X(vkAllocateCommandBuffers) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkCmdBindPipeline)               \
  X(vkCmdBindDescriptorSets) X(vkCmdDispatch) X(vkQueueSubmit) X(vkQueueWaitIdle)
// DECLARE(vkCreateBuffer) becomes the member PFN_vkCreateBuffer vkCreateBuffer = nullptr.
#define DECLARE(name) PFN_##name name = nullptr;
  RUNNER_FUNCTIONS(DECLARE)
  DEVICE_FUNCTIONS(DECLARE)
#undef DECLARE
};

// Each failure sets reason_ and returns with state_ still null. The destructor then does nothing,
// so a failure after the instance exists must destroy the instance on the spot.
VulkanComputeRunner::VulkanComputeRunner() {
  base::NativeLibraryLoadError error;
  base::NativeLibrary loader = base::LoadNativeLibrary("libvulkan.so.1", &error);
  if (!loader) {
    reason_ = "no Vulkan loader: " + error.message;
    return;
  }
  auto state = std::make_unique<State>();
  if (!base::BindNativeLibraryFunction(loader, "vkGetInstanceProcAddr", state->get_instance_proc)) {
    reason_ = "the Vulkan loader has no vkGetInstanceProcAddr";
    return;
  }
  // vkCreateInstance is one of the few functions that can be looked up without an instance; the
  // RUNNER_FUNCTIONS have to wait until there is one.
  auto create_instance =
      reinterpret_cast<PFN_vkCreateInstance>(state->get_instance_proc(VK_NULL_HANDLE, "vkCreateInstance"));
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "shader compiler tests";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  if (!create_instance || create_instance(&info, nullptr, &state->instance) != VK_SUCCESS) {
    reason_ = "no Vulkan instance";
    return;
  }
// Here name is the macro parameter, not the string member of State: LOAD(vkCreateDevice) assigns
// state->vkCreateDevice.
#define LOAD(name) state->name = reinterpret_cast<PFN_##name>(state->get_instance_proc(state->instance, #name));
  RUNNER_FUNCTIONS(LOAD)
#undef LOAD
  uint32_t count = 0;
  // The first call only asks for the count, the second fills the array. With no devices the loop
  // below does not run and physical stays null.
  state->vkEnumeratePhysicalDevices(state->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count) state->vkEnumeratePhysicalDevices(state->instance, &count, devices.data());
  for (VkPhysicalDevice device : devices) {
    uint32_t families = 0;
    state->vkGetPhysicalDeviceQueueFamilyProperties(device, &families, nullptr);
    std::vector<VkQueueFamilyProperties> properties(families);
    state->vkGetPhysicalDeviceQueueFamilyProperties(device, &families, properties.data());
    for (uint32_t f = 0; f < families; ++f) {
      if (properties[f].queueFlags & VK_QUEUE_COMPUTE_BIT) {
        state->physical = device;
        state->queue_family = f;
        break;
      }
    }
    // The inner break leaves only the loop over queue families. Without this one a later device
    // would replace the first match.
    if (state->physical) break;
  }
  if (!state->physical) {
    reason_ = "no Vulkan device with a compute queue";
    base::KeepLoadedLibrariesResident();
    state->vkDestroyInstance(state->instance, nullptr);
    return;
  }
  VkPhysicalDeviceProperties properties;
  state->vkGetPhysicalDeviceProperties(state->physical, &properties);
  state->name = properties.deviceName;
  state->vkGetPhysicalDeviceMemoryProperties(state->physical, &state->memory);
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = state->queue_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue;
  // Only pointers to queue and priority are passed, so both locals must live until this call
  // returns.
  if (state->vkCreateDevice(state->physical, &device_info, nullptr, &state->device) != VK_SUCCESS) {
    reason_ = "the Vulkan device could not be created";
    base::KeepLoadedLibrariesResident();
    state->vkDestroyInstance(state->instance, nullptr);
    return;
  }
// The same macro for the second list, now resolved for this device; the pointers must not be used
// with another device.
#define LOAD(name) state->name = reinterpret_cast<PFN_##name>(state->vkGetDeviceProcAddr(state->device, #name));
  DEVICE_FUNCTIONS(LOAD)
#undef LOAD
  state->vkGetDeviceQueue(state->device, state->queue_family, 0, &state->queue);
  // From here on available() is true and the destructor owns the device and the instance.
  state_ = std::move(state);
}

VulkanComputeRunner::~VulkanComputeRunner() {
  if (!state_) return;
  // What the driver loaded stays, so that its globals remain reachable and a later runner reuses it.
  base::KeepLoadedLibrariesResident();
  // Vulkan requires the device to be destroyed before the instance it came from. The queue belongs
  // to the device and has no destroy call.
  state_->vkDestroyDevice(state_->device, nullptr);
  state_->vkDestroyInstance(state_->instance, nullptr);
}

bool VulkanComputeRunner::available() const { return state_ != nullptr; }

std::string VulkanComputeRunner::device_name() const { return state_ ? state_->name : std::string(); }

// Works in the order Vulkan needs: module, set layouts, pipeline, filled buffers, descriptor sets,
// commands, read-back. The length of each words vector fixes how much is uploaded and read back
// and is never changed. A failure before the read-back leaves the words as they were; one during
// it leaves the earlier buffers already updated.
std::string VulkanComputeRunner::Run(const std::vector<uint32_t>& spirv, const std::string& entry_point,
                                     std::vector<ComputeBuffer>& buffers, std::array<uint32_t, 3> groups) {
  if (!state_) return "the runner is unavailable: " + reason_;
  State& s = *state_;
  VkDevice device = s.device;
  std::string failure;
  // Everything made is destroyed on the way out, whatever failed.
  VkShaderModule module = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayout> layouts;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<VkBuffer> vk_buffers(buffers.size(), VK_NULL_HANDLE);
  std::vector<VkDeviceMemory> memories(buffers.size(), VK_NULL_HANDLE);
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  // Captures by reference, so it sees whatever exists when it is called, and null handles are
  // skipped. It does not reset the handles, so it may run only once per Run. Destroying the two
  // pools also frees the command buffer and descriptor sets taken from them.
  auto cleanup = [&] {
    if (command_pool) s.vkDestroyCommandPool(device, command_pool, nullptr);
    if (pool) s.vkDestroyDescriptorPool(device, pool, nullptr);
    for (size_t b = 0; b < buffers.size(); ++b) {
      if (vk_buffers[b]) s.vkDestroyBuffer(device, vk_buffers[b], nullptr);
      if (memories[b]) s.vkFreeMemory(device, memories[b], nullptr);
    }
    if (pipeline) s.vkDestroyPipeline(device, pipeline, nullptr);
    if (pipeline_layout) s.vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    for (VkDescriptorSetLayout layout : layouts) s.vkDestroyDescriptorSetLayout(device, layout, nullptr);
    if (module) s.vkDestroyShaderModule(device, module, nullptr);
  };
  // Cleans up and builds the message, for example "vkAllocateMemory failed (VkResult -2)" when
  // device memory runs out.
  auto fail = [&](const std::string& what, VkResult result) {
    cleanup();
    return what + " failed (VkResult " + std::to_string(static_cast<int>(result)) + ")";
  };
  VkResult r;

  VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // The size is in bytes: 300 words give 1200.
  module_info.codeSize = spirv.size() * 4;
  module_info.pCode = spirv.data();
  if ((r = s.vkCreateShaderModule(device, &module_info, nullptr, &module)) != VK_SUCCESS) {
    return fail("vkCreateShaderModule", r);
  }

  // One set layout per group up to the highest one used.
  uint32_t set_count = 0;
  // Buffers in groups 0 and 2 give a set_count of 3. Set 1 then gets a layout without bindings,
  // which keeps the index in layouts equal to the group number. Without buffers the count is 0.
  for (const ComputeBuffer& b : buffers) set_count = std::max(set_count, b.group + 1);
  // Shared by the layouts, the pool sizes and the descriptor writes, because Vulkan needs the same
  // type in all three.
  auto type_of = [](const ComputeBuffer& b) {
    return b.kind == ComputeBuffer::Kind::kUniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  };
  for (uint32_t set = 0; set < set_count; ++set) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const ComputeBuffer& b : buffers) {
      if (b.group != set) continue;
      VkDescriptorSetLayoutBinding binding{};
      binding.binding = b.binding;
      binding.descriptorType = type_of(b);
      binding.descriptorCount = 1;
      binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
      bindings.push_back(binding);
    }
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if ((r = s.vkCreateDescriptorSetLayout(device, &info, nullptr, &layout)) != VK_SUCCESS) {
      return fail("vkCreateDescriptorSetLayout", r);
    }
    // Added only after success, so cleanup destroys no layout that was not made.
    layouts.push_back(layout);
  }
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout_info.setLayoutCount = set_count;
  layout_info.pSetLayouts = layouts.data();
  if ((r = s.vkCreatePipelineLayout(device, &layout_info, nullptr, &pipeline_layout)) != VK_SUCCESS) {
    return fail("vkCreatePipelineLayout", r);
  }
  VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipeline_info.stage.module = module;
  pipeline_info.stage.pName = entry_point.c_str();
  pipeline_info.layout = pipeline_layout;
  if ((r = s.vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline)) != VK_SUCCESS) {
    return fail("vkCreateComputePipelines", r);
  }

  // Host-visible, coherent buffers holding the words.
  for (size_t b = 0; b < buffers.size(); ++b) {
    // Vulkan does not allow a buffer of size 0, so an empty one still gets 16 bytes. One word also
    // gives 16 bytes, five words give 20.
    const VkDeviceSize size = std::max<VkDeviceSize>(16, buffers[b].words.size() * 4);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = buffers[b].kind == ComputeBuffer::Kind::kUniform ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                                                                  : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if ((r = s.vkCreateBuffer(device, &info, nullptr, &vk_buffers[b])) != VK_SUCCESS) return fail("vkCreateBuffer", r);
    VkMemoryRequirements requirements;
    s.vkGetBufferMemoryRequirements(device, vk_buffers[b], &requirements);
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    uint32_t type = UINT32_MAX;
    for (uint32_t t = 0; t < s.memory.memoryTypeCount; ++t) {
      // Bit t of memoryTypeBits says whether the buffer may live in type t, and both wanted flags
      // must be present. With memoryTypeBits 6, types 1 and 2 are allowed; if only type 2 has both
      // flags, type becomes 2.
      if ((requirements.memoryTypeBits & (1u << t)) && (s.memory.memoryTypes[t].propertyFlags & wanted) == wanted) {
        type = t;
        break;
      }
    }
    // There is no VkResult to report here, so this path calls cleanup itself instead of fail.
    if (type == UINT32_MAX) {
      cleanup();
      return "no host-visible coherent memory";
    }
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver may ask for more than size because of alignment, so its figure is the one to
    // allocate.
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = type;
    if ((r = s.vkAllocateMemory(device, &allocate, nullptr, &memories[b])) != VK_SUCCESS) {
      return fail("vkAllocateMemory", r);
    }
    if ((r = s.vkBindBufferMemory(device, vk_buffers[b], memories[b], 0)) != VK_SUCCESS) {
      return fail("vkBindBufferMemory", r);
    }
    void* mapped = nullptr;
    if ((r = s.vkMapMemory(device, memories[b], 0, VK_WHOLE_SIZE, 0, &mapped)) != VK_SUCCESS) {
      return fail("vkMapMemory", r);
    }
    // Clears the bytes beyond the words too, so a shader that reads the padding sees zeros.
    std::memset(mapped, 0, size);
    if (!buffers[b].words.empty()) std::memcpy(mapped, buffers[b].words.data(), buffers[b].words.size() * 4);
    // Coherent memory needs no flush, and the later vkQueueSubmit makes these host writes visible
    // to the shader.
    s.vkUnmapMemory(device, memories[b]);
  }

  // The descriptor sets.
  std::map<VkDescriptorType, uint32_t> counts;
  // Two storage buffers and one uniform buffer give two entries, with counts 2 and 1. A type that
  // is not used gets no entry, as a pool size of 0 is not allowed.
  for (const ComputeBuffer& b : buffers) ++counts[type_of(b)];
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& [type, count] : counts) sizes.push_back({type, count});
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = std::max(set_count, 1u);
  pool_info.poolSizeCount = static_cast<uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  std::vector<VkDescriptorSet> sets(set_count, VK_NULL_HANDLE);
  // A shader without buffers needs no sets; pool stays null and cleanup passes over it.
  if (set_count) {
    if ((r = s.vkCreateDescriptorPool(device, &pool_info, nullptr, &pool)) != VK_SUCCESS) {
      return fail("vkCreateDescriptorPool", r);
    }
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = set_count;
    allocate.pSetLayouts = layouts.data();
    if ((r = s.vkAllocateDescriptorSets(device, &allocate, sets.data())) != VK_SUCCESS) {
      return fail("vkAllocateDescriptorSets", r);
    }
    // Sized up front because each write keeps a pointer into infos; growing the vector before
    // vkUpdateDescriptorSets would leave those pointers dangling.
    std::vector<VkDescriptorBufferInfo> infos(buffers.size());
    std::vector<VkWriteDescriptorSet> writes(buffers.size());
    for (size_t b = 0; b < buffers.size(); ++b) {
      // The range covers the padding as well: a runtime-sized array of 32-bit values that starts
      // at offset 0 in a one-word buffer has length 4 in the shader.
      infos[b] = {vk_buffers[b], 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet& w = writes[b];
      w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = sets[buffers[b].group];
      w.dstBinding = buffers[b].binding;
      w.descriptorCount = 1;
      w.descriptorType = type_of(buffers[b]);
      w.pBufferInfo = &infos[b];
    }
    s.vkUpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
  }

  // Record, submit and wait.
  VkCommandPoolCreateInfo command_pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Command buffers can be submitted only to queues of their pool's family, so this must match the
  // family of s.queue.
  command_pool_info.queueFamilyIndex = s.queue_family;
  if ((r = s.vkCreateCommandPool(device, &command_pool_info, nullptr, &command_pool)) != VK_SUCCESS) {
    return fail("vkCreateCommandPool", r);
  }
  VkCommandBufferAllocateInfo command_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  command_info.commandPool = command_pool;
  command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  command_info.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  if ((r = s.vkAllocateCommandBuffers(device, &command_info, &commands)) != VK_SUCCESS) {
    return fail("vkAllocateCommandBuffers", r);
  }
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  s.vkBeginCommandBuffer(commands, &begin);
  s.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  if (set_count) {
    // The sets are bound from number 0 upwards, with the same layout the pipeline was created
    // with.
    s.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, set_count, sets.data(), 0,
                              nullptr);
  }
  // These are workgroups, not invocations: {2, 1, 1} with a workgroup size of 64 runs 128
  // invocations.
  s.vkCmdDispatch(commands, groups[0], groups[1], groups[2]);
  s.vkEndCommandBuffer(commands);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  if ((r = s.vkQueueSubmit(s.queue, 1, &submit, VK_NULL_HANDLE)) != VK_SUCCESS) return fail("vkQueueSubmit", r);
  // No fence is used; this wait ensures the shader has finished before its results are read and
  // the objects it uses are destroyed.
  if ((r = s.vkQueueWaitIdle(s.queue)) != VK_SUCCESS) return fail("vkQueueWaitIdle", r);

  for (size_t b = 0; b < buffers.size(); ++b) {
    void* mapped = nullptr;
    if ((r = s.vkMapMemory(device, memories[b], 0, VK_WHOLE_SIZE, 0, &mapped)) != VK_SUCCESS) {
      return fail("vkMapMemory", r);
    }
    // Copies the words only, not the padding: a one-word buffer takes 4 of its 16 bytes. Uniform
    // buffers are copied back as well.
    if (!buffers[b].words.empty()) std::memcpy(buffers[b].words.data(), mapped, buffers[b].words.size() * 4);
    s.vkUnmapMemory(device, memories[b]);
  }
  cleanup();
  // Still empty at this point, which tells the caller that the run succeeded.
  return failure;
}

}  // namespace shc::vulkan_test
