/*
 * Reads CSS background values into per-layer lists and turns those lists into display items. The
 * longhand reader replaces one list at a time and the shorthand reader replaces them together;
 * both write their target only after the whole value has read, so a refused value leaves it as it
 * was. Lists may differ in length: painting walks the images and repeats the shorter lists to
 * match. For each image the painter settles the positioning area, then tile size, rounding, place
 * and spacing, in that order, since each step uses the one before. Gradients are kept as parsed
 * until a tile's size is known, because stop places, corners and radii depend on it.
 */
#include "engine/renderer/page_layout_background.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "engine/common/css_color.h"
#include "engine/renderer/page_layout_values.h"

namespace engine::layout::internal {
namespace {

// Changes ASCII letters alone, byte for byte, so UTF-8 text passes through and the length stays
// the same. ParseGradient relies on that when it uses an offset found in the lowered text on the
// original.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns its own copy, so the result may outlive `text`; text that is all white space gives an
// empty string.
std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Splits at top-level white space (or at `separator`), parentheses and quotes kept whole; with a
// separator, empty parts are kept (a list "a,,b" has a hole the caller refuses).
std::vector<std::string> Split(std::string_view value, char separator = ' ') {
  // The default separator ' ' stands for any white space, not just a blank. In that mode runs of
  // space make no empty parts, and an empty value gives an empty list.
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  char quote = 0;
  for (char c : value) {
    // Inside quotes nothing but the same quote character counts, so a comma or parenthesis in a
    // quoted URL neither splits nor changes the depth.
    if (quote) {
      current += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '(') ++depth;
    // A stray ')' must not take the depth below zero, or later separators would no longer count as
    // top level. An unclosed '(' keeps the rest of the value in one part.
    if (c == ')' && depth > 0) --depth;
    const bool split = depth == 0 && (separator == ' ' ? IsSpace(c) : c == separator);
    if (split) {
      if (separator != ' ')
        parts.push_back(Trim(current));
      else if (!current.empty())
        parts.push_back(std::move(current));
      // After the move the string's content is unspecified, so it is cleared before the next part
      // is gathered.
      current.clear();
      continue;
    }
    current += c;
  }
  // With a separator the last part is added even when empty: "a," gives "a" and "", and an empty
  // value gives one empty part. Callers can therefore refuse a trailing comma.
  if (separator != ' ')
    parts.push_back(Trim(current));
  else if (!current.empty())
    parts.push_back(std::move(current));
  return parts;
}

// `current` is the colour that currentcolor stands for, and it is settled here at parse time: the
// result is a plain number that does not follow a later change.
bool ParseColor(std::string_view text, uint32_t current, uint32_t* out) {
  const std::string value = Lower(Trim(text));
  if (value == "currentcolor") {
    *out = current;
    return true;
  }
  return ParseCssColor(value, out);
}

// An angle in degrees (deg, grad, rad, turn; a bare 0).
std::optional<float> ParseAngle(std::string_view text) {
  const std::string value = Lower(Trim(text));
  if (value.empty()) return std::nullopt;
  char* end = nullptr;
  const float number = std::strtof(value.c_str(), &end);
  // No digits read means there was no number. The finite check also refuses the "inf" and "nan"
  // that strtof accepts.
  if (end == value.c_str() || !std::isfinite(number)) return std::nullopt;
  const std::string unit(end);
  // The unit must follow the number directly, as "90 deg" leaves " deg", which matches nothing.
  // Worked values: 0.25turn is 90, 100grad is 90.
  if (unit == "deg") return number;
  if (unit == "turn") return number * 360;
  if (unit == "rad") return number * 180 / float(M_PI);
  if (unit == "grad") return number * 0.9f;
  if (unit.empty() && number == 0) return 0.f;
  return std::nullopt;
}

bool IsPositionKeyword(const std::string& word) {
  return word == "left" || word == "right" || word == "top" || word == "bottom" || word == "center";
}

// One axis of a position from a keyword and the offset after it (none: the keyword's own place).
LengthPercent EdgeOffset(const std::string& keyword, const std::optional<LengthPercent>& offset) {
  // Far edges count backwards, so the offset is taken from 100%: "right 10px" becomes {-10px,
  // 100%} and "bottom 20%" becomes {0, 80%}. Center ignores any offset; the callers refuse one
  // after it.
  if (keyword == "center") return {0, 50};
  const bool far = keyword == "right" || keyword == "bottom";
  if (!offset) return {0, far ? 100.f : 0.f};
  return far ? LengthPercent{-offset->px, 100 - offset->percent} : *offset;
}

// An axis that is "auto", or the height when one word is given, stays unset; the painter reads
// unset as auto and works it out from the picture or the area. So "50%" and "50% auto" give the
// same result.
std::optional<BackgroundSize> ParseSize(const std::vector<std::string>& words, float em) {
  BackgroundSize size;
  if (words.size() == 1 && (words[0] == "cover" || words[0] == "contain")) {
    size.kind = words[0] == "cover" ? BackgroundSize::Kind::kCover : BackgroundSize::Kind::kContain;
    return size;
  }
  if (words.empty() || words.size() > 2) return std::nullopt;
  for (size_t i = 0; i < words.size(); ++i) {
    std::optional<LengthPercent>& target = i == 0 ? size.width : size.height;
    if (words[i] == "auto") continue;
    std::optional<LengthPercent> length = ParseLengthPercent(words[i], em);
    // A negative size does not read, but a calc() may come to one at a small area (it then draws
    // nothing): calc(100% - 10px).
    const bool math = words[i].find('(') != std::string::npos;
    // The sign is checked on pixels and percentage apart, and just for plain values. Any '(' marks
    // the word as math, whose sign can't be known until the area is.
    if (!length || (!math && (length->px < 0 || length->percent < 0))) return std::nullopt;
    target = length;
  }
  return size;
}

std::optional<BackgroundRepeats> ParseRepeat(const std::vector<std::string>& words) {
  auto axis = [](const std::string& word) -> std::optional<BackgroundRepeat> {
    if (word == "repeat") return BackgroundRepeat::kRepeat;
    if (word == "no-repeat") return BackgroundRepeat::kNoRepeat;
    if (word == "space") return BackgroundRepeat::kSpace;
    if (word == "round") return BackgroundRepeat::kRound;
    return std::nullopt;
  };
  if (words.size() == 1 && words[0] == "repeat-x")
    return BackgroundRepeats{BackgroundRepeat::kRepeat, BackgroundRepeat::kNoRepeat};
  if (words.size() == 1 && words[0] == "repeat-y")
    return BackgroundRepeats{BackgroundRepeat::kNoRepeat, BackgroundRepeat::kRepeat};
  if (words.empty() || words.size() > 2) return std::nullopt;
  // With one word, front and back are the same element, so "space" sets both axes; with two, the
  // first is across and the second down.
  std::optional<BackgroundRepeat> x = axis(words[0]), y = axis(words.back());
  if (!x || !y) return std::nullopt;
  return BackgroundRepeats{*x, *y};
}

// `clip` says whether "text" is allowed: it is a value for the clip, not for the origin.
std::optional<BackgroundBox> ParseBox(const std::string& word, bool clip) {
  if (word == "border-box") return BackgroundBox::kBorder;
  if (word == "padding-box") return BackgroundBox::kPadding;
  if (word == "content-box") return BackgroundBox::kContent;
  if (clip && word == "text") return BackgroundBox::kText;
  return std::nullopt;
}

std::optional<BackgroundAttachment> ParseAttachment(const std::string& word) {
  if (word == "scroll") return BackgroundAttachment::kScroll;
  if (word == "fixed") return BackgroundAttachment::kFixed;
  if (word == "local") return BackgroundAttachment::kLocal;
  return std::nullopt;
}

// The URL of `url(...)` (quoted or not); none for anything else.
std::optional<std::string> ParseUrl(std::string_view text) {
  const std::string value = Trim(text);
  // Five characters is the least that holds "url(" and ")", which also keeps the size() - 5 below
  // from wrapping. The lowered copy is for the comparison alone, since a URL's letter case has to
  // survive.
  if (value.size() < 5 || Lower(value.substr(0, 4)) != "url(" || value.back() != ')') return std::nullopt;
  std::string inner = Trim(std::string_view(value).substr(4, value.size() - 5));
  // Quotes come off only as a matching pair: url("a.png") gives a.png. The size test stops a lone
  // quote from being taken as both ends.
  if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front())
    inner = inner.substr(1, inner.size() - 2);
  if (inner.empty()) return std::nullopt;
  return inner;
}

// The URL and gradient readers get the text in its original case. "none" succeeds with an empty
// image rather than failing, so the layer keeps its slot and the other lists stay lined up with
// it.
std::optional<BackgroundImage> ParseImage(std::string_view text, uint32_t current, float em) {
  const std::string lower = Lower(Trim(text));
  if (lower == "none") return BackgroundImage{};
  if (std::optional<std::string> url = ParseUrl(text)) return BackgroundImage{*url, std::nullopt};
  if (std::optional<Gradient> gradient = ParseGradient(text, current, em)) return BackgroundImage{"", *gradient};
  return std::nullopt;
}

// A single-axis position (background-position-x or -y): center, an edge with an offset or not,
// or an offset from the start.
std::optional<LengthPercent> ParseAxisPosition(const std::vector<std::string>& words, bool horizontal, float em) {
  const std::string start = horizontal ? "left" : "top", end = horizontal ? "right" : "bottom";
  if (words.size() == 1) {
    // The other axis's keywords are not matched here and go on to the length parser, so "top" is
    // not taken as a horizontal place.
    if (words[0] == "center" || words[0] == start || words[0] == end) return EdgeOffset(words[0], std::nullopt);
    return ParseLengthPercent(words[0], em);
  }
  // The two-word form needs an edge first, so "center 10px" is refused; "right 10px" gives {-10px,
  // 100%}.
  if (words.size() != 2 || (words[0] != start && words[0] != end)) return std::nullopt;
  std::optional<LengthPercent> offset = ParseLengthPercent(words[1], em);
  if (!offset) return std::nullopt;
  return EdgeOffset(words[0], offset);
}

// Each layer of a comma list read by `parse`; none when any layer is not one.
template <typename T, typename Parse>
std::optional<std::vector<T>> ParseList(std::string_view value, Parse parse) {
  std::vector<T> out;
  for (const std::string& layer : Split(value, ',')) {
    // Split returns at least one part for a comma list, so an empty value is refused here, as is a
    // hole like "a,,b".
    if (layer.empty()) return std::nullopt;
    std::optional<T> one = parse(layer);
    if (!one) return std::nullopt;
    out.push_back(std::move(*one));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Layer `i`'s value of a list that repeats to make up the layers (`initial` for an empty one).
template <typename T>
T Cycled(const std::vector<T>& list, size_t i, T initial = T{}) {
  // With two values and three layers, layers 0, 1 and 2 get values 0, 1 and 0. The empty test
  // comes first because a remainder by zero is undefined.
  return list.empty() ? initial : list[i % list.size()];
}

// ---- Gradient stops ----

using Premultiplied = std::array<float, 4>;  // red, green, blue, alpha: 0 to 1, premultiplied

// Colours are packed as 0xAARRGGBB with straight alpha; 0x80FF0000 becomes alpha 0.502 and red
// 0.502.
Premultiplied Premultiply(uint32_t argb) {
  const float alpha = float(argb >> 24) / 255.f;
  return {float((argb >> 16) & 0xFF) / 255.f * alpha, float((argb >> 8) & 0xFF) / 255.f * alpha,
          float(argb & 0xFF) / 255.f * alpha, alpha};
}

uint32_t Unpremultiply(const Premultiplied& c) {
  const float alpha = std::clamp(c[3], 0.f, 1.f);
  auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  // Zero alpha holds no colour to recover, and dividing by it would give infinities or NaN, so the
  // result is fully transparent black.
  if (!(alpha > 0)) return 0;
  return (byte(alpha) << 24) | (byte(c[0] / alpha) << 16) | (byte(c[1] / alpha) << 8) | byte(c[2] / alpha);
}

// Mixing premultiplied values keeps a transparent end from tinting the result. Halfway from opaque
// red to 0x00000000 gives 0x80FF0000, a half-clear pure red; mixing straight channels would darken
// it to 0x80800000.
uint32_t Mix(uint32_t from, uint32_t to, float weight) {
  const Premultiplied a = Premultiply(from), b = Premultiply(to);
  Premultiplied c;
  for (int k = 0; k < 4; ++k) c[k] = a[k] + (b[k] - a[k]) * weight;
  return Unpremultiply(c);
}

uint32_t Faded(uint32_t color, float opacity) {
  if (opacity >= 1) return color;
  // Straight alpha means that only the top byte changes: alpha 255 at opacity 0.5 rounds to 128,
  // and red, green and blue stay put.
  const uint32_t alpha = uint32_t(std::lround(float(color >> 24) * std::max(0.f, opacity)));
  return (std::min<uint32_t>(alpha, 255) << 24) | (color & 0xFFFFFFu);
}

// The stops placed along a line `length` long (a length's share of it; conic stops have none):
// each colour's one or two places, those left out spread between their neighbours, none before
// the one ahead of it, and each hint worked into the stops around it as a curve of mixes.
std::vector<DisplayItem::Stop> PlaceStops(const std::vector<GradientStop>& stops, float length) {
  // A working entry. `at` stays empty until a place is found for it; a hint always has one, and
  // its `color` is never used.
  struct Placed {
    std::optional<float> at;
    uint32_t color = 0;
    bool hint = false;
  };
  auto place = [&](const LengthPercent& p) { return (length > 0 ? p.px / length : 0.f) + p.percent / 100; };
  std::vector<Placed> placed;
  for (const GradientStop& stop : stops) {
    if (stop.hint) {
      placed.push_back({place(*stop.position), 0, true});
      continue;
    }
    placed.push_back({stop.position ? std::optional<float>(place(*stop.position)) : std::nullopt, stop.color, false});
    // A stop with two places becomes two entries of one colour, which draws a solid band between
    // them.
    if (stop.second) placed.push_back({place(*stop.second), stop.color, false});
  }
  // The first and last colours at the ends when they name no place.
  for (Placed& p : placed)
    if (!p.hint) {
      if (!p.at) p.at = 0.f;
      break;
    }
  // With both end colours placed, and hints kept off the ends by ParseGradient, each entry still
  // without a place has a placed one on either side. The fill loop below counts on this.
  for (auto p = placed.rbegin(); p != placed.rend(); ++p)
    if (!p->hint) {
      if (!p->at) p->at = 1.f;
      break;
    }
  // Places never run backwards: 0.5 followed by 0.2 becomes 0.5 and 0.5, a hard step. This has to
  // happen before the gaps are filled, so that they are spread between the final places.
  float highest = -kMaxDisplayCoordinate;
  for (Placed& p : placed)
    if (p.at) p.at = highest = std::clamp(std::max(highest, *p.at), -kMaxDisplayCoordinate, kMaxDisplayCoordinate);
  // Fills a whole run of missing places at once, evenly. For 0, ?, ?, 1 the run starts at i = 1
  // with next = 3, giving 1/3 and 2/3. A hint has a place, so it ends a run like a colour does.
  for (size_t i = 0; i < placed.size(); ++i) {
    if (placed[i].at) continue;
    size_t next = i;
    while (!placed[next].at) ++next;
    const float from = *placed[i - 1].at, to = *placed[next].at;
    for (size_t k = i; k < next; ++k) placed[k].at = from + (to - from) * float(k - i + 1) / float(next - i + 1);
  }
  // Entries are counted here, not the parsed stops, so a colour with two places counts twice.
  size_t hints = 0;
  for (const Placed& p : placed) hints += p.hint;
  size_t colours = placed.size() - hints;
  // Each hint's curve takes up to 8 stops of its own within the list's bound.
  const size_t room = kMaxDisplayGradientStops > colours ? kMaxDisplayGradientStops - colours : 0;
  // The free room is shared evenly among the hints; when there is none, a hint gets no curve
  // samples and its neighbours blend straight.
  const size_t samples = hints ? std::min<size_t>(8, room / hints) : 0;
  std::vector<DisplayItem::Stop> out;
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    if (!p.hint) {
      out.push_back({*p.at, p.color});
      continue;
    }
    // Both neighbours exist and are colours, because ParseGradient refuses a hint that is first,
    // last or next to another hint.
    const Placed& before = placed[i - 1];
    const Placed& after = placed[i + 1];
    const float from = *before.at, to = *after.at, span = to - from;
    // Neighbours at the same place already make a hard step, and the division below needs a span
    // above zero.
    if (!(span > 0)) continue;
    const float h = (*p.at - from) / span;
    // A hint on the near colour's place means the change happens at once: the far colour starts
    // there. In the opposite case below, the near colour holds right up to the far one.
    if (h <= 0) {
      out.push_back({from, after.color});
    } else if (h >= 1) {
      out.push_back({to, before.color});
    } else if (std::fabs(h - 0.5f) > 1e-4f) {
      // The exponent is chosen so that the mix is one half exactly at the hint. For h = 0.25 it is
      // log 0.5 / log 0.25 = 0.5, and 0.25 to the power 0.5 is 0.5. A hint at the middle needs no
      // curve, as the straight blend already does this.
      const float exponent = std::log(0.5f) / std::log(h);
      for (size_t k = 1; k <= samples; ++k) {
        // Samples fall strictly between the neighbours, which have stops of their own: 8 samples
        // lie at 1/9 to 8/9 of the span.
        const float x = float(k) / float(samples + 1);
        out.push_back({from + span * x, Mix(before.color, after.color, std::pow(x, exponent))});
      }
    }
  }
  // Two-place colours and hard-step hints can still take the list past its bound, so the tail is
  // cut.
  if (out.size() > kMaxDisplayGradientStops) out.resize(kMaxDisplayGradientStops);
  return out;
}

// The colour the stops give at `t`.
uint32_t ColorAt(const std::vector<DisplayItem::Stop>& stops, float t) {
  // Needs a non-empty list in ascending order. Beyond either end the end colour holds.
  if (t <= stops.front().offset) return stops.front().color;
  for (size_t i = 1; i < stops.size(); ++i) {
    // Stops at the first one at or past `t`, so exactly on a hard step the answer is the colour
    // before the step. CutStops allows for that at its top end.
    if (t > stops[i].offset) continue;
    const float span = stops[i].offset - stops[i - 1].offset;
    return span > 0 ? Mix(stops[i - 1].color, stops[i].color, (t - stops[i - 1].offset) / span) : stops[i].color;
  }
  return stops.back().color;
}

// The stops cut to lie from `low` to `high`, the colours at the cuts kept.
std::vector<DisplayItem::Stop> CutStops(const std::vector<DisplayItem::Stop>& stops, float low, float high) {
  // Black at -0.5 and white at 1.5, cut to 0 to 1, start at a quarter of the way to white and end
  // at three quarters. Where the stops end short of `high`, the last colour is carried on to it.
  std::vector<DisplayItem::Stop> out;
  out.push_back({low, ColorAt(stops, low)});
  for (const DisplayItem::Stop& stop : stops)
    if (stop.offset > low && stop.offset < high) out.push_back(stop);
  // A stop exactly at the top end may be the first of a hard step there: keep the one before it.
  out.push_back({high, ColorAt(stops, high)});
  // Adds the far side of a hard step lying exactly on `high`, so the colour after the step is
  // still the last in the list.
  for (const DisplayItem::Stop& stop : stops)
    if (stop.offset == high && stop.color != out.back().color) out.push_back({high, stop.color});
  if (out.size() > kMaxDisplayGradientStops) out.resize(kMaxDisplayGradientStops);
  return out;
}

// The test is written as "not below the limit" so that NaN, which fails every comparison, is
// refused together with values that are too large.
bool Finite(const DisplayItem& item) {
  for (float value : {item.x, item.y, item.width, item.height, item.start_x, item.start_y, item.end_x, item.end_y,
                      item.radius_x, item.radius_y, item.angle})
    if (!(std::fabs(value) < kMaxDisplayCoordinate)) return false;
  return true;
}

}  // namespace

std::optional<LengthPercent> ParseLengthPercent(std::string_view text, float em) {
  const std::string value = Lower(Trim(text));
  if (value.empty()) return std::nullopt;
  // calc() and its kin fit when they come to pixels plus a percentage; a min(), max() or clamp()
  // that compares lengths with percentages does not.
  if (std::optional<MathLength> math = ParseMathLength(value, LengthUnits{em, 0, 0})) {
    if (math->tree || !std::isfinite(math->px) || !std::isfinite(math->percent)) return std::nullopt;
    return LengthPercent{math->px, math->percent};
  }
  char* end = nullptr;
  // A number followed by "em" reads properly: strtof takes an 'e' as an exponent only when digits
  // follow, so "2em" stops at "em".
  const float number = std::strtof(value.c_str(), &end);
  if (end == value.c_str() || !std::isfinite(number)) return std::nullopt;
  const std::string unit(end);
  // NAN marks a unit that matched nothing. The finite test at the end then refuses unknown units,
  // bare numbers other than 0 and overflowing products alike.
  float px = NAN;
  if (unit == "%") return LengthPercent{0, number};
  // Absolute units go by 96px to the inch, so 12pt is 16px and 2.54cm is 96px. rem uses a fixed
  // 16px root size, and ex and ch count as half an em.
  if (unit == "px")
    px = number;
  else if (unit == "em")
    px = number * em;
  else if (unit == "rem")
    px = number * 16;
  else if (unit == "pt")
    px = number * 4 / 3;
  else if (unit == "pc")
    px = number * 16;
  else if (unit == "in")
    px = number * 96;
  else if (unit == "cm")
    px = number * 96 / 2.54f;
  else if (unit == "mm")
    px = number * 96 / 25.4f;
  else if (unit == "ex" || unit == "ch")
    px = number * em / 2;
  else if (unit.empty() && number == 0)
    px = 0;
  if (!std::isfinite(px)) return std::nullopt;
  return LengthPercent{px, 0};
}

// Handles one to four words in any letter case. An offset from a far edge is folded into pixels
// plus percentage by EdgeOffset, so the result no longer remembers which edge was named.
std::optional<BackgroundPosition> ParseBackgroundPosition(const std::vector<std::string>& input, float em) {
  std::vector<std::string> words;
  for (const std::string& word : input) words.push_back(Lower(word));
  if (words.empty() || words.size() > 4) return std::nullopt;
  auto horizontal = [](const std::string& w) { return w == "left" || w == "right"; };
  auto vertical = [](const std::string& w) { return w == "top" || w == "bottom"; };
  BackgroundPosition position;
  if (words.size() <= 2) {
    // A value stays empty where the word was a keyword; that is how the code below tells the two
    // apart.
    std::optional<LengthPercent> values[2];
    for (size_t i = 0; i < words.size(); ++i) {
      if (IsPositionKeyword(words[i])) continue;
      if (!(values[i] = ParseLengthPercent(words[i], em))) return std::nullopt;
    }
    // One word leaves the other axis centred: "top" gives {50%, 0} and "left" gives {0, 50%}.
    if (words.size() == 1) {
      if (values[0]) return BackgroundPosition{*values[0], {0, 50}};
      if (vertical(words[0])) return BackgroundPosition{{0, 50}, EdgeOffset(words[0], std::nullopt)};
      return BackgroundPosition{EdgeOffset(words[0], std::nullopt), {0, 50}};
    }
    // Two keywords may come either way round; a length fixes the order (the first across).
    if (!values[0] && !values[1] && (vertical(words[0]) || horizontal(words[1]))) {
      std::swap(words[0], words[1]);
    }
    // Still wrong after the swap means that both words name the same axis, as in "left right", or
    // that a length sits where it fixes the order against a keyword, as in "top 10px" or "10px
    // left".
    if (vertical(words[0]) || horizontal(words[1])) return std::nullopt;
    position.x = values[0] ? *values[0] : EdgeOffset(words[0], std::nullopt);
    position.y = values[1] ? *values[1] : EdgeOffset(words[1], std::nullopt);
    return position;
  }
  // Three or four: two keywords, an offset after either (both with four); no offset after center.
  struct Group {
    std::string keyword;
    std::optional<LengthPercent> offset;
  };
  std::vector<Group> groups;
  for (const std::string& word : words) {
    if (IsPositionKeyword(word)) {
      groups.push_back({word, std::nullopt});
      continue;
    }
    std::optional<LengthPercent> offset = ParseLengthPercent(word, em);
    // An offset needs an edge keyword directly before it, and just one offset fits each keyword.
    if (!offset || groups.empty() || groups.back().offset || groups.back().keyword == "center") return std::nullopt;
    groups.back().offset = offset;
  }
  // Exactly two groups means one for each axis; three keywords, or one keyword with its offset,
  // are refused.
  if (groups.size() != 2) return std::nullopt;
  // "bottom 5px left 10%" is swapped here and gives x {0, 10%} and y {-5px, 100%}. The check after
  // it refuses two keywords of the same axis.
  if (vertical(groups[0].keyword) || horizontal(groups[1].keyword)) std::swap(groups[0], groups[1]);
  if (vertical(groups[0].keyword) || horizontal(groups[1].keyword)) return std::nullopt;
  position.x = EdgeOffset(groups[0].keyword, groups[0].offset);
  position.y = EdgeOffset(groups[1].keyword, groups[1].offset);
  return position;
}

// The result does not depend on any area: angle, corner, radii and stop places are stored as
// written and settled in GradientItem. Both `value` and `lower` are kept; they have the same
// length, so `open` fits either.
std::optional<Gradient> ParseGradient(std::string_view text, uint32_t current, float em) {
  const std::string value = Trim(text);
  const std::string lower = Lower(value);
  const size_t open = lower.find('(');
  if (open == std::string::npos || lower.back() != ')') return std::nullopt;
  std::string name = lower.substr(0, open);
  Gradient gradient;
  if (name.rfind("repeating-", 0) == 0) {
    gradient.repeating = true;
    name = name.substr(10);
  }
  if (name == "linear-gradient")
    gradient.kind = Gradient::Kind::kLinear;
  else if (name == "radial-gradient")
    gradient.kind = Gradient::Kind::kRadial;
  else if (name == "conic-gradient")
    gradient.kind = Gradient::Kind::kConic;
  else
    return std::nullopt;
  // The count leaves out the name, the opening bracket and the closing one: "f(ab)" has open = 1
  // and takes 5 - 1 - 2 = 2 characters. Commas inside rgb() do not split, as Split keeps brackets
  // whole.
  const std::vector<std::string> args = Split(std::string_view(value).substr(open + 1, value.size() - open - 2), ',');
  if (args.empty()) return std::nullopt;
  for (const std::string& arg : args)
    if (arg.empty()) return std::nullopt;
  const bool conic = gradient.kind == Gradient::Kind::kConic;
  // The first argument may set the gradient's shape; it does when it is no colour stop.
  size_t first_stop = 0;
  const std::vector<std::string> lead = Split(Lower(args[0]));
  uint32_t probe = 0;
  // The probe's colour is thrown away; when it reads, the first argument is parsed again as a stop
  // in the loop below.
  if (!ParseColor(lead[0], current, &probe)) {
    first_stop = 1;
    if (gradient.kind == Gradient::Kind::kLinear) {
      if (lead[0] == "to") {
        // Each axis is -1, 0 or 1 with y pointing down, so "to top right" gives x = 1 and y = -1.
        // The "not yet set" tests refuse a repeated or opposing side.
        int x = 0, y = 0;
        for (size_t i = 1; i < lead.size(); ++i) {
          const std::string& word = lead[i];
          if (word == "left" && !x)
            x = -1;
          else if (word == "right" && !x)
            x = 1;
          else if (word == "top" && !y)
            y = -1;
          else if (word == "bottom" && !y)
            y = 1;
          else
            return std::nullopt;
        }
        if (!x && !y) return std::nullopt;
        // The angle towards a corner depends on the area's proportions, so only the signs are
        // stored. A single side has a fixed angle: 0 points up and degrees run clockwise, so right
        // is 90 and bottom 180.
        if (x && y) {
          gradient.corner_x = x;
          gradient.corner_y = y;
        } else {
          gradient.angle = x ? (x > 0 ? 90.f : 270.f) : (y > 0 ? 180.f : 0.f);
        }
      } else {
        std::optional<float> angle = lead.size() == 1 ? ParseAngle(lead[0]) : std::nullopt;
        if (!angle) return std::nullopt;
        gradient.angle = *angle;
      }
    } else {
      // [shape and size] [at position] for radial; [from angle] [at position] for conic.
      size_t at = std::find(lead.begin(), lead.end(), "at") - lead.begin();
      if (at < lead.size()) {
        std::optional<BackgroundPosition> position =
            ParseBackgroundPosition(std::vector<std::string>(lead.begin() + at + 1, lead.end()), em);
        if (!position) return std::nullopt;
        gradient.at = *position;
      }
      const std::vector<std::string> shape(lead.begin(), lead.begin() + at);
      if (conic) {
        if (shape.size() == 2 && shape[0] == "from") {
          std::optional<float> from = ParseAngle(shape[1]);
          if (!from) return std::nullopt;
          gradient.from = *from;
        } else if (!shape.empty()) {
          return std::nullopt;
        }
      } else {
        // Shape and size may come in either order. A named extent and explicit lengths shut each
        // other out, and neither the shape nor the extent may be given twice.
        bool shape_named = false, ellipse = false, extent_named = false;
        std::vector<LengthPercent> lengths;
        for (const std::string& word : shape) {
          if ((word == "circle" || word == "ellipse") && !shape_named) {
            shape_named = true;
            gradient.circle = word == "circle";
            ellipse = !gradient.circle;
          } else if ((word == "closest-side" || word == "farthest-side" || word == "closest-corner" ||
                      word == "farthest-corner") &&
                     !extent_named && lengths.empty()) {
            extent_named = true;
            gradient.extent = word == "closest-side"     ? Gradient::Extent::kClosestSide
                              : word == "farthest-side"  ? Gradient::Extent::kFarthestSide
                              : word == "closest-corner" ? Gradient::Extent::kClosestCorner
                                                         : Gradient::Extent::kFarthestCorner;
          } else if (std::optional<LengthPercent> length = ParseLengthPercent(word, em);
                     length && !extent_named && lengths.size() < 2 && length->px >= 0 && length->percent >= 0) {
            lengths.push_back(*length);
          } else {
            return std::nullopt;
          }
        }
        // A circle's size is one length; an ellipse's two lengths or percentages.
        if (lengths.size() == 1) {
          if (ellipse || lengths[0].percent != 0) return std::nullopt;
          // One length means a circle even when the word is missing. Both radii are set together
          // here and below, because GradientItem tests radius_x alone before it reads both.
          gradient.circle = true;
          gradient.radius_x = gradient.radius_y = lengths[0];
        } else if (lengths.size() == 2) {
          if (gradient.circle) return std::nullopt;
          gradient.radius_x = lengths[0];
          gradient.radius_y = lengths[1];
        }
        if (shape.empty() && at == lead.size()) return std::nullopt;
      }
    }
  }
  for (size_t i = first_stop; i < args.size(); ++i) {
    const std::vector<std::string> parts = Split(args[i]);
    // Conic places are kept as percentages of a full turn: 90deg becomes 90 / 3.6 = 25.
    // Percentages pass as they are, while a place with a pixel part is refused, having no length
    // to be measured against.
    auto place = [&](const std::string& word) -> std::optional<LengthPercent> {
      if (conic) {
        if (std::optional<float> degrees = ParseAngle(word)) return LengthPercent{0, *degrees / 3.6f};
        std::optional<LengthPercent> length = ParseLengthPercent(word, em);
        if (length && length->px == 0) return length;
        return std::nullopt;
      }
      return ParseLengthPercent(word, em);
    };
    GradientStop stop;
    if (parts.size() == 1 && !ParseColor(parts[0], current, &stop.color)) {
      // A hint: a place alone between two colours.
      stop.position = place(parts[0]);
      stop.hint = true;
      // These refusals are what let PlaceStops read the entries on both sides of a hint without a
      // bounds check.
      if (!stop.position || gradient.stops.empty() || gradient.stops.back().hint || i + 1 == args.size())
        return std::nullopt;
      gradient.stops.push_back(stop);
      continue;
    }
    if (parts.empty() || parts.size() > 3 || !ParseColor(parts[0], current, &stop.color)) return std::nullopt;
    // One or two places may follow the colour; a word that does not read refuses the whole
    // gradient.
    if (parts.size() > 1 && !(stop.position = place(parts[1]))) return std::nullopt;
    if (parts.size() > 2 && !(stop.second = place(parts[2]))) return std::nullopt;
    gradient.stops.push_back(stop);
  }
  size_t colours = 0;
  // Hints are left out of the count, since a gradient needs two real colours to blend between.
  for (const GradientStop& stop : gradient.stops) colours += !stop.hint;
  if (colours < 2 || colours > kMaxDisplayGradientStops) return std::nullopt;
  return gradient;
}

// A layer of "none" still takes up a slot in `images`, so a non-empty list does not by itself mean
// there is a picture to paint.
bool Backgrounds::any_image() const {
  for (const BackgroundImage& image : images)
    if (!image.none()) return true;
  return false;
}

bool ApplyBackgroundLonghand(Backgrounds* backgrounds, std::string_view name, std::string_view raw, uint32_t current,
                             float em) {
  // Images are read from `value`, because URLs depend on letter case; the other properties are
  // plain keywords and lengths and use `lower`.
  const std::string value = Trim(raw);
  const std::string lower = Lower(value);
  if (name == "background-image") {
    auto images =
        ParseList<BackgroundImage>(value, [&](const std::string& layer) { return ParseImage(layer, current, em); });
    if (!images) return false;
    backgrounds->images = std::move(*images);
  } else if (name == "background-position") {
    auto positions = ParseList<BackgroundPosition>(
        lower, [&](const std::string& layer) { return ParseBackgroundPosition(Split(layer), em); });
    if (!positions) return false;
    backgrounds->positions = std::move(*positions);
  } else if (name == "background-position-x" || name == "background-position-y") {
    const bool horizontal = name == "background-position-x";
    auto axes = ParseList<LengthPercent>(
        lower, [&](const std::string& layer) { return ParseAxisPosition(Split(layer), horizontal, em); });
    if (!axes) return false;
    std::vector<BackgroundPosition> positions;
    // One axis is laid over the positions already there, running to the longer of the two lists
    // with both repeated. One stored position and three x values give three positions that share
    // the same y; with none stored, the other axis takes its default.
    for (size_t i = 0; i < std::max(axes->size(), backgrounds->positions.size()); ++i) {
      BackgroundPosition position = Cycled(backgrounds->positions, i);
      (horizontal ? position.x : position.y) = Cycled(*axes, i);
      positions.push_back(position);
    }
    backgrounds->positions = std::move(positions);
  } else if (name == "background-size") {
    auto sizes =
        ParseList<BackgroundSize>(lower, [&](const std::string& layer) { return ParseSize(Split(layer), em); });
    if (!sizes) return false;
    backgrounds->sizes = std::move(*sizes);
  } else if (name == "background-repeat") {
    auto repeats =
        ParseList<BackgroundRepeats>(lower, [](const std::string& layer) { return ParseRepeat(Split(layer)); });
    if (!repeats) return false;
    backgrounds->repeats = std::move(*repeats);
  } else if (name == "background-origin" || name == "background-clip") {
    // Both properties share this branch; the flag picks the list to write and whether "text" is
    // accepted.
    const bool clip = name == "background-clip";
    auto boxes = ParseList<BackgroundBox>(lower, [clip](const std::string& layer) { return ParseBox(layer, clip); });
    if (!boxes) return false;
    (clip ? backgrounds->clips : backgrounds->origins) = std::move(*boxes);
  } else if (name == "background-attachment") {
    auto attachments =
        ParseList<BackgroundAttachment>(lower, [](const std::string& layer) { return ParseAttachment(layer); });
    if (!attachments) return false;
    backgrounds->attachments = std::move(*attachments);
  } else {
    // An unknown property name reports failure in the same way as a value that does not read.
    return false;
  }
  return true;
}

bool ApplyBackgroundShorthand(Backgrounds* backgrounds, uint32_t* color, std::string_view raw, uint32_t current,
                              float em) {
  const std::vector<std::string> layers = Split(Trim(raw), ',');
  // Layers are gathered here and handed over at the end, so a bad last layer does not leave the
  // caller with half a value. `colour` starts at 0, fully transparent, so a shorthand without a
  // colour clears the earlier one.
  Backgrounds out;
  uint32_t colour = 0;
  for (size_t layer = 0; layer < layers.size(); ++layer) {
    if (layers[layer].empty()) return false;
    std::optional<BackgroundImage> image;
    std::vector<std::string> positions, sizes, repeats;
    std::optional<BackgroundAttachment> attachment;
    std::vector<BackgroundBox> boxes;
    std::optional<uint32_t> layer_colour;
    bool after_slash = false, position_done = false;
    // "center/cover" is one word with the slash inside it.
    std::vector<std::string> words;
    for (const std::string& part : Split(layers[layer])) {
      // A part with a bracket is left whole, since the slash may belong to a URL path or a calc().
      // "center/cover" becomes "center", "/" and "cover".
      if (part.find('/') != std::string::npos && part.find('(') == std::string::npos) {
        const size_t slash = part.find('/');
        if (slash > 0) words.push_back(part.substr(0, slash));
        words.push_back("/");
        if (slash + 1 < part.size()) words.push_back(part.substr(slash + 1));
      } else {
        words.push_back(part);
      }
    }
    for (const std::string& piece : words) {
      const std::string word = Lower(piece);
      const bool positional = IsPositionKeyword(word) || ParseLengthPercent(word, em).has_value();
      // After the slash, lengths belong to the size until some other word comes. In "0 0 / 10px
      // 20px no-repeat" the sizes are 10px and 20px, then no-repeat ends the run and is read as a
      // repeat below. ParseSize later refuses more than two.
      if (after_slash) {
        if (word == "cover" || word == "contain" || word == "auto" || ParseLengthPercent(word, em)) {
          sizes.push_back(word);
          continue;
        }
        if (sizes.empty()) return false;
        after_slash = false;
      }
      if (word == "/") {
        // The slash needs a position before it and may be used once in a layer.
        if (positions.empty() || !sizes.empty()) return false;
        after_slash = true;
        position_done = true;
        continue;
      }
      // A position's words run together: another property's word ends it.
      if (positional && !position_done && sizes.empty()) {
        positions.push_back(word);
        continue;
      }
      // Once the run of position words has ended, a later one matches none of the cases below and
      // the layer is refused.
      if (!positions.empty()) position_done = true;
      if (std::optional<BackgroundImage> one = ParseImage(piece, current, em)) {
        // A layer takes one image; an explicit "none" counts as one. The original-case `piece` is
        // read so that a URL keeps its letters.
        if (image) return false;
        image = std::move(one);
      } else if (word == "repeat" || word == "no-repeat" || word == "repeat-x" || word == "repeat-y" ||
                 word == "space" || word == "round") {
        repeats.push_back(word);
      } else if (std::optional<BackgroundAttachment> a = ParseAttachment(word)) {
        if (attachment) return false;
        attachment = a;
      } else if (std::optional<BackgroundBox> box = ParseBox(word, boxes.size() == 1)) {
        // The first box word is the origin and the second the clip, which is why "text" is
        // accepted only once one box has been read.
        if (boxes.size() >= 2) return false;
        boxes.push_back(*box);
      } else if (uint32_t argb = 0; layer + 1 == layers.size() && !layer_colour && ParseColor(piece, current, &argb)) {
        // Reached just for the last layer and once in it: the colour lies beneath all the layers,
        // so it is not a property of any earlier one.
        layer_colour = argb;
      } else {
        return false;
      }
    }
    // Catches a slash with no size after it at the end of the layer, which the check inside the
    // loop never gets to see.
    if (after_slash && sizes.empty()) return false;
    BackgroundPosition position;
    if (!positions.empty()) {
      std::optional<BackgroundPosition> parsed = ParseBackgroundPosition(positions, em);
      if (!parsed) return false;
      position = *parsed;
    }
    BackgroundSize size;
    if (!sizes.empty()) {
      std::optional<BackgroundSize> parsed = ParseSize(sizes, em);
      if (!parsed) return false;
      size = *parsed;
    }
    BackgroundRepeats repeat;
    if (!repeats.empty()) {
      std::optional<BackgroundRepeats> parsed = ParseRepeat(repeats);
      if (!parsed) return false;
      repeat = *parsed;
    }
    // Each layer adds one entry to every list, defaults included, so after a shorthand the lists
    // have equal length and index i means the same layer in each.
    out.images.push_back(image.value_or(BackgroundImage{}));
    out.positions.push_back(position);
    out.sizes.push_back(size);
    out.repeats.push_back(repeat);
    out.attachments.push_back(attachment.value_or(BackgroundAttachment::kScroll));
    // One box word sets both origin and clip, as front and back are then the same. With none, the
    // picture is placed from the padding box but painted out to the border box.
    out.origins.push_back(boxes.empty() ? BackgroundBox::kPadding : boxes[0]);
    out.clips.push_back(boxes.empty() ? BackgroundBox::kBorder : boxes.back());
    if (layer_colour) colour = *layer_colour;
  }
  if (out.images.empty()) return false;
  *backgrounds = std::move(out);
  *color = colour;
  return true;
}

namespace {

// A text clip falls to the default and uses the border area. RadiiOf makes the same choices, so
// that an area and its corner radii stay matched.
const BackgroundArea& AreaOf(const BackgroundBoxes& boxes, BackgroundBox box) {
  switch (box) {
    case BackgroundBox::kPadding:
      return boxes.padding;
    case BackgroundBox::kContent:
      return boxes.content;
    default:
      return boxes.border;
  }
}

const DisplayItem::Radii& RadiiOf(const BackgroundBoxes& boxes, BackgroundBox box) {
  switch (box) {
    case BackgroundBox::kPadding:
      return boxes.padding_radii;
    case BackgroundBox::kContent:
      return boxes.content_radii;
    default:
      return boxes.border_radii;
  }
}

// Where the copies of a tile lie along one axis: from `start` every `step` over `low` to `high`
// (a single copy at `start` when it does not repeat).
std::vector<float> Copies(float start, float size, float step, bool repeats, float low, float high, size_t room) {
  std::vector<float> out;
  if (!repeats) {
    // The lone copy is kept if it overlaps the range at all; merely touching an edge does not
    // count.
    if (start < high && start + size > low) out.push_back(start);
    return out;
  }
  // A zero, negative or NaN step would never carry the loop up to `high`.
  if (!(step > 0)) return out;
  // Steps back or forward by whole steps to the last copy starting at or before `low`. Start 30,
  // step 20 and low 0 give floor(-1.5) = -2, so the first is at -10. Doubles keep the repeated
  // adding from drifting.
  const double first = double(start) + std::floor((double(low) - double(start)) / step) * step;
  // Where copies have gaps between them, the first may end before `low`; it is then skipped.
  // `room` bounds the list when the tiles are tiny.
  for (double at = first; at < high && out.size() < room; at += step)
    if (at + size > low) out.push_back(float(at));
  return out;
}

}  // namespace

void BackgroundColorArea(const Backgrounds& backgrounds, const BackgroundBoxes& boxes, BackgroundArea* area,
                         DisplayItem::Radii* radii) {
  // The colour lies under the bottom layer, the last one listed, and takes that layer's clip. With
  // no images the index is 0, so the first clip is used, or the border box if there is none.
  const size_t bottom = std::max<size_t>(backgrounds.images.size(), 1) - 1;
  const BackgroundBox clip = Cycled(backgrounds.clips, bottom, BackgroundBox::kBorder);
  *area = AreaOf(boxes, clip);
  *radii = RadiiOf(boxes, clip);
}

// Gives the gradient for one tile in the coordinates of `area`, or none when nothing can be drawn.
// `g` must hold at least two colours, as ParseGradient makes sure, since the ends of the stop list
// are read directly.
std::optional<DisplayItem> GradientItem(const Gradient& g, const BackgroundArea& area, float opacity) {
  if (!(area.width > 0) || !(area.height > 0)) return std::nullopt;
  DisplayItem item;
  item.x = area.x;
  item.y = area.y;
  item.width = area.width;
  item.height = area.height;
  item.repeating = g.repeating ? 1 : 0;
  std::vector<DisplayItem::Stop> stops;
  if (g.kind == Gradient::Kind::kLinear) {
    // Zero degrees points up and y grows downwards, hence the minus: 0 gives (0, -1) and 90 gives
    // (1, 0).
    float dx = std::sin(g.angle * float(M_PI) / 180), dy = -std::cos(g.angle * float(M_PI) / 180);
    if (g.corner_x || g.corner_y) {
      // Towards a corner: square to the diagonal between the two corners beside it.
      dx = float(g.corner_x) * area.height;
      dy = float(g.corner_y) * area.width;
      // For a 200 by 100 area towards the bottom right the vector is (100, 200). The diagonal
      // between the other two corners runs (-200, 100), and their product is -20000 + 20000 = 0,
      // so the middle colour lies along that diagonal.
      const float norm = std::hypot(dx, dy);
      dx /= norm;
      dy /= norm;
    }
    // The length at which the lines through the outermost corners, square to the direction, meet 0
    // and 1. At 90 degrees it is simply the width.
    const float length = std::fabs(area.width * dx) + std::fabs(area.height * dy);
    if (!(length > 0)) return std::nullopt;
    stops = PlaceStops(g.stops, length);
    const float cx = area.x + area.width / 2, cy = area.y + area.height / 2;
    // A plain gradient's stops lie from 0 to 1: its line is stretched to take in stops past its ends.
    float first = 0, last = 1;
    // Stops at -0.5 and 1.5 make the line twice as long, from -0.5 to 1.5, and are themselves
    // rescaled to 0 and 1, so the picture is unchanged. A repeating gradient keeps its own places,
    // as they set its period.
    if (!g.repeating) {
      first = std::min(0.f, stops.front().offset);
      last = std::max(1.f, stops.back().offset);
      for (DisplayItem::Stop& stop : stops) stop.offset = std::clamp((stop.offset - first) / (last - first), 0.f, 1.f);
    }
    item.kind = DisplayItem::Kind::kLinearGradient;
    item.start_x = cx + dx * length * (first - 0.5f);
    item.start_y = cy + dy * length * (first - 0.5f);
    item.end_x = cx + dx * length * (last - 0.5f);
    item.end_y = cy + dy * length * (last - 0.5f);
  } else {
    // The centre's percentages are taken of the whole area, not of the space left over as for a
    // tile, and the centre may lie outside the area.
    const float cx = area.x + g.at.x.Resolve(area.width), cy = area.y + g.at.y.Resolve(area.height);
    item.start_x = cx;
    item.start_y = cy;
    if (g.kind == Gradient::Kind::kConic) {
      item.kind = DisplayItem::Kind::kConicGradient;
      item.angle = std::fmod(g.from, 360.f);
      // The length of 0 means that there are no pixels to measure along a turn. A plain gradient
      // is then cut to exactly one turn, 0 to 1.
      stops = PlaceStops(g.stops, 0);
      if (!g.repeating) stops = CutStops(stops, 0, 1);
    } else {
      item.kind = DisplayItem::Kind::kRadialGradient;
      // Absolute distances, so that a centre outside the area still gives usable radii.
      const float left = std::fabs(cx - area.x), right = std::fabs(area.x + area.width - cx);
      const float top = std::fabs(cy - area.y), bottom = std::fabs(area.y + area.height - cy);
      float rx = 0, ry = 0;
      if (g.radius_x) {
        rx = g.radius_x->Resolve(area.width);
        ry = g.radius_y->Resolve(area.height);
        // A circle takes its radius from the horizontal value alone, so it can't come out as an
        // ellipse.
        if (g.circle) ry = rx;
      } else {
        const bool closest = g.extent == Gradient::Extent::kClosestSide || g.extent == Gradient::Extent::kClosestCorner;
        const bool corner =
            g.extent == Gradient::Extent::kClosestCorner || g.extent == Gradient::Extent::kFarthestCorner;
        const float sx = closest ? std::min(left, right) : std::max(left, right);
        const float sy = closest ? std::min(top, bottom) : std::max(top, bottom);
        if (g.circle) {
          // With the centre in the middle of a 200 by 100 area, the farthest corner gives
          // hypot(100, 50), about 111.8, the farthest side 100 and the closest side 50.
          rx = ry = corner ? std::hypot(sx, sy) : (closest ? std::min(sx, sy) : std::max(sx, sy));
        } else if (corner) {
          // The ellipse of the sides' proportions that passes through the corner.
          rx = sx * float(M_SQRT2);
          // Scaling both sides by the root of 2 works because the corner (sx, sy) then gives 1/2 +
          // 1/2 = 1 in the ellipse's equation.
          ry = sy * float(M_SQRT2);
        } else {
          rx = sx;
          ry = sy;
        }
      }
      // Percentages and lengths of the stops lie along the ray to the ellipse's right.
      stops = PlaceStops(g.stops, rx);
      if (!g.repeating) {
        const float last = stops.back().offset;
        // Grows the shape so that the last stop lands on 1: with rx = 100 and a last stop at 1.5,
        // rx becomes 150 and a stop at 1 moves to 0.667, the same distance from the centre. This
        // must come before the cut, which would drop those stops.
        if (last > 1) {
          rx *= last;
          ry *= last;
          for (DisplayItem::Stop& stop : stops) stop.offset /= last;
        }
        stops = CutStops(stops, 0, 1);
      }
      item.radius_x = std::max(0.f, rx);
      item.radius_y = std::max(0.f, ry);
    }
  }
  if (stops.empty()) return std::nullopt;
  // Opacity goes into each stop's alpha, after the stops are placed and mixed, so that the curves
  // are worked out from the full colours.
  for (DisplayItem::Stop& stop : stops) stop.color = Faded(stop.color, opacity);
  item.stops = std::move(stops);
  if (!Finite(item)) return std::nullopt;
  return item;
}

// Returns the layers in painting order, bottom first. A layer that can't be drawn is passed over
// without stopping the others.
std::vector<LayerPaint> PaintBackgroundLayers(
    const Backgrounds& backgrounds, const BackgroundBoxes& boxes,
    const std::function<std::optional<BackgroundPicture>(const std::string& url)>& image, float opacity) {
  std::vector<LayerPaint> out;
  // Runs from the last listed layer to the first, since the first lies on top. Testing before the
  // decrement lets the unsigned index end at 0 without wrapping.
  for (size_t layer = backgrounds.images.size(); layer-- > 0;) {
    const BackgroundImage& picture = backgrounds.images[layer];
    if (picture.none()) continue;
    const BackgroundBox clip_box = Cycled(backgrounds.clips, layer, BackgroundBox::kBorder);
    const BackgroundArea& clip = AreaOf(boxes, clip_box);
    // A fixed layer is sized and placed against the viewport but still clipped to its own box.
    // Other attachments use the origin box.
    const bool fixed =
        Cycled(backgrounds.attachments, layer, BackgroundAttachment::kScroll) == BackgroundAttachment::kFixed;
    const BackgroundArea area =
        fixed ? boxes.viewport : AreaOf(boxes, Cycled(backgrounds.origins, layer, BackgroundBox::kPadding));
    if (!(clip.width > 0) || !(clip.height > 0)) continue;
    // The picture's own size; a gradient has none.
    std::optional<BackgroundPicture> decoded;
    if (!picture.gradient) {
      // Pictures with no id or a zero side are skipped here; the divisions by `iw` and `ih` below
      // rely on it.
      if (!image || !(decoded = image(picture.url)) || !decoded->id || !decoded->width || !decoded->height) continue;
    }
    const float iw = decoded ? float(decoded->width) : 0, ih = decoded ? float(decoded->height) : 0;
    const BackgroundSize size = Cycled(backgrounds.sizes, layer);
    const BackgroundRepeats repeat = Cycled(backgrounds.repeats, layer);
    // The whole area is the starting size, and it stands for a gradient under cover, contain or
    // auto, because a gradient has no proportions to keep.
    float tw = area.width, th = area.height;
    if (size.kind != BackgroundSize::Kind::kLengths) {
      if (decoded) {
        const float sx = area.width / iw, sy = area.height / ih;
        // Cover takes the larger scale and contain the smaller: a 50 by 50 picture in a 200 by 100
        // area has scales 4 and 2, so it becomes 200 by 200 or 100 by 100.
        const float scale = size.kind == BackgroundSize::Kind::kCover ? std::max(sx, sy) : std::min(sx, sy);
        tw = iw * scale;
        th = ih * scale;
      }
    } else if (size.width && size.height) {
      tw = size.width->Resolve(area.width);
      th = size.height->Resolve(area.height);
    } else if (size.width) {
      tw = size.width->Resolve(area.width);
      // An auto side follows the picture's proportions, or fills the area for a gradient.
      th = decoded ? ih * tw / iw : area.height;
    } else if (size.height) {
      th = size.height->Resolve(area.height);
      tw = decoded ? iw * th / ih : area.width;
    } else if (decoded) {
      tw = iw;
      th = ih;
    }
    // This is where a calc() size that comes to zero or less ends the layer; the negated tests
    // catch NaN too.
    if (!(tw > 0) || !(th > 0) || !(tw < kMaxDisplayCoordinate) || !(th < kMaxDisplayCoordinate)) continue;
    // Round: as many whole copies as fit best; the other axis keeps the picture's proportions
    // when its size is auto and it does not round itself.
    const bool round_x = repeat.x == BackgroundRepeat::kRound, round_y = repeat.y == BackgroundRepeat::kRound;
    const bool auto_size = size.kind == BackgroundSize::Kind::kLengths;
    const float kept_w = tw, kept_h = th;
    // A 30 wide tile in a 100 wide area goes 3.33 times, rounded to 3, so it becomes 33.3 wide.
    // The floor of 1 keeps an oversized tile from dividing by zero: it shrinks to the area.
    if (round_x) tw = area.width / std::max(1.f, std::round(area.width / tw));
    if (round_y) th = area.height / std::max(1.f, std::round(area.height / th));
    // Uses the sizes from before rounding: 30 by 60 widened to 33.3 gives a height of 66.7.
    if (round_x && !round_y && auto_size && !size.height) th = kept_h * tw / kept_w;
    if (round_y && !round_x && auto_size && !size.width) tw = kept_w * th / kept_h;
    if (!(tw > 0) || !(th > 0)) continue;
    const BackgroundPosition position = Cycled(backgrounds.positions, layer);
    // Percentages apply to the space left over: a 40 wide tile in a 100 wide area at 50% starts at
    // 30, which centres it. The rounded size is needed here, so this can't move above the
    // rounding.
    float tx = area.x + position.x.Resolve(area.width - tw), ty = area.y + position.y.Resolve(area.height - th);
    float step_x = tw, step_y = th;
    bool repeats_x = repeat.x != BackgroundRepeat::kNoRepeat, repeats_y = repeat.y != BackgroundRepeat::kNoRepeat;
    bool spaced = false;
    // Space: as many whole copies as fit, the first and last at the area's edges and the gaps
    // shared; room for fewer than two leaves one copy where the position puts it.
    auto space = [&](float extent, float tile, float start, float* at, float* step, bool* repeats) {
      const float count = std::floor(extent / tile);
      if (count < 2) {
        *repeats = false;
        return;
      }
      *at = start;
      *step = tile + (extent - count * tile) / (count - 1);
      // Sends the layer to the branch that places copies one by one, as the single pattern item is
      // given a tile size and no gap.
      spaced = true;
    };
    if (repeat.x == BackgroundRepeat::kSpace) space(area.width, tw, area.x, &tx, &step_x, &repeats_x);
    if (repeat.y == BackgroundRepeat::kSpace) space(area.height, th, area.y, &ty, &step_y, &repeats_y);
    if (!(std::fabs(tx) < kMaxDisplayCoordinate) || !(std::fabs(ty) < kMaxDisplayCoordinate)) continue;
    LayerPaint paint;
    paint.clip = clip;
    paint.clip_radii = RadiiOf(boxes, clip_box);
    // What of the painting area shows in the view.
    const float low_x = std::max(clip.x, boxes.viewport.x),
                high_x = std::min(clip.x + clip.width, boxes.viewport.x + boxes.viewport.width);
    const float low_y = std::max(clip.y, boxes.viewport.y),
                high_y = std::min(clip.y + clip.height, boxes.viewport.y + boxes.viewport.height);
    if (!(high_x > low_x) || !(high_y > low_y)) continue;
    // A decoded picture without gaps needs one item however many copies show; gradients and spaced
    // pictures are laid out copy by copy.
    if (decoded && !spaced) {
      // One pattern: an axis that does not repeat fills only where its one copy lies.
      float left = clip.x, top = clip.y, right = clip.x + clip.width, bottom = clip.y + clip.height;
      // The filled rectangle is the clip cut down to the lone copy, while tile_x and tile_y keep
      // the copy's true start so that the picture does not shift when its edge is clipped.
      if (!repeats_x) left = std::max(left, tx), right = std::min(right, tx + tw);
      if (!repeats_y) top = std::max(top, ty), bottom = std::min(bottom, ty + th);
      if (!(right > left) || !(bottom > top)) continue;
      DisplayItem item;
      item.kind = DisplayItem::Kind::kImagePattern;
      item.x = left;
      item.y = top;
      item.width = right - left;
      item.height = bottom - top;
      item.image = decoded->id;
      item.tile_x = tx;
      item.tile_y = ty;
      item.tile_width = tw;
      item.tile_height = th;
      item.repeat = (repeats_x ? DisplayItem::kRepeatX : 0) | (repeats_y ? DisplayItem::kRepeatY : 0);
      paint.items.push_back(std::move(item));
    } else {
      // Copies are limited to the part of the clip in view, so a large page does not spend the
      // allowance on tiles outside the viewport.
      const std::vector<float> xs = Copies(tx, tw, step_x, repeats_x, low_x, high_x, kMaxBackgroundCopies);
      const std::vector<float> ys = Copies(ty, th, step_y, repeats_y, low_y, high_y, kMaxBackgroundCopies);
      // The gradient of one tile is the same in every copy but for its place.
      std::optional<DisplayItem> tile;
      // Built once at the origin, so that stop placing is not repeated for each copy.
      if (picture.gradient) tile = GradientItem(*picture.gradient, {0, 0, tw, th}, opacity);
      if (picture.gradient && !tile) continue;
      for (float y : ys) {
        for (float x : xs) {
          // Each axis is capped on its own, so the product could still pass the limit. The break
          // leaves the inner loop only; the rows after it then stop at once.
          if (paint.items.size() >= kMaxBackgroundCopies) break;
          DisplayItem item;
          if (tile) {
            item = *tile;
            item.x += x, item.y += y;
            item.start_x += x, item.start_y += y;
            // The start point is the line's start or the round gradient's centre, so it moves with
            // every copy. GradientItem sets an end point for linear gradients alone.
            if (item.kind == DisplayItem::Kind::kLinearGradient) item.end_x += x, item.end_y += y;
          } else {
            item.kind = DisplayItem::Kind::kImage;
            item.x = x;
            item.y = y;
            item.width = tw;
            item.height = th;
            item.image = decoded->id;
          }
          // The check comes after the shift, so a copy moved out of the coordinate range is
          // dropped by itself and the others remain.
          if (Finite(item)) paint.items.push_back(std::move(item));
        }
      }
    }
    if (!paint.items.empty()) out.push_back(std::move(paint));
  }
  return out;
}

}  // namespace engine::layout::internal
