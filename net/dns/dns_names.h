// DNS names: wire form (length-prefixed labels) and dotted text.
#ifndef BRONTILE_NET_DNS_DNS_NAMES_H_
#define BRONTILE_NET_DNS_DNS_NAMES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/base/big_endian.h"

namespace net::dns {

// Converts an uncompressed wire name to dotted text ("\3www\7example\3com\0" -> "www.example.com").
// Fails on pointers and reserved label types, labels of 64 bytes or more and names of 256 bytes or
// more. Without `require_complete`, running out of bytes before the terminating zero label returns
// what was read so far. The reader form leaves `reader` after the name.
std::optional<std::string> WireNameToDotted(BigEndianReader& reader, bool require_complete);
std::optional<std::string> WireNameToDotted(std::span<const uint8_t> name, bool require_complete);

// Converts a dotted name to wire form. A trailing dot is allowed; empty labels elsewhere, labels over
// 63 bytes and names over 255 wire bytes are not. The root name is "" or ".".
std::optional<std::string> DottedNameToWire(std::string_view dotted);

// Whether `name` is a valid DNS domain name for lookups: it converts to wire form, is not the root,
// and its labels hold only letters, digits, hyphens and underscores.
bool IsValidDnsDomain(std::string_view name);

// ASCII case-insensitive comparison, as DNS compares names.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DNS_NAMES_H_
