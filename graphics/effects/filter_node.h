// Image-filter graph evaluation: the cached evaluation of a node, the per-input helpers node kinds
// call, the bounds queries of a whole graph, and the filter result cache that keeps recent results
// under an 80-byte key within a byte budget, least recently used first out.
#ifndef BRONTILE_GRAPHICS_EFFECTS_FILTER_NODE_H_
#define BRONTILE_GRAPHICS_EFFECTS_FILTER_NODE_H_

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "graphics/core/paint.h"
#include "graphics/core/semaphore_lock.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/layer_mapping.h"

namespace graphics {

// Node id, parameter-to-layer matrix with its type mask, desired output, and the source image's id
// and subset when the node uses the source.
struct FilterCacheKey {
  uint32_t words[20] = {};
  friend bool operator==(const FilterCacheKey& a, const FilterCacheKey& b) {
    for (int i = 0; i < 20; ++i)
      if (a.words[i] != b.words[i]) return false;
    return true;
  }
};
static_assert(sizeof(FilterCacheKey) == 80);

FilterCacheKey MakeFilterCacheKey(const PaintImageFilter& node, const FilterContext& context);

// The budget of the process-wide cache.
inline constexpr uint64_t kProcessFilterCacheBudget = 128ull << 20;

class FilterResultCache : public RefCountedObject {
 public:
  explicit FilterResultCache(uint64_t byte_budget) : budget_(byte_budget) {}
  ~FilterResultCache() override;

  bool Find(const FilterCacheKey& key, FilteredImage* out);
  // Replaces an entry of the same key; then evicts least recently used entries while over the
  // budget, never the one just inserted.
  void Insert(const FilterCacheKey& key, const PaintImageFilter* node, const FilteredImage& image);
  // Removes every entry `node` made.
  void PurgeNode(const PaintImageFilter* node);

  int32_t count();
  uint64_t bytes_held();
  uint64_t budget() const { return budget_; }

 private:
  struct Entry {
    FilterCacheKey key;
    FilteredImage image;
    const PaintImageFilter* node;
    uint64_t bytes;
  };
  struct KeyHash {
    size_t operator()(const FilterCacheKey& key) const;
  };
  using List = std::list<Entry>;  // most recently used first
  void RemoveLocked(List::iterator entry);

  const uint64_t budget_;
  uint64_t bytes_ = 0;
  List entries_;
  std::unordered_map<FilterCacheKey, List::iterator, KeyHash> by_key_;
  std::unordered_map<const PaintImageFilter*, std::vector<List::iterator>> by_node_;
  SemaphoreLock lock_;
};

RefPtr<FilterResultCache> MakeFilterResultCache(uint64_t byte_budget);
// The process-wide cache (made on first use with a 128 MiB budget), with a new reference. It
// stays for the life of the process: nodes destroyed during exit still purge through it.
RefPtr<FilterResultCache> GetProcessFilterResultCache();
bool FindCachedFilterResult(FilterResultCache* cache, const FilterCacheKey& key, FilteredImage* out);
void InsertFilterResult(FilterResultCache* cache, const FilterCacheKey& key, const PaintImageFilter* node,
                        const FilteredImage& image);
void PurgeFilterNodeResults(FilterResultCache* cache, const PaintImageFilter* node);

RefPtr<PaintImageFilter> GetFilterNodeInput(const PaintImageFilter& node, int32_t index);
bool QueryNodeColorEffect(const PaintImageFilter& node, RefPtr<PaintColorFilter>* out);
// True when a node of the graph can put colour where its input is transparent (crops stop the
// descent).
bool GraphProducesOutsideInput(const PaintImageFilter& node);
// GetGraphTransformCapability (layer_mapping.h) is the minimum over the graph.

// The node's result, through the backend's cache. An empty desired output or a parameter-to-layer
// matrix that is not finite gives the empty image without touching the cache.
FilteredImage FilterNodeImage(const PaintImageFilter& node, const FilterContext& context);
// Input `index`'s result: the context's source for a null input. An index outside the inputs
// ends the process.
FilteredImage FilterNodeInput(const PaintImageFilter& node, int32_t index, const FilterContext& context);
IntRect GetInputRequiredBounds(const PaintImageFilter& node, int32_t index, const LayerMapping& mapping,
                               const IntRect& desired, const std::optional<IntRect>& content);
std::optional<IntRect> GetInputOutputBounds(const PaintImageFilter& node, int32_t index, const LayerMapping& mapping,
                                            const std::optional<IntRect>& content);

// The layer rectangle the graph reads to make `desired` (device space), limited to the content
// (device space, when given) unless the graph spreads colour outside its input.
IntRect ComputeFilterRequiredBounds(const PaintImageFilter& node, const LayerMapping& mapping, const IntRect& desired,
                                    const std::optional<Rect>& content);

enum FilterBoundsDirection : int32_t { kFilterForward = 0, kFilterReverse = 1 };
// The rectangle an unbounded output answers.
inline constexpr IntRect kUnboundedFilterRect = {-(1 << 29), -(1 << 29), 1 << 29, 1 << 29};
// Forward: what the graph writes from `source`; reverse: what it reads to make `source`.
IntRect ComputeFilterNodeBounds(const PaintImageFilter& node, const IntRect& source, const TransformMatrix& matrix,
                                int32_t direction, const std::optional<IntRect>& input);

// Local-matrix nodes: the wrapped graph runs in the space `matrix` maps. Null for a null input or
// a singular matrix, or a matrix the graph cannot take; the input itself for the identity.
RefPtr<PaintImageFilter> MakeLocalMatrixFilterNode(const TransformMatrix& matrix, RefPtr<PaintImageFilter> input);
RefPtr<PaintImageFilter> MakeNodeWithLocalMatrix(const PaintImageFilter& node, const TransformMatrix& matrix);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_FILTER_NODE_H_
