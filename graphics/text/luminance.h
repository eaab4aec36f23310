// Luminance converters: the curves between a colour's stored 0..1 luminance and linear light that
// the glyph gamma tables are built through. Three process-wide, stateless converters: the standard
// curve (gamma 0), linear (gamma 1) and a power curve that uses the gamma it is handed.
#ifndef BRONTILE_GRAPHICS_TEXT_LUMINANCE_H_
#define BRONTILE_GRAPHICS_TEXT_LUMINANCE_H_

namespace graphics {

class LuminanceConverter {
 public:
  // Stored luminance to linear light, and back.
  virtual float ToLinear(float gamma, float luminance) const = 0;
  virtual float FromLinear(float gamma, float linear) const = 0;

 protected:
  ~LuminanceConverter() = default;  // never destroyed
};

// 0 the standard curve, exactly 1 linear, anything else (NaN too) the power curve.
const LuminanceConverter& FetchLuminanceConverter(float gamma);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_LUMINANCE_H_
