// Answers to what clients ask the audio system about its devices: the output parameters of a
// device, the output device that belongs to an input device, an input device's information, the
// device lists and yes/no questions. Each answer is computed from the stream manager on the audio
// thread and handed to a reply callback that runs once; yes/no answers are posted back to the
// caller's own task runner.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_SYSTEM_QUERIES_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_SYSTEM_QUERIES_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/task/task_runner.h"
#include "media/audio/audio_device_ids.h"
#include "media/audio/audio_stream_parameters.h"

namespace media {

class AudioStreamManagerBase;

// What a device whose own parameters are not valid is answered with: 10 ms of stereo at 48 kHz.
AudioStreamParameters FallbackOutputParameters();

class AudioSystemQueries {
 public:
  using OutputParametersReply = base::BoundCallback<void(std::optional<AudioStreamParameters>)>;
  using DeviceIdReply = base::BoundCallback<void(std::optional<std::string>)>;
  using InputDeviceInfoReply =
      base::BoundCallback<void(std::optional<AudioStreamParameters>, std::optional<std::string>)>;
  using DeviceDescriptionsReply = base::BoundCallback<void(std::vector<AudioDeviceRecord>)>;

  // A yes/no answer's way back: posted to `runner` at `location`.
  struct BoolReply {
    std::shared_ptr<base::TaskRunner> runner;
    base::SourceLocation location;
    base::BoundCallback<void(bool)> reply;
  };

  explicit AudioSystemQueries(AudioStreamManagerBase* manager) : manager_(manager) {}

  // None when there is no output device at all. "default" (or an empty id) asks for the default
  // output parameters, any other id for that device's.
  std::optional<AudioStreamParameters> ComputeOutputDeviceParameters(const std::string& device_id);
  // None when the input device has no output device of its own (never an empty id).
  std::optional<std::string> ComputeAssociatedOutputDeviceId(const std::string& input_device_id);
  // None when there is no input device, or the device's parameters are not valid.
  std::optional<AudioStreamParameters> ComputeInputDeviceParameters(const std::string& input_device_id);

  // Each reply must be set (the process ends otherwise) and runs once, here.
  void ReplyOutputDeviceParameters(const std::string& device_id, OutputParametersReply reply);
  void ReplyAssociatedOutputDeviceId(const std::string& input_device_id, DeviceIdReply reply);
  void ReplyInputDeviceInfo(const std::string& input_device_id, InputDeviceInfoReply reply);
  void ReplyDeviceDescriptions(bool is_input, DeviceDescriptionsReply reply);
  void ReplyHasInputDevices(BoolReply reply);
  void ReplyHasOutputDevices(BoolReply reply);

  static void PostBoolReply(BoolReply reply, bool value);

 private:
  AudioStreamManagerBase* manager_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_SYSTEM_QUERIES_H_
