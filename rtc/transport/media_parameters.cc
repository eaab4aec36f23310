/*
 * Builds the log text of the parameter records. ToString is not virtual: it joins the entries of
 * the virtual ParametersTextMap, so a derived record changes its text by taking its base's map and
 * adding keys to it.
 */
#include "rtc/transport/media_parameters.h"

namespace rtc {
namespace {

template <typename T, typename F>
std::string BracketedList(const std::vector<T>& items, F text_of) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += text_of(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::string CodecLogText(const SectionCodec& codec) {
  std::string text = std::to_string(codec.payload_type) + " " + codec.name + "/" + std::to_string(codec.clock_rate);
  // A count of 0 or 1 is left out, so a mono codec reads like a video one: "8 PCMA/8000".
  if (codec.channels > 1) text += "/" + std::to_string(codec.channels);
  if (codec.packetization) text += " packetization=" + *codec.packetization;
  return text;
}

std::string HeaderExtensionLogText(const HeaderExtensionEntry& extension) {
  return "{uri: " + extension.uri + ", id: " + std::to_string(extension.id) + (extension.encrypt ? ", encrypted}" : "}");
}

ParametersText MediaChannelParameters::ParametersTextMap() const {
  ParametersText map;
  map["codecs"] = BracketedList(codecs, CodecLogText);
  map["extensions"] = BracketedList(extensions, HeaderExtensionLogText);
  return map;
}

std::string MediaChannelParameters::ToString() const {
  std::string out = "{";
  bool first = true;
  // The map sorts by key, so a sender's text runs codecs, extensions, extmap-allow-mixed,
  // max_bandwidth_bps, mid, whatever order they were added in.
  for (const auto& [key, value] : ParametersTextMap()) {
    if (!first) out += ", ";
    first = false;
    out += key + ": " + value;
  }
  return out + "}";
}

ParametersText SenderParametersRecord::ParametersTextMap() const {
  ParametersText map = MediaChannelParameters::ParametersTextMap();
  map["max_bandwidth_bps"] = std::to_string(max_bandwidth_bps);
  map["mid"] = mid.empty() ? "<not set>" : mid;
  map["extmap-allow-mixed"] = extmap_allow_mixed ? "true" : "false";
  return map;
}

}  // namespace rtc
