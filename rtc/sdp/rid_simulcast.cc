/*
 * Turns rid and simulcast attribute values into structures and back into text. Both value parsers
 * first cut the text at blanks, then at the inner delimiters, and leave at the first problem with
 * a malformed-text error, so a half-filled result never reaches the caller. The simulcast path
 * hands each direction's list to the layer-list parser and sorts the results into send and receive
 * only once both have succeeded. Pieces are views into the caller's text until they are copied
 * into the result.
 */
#include "rtc/sdp/rid_simulcast.h"

#include <charconv>
#include <utility>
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

// Blank-separated words; a run of blanks separates like one and yields no empty word.
std::vector<std::string_view> SplitAtBlanks(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::string_view word : base::SplitStringView(text, ' ')) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// Doubled, leading and trailing delimiters are tolerated: "96,,97," gives 96 and 97. The
// layer-list parser splits directly instead, because there an empty piece has to be an error.
std::vector<std::string_view> SplitSkippingEmpty(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : base::SplitStringView(text, delimiter)) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

// The digit check comes first because std::from_chars would accept a leading minus. A number too
// large for int32_t fails through the returned error code. Leading zeros are accepted, so "096"
// reads as 96.
bool ParseDecimal(std::string_view text, int32_t* out) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

// The inverse of ParseSimulcastLayerList: a group with layer 1 and paused layer 2, followed by a
// group with layer 3, becomes "1,~2;3".
std::string SerializeLayerList(const SimulcastLayerList& list) {
  std::vector<std::string> streams;
  for (const std::vector<SimulcastLayer>& alternatives : list) {
    std::vector<std::string> ids;
    for (const SimulcastLayer& layer : alternatives) ids.push_back(absl::StrCat(layer.is_paused ? "~" : "", layer.rid));
    streams.push_back(absl::StrJoin(ids, ","));
  }
  return absl::StrJoin(streams, ";");
}

// Reads the "pt=" list into `rid`.
RtcErrorRecord ParseRidPayloadTypes(std::string_view value, RidDescription& rid) {
  // Both "pt" and "pt=" arrive with an empty value, give no pieces and fail here.
  std::vector<std::string_view> pieces = SplitSkippingEmpty(value, ',');
  if (pieces.empty()) return Malformed("The rid payload type list needs at least one value");
  for (std::string_view piece : pieces) {
    int32_t pt = 0;
    if (!ParseDecimal(piece, &pt) || !IsValidRtpPayloadType(pt)) {
      return Malformed(absl::StrCat("Invalid rid payload type: \"", base::AbslView(piece), "\""));
    }
    // Numbers are compared rather than texts, so "96,096" counts as a duplicate. Scanning the list
    // is cheap, as it can never hold more than 128 distinct values.
    for (int32_t seen : rid.payload_types) {
      if (seen == pt) return Malformed(absl::StrCat("Duplicate rid payload type: \"", base::AbslView(piece), "\""));
    }
    rid.payload_types.push_back(pt);
  }
  return RtcErrorRecord::Ok();
}

}  // namespace

bool IsValidRidName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// For "1 send pt=96,97;max-width=1280" the three tokens give rid "1", direction send, payload
// types 96 and 97, and the restriction max-width with value 1280. The whole parameter part must be
// one token, so a blank inside it makes a fourth token and the text is refused.
RtcValueOrError<RidDescription> ParseRidDescription(std::string_view text) {
  std::vector<std::string_view> tokens = SplitAtBlanks(text);
  if (tokens.size() < 2) return Malformed("A rid needs an id and a direction");
  if (tokens.size() > 3) return Malformed("Too many rid arguments");
  RidDescription rid;
  if (!IsValidRidName(tokens[0])) return Malformed(absl::StrCat("Invalid rid id: \"", base::AbslView(tokens[0]), "\""));
  rid.rid = std::string(tokens[0]);
  if (tokens[1] == "send") {
    rid.direction = RidDirection::kSend;
  } else if (tokens[1] == "recv") {
    rid.direction = RidDirection::kReceive;
  } else {
    return Malformed("Invalid rid direction. Must be one of send / recv.");
  }
  if (tokens.size() == 2) return rid;
  std::vector<std::string_view> pieces = SplitSkippingEmpty(tokens[2], ';');
  if (pieces.empty()) return Malformed(absl::StrCat("Invalid rid parameters: \"", base::AbslView(tokens[2]), "\""));
  bool have_payload_types = false;
  for (std::string_view piece : pieces) {
    std::vector<std::string_view> parts = SplitSkippingEmpty(piece, '=');
    if (parts.empty() || parts.size() > 2) {
      return Malformed(absl::StrCat("Invalid rid parameter: \"", base::AbslView(piece), "\""));
    }
    // A key without "=" is legal and is stored with an empty value, which the serializer writes
    // back as the bare key.
    std::string_view value = parts.size() > 1 ? parts[1] : std::string_view();
    if (parts[0] == "pt") {
      // The flag catches a second list, as in "pt=96;pt=97", which would otherwise be merged into
      // the first. The check below it enforces the order, so "max-width=1280;pt=96" fails.
      if (have_payload_types) return Malformed("Payload types may appear only once in a rid description.");
      if (!rid.restrictions.empty()) return Malformed("Payload types must come before the rid restrictions.");
      have_payload_types = true;
      RtcErrorRecord error = ParseRidPayloadTypes(value, rid);
      if (!error.ok()) return error;
    } else if (!rid.restrictions.emplace(std::string(parts[0]), std::string(value)).second) {
      return Malformed(absl::StrCat("Duplicate rid restriction: \"", base::AbslView(parts[0]), "\""));
    }
  }
  return rid;
}

std::string SerializeRidDescription(const RidDescription& rid) {
  std::string text = absl::StrCat(rid.rid, " ", rid.direction == RidDirection::kSend ? "send" : "recv");
  if (!rid.payload_types.empty()) absl::StrAppend(&text, " pt=", absl::StrJoin(rid.payload_types, ","));
  bool first = true;
  for (const auto& [key, value] : rid.restrictions) {
    // The separator depends on what precedes it: the first restriction follows a blank if there is
    // no "pt=" list, otherwise a semicolon. This gives "1 send max-width=1280" but "1 send
    // pt=96;max-width=1280".
    text += first && rid.payload_types.empty() ? " " : ";";
    first = false;
    text += key;
    if (!value.empty()) absl::StrAppend(&text, "=", value);
  }
  return text;
}

// "1,~2;3" gives two groups: layer 1 with paused layer 2 as its alternative, then layer 3 alone.
// Group order and the order within a group are kept as written.
RtcValueOrError<SimulcastLayerList> ParseSimulcastLayerList(std::string_view text) {
  if (text.empty()) return Malformed("The simulcast layer list is empty");
  SimulcastLayerList list;
  for (std::string_view group : base::SplitStringView(text, ';')) {
    if (group.empty()) return Malformed("A simulcast alternative group is empty");
    std::vector<std::string_view> pieces = base::SplitStringView(group, ',');
    if (pieces.empty()) return Malformed(absl::StrCat("Malformed simulcast group: \"", base::AbslView(group), "\""));
    std::vector<SimulcastLayer> alternatives;
    for (std::string_view piece : pieces) {
      // A lone "~" is refused here because removing the pause mark below would leave an empty
      // identifier.
      if (piece.empty() || piece == "~") return Malformed("A simulcast layer identifier must not be empty.");
      SimulcastLayer layer;
      if (piece.front() == '~') {
        layer.is_paused = true;
        piece.remove_prefix(1);
      }
      layer.rid = std::string(piece);
      alternatives.push_back(std::move(layer));
    }
    list.push_back(std::move(alternatives));
  }
  return list;
}

void SwapSimulcastLayerResults(RtcValueOrError<SimulcastLayerList>& a, RtcValueOrError<SimulcastLayerList>& b) {
  std::swap(a, b);
}

RtcValueOrError<SimulcastDescription> ParseSimulcastDescription(std::string_view text) {
  std::vector<std::string_view> tokens = SplitAtBlanks(text);
  if (tokens.size() != 2 && tokens.size() != 4) {
    return Malformed("A simulcast value holds one or two direction and layer-list pairs");
  }
  auto is_direction = [](std::string_view word) { return word == "send" || word == "recv"; };
  // The third token is read only when there are four. Requiring it to differ from the first means
  // that two pairs always cover one send and one receive list.
  if (!is_direction(tokens[0]) || (tokens.size() == 4 && (!is_direction(tokens[2]) || tokens[2] == tokens[0]))) {
    return Malformed("The valid simulcast directions are \"send\" and \"recv\", each at most once");
  }
  RtcValueOrError<SimulcastLayerList> first = ParseSimulcastLayerList(tokens[1]);
  if (!first.ok()) return first.error();
  // Starts as a success holding an empty list, so that MoveValue below is valid when the text
  // names only one direction.
  RtcValueOrError<SimulcastLayerList> second = SimulcastLayerList();
  if (tokens.size() == 4) {
    second = ParseSimulcastLayerList(tokens[3]);
    if (!second.ok()) return second.error();
  }
  // Up to here the results are in text order. For "recv a" the swap leaves the empty list in
  // `first` and layer a in `second`, so the moves below can treat `first` as send.
  if (tokens[0] != "send") SwapSimulcastLayerResults(first, second);
  SimulcastDescription simulcast;
  simulcast.send_layers = first.MoveValue();
  simulcast.receive_layers = second.MoveValue();
  return simulcast;
}

// Send is written first whatever order was parsed. With no layers in either direction the result
// is empty, a text that ParseSimulcastDescription refuses.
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
