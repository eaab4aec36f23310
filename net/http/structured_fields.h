// Structured field values for HTTP (RFC 8941): the writers of lists of parameterised items and of
// dictionaries, and the parser of items, lists (with inner lists) and dictionaries.
//
// A list is written as its members joined by ", "; a member is its bare item followed by its
// parameters, each ";key" (a boolean true) or ";key=value". Bare items are integers (at most 15
// digits), strings (printable ASCII, with '"' and '\' escaped), tokens and booleans ("?1", "?0").
// A value the format cannot carry (a string with a control or non-ASCII byte, a bad key or token,
// an integer out of range) makes the whole serialisation give no text. Decimals are written with at
// most three fraction digits (rounded half to even) and at most 12 integer digits; byte sequences
// as ":<Base64>:".
//
// The parsers follow the RFC's algorithms strictly: surrounding spaces are dropped, anything left
// over, a trailing comma, an integer of more than 15 digits, a decimal of more than 12 integer or 3
// fraction digits, a string with a byte outside printable ASCII or a bad escape, and Base64 that
// does not decode give nothing. A key repeated in a dictionary or parameter list keeps its first
// place and takes the last value.
#ifndef BRONTILE_NET_HTTP_STRUCTURED_FIELDS_H_
#define BRONTILE_NET_HTTP_STRUCTURED_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace net::structured_headers {

struct Token {
  std::string text;
  bool operator==(const Token&) const = default;
};
struct Decimal {
  double value = 0;
  bool operator==(const Decimal&) const = default;
};
struct ByteSequence {
  std::string bytes;
  bool operator==(const ByteSequence&) const = default;
};

// A bare item: integer, string, token, boolean, decimal or byte sequence.
struct Item {
  std::variant<int64_t, std::string, Token, bool, Decimal, ByteSequence> value;
  bool operator==(const Item&) const = default;

  static Item String(std::string text) { return Item{std::move(text)}; }
  static Item Integer(int64_t number) { return Item{number}; }
  static Item TokenItem(std::string text) { return Item{Token{std::move(text)}}; }
  static Item Boolean(bool flag) { return Item{flag}; }
  static Item DecimalItem(double number) { return Item{Decimal{number}}; }
  static Item Bytes(std::string bytes) { return Item{ByteSequence{std::move(bytes)}}; }

  bool is_string() const { return std::holds_alternative<std::string>(value); }
  bool is_token() const { return std::holds_alternative<Token>(value); }
  // The text of a string or a token; empty for other items.
  std::string_view text() const;
};

using Parameters = std::vector<std::pair<std::string, Item>>;

struct ParameterizedMember {
  Item item;
  Parameters params;
  bool operator==(const ParameterizedMember&) const = default;
};

using List = std::vector<ParameterizedMember>;

std::optional<std::string> SerializeItem(const Item& item);
std::optional<std::string> SerializeList(const List& list);

// A member of a parsed list or dictionary: one item (`items` holds exactly it) or an inner list
// (`items` holds its members, possibly none), with the member's own parameters.
struct ListMember {
  bool inner_list = false;
  std::vector<ParameterizedMember> items;
  Parameters params;
  bool operator==(const ListMember&) const = default;
};
using ParsedList = std::vector<ListMember>;
using Dictionary = std::vector<std::pair<std::string, ListMember>>;

std::optional<ParameterizedMember> ParseItem(std::string_view text);
std::optional<ParsedList> ParseList(std::string_view text);
std::optional<Dictionary> ParseDictionary(std::string_view text);
// Members joined by ", "; a member "key", "key=item" or "key=(items)", then its parameters. A plain
// member must hold exactly one item, and its boolean true is written as the key alone.
std::optional<std::string> SerializeDictionary(const Dictionary& dictionary);

}  // namespace net::structured_headers

#endif  // BRONTILE_NET_HTTP_STRUCTURED_FIELDS_H_
