// Per-subresource values of a texture and the usage check of one synchronisation scope: a
// writable use of a buffer or texture subresource may not share the scope with another use.
#ifndef BRONTILE_WEBGPU_CORE_SYNC_SCOPE_H_
#define BRONTILE_WEBGPU_CORE_SYNC_SCOPE_H_

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/gpu_error.h"

namespace webgpu {

// One value per aspect, per layer or per subresource of a texture. An aspect (or a layer) may hold
// one value for all of it; the per-layer and per-level arrays are made when first needed.
template <typename T>
class PerSubresourceStore {
 public:
  PerSubresourceStore(uint8_t aspects, uint16_t layers, uint8_t levels, T initial = {})
      : aspects_(aspects), layers_(layers), levels_(levels) {
    CHECK_LE(std::popcount(aspects), 2);
    for (int i = 0; i < 2; ++i) {
      aspect_uniform_[i] = true;
      aspect_value_[i] = initial;
    }
  }
  PerSubresourceStore(PerSubresourceStore&&) noexcept = default;
  PerSubresourceStore& operator=(PerSubresourceStore&&) noexcept = default;

  uint8_t aspects() const { return aspects_; }
  uint16_t layer_count() const { return layers_; }
  uint8_t level_count() const { return levels_; }
  // The position of `aspect` among the store's aspects.
  uint32_t AspectIndex(uint8_t aspect) const {
    CHECK(aspects_ & aspect);
    return std::popcount(static_cast<uint8_t>(aspects_ & (aspect - 1)));
  }

  bool AspectUniform(uint32_t a) const { return aspect_uniform_[a]; }
  const T& AspectValue(uint32_t a) const { return aspect_value_[a]; }
  bool LayerUniform(uint32_t a, uint32_t layer) const {
    return aspect_uniform_[a] || layer_uniform_[a * layers_ + layer];
  }
  const T& Get(uint32_t a, uint32_t layer, uint32_t level) const {
    if (aspect_uniform_[a]) return aspect_value_[a];
    if (layer_uniform_[a * layers_ + layer]) return data_[(a * layers_ + layer) * levels_];
    return data_[(a * layers_ + layer) * levels_ + level];
  }

  // Applies `update(value)` to every subresource of layers [layer, layer + layer_count) and levels
  // [level, level + level_count) of aspect `a`. A range that covers the whole aspect (or whole
  // layers) keeps it (or them) one value.
  template <typename Fn>
  void Update(uint32_t a, uint32_t layer, uint32_t layer_count, uint32_t level, uint32_t level_count, Fn update) {
    CHECK_LE(layer + layer_count, layers_);
    CHECK_LE(level + level_count, levels_);
    const bool all_levels = level == 0 && level_count == levels_;
    if (aspect_uniform_[a] && layer == 0 && layer_count == layers_ && all_levels) {
      update(aspect_value_[a]);
      return;
    }
    SplitAspect(a);
    for (uint32_t l = layer; l < layer + layer_count; ++l) {
      if (all_levels && layer_uniform_[a * layers_ + l]) {
        update(data_[(a * layers_ + l) * levels_]);
        continue;
      }
      for (uint32_t m = level; m < level + level_count; ++m) {
        T value = Get(a, l, m);
        update(value);
        Set(a, l, m, value);
      }
    }
  }

  // Folds aspect `a` back where its values became equal: each layer whose levels agree becomes one
  // value, and the aspect one value when all its layers agree.
  void Recompress(uint32_t a) {
    if (aspect_uniform_[a]) return;
    bool all_equal = true;
    const T& first = Get(a, 0, 0);
    for (uint32_t l = 0; l < layers_; ++l) {
      const uint32_t base = (a * layers_ + l) * levels_;
      if (!layer_uniform_[a * layers_ + l]) {
        bool levels_equal = true;
        for (uint32_t m = 1; m < levels_; ++m) levels_equal = levels_equal && data_[base + m] == data_[base];
        if (levels_equal) layer_uniform_[a * layers_ + l] = true;
      }
      all_equal = all_equal && layer_uniform_[a * layers_ + l] && data_[base] == first;
    }
    if (all_equal) {
      aspect_value_[a] = first;
      aspect_uniform_[a] = true;
    }
  }

  // Sets one subresource, splitting the aspect and the layer as needed.
  void Set(uint32_t a, uint32_t layer, uint32_t level, const T& value) {
    SplitAspect(a);
    const uint32_t base = (a * layers_ + layer) * levels_;
    if (layer_uniform_[a * layers_ + layer]) {
      for (uint32_t m = 1; m < levels_; ++m) data_[base + m] = data_[base];
      layer_uniform_[a * layers_ + layer] = false;
    }
    data_[base + level] = value;
  }

 private:
  // Gives a uniform aspect one uniform value per layer.
  void SplitAspect(uint32_t a) {
    EnsureLayers();
    if (!aspect_uniform_[a]) return;
    for (uint32_t l = 0; l < layers_; ++l) {
      layer_uniform_[a * layers_ + l] = true;
      data_[(a * layers_ + l) * levels_] = aspect_value_[a];
    }
    aspect_uniform_[a] = false;
  }
  void EnsureLayers() {
    const uint32_t count = std::popcount(aspects_);
    if (!layer_uniform_) layer_uniform_ = std::make_unique<bool[]>(count * layers_);
    if (!data_) data_ = std::make_unique<T[]>(count * layers_ * levels_);
  }

  uint8_t aspects_ = 0;
  uint16_t layers_ = 0;
  uint8_t levels_ = 0;
  bool aspect_uniform_[2] = {};
  T aspect_value_[2] = {};
  std::unique_ptr<bool[]> layer_uniform_;
  std::unique_ptr<T[]> data_;
};

inline constexpr uint32_t kGpuWritableBufferUsages = 0xBFFFFE8A;
inline constexpr uint32_t kGpuWritableTextureUsages = 0xCFFFFFFA;
inline constexpr uint32_t kGpuReadOnlyAttachmentUsage = 0x20000000;
// A resolve target read by the pass's own load of it into the implicit multisampled attachment.
inline constexpr uint32_t kGpuResolveSourceUsage = 0x04000000;
// Render attachment with the internal resolve usage: always allowed together.
inline constexpr uint32_t kGpuAttachmentWithResolveUsage = kGpuResolveSourceUsage | 0x10;

enum GpuSyncScopeCheck : int32_t {
  kCheckSyncScopeBuffer = 3001,
  kCheckSyncScopeTexture = 3002,
};

// The usages gathered for one scope, each list sorted by object address.
struct GpuSyncScopeUsage {
  std::vector<GpuBuffer*> buffers;
  std::vector<uint32_t> buffer_usages;  // parallel to `buffers`
  std::vector<GpuTexture*> textures;
  std::vector<PerSubresourceStore<uint32_t>> texture_usages;  // parallel to `textures`
  std::vector<GpuExternalTexture*> external_textures;
};

GpuErrorPtr ValidateSyncScopeUsage(const GpuSyncScopeUsage& usage);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_SYNC_SCOPE_H_
