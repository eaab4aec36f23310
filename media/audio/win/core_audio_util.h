// The audio layer's view of the platform's endpoints: whether they can be used, the enumerator
// (retried once on a thread that had not initialised the facility), endpoints by id and role,
// default and communications ids, the output sharing an input's controller, preferred
// parameters, device names with a hardware-kind suffix, and texts of statuses and formats for
// log lines.
#ifndef BRONTILE_MEDIA_AUDIO_WIN_CORE_AUDIO_UTIL_H_
#define BRONTILE_MEDIA_AUDIO_WIN_CORE_AUDIO_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "media/audio/audio_device_ids.h"
#include "media/audio/audio_stream_parameters.h"
#include "platform/audio/platform_audio.h"

namespace media {

using platform::AudioFlow;
using platform::AudioRole;
using platform::AudioStatus;

inline constexpr char kLegacyAudioOnlySwitch[] = "legacy-audio-only";
// Preferred parameters take the shared-mode engine's periods where the endpoint answers them.
extern const base::Feature kAudioEnginePeriodFeature;

// A handle on the endpoint list, once the enumerator step succeeded.
struct AudioDeviceEnumerator {
  platform::AudioEndpoints* endpoints = nullptr;
};
// An endpoint as found (a snapshot of its record).
using AudioEndpointDevice = platform::AudioEndpointInfo;

bool IsCoreAudioSupported();
// Forgets the cached answer (tests).
void ResetCoreAudioSupportForTesting();
std::optional<AudioDeviceEnumerator> CreateDeviceEnumerator();
std::optional<AudioDeviceEnumerator> CreateDeviceEnumeratorRetrying(bool allow_retry);
int CountActiveAudioDevices(AudioFlow flow);
std::optional<AudioEndpointDevice> CreateAudioEndpointDevice(std::string_view device_id, AudioFlow flow,
                                                             AudioRole role);
std::string GetDefaultInputDeviceId();
std::string GetDefaultOutputDeviceId();
std::string GetCommunicationsInputDeviceId();
std::string GetCommunicationsOutputDeviceId();
std::string GetMatchingOutputDeviceId(std::string_view input_device_id);
AudioStatus GetPreferredAudioParameters(std::string_view device_id, bool is_output, AudioStreamParameters* out);
bool GetAudioDeviceNames(AudioFlow flow, std::vector<AudioDeviceEntry>* list);
std::string DeviceNameSuffix(std::string_view controller_id);

std::string GetEndpointIdText(const AudioEndpointDevice& device);
std::string GetControllerIdText(const AudioEndpointDevice& device, const AudioDeviceEnumerator& enumerator);

// The layout whose speakers are exactly the mask's; unsupported for any other mask.
ChannelLayout ChannelLayoutFromMask(uint32_t mask);

std::string HresultToText(AudioStatus status);
std::string WaveFormatToText(const platform::AudioWaveFormat& format);

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_WIN_CORE_AUDIO_UTIL_H_
