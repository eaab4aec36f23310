/*
 * Converts simulcast and rid attribute values between text and records. Parsing works level by
 * level with one splitter: spaces separate the main tokens, then semicolons, commas and equals
 * signs cut up the rest, and the caller says whether an empty piece is dropped or kept to be
 * refused. The parsers stop at the first problem and return an error in place of a partial record.
 * The writers check nothing, so a record is written with whatever names and values it holds.
 */
#include "rtc/sdp/simulcast_rid.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace rtc {
namespace {

// Pieces between separators; empty pieces kept or dropped.
std::vector<std::string_view> Split(std::string_view text, char separator, bool keep_empty) {
  // "a;;b" gives "a", "", "b" when empty pieces are kept and "a", "b" otherwise. The views point
  // into `text`, which must outlive them. An empty text gives one empty piece or none.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keep_empty || !piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

RtcErrorRecord Malformed(std::string message) { return RtcErrorRecord(RtcErrorType::kMalformedText, std::move(message)); }

void WriteLayerList(const SimulcastLayerList& list, std::string* out) {
  // Two alternatives, the first with layers 1 and a paused 2, the second with layer 3, come out as
  // "1,~2;3".
  for (size_t i = 0; i < list.alternatives.size(); ++i) {
    if (i) *out += ';';
    const auto& group = list.alternatives[i];
    for (size_t j = 0; j < group.size(); ++j) {
      if (j) *out += ',';
      if (group[j].is_paused) *out += '~';
      *out += group[j].rid;
    }
  }
}

bool IsDirectionWord(std::string_view word) { return word == "send" || word == "recv"; }

}  // namespace

std::string SerializeSimulcastDescription(const SimulcastDescription& description) {
  std::string text;
  if (!description.send_layers.empty()) {
    text += "send ";
    WriteLayerList(description.send_layers, &text);
  }
  if (!description.receive_layers.empty()) {
    if (!text.empty()) text += ' ';
    text += "recv ";
    WriteLayerList(description.receive_layers, &text);
  }
  return text;
}

RtcValueOrError<SimulcastLayerList> ParseSimulcastLayerList(std::string_view text) {
  // Empty groups are kept here so that "1;;2" or a trailing semicolon is refused instead of being
  // read as a shorter list.
  std::vector<std::string_view> groups = Split(text, ';', true);
  if (groups.empty()) return Malformed("The simulcast layer list is empty.");
  SimulcastLayerList list;
  for (std::string_view group : groups) {
    if (group.empty()) return Malformed("An alternative group of the simulcast layer list is empty.");
    std::vector<std::string_view> pieces = Split(group, ',', true);
    if (pieces.empty()) return Malformed("A simulcast alternative group is malformed.");
    std::vector<SimulcastLayer> layers;
    for (std::string_view piece : pieces) {
      // A lone "~" would leave an empty identifier once the pause mark is cut off.
      if (piece.empty() || piece == "~") return Malformed("A simulcast restriction identifier must not be empty.");
      if (piece.front() == '~')
        layers.push_back({std::string(piece.substr(1)), true});
      else
        layers.push_back({std::string(piece), false});
    }
    list.alternatives.push_back(std::move(layers));
  }
  return list;
}

RtcValueOrError<SimulcastDescription> ParseSimulcastDescription(std::string_view text) {
  // Repeated spaces do no harm, since empty tokens are dropped. "send 1;2 recv 3" makes four
  // tokens, with directions at 0 and 2 and lists at 1 and 3.
  std::vector<std::string_view> tokens = Split(text, ' ', false);
  if (tokens.size() != 2 && tokens.size() != 4)
    return Malformed("The simulcast value must hold one or two direction and layer-list pairs.");
  // The second direction has to differ from the first: "send 1 send 2" is refused, as the record
  // has one list for each direction.
  if (!IsDirectionWord(tokens[0]) || (tokens.size() == 4 && (!IsDirectionWord(tokens[2]) || tokens[2] == tokens[0])))
    return Malformed("The valid simulcast direction values are \"send\" and \"recv\".");
  RtcValueOrError<SimulcastLayerList> first = ParseSimulcastLayerList(tokens[1]);
  if (!first.ok()) return first.MoveError();
  // Stays an empty list when there is a single pair, so the other direction ends up without
  // layers.
  RtcValueOrError<SimulcastLayerList> second{SimulcastLayerList()};
  if (tokens.size() == 4) {
    second = ParseSimulcastLayerList(tokens[3]);
    if (!second.ok()) return second.MoveError();
  }
  SimulcastDescription description;
  // The text may name either direction first, so the first token decides which list goes where.
  if (tokens[0] == "send") {
    description.send_layers = first.MoveValue();
    description.receive_layers = second.MoveValue();
  } else {
    description.receive_layers = first.MoveValue();
    description.send_layers = second.MoveValue();
  }
  return description;
}

bool IsLegalRidName(std::string_view name) {
  if (name.empty()) return false;
  // Explicit ranges admit ASCII letters and digits alone, whatever the locale.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string SerializeRidDescription(const RidDescription& description) {
  std::string text = description.rid;
  text += description.direction == RidDirection::kSend ? " send" : " recv";
  // The first parameter follows a space and each later one a semicolon. Rid "hi" sending types 96
  // and 97 with max-width 1280 becomes "hi send pt=96,97;max-width=1280", and without the types
  // "hi send max-width=1280".
  char separator = ' ';
  if (!description.payload_types.empty()) {
    text += " pt=";
    for (size_t i = 0; i < description.payload_types.size(); ++i) {
      if (i) text += ',';
      text += std::to_string(description.payload_types[i]);
    }
    separator = ';';
  }
  for (const auto& [name, value] : description.restrictions) {
    text += separator;
    text += name;
    // A restriction without a value is written as its bare name, which the parser reads back as an
    // empty value.
    if (!value.empty()) text += "=" + value;
    separator = ';';
  }
  return text;
}

RtcValueOrError<RidDescription> ParseRidDescription(std::string_view text) {
  std::vector<std::string_view> tokens = Split(text, ' ', false);
  if (tokens.size() < 2) return Malformed("The rid value must hold an identifier and a direction.");
  // A space inside the parameters makes a fourth token, so they have to be written without one.
  if (tokens.size() > 3) return Malformed("The rid value has too many arguments.");
  if (!IsLegalRidName(tokens[0])) return Malformed("Invalid rid identifier: " + std::string(tokens[0]) + ".");
  if (!IsDirectionWord(tokens[1])) return Malformed("The valid rid directions are send / recv.");
  RidDescription description;
  description.rid = std::string(tokens[0]);
  description.direction = tokens[1] == "send" ? RidDirection::kSend : RidDirection::kReceive;
  if (tokens.size() == 2) return description;

  std::vector<std::string_view> pieces = Split(tokens[2], ';', false);
  if (pieces.empty()) return Malformed("Invalid rid parameters: " + std::string(tokens[2]) + ".");
  bool have_payload_types = false;
  for (std::string_view piece : pieces) {
    std::vector<std::string_view> parts = Split(piece, '=', false);
    // "a=b=c" yields three parts and is refused, while "a" and "a=" both yield one part and so an
    // empty value.
    if (parts.empty() || parts.size() > 2) return Malformed("Invalid rid parameter: " + std::string(piece) + ".");
    std::string_view value = parts.size() == 2 ? parts[1] : std::string_view();
    if (parts[0] == "pt") {
      if (have_payload_types) return Malformed("The payload type list may appear only once in a rid description.");
      if (!description.restrictions.empty())
        return Malformed("The payload type list must come before the restrictions.");
      std::vector<std::string_view> types = Split(value, ',', false);
      if (types.empty()) return Malformed("The payload type list needs at least one value.");
      for (std::string_view type : types) {
        int32_t number = 0;
        auto [end, error] = std::from_chars(type.data(), type.data() + type.size(), number);
        // Both tests are needed: from_chars succeeds on "96x" but stops at the x, and it reports
        // an error for a number that does not fit 32 bits.
        if (error != std::errc() || end != type.data() + type.size())
          return Malformed("Invalid payload type: " + std::string(type) + ".");
        if (std::find(description.payload_types.begin(), description.payload_types.end(), number) !=
            description.payload_types.end())
          return Malformed("Duplicate payload type: " + std::string(type) + ".");
        description.payload_types.push_back(number);
      }
      have_payload_types = true;
      continue;
    }
    std::string name(parts[0]);
    // Tested first because the assignment below would silently replace the earlier value.
    if (description.restrictions.count(name)) return Malformed("Duplicate rid restriction: " + name + ".");
    description.restrictions[name] = std::string(value);
  }
  return description;
}

}  // namespace rtc
