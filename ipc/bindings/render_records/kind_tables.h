// Lookups of browser-side code: whether a URL is one of the fixed privileged locations, the table
// of the process-wide registry's 31 entry kinds to their ids, and the listings of registry
// entries by kind.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_RECORDS_KIND_TABLES_H_
#define BRONTILE_IPC_BINDINGS_RENDER_RECORDS_KIND_TABLES_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/url.h"

namespace ipc::bindings::render {

// Every URL of this scheme is privileged; of the second, only the fixed locations.
inline constexpr char kPrivilegedScheme[] = "bt-internal";
inline constexpr char kApplicationPageScheme[] = "bt-app";
bool IsUrlOnFixedList(const net::Url& url);

inline constexpr int32_t kRegistryKindCount = 31;
struct KindId {
  int32_t kind;
  int32_t id;
};
// 27 pairs sorted by kind; kinds 7, 17, 24 and 26 have no id.
const std::vector<KindId>& GetKindIdTable();
// Each id with the kinds that map to it, sorted by id.
const std::vector<std::pair<int32_t, std::set<int32_t>>>& GetInverseKindIdMap();
// The id of `kind`, or -1 for a kind without one.
int32_t FindIdOfKind(int32_t kind);

struct KindRegistryEntry {
  int32_t kind = 0;  // 0 to 30
  std::string name;
};
// Decides per id whether entries of that id are left out at a location.
class KindDecisionContext {
 public:
  virtual ~KindDecisionContext() = default;
  virtual bool IsIdExcludedAt(int32_t id, std::string_view location) const = 0;
};

// The names of `registry`'s entries, in registry order, that `context` lets through at `location`
// (its text is the comparable form); without a context, kinds 8, 10, 12 and 27 are left out. A
// kind without an id met with a context ends the process.
void ListAllowedKindNames(const std::vector<KindRegistryEntry>& registry, const KindDecisionContext* context,
                          const net::Url& location, std::vector<std::string>* out);
// The kinds of `registry`'s entries, in registry order, whose flag is set; a kind above 30 ends
// the process.
void SelectFlaggedKinds(const std::vector<KindRegistryEntry>& registry, const bool (&flags)[kRegistryKindCount],
                        std::vector<uint32_t>* out);

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_RECORDS_KIND_TABLES_H_
