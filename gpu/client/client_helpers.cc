/*
 * Keeps the client's bookkeeping for ids, name paths and fence tokens, and turns image names and
 * enumeration codes into texts, hashes and answers. The id allocator holds used ids as merged
 * ranges in an ordered map; allocating and marking join neighbours, freeing splits them. The path
 * stack is a growing ring in which a push extends the newest path. The remaining functions keep no
 * state between calls, and several report an unexpected code before returning a fallback.
 */
#include "gpu/client/client_helpers.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <new>
#include <string_view>

#include "base/logging.h"

namespace gpu::client {

IdRangeAllocator::IdRangeAllocator() { ranges_.emplace(0u, 0u); }

// Takes the first gap that fits. A gap holds next->first - last - 1 free ids, hence the strict
// comparison below. With ranges 0-0 and 5-6, a count of 4 passes 5 > 4 and grows the first range
// to 4, which now touches 5, so both merge into 0-6 and 1 is returned. A count of 5 fails that
// test, extends 5-6 to 5-11 and returns 7.
uint32_t IdRangeAllocator::AllocateIdRange(uint32_t count) {
  auto cur = ranges_.begin();
  while (true) {
    auto next = std::next(cur);
    const uint32_t last = cur->second;
    const uint32_t grown = last + count;  // wraps in 32 bits
    // A wrap can end the search at once: later ranges end higher still and leave even less room.
    if (grown <= last) return 0;          // count 0 or overflow: nothing changes
    if (next == ranges_.end()) {
      cur->second = grown;
      return last + 1;
    }
    if (next->first - last > count) {
      cur->second = grown;
      if (cur->second + 1 == next->first) {
        cur->second = next->second;
        ranges_.erase(next);
      }
      return last + 1;
    }
    cur = next;
  }
}

// Joins the id to whichever neighbours it touches, so that no two ranges ever touch: with 0-2 and
// 4-6 held, marking 3 leaves the single range 0-6.
bool IdRangeAllocator::MarkIdUsed(uint32_t id) {
  if (IsIdUsed(id) || id == 0) return false;
  auto after = ranges_.upper_bound(id);  // first range starting above id
  auto before = after == ranges_.begin() ? ranges_.end() : std::prev(after);
  const bool joins_before = before != ranges_.end() && before->second + 1 == id;
  const bool joins_after = after != ranges_.end() && id != UINT32_MAX && after->first == id + 1;
  if (joins_before && joins_after) {
    before->second = after->second;
    ranges_.erase(after);
  } else if (joins_before) {
    before->second = id;
  } else if (joins_after) {
    const uint32_t last = after->second;
    // A map key cannot be changed in place, so moving a range's start down means erasing and
    // inserting it again.
    ranges_.erase(after);
    ranges_.emplace(id, last);
  } else {
    ranges_.emplace(id, id);
  }
  return true;
}

void IdRangeAllocator::FreeIdRange(uint32_t first, uint32_t count) {
  if (count == 0) return;
  // Id 0 stays in the ranges, so a request starting there is shortened to start at 1.
  if (first == 0) {
    if (count == 1) return;
    first = 1;
    --count;
  }
  uint32_t last = first + count - 1;
  // A range running past the largest id wraps and is cut off there instead.
  if (last < first) last = UINT32_MAX;
  // Start with the range that may contain `first`.
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) --it;
  while (it != ranges_.end() && it->first <= last) {
    const uint32_t r_first = it->first;
    const uint32_t r_last = it->second;
    if (r_last < first) {
      ++it;
      continue;
    }
    // Erases the whole range, then puts back what lies outside the freed span: freeing 3-4 out of
    // 0-6 leaves 0-2 and 5-6. The left piece sorts before `it`, so the loop does not meet it
    // again.
    it = ranges_.erase(it);
    if (r_first < first) ranges_.emplace(r_first, first - 1);
    if (r_last > last) {
      // r_last is above last here, so last + 1 cannot wrap, and no later range can overlap the
      // span.
      ranges_.emplace(last + 1, r_last);
      break;
    }
  }
}

// The only range that can hold the id is the last one starting at or below it. Id 0 answers false
// although the ranges hold it, which is why MarkIdUsed tests for it separately.
bool IdRangeAllocator::IsIdUsed(uint32_t id) const {
  if (id == 0) return false;
  auto it = ranges_.upper_bound(id);
  if (it == ranges_.begin()) return false;
  --it;
  return it->second >= id;
}

NamePathStack::NamePathStack() { Construct({std::string(), std::string()}); }

NamePathStack::~NamePathStack() {
  // The slots are raw storage, so only the live pairs are destroyed, before the memory is
  // released.
  for (size_t i = 0; i < size_; ++i) slots_array_[(begin_ + i) % slots_].~Pair();
  ::operator delete(slots_array_);
}

NamePathStack::Pair& NamePathStack::at(size_t index) {
  // On an empty stack back() would pass a wrapped index, which this check also stops.
  CHECK(index < size_) << "name path index " << index << " past " << size_;
  return slots_array_[(begin_ + index) % slots_];
}

// Grows by a quarter, by at least one and to no less than three: 0, 3, 4, 5, 6, 7, 8, 10. Pairs
// move oldest first to the start of the new array, which undoes any wrap.
void NamePathStack::Grow() {
  const size_t old_capacity = capacity();
  size_t capacity = old_capacity + old_capacity / 4;
  if (capacity < size_ + 1) capacity = size_ + 1;
  if (capacity < 3) capacity = 3;
  auto* fresh = static_cast<Pair*>(::operator new((capacity + 1) * sizeof(Pair)));
  for (size_t i = 0; i < size_; ++i) {
    Pair& old = slots_array_[(begin_ + i) % slots_];
    new (&fresh[i]) Pair(std::move(old));
    old.~Pair();
  }
  ::operator delete(slots_array_);
  slots_array_ = fresh;
  slots_ = capacity + 1;
  begin_ = 0;
  end_ = size_;
}

void NamePathStack::Construct(Pair pair) {
  if (size_ + 1 > capacity()) Grow();
  CHECK(end_ < slots_) << "name path ring index " << end_ << " past " << slots_;
  new (&slots_array_[end_]) Pair(std::move(pair));
  // The index wraps as soon as it reaches the end, so it always names a slot; the spare slot keeps
  // it off begin_ when the ring is full.
  end_ = end_ + 1 == slots_ ? 0 : end_ + 1;
  ++size_;
}

// Relies on the empty pair pushed by the constructor: pushing "a" and then "b" gives "/a" and
// "/a/b".
void NamePathStack::PushNamePath(const std::string& name) {
  std::string path = back().first + kSeparator + name;
  Construct({path, path});
}

// Leaves first alone, so later pushes, which extend first, do not see this name.
void SetSecondName(NamePathStack::Pair* pair, const std::string& name) {
  pair->second = pair->first + NamePathStack::kSeparator + name;
}

void MergeFenceTokens(std::vector<FenceToken>* out, int64_t count, const FenceToken* tokens) {
  CHECK(count >= 0) << "fence token count " << count;
  for (int64_t i = 0; i < count; ++i) {
    const FenceToken& token = tokens[i];
    bool merged = false;
    for (FenceToken& held : *out) {
      if (held.name_space == token.name_space &&
          held.command_stream_id == token.command_stream_id) {
        // On equal release counts the token already held stays.
        if (token.release_count > held.release_count) held = token;
        merged = true;
        break;
      }
    }
    if (!merged) out->push_back(token);
  }
}

// A stream id of 0x100000002 in namespace 1 with release count 5 reads "1:2:1:5". The longest text
// is far below 96 characters.
std::string FenceTokenText(const FenceToken& token) {
  char text[96];
  std::snprintf(text, sizeof(text), "%d:%" PRIu32 ":%" PRIu32 ":%" PRIu64,
                static_cast<int>(token.name_space),
                static_cast<uint32_t>(token.command_stream_id),
                static_cast<uint32_t>(token.command_stream_id >> 32), token.release_count);
  return text;
}

void MakeTextureHolder(media::TextureHolder* out, const std::array<uint8_t, 16>& name,
                       const FenceToken& token, uint32_t target) {
  out->name = name;
  out->sync_token = {token.verified, token.name_space, token.command_stream_id,
                     token.release_count};
  out->texture_target = target;
}

void FormatTokenText(std::string* out, const std::array<uint8_t, 16>& token) {
  // 32-bit FNV-1a folds the sixteen bytes into four, so the text cannot spell out the name.
  uint32_t hash = 2166136261u;
  for (uint8_t byte : token) hash = (hash ^ byte) * 16777619u;
  char text[32];
  std::snprintf(text, sizeof(text), "gpu-image#%08" PRIx32, hash);
  *out = text;
}

bool IsValidSharedImageName(const std::array<uint8_t, 16>& name) {
  return (name[15] & 1) != 0;
}

namespace {
bool KindInSet(uint32_t kind, std::initializer_list<uint32_t> set) {
  if (kind > 5) {
    base::ReportNotReached();
    return false;
  }
  for (uint32_t k : set) {
    if (k == kind) return true;
  }
  return false;
}
}  // namespace

bool IsKind0Or1(uint32_t kind) { return KindInSet(kind, {0, 1}); }
bool IsKind0Or2(uint32_t kind) { return KindInSet(kind, {0, 2}); }
bool IsKind1Or3(uint32_t kind) { return KindInSet(kind, {1, 3}); }
bool IsKind1Or3Or4(uint32_t kind) { return KindInSet(kind, {1, 3, 4}); }
bool IsKind4(uint32_t kind) { return KindInSet(kind, {4}); }

const char* KindName(uint32_t kind) {
  // Starts at kind 1, so the index is kind - 1 and kind 5 reads the last entry.
  static const char* const kNames[] = {"buffer", "render target", "storage buffer",
                                       "external image", "imported memory"};
  if (kind == 0) return "texture";
  if (kind <= 5) return kNames[kind - 1];
  base::ReportNotReached();
  return "unknown";
}

// Only kind 5 looks at `b`. Kinds above 5 fall into the default and are not reported, unlike in
// KindName.
int32_t KindCategory(uint32_t kind, uint8_t b) {
  switch (kind) {
    case 0:
    case 1:
      return 0;
    case 4:
      return 2;
    case 5:
      return b == 15 ? 2 : 3;
    default:
      return 1;
  }
}

bool IsByteCodeAccepted(uint8_t code) {
  switch (code) {
    case 0:
    case 2:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      return false;
    default:
      return true;
  }
}

bool IsTwoOrThree(int32_t value) { return value == 2 || value == 3; }
bool IsNotOne(const KindWordRecord& record) { return record.kind != 1; }

std::wstring TwoValueWideName(uint32_t value) {
  if (value == 0) return L"primary";
  if (value == 1) return L"secondary";
  base::ReportNotReached();
  return std::wstring();
}

bool IsReservedHandleValue(const HandleValueVariant& handle) {
  if (handle.index == 1) return handle.value >= 0xfffffffeu;
  if (handle.index == 2) return handle.value == 0xfffffffdu;
  LOG(FATAL) << "handle variant has no alternative " << handle.index;
  return false;
}

// Both flagged tests apply to each code from 13 to 16. With a default record neither runs, so all
// of these pass.
bool IsFormatUsable(const FormatUsabilityRecord& record, uint32_t code) {
  if (code <= 12) return true;
  if (code <= 16) {
    if (record.check_float_render && !record.supports_float_render) return false;
    if (record.check_half_float && !record.supports_half_float) return false;
    return true;
  }
  base::ReportNotReached();
  return false;
}

uint64_t SharedImageTracingGuid(const std::array<uint8_t, 16>& name) {
  uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  };
  // The prefix is mixed in first; changing its text or place changes every resulting id.
  for (char c : std::string_view("gpu-shared-image-")) mix(static_cast<uint8_t>(c));
  for (uint8_t byte : name) mix(byte);
  return hash;
}

}  // namespace gpu::client
