/*
 * Answers device questions by asking the stream manager, then hands the result to the caller's
 * callback. The Compute methods turn the manager's raw answers into a value or nullopt, and the
 * Reply methods wrap them or the manager's own answers. Device replies run before the Reply method
 * returns, whereas yes/no replies go through PostBoolReply as a task on the runner supplied with
 * them.
 */
#include "media/audio/audio_system_queries.h"

#include <utility>

#include "base/logging.h"
#include "media/audio/audio_stream_manager.h"

namespace media {

AudioStreamParameters FallbackOutputParameters() {
  // These values pass IsValid, so an output query that returns parameters at all returns valid
  // ones.
  return AudioStreamParameters(AudioStreamFormat::kLinearPcm, ChannelLayout::kStereo, 48000, 480);
}

std::optional<AudioStreamParameters> AudioSystemQueries::ComputeOutputDeviceParameters(const std::string& device_id) {
  // Asked first, so that nullopt means no output device exists; a device with invalid parameters
  // gets the fallback instead.
  if (!manager_->HasAudioOutputDevices()) return std::nullopt;
  AudioStreamParameters params;
  if (IsDefaultAudioDeviceId(device_id))
    params = manager_->DefaultOutputParameters();
  else
    params = manager_->GetOutputStreamParameters(device_id);
  if (params.IsValid()) return params;
  return FallbackOutputParameters();
}

std::optional<std::string> AudioSystemQueries::ComputeAssociatedOutputDeviceId(const std::string& input_device_id) {
  std::string id = manager_->GetAssociatedOutputDeviceId(input_device_id);
  // The manager's empty string becomes nullopt, so callers need to test only one form of "no
  // device".
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<AudioStreamParameters> AudioSystemQueries::ComputeInputDeviceParameters(
    const std::string& input_device_id) {
  if (!manager_->HasAudioInputDevices()) return std::nullopt;
  AudioStreamParameters params = manager_->GetInputStreamParameters(input_device_id);
  // Unlike the output query, there is no fallback here: invalid input parameters are reported as
  // nullopt.
  if (!params.IsValid()) return std::nullopt;
  return params;
}

void AudioSystemQueries::ReplyOutputDeviceParameters(const std::string& device_id, OutputParametersReply reply) {
  CHECK(!reply.is_null()) << "a query without its reply";
  // The callback is moved to a local and run as an rvalue, which uses it up; it must not be run
  // again.
  OutputParametersReply taken = std::move(reply);
  std::move(taken).Run(ComputeOutputDeviceParameters(device_id));
}

void AudioSystemQueries::ReplyAssociatedOutputDeviceId(const std::string& input_device_id, DeviceIdReply reply) {
  CHECK(!reply.is_null()) << "a query without its reply";
  DeviceIdReply taken = std::move(reply);
  std::move(taken).Run(ComputeAssociatedOutputDeviceId(input_device_id));
}

void AudioSystemQueries::ReplyInputDeviceInfo(const std::string& input_device_id, InputDeviceInfoReply reply) {
  CHECK(!reply.is_null()) << "a query without its reply";
  InputDeviceInfoReply taken = std::move(reply);
  // Both answers are computed before the reply runs, and independently: an input device without an
  // associated output still gets its parameters reported, and the reverse.
  std::optional<std::string> output = ComputeAssociatedOutputDeviceId(input_device_id);
  std::optional<AudioStreamParameters> params = ComputeInputDeviceParameters(input_device_id);
  std::move(taken).Run(std::move(params), std::move(output));
}

void AudioSystemQueries::ReplyDeviceDescriptions(bool is_input, DeviceDescriptionsReply reply) {
  CHECK(!reply.is_null()) << "a query without its reply";
  DeviceDescriptionsReply taken = std::move(reply);
  std::move(taken).Run(manager_->GetAudioDeviceDescriptions(is_input));
}

void AudioSystemQueries::ReplyHasInputDevices(BoolReply reply) {
  PostBoolReply(std::move(reply), manager_->HasAudioInputDevices());
}

void AudioSystemQueries::ReplyHasOutputDevices(BoolReply reply) {
  PostBoolReply(std::move(reply), manager_->HasAudioOutputDevices());
}

void AudioSystemQueries::PostBoolReply(BoolReply reply, bool value) {
  // Both the callback and the runner are required, because without a runner there is nowhere to
  // post the answer.
  CHECK(!reply.reply.is_null() && reply.runner) << "a query without its reply";
  // The local pointer holds the runner for the duration of the PostTask call. Only this member is
  // moved from, so the location and callback are still intact on the next line.
  std::shared_ptr<base::TaskRunner> runner = std::move(reply.runner);
  runner->PostTask(reply.location, base::BindOnce(std::move(reply.reply), value));
}

}  // namespace media
