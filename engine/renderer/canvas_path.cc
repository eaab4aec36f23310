/*
 * Turns SVG path text into a flat list of doubles, in which each verb is followed by its absolute
 * coordinates, and approximates elliptical arcs by cubic curves. Read loops over the text and
 * Segment handles one command at a time, moving the current point that relative commands and the
 * next segment build on. Arc converts an arc to its centre and angles and passes them to
 * AppendEllipseArc, which also serves callers outside the reader. Reading stops at the first error
 * and keeps the segments before it.
 */
#include "engine/renderer/canvas_path.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <cstdlib>
#include <numbers>
#include <string>

namespace engine::canvas {
namespace {

constexpr double kPi = std::numbers::pi;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class SvgPathReader {
 public:
  explicit SvgPathReader(std::string_view text) : text_(text) {}

  // Good for one call, since the result is moved out. `error_at` may be null; it gets the text's
  // length when everything was read, else the start of the segment that failed. "M 10 20 L 5"
  // returns the move and reports 8, the index of the L.
  std::vector<double> Read(size_t* error_at) {
    SkipSpace();
    char command = 0;
    bool first = true;
    while (at_ < text_.size()) {
      const size_t start = at_;
      char c = text_[at_];
      if (IsCommand(c)) {
        command = c;
        ++at_;
      } else if (command == 0 || command == 'z' || command == 'Z' || !StartsNumber(c)) {
        break;  // a number with no command before it, or a stray character
      } else if (command == 'M') {
        command = 'L';  // numbers after a move's first pair are lines
      } else if (command == 'm') {
        command = 'l';
      }
      if (first && command != 'M' && command != 'm') {  // data starts with a move
        at_ = start;
        break;
      }
      first = false;
      if (!Segment(command)) {
        // Segment may have consumed some numbers before failing, so the place goes back to the
        // segment's start.
        at_ = start;
        break;
      }
      SkipSpace();
    }
    if (error_at) *error_at = at_ < text_.size() ? at_ : text_.size();
    return std::move(out_);
  }

 private:
  static bool IsCommand(char c) {
    switch (c) {
      case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v': case 'C': case 'c':
      case 'S': case 's': case 'Q': case 'q': case 'T': case 't': case 'A': case 'a': case 'Z': case 'z':
        return true;
      default:
        return false;
    }
  }
  static bool StartsNumber(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

  void SkipSpace() {
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
  }
  // Takes one comma at most: in "1,,2" the second comma is left and the next Number fails on it.
  void SkipSeparator() {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      SkipSpace();
    }
  }

  // An SVG number: sign, digits, fraction, exponent.
  bool Number(double* out) {
    SkipSpace();
    const size_t start = at_;
    size_t i = at_;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i, ++digits;
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i, ++digits;
    }
    // Digits on either side of the point will do, so "5." and ".5" are numbers and "." is not.
    // Reading stops at the first character that cannot continue the number: "1.5.5" gives 1.5 and
    // .5, "10-5" gives 10 and -5.
    if (digits == 0) return false;
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      size_t j = i + 1;
      if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
      size_t exponent_digits = 0;
      while (j < text_.size() && text_[j] >= '0' && text_[j] <= '9') ++j, ++exponent_digits;
      // An "e" without digits after it is not part of the number and stays unread.
      if (exponent_digits > 0) i = j;
    }
    // strtod needs a terminated string, which a string_view does not promise. The copy also limits
    // it to the characters accepted above, keeping out forms such as hex or "inf".
    const std::string number(text_.substr(start, i - start));
    const double value = std::strtod(number.c_str(), nullptr);
    // Coordinates are single-precision where they are drawn: a number past that range is an error
    // (and what is computed from numbers within it, a reflected control point, stays finite).
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return false;
    *out = value;
    at_ = i;
    SkipSeparator();
    return true;
  }
  // A flag is exactly one character, so flags may run into what follows: "0015" is two zero flags
  // and then the number 15.
  bool Flag(bool* out) {
    SkipSpace();
    if (at_ >= text_.size() || (text_[at_] != '0' && text_[at_] != '1')) return false;
    *out = text_[at_++] == '1';
    SkipSeparator();
    return true;
  }

  void Emit(int verb, std::initializer_list<double> numbers) {
    out_.push_back(verb);
    out_.insert(out_.end(), numbers);
  }

  // One segment of `command`; false (nothing added) when its numbers do not read.
  bool Segment(char command) {
    // Lower-case letters sort after upper-case ones in ASCII. The origin is fixed for the whole
    // segment, so all points of a relative curve are measured from its start, not from one
    // another.
    const bool relative = command >= 'a';
    const double ox = relative ? x_ : 0, oy = relative ? y_ : 0;
    double n[7];
    auto numbers = [&](int count) {
      for (int i = 0; i < count; ++i)
        if (!Number(&n[i])) return false;
      return true;
    };
    switch (command) {
      case 'Z':
      case 'z':
        Emit(kCloseVerb, {});
        // Closing returns to the subpath's start: after "M10 10 l5 0 z", "l0 5" draws to (10, 15).
        x_ = start_x_, y_ = start_y_;
        last_ = 'Z';
        return true;
      case 'M':
      case 'm':
        if (!numbers(2)) return false;
        x_ = start_x_ = ox + n[0], y_ = start_y_ = oy + n[1];
        Emit(kMoveVerb, {x_, y_});
        last_ = 'M';
        return true;
      case 'L':
      case 'l':
        if (!numbers(2)) return false;
        x_ = ox + n[0], y_ = oy + n[1];
        Emit(kLineVerb, {x_, y_});
        last_ = 'L';
        return true;
      case 'H':
      case 'h':
        if (!numbers(1)) return false;
        x_ = ox + n[0];
        Emit(kLineVerb, {x_, y_});
        last_ = 'L';
        return true;
      case 'V':
      case 'v':
        if (!numbers(1)) return false;
        y_ = oy + n[0];
        Emit(kLineVerb, {x_, y_});
        last_ = 'L';
        return true;
      case 'C':
      case 'c':
        if (!numbers(6)) return false;
        Cubic(ox + n[0], oy + n[1], ox + n[2], oy + n[3], ox + n[4], oy + n[5]);
        return true;
      case 'S':
      case 's': {
        if (!numbers(4)) return false;
        // The first control point mirrors the previous cubic's second one about the current point:
        // at (10, 10) with (8, 6) before, it is (12, 14). After anything but a cubic it is the
        // current point itself.
        const bool follows = last_ == 'C';
        Cubic(follows ? 2 * x_ - cx_ : x_, follows ? 2 * y_ - cy_ : y_, ox + n[0], oy + n[1], ox + n[2], oy + n[3]);
        return true;
      }
      case 'Q':
      case 'q':
        if (!numbers(4)) return false;
        Quad(ox + n[0], oy + n[1], ox + n[2], oy + n[3]);
        return true;
      case 'T':
      case 't': {
        if (!numbers(2)) return false;
        // Quad stores the mirrored point as cx_, cy_ and sets last_ to 'Q', so a run of T commands
        // keeps mirroring the one before.
        const bool follows = last_ == 'Q';
        Quad(follows ? 2 * x_ - cx_ : x_, follows ? 2 * y_ - cy_ : y_, ox + n[0], oy + n[1]);
        return true;
      }
      case 'A':
      case 'a': {
        bool large = false, sweep = false;
        if (!Number(&n[0]) || !Number(&n[1]) || !Number(&n[2]) || !Flag(&large) || !Flag(&sweep) || !Number(&n[3]) ||
            !Number(&n[4]))
          return false;
        Arc(n[0], n[1], n[2] * kPi / 180, large, sweep, ox + n[3], oy + n[4]);
        last_ = 'A';
        return true;
      }
      default:
        return false;
    }
  }

  void Cubic(double x1, double y1, double x2, double y2, double x, double y) {
    Emit(kCubicVerb, {x1, y1, x2, y2, x, y});
    cx_ = x2, cy_ = y2, x_ = x, y_ = y;
    last_ = 'C';
  }
  void Quad(double x1, double y1, double x, double y) {
    Emit(kQuadVerb, {x1, y1, x, y});
    cx_ = x1, cy_ = y1, x_ = x, y_ = y;
    last_ = 'Q';
  }

  // The endpoint form of an elliptical arc to its centre form (SVG's implementation notes).
  void Arc(double rx, double ry, double phi, bool large, bool sweep, double x, double y) {
    const double x0 = x_, y0 = y_;
    // The current point moves before the early returns below, so the next segment starts at the
    // arc's end even when nothing was emitted.
    x_ = x, y_ = y;
    rx = std::fabs(rx), ry = std::fabs(ry);
    if ((x0 == x && y0 == y)) return;
    if (rx == 0 || ry == 0) {
      Emit(kLineVerb, {x, y});
      return;
    }
    const double c = std::cos(phi), s = std::sin(phi);
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
    // Above 1, the radii are too small to span both ends and are scaled up until they just do.
    // Radii of 5 between (0, 0) and (20, 0) give 4, so they double to 10.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
      const double k = std::sqrt(lambda);
      rx *= k, ry *= k;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Rounding can push `num` slightly below zero, which would make the root NaN.
    double factor = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    // Two ellipses of these radii pass through both ends; the sign picks the centre that suits the
    // two flags.
    if (large == sweep) factor = -factor;
    const double cxp = factor * rx * y1 / ry, cyp = -factor * ry * x1 / rx;
    const double cx = c * cxp - s * cyp + (x0 + x) / 2, cy = s * cxp + c * cyp + (y0 + y) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta = angle(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
    double delta = angle((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
    // atan2 gives the shorter way round, so a full turn is added or taken off when that runs
    // against the sweep flag: -90 degrees becomes 270 with `sweep` set.
    if (!sweep && delta > 0) delta -= 2 * kPi;
    if (sweep && delta < 0) delta += 2 * kPi;
    // Radii so tiny that their squares underflow to zero can end in infinity or NaN here; a
    // straight line stands in for the arc.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(delta)) {
      Emit(kLineVerb, {x, y});
      return;
    }
    const size_t before = out_.size();
    AppendEllipseArc(&out_, cx, cy, rx, ry, phi, theta, delta, false);
    // The arc starts at the current point (no line to it) and ends exactly where the data says.
    out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(before), out_.begin() + static_cast<std::ptrdiff_t>(before + 3));
    // With a zero sweep only the three erased entries had been added, and the numbers at the end
    // belong to an earlier segment.
    if (out_.size() > before) {
      out_[out_.size() - 2] = x;
      out_[out_.size() - 1] = y;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::vector<double> out_;
  double x_ = 0, y_ = 0, start_x_ = 0, start_y_ = 0, cx_ = 0, cy_ = 0;
  char last_ = 0;
};

}  // namespace

std::vector<double> ReadSvgPath(std::string_view text, size_t* error_at) {
  // Text over the limit is refused whole, with the error at 0.
  if (text.size() > kMaxPathTextBytes) {
    if (error_at) *error_at = 0;
    return {};
  }
  return SvgPathReader(text).Read(error_at);
}

// Angles are in radians, and a negative sweep runs towards smaller angles. The starting move or
// line is appended even when the sweep is zero.
void AppendEllipseArc(std::vector<double>* commands, double cx, double cy, double rx, double ry, double rotation,
                      double start, double sweep, bool move_first) {
  const double c = std::cos(rotation), s = std::sin(rotation);
  auto point = [&](double angle, double* x, double* y) {
    const double ex = rx * std::cos(angle), ey = ry * std::sin(angle);
    *x = cx + c * ex - s * ey;
    *y = cy + s * ex + c * ey;
  };
  double x, y;
  point(start, &x, &y);
  commands->push_back(move_first ? kMoveVerb : kLineVerb);
  commands->push_back(x);
  commands->push_back(y);
  sweep = std::clamp(sweep, -2 * kPi, 2 * kPi);
  // The clamp has already cut an infinite sweep to a full turn, so the finite check is there for
  // NaN.
  if (sweep == 0 || !std::isfinite(sweep)) return;
  // Quarter turns at most per curve.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
  // The small amount subtracted above keeps rounding from turning an exact full turn into five
  // pieces. A sweep of pi gives two pieces of pi/2.
  const double step = sweep / pieces;
  // Handle length as a multiple of the ellipse's derivative, about 0.552 for a quarter turn. It
  // takes the sign of the step, so the handles point the right way for negative sweeps too.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double angle = start;
  for (int i = 0; i < pieces; ++i) {
    const double a0 = angle, a1 = angle + step;
    const double d0x = -rx * std::sin(a0), d0y = ry * std::cos(a0);
    const double d1x = -rx * std::sin(a1), d1y = ry * std::cos(a1);
    double x0, y0, x3, y3;
    point(a0, &x0, &y0);
    point(a1, &x3, &y3);
    // The handles lie along the tangents at both ends, forward from the start and back from the
    // end, turned by the same rotation as the points.
    const double x1 = x0 + k * (c * d0x - s * d0y), y1 = y0 + k * (s * d0x + c * d0y);
    const double x2 = x3 - k * (c * d1x - s * d1y), y2 = y3 - k * (s * d1x + c * d1y);
    commands->insert(commands->end(), {static_cast<double>(kCubicVerb), x1, y1, x2, y2, x3, y3});
    angle = a1;
  }
}

}  // namespace engine::canvas
