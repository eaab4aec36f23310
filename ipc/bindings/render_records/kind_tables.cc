/*
 * Answers whether a URL belongs to the fixed privileged places, and maps registry entry kinds to
 * ids and back. The kind table is built on first use and sorted by kind; the inverse map is
 * derived from it, and single lookups search it by halves. The two listing functions walk a
 * registry in its own order and append to the caller's vector without clearing it.
 */
#include "ipc/bindings/render_records/kind_tables.h"

#include <algorithm>
#include <array>

#include "base/logging.h"

namespace ipc::bindings::render {
namespace {

// The application's own pages that count as privileged, compared with the URL's text up to its
// query or fragment.
constexpr std::array<std::string_view, 11> kFixedLocations = {
    "bt-app://extensions/",     "bt-app://settings/sync", "bt-app://about/",         "bt-app://bookmarks/",
    "bt-app://help/",           "bt-app://news/",         "bt-app://downloads/",     "bt-app://settings/search",
    "bt-app://inspector/",      "bt-app://printing/",     "bt-app://settings/permissions",
};

// Kinds 8, 10, 12 and 27.
constexpr uint32_t kExcludedWithoutContext = 0x8001500;

}  // namespace

bool IsUrlOnFixedList(const net::Url& url) {
  if (!url.is_valid()) return false;
  if (url.SchemeIs(kPrivilegedScheme)) return true;
  if (!url.SchemeIs(kApplicationPageScheme)) return false;
  std::string_view text = url.text();
  text = text.substr(0, text.find_first_of("?#"));
  return std::find(kFixedLocations.begin(), kFixedLocations.end(), text) != kFixedLocations.end();
}

// The table is made once, under the language's guarantee for local statics, and never freed, so
// references to it stay valid until the process ends.
const std::vector<KindId>& GetKindIdTable() {
  static const std::vector<KindId>* table = [] {
    auto* t = new std::vector<KindId>{
        {0, 0x36},  {1, 0x35},  {2, 0x40},  {3, 0x3f},  {4, 0x3a},  {5, 0x37},  {6, 0x38},
        {8, 0x3b},  {9, 0x3c},  {10, 0x3e}, {11, 0x3d}, {12, 0x45}, {13, 0x47}, {14, 0x4a},
        {15, 0x55}, {16, 0x57}, {18, 0x59}, {19, 0x36}, {20, 0x35}, {21, 0x40}, {22, 0x3f},
        {23, 0x5d}, {25, 0x5f}, {27, 0x63}, {28, 0x69}, {29, 0x6f}, {30, 0x70},
    };
    // FindIdOfKind searches by halves and needs this order, even if pairs are later added out of
    // place.
    std::stable_sort(t->begin(), t->end(), [](const KindId& a, const KindId& b) { return a.kind < b.kind; });
    return t;
  }();
  return *table;
}

// Several kinds can share an id, hence the sets: kinds 0 and 19 both map to 0x36, so that id's
// entry holds {0, 19}.
const std::vector<std::pair<int32_t, std::set<int32_t>>>& GetInverseKindIdMap() {
  static const auto* map = [] {
    auto* m = new std::vector<std::pair<int32_t, std::set<int32_t>>>;
    for (const KindId& entry : GetKindIdTable()) {
      auto it = std::lower_bound(m->begin(), m->end(), entry.id,
                                 [](const auto& e, int32_t id) { return e.first < id; });
      // Inserting at the lower_bound position keeps the vector sorted while it grows: 0x36 comes
      // first, then 0x35 goes in front of it.
      if (it == m->end() || it->first != entry.id) it = m->insert(it, {entry.id, {}});
      it->second.insert(entry.kind);
    }
    return m;
  }();
  return *map;
}

int32_t FindIdOfKind(int32_t kind) {
  const std::vector<KindId>& table = GetKindIdTable();
  auto it = std::lower_bound(table.begin(), table.end(), kind, [](const KindId& e, int32_t k) { return e.kind < k; });
  return it != table.end() && it->kind == kind ? it->id : -1;
}

void ListAllowedKindNames(const std::vector<KindRegistryEntry>& registry, const KindDecisionContext* context,
                          const net::Url& location, std::vector<std::string>* out) {
  const std::string& comparable = location.text();
  for (const KindRegistryEntry& entry : registry) {
    if (context) {
      const int32_t id = FindIdOfKind(entry.kind);
      // -1 means the kind has no id to ask the context about, as with kind 7.
      CHECK(id >= 0);
      if (context->IsIdExcludedAt(id, comparable)) continue;
    } else if (entry.kind >= 0 && entry.kind <= 27 && ((kExcludedWithoutContext >> entry.kind) & 1)) {
      // Each set bit of the mask names a kind to leave out. The range test comes before the shift,
      // so the shift count stays within the 32-bit mask.
      continue;
    }
    out->push_back(entry.name);
  }
}

void SelectFlaggedKinds(const std::vector<KindRegistryEntry>& registry, const bool (&flags)[kRegistryKindCount],
                        std::vector<uint32_t>* out) {
  for (const KindRegistryEntry& entry : registry) {
    // The check must precede the indexing below, as the kind is used directly as an index into
    // `flags`.
    CHECK(entry.kind >= 0 && entry.kind < kRegistryKindCount);
    // Entries that share a kind each add it, so the result can hold repeats.
    if (flags[entry.kind]) out->push_back(static_cast<uint32_t>(entry.kind));
  }
}

}  // namespace ipc::bindings::render
