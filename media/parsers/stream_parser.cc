/*
 * Adapts a `StreamParserConsumer` object to the separate callbacks that parsers store, with one
 * small lambda per method.
 */
#include "media/parsers/stream_parser.h"

namespace media {

// The bound callbacks hold only the raw pointer and do not own the consumer. `init` is a once
// callback, so running it uses it up; the others may run repeatedly. The results of `OnConfig` and
// `OnNewBuffers` are passed back, so a refusal reaches the parser.
StreamParserCallbacks BindConsumer(StreamParserConsumer* consumer) {
  StreamParserCallbacks callbacks;
  callbacks.init = base::BindOnce(
      [](StreamParserConsumer* c, const ParsedStreamInfo& info) { c->OnInit(info); }, consumer);
  callbacks.config = base::BindRepeating(
      [](StreamParserConsumer* c, std::unique_ptr<MediaTrackList> tracks) {
        return c->OnConfig(std::move(tracks));
      },
      consumer);
  callbacks.new_buffers = base::BindRepeating(
      [](StreamParserConsumer* c, const BufferQueueMap& buffers) {
        return c->OnNewBuffers(buffers);
      },
      consumer);
  callbacks.new_segment =
      base::BindRepeating([](StreamParserConsumer* c) { c->OnNewSegment(); }, consumer);
  callbacks.end_of_segment =
      base::BindRepeating([](StreamParserConsumer* c) { c->OnEndOfSegment(); }, consumer);
  callbacks.encrypted_init_data = base::BindRepeating(
      [](StreamParserConsumer* c, EncryptedInitDataKind kind, const std::vector<uint8_t>& data) {
        c->OnEncryptedInitData(kind, data);
      },
      consumer);
  return callbacks;
}

}  // namespace media
