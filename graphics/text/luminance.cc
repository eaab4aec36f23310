#include "graphics/text/luminance.h"

#include <cmath>

namespace graphics {
namespace {

class StandardCurveConverter final : public LuminanceConverter {
 public:
  float ToLinear(float, float v) const override {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  }
  float FromLinear(float, float v) const override {
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
  }
};

class LinearConverter final : public LuminanceConverter {
 public:
  float ToLinear(float, float v) const override { return v; }
  float FromLinear(float, float v) const override { return v; }
};

class PowerCurveConverter final : public LuminanceConverter {
 public:
  float ToLinear(float gamma, float v) const override { return std::pow(v, gamma); }
  float FromLinear(float gamma, float v) const override { return std::pow(v, 1 / gamma); }
};

// Made once each and never destroyed, so no exit-time destructor runs.
template <typename T>
const LuminanceConverter& Shared() {
  static const T* const converter = new T();
  return *converter;
}

}  // namespace

const LuminanceConverter& FetchLuminanceConverter(float gamma) {
  if (gamma == 0) return Shared<StandardCurveConverter>();
  if (gamma == 1) return Shared<LinearConverter>();
  return Shared<PowerCurveConverter>();
}

}  // namespace graphics
