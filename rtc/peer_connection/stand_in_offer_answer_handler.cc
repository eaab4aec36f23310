#include "rtc/peer_connection/stand_in_offer_answer_handler.h"

#include "base/logging.h"
#include "rtc/peer_connection/peer_connection_observer.h"
#include "rtc/peer_connection/shared_rtc_context.h"
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/rtc_certificate.h"
#include "rtc/transport/section_transport_controller.h"

namespace rtc {
namespace {

class StandInOfferAnswerHandler final : public OfferAnswerHandler {
 public:
  StandInOfferAnswerHandler(PeerConnectionInternal* connection, ConnectionDependencies& dependencies)
      : connection_(connection),
        cert_generator_(std::move(dependencies.cert_generator)) {}

  void CreateOffer(const CreateDescriptionOptions&, CreateDescriptionCallback done) override {
    done(MakeRtcError(RtcErrorType::kOperationNotSupported, "This offer/answer handler makes no offers"));
  }
  void CreateAnswer(const CreateDescriptionOptions&, CreateDescriptionCallback done) override {
    done(MakeRtcError(RtcErrorType::kOperationNotSupported, "This offer/answer handler makes no answers"));
  }

  void SetLocalDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done) override {
    done(Apply(true, std::move(description)));
  }
  void SetRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                            ApplyDescriptionCallback done) override {
    done(Apply(false, std::move(description)));
  }

  void SetLocalDescription(base::RefPtr<SetDescriptionObserver> observer,
                           std::unique_ptr<TypedSessionDescription> description) override {
    Deliver(std::move(observer), Apply(true, std::move(description)));
  }
  void SetRemoteDescription(base::RefPtr<SetDescriptionObserver> observer,
                            std::unique_ptr<TypedSessionDescription> description) override {
    Deliver(std::move(observer), Apply(false, std::move(description)));
  }
  void Deliver(base::RefPtr<SetDescriptionObserver> observer, RtcErrorRecord result) {
    if (result.ok()) {
      connection_->message_handler()->DeliverSetDescriptionSuccess(std::move(observer));
    } else {
      connection_->message_handler()->DeliverSetDescriptionFailure(std::move(observer), std::move(result));
    }
  }

  void AddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done) override {
    if (!remote_ || !candidate) {
      done(MakeRtcError(RtcErrorType::kWrongState, "A candidate needs a remote description first"));
      return;
    }
    // A closed connection has no transports left to give the candidate to.
    SectionTransportController* controller = connection_->transport_controller();
    if (!controller) {
      done(MakeRtcError(RtcErrorType::kWrongState, "The connection is closed"));
      return;
    }
    const std::string mid = candidate->sdp_mid();
    IceCandidateRecord record = candidate->candidate();
    if (!AddIceCandidateToDescription(remote_->signaling(), candidate.get())) {
      done(MakeRtcError(RtcErrorType::kBadArgument, "The candidate names no section of the remote description"));
      return;
    }
    done(controller->AddPeerCandidates(mid, {record}));
  }
  bool RemoveIceCandidates(const std::vector<IceCandidateRecord>& candidates) override {
    if (remote_) RemoveCandidatesFromDescription(remote_->signaling(), candidates);
    SectionTransportController* controller = connection_->transport_controller();
    return controller && controller->RemovePeerCandidates(candidates).ok();
  }
  void RestartIce() override { UpdateNegotiationNeeded(); }

  const TypedSessionDescription* local_description() const override { return local_.get(); }
  const TypedSessionDescription* remote_description() const override { return remote_.get(); }
  const TypedSessionDescription* current_local_description() const override { return local_.get(); }
  const TypedSessionDescription* current_remote_description() const override { return remote_.get(); }
  const TypedSessionDescription* pending_local_description() const override { return nullptr; }
  const TypedSessionDescription* pending_remote_description() const override { return nullptr; }
  SignalingState signaling_state() const override { return state_; }
  std::string session_id() const override { return connection_->session_id(); }

  void UpdateNegotiationNeeded() override {
    if (connection_->IsClosed()) return;
    ++negotiation_event_;
    if (PeerConnectionObserver* observer = connection_->observer()) {
      observer->OnRenegotiationNeeded();
      observer->OnNegotiationNeededEvent(negotiation_event_);
    }
  }
  std::optional<DtlsRole> GuessDataChannelTlsRole() const override {
    if (!connection_->data_channel_section_id()) return std::nullopt;
    // The offerer takes the passive end (RFC 8842), and so the server's odd stream ids.
    const bool offerer = local_ && local_->type() == DescriptionType::kOffer;
    return offerer ? DtlsRole::kServer : DtlsRole::kClient;
  }

  void Close() override { state_ = SignalingState::kClosed; }
  void DestroyMediaChannels() override {
    if (TransceiverRegistry* registry = connection_->transceivers()) {
      for (const std::shared_ptr<TransceiverProxy>& transceiver : registry->transceivers()) {
        transceiver->internal()->ClearChannel();
      }
    }
  }
  void DestroyDescriptionFactoryState() override {}
  void PrepareForShutdown() override {}

 private:
  RtcErrorRecord Apply(bool local, std::unique_ptr<TypedSessionDescription> description) {
    if (!description || !description->description()) {
      return MakeRtcError(RtcErrorType::kBadArgument, "No description to apply");
    }
    const std::optional<SdpType> type = SdpTypeOf(description->type());
    if (!type) return MakeRtcError(RtcErrorType::kOperationNotSupported, "This handler does not roll back");
    SectionTransportController* controller = connection_->transport_controller();
    if (!controller) return MakeRtcError(RtcErrorType::kInternalFailure, "The connection has no transport controller");
    RtcErrorRecord certified = EnsureCertificate(*controller);
    if (!certified.ok()) return certified;

    const SessionDescription* local_description = local ? description->description() : Described(local_);
    const SessionDescription* remote_description = local ? Described(remote_) : description->description();
    RtcErrorRecord applied = local ? controller->ApplyLocalDescription(*type, local_description, remote_description)
                                   : controller->ApplyRemoteDescription(*type, local_description, remote_description);
    if (!applied.ok()) return applied;
    if (!local) {
      // The candidates that came inside the description.
      const SignalingSessionDescription& signaling = description->signaling();
      for (size_t i = 0; i < signaling.number_of_sections(); ++i) {
        std::vector<IceCandidateRecord> records;
        for (const std::unique_ptr<SdpIceCandidate>& candidate : signaling.candidates(i).list()) {
          records.push_back(candidate->candidate());
        }
        if (records.empty()) continue;
        RtcErrorRecord added =
            controller->AddPeerCandidates(description->description()->contents()[i].name, records);
        if (!added.ok()) return added;
      }
    }
    RtcErrorRecord channels = ApplyToChannels(local, *type, *description);
    if (!channels.ok()) return channels;
    (local ? local_ : remote_) = std::move(description);
    state_ = *type == SdpType::kOffer ? (local ? SignalingState::kHaveLocalOffer : SignalingState::kHaveRemoteOffer)
             : *type == SdpType::kProvisionalAnswer
                 ? (local ? SignalingState::kHaveLocalProvisionalAnswer : SignalingState::kHaveRemoteProvisionalAnswer)
                 : SignalingState::kStable;
    if (PeerConnectionObserver* observer = connection_->observer()) observer->OnSignalingChange(static_cast<int32_t>(state_));
    return RtcErrorRecord::Ok();
  }

  static const SessionDescription* Described(const std::unique_ptr<TypedSessionDescription>& typed) {
    return typed ? typed->description() : nullptr;
  }

  RtcErrorRecord EnsureCertificate(SectionTransportController& controller) {
    const bool has = BlockingCall(*connection_->network_thread(), [&] { return controller.local_certificate() != nullptr; });
    if (has || !connection_->dtls_enabled()) return RtcErrorRecord::Ok();
    std::shared_ptr<RtcCertificate> certificate;
    if (cert_generator_) {
      cert_generator_->GenerateCertificateAsync({}, std::nullopt,
                                                [&](std::shared_ptr<RtcCertificate> made) { certificate = std::move(made); });
    } else {
      certificate = RtcCertificate::Generate();
    }
    if (!certificate) return MakeRtcError(RtcErrorType::kInternalFailure, "No DTLS certificate could be made");
    controller.SetLocalCertificate(std::move(certificate));
    return RtcErrorRecord::Ok();
  }

  // The RTP sections go to the transceivers of their mid, or to the first free transceiver of their
  // kind, which then takes the mid; each gets its channel on first use.
  RtcErrorRecord ApplyToChannels(bool local, SdpType type, const TypedSessionDescription& description) {
    TransceiverRegistry* registry = connection_->transceivers();
    if (!registry || !connection_->IsConfiguredForMedia()) return RtcErrorRecord::Ok();
    const std::vector<MediaSectionEntry>& sections = description.description()->contents();
    for (size_t index = 0; index < sections.size(); ++index) {
      const MediaSectionEntry& section = sections[index];
      if (section.protocol_kind != MediaProtocolKind::kRtp || section.rejected || !section.description) continue;
      const MediaType kind = section.description->type();
      if (kind != MediaType::kAudio && kind != MediaType::kVideo) continue;
      std::shared_ptr<TransceiverProxy> transceiver = registry->FindTransceiverByMid(section.name);
      if (!transceiver) {
        for (const std::shared_ptr<TransceiverProxy>& candidate : registry->transceivers()) {
          RtpTransceiver* inner = candidate->internal();
          if (inner->media_type() == kind && !inner->mid() && !inner->stopped()) {
            transceiver = candidate;
            break;
          }
        }
      }
      if (!transceiver) continue;  // nothing here sends or receives that section
      RtpTransceiver* inner = transceiver->internal();
      inner->set_mid(section.name);
      inner->set_mline_index(index);
      if (!inner->channel()) {
        std::unique_ptr<MediaSectionChannel> channel = BlockingCall(*connection_->worker_thread(), [&] {
          std::unique_ptr<MediaSectionChannel> made;
          if (kind == MediaType::kAudio) {
            made = std::make_unique<AudioSectionChannel>(section.name, connection_->srtp_required(),
                                                         connection_->worker_thread(), connection_->network_thread(),
                                                         &ssrcs_);
          } else {
            made = std::make_unique<VideoSectionChannel>(section.name, connection_->srtp_required(),
                                                         connection_->worker_thread(), connection_->network_thread(),
                                                         &ssrcs_);
          }
          return made;
        });
        SectionTransportController* controller = connection_->transport_controller();
        const bool attached = BlockingCall(*connection_->network_thread(), [&] {
          return channel->AttachRtpTransport(controller->GetRtpTransport(section.name));
        });
        if (!attached) {
          BlockingCall(*connection_->worker_thread(), [&] { channel.reset(); });
          return MakeRtcError(RtcErrorType::kInternalFailure, "The channel of " + section.name + " found no transport");
        }
        inner->SetChannel(std::move(channel));
      }
      MediaSectionChannel* channel = inner->channel();
      std::string error;
      const bool ok = BlockingCall(*connection_->worker_thread(), [&] {
        return local ? channel->ApplyLocalContent(*section.description, type, &error)
                     : channel->ApplyRemoteContent(*section.description, type, &error);
      });
      if (!ok) return MakeRtcError(RtcErrorType::kBadArgument, "The channel of " + section.name + ": " + error);
    }
    return RtcErrorRecord::Ok();
  }

  PeerConnectionInternal* const connection_;
  std::unique_ptr<CertificateGenerator> cert_generator_;
  std::unique_ptr<TypedSessionDescription> local_;
  std::unique_ptr<TypedSessionDescription> remote_;
  SignalingState state_ = SignalingState::kStable;
  uint32_t negotiation_event_ = 0;
  SsrcGenerator ssrcs_;
};

}  // namespace

std::unique_ptr<OfferAnswerHandler> CreateStandInOfferAnswerHandler(PeerConnectionInternal* connection,
                                                                    const ConnectionConfiguration& configuration,
                                                                    ConnectionDependencies& dependencies,
                                                                    SharedRtcContext* context) {
  (void)configuration;
  (void)context;
  return std::make_unique<StandInOfferAnswerHandler>(connection, dependencies);
}

}  // namespace rtc
