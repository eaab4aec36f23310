// lcms2 matrix profiles for the colour tests: a display profile whose three channels share one
// parametric curve (ICC type 4: g, a, b, c, d) and whose colorants are the columns of a to-XYZ-D50
// matrix, and transforms between two of them.
#ifndef BRONTILE_GRAPHICS_TESTS_LCMS_PROFILES_H_
#define BRONTILE_GRAPHICS_TESTS_LCMS_PROFILES_H_

#include <lcms2.h>

#include <vector>

#include "graphics/color/color_math.h"

namespace graphics {

inline cmsHPROFILE MakeLcmsMatrixProfile(const TransferFunction& tf, const Matrix3x3& to_xyz_d50) {
  const cmsFloat64Number params[5] = {tf.g, tf.a, tf.b, tf.c, tf.d};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigDisplayClass);
  cmsSetColorSpace(p, cmsSigRgbData);
  cmsSetPCS(p, cmsSigXYZData);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int c = 0; c < 3; ++c) {
    cmsCIEXYZ xyz = {to_xyz_d50.m[0][c], to_xyz_d50.m[1][c], to_xyz_d50.m[2][c]};
    cmsWriteTag(p, tags[c], &xyz);
    cmsWriteTag(p, trcs[c], curve);
  }
  cmsFreeToneCurve(curve);
  return p;
}

// `count` pixels of `input_format` to three floats each, relative colorimetric, unoptimised.
inline std::vector<float> LcmsTransformToFloats(const TransferFunction& source_curve, const Matrix3x3& source_matrix,
                                                const TransferFunction& destination_curve,
                                                const Matrix3x3& destination_matrix, cmsUInt32Number input_format,
                                                const void* input, size_t count) {
  cmsHPROFILE in = MakeLcmsMatrixProfile(source_curve, source_matrix);
  cmsHPROFILE out = MakeLcmsMatrixProfile(destination_curve, destination_matrix);
  cmsHTRANSFORM transform = cmsCreateTransform(in, input_format, out, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                               cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  std::vector<float> result(3 * count);
  cmsDoTransform(transform, input, result.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(transform);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return result;
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TESTS_LCMS_PROFILES_H_
