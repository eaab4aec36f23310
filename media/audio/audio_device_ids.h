// Audio device identifiers: the fixed ids of devices the system chooses, the records that carry a
// device's name and ids to clients, their listing and the names they are shown under.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_DEVICE_IDS_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_DEVICE_IDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base {
class TaskRunner;
}

namespace media {

inline constexpr char kDefaultAudioDeviceId[] = "default";
inline constexpr char kCommunicationsAudioDeviceId[] = "communications";
inline constexpr char kLoopbackAudioDeviceId[] = "loopback";
// Loopback capture with the system output muted meanwhile.
inline constexpr char kLoopbackMutedAudioDeviceId[] = "loopbackAndMuted";
// Loopback capture of everything but this application's own output.
inline constexpr char kLoopbackExceptSelfAudioDeviceId[] = "loopbackExceptThisApp";
inline constexpr char kDeviceNameSeparator[] = " - ";
inline constexpr char kHeadsetMarkerText[] = "Hands-Free AG Audio";

struct AudioDeviceEntry {
  std::string display_name;
  std::string device_id;
};

struct AudioDeviceRecord {
  std::string display_name;
  std::string device_id;
  std::string group_id;
  bool operator==(const AudioDeviceRecord&) const = default;
};

// A device chosen elsewhere, addressed instead of an id. All zero means none.
struct AudioSelectionToken {
  uint64_t high = 0;
  uint64_t low = 0;
  bool empty() const { return high == 0 && low == 0; }
};

bool IsDefaultAudioDeviceId(std::string_view id);
bool IsCommunicationsAudioDeviceId(std::string_view id);
bool IsLoopbackAudioDeviceId(std::string_view id);
bool SelectsDeviceByToken(const AudioSelectionToken& token, std::string_view id);

// The localized label, the separator and the name; the label alone for an empty name.
std::string DefaultDeviceDisplayName(std::string_view actual_name);
std::string CommunicationsDeviceDisplayName(std::string_view actual_name);

// Shortens one family of wireless headset names and labels the default and communications
// entries, in place.
void RenameAudioDeviceRecords(std::vector<AudioDeviceRecord>& records);

// What the stream manager answers while its devices are listed.
struct AudioDeviceQueries {
  std::function<void(std::vector<AudioDeviceEntry>&)> list_devices;
  std::function<std::string()> default_device_id;
  std::function<std::string()> communications_device_id;
  std::function<std::string(const std::string&)> group_id;
};

// Turns the device list into records; the default and communications entries take the names of
// the real devices they stand for. Must run on `audio_task_runner`.
void CollectAudioDeviceRecords(const base::TaskRunner& audio_task_runner,
                               std::vector<AudioDeviceRecord>& out,
                               const AudioDeviceQueries& queries);

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_DEVICE_IDS_H_
