// Which transceiver owns each audio or video section of an applied description (one section per
// transceiver), the channel of that transceiver, the data-channel transport of the data section,
// and the rule that a new description keeps the sections of an earlier one in place.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "rtc/offer_answer/header_extension_vocabulary.h"
#include "rtc/peer_connection/rtp_transceiver.h"
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/transport/media_section_channel.h"
#include "tracing/client/trace_event.h"

namespace rtc {

// Ties an applied description's sections to the objects that carry them. For an audio or video
// section, a transceiver is found by mid, then by index for a local description, or by reuse or
// creation for a remote one; the sender's simulcast layers are then brought into line, and the mid
// and index are written last. Channel setup works on the transceiver that results, building its
// channel on the worker thread and attaching it to a transport on the network thread. The data
// section has no transceiver and goes to the connection's data-channel transport. Failures come
// back as error values, and steps already taken are not undone here.
RtcValueOrError<std::shared_ptr<TransceiverProxy>> SessionDescriptionHandler::AssociateTransceiverWithSection(
    ContentSource source, SdpType type, size_t index, const MediaSectionEntry& entry,
    const MediaSectionEntry* old_local_entry) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::AssociateTransceiverWithSection");
  TransceiverRegistry* registry = connection_->transceivers();
  if (!registry || !entry.description) {
    return MakeRtcError(RtcErrorType::kBadArgument, "The media section " + entry.name + " cannot take a transceiver.");
  }
  const MediaSectionDescription& section = *entry.description;
  std::shared_ptr<TransceiverProxy> transceiver = registry->FindTransceiverByMid(entry.name);
  bool simulcast_refused = false;

  if (source == ContentSource::kLocal) {
    if (!transceiver) transceiver = registry->FindTransceiverByMlineIndex(index);
    if (!transceiver) {
      return MakeRtcError(RtcErrorType::kBadArgument, "Transceiver not found for the local media section.");
    }
  } else {
    // Reuse needs a remote section whose direction includes receiving, since the candidate was
    // made to send a track. A section with simulcast skips reuse, because its encodings are given
    // to the sender at creation below.
    if (!transceiver && HasReceive(FromMediaDirection(section.direction)) && section.simulcast.empty()) {
      transceiver = FindReusableTransceiver(section.type());
    }
    if (!transceiver) {
      LOG(INFO) << "Adding " << MediaTypeName(section.type()) << " transceiver for MID=" << entry.name
                << " at i=" << index << " in response to the remote description.";
      std::vector<SendEncoding> encodings;
      // The remote side's receive layers are what this side sends, so they become the new sender's
      // encodings. Each group lists alternatives and only its first is used: groups [a, b] and
      // [paused c] give two encodings, a active and c inactive.
      for (const std::vector<SimulcastLayer>& group : section.simulcast.receive_layers) {
        if (group.empty()) continue;
        SendEncoding encoding;
        encoding.rid = group.front().rid;
        encoding.active = !group.front().is_paused;
        encodings.push_back(std::move(encoding));
      }
      // The first stream id names the receiver, so it matches what the remote side signalled; a
      // section without streams gets a random id.
      const std::string receiver_id = section.streams.empty() ? NewRandomId() : section.streams.front().id;
      std::shared_ptr<SenderProxy> sender = registry->CreateSender(section.type(), NewRandomId(), nullptr, {}, encodings);
      std::shared_ptr<ReceiverProxy> receiver = registry->CreateReceiver(section.type(), receiver_id);
      transceiver = registry->CreateAndAddTransceiver(std::move(sender), std::move(receiver));
      // The sender was created with a null track, so the new transceiver starts out only
      // receiving.
      transceiver->internal()->set_direction(TransceiverDirection::kRecvOnly);
      if (type == SdpType::kOffer) registry->SavedStateOf(transceiver).MarkNewlyCreated();
    }
    // A local offer with simulcast that the answer or a new offer does not take up: only the
    // first layer stays, and the section's layers below do not turn the others on again.
    if (old_local_entry && old_local_entry->description && !old_local_entry->description->simulcast.empty()) {
      const EncryptionFilter filter = connection_->crypto_options().encrypt_rtp_header_extensions
                                          ? EncryptionFilter::kPreferEncrypted
                                          : EncryptionFilter::kDiscardEncrypted;
      // Layers are told apart by the RID header extension, so simulcast counts as accepted only if
      // the section keeps both its layers and that extension. The filter decides whether an
      // encrypted form of the extension may count.
      const bool rid_negotiated = FindHeaderExtensionByUri(section.rtp_header_extensions, kRidUri, filter) != nullptr;
      if (section.simulcast.empty() || !rid_negotiated) {
        simulcast_refused = true;
        RtpSender* sender = transceiver->internal()->sender() ? transceiver->internal()->sender()->internal() : nullptr;
        const std::vector<SendEncoding> encodings = sender ? sender->GetParameters().encodings : std::vector<SendEncoding>();
        if (encodings.size() > 1) {
          std::vector<std::string> rids;
          // Starting at 1 spares the first encoding: with q, h and f, only h and f are disabled.
          for (size_t i = 1; i < encodings.size(); ++i) rids.push_back(encodings[i].rid);
          RtcErrorRecord disabled = sender->DisableEncodingLayers(rids);
          if (!disabled.ok()) {
            LOG(ERROR) << "Failed to remove the rejected simulcast layers.";
            return disabled;
          }
        }
      }
    }
  }

  RtpTransceiver& inner = *transceiver->internal();
  // Lookup by mid or index ignores the media type, so a mismatch is caught here, before the mid
  // and index are written.
  if (inner.media_type() != section.type()) {
    return MakeRtcError(RtcErrorType::kBadArgument,
                        "The transceiver of the media section " + entry.name + " does not match it on type.");
  }

  if (!section.simulcast.empty() && !simulcast_refused) {
    // Both choices describe what this side sends: its own send layers in a local description, the
    // far side's receive layers in a remote one.
    const SimulcastLayerList& layers =
        source == ContentSource::kLocal ? section.simulcast.send_layers : section.simulcast.receive_layers;
    std::vector<SimulcastLayer> all;
    // Groups are flattened so that an encoding also matches when its rid is an alternative rather
    // than the first of its group.
    for (const std::vector<SimulcastLayer>& group : layers) all.insert(all.end(), group.begin(), group.end());
    RtpSender* sender = inner.sender() ? inner.sender()->internal() : nullptr;
    if (sender) {
      RtpSendParameters parameters = sender->GetParameters();
      std::vector<std::string> to_disable;
      // With encodings a, b and c and layers a and paused b, a becomes active, b inactive, and c,
      // which has no layer, is collected for disabling.
      for (SendEncoding& encoding : parameters.encodings) {
        auto layer = std::find_if(all.begin(), all.end(),
                                  [&](const SimulcastLayer& candidate) { return candidate.rid == encoding.rid; });
        if (layer != all.end()) {
          encoding.active = !layer->is_paused;
        } else {
          to_disable.push_back(encoding.rid);
        }
      }
      RtcErrorRecord applied = sender->SetParameters(parameters);
      if (applied.ok()) applied = sender->DisableEncodingLayers(to_disable);
      if (!applied.ok()) {
        LOG(ERROR) << "Failed to apply the simulcast layers of the description.";
        return applied;
      }
    }
  }

  // The earlier mid and index must be saved before the setters below overwrite them. An offer that
  // leaves both unchanged records nothing, and answers never do.
  if (type == SdpType::kOffer && !(inner.mid() == entry.name && inner.mline_index() == index)) {
    registry->SavedStateOf(transceiver).RecordMediaSection(inner.mid(), inner.mline_index());
  }
  inner.set_mid(entry.name);
  inner.set_mline_index(index);
  return transceiver;
}

// Returns the first match in registry order, or null. The caller then gives it a mid, which keeps
// it from being picked again for a later section of the same description.
std::shared_ptr<TransceiverProxy> SessionDescriptionHandler::FindReusableTransceiver(MediaType kind) const {
  TransceiverRegistry* registry = connection_->transceivers();
  if (!registry) return nullptr;
  const std::vector<std::shared_ptr<TransceiverProxy>> transceivers = registry->transceivers();
  for (const std::shared_ptr<TransceiverProxy>& candidate : transceivers) {
    const RtpTransceiver& inner = *candidate->internal();
    if (inner.media_type() == kind && inner.created_by_add_track() && !inner.mid() && !inner.stopped()) {
      return candidate;
    }
  }
  return nullptr;
}

// Can be called again for the same section: an existing channel is kept, and a rejected section
// drops it and still reports success.
RtcErrorRecord SessionDescriptionHandler::UpdateTransceiverChannel(const std::shared_ptr<TransceiverProxy>& transceiver,
                                                                   const MediaSectionEntry& entry) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::UpdateTransceiverChannel");
  RtpTransceiver& inner = *transceiver->internal();
  if (entry.rejected) {
    if (inner.channel()) inner.ClearChannel();
    return RtcErrorRecord::Ok();
  }
  if (inner.channel()) return RtcErrorRecord::Ok();

  // Our channels take the section's name, the SRTP requirement, their threads and the handler's
  // source ids; they reach their transport through the section-transport callable.
  RtcTaskQueue* worker = connection_->worker_thread();
  RtcTaskQueue* network = connection_->network_thread();
  const MediaType kind = inner.media_type();
  const bool srtp_required = connection_->srtp_required();
  // The call blocks until the worker is done, so capturing locals by reference is sound. Any kind
  // other than audio gets a video channel.
  std::unique_ptr<MediaSectionChannel> channel = BlockingCall(*worker, [&]() -> std::unique_ptr<MediaSectionChannel> {
    if (kind == MediaType::kAudio) {
      return std::make_unique<AudioSectionChannel>(entry.name, srtp_required, worker, network, &channel_ssrcs_);
    }
    return std::make_unique<VideoSectionChannel>(entry.name, srtp_required, worker, network, &channel_ssrcs_);
  });
  std::function<RtpMediaTransport*(std::string_view)> section_transport = MakeSectionTransportCallable();
  RtpMediaTransport* transport = section_transport(entry.name);
  const bool attached = BlockingCall(*network, [&] { return channel->AttachRtpTransport(transport); });
  if (!attached) {
    // The channel is destroyed on the worker thread, where it was built; leaving it to go out of
    // scope would destroy it on the calling thread.
    BlockingCall(*worker, [&] { channel.reset(); });
    return MakeRtcError(RtcErrorType::kInternalFailure, "The channel of " + entry.name + " found no transport.");
  }
  // Ownership passes to the transceiver only after the transport is attached, so a failed attempt
  // leaves it without a channel.
  inner.SetChannel(std::move(channel));
  return RtcErrorRecord::Ok();
}

RtcErrorRecord SessionDescriptionHandler::UpdateDataChannelTransport(ContentSource /*source*/,
                                                                     const MediaSectionEntry& entry) {
  // Rejection is a valid outcome of negotiation: the error goes to the transport being torn down,
  // while the caller gets success.
  if (entry.rejected) {
    const std::string message = "Rejected data channel transport with mid=" + entry.name;
    LOG(INFO) << message;
    RtcErrorRecord error(RtcErrorType::kOperationErrorWithData, message);
    error.set_detail({kDataChannelFailureDetail, 0, false});
    connection_->DestroyDataChannelTransport(std::move(error));
    return RtcErrorRecord::Ok();
  }
  // Set up once per section: making it again would drop the SCTP association.
  if (connection_->data_channel_section_id() == entry.name) return RtcErrorRecord::Ok();
  if (!connection_->SetUpDataChannelTransport(entry.name)) {
    return MakeRtcError(RtcErrorType::kInternalFailure, "Failed to create data channel.");
  }
  return RtcErrorRecord::Ok();
}

}  // namespace rtc
