// Origins of arbitrary URL texts: a tuple origin's serialisation reads back to an equal origin and
// serialises the same; an opaque one serialises as "null". Whether a text is a serialisation is
// found as reading it finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/base/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const net::Origin origin = net::Origin::Create(text);
  const std::string serialized = origin.Serialize();
  if (origin.opaque()) {
    if (serialized != "null") std::abort();
  } else {
    const auto again = net::Origin::FromSerialized(serialized);
    if (!again || !(*again == origin) || again->Serialize() != serialized) std::abort();
    if (!net::Origin::IsSerialization(serialized)) std::abort();
  }
  if (net::Origin::IsSerialization(text) != net::Origin::FromSerialized(text).has_value()) std::abort();
  return 0;
}
