// Feature switches of the media layer: each has a name and a default, and the embedder or a test
// may override it. Lookups are thread-safe.
#ifndef BRONTILE_MEDIA_BASE_MEDIA_FEATURES_H_
#define BRONTILE_MEDIA_BASE_MEDIA_FEATURES_H_

#include <optional>

namespace media {

struct MediaFeature {
  const char* name;
  bool enabled_by_default;
};

// Admits Theora video (Ogg container set, built-in decoder list).
extern const MediaFeature kTheoraFeatureSwitch;
// Allows HDR metadata kinds beyond the ones refused outright.
extern const MediaFeature kHdrMetadataFeatureSwitch;
// Makes autoplay wait for a user activation of the document.
extern const MediaFeature kAutoplayNeedsActivationFeature;

bool IsMediaFeatureEnabled(const MediaFeature& feature);
// std::nullopt removes the override.
void SetMediaFeatureOverride(const MediaFeature& feature, std::optional<bool> enabled);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MEDIA_FEATURES_H_
