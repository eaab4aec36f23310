/*
 * Computes the unique names of child frames and rewrites names from older saved state. A proposed
 * name is hashed if too long, then used as it is if free, and otherwise replaced by a path built
 * from the ancestors' names. The frame tree is reached only through the adapter, which also
 * decides whether a name is free. Script-made frames get a random part, and one process-wide
 * setting decides whether they keep a computed part before it.
 */
#include "render_common/storage/frame_unique_name.h"

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/random_token.h"

namespace render_common {
namespace {

static_assert(kFramePathPrefix.size() == 15 && kFrameNameEnd.size() == 3 && kFrameCountText.size() == 10);
static_assert(kFramePathClose.size() == 6 && kFramePathClose.ends_with(kFrameNameEnd));
static_assert(kFramePositionMarker.size() == 17 && kFramePositionMarker.ends_with("n"));
static_assert(kScriptFrameMarker.size() == 16 && kHashedFramePrefix.size() == 13);

std::atomic<int> g_stable_names{0};

}  // namespace

bool IsFramePathName(std::string_view name) {
  return name.starts_with(kFramePathPrefix) && name.ends_with(kFrameNameEnd) &&
         name.size() > kFramePathPrefix.size() + kFrameNameEnd.size();
}

// The result has 13 + 64 + 3 = 80 bytes, exactly the length limit, so a hashed name is not hashed
// again.
std::string HashedFrameName(std::string_view name) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  std::string out(kHashedFramePrefix);
  for (unsigned char byte : digest) absl::StrAppendFormat(&out, "%02x", byte);
  out += kFrameNameEnd;
  return out;
}

std::string GenerateFrameUniqueName(const FrameNameAdapter& adapter, std::string_view name) {
  // "_blank" names a new browsing context: it is never a frame's unique name.
  if (!name.empty() && name != kReservedFrameName && adapter.IsNameUnique(name)) return std::string(name);

  std::vector<std::string> ancestors;
  // Collection ends at the first ancestor whose name is itself a path, because that path already
  // holds the names above it.
  adapter.CollectAncestorNames(&ancestors, 0, &IsFramePathName);
  std::reverse(ancestors.begin(), ancestors.end());
  // An outermost ancestor that is itself a path contributes its inner part, not a nested path.
  if (!ancestors.empty()) {
    // With "<!--framePath /a/<!--count0</>-->" as parent of "b", the inner part "a/<!--count0</>"
    // is kept, and a child of "b" with count 0 gets "<!--framePath
    // /a/<!--count0</>/b/<!--count0</>-->".
    const std::string& first = ancestors.front();
    if (first.starts_with(kFramePathPrefix) && first.ends_with(kFrameNameEnd) &&
        first.size() >= kFramePathPrefix.size() + kFrameNameEnd.size() + 1)
      ancestors.front() =
          first.substr(kFramePathPrefix.size(), first.size() - kFramePathPrefix.size() - kFrameNameEnd.size());
  }
  std::string path(kFramePathPrefix);
  path += absl::StrJoin(ancestors, "/");
  path += kFrameCountText;
  path += std::to_string(adapter.GetFrameCount());
  path += kFramePathClose;
  if (adapter.IsNameUnique(path)) return path;

  std::vector<int32_t> position;
  adapter.CollectFramePosition(&position, 0);
  // Position {1, 0} adds "<!--frameposition-1-0/0-->" at the first try. The result still has the
  // path's prefix and end marker, so IsFramePathName accepts it.
  std::string base = path;
  base += kFramePositionMarker;
  for (int32_t number : position) base += "-" + std::to_string(number);
  base += "/";
  for (uint64_t i = 0;; ++i) {
    std::string candidate = base + std::to_string(i);
    candidate += kFrameNameEnd;
    if (adapter.IsNameUnique(candidate)) return candidate;
  }
}

std::string CalculateFrameUniqueName(const FrameNameAdapter& adapter, std::string_view name) {
  if (name.size() > kMaxFrameNameLength) return GenerateFrameUniqueName(adapter, HashedFrameName(name));
  return GenerateFrameUniqueName(adapter, name);
}

// Relaxed order is enough because no other data is published through this value.
void SetStableFrameNamesSetting(int value) { g_stable_names.store(value, std::memory_order_relaxed); }
int GetStableFrameNamesSetting() { return g_stable_names.load(std::memory_order_relaxed); }

std::string NameForNewChildFrame(const FrameNameAdapter& parent, std::string_view name, bool created_by_script) {
  std::string result;
  // A script-made frame under any setting but 1 starts from an empty result and gets the marker
  // and token alone.
  if (!created_by_script || GetStableFrameNamesSetting() == 1) result = CalculateFrameUniqueName(parent, name);
  if (created_by_script) {
    const base::RandomToken token = base::RandomToken::Create();
    result += kScriptFrameMarker;
    result += absl::StrFormat("%016x%016x", token.high, token.low);
    result += kFrameNameEnd;
  }
  return result;
}

std::string MigrateLegacyFrameName(std::string_view name, FrameNameReplacements* replacements) {
  if (IsFramePathName(name)) {
    std::string result(name);
    // Each replacement works on the result of the earlier ones, so the order of the list matters.
    for (const auto& [old_text, new_text] : *replacements) {
      const size_t at = result.find(old_text);
      if (at != std::string::npos) result.replace(at, old_text.size(), new_text);
    }
    return result;
  }
  if (name.size() > kMaxFrameNameLength) {
    std::string hashed = HashedFrameName(name);
    // The slashes on both sides make the text match a whole path component, not part of a longer
    // name. A frame has to be migrated before its descendants, or their paths are rewritten
    // without this pair.
    replacements->emplace_back("/" + std::string(name) + "/", "/" + hashed + "/");
    return hashed;
  }
  return std::string(name);
}

void FrameUniqueName::Update(std::string_view name) {
  if (frozen_ || adapter_->IsTopLevelFrame()) return;
  // Emptied before the computation, so an adapter that consults this holder does not find the old
  // name taken.
  name_.clear();
  name_ = CalculateFrameUniqueName(*adapter_, name);
}

}  // namespace render_common
