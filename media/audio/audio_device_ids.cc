/*
 * Sorts audio device ids into kinds and builds the device list with its display names.
 * CollectAudioDeviceRecords runs first and appends records with plain device names;
 * RenameAudioDeviceRecords then shortens some names and puts labels on the default and
 * communications entries. It should run once per record, because a second run would add the label
 * again.
 */
#include "media/audio/audio_device_ids.h"

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "media/base/media_helpers.h"

namespace media {
namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Without an actual name the label stands alone, with no separator trailing it.
std::string Labelled(MediaMessageId id, std::string_view actual_name) {
  std::string name = GetLocalizedStringUtf8(id);
  if (actual_name.empty()) return name;
  name += kDeviceNameSeparator;
  name += actual_name;
  return name;
}

}  // namespace

bool IsDefaultAudioDeviceId(std::string_view id) {
  return id.empty() || id == kDefaultAudioDeviceId;
}

bool IsCommunicationsAudioDeviceId(std::string_view id) {
  return id == kCommunicationsAudioDeviceId;
}

bool IsLoopbackAudioDeviceId(std::string_view id) {
  return id == kLoopbackAudioDeviceId || id == kLoopbackMutedAudioDeviceId ||
         id == kLoopbackExceptSelfAudioDeviceId;
}

// Only an empty id leaves the choice to the token. kDefaultAudioDeviceId doesn't, although
// IsDefaultAudioDeviceId accepts both.
bool SelectsDeviceByToken(const AudioSelectionToken& token, std::string_view id) {
  return !token.empty() && id.empty();
}

std::string DefaultDeviceDisplayName(std::string_view actual_name) {
  return Labelled(MediaMessageId::kDefaultAudioDeviceName, actual_name);
}

std::string CommunicationsDeviceDisplayName(std::string_view actual_name) {
  return Labelled(MediaMessageId::kCommunicationsDeviceName, actual_name);
}

void RenameAudioDeviceRecords(std::vector<AudioDeviceRecord>& records) {
  for (AudioDeviceRecord& record : records) {
    // Read before the name is replaced below, which drops the rest of it. The headset marker wins
    // when both texts occur, and names that aren't replaced ignore the suffix.
    std::string suffix;
    if (Contains(record.display_name, kHeadsetMarkerText)) {
      suffix = std::string(" ") + kHeadsetMarkerText;
    } else if (Contains(record.display_name, "Stereo")) {
      suffix = " Stereo";
    }
    if (Contains(record.display_name, "AirPods")) record.display_name = "AirPods" + suffix;
    if (IsDefaultAudioDeviceId(record.device_id)) {
      record.display_name = DefaultDeviceDisplayName(record.display_name);
    } else if (IsCommunicationsAudioDeviceId(record.device_id)) {
      record.display_name = CommunicationsDeviceDisplayName(record.display_name);
    }
  }
}

void CollectAudioDeviceRecords(const base::TaskRunner& audio_task_runner,
                               std::vector<AudioDeviceRecord>& out,
                               const AudioDeviceQueries& queries) {
  CHECK(audio_task_runner.RunsTasksInCurrentSequence())
      << "audio devices are listed on the audio thread";
  std::vector<AudioDeviceEntry> entries;
  queries.list_devices(entries);
  const std::string default_id = queries.default_device_id();
  const std::string communications_id = queries.communications_device_id();
  std::string default_name;
  std::string communications_name;
  // A separate first pass, because the default entry may be listed before the device it stands
  // for. If the default id is "hw1" and that entry is called "Speakers", the default entry becomes
  // "Speakers" too but keeps its own id. Without a match its name is empty, and renaming leaves
  // just the label.
  for (const AudioDeviceEntry& entry : entries) {
    if (entry.device_id == default_id) default_name = entry.display_name;
    if (entry.device_id == communications_id) communications_name = entry.display_name;
  }
  for (const AudioDeviceEntry& entry : entries) {
    std::string name = entry.display_name;
    if (IsDefaultAudioDeviceId(entry.device_id)) {
      name = default_name;
    } else if (IsCommunicationsAudioDeviceId(entry.device_id)) {
      name = communications_name;
    }
    out.push_back(AudioDeviceRecord{std::move(name), entry.device_id,
                                    queries.group_id(entry.device_id)});
  }
}

}  // namespace media
