// Structured field values for HTTP (RFC 8941): the writer of lists of parameterised items.
//
// A list is written as its members joined by ", "; a member is its bare item followed by its
// parameters, each ";key" (a boolean true) or ";key=value". Bare items are integers (at most 15
// digits), strings (printable ASCII, with '"' and '\' escaped), tokens and booleans ("?1", "?0").
// A value the format cannot carry (a string with a control or non-ASCII byte, a bad key or token,
// an integer out of range) makes the whole serialisation give no text.
#ifndef BRONTILE_NET_HTTP_STRUCTURED_FIELDS_H_
#define BRONTILE_NET_HTTP_STRUCTURED_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace net::structured_headers {

struct Token {
  std::string text;
};

// A bare item: integer, string, token or boolean.
struct Item {
  std::variant<int64_t, std::string, Token, bool> value;

  static Item String(std::string text) { return Item{std::move(text)}; }
  static Item Integer(int64_t number) { return Item{number}; }
  static Item TokenItem(std::string text) { return Item{Token{std::move(text)}}; }
  static Item Boolean(bool flag) { return Item{flag}; }
};

using Parameters = std::vector<std::pair<std::string, Item>>;

struct ParameterizedMember {
  Item item;
  Parameters params;
};

using List = std::vector<ParameterizedMember>;

std::optional<std::string> SerializeItem(const Item& item);
std::optional<std::string> SerializeList(const List& list);

}  // namespace net::structured_headers

#endif  // BRONTILE_NET_HTTP_STRUCTURED_FIELDS_H_
