// Feature switches of the media layer (on the support library's feature list: --enable-features and
// --disable-features reach them).
#ifndef BRONTILE_MEDIA_BASE_MEDIA_FEATURES_H_
#define BRONTILE_MEDIA_BASE_MEDIA_FEATURES_H_

#include "base/feature_list.h"

namespace media {

// Admits Theora video (Ogg container set, built-in decoder list).
inline constexpr base::Feature kTheoraFeatureSwitch{"TheoraVideo", base::FEATURE_DISABLED_BY_DEFAULT};
// Allows HDR metadata kinds beyond the ones refused outright.
inline constexpr base::Feature kHdrMetadataFeatureSwitch{"HdrMetadataPlayback",
                                                         base::FEATURE_ENABLED_BY_DEFAULT};
// Makes autoplay wait for a user activation of the document.
inline constexpr base::Feature kAutoplayNeedsActivationFeature{"AutoplayNeedsActivation",
                                                               base::FEATURE_ENABLED_BY_DEFAULT};

inline bool IsMediaFeatureEnabled(const base::Feature& feature) {
  return base::FeatureList::IsEnabled(feature);
}

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MEDIA_FEATURES_H_
