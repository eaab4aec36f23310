// What one offer or answer is to contain (the options of the whole description and of each media
// section, in section order), the long-lived factory record that builds them, and the factory's
// codec and section helpers: active sections of the current description, the codec lists an
// offer or answer may use, directions, and the codec-list and header-extension list routines.
#ifndef BRONTILE_RTC_OFFER_ANSWER_OFFER_ANSWER_OPTIONS_H_
#define BRONTILE_RTC_OFFER_ANSWER_OFFER_ANSWER_OPTIONS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rtc/offer_answer/codec_negotiation.h"
#include "rtc/offer_answer/header_extension_negotiation.h"
#include "rtc/offer_answer/transceiver_direction.h"
#include "rtc/sdp/session_description.h"

namespace rtc {

class SendStreamIdSource;
class SendStreamRecords;
class TransportDescriptionFactory;

struct SectionTransportOptions {
  bool ice_restart = false;
  bool prefer_passive_role = false;
  bool reserved = false;
};

struct SectionSender {
  std::string track_id;
  std::vector<std::string> stream_ids;
  std::vector<RidDescription> rids;
  SimulcastLayerList simulcast_layers;
  int32_t legacy_layer_count = 0;
};

struct SectionOptions {
  MediaType type = MediaType::kAudio;
  std::string mid;
  TransceiverDirection direction = TransceiverDirection::kSendRecv;
  bool stopped = false;
  SectionTransportOptions transport_options;
  std::vector<SectionSender> senders;
  std::vector<CodecCapability> codec_preferences;
  std::vector<HeaderExtensionCapability> header_extensions;
};

// Which SDES suites are offered, and the encrypted-header-extension preference.
struct CryptoOptions {
  bool enable_gcm_suites = false;
  bool enable_aes128_sha1_32 = false;
  bool enable_aes128_sha1_80 = true;
  bool enable_encrypted_header_extensions = false;
};

struct OfferAnswerOptions {
  bool comfort_noise_allowed = true;
  bool rtcp_mux = true;
  bool bundle = true;
  bool extmap_allow_mixed = true;
  bool raw_packetization_for_video = false;
  std::string canonical_name;
  CryptoOptions crypto_options;
  std::vector<SectionOptions> sections;
  std::vector<std::pair<std::string, std::string>> pooled_ice_credentials;  // user fragment, password
  bool use_obsolete_sctp_sdp = false;
};

enum class SdesPolicy : int32_t { kDisabled = 0, kEnabled = 1, kRequired = 2 };

// Codec lists of one media kind, by the direction of the section they serve.
struct KindCodecLists {
  CodecList send;
  CodecList receive;
  CodecList send_receive;
  CodecList all;  // kept for the media engine; the routines here do not read it
};

struct OfferAnswerFactory {
  bool unified_mode = true;
  KindCodecLists audio;
  KindCodecLists video;
  SendStreamIdSource* stream_id_source = nullptr;
  bool encrypted_header_extensions = false;
  SdesPolicy sdes_policy = SdesPolicy::kDisabled;
  TransportDescriptionFactory* transport_factory = nullptr;
  // The settings the transport-description factory hands to codec matching; never null.
  const RtcSettingsSource* field_trials = nullptr;

  const RtcSettingsSource& trials() const;
};

// Sections of `current` that are not rejected, whose options at the same place are not stopped
// and carry the section's name; in section order. None without a current description.
std::vector<const MediaSectionEntry*> CollectActiveSections(const SessionDescription* current,
                                                            const OfferAnswerOptions& options);
// Appends a sender; exactly one stream id is an invariant.
void AddSectionSender(SectionOptions& section, std::string_view track_id, const std::vector<std::string>& stream_ids,
                      const std::vector<RidDescription>& rids, const SimulcastLayerList& layers,
                      int32_t legacy_layer_count);

std::vector<MediaSourceDescription> CollectCurrentSendStreams(const std::vector<const MediaSectionEntry*>& active);

struct MediaCodecLists {
  CodecList audio;
  CodecList video;
};
// Codecs an offer may use: those of the active sections keep their payload types, then the
// factory's, in one payload-type space.
MediaCodecLists CollectOfferCodecs(const OfferAnswerFactory& factory,
                                   const std::vector<const MediaSectionEntry*>& active);
// The same for an answer; codecs of the offer that we support come before the rest of ours and
// keep the offer's payload types where they are free.
MediaCodecLists CollectAnswerCodecs(const OfferAnswerFactory& factory,
                                    const std::vector<const MediaSectionEntry*>& active,
                                    const SessionDescription& remote_offer);
// The factory list of a kind for an offered section of that direction.
const CodecList& CodecsForOfferDirection(const KindCodecLists& lists, TransceiverDirection direction);
const CodecList& SupportedAudioCodecsForAnswer(const OfferAnswerFactory& factory, TransceiverDirection offered,
                                               TransceiverDirection answer);
const CodecList& SupportedVideoCodecsForAnswer(const OfferAnswerFactory& factory, TransceiverDirection offered,
                                               TransceiverDirection answer);
// We send when the offer receives and we want to send; we receive when it sends and we want to.
TransceiverDirection NegotiateDirection(TransceiverDirection offered, TransceiverDirection wanted);
bool IsSectionOfType(const MediaSectionEntry* entry, MediaType type);

void StripComfortNoiseCodecs(CodecList& codecs);
// `first`, then the codecs of `second` it lacks, with payload types that do not collide.
CodecList UnionCodecs(MediaType kind, const CodecList& first, const CodecList& second, const RtcSettingsSource& trials);
void SetCodecPacketizationText(SectionCodec& codec, std::string_view packetization);

// Appends every extension of `source` that `target` lacks; an extension seen before in the
// offer (regular or encrypted) keeps the id it had, a new one draws from `pool` (and is dropped
// when the pool is empty).
void MergeHeaderExtensions(const HeaderExtensionList& source, HeaderExtensionList& target,
                           HeaderExtensionList& all_regular, HeaderExtensionList& all_encrypted,
                           HeaderExtensionIdPool& pool);
// Drops version 01 of transport-wide congestion control when version 02 is in the list.
void PruneHeaderExtensions(const OfferAnswerFactory& factory, HeaderExtensionList& extensions);

}  // namespace rtc

#endif  // BRONTILE_RTC_OFFER_ANSWER_OFFER_ANSWER_OPTIONS_H_
