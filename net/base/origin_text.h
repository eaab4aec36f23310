// An origin's serialisation written into storage of the caller's, with no string in between: its
// size, then its bytes, the text Origin::Serialize gives ("scheme://host[:port]", "null" when opaque).
#ifndef BRONTILE_NET_BASE_ORIGIN_TEXT_H_
#define BRONTILE_NET_BASE_ORIGIN_TEXT_H_

#include <cstddef>

#include "net/base/origin.h"

namespace net {

size_t SerializedOriginSize(const Origin& origin);
// Writes SerializedOriginSize(origin) bytes at `out`.
void WriteSerializedOrigin(const Origin& origin, char* out);

}  // namespace net

#endif  // BRONTILE_NET_BASE_ORIGIN_TEXT_H_
