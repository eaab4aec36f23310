// The renderer's request record, filled from the network layer's outgoing request or from a
// stored copy (the `StoredRequest` message of stored_request.proto), with its header map ordered
// by name without regard to ASCII case.
#ifndef BRONTILE_RENDER_COMMON_NETWORK_REQUEST_RECORD_CONVERSIONS_H_
#define BRONTILE_RENDER_COMMON_NETWORK_REQUEST_RECORD_CONVERSIONS_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/url.h"

namespace render_common {

// Byte-wise after mapping A-Z to a-z; a proper prefix sorts first.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using RequestHeaderMap = std::map<std::string, std::string, HeaderNameLess>;

struct RequestBody {
  std::string bytes;
};

// An opaque 80-byte value the engine carries along.
struct RequestSideValue {
  std::array<uint8_t, 80> bytes{};
  bool operator==(const RequestSideValue&) const = default;
};

struct LinkedUrlRecord {
  net::Url url;
  int32_t kind = 0;
  bool operator==(const LinkedUrlRecord& o) const { return url.text() == o.url.text() && kind == o.kind; }
};

struct NestedRequestRecord {
  int32_t first = 0;
  int32_t second = 0;
  int32_t third = 0;
  std::optional<RequestSideValue> value;
  std::optional<std::string> text;
  std::vector<std::string> texts;
  std::vector<RequestSideValue> values;
  int32_t number = 0;
  bool flag = false;
  bool operator==(const NestedRequestRecord&) const = default;
};

struct RequestRecord {
  int32_t number_a = 0;
  bool switch_a = false;
  int32_t number_b = 0;
  int32_t number_c = 0;
  net::Url url;
  std::string text_a;
  RequestHeaderMap header_map;
  std::shared_ptr<RequestBody> body_ref;
  std::optional<RequestSideValue> value_a;
  std::vector<net::Url> url_list;
  std::unique_ptr<LinkedUrlRecord> linked_url = std::make_unique<LinkedUrlRecord>();
  int32_t number_d = 0;
  int32_t flags_class = 0;
  int32_t number_e = 0;
  std::optional<std::string> text_b;
  int32_t number_f = 0;
  std::array<uint8_t, 16> block_a{};
  int64_t number_g = 0;
  bool switch_b = false;
  bool switch_c = false;
  bool switch_d = false;
  std::optional<std::string> text_c;
  std::unique_ptr<NestedRequestRecord> nested_record;
  int32_t number_h = 0;
  int32_t number_i = 0;
};

// Field by field, URLs by text, the owned records by value.
bool RequestRecordsEqual(const RequestRecord& a, const RequestRecord& b);

// The network layer's outgoing request, as far as the record takes from it.
struct NetworkRequest {
  int32_t number_a = 0;
  int32_t mode = 0;  // gives switch_a (non-zero) and number_b
  net::Url url;
  std::string text_a;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<RequestBody> body;
  std::optional<RequestSideValue> value_a;
  std::vector<net::Url> url_list;
  net::Url second_url;
  int32_t second_url_kind = 0;
  int32_t number_d = 0;
  uint32_t flag_word = 0;
  int32_t number_e = 0;
  std::string text_b;
  int32_t number_f = 0;
  std::array<uint8_t, 16> block_a{};
  int64_t number_g = 0;
  bool switch_b = false;
  int32_t destination = 0;  // switch_c: equal to 8
  uint8_t option_bits = 0;  // switch_d: bit 0
  std::optional<std::string> text_c;
  std::optional<NestedRequestRecord> sub_record;
  int32_t number_h = 0;
  int32_t number_i = 0;
};

// The flag word's class: bit 4 gives 1; else bit 0 gives 3; else bit 1 gives 7 with bit 3, else 2;
// else bit 2 gives 5 with bit 3, else 4; else bit 3 gives 6; else 0.
int32_t FlagsClassFromWord(uint32_t flag_word);
// Linked-URL kinds 0 to 3 are kept; others read as 0.
int32_t LinkedUrlKindFromWire(int32_t kind);

void BuildHeaderMap(std::vector<std::pair<std::string, std::string>> pairs, RequestHeaderMap* out);
std::unique_ptr<NestedRequestRecord> BuildNestedRequestRecord(const NestedRequestRecord& sub_record);
std::unique_ptr<LinkedUrlRecord> CopyLinkedUrl(const LinkedUrlRecord& record);

std::unique_ptr<RequestRecord> RequestRecordFromNetworkRequest(const NetworkRequest& request);
// A message that does not parse gives a record with only the constructor's values.
std::unique_ptr<RequestRecord> RequestRecordFromStoredMessage(std::string_view message);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_NETWORK_REQUEST_RECORD_CONVERSIONS_H_
