/*
 * Reads style words through two constant name tables and a little arithmetic, keeping no state
 * between calls. FrameForStyle turns the caption, thick-frame and tool-window bits into border
 * widths, and AdjustRectForStyle grows a client rectangle by that result, so the two agree on the
 * frame. Sums are made in 64 bits and narrowed at the end by Saturate.
 */
#include "platform/window/window_styles.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace platform {
namespace {

struct NamedBit {
  uint32_t bits;
  const char* name;
};

constexpr NamedBit kStyleBits[] = {
    {kStyleCaption, "caption"},
    {kStyleThickFrame, "thick-frame"},
    {kStyleMinimizeBox, "minimize-box"},
    {kStyleMaximizeBox, "maximize-box"},
};

constexpr NamedBit kExStyleBits[] = {
    {kExStyleToolWindow, "tool-window"},
    {kExStyleLayered, "layered"},
    {kExStyleTransparent, "transparent"},
    {kExStyleNoActivate, "no-activate"},
};

template <size_t N>
std::vector<std::string> Names(uint32_t word, const NamedBit (&bits)[N]) {
  std::vector<std::string> names;
  // An entry counts only when all its bits are set: kStyleCaption is two bits, so a word with just
  // 0x00400000 is not listed as a caption.
  for (const NamedBit& bit : bits)
    if ((word & bit.bits) == bit.bits) names.emplace_back(bit.name);
  return names;
}

int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::vector<std::string> StyleNames(uint32_t style) { return Names(style, kStyleBits); }

std::vector<std::string> ExStyleNames(uint32_t ex_style) { return Names(ex_style, kExStyleBits); }

FrameMetrics FrameForStyle(uint32_t style, uint32_t ex_style) {
  const bool caption = (style & kStyleCaption) == kStyleCaption;
  const bool thick = style & kStyleThickFrame;
  if (!caption && !thick) return {};
  const int32_t border = thick ? kThickBorder : kThinBorder;
  FrameMetrics frame{border, border, border, border};
  // The caption bar comes on top of the border: caption with thick frame gives a top of 8 + 23 =
  // 31, a thin tool window 3 + 17 = 20.
  if (caption) frame.top += (ex_style & kExStyleToolWindow) ? kToolCaptionHeight : kCaptionHeight;
  return frame;
}

ScreenRect AdjustRectForStyle(const ScreenRect& client, uint32_t style, uint32_t ex_style) {
  const FrameMetrics frame = FrameForStyle(style, ex_style);
  // With that 31 top and borders of 8, a client at 100,100 of 200x50 becomes 92,69 of 216x89.
  return {Saturate(int64_t{client.x} - frame.left), Saturate(int64_t{client.y} - frame.top),
          Saturate(int64_t{client.width} + frame.left + frame.right),
          Saturate(int64_t{client.height} + frame.top + frame.bottom)};
}

uint32_t GetSystemColorArgb(int32_t index) {
  switch (index) {
    case kSystemColorButtonFace:
      return 0xFFF0F0F0;
    case kSystemColorMenuText:
    case kSystemColorButtonText:
    default:
      return 0xFF000000;
  }
}

}  // namespace platform
