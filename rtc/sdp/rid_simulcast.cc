#include "rtc/sdp/rid_simulcast.h"

#include <charconv>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/strings/string_util.h"
#include "rtc/sdp/sdp_constants.h"

namespace rtc {
namespace {

RtcErrorRecord Malformed(std::string message) {
  return RtcErrorRecord(RtcErrorType::kMalformedText, std::move(message));
}

// RFC 8851 rid-id: letters, digits, "-" and "_".
bool IsValidRidId(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ParseDecimal(std::string_view text, int32_t* out) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

RtcValueOrError<SimulcastLayerList> ParseLayerList(std::string_view text) {
  SimulcastLayerList list;
  for (std::string_view stream : base::SplitStringView(text, ';')) {
    std::vector<SimulcastLayer> alternatives;
    for (std::string_view id : base::SplitStringView(stream, ',')) {
      SimulcastLayer layer;
      if (!id.empty() && id.front() == '~') {
        layer.is_paused = true;
        id.remove_prefix(1);
      }
      if (!IsValidRidId(id)) return Malformed(absl::StrCat("Invalid simulcast layer id: \"", base::AbslView(id), "\""));
      layer.rid = std::string(id);
      alternatives.push_back(std::move(layer));
    }
    list.push_back(std::move(alternatives));
  }
  return list;
}

std::string SerializeLayerList(const SimulcastLayerList& list) {
  std::vector<std::string> streams;
  for (const std::vector<SimulcastLayer>& alternatives : list) {
    std::vector<std::string> ids;
    for (const SimulcastLayer& layer : alternatives) ids.push_back(absl::StrCat(layer.is_paused ? "~" : "", layer.rid));
    streams.push_back(absl::StrJoin(ids, ","));
  }
  return absl::StrJoin(streams, ";");
}

}  // namespace

RtcValueOrError<RidDescription> ParseRidDescription(std::string_view text) {
  std::vector<std::string_view> parts = base::SplitStringView(text, ' ', 3);
  if (parts.size() < 2) return Malformed("A rid needs an id and a direction");
  RidDescription rid;
  if (!IsValidRidId(parts[0])) return Malformed(absl::StrCat("Invalid rid id: \"", base::AbslView(parts[0]), "\""));
  rid.rid = std::string(parts[0]);
  if (parts[1] == "send") {
    rid.direction = RidDirection::kSend;
  } else if (parts[1] == "recv") {
    rid.direction = RidDirection::kReceive;
  } else {
    return Malformed(absl::StrCat("Invalid rid direction: \"", base::AbslView(parts[1]), "\""));
  }
  if (parts.size() < 3) return rid;
  bool first = true;
  for (std::string_view piece : base::SplitStringView(parts[2], ';')) {
    if (piece.empty()) return Malformed("Empty rid restriction");
    if (piece.substr(0, 3) == "pt=") {
      if (!first) return Malformed("The rid payload types must come first");
      for (std::string_view pt : base::SplitStringView(piece.substr(3), ',')) {
        int32_t value = 0;
        if (!ParseDecimal(pt, &value) || !IsValidRtpPayloadType(value)) {
          return Malformed(absl::StrCat("Invalid rid payload type: \"", base::AbslView(pt), "\""));
        }
        rid.payload_types.push_back(value);
      }
    } else {
      std::vector<std::string_view> key_value = base::SplitStringView(piece, '=', 2);
      if (key_value[0].empty()) return Malformed("Empty rid restriction name");
      std::string value = key_value.size() > 1 ? std::string(key_value[1]) : std::string();
      if (!rid.restrictions.emplace(std::string(key_value[0]), std::move(value)).second) {
        return Malformed(absl::StrCat("Duplicate rid restriction: \"", base::AbslView(key_value[0]), "\""));
      }
    }
    first = false;
  }
  return rid;
}

std::string SerializeRidDescription(const RidDescription& rid) {
  std::string text = absl::StrCat(rid.rid, " ", rid.direction == RidDirection::kSend ? "send" : "recv");
  if (!rid.payload_types.empty()) absl::StrAppend(&text, " pt=", absl::StrJoin(rid.payload_types, ","));
  bool first = true;
  for (const auto& [key, value] : rid.restrictions) {
    text += first && rid.payload_types.empty() ? " " : ";";
    first = false;
    text += key;
    if (!value.empty()) absl::StrAppend(&text, "=", value);
  }
  return text;
}

RtcValueOrError<SimulcastDescription> ParseSimulcastDescription(std::string_view text) {
  std::vector<std::string_view> tokens = base::SplitStringView(text, ' ');
  if (tokens.size() != 2 && tokens.size() != 4) {
    return Malformed("A simulcast value holds one or two direction and layer-list pairs");
  }
  SimulcastDescription simulcast;
  bool seen_send = false, seen_receive = false;
  for (size_t i = 0; i < tokens.size(); i += 2) {
    bool send = tokens[i] == "send";
    if (!send && tokens[i] != "recv") return Malformed(absl::StrCat("Invalid simulcast direction: \"", base::AbslView(tokens[i]), "\""));
    bool& seen = send ? seen_send : seen_receive;
    if (seen) return Malformed(absl::StrCat("Simulcast direction given twice: \"", base::AbslView(tokens[i]), "\""));
    seen = true;
    RtcValueOrError<SimulcastLayerList> list = ParseLayerList(tokens[i + 1]);
    if (!list.ok()) return list.error();
    (send ? simulcast.send_layers : simulcast.receive_layers) = list.MoveValue();
  }
  return simulcast;
}

std::string SerializeSimulcastDescription(const SimulcastDescription& simulcast) {
  std::string text;
  if (!simulcast.send_layers.empty()) text = "send " + SerializeLayerList(simulcast.send_layers);
  if (!simulcast.receive_layers.empty()) {
    if (!text.empty()) text += " ";
    text += "recv " + SerializeLayerList(simulcast.receive_layers);
  }
  return text;
}

}  // namespace rtc
