// Small pieces of the GPU client: free 32-bit ids kept as ranges, a stack of name paths, fence
// token merging and text, texture holders, and the enumeration predicates and name lookups that
// sit next to the bindings.
#ifndef BRONTILE_GPU_CLIENT_CLIENT_HELPERS_H_
#define BRONTILE_GPU_CLIENT_CLIENT_HELPERS_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/common_records.h"
#include "media/frames/gpu_types.h"

namespace gpu::client {

using ::ipc::bindings::FenceToken;

// Used ids as non-overlapping, non-touching ranges {first → last}. Id 0 is always used.
class IdRangeAllocator {
 public:
  IdRangeAllocator();
  IdRangeAllocator(const IdRangeAllocator&) = delete;
  IdRangeAllocator& operator=(const IdRangeAllocator&) = delete;

  uint32_t AllocateId() { return AllocateIdRange(1); }
  // The first of `count` consecutive free ids, now used; 0 when none (count 0 or overflow).
  uint32_t AllocateIdRange(uint32_t count);
  // True when the id was free and is now used.
  bool MarkIdUsed(uint32_t id);
  void FreeId(uint32_t id) { FreeIdRange(id, 1); }
  void FreeIdRange(uint32_t first, uint32_t count);
  bool IsIdUsed(uint32_t id) const;

  const std::map<uint32_t, uint32_t>& ranges() const { return ranges_; }

 private:
  std::map<uint32_t, uint32_t> ranges_;
};

// A stack of name paths {first, second} in a ring of pairs with one spare slot.
class NamePathStack {
 public:
  using Pair = std::pair<std::string, std::string>;
  static constexpr char kSeparator = '/';

  // An empty ring, then one pair of empty names pushed.
  NamePathStack();
  ~NamePathStack();
  NamePathStack(const NamePathStack&) = delete;
  NamePathStack& operator=(const NamePathStack&) = delete;

  // Pushes {p, p}, p = the last pair's first + separator + name.
  void PushNamePath(const std::string& name);
  size_t size() const { return size_; }
  // Usable capacity (slots − 1).
  size_t capacity() const { return slots_ == 0 ? 0 : slots_ - 1; }
  // The pair `index` places from the oldest.
  Pair& at(size_t index);
  Pair& back() { return at(size_ - 1); }
  std::string& spare() { return spare_; }

 private:
  void Grow();
  void Construct(Pair pair);

  Pair* slots_array_ = nullptr;
  size_t slots_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t size_ = 0;
  std::string spare_;
};
// pair.second = pair.first + separator + name.
void SetSecondName(NamePathStack::Pair* pair, const std::string& name);

// Keeps one token per {namespace, command stream}: the one with the greatest release count, at
// the place of its first appearance. A negative count ends the process.
void MergeFenceTokens(std::vector<FenceToken>* out, int64_t count, const FenceToken* tokens);
// "<namespace>:<stream id low 32>:<stream id high 32>:<release count>".
std::string FenceTokenText(const FenceToken& token);

// The texture holder of `name`, `token` and `target`.
void MakeTextureHolder(media::TextureHolder* out, const std::array<uint8_t, 16>& name,
                       const FenceToken& token, uint32_t target);
// GPU image names grant access to the image: logs and traces show a short hash of the name only,
// "gpu-image#<8 hex digits>".
void FormatTokenText(std::string* out, const std::array<uint8_t, 16>& token);
// True when the name is well formed: not all zero, and bit 0 of its last byte set, as every name
// the client makes carries.
bool IsValidSharedImageName(const std::array<uint8_t, 16>& name);
// The memory-dump identity of a shared image: FNV-1a of "gpu-shared-image-" and the name's bytes,
// so that the name itself never appears in a dump.
uint64_t SharedImageTracingGuid(const std::array<uint8_t, 16>& name);

// The six-valued resource kind: 0 texture, 1 buffer, 2 render target, 3 storage buffer, 4 external
// image, 5 imported memory. Values above 5 are reported and answer false.
bool IsKind0Or1(uint32_t kind);
bool IsKind0Or2(uint32_t kind);
bool IsKind1Or3(uint32_t kind);
bool IsKind1Or3Or4(uint32_t kind);
bool IsKind4(uint32_t kind);
// The kind's name; other values are reported and give "unknown".
const char* KindName(uint32_t kind);
// 0..3: kinds 0, 1 → 0; 4 → 2; 5 → 2 when `b` is 15, else 3; others → 1.
int32_t KindCategory(uint32_t kind, uint8_t b);
bool IsByteCodeAccepted(uint8_t code);
bool IsTwoOrThree(int32_t value);
struct KindWordRecord {
  uint64_t kind = 0;
};
bool IsNotOne(const KindWordRecord& record);
// L"primary" and L"secondary" for 0 and 1; other values are reported and give an empty text.
std::wstring TwoValueWideName(uint32_t value);
// A handle value with its variant index; index 1: value ≥ 0xfffffffe, index 2: value 0xfffffffd;
// any other index ends the process.
struct HandleValueVariant {
  uint32_t value = 0;
  uint64_t index = 0;
};
bool IsReservedHandleValue(const HandleValueVariant& handle);
// The record of format usability: each test runs only when its flag is set.
struct FormatUsabilityRecord {
  bool check_float_render = false;
  bool supports_float_render = true;
  bool check_half_float = false;
  bool supports_half_float = true;
};
// Codes 0 to 12 are usable; 13 to 16 (float formats) unless a flagged test fails; others are
// reported and refused.
bool IsFormatUsable(const FormatUsabilityRecord& record, uint32_t code);

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_CLIENT_HELPERS_H_
