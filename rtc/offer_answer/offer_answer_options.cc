/*
 * Gathers what an offer or answer is put together from: the sections still in use, their streams,
 * the codecs of each kind, the direction and the header extension ids. CollectActiveSections picks
 * the sections of the current description that live on, and its result feeds the stream and codec
 * collectors. Both codec collectors merge those sections first and only then the factory's or the
 * offer's codecs, so payload types already in use are reserved before new ones come in. One
 * payload type tracker spans audio and video within a call. The section pointers and the codec
 * lists returned by reference point into the description and the factory, which must outlive them.
 */
#include "rtc/offer_answer/offer_answer_options.h"

#include <algorithm>

#include "base/logging.h"

namespace rtc {
namespace {

// A static object, because trials() hands out a reference that must stay valid after the call.
const MapSettingsSource& EmptySettings() {
  static const MapSettingsSource empty;
  return empty;
}

// Adds the codecs of `section` that `list` lacks, keeping their payload types in `tracker`.
void MergeCodecsOfSection(MediaType kind, const CodecList& section_codecs, CodecList& list,
                          PayloadTypeTracker& tracker, const RtcSettingsSource& trials) {
  for (const SectionCodec& codec : section_codecs) {
    if (HasMatchingCodec(kind, section_codecs, list, codec, trials)) continue;
    // The tracker is shared with the other kind, so a video codec with payload type 96 is also
    // dropped when an audio codec already holds 96.
    if (tracker.IsUsed(codec.payload_type)) {
      // Two sections of one bundle may not give one payload type to two codecs; the later one
      // cannot be kept as it was.
      LOG(WARNING) << "Payload type " << codec.payload_type << " of " << codec.name << " is taken";
      continue;
    }
    tracker.Reserve(codec.payload_type);
    list.push_back(codec);
  }
}

// Merging a codec list a second time adds nothing: each of its codecs then either matches one in
// the list or has its payload type taken (by itself, if it went in the first time). Sections
// mostly repeat the list of the section before them of their kind, so such a list is skipped.
void MergeActiveSections(const std::vector<const MediaSectionEntry*>& active, MediaCodecLists& lists,
                         PayloadTypeTracker& tracker, const RtcSettingsSource& trials) {
  const CodecList* last_audio = nullptr;
  const CodecList* last_video = nullptr;
  for (const MediaSectionEntry* entry : active) {
    const bool audio = IsSectionOfType(entry, MediaType::kAudio);
    if (!audio && !IsSectionOfType(entry, MediaType::kVideo)) continue;
    const CodecList& codecs = entry->description->codecs;
    // A reference to the pointer, so that the assignment at the end of the loop updates the right
    // kind's entry. Audio and video are remembered apart, and a video section between two equal
    // audio sections does not defeat the skip.
    const CodecList*& last = audio ? last_audio : last_video;
    if (last && *last == codecs) continue;
    MergeCodecsOfSection(audio ? MediaType::kAudio : MediaType::kVideo, codecs, audio ? lists.audio : lists.video,
                         tracker, trials);
    last = &codecs;
  }
}

// The order of the result is the send-receive codecs, then those found only in the send list, then
// those found only in the receive list.
CodecList AllCodecs(MediaType kind, const KindCodecLists& lists, const RtcSettingsSource& trials) {
  return UnionCodecs(kind, lists.send_receive, UnionCodecs(kind, lists.send, lists.receive, trials), trials);
}

}  // namespace

const RtcSettingsSource& OfferAnswerFactory::trials() const { return field_trials ? *field_trials : EmptySettings(); }

// Sections are paired by index, not looked up by mid: a slot reused under another mid does not
// count as active. Without a current description the result is empty.
std::vector<const MediaSectionEntry*> CollectActiveSections(const SessionDescription* current,
                                                            const OfferAnswerOptions& options) {
  std::vector<const MediaSectionEntry*> active;
  if (!current) return active;
  // The options may add sections but not leave any out. With two current sections and three
  // options, the third is new and is not looked at here; with one option the loop would read past
  // its end.
  CHECK(options.sections.size() >= current->contents().size());
  for (size_t i = 0; i < current->contents().size(); ++i) {
    const MediaSectionEntry& entry = current->contents()[i];
    if (!entry.rejected && !options.sections[i].stopped && entry.name == options.sections[i].mid) {
      active.push_back(&entry);
    }
  }
  return active;
}

void AddSectionSender(SectionOptions& section, std::string_view track_id, const std::vector<std::string>& stream_ids,
                      const std::vector<RidDescription>& rids, const SimulcastLayerList& layers,
                      int32_t legacy_layer_count) {
  // Checked before the sender is stored; none or several stream ids fail the check.
  CHECK(stream_ids.size() == 1) << "a sender carries exactly one stream id";
  section.senders.push_back({std::string(track_id), stream_ids, rids, layers, legacy_layer_count});
}

std::vector<MediaSourceDescription> CollectCurrentSendStreams(const std::vector<const MediaSectionEntry*>& active) {
  std::vector<MediaSourceDescription> streams;
  for (const MediaSectionEntry* entry : active) {
    // Active sections are not checked for a description when collected, so one without it is
    // passed over here.
    if (!entry->description) continue;
    streams.insert(streams.end(), entry->description->streams.begin(), entry->description->streams.end());
  }
  return streams;
}

MediaCodecLists CollectOfferCodecs(const OfferAnswerFactory& factory,
                                   const std::vector<const MediaSectionEntry*>& active) {
  const RtcSettingsSource& trials = factory.trials();
  MediaCodecLists lists;
  PayloadTypeTracker tracker;
  // Must come before the factory's codecs: it fills the tracker with the payload types in use, and
  // the merges below work around them.
  MergeActiveSections(active, lists, tracker, trials);
  MergeCodecs(MediaType::kAudio, AllCodecs(MediaType::kAudio, factory.audio, trials), lists.audio, tracker, trials);
  MergeCodecs(MediaType::kVideo, AllCodecs(MediaType::kVideo, factory.video, trials), lists.video, tracker, trials);
  return lists;
}

MediaCodecLists CollectAnswerCodecs(const OfferAnswerFactory& factory,
                                    const std::vector<const MediaSectionEntry*>& active,
                                    const SessionDescription& remote_offer) {
  const RtcSettingsSource& trials = factory.trials();
  MediaCodecLists lists;
  PayloadTypeTracker tracker;
  MergeActiveSections(active, lists, tracker, trials);
  // The offered codecs we support at all, one of each.
  CodecList all_audio = AllCodecs(MediaType::kAudio, factory.audio, trials);
  CodecList all_video = AllCodecs(MediaType::kVideo, factory.video, trials);
  // What is stored here is the offerer's entry, not ours, so its payload type is the one carried
  // into the merge. A codec offered in two audio sections is added once, at its first place in the
  // offer.
  CodecList offered_audio, offered_video;
  for (const MediaSectionEntry& entry : remote_offer.contents()) {
    bool audio = IsSectionOfType(&entry, MediaType::kAudio);
    if (!audio && !IsSectionOfType(&entry, MediaType::kVideo)) continue;
    MediaType kind = audio ? MediaType::kAudio : MediaType::kVideo;
    CodecList& filtered = audio ? offered_audio : offered_video;
    const CodecList& ours = audio ? all_audio : all_video;
    const CodecList& codecs = entry.description->codecs;
    for (const SectionCodec& codec : codecs) {
      if (!HasMatchingCodec(kind, codecs, filtered, codec, trials) &&
          HasMatchingCodec(kind, codecs, ours, codec, trials)) {
        filtered.push_back(codec);
      }
    }
  }
  // Comes after the active sections, whose codecs and payload types therefore take precedence over
  // those of the new offer.
  MergeCodecs(MediaType::kAudio, offered_audio, lists.audio, tracker, trials);
  MergeCodecs(MediaType::kVideo, offered_video, lists.video, tracker, trials);
  return lists;
}

const CodecList& CodecsForOfferDirection(const KindCodecLists& lists, TransceiverDirection direction) {
  switch (direction) {
    case TransceiverDirection::kSendOnly:
      return lists.send;
    case TransceiverDirection::kRecvOnly:
      return lists.receive;
    case TransceiverDirection::kSendRecv:
    // Directions that send nothing still get a list, the same one as for sending and receiving.
    case TransceiverDirection::kInactive:
    case TransceiverDirection::kStopped:
      return lists.send_receive;
  }
  LOG(FATAL) << "direction out of range: " << static_cast<int32_t>(direction);
  return lists.send_receive;
}

namespace {
// A one-way answer picks its list by itself; the offered direction counts only for send-receive
// and inactive. An offer to send only, answered as inactive, is reversed to receive only and
// yields the receive list. A stopped answer has no list and ends in the fatal log.
const CodecList& CodecsForAnswer(const KindCodecLists& lists, TransceiverDirection offered,
                                 TransceiverDirection answer) {
  switch (answer) {
    case TransceiverDirection::kSendRecv:
    case TransceiverDirection::kInactive:
      // What the offerer can do with us: our lists for the reverse of its direction.
      return CodecsForOfferDirection(lists, ReverseDirection(offered));
    case TransceiverDirection::kSendOnly:
      return lists.send;
    case TransceiverDirection::kRecvOnly:
      return lists.receive;
    case TransceiverDirection::kStopped:
      break;
  }
  LOG(FATAL) << "no codecs for an answer of direction " << static_cast<int32_t>(answer);
  return lists.send_receive;
}
}  // namespace

const CodecList& SupportedAudioCodecsForAnswer(const OfferAnswerFactory& factory, TransceiverDirection offered,
                                               TransceiverDirection answer) {
  return CodecsForAnswer(factory.audio, offered, answer);
}

const CodecList& SupportedVideoCodecsForAnswer(const OfferAnswerFactory& factory, TransceiverDirection offered,
                                               TransceiverDirection answer) {
  return CodecsForAnswer(factory.video, offered, answer);
}

// The result is seen from the answering side: we send only if the offerer receives, and receive
// only if it sends. Send-only offered and send-receive wanted gives send = false, receive = true,
// hence receive only.
TransceiverDirection NegotiateDirection(TransceiverDirection offered, TransceiverDirection wanted) {
  return DirectionFromSendAndReceive(HasReceive(offered) && HasSend(wanted), HasSend(offered) && HasReceive(wanted));
}

// Accepts a null entry and an entry without a description, both giving false. Callers rely on
// this: after a true result they dereference the description without another check.
bool IsSectionOfType(const MediaSectionEntry* entry, MediaType type) {
  return entry && entry->description && entry->description->type() == type;
}

void StripComfortNoiseCodecs(CodecList& codecs) {
  std::erase_if(codecs, [](const SectionCodec& codec) { return IsComfortNoiseCodec(codec); });
}

// Codecs of the first list are all kept as they are, and their payload types are reserved before
// the second list is merged. The tracker is local, so the reservations say nothing about the rest
// of the session.
CodecList UnionCodecs(MediaType kind, const CodecList& first, const CodecList& second, const RtcSettingsSource& trials) {
  CodecList result = first;
  PayloadTypeTracker tracker;
  for (const SectionCodec& codec : result) tracker.Reserve(codec.payload_type);
  MergeCodecs(kind, second, result, tracker, trials);
  return result;
}

void SetCodecPacketizationText(SectionCodec& codec, std::string_view packetization) {
  codec.packetization = std::string(packetization);
}

// Call it for audio and video with the same seen lists and pool; that is what gives one URI the
// same id in both. If audio took a URI with id 4 and video brings it with id 7, the video entry
// becomes 4 and the pool is not asked. Plain and encrypted forms of a URI are tracked apart.
void MergeHeaderExtensions(const HeaderExtensionList& source, HeaderExtensionList& target,
                           HeaderExtensionList& all_regular, HeaderExtensionList& all_encrypted,
                           HeaderExtensionIdPool& pool) {
  for (const HeaderExtensionEntry& given : source) {
    bool present = std::any_of(target.begin(), target.end(), [&](const HeaderExtensionEntry& e) {
      return e.uri == given.uri && e.encrypt == given.encrypt;
    });
    if (present) continue;  // the usual case past the first section of a kind: nothing copied
    HeaderExtensionEntry extension = given;
    HeaderExtensionList& seen = extension.encrypt ? all_encrypted : all_regular;
    const HeaderExtensionEntry* earlier = FindHeaderExtensionByUri(
        seen, extension.uri, extension.encrypt ? EncryptionFilter::kRequireEncrypted : EncryptionFilter::kDiscardEncrypted);
    if (earlier) {
      extension.id = earlier->id;
    } else {
      // An extension for which the pool yields no id is left out. It is recorded as seen only
      // after this call, since the stored copy must hold the final id.
      if (!pool.FindAndSetIdUsed(extension)) continue;
      seen.push_back(extension);
    }
    target.push_back(std::move(extension));
  }
}

// The two transport-wide congestion control extensions are not kept side by side: when version 02
// is found, each version 01 entry goes, encrypted or not. Without 02 the list stays as it is.
void PruneHeaderExtensions(const OfferAnswerFactory&, HeaderExtensionList& extensions) {
  if (!FindHeaderExtensionByUri(extensions, kTransportWideCc02Uri, EncryptionFilter::kPreferEncrypted)) return;
  std::erase_if(extensions, [](const HeaderExtensionEntry& e) { return e.uri == kTransportWideCc01Uri; });
}

}  // namespace rtc
