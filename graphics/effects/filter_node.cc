/*
 * Evaluates a graph of image filters and answers which pixels it reads and writes, reusing recent
 * results. FilterNodeImage is the way in: it builds a key, asks the backend's cache, and on a miss
 * calls the node's Evaluate, whose default goes on to input 0 through FilterNodeInput, so inputs
 * are cached as well. The bounds queries walk the same inputs without touching pixels, and for
 * both a null input stands for the source. The cache keeps one list under two indexes behind one
 * lock, and a dying node purges its entries from the process-wide cache.
 */
#include "graphics/effects/filter_node.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "graphics/core/fatal_error.h"
#include "graphics/core/hash.h"
#include "graphics/effects/image_filters.h"

namespace graphics {
namespace {

std::atomic<uint32_t> g_next_node_id{1};

bool IsFiniteMatrix(const TransformMatrix& m) {
  // Infinity times 0 and NaN times 0 are both NaN, which equals nothing, so one comparison rejects
  // both.
  for (float v : m.m)
    if (!(v * 0 == 0)) return false;
  return true;
}

// Takes the bit pattern so that keys compare as integers: 0.0 and -0.0 make different keys.
uint32_t FloatBits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

}  // namespace

uint32_t NextFilterNodeId() {
  // The counter wraps after 2^32 ids. A fetch that returns 0 is thrown away and the next one, 1,
  // is used, so no node has id 0. Relaxed order is enough because only the number itself matters.
  uint32_t id = g_next_node_id.fetch_add(1, std::memory_order_relaxed);
  while (id == 0) id = g_next_node_id.fetch_add(1, std::memory_order_relaxed);
  return id;
}

void SetFilterNodeIdCounterForTesting(uint32_t value) { g_next_node_id.store(value); }

// The node base.

PaintImageFilter::PaintImageFilter(const RefPtr<PaintImageFilter>* inputs, int32_t count,
                                   std::optional<bool> uses_source)
    : uses_source_(uses_source.value_or(false)), unique_id_(NextFilterNodeId()) {
  SetInputCount(count);
  for (int32_t i = 0; i < count; ++i) {
    inputs_[i] = inputs ? inputs[i] : nullptr;
    // Without a given flag, the node uses the source when an input is null, since that input is
    // the source, or when an input uses it. With no inputs the flag stays false.
    // MakeFilterCacheKey relies on it to decide whether the source belongs in the key.
    if (!uses_source && (!inputs_[i] || inputs_[i]->uses_source())) uses_source_ = true;
  }
}

PaintImageFilter::~PaintImageFilter() {
  // Entries are found by raw pointer, so they must go while this address still belongs to this
  // node.
  PurgeFilterNodeResults(GetProcessFilterResultCache().get(), this);
  SetInputCount(0);
}

// Releases the old inputs before their storage changes, then picks new storage: none for 0, the
// inline array for 1 or 2, the heap above that. inputs_ points into whichever is in use, so it is
// set again whenever the count changes. Every slot is null afterwards, even when the count stays
// the same.
void PaintImageFilter::SetInputCount(int32_t count) {
  for (int32_t i = count_ - 1; i >= 0; --i) inputs_[i] = nullptr;
  if (count != count_) {
    heap_inputs_.reset();
    if (count > 2) {
      heap_inputs_ = std::make_unique<RefPtr<PaintImageFilter>[]>(size_t(count));
      inputs_ = heap_inputs_.get();
    } else {
      inputs_ = count >= 1 ? inline_inputs_ : nullptr;
    }
    count_ = count;
  }
  for (int32_t i = 0; i < count_; ++i) inputs_[i] = nullptr;
}

const PaintImageFilter* PaintImageFilter::input(int32_t index) const {
  if (index < 0 || index >= count_)
    ReportGraphicsFatalError("filter node input " + std::to_string(index) + " of " + std::to_string(count_));
  return inputs_[index].get();
}

// Unlike input(), a bad index gives null here, so null can mean either a source input or an index
// out of range.
RefPtr<PaintImageFilter> PaintImageFilter::GetFilterNodeInput(int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  return inputs_[index];
}

FilteredImage PaintImageFilter::Evaluate(const FilterContext& context) const {
  if (count_ == 0) return context.source;
  return FilterNodeInput(*this, 0, context);
}

IntRect PaintImageFilter::InputBounds(const LayerMapping& mapping, const IntRect& desired,
                                      const std::optional<IntRect>& content) const {
  if (count_ == 0) return desired;
  return GetInputRequiredBounds(*this, 0, mapping, desired, content);
}

// A missing value stands for unbounded output; ComputeFilterNodeBounds turns it into a fixed
// rectangle.
std::optional<IntRect> PaintImageFilter::OutputBounds(const LayerMapping& mapping,
                                                      const std::optional<IntRect>& content) const {
  if (count_ == 0) return content;
  return GetInputOutputBounds(*this, 0, mapping, content);
}

// The result cache.

size_t FilterResultCache::KeyHash::operator()(const FilterCacheKey& key) const {
  // Hashing raw bytes agrees with operator== because the key is exactly 20 words, with no padding
  // between them.
  const uint32_t hash = HashBytes32(key.words, sizeof(key.words), 0);
  return hash ? hash : 1;
}

FilterResultCache::~FilterResultCache() = default;

bool FilterResultCache::Find(const FilterCacheKey& key, FilteredImage* out) {
  SemaphoreLockHolder hold(lock_);
  auto found = by_key_.find(key);
  if (found == by_key_.end()) return false;
  // splice relinks the list node without invalidating iterators, so both indexes still point at
  // the entry after it moves to the front.
  if (found->second != entries_.begin()) entries_.splice(entries_.begin(), entries_, found->second);
  *out = found->second->image;
  return true;
}

// The caller holds lock_. The indexes are cleared before the list entry, because they are searched
// by its fields and hold iterators to it.
void FilterResultCache::RemoveLocked(List::iterator entry) {
  by_key_.erase(entry->key);
  if (entry->node) {
    auto node = by_node_.find(entry->node);
    if (node != by_node_.end()) {
      std::vector<List::iterator>& list = node->second;
      list.erase(std::remove(list.begin(), list.end(), entry), list.end());
      if (list.empty()) by_node_.erase(node);
    }
  }
  bytes_ -= entry->bytes;
  entries_.erase(entry);
}

void FilterResultCache::Insert(const FilterCacheKey& key, const PaintImageFilter* node, const FilteredImage& image) {
  SemaphoreLockHolder hold(lock_);
  auto existing = by_key_.find(key);
  // emplace below would keep an existing mapping, so the old entry goes first, together with its
  // bytes.
  if (existing != by_key_.end()) RemoveLocked(existing->second);
  const uint64_t bytes = image.image ? LayerImageByteSize(*image.image) : 0;
  entries_.push_front({key, image, node, bytes});
  const List::iterator inserted = entries_.begin();
  by_key_.emplace(key, inserted);
  by_node_[node].push_back(inserted);
  bytes_ += bytes;
  // With a budget of 100, inserting 70 after 60 makes 130 and evicts the 60. A lone entry of 150
  // stays, over the budget, until a later insert makes it the oldest of several.
  while (bytes_ > budget_) {
    const List::iterator oldest = std::prev(entries_.end());
    if (oldest == inserted) break;
    RemoveLocked(oldest);
  }
}

void FilterResultCache::PurgeNode(const PaintImageFilter* node) {
  SemaphoreLockHolder hold(lock_);
  auto found = by_node_.find(node);
  if (found == by_node_.end()) return;
  // The vector is taken out and each entry's node cleared first, so that RemoveLocked skips
  // by_node_ instead of erasing from the list this loop walks.
  std::vector<List::iterator> entries = std::move(found->second);
  by_node_.erase(found);
  for (List::iterator entry : entries) {
    entry->node = nullptr;
    RemoveLocked(entry);
  }
}

int32_t FilterResultCache::count() {
  SemaphoreLockHolder hold(lock_);
  return int32_t(entries_.size());
}

uint64_t FilterResultCache::bytes_held() {
  SemaphoreLockHolder hold(lock_);
  return bytes_;
}

RefPtr<FilterResultCache> MakeFilterResultCache(uint64_t byte_budget) {
  return MakeRef<FilterResultCache>(byte_budget);
}

RefPtr<FilterResultCache> GetProcessFilterResultCache() {
  static FilterResultCache* const cache = new FilterResultCache(kProcessFilterCacheBudget);
  return RetainRef(cache);
}

bool FindCachedFilterResult(FilterResultCache* cache, const FilterCacheKey& key, FilteredImage* out) {
  return cache && cache->Find(key, out);
}

void InsertFilterResult(FilterResultCache* cache, const FilterCacheKey& key, const PaintImageFilter* node,
                        const FilteredImage& image) {
  if (cache) cache->Insert(key, node, image);
}

void PurgeFilterNodeResults(FilterResultCache* cache, const PaintImageFilter* node) {
  if (cache) cache->PurgeNode(node);
}

// Graph queries and evaluation.

RefPtr<PaintImageFilter> GetFilterNodeInput(const PaintImageFilter& node, int32_t index) {
  return node.GetFilterNodeInput(index);
}

bool QueryNodeColorEffect(const PaintImageFilter& node, RefPtr<PaintColorFilter>* out) {
  return node.QueryNodeColorEffect(out);
}

bool GraphProducesOutsideInput(const PaintImageFilter& node) {
  // The node is asked before the crop test, so a crop that itself produces colour still answers
  // true.
  if (node.CanProduceOutsideInput()) return true;
  if (node.IsCropNode()) return false;
  for (int32_t i = 0; i < node.input_count(); ++i)
    if (const PaintImageFilter* input = node.input(i); input && GraphProducesOutsideInput(*input)) return true;
  return false;
}

int32_t GetGraphTransformCapability(const PaintImageFilter* graph) {
  // A null graph answers 2 and null inputs are skipped, so neither lowers the minimum. Once 0 is
  // reached the loop has nothing left to find.
  if (!graph) return 2;
  int32_t capability = graph->TransformCapability();
  for (int32_t i = 0; i < graph->input_count() && capability > 0; ++i)
    if (const PaintImageFilter* input = graph->input(i))
      capability = std::min(capability, GetGraphTransformCapability(input));
  return capability;
}

FilterCacheKey MakeFilterCacheKey(const PaintImageFilter& node, const FilterContext& context) {
  FilterCacheKey key;
  key.words[0] = node.unique_id();
  const TransformMatrix& m = context.mapping.param_to_layer;
  for (int i = 0; i < 9; ++i) key.words[1 + i] = FloatBits(m[i]);
  key.words[10] = uint32_t(GetTypeMask(m));
  const IntRect& d = context.desired_output;
  key.words[11] = uint32_t(d.left);
  key.words[12] = uint32_t(d.top);
  key.words[13] = uint32_t(d.right);
  key.words[14] = uint32_t(d.bottom);
  // Words 15 to 19 stay 0 for a node that ignores the source, so its result is shared between
  // different sources.
  if (node.uses_source() && context.source.image) {
    const LayerImage& source = *context.source.image;
    key.words[15] = source.unique_id();
    key.words[16] = uint32_t(source.subset().left);
    key.words[17] = uint32_t(source.subset().top);
    key.words[18] = uint32_t(source.subset().right);
    key.words[19] = uint32_t(source.subset().bottom);
  }
  return key;
}

FilteredImage FilterNodeImage(const PaintImageFilter& node, const FilterContext& context) {
  if (context.desired_output.IsEmpty() || !IsFiniteMatrix(context.mapping.param_to_layer)) return FilteredImage();
  FilterResultCache* cache = context.backend ? context.backend->cache() : nullptr;
  const FilterCacheKey key = MakeFilterCacheKey(node, context);
  FilteredImage result;
  if (FindCachedFilterResult(cache, key, &result)) return result;
  // No cache lock is held while the node runs, so two threads that miss on one key both compute
  // it, and the later insert replaces the earlier entry.
  result = node.Evaluate(context);
  InsertFilterResult(cache, key, &node, result);
  return result;
}

FilteredImage FilterNodeInput(const PaintImageFilter& node, int32_t index, const FilterContext& context) {
  const PaintImageFilter* input = node.input(index);
  if (!input) return context.source;
  return FilterNodeImage(*input, context);
}

IntRect GetInputRequiredBounds(const PaintImageFilter& node, int32_t index, const LayerMapping& mapping,
                               const IntRect& desired, const std::optional<IntRect>& content) {
  const PaintImageFilter* input = node.input(index);
  return input ? input->InputBounds(mapping, desired, content) : desired;
}

std::optional<IntRect> GetInputOutputBounds(const PaintImageFilter& node, int32_t index, const LayerMapping& mapping,
                                            const std::optional<IntRect>& content) {
  const PaintImageFilter* input = node.input(index);
  return input ? input->OutputBounds(mapping, content) : content;
}

IntRect ComputeFilterRequiredBounds(const PaintImageFilter& node, const LayerMapping& mapping, const IntRect& desired,
                                    const std::optional<Rect>& content) {
  const IntRect desired_layer = MapIntRect(mapping.device_to_layer, desired);
  std::optional<IntRect> content_layer;
  if (content) content_layer = RoundOutWithTolerance(MapFloatRect(mapping.device_to_layer, *content));
  IntRect required = node.InputBounds(mapping, desired_layer, content_layer);
  // If the graph cannot colour transparent areas, pixels outside the content add nothing, so the
  // request is cut to it. No overlap gives an empty rectangle.
  if (content_layer && !GraphProducesOutsideInput(node)) {
    IntRect met;
    required = IntersectIntRects(required, *content_layer, &met) ? met : IntRect{};
  }
  return required;
}

IntRect ComputeFilterNodeBounds(const PaintImageFilter& node, const IntRect& source, const TransformMatrix& matrix,
                                int32_t direction, const std::optional<IntRect>& input) {
  const LayerMapping mapping{MakeIdentityMatrix(), matrix, MakeIdentityMatrix()};
  // When no content is given, the reverse query takes `source` as the content too.
  if (direction == kFilterReverse) return node.InputBounds(mapping, source, input ? input : source);
  return node.OutputBounds(mapping, source).value_or(kUnboundedFilterRect);
}

RefPtr<PaintImageFilter> MakeNodeWithLocalMatrix(const PaintImageFilter& node, const TransformMatrix& matrix) {
  // The new node takes a reference to this one, so the node must already be owned by references.
  return MakeLocalMatrixFilterNode(matrix, RetainRef(const_cast<PaintImageFilter*>(&node)));
}

}  // namespace graphics
