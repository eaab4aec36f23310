// Hand-written writers and readers of the context interfaces' parameters whose native form is
// not a record of its own: site-context unions, header lists as two parallel string arrays,
// arrays of 16-bit strings and of handle boxes, and the proxy server list.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_CONTEXT_PARAMS_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_CONTEXT_PARAMS_H_

#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/records.h"

namespace ipc::bindings {

// A site context: kind 0 (none) or 1 (sites). The first form carries two sites (origins, both
// required for kind 1) and an optional token, the second one site, a flag and an optional token.
struct SiteContext {
  int32_t kind = 0;
  std::optional<std::string> site_a;
  std::optional<std::string> site_b;
  std::optional<Token> token;
};
struct SiteFlagContext {
  int32_t kind = 0;
  std::optional<std::string> site;
  bool flag = false;
  std::optional<Token> token;
};
// The inline 16-byte union {16, kind, data}: kind 0 points to an empty 8-byte struct, kind 1 to
// the 32-byte struct of the sites. Without `inlined` 16 zeroed bytes are reserved first (and the
// fragment's offset set to them); with it the fragment holds the union's offset. A kind-1
// context without its sites, or with an empty first site, is a broken invariant that ends the
// process.
void SerializeSiteContextUnion(const SiteContext& context, PayloadFragment* fragment, bool inlined);
void SerializeSiteContextUnion(const SiteFlagContext& context, PayloadFragment* fragment,
                               bool inlined);

// The two string arrays of a header list. Reading empties the list and appends the pairs in
// order; a failing array read, or name and value arrays of different lengths, gives false and
// leaves `out` unchanged.
void SerializeHeaderNameValueLists(const std::vector<HeaderPair>& pairs, PayloadFragment* fragment);
bool ReadHeaderNameValueLists(const PayloadReader& r, uint64_t at, std::vector<HeaderPair>* out);

// An array of pointers to 16-bit string structs.
void SerializeString16Array(const std::vector<std::u16string>& strings, PayloadFragment* fragment);
// An array of pointers to handle boxes; an invalid box writes a null element. The handles move
// into the message.
void SerializeHandleBoxArray(std::vector<HandleBox>* boxes, PayloadFragment* fragment);
// An array of pointers, one per entry.
void SerializeProxyServerList(std::vector<ProxyServerEntry>& entries, PayloadFragment* fragment);
bool ReadProxyServerList(const PayloadReader& r, uint64_t field,
                         std::vector<ProxyServerEntry>* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_CONTEXT_PARAMS_H_
