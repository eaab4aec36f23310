/*
 * Resolves device ids, flows and roles to active endpoints, and derives ids, display names, stream
 * parameters and log texts from their records. Lookups of a single device go through
 * CreateAudioEndpointDevice, which first obtains an enumerator and then rejects endpoints that are
 * missing or inactive. Failures are reported as an empty optional, an empty string, zero, false or
 * a status. Only the support check is cached, under its own mutex; the other queries ask the
 * platform again on each call.
 */
#include "media/audio/win/core_audio_util.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "base/command_line.h"
#include "base/logging.h"

namespace media {
namespace {

using platform::AudioEndpoints;
using platform::AudioWaveFormat;
using platform::kAudioEndpointActive;

// This prefix is 8 characters long and the product marker 5, which fixes the offsets used in
// DeviceNameSuffix.
constexpr char kUsbPrefix[] = "USB\\VID_";
constexpr char kUsbProductMarker[] = "&PID_";
// Low-energy audio endpoints sit under this enumerator and service class.
constexpr char kBluetoothLowEnergyPrefix[] = "BTHLEDEVICE\\{0000110B-";
// sizeof counts the terminating null, hence the minus one.
static_assert(sizeof(kBluetoothLowEnergyPrefix) - 1 == 22);
constexpr char kBluetoothPrefix[] = "BTHENUM\\";
constexpr char kBluetoothSuffix[] = " (Bluetooth)";

// The cached answer of IsCoreAudioSupported.
std::mutex g_support_mutex;
// Empty means not asked yet, which differs from a cached false.
std::optional<bool> g_supported;

AudioEndpoints* Endpoints() { return AudioEndpoints::Get(); }

// The state starts as disabled, and a failed query counts as inactive. The active flag is tested
// as a bit, so other bits in the state do not matter.
bool IsActive(const AudioEndpointDevice& device, AudioDeviceEnumerator enumerator) {
  uint32_t state = platform::kAudioEndpointDisabled;
  return platform::AudioSucceeded(enumerator.endpoints->GetState(device.id, &state)) &&
         (state & kAudioEndpointActive) != 0;
}

// Changes A to Z only and ignores the locale; other bytes, such as those of UTF-8 sequences, pass
// through unchanged.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The index is the bit position in a channel mask: bit 3 (0x8) is LFE. The order must therefore
// follow the mask bits, and the count must match the loop in WaveFormatToText.
const char* const kSpeakerNames[18] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC",
                                       "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};

struct MaskLayout {
  uint32_t mask;
  ChannelLayout layout;
};
// Masks are compared whole, so the order of entries has no effect while each mask appears once.
// Back and side speakers make different layouts: 0x3F has BL and BR (bits 4 and 5) and is
// k5_1Back, while 0x60F has SL and SR (bits 9 and 10) and is k5_1.
constexpr MaskLayout kMaskLayouts[] = {
    {0x4, ChannelLayout::kMono},        {0x3, ChannelLayout::kStereo},     {0x103, ChannelLayout::k2_1},
    {0x7, ChannelLayout::kSurround},    {0x107, ChannelLayout::k4_0},      {0x603, ChannelLayout::k2_2},
    {0x33, ChannelLayout::kQuad},       {0x607, ChannelLayout::k5_0},      {0x60F, ChannelLayout::k5_1},
    {0x37, ChannelLayout::k5_0Back},    {0x3F, ChannelLayout::k5_1Back},   {0x637, ChannelLayout::k7_0},
    {0x63F, ChannelLayout::k7_1},       {0x6CF, ChannelLayout::k7_1Wide},  {0xB, ChannelLayout::k2Point1},
    {0xF, ChannelLayout::k3_1},         {0x10F, ChannelLayout::k4_1},      {0x707, ChannelLayout::k6_0},
    {0x6C3, ChannelLayout::k6_0Front},  {0x137, ChannelLayout::kHexagonal}, {0x70F, ChannelLayout::k6_1},
    {0x13F, ChannelLayout::k6_1Back},   {0x6CB, ChannelLayout::k6_1Front}, {0x6C7, ChannelLayout::k7_0Front},
    {0xFF, ChannelLayout::k7_1WideBack}, {0x737, ChannelLayout::kOctagonal}, {0x60B, ChannelLayout::k4_1QuadSide},
};

}  // namespace

// While this is off, GetPreferredAudioParameters sizes buffers from the device period and leaves
// the minimum and maximum at 0.
const base::Feature kAudioEnginePeriodFeature{"AudioEnginePeriod", base::FEATURE_DISABLED_BY_DEFAULT};

bool IsCoreAudioSupported() {
  // Held across the probe, so threads that ask at the same time wait for one answer instead of
  // probing twice.
  std::lock_guard lock(g_support_mutex);
  if (g_supported) return *g_supported;
  if (base::CommandLine::ForCurrentProcess()->HasSwitch(kLegacyAudioOnlySwitch)) {
    // The switch is read only while nothing is cached, so adding it after the first answer has no
    // effect until the cache is reset.
    g_supported = false;
    return false;
  }
  const AudioStatus status = Endpoints()->CreateEnumerator();
  // A failure is cached like a success: later calls return false without trying again.
  g_supported = platform::AudioSucceeded(status);
  if (!*g_supported) LOG(ERROR) << "The audio endpoint facility cannot be used: " << HresultToText(status);
  return *g_supported;
}

void ResetCoreAudioSupportForTesting() {
  std::lock_guard lock(g_support_mutex);
  g_supported.reset();
}

std::optional<AudioDeviceEnumerator> CreateDeviceEnumerator() { return CreateDeviceEnumeratorRetrying(true); }

std::optional<AudioDeviceEnumerator> CreateDeviceEnumeratorRetrying(bool allow_retry) {
  const AudioStatus status = Endpoints()->CreateEnumerator();
  if (status == AudioStatus::kNotInitialized && allow_retry) {
    LOG(ERROR) << "The audio facility was not initialised on this thread; initialising it";
    platform::InitializeAudioOnThread();
    // Passing false limits this to one retry. A thread that still reports kNotInitialized gets
    // nullopt instead of endless recursion.
    return CreateDeviceEnumeratorRetrying(false);
  }
  if (!platform::AudioSucceeded(status)) return std::nullopt;
  return AudioDeviceEnumerator{Endpoints()};
}

// Zero can mean that no endpoint is active or that the query failed; only the log tells a failed
// listing apart.
int CountActiveAudioDevices(AudioFlow flow) {
  std::optional<AudioDeviceEnumerator> enumerator = CreateDeviceEnumerator();
  if (!enumerator) return 0;
  std::vector<std::string> ids;
  const AudioStatus status = enumerator->endpoints->Enumerate(flow, kAudioEndpointActive, &ids);
  if (!platform::AudioSucceeded(status)) {
    LOG(ERROR) << "Listing the active audio endpoints failed: 0x" << std::hex << static_cast<int>(status);
    return 0;
  }
  return static_cast<int>(ids.size());
}

// Returns a device only if it exists and is active at the time of the call. The default and
// loopback ids are first resolved to a concrete endpoint id, and any other id is looked up as
// given. For such an explicit id the flow and role are not compared with the endpoint found.
std::optional<AudioEndpointDevice> CreateAudioEndpointDevice(std::string_view device_id, AudioFlow flow,
                                                             AudioRole role) {
  if (IsLoopbackAudioDeviceId(device_id) && flow != AudioFlow::kCapture) {
    LOG(WARNING) << "Loopback devices capture only";
    return std::nullopt;
  }
  if (device_id == kCommunicationsAudioDeviceId) {
    LOG(WARNING) << "The communications device is asked for by the default id and its role";
    return std::nullopt;
  }
  std::optional<AudioDeviceEnumerator> enumerator = CreateDeviceEnumeratorRetrying(true);
  if (!enumerator) return std::nullopt;
  std::string id;
  if (IsDefaultAudioDeviceId(device_id)) {
    if (!platform::AudioSucceeded(enumerator->endpoints->GetDefault(flow, role, &id))) return std::nullopt;
  } else if (IsLoopbackAudioDeviceId(device_id)) {
    // Loopback records what an output plays, so the render default is taken although the requested
    // flow is capture.
    if (!platform::AudioSucceeded(enumerator->endpoints->GetDefault(AudioFlow::kRender, role, &id)))
      return std::nullopt;
  } else {
    id = std::string(device_id);
  }
  std::optional<AudioEndpointDevice> device = enumerator->endpoints->Find(id);
  // A default endpoint goes through the same check as an explicit id, since it may have
  // disappeared or been disabled since it was resolved.
  if (!device || !IsActive(*device, *enumerator)) return std::nullopt;
  return device;
}

std::string GetEndpointIdText(const AudioEndpointDevice& device) { return device.id; }

std::string GetControllerIdText(const AudioEndpointDevice& device, const AudioDeviceEnumerator&) {
  return device.controller_id;
}

namespace {
// A device that cannot be resolved becomes an empty string, which the four getters below pass on
// to their callers.
std::string EndpointIdOf(std::string_view id, AudioFlow flow, AudioRole role) {
  std::optional<AudioEndpointDevice> device = CreateAudioEndpointDevice(id, flow, role);
  return device ? GetEndpointIdText(*device) : std::string();
}
}  // namespace

std::string GetDefaultInputDeviceId() {
  return EndpointIdOf(kDefaultAudioDeviceId, AudioFlow::kCapture, AudioRole::kConsole);
}
std::string GetDefaultOutputDeviceId() {
  return EndpointIdOf(kDefaultAudioDeviceId, AudioFlow::kRender, AudioRole::kConsole);
}
std::string GetCommunicationsInputDeviceId() {
  // The role selects the communications device here, because CreateAudioEndpointDevice refuses
  // kCommunicationsAudioDeviceId.
  return EndpointIdOf("", AudioFlow::kCapture, AudioRole::kCommunications);
}
std::string GetCommunicationsOutputDeviceId() {
  return EndpointIdOf("", AudioFlow::kRender, AudioRole::kCommunications);
}

// Finds the output on the same hardware by comparing controller ids: the input's id is read first,
// then the active render endpoints are searched for an equal one. Every failure on the way gives
// an empty string.
std::string GetMatchingOutputDeviceId(std::string_view input_device_id) {
  // Returned as it is, since the lookup below would refuse this id.
  if (input_device_id == kCommunicationsAudioDeviceId) return std::string(input_device_id);
  std::optional<AudioEndpointDevice> input =
      CreateAudioEndpointDevice(input_device_id, AudioFlow::kCapture, AudioRole::kConsole);
  if (!input) return {};
  std::optional<AudioDeviceEnumerator> enumerator = CreateDeviceEnumerator();
  if (!enumerator) return {};
  const std::string controller = GetControllerIdText(*input, *enumerator);
  // Without this, an input that has no controller id would match any output that also lacks one.
  if (controller.empty()) return {};
  std::vector<std::string> ids;
  if (!platform::AudioSucceeded(enumerator->endpoints->Enumerate(AudioFlow::kRender, kAudioEndpointActive, &ids)))
    return {};
  for (const std::string& id : ids) {
    std::optional<AudioEndpointDevice> output = enumerator->endpoints->Find(id);
    // If a controller has several active outputs, the first in enumeration order wins. Endpoints
    // that vanished after the listing are passed over.
    if (output && GetControllerIdText(*output, *enumerator) == controller) return GetEndpointIdText(*output);
  }
  return {};
}

ChannelLayout ChannelLayoutFromMask(uint32_t mask) {
  for (const MaskLayout& entry : kMaskLayouts)
    if (entry.mask == mask) return entry.layout;
  // Mask 0 and unlisted combinations end here; GetPreferredAudioParameters then falls back to the
  // channel count.
  return ChannelLayout::kUnsupported;
}

// Resolves the device, activates a client on it, and combines the client's mix format with a
// buffer size and a channel layout. *out is written only on success, so after a failure it still
// holds the caller's old value.
AudioStatus GetPreferredAudioParameters(std::string_view device_id, bool is_output, AudioStreamParameters* out) {
  const bool loopback = IsLoopbackAudioDeviceId(device_id);
  if (loopback && is_output) {
    LOG(WARNING) << "Loopback devices have no output parameters";
    return AudioStatus::kFailed;
  }
  const AudioFlow flow = is_output ? AudioFlow::kRender : AudioFlow::kCapture;
  std::optional<AudioEndpointDevice> device;
  // A loopback stream takes the format of the default output it records. The default id is passed
  // because CreateAudioEndpointDevice refuses a loopback id with render flow.
  if (loopback) device = CreateAudioEndpointDevice(kDefaultAudioDeviceId, AudioFlow::kRender, AudioRole::kConsole);
  else if (device_id == kCommunicationsAudioDeviceId)
    device = CreateAudioEndpointDevice(kDefaultAudioDeviceId, flow, AudioRole::kCommunications);
  else device = CreateAudioEndpointDevice(device_id, flow, AudioRole::kConsole);
  if (!device) return AudioStatus::kFailed;
  std::unique_ptr<platform::AudioStreamClient> client;
  if (!platform::AudioSucceeded(Endpoints()->Activate(device->id, &client)) || !client) return AudioStatus::kFailed;
  AudioWaveFormat mix;
  if (AudioStatus status = client->GetMixFormat(&mix); !platform::AudioSucceeded(status)) return status;

  int frames_per_buffer = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  platform::AudioEndpointInfo::EnginePeriod engine;
  // If the feature is on but the endpoint does not answer, the device period below is used just as
  // when it is off.
  if (base::FeatureList::IsEnabled(kAudioEnginePeriodFeature) &&
      platform::AudioSucceeded(client->GetSharedModeEnginePeriod(&engine))) {
    frames_per_buffer = static_cast<int>(engine.default_frames);
    minimum = static_cast<int32_t>(engine.minimum_frames);
    maximum = static_cast<int32_t>(engine.maximum_frames);
  } else {
    int64_t period_100ns = 0;
    if (AudioStatus status = client->GetDevicePeriod(&period_100ns, nullptr); !platform::AudioSucceeded(status))
      return status;
    // Converts units of 100 ns to microseconds, rounding to nearest. A period of 101,587 gives
    // 10,159 us, and at 44,100 Hz that is 448.01 frames, rounded to 448.
    const double period_us_double = static_cast<double>(period_100ns) * 0.1 + 0.5;
    const int64_t period_us = period_us_double >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                                                         : static_cast<int64_t>(period_us_double);
    frames_per_buffer = static_cast<int>(static_cast<double>(period_us) / 1e6 * mix.samples_per_sec + 0.5);
  }

  ChannelLayout layout = ChannelLayout::kUnsupported;
  // The mask is read only if the format is extensible and its extra part has at least the 22 bytes
  // that include the mask.
  if (mix.format_tag == platform::kWaveFormatExtensible && mix.cb_size >= 22)
    layout = ChannelLayoutFromMask(mix.channel_mask);
  // Reached for plain formats and also for extensible ones whose mask is not in the table.
  if (layout == ChannelLayout::kUnsupported) layout = GuessChannelLayout(mix.channels);
  // A discrete layout has no count of its own, so an output keeps the mix format's channels and an
  // input gets 2.
  const int channels = layout == ChannelLayout::kDiscrete ? (is_output ? mix.channels : 2)
                                                           : ChannelLayoutChannelCount(layout);
  AudioStreamParameters params(AudioStreamFormat::kLowLatencyPcm, layout, static_cast<int>(mix.samples_per_sec),
                               frames_per_buffer, AudioHardwareCapabilities{minimum, maximum, 0, false});
  // Set explicitly so that a discrete layout carries the count chosen above.
  params.channels = channels;
  // Inputs with several channels are offered as stereo: a kQuad microphone array becomes two
  // channels with the same rate, buffer size and limits. Mono and discrete inputs stay as they
  // are.
  if (!is_output && params.IsValid() && params.channels != 1 && layout != ChannelLayout::kDiscrete) {
    params = AudioStreamParameters(params.format, ChannelLayout::kStereo, params.sample_rate,
                                   params.frames_per_buffer, params.hardware_capabilities);
  }
  *out = params;
  return AudioStatus::kOk;
}

// Builds the hardware part of a display name. USB\VID_12AB&PID_34CD gives " (12ab:34cd)": the
// vendor digits are at 8 to 11, the marker at 12 to 16 and the product digits at 17 to 20.
std::string DeviceNameSuffix(std::string_view controller_id) {
  const std::string_view usb = kUsbPrefix;
  // 21 characters are the least that hold both numbers. The size test comes first because substr
  // throws when its start lies past the end.
  if (controller_id.size() >= 21 && controller_id.substr(0, usb.size()) == usb &&
      controller_id.substr(12, 5) == kUsbProductMarker) {
    return " (" + LowerAscii(controller_id.substr(8, 4)) + ":" + LowerAscii(controller_id.substr(17, 4)) + ")";
  }
  const std::string_view le = kBluetoothLowEnergyPrefix;
  const std::string_view classic = kBluetoothPrefix;
  // Either Bluetooth prefix gives the same suffix; other controllers, including an empty id, get
  // none.
  if ((controller_id.size() >= le.size() && controller_id.substr(0, le.size()) == le) ||
      (controller_id.size() >= classic.size() && controller_id.substr(0, classic.size()) == classic))
    return kBluetoothSuffix;
  return {};
}

// Appends to the list without clearing it. Both failure returns come before the first append, so
// false leaves the list untouched, while true may also mean that no device is active.
bool GetAudioDeviceNames(AudioFlow flow, std::vector<AudioDeviceEntry>* list) {
  const AudioStatus status = Endpoints()->CreateEnumerator();
  if (!platform::AudioSucceeded(status)) {
    LOG(WARNING) << "No audio enumerator: 0x" << std::hex << static_cast<int>(status);
    return false;
  }
  AudioDeviceEnumerator enumerator{Endpoints()};
  std::vector<std::string> ids;
  if (!platform::AudioSucceeded(enumerator.endpoints->Enumerate(flow, kAudioEndpointActive, &ids))) return false;
  for (const std::string& id : ids) {
    std::optional<AudioEndpointDevice> device = enumerator.endpoints->Find(id);
    if (!device) continue;  // gone meanwhile: skipped
    AudioDeviceEntry entry;
    entry.device_id = GetEndpointIdText(*device);
    // An endpoint without a name is still listed, with only the suffix, if there is one, as its
    // display name.
    if (device->name) entry.display_name = *device->name;
    entry.display_name += DeviceNameSuffix(GetControllerIdText(*device, enumerator));
    list->push_back(std::move(entry));
  }
  return true;
}

std::string HresultToText(AudioStatus status) {
  char code[48];
  // snprintf cuts an overlong status name to fit the buffer, while the message is added outside it
  // and stays whole. The temporary string lives until the call ends, so its c_str() remains valid.
  std::snprintf(code, sizeof(code), " (status %d, %s)", static_cast<int>(status),
                std::string(platform::AudioStatusName(status)).c_str());
  return std::string(platform::AudioStatusMessage(status)) + code;
}

std::string WaveFormatToText(const AudioWaveFormat& format) {
  // Tags not listed below print as "other", with their number still shown in the tag= field.
  const char* tag = "other";
  switch (format.format_tag) {
    case 0: tag = "unknown"; break;
    case platform::kWaveFormatPcm: tag = "pcm"; break;
    case platform::kWaveFormatFloat: tag = "float"; break;
    case platform::kWaveFormatExtensible: tag = "extensible"; break;
  }
  char line[256];
  std::snprintf(line, sizeof(line),
                "%s: tag=%u channels=%u rate=%u bytes/s=%u block=%u bits=%u cb=%u", tag, format.format_tag,
                format.channels, format.samples_per_sec, format.avg_bytes_per_sec, format.block_align,
                format.bits_per_sample, format.cb_size);
  std::string text = line;
  // The valid bits, mask and sub-format are printed only when the format is large enough to
  // contain them.
  if (format.format_tag == platform::kWaveFormatExtensible && format.cb_size >= 22) {
    text += " valid=" + std::to_string(format.valid_bits_per_sample) + " mask=";
    std::string speakers;
    // Names the low 18 bits: mask 0x3 prints as "FL | FR (0x3)". Higher bits have no name and show
    // only in the hex value, so a mask made up of those alone prints "no speaker".
    for (int bit = 0; bit < 18; ++bit) {
      if (!(format.channel_mask & (1u << bit))) continue;
      if (!speakers.empty()) speakers += " | ";
      speakers += kSpeakerNames[bit];
    }
    if (speakers.empty()) {
      text += "no speaker";
    } else {
      char value[16];
      std::snprintf(value, sizeof(value), "0x%X", format.channel_mask);
      text += speakers + " (" + value + ")";
    }
    text += format.sub_format == platform::AudioSubFormat::kPcm     ? " sub=pcm"
            : format.sub_format == platform::AudioSubFormat::kFloat ? " sub=float"
                                                                    : " sub=other";
  }
  return text;
}

}  // namespace media
