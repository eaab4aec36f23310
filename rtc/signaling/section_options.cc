// Which media sections a new offer or answer has, in which order, under which mids, and what each
// asks for: one section per transceiver (positions kept, rejected positions recycled), or the
// legacy layout of one audio, one video and one data section shared by every sender of a kind.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "rtc/peer_connection/media_track.h"
#include "rtc/peer_connection/rtp_transceiver.h"
#include "rtc/peer_connection/shared_rtc_context.h"
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/transport/data_channel_hub.h"

namespace rtc {

namespace {

// These names are used only for a section the legacy offer adds itself; one already in the local
// description keeps its id. They equal the names LegacySectionName gives to unnamed remote
// sections.
constexpr std::string_view kLegacyAudioName = "audio";
constexpr std::string_view kLegacyVideoName = "video";
constexpr std::string_view kLegacyDataName = "data";

// Fills only what all kinds of section share. Senders, codec preferences and header extensions
// stay at their defaults for the caller to add.
SectionOptions MakeSectionOptions(MediaType type, std::string mid, TransceiverDirection direction, bool stopped) {
  SectionOptions options;
  options.type = type;
  options.mid = std::move(mid);
  options.direction = direction;
  options.stopped = stopped;
  return options;
}

// A rejected section is still put in the list, because its place must be held for the sections
// after it to keep their index.
SectionOptions RejectedSectionOptions(MediaType type, std::string mid) {
  return MakeSectionOptions(type, std::move(mid), TransceiverDirection::kInactive, true);
}

SectionOptions ActiveDataSectionOptions(std::string mid) {
  return MakeSectionOptions(MediaType::kData, std::move(mid), TransceiverDirection::kSendRecv, false);
}

// The pointer refers into the description and is valid only while that description lives
// unchanged. Null stands for both a missing description and one without a session part.
const std::vector<MediaSectionEntry>* SectionsOf(const TypedSessionDescription* description) {
  return description && description->description() ? &description->description()->contents() : nullptr;
}

// Null past the end lets the offer builder walk four descriptions of different lengths with one
// index.
const MediaSectionEntry* SectionAt(const std::vector<MediaSectionEntry>* sections, size_t index) {
  return sections && index < sections->size() ? &(*sections)[index] : nullptr;
}

// Its callers return this at once, so one such section fails the whole offer or answer instead of
// being rejected alone.
RtcErrorRecord DataSectionWithoutTransport(const std::string& mid) {
  // Reached when the data-channel transport of an accepted data section could not be set up.
  return MakeRtcError(RtcErrorType::kBadArgument,
                      "The data section " + mid + " is accepted, but the connection has no data-channel transport.");
}

}  // namespace

// Builds the section of one transceiver for both offers and answers, with its sender listed only
// if it has something to say about sending.
SectionOptions SessionDescriptionHandler::BuildTransceiverSectionOptions(const RtpTransceiver& transceiver,
                                                                         const std::string& mid,
                                                                         bool for_offer) const {
  // An offer already gives up a transceiver that is stopping, while an answer does so only once it
  // has stopped.
  const bool stopped = for_offer ? transceiver.stopping() : transceiver.stopped();
  SectionOptions options = MakeSectionOptions(transceiver.media_type(), mid, transceiver.direction(), stopped);
  // Set before the early returns below, so a section without a sender still carries its codec
  // preferences and header extensions.
  options.codec_preferences = transceiver.codec_preferences();
  options.header_extensions = transceiver.GetHeaderExtensionsToNegotiate();
  // A transceiver that has sent before keeps its sender listed after its direction drops to
  // receive-only or inactive; one that has not sent is listed only while its direction includes
  // sending.
  if (stopped || (!HasSend(transceiver.direction()) && !transceiver.has_ever_been_used_to_send())) return options;
  std::shared_ptr<SenderProxy> proxy = transceiver.sender();
  if (!proxy) return options;
  const RtpSender& sender = *proxy->internal();
  SectionSender added;
  added.track_id = sender.id();
  added.stream_ids = sender.stream_ids();
  // Each encoding with a rid yields a rid entry and a simulcast layer in the same order. Encodings
  // "h" (active) and "l" (inactive) give the rids h and l, and the layer flag is false for h and
  // true for l. Encodings without a rid add nothing.
  for (const SendEncoding& encoding : sender.encodings()) {
    if (encoding.rid.empty()) continue;
    RidDescription rid;
    rid.rid = encoding.rid;
    rid.direction = RidDirection::kSend;
    added.rids.push_back(std::move(rid));
    added.simulcast_layers.push_back({SimulcastLayer{encoding.rid, !encoding.active}});
  }
  // Layers are described either by rids or by a count, not both: with no rids the count is 1,
  // however many encodings there are, and with rids it is 0.
  added.legacy_layer_count = added.rids.empty() ? 1 : 0;
  options.senders.push_back(std::move(added));
  return options;
}

// Works in three passes: the sections that already exist, in place; then transceivers without a
// mid, into freed places or at the end; then a data section if one is wanted. On an error
// `options` may be partly filled and must not be used.
RtcErrorRecord SessionDescriptionHandler::BuildUnifiedOfferOptions(OfferAnswerOptions& options) {
  TransceiverRegistry* registry = connection_->transceivers();
  const std::vector<MediaSectionEntry>* local = SectionsOf(local_description());
  const std::vector<MediaSectionEntry>* remote = SectionsOf(remote_description());
  // The current descriptions are read apart from the latest ones because only a rejection in a
  // current one allows a stopping transceiver's place to be reused.
  const std::vector<MediaSectionEntry>* current_local = SectionsOf(current_local_.get());
  const std::vector<MediaSectionEntry>* current_remote = SectionsOf(current_remote_.get());
  // Indexes of places a new transceiver may take over, lowest first.
  std::deque<size_t> recycled;

  // With two local and three remote sections the walk covers three indexes, so no known position
  // is lost. The reservation only saves reallocations.
  const size_t count = std::max(local ? local->size() : 0, remote ? remote->size() : 0);
  options.sections.reserve(count + (registry ? registry->transceivers().size() : 0));
  for (size_t i = 0; i < count; ++i) {
    const MediaSectionEntry* l = SectionAt(local, i);
    const MediaSectionEntry* r = SectionAt(remote, i);
    const MediaSectionEntry* cl = SectionAt(current_local, i);
    const MediaSectionEntry* cr = SectionAt(current_remote, i);
    const bool had_been_rejected = (cl && cl->rejected) || (cr && cr->rejected);
    // The local section wins when both exist. Since the index is below the larger of the two
    // sizes, the remote one exists whenever the local one does not.
    const MediaSectionEntry& named = l ? *l : *r;
    const std::string& mid = named.name;
    const MediaType type = named.description ? named.description->type() : MediaType::kUnsupported;
    switch (type) {
      case MediaType::kAudio:
      case MediaType::kVideo: {
        std::shared_ptr<TransceiverProxy> proxy = registry ? registry->FindTransceiverByMid(mid) : nullptr;
        // No transceiver owns this mid any more, so the place is rejected now and free for a new
        // transceiver in the next pass.
        if (!proxy) {
          recycled.push_back(i);
          options.sections.push_back(RejectedSectionOptions(type, mid));
        } else if (had_been_rejected && proxy->internal()->stopping()) {
          // Both conditions are needed to free the place. A stopping transceiver whose section is
          // not yet rejected in a current description takes the last branch, where its section is
          // marked stopped but its place is not offered for reuse.
          options.sections.push_back(RejectedSectionOptions(proxy->internal()->media_type(), mid));
          recycled.push_back(i);
        } else {
          options.sections.push_back(BuildTransceiverSectionOptions(*proxy->internal(), mid, true));
          // Keeps the transceiver's recorded index equal to its position in this offer.
          proxy->internal()->set_mline_index(i);
        }
        break;
      }
      case MediaType::kData: {
        // Stays rejected for now and is not put among the recycled places, so no media section
        // takes it; the last pass may turn it back into an active data section.
        if (had_been_rejected) {
          options.sections.push_back(RejectedSectionOptions(MediaType::kData, mid));
          break;
        }
        std::optional<std::string> data_mid = connection_->data_channel_section_id();
        if (!data_mid) return DataSectionWithoutTransport(mid);
        // Only the section whose mid the connection uses for data channels stays active; another
        // data section is rejected in place.
        options.sections.push_back(*data_mid == mid ? ActiveDataSectionOptions(mid)
                                                    : RejectedSectionOptions(MediaType::kData, mid));
        break;
      }
      case MediaType::kUnsupported:
        // Media of an unknown kind cannot be offered, but its place is kept.
        options.sections.push_back(RejectedSectionOptions(MediaType::kUnsupported, mid));
        break;
    }
  }

  // New mids are ones no applied description used; until an offer is applied, every offer made
  // gives its new sections the same ones.
  std::optional<MidGenerator> mids;  // copied only when a new section needs a mid
  // Later calls advance the same copy, so two new sections within one offer do not repeat a mid,
  // while the handler's own generator is left as it was.
  const auto next_mid = [&] {
    if (!mids) mids.emplace(mid_generator_);
    return mids->GenerateString();
  };
  // A connection not set up for media skips this pass, and the freed places go out as rejected
  // sections.
  if (registry && connection_->IsConfiguredForMedia()) {
    // Walks a copy of the list, which holds a reference to each transceiver for the length of the
    // loop.
    const std::vector<std::shared_ptr<TransceiverProxy>> transceivers = registry->transceivers();
    for (const std::shared_ptr<TransceiverProxy>& proxy : transceivers) {
      RtpTransceiver& transceiver = *proxy->internal();
      // A transceiver with a mid is already tied to a section, and a stopping one is not worth a
      // new section.
      if (transceiver.mid() || transceiver.stopping()) continue;
      size_t position;
      if (recycled.empty()) {
        position = options.sections.size();
        options.sections.push_back(BuildTransceiverSectionOptions(transceiver, next_mid(), true));
      } else {
        // With places 1 and 2 of three sections free, the first two new transceivers take 1 and 2
        // and the third is appended at 3.
        position = recycled.front();
        recycled.pop_front();
        // The whole entry is replaced under a new mid, so the old mid is not carried over and the
        // media kind may change, for instance from audio to video.
        options.sections[position] = BuildTransceiverSectionOptions(transceiver, next_mid(), true);
      }
      transceiver.set_mline_index(position);
    }
  }

  DataChannelHub* hub = connection_->data_channel_hub();
  // Data channels are in use but have no section yet. If the connection already has a data section
  // id, the first pass has dealt with its section.
  if (!connection_->data_channel_section_id() && hub && hub->channel_usage() == kDataChannelsInUse) {
    auto stopped_data = std::find_if(options.sections.begin(), options.sections.end(), [](const SectionOptions& s) {
      return s.type == MediaType::kData && s.stopped;
    });
    // The first rejected data section is revived at its own position and under its own mid, which
    // avoids growing the offer; otherwise a new one goes last, after all media.
    if (stopped_data != options.sections.end()) {
      *stopped_data = ActiveDataSectionOptions(stopped_data->mid);
    } else {
      options.sections.push_back(ActiveDataSectionOptions(next_mid()));
    }
  }
  return RtcErrorRecord::Ok();
}

// Produces exactly one entry per remote section, in the offer's order, because an answer must
// match its offer section by section. Hence there is no recycling and no new mid, and the
// transceivers are only read.
RtcErrorRecord SessionDescriptionHandler::BuildUnifiedAnswerOptions(OfferAnswerOptions& options) const {
  TransceiverRegistry* registry = connection_->transceivers();
  const std::vector<MediaSectionEntry>* remote = SectionsOf(remote_description());
  // Without a remote description there is nothing to answer: success, with no sections added.
  if (!remote) return RtcErrorRecord::Ok();
  for (const MediaSectionEntry& entry : *remote) {
    const MediaType type = entry.description ? entry.description->type() : MediaType::kUnsupported;
    switch (type) {
      case MediaType::kAudio:
      case MediaType::kVideo: {
        // A media section is accepted only if a transceiver has its mid; that transceiver may in
        // turn mark it stopped.
        std::shared_ptr<TransceiverProxy> proxy = registry ? registry->FindTransceiverByMid(entry.name) : nullptr;
        options.sections.push_back(proxy ? BuildTransceiverSectionOptions(*proxy->internal(), entry.name, false)
                                         : RejectedSectionOptions(type, entry.name));
        break;
      }
      case MediaType::kData: {
        // Tested before the section id is looked up, so a data section the peer rejected does not
        // need a data-channel transport.
        if (entry.rejected) {
          options.sections.push_back(RejectedSectionOptions(MediaType::kData, entry.name));
          break;
        }
        std::optional<std::string> data_mid = connection_->data_channel_section_id();
        if (!data_mid) return DataSectionWithoutTransport(entry.name);
        options.sections.push_back(*data_mid == entry.name ? ActiveDataSectionOptions(entry.name)
                                                           : RejectedSectionOptions(MediaType::kData, entry.name));
        break;
      }
      case MediaType::kUnsupported:
        options.sections.push_back(RejectedSectionOptions(MediaType::kUnsupported, entry.name));
        break;
    }
  }
  return RtcErrorRecord::Ok();
}

// --- Legacy layout ---------------------------------------------------------------------------

void SessionDescriptionHandler::BuildLegacyOfferOptions(const CreateDescriptionOptions& request,
                                                        OfferAnswerOptions& options) const {
  DataChannelHub* hub = connection_->data_channel_hub();
  const bool want_data = hub && hub->channel_usage() != 0;
  TransceiverRegistry* registry = connection_->transceivers();
  const bool media = connection_->IsConfiguredForMedia() && registry;
  // Without media these all stay false, so both directions come out inactive and any audio or
  // video section of the local description is rejected further down.
  bool send_audio = false, recv_audio = false, offer_audio = false;
  bool send_video = false, recv_video = false, offer_video = false;
  if (media) {
    std::shared_ptr<TransceiverProxy> audio = registry->GetAudioTransceiver();
    std::shared_ptr<TransceiverProxy> video = registry->GetVideoTransceiver();
    send_audio = audio && !audio->internal()->senders().empty();
    send_video = video && !video->internal()->senders().empty();
    // With the option unset (-1) the offer would receive audio, but it adds an audio section only
    // if there is a sender.
    recv_audio = true;
    offer_audio = send_audio;
    // An explicit option can add or remove receiving. With 1 and no sender, a receive-only section
    // is offered; with 0 and a sender, a send-only one; with 0 and no sender, none is added and an
    // existing one goes inactive.
    if (request.offer_to_receive_audio != -1) {
      recv_audio = request.offer_to_receive_audio > 0;
      offer_audio = send_audio || request.offer_to_receive_audio > 0;
    }
    recv_video = true;
    offer_video = send_video;
    if (request.offer_to_receive_video != -1) {
      recv_video = request.offer_to_receive_video > 0;
      offer_video = send_video || request.offer_to_receive_video > 0;
    }
  }
  const TransceiverDirection audio_direction = DirectionFromSendAndReceive(send_audio, recv_audio);
  const TransceiverDirection video_direction = DirectionFromSendAndReceive(send_video, recv_video);
  LegacySectionIndexes indexes;
  // Existing sections come first so that they keep their positions; new ones may only follow them.
  if (const TypedSessionDescription* local = local_description()) {
    BuildLegacySectionOptions(*local, audio_direction, video_direction, indexes, options);
  }
  if (media) {
    const RtcMediaEngine* engine = connection_->context() ? connection_->context()->media_engine() : nullptr;
    if (!indexes.audio && offer_audio) {
      SectionOptions audio =
          MakeSectionOptions(MediaType::kAudio, std::string(kLegacyAudioName), audio_direction, false);
      if (engine) audio.header_extensions = engine->audio_header_extensions();
      // The size before the append is the index the new section gets.
      indexes.audio = options.sections.size();
      options.sections.push_back(std::move(audio));
    }
    if (!indexes.video && offer_video) {
      SectionOptions video =
          MakeSectionOptions(MediaType::kVideo, std::string(kLegacyVideoName), video_direction, false);
      if (engine) video.header_extensions = engine->video_header_extensions();
      indexes.video = options.sections.size();
      options.sections.push_back(std::move(video));
    }
    // The pointers into the list are taken after the media sections are in place, and the data
    // section is appended only once they are no longer used, as growing the vector could
    // invalidate them.
    AddLegacySenderOptions(registry->AllSenders(), indexes.audio ? &options.sections[*indexes.audio] : nullptr,
                           indexes.video ? &options.sections[*indexes.video] : nullptr, request.num_simulcast_layers);
  }
  // A data section the local description already had is kept whatever the usage; this test only
  // governs adding one.
  if (!indexes.data && want_data) options.sections.push_back(ActiveDataSectionOptions(std::string(kLegacyDataName)));
}

// Repeats the local description's sections in order and notes the first of each kind in `indexes`.
// Audio, video, audio gives audio index 0 and video index 1, and the section at 2 is rejected
// because legacy mode has one section per kind.
void SessionDescriptionHandler::BuildLegacySectionOptions(const TypedSessionDescription& local,
                                                          TransceiverDirection audio_direction,
                                                          TransceiverDirection video_direction,
                                                          LegacySectionIndexes& indexes,
                                                          OfferAnswerOptions& options) const {
  const SessionDescription* session = local.description();
  if (!session) return;
  const RtcMediaEngine* engine = connection_->IsConfiguredForMedia() && connection_->context()
                                     ? connection_->context()->media_engine()
                                     : nullptr;
  for (const MediaSectionEntry& entry : session->contents()) {
    const MediaType type = entry.description ? entry.description->type() : MediaType::kUnsupported;
    if (type == MediaType::kAudio || type == MediaType::kVideo) {
      const bool audio = type == MediaType::kAudio;
      std::optional<size_t>& index = audio ? indexes.audio : indexes.video;
      const TransceiverDirection direction = audio ? audio_direction : video_direction;
      if (index) {
        options.sections.push_back(RejectedSectionOptions(type, entry.name));
      } else {
        // Noted even when the section turns out inactive, so the caller does not append a second
        // one of that kind.
        index = options.sections.size();
        options.sections.push_back(
            MakeSectionOptions(type, entry.name, direction, direction == TransceiverDirection::kInactive));
      }
      // Applies to the entry just pushed, a rejected one included.
      if (engine) {
        options.sections.back().header_extensions =
            audio ? engine->audio_header_extensions() : engine->video_header_extensions();
      }
    } else if (type == MediaType::kUnsupported) {
      options.sections.push_back(RejectedSectionOptions(MediaType::kUnsupported, entry.name));
    } else if (indexes.data) {
      options.sections.push_back(RejectedSectionOptions(MediaType::kData, entry.name));
    } else {
      // A data section stays active here without asking whether data channels are still wanted.
      indexes.data = options.sections.size();
      options.sections.push_back(ActiveDataSectionOptions(entry.name));
    }
  }
}

// Hangs all senders of a kind on that kind's one section; a null section means its senders are
// left out.
void SessionDescriptionHandler::AddLegacySenderOptions(const std::vector<std::shared_ptr<SenderProxy>>& senders,
                                                       SectionOptions* audio, SectionOptions* video,
                                                       int32_t layer_count) {
  // Pushed directly rather than through AddSectionSender: a legacy sender made without a stream
  // has no stream id, which that helper treats as a broken invariant.
  for (const std::shared_ptr<SenderProxy>& proxy : senders) {
    const RtpSender& sender = *proxy->internal();
    // Anything that is not audio is treated as video. An audio sender has a layer count of 1,
    // while a video sender gets the count the request asked for, without rids.
    if (sender.media_type() == MediaType::kAudio) {
      if (audio) audio->senders.push_back({sender.id(), sender.stream_ids(), {}, {}, 1});
    } else if (video) {
      video->senders.push_back({sender.id(), sender.stream_ids(), {}, {}, layer_count});
    }
  }
}

RtcErrorRecord SessionDescriptionHandler::BuildLegacyAnswerOptions(const CreateDescriptionOptions& request,
                                                                   OfferAnswerOptions& options) const {
  // The first audio, video and data sections of the offer are answered; later ones of a kind are
  // rejected, as are unsupported ones.
  const std::vector<MediaSectionEntry>* remote = SectionsOf(remote_description());
  if (!remote) return RtcErrorRecord::Ok();
  TransceiverRegistry* registry = connection_->transceivers();
  const bool media = connection_->IsConfiguredForMedia() && registry;
  std::shared_ptr<TransceiverProxy> audio = media ? registry->GetAudioTransceiver() : nullptr;
  std::shared_ptr<TransceiverProxy> video = media ? registry->GetVideoTransceiver() : nullptr;
  const bool send_audio = audio && !audio->internal()->senders().empty();
  const bool send_video = video && !video->internal()->senders().empty();
  // Only an explicit 0 turns receiving off; -1 and 1 both receive. Unlike in the offer, the option
  // cannot add a section.
  const bool recv_audio = media && request.offer_to_receive_audio != 0;
  const bool recv_video = media && request.offer_to_receive_video != 0;
  LegacySectionIndexes indexes;
  for (const MediaSectionEntry& entry : *remote) {
    const MediaType type = entry.description ? entry.description->type() : MediaType::kUnsupported;
    // Without media the test fails and audio and video sections end in the last branch, rejected.
    if ((type == MediaType::kAudio || type == MediaType::kVideo) && media) {
      const bool is_audio = type == MediaType::kAudio;
      std::optional<size_t>& index = is_audio ? indexes.audio : indexes.video;
      // A section the peer rejected does not count as the first of its kind: if the offer's audio
      // section at 0 is rejected and the one at 1 is not, the one at 1 is answered.
      if (index || entry.rejected) {
        options.sections.push_back(RejectedSectionOptions(type, entry.name));
        continue;
      }
      const TransceiverDirection direction = is_audio ? DirectionFromSendAndReceive(send_audio, recv_audio)
                                                      : DirectionFromSendAndReceive(send_video, recv_video);
      index = options.sections.size();
      // Not marked as stopped even when its direction is inactive, whereas
      // BuildLegacySectionOptions rejects an inactive section.
      SectionOptions section = MakeSectionOptions(type, entry.name, direction, false);
      std::shared_ptr<TransceiverProxy> transceiver = is_audio ? audio : video;
      // Extensions come from the transceiver here, not from the media engine as in the offer;
      // without a transceiver the list stays empty.
      if (transceiver) section.header_extensions = transceiver->internal()->GetHeaderExtensionsToNegotiate();
      options.sections.push_back(std::move(section));
    } else if (type == MediaType::kData && !entry.rejected && !indexes.data) {
      indexes.data = options.sections.size();
      options.sections.push_back(ActiveDataSectionOptions(entry.name));
    } else {
      // Takes what is left: unsupported media, rejected or later data sections, and audio and
      // video when there is no media.
      options.sections.push_back(RejectedSectionOptions(type, entry.name));
    }
  }
  // Runs after the loop because senders are attached through pointers into the list, which must
  // not grow any more.
  if (media) {
    AddLegacySenderOptions(registry->AllSenders(), indexes.audio ? &options.sections[*indexes.audio] : nullptr,
                           indexes.video ? &options.sections[*indexes.video] : nullptr, request.num_simulcast_layers);
  }
  return RtcErrorRecord::Ok();
}

// --- The receive fields of a create-offer in unified mode ---------------------------------------

std::vector<std::shared_ptr<TransceiverProxy>> SessionDescriptionHandler::ReceivingTransceiversOfKind(
    MediaType kind) const {
  // The result is a separate list holding its own references, so a caller may change directions
  // while walking it.
  std::vector<std::shared_ptr<TransceiverProxy>> receiving;
  TransceiverRegistry* registry = connection_->transceivers();
  if (!registry) return receiving;
  for (const std::shared_ptr<TransceiverProxy>& proxy : registry->transceivers()) {
    const RtpTransceiver& transceiver = *proxy->internal();
    if (transceiver.media_type() == kind && HasReceive(transceiver.direction())) receiving.push_back(proxy);
  }
  return receiving;
}

// Takes receiving away and leaves sending as it was: send-and-receive becomes send-only, and
// receive-only becomes inactive. No transceiver is removed.
void SessionDescriptionHandler::DropReceiveFromTransceivers(MediaType kind) {
  for (const std::shared_ptr<TransceiverProxy>& proxy : ReceivingTransceiversOfKind(kind)) {
    RtpTransceiver& transceiver = *proxy->internal();
    const TransceiverDirection before = transceiver.direction();
    const TransceiverDirection after = DirectionWithReceive(before, false);
    if (after == before) continue;
    LOG(INFO) << "Changing " << MediaTypeName(kind) << " transceiver (MID=" << transceiver.mid().value_or("<not set>")
              << ") from " << DirectionName(before) << " to " << DirectionName(after)
              << " because of the offer-to-receive option being 0.";
    transceiver.set_direction(after);
  }
}

// Asks for at least one receiver of the kind, so repeated requests with the option at 1 do not add
// another while one is still receiving.
void SessionDescriptionHandler::EnsureReceivingTransceiver(MediaType kind) {
  if (!ReceivingTransceiversOfKind(kind).empty()) return;
  LOG(INFO) << "Adding one receive-only " << MediaTypeName(kind)
            << " transceiver because of the offer-to-receive option being 1.";
  // The addition's outcome is not the request's: a failure leaves the offer as it would be.
  (void)connection_->AddTransceiverOfKind(kind, TransceiverDirection::kRecvOnly, false);
}

// Applies the options to the transceivers themselves, so they shape an offer built afterwards, and
// the changed directions last beyond that offer. For each kind, 0 stops receiving, 1 ensures a
// receiver, -1 leaves things alone and any other value is an error.
RtcErrorRecord SessionDescriptionHandler::HandleLegacyOfferOptions(const CreateDescriptionOptions& options) {
  // Audio is acted on before the video value is looked at, so an error for video does not undo a
  // change already made for audio.
  for (auto [kind, value] : {std::pair{MediaType::kAudio, options.offer_to_receive_audio},
                             std::pair{MediaType::kVideo, options.offer_to_receive_video}}) {
    if (value == 0) {
      DropReceiveFromTransceivers(kind);
    } else if (value == 1) {
      EnsureReceivingTransceiver(kind);
    } else if (value != -1) {
      return MakeRtcError(RtcErrorType::kBadArgument,
                          "The offer-to-receive option of " + std::string(MediaTypeName(kind)) + " is out of range.");
    }
  }
  return RtcErrorRecord::Ok();
}

}  // namespace rtc
