/*
 * Builds, runs and takes down one connection across three threads. CreatePeerConnection checks its
 * arguments, then Initialize sets up the network side first and the handler and transceiver
 * registry after it. Application calls arrive on the signaling thread and go to the registry or to
 * handler_, which does the offer/answer work. Transport events start on the network thread and are
 * posted back to the signaling thread, where the state fields change and the observer is told.
 * Tasks posted with a raw pointer to the connection are wrapped with a safety flag, and the
 * destructor clears those flags in a fixed order.
 */
#include "rtc/peer_connection/peer_connection.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "rtc/base/random_text.h"
#include "rtc/peer_connection/rtc_histograms.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/sdp/rid_simulcast.h"
#include "rtc/stats/legacy_report_collector.h"
#include "rtc/stats/stats_collector.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/sctp_transport.h"
#include "tracing/client/trace_event.h"

namespace rtc {
namespace {

constexpr char kNotConfiguredForMedia[] = "Not configured for media";
constexpr char kClosedMessage[] = "PeerConnection is closed.";
// What the per-transceiver entries answer under the legacy semantics, whose callers should not
// reach them.
constexpr char kPerTransceiverOnly[] = "Transceivers can only be added and listed with per-transceiver semantics";
constexpr char kUnimplementedParameter[] = "Attempted to set an unimplemented parameter of RtpParameters.";
// In milliseconds, so one minute; it applies when the configuration leaves
// report_usage_pattern_delay_ms unset.
constexpr int64_t kDefaultUsageReportDelayMs = 60000;
// In microseconds, so 50 ms. ClearStatsCache drops cached statistics sooner, when something they
// describe has changed.
constexpr int64_t kStatsCacheLifetimeUs = 50000;
// The histogram of how many send encodings AddTransceiver was asked for.
constexpr char kSendEncodingsHistogram[] = "Rtc.PeerConnection.AddTransceiver.SendEncodingsCounts";
constexpr char kHandshakeErrorHistogram[] = "Rtc.PeerConnection.DtlsHandshakeFailures";

// Shared by all connections of the process, hence atomic: it is handed to AddSampleAtSite together
// with the function that looks the histogram up.
std::atomic<RtcHistogram*> g_send_encodings_site{nullptr};

// 19 random digits, the first from 1 to 8 (RFC 4566's sess-id, within a signed 64-bit value).
std::string NewSessionId() {
  const std::string random = CreateRandomText(19);
  std::string id;
  for (size_t i = 0; i < random.size(); ++i) {
    // The cast to unsigned keeps the remainder from going negative where char is signed. The byte
    // 65 gives digit 5, written as '5', or as 1 + 5 % 8 = '6' in first place. A first digit of at
    // most 8 keeps the largest id, 8 followed by eighteen 9s, below the signed 64-bit limit of
    // 9223372036854775807; one of at least 1 avoids a leading zero.
    const int digit = static_cast<unsigned char>(random[i]) % 10;
    id += static_cast<char>('0' + (i == 0 ? 1 + digit % 8 : digit));
  }
  return id;
}

// A failure the operations here return: logged as "message (TYPE)" first.
RtcErrorRecord Fail(RtcErrorType type, std::string message) { return MakeRtcError(type, std::move(message)); }

// The first numeric address of the allocator: what the ICE transports bind to.
std::string HostAddressOf(const PortAllocator& allocator) {
  for (const std::string& address : allocator.host_addresses()) {
    const std::string probe = address.find(':') == std::string::npos ? address + ":0" : "[" + address + "]:0";
    if (SocketAddress::Parse(probe)) return address;
  }
  return "127.0.0.1";
}

}  // namespace

ConnectionMessageDispatcher::ConnectionMessageDispatcher(RtcTaskQueue* signaling)
    : signaling_(signaling), flag_(SafetyFlag::Create()) {}

// The task is tied to flag_, which the connection's destructor marks not alive. That is what lets
// Initialize bind a raw pointer to the connection into a task due a minute later: if the
// connection is gone by then, the task does nothing.
void ConnectionMessageDispatcher::PostDelayed(base::OnceClosure task, int64_t delay_ms) {
  signaling_->PostDelayedTask(base::SourceLocation::Current(), SafeTask(flag_, std::move(task)),
                              base::TimeDelta::FromMilliseconds(delay_ms));
}

// Fills both output lists and notes in the usage record which kinds of server were given. When
// parsing fails the error goes back before any usage event is noted, and the caller must not use
// the lists.
RtcErrorRecord ParseIceServersAndCapRelays(const ConnectionConfiguration& configuration, StunServerSet* stun,
                                           std::vector<RelayServerConfig>* relays, UsageEventRecorder* usage) {
  RtcErrorRecord error = ParseIceServers(configuration.ice_servers, stun, relays);
  if (!error.ok()) return error;
  if (relays->size() > kMaxRelayServers) {
    LOG(WARNING) << "Count of configured relay servers is " << relays->size()
                 << ", more than a connection keeps; it keeps the " << kMaxRelayServers;
    // Entries past the limit are cut from the end, so the relay servers parsed first stay. Too
    // many servers is not an error, only a warning.
    relays->resize(kMaxRelayServers);
  }
  // The logging id is not part of a parsed server entry, so it is copied into each relay that was
  // kept.
  for (RelayServerConfig& relay : *relays) relay.turn_logging_id = configuration.turn_logging_id;
  if (!stun->empty()) usage->NoteUsageEvent(kUsageStunServerAdded);
  if (!relays->empty()) usage->NoteUsageEvent(kUsageRelayServerAdded);
  return RtcErrorRecord::Ok();
}

RtcValueOrError<std::shared_ptr<RtcPeerConnection>> CreatePeerConnection(
    std::shared_ptr<SharedRtcContext> context, const FactoryOptions& options, std::unique_ptr<RtcEventLog> event_log,
    std::unique_ptr<MediaCall> call, const ConnectionConfiguration& configuration,
    ConnectionDependencies dependencies) {
  // Both are programming errors that end the process, not results the caller can handle: the
  // context must exist, and creation must run on its signaling thread.
  CHECK(context);
  CHECK(context->signaling_thread()->IsCurrent());
  if (configuration.sdp_semantics == SdpSemantics::kLegacy) {
    LOG(WARNING) << "The legacy semantics (one transceiver per kind) is on";
  }
  // The ICE settings are checked before anything is built. This refusal and those below return
  // while no connection exists yet, so the event log, the call and the dependencies, all taken by
  // value, are released with the parameters.
  const RtcErrorRecord ice_error = ValidateIceSettings(DeriveIceSettings(configuration));
  if (!ice_error.ok()) {
    LOG(ERROR) << "Invalid ICE configuration: " << ice_error.message();
    return ice_error;
  }
  if (!dependencies.allocator) {
    LOG(ERROR) << "A connection needs a port allocator to gather its candidates, and the dependencies it was "
                  "given hold none";
    return RtcErrorRecord(RtcErrorType::kBadArgument,
                          "Attempt to create a PeerConnection without a port allocator given");
  }
  if (!dependencies.observer) {
    LOG(ERROR) << "A connection needs an observer to report to; none was given";
    return RtcErrorRecord(RtcErrorType::kBadArgument, "Attempt to create a PeerConnection without an observer");
  }
  const bool per_transceiver = configuration.sdp_semantics == SdpSemantics::kPerTransceiver;
  // Encryption needs something to make or supply a certificate. With disable_encryption clear, a
  // generator alone or one configured certificate is enough; with neither, the connection runs
  // unencrypted, which dtls_enabled() and srtp_required() then report.
  const bool encryption = !options.disable_encryption &&
                          (dependencies.cert_generator != nullptr || !configuration.certificates.empty());
  if (dependencies.async_dns_resolver_factory && dependencies.legacy_resolver_factory) {
    LOG(ERROR) << "Both the old and new kinds of DNS resolver factory are given";
    return RtcErrorRecord(RtcErrorType::kBadArgument, "Both old and new type of DNS resolver given");
  }
  // After this branch async_dns_resolver_factory is the one place that holds the resolver,
  // whichever kind was given. The constructor takes it only from there, so an older factory is
  // wrapped and a default is made when there is none.
  if (dependencies.legacy_resolver_factory) {
    dependencies.async_dns_resolver_factory = WrapLegacyResolverFactory(std::move(dependencies.legacy_resolver_factory));
  } else if (!dependencies.async_dns_resolver_factory) {
    dependencies.async_dns_resolver_factory = CreateDefaultResolverFactory();
  }

  // Read before the context is moved into the constructor below. The deleter keeps this pointer
  // because the last reference may be dropped on another thread, while the destructor insists on
  // the signaling thread.
  RtcTaskQueue* signaling = context->signaling_thread();
  std::shared_ptr<RtcPeerConnection> connection(
      new RtcPeerConnection(std::move(context), options, per_transceiver, std::move(event_log), std::move(call),
                            dependencies, encryption),
      [signaling](RtcPeerConnection* doomed) {
        // A connection is taken down on its signaling thread.
        if (signaling->IsCurrent() ||
            !signaling->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce([](RtcPeerConnection* later) { delete later; }, doomed))) {
          delete doomed;
        }
      });
  // The constructor has already moved the allocator and the resolver factory out of the
  // dependencies; the rest goes on to Initialize. On failure the only reference is dropped here
  // and the destructor runs on a half-built connection, which is why it tests handler_, registry_
  // and stats_collector_ before use.
  RtcErrorRecord initialized = connection->Initialize(configuration, std::move(dependencies));
  if (!initialized.ok()) {
    LOG(ERROR) << "Failed to initialize the connection.";
    return initialized;
  }
  return connection;
}

// Does the part of the set-up that has no error to report; whatever can fail is left to
// Initialize. The dependencies come by reference so that single members can be moved out, while
// the observer is only copied and stays visible to the handler factory. Each of the signaling,
// network and worker threads has its own safety flag, so that its tasks can be stopped on their
// own.
RtcPeerConnection::RtcPeerConnection(std::shared_ptr<SharedRtcContext> context, const FactoryOptions& options,
                                     bool per_transceiver, std::unique_ptr<RtcEventLog> event_log,
                                     std::unique_ptr<MediaCall> call, ConnectionDependencies& dependencies,
                                     bool encryption)
    : context_(std::move(context)),
      event_log_(std::move(event_log)),
      call_(std::move(call)),
      options_(options),
      observer_(dependencies.observer),
      allocator_(std::move(dependencies.allocator)),
      resolver_factory_(std::move(dependencies.async_dns_resolver_factory)),
      ice_transport_factory_(dependencies.ice_transport_factory ? std::move(dependencies.ice_transport_factory)
                                                                : std::make_unique<IceTransportFactory>()),
      signaling_safety_(SafetyFlag::Create()),
      network_safety_(SafetyFlag::Create()),
      worker_safety_(SafetyFlag::Create()),
      message_handler_(context_->signaling_thread()),
      session_id_(NewSessionId()),
      per_transceiver_(per_transceiver),
      encryption_(encryption),
      data_channel_hub_(DataChannelHub::Create(context_->signaling_thread(), context_->network_thread(),
                                               {.on_remote_channel =
                                                    [this, alive = signaling_safety_](
                                                        std::shared_ptr<SctpBackedChannel> channel, bool) {
                                                      // A channel the peer opened reaches the application.
                                                      if (alive->alive() && observer_) observer_->OnDataChannel(channel);
                                                    }})),
      dispatcher_(context_->signaling_thread()),
      weak_flag_(SafetyFlag::Create()) {}

// The order matters. The network side comes first, so the transport controller exists when the
// handler is made. The collectors come next, since the registry is given the legacy one. The
// registry is last, because its callback calls handler_.
RtcErrorRecord RtcPeerConnection::Initialize(const ConnectionConfiguration& configuration,
                                             ConnectionDependencies dependencies) {
  TRACE_EVENT0("rtc", "RtcPeerConnection::Initialize");
  StunServerSet stun;
  std::vector<RelayServerConfig> relays;
  RtcErrorRecord parsed = ParseIceServersAndCapRelays(configuration, &stun, &relays, &usage_);
  if (!parsed.ok()) return parsed;
  // The lambda may capture locals by reference because BlockingCall waits for its result.
  // configuration_ is not set yet at this point, so the network code works from the configuration
  // passed to it and not from the member.
  allocator_setup_result_ =
      BlockingCall(*network_thread(), [&] { return InitializeOnNetwork(stun, relays, configuration); });
  configuration_ = configuration;
  legacy_collector_ = std::make_unique<LegacyReportCollector>(this);
  stats_collector_ = std::make_shared<StatsCollector>(this, kStatsCacheLifetimeUs);
  // A factory in the dependencies replaces the built-in handler. Either way the connection uses
  // the result only through the OfferAnswerHandler interface, and the factory has to return one:
  // null ends the process at the CHECK below.
  OfferAnswerHandlerFactory make_handler = dependencies.offer_answer_handler_factory
                                               ? dependencies.offer_answer_handler_factory
                                               : OfferAnswerHandlerFactory(&SessionDescriptionHandler::Create);
  handler_ = make_handler(this, configuration_, dependencies, context_.get());
  CHECK(handler_);
  // Made after handler_ and released before it in the destructor, so the callback given here has a
  // handler to call for as long as the registry lives.
  registry_ = std::make_unique<TransceiverRegistry>(per_transceiver_, context_.get(), &usage_, observer_,
                                                    legacy_collector_.get(), [this] {
                                                      if (handler_) handler_->UpdateNegotiationNeeded();
                                                    });
  // The legacy semantics keep one transceiver per kind, and both are made up front. RemoveTrack
  // and CreateLegacySender later look them up through GetAudioTransceiver and GetVideoTransceiver
  // instead of adding their own.
  if (!per_transceiver_) {
    for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
      auto inner = std::make_shared<RtpTransceiver>(kind, signaling_thread(), worker_thread(), network_thread());
      registry_->AddTransceiver(std::make_shared<TransceiverProxy>(signaling_thread(), std::move(inner)));
    }
  }
  // Runs once, after the configured delay or the default one. Binding the raw pointer works
  // because the dispatcher drops the task when its flag is cleared.
  dispatcher_.PostDelayed(base::BindOnce(&RtcPeerConnection::ReportUsagePattern, this),
                          configuration_.report_usage_pattern_delay_ms.value_or(kDefaultUsageReportDelayMs));
  return RtcErrorRecord::Ok();
}

uint32_t RtcPeerConnection::InitializeOnNetwork(const StunServerSet& stun, const std::vector<RelayServerConfig>& relays,
                                                const ConnectionConfiguration& configuration) {
  uint32_t flags = allocator_->flags();
  // The allocator's own flags stay and one bit is added, so flags of 5 become 7 and flags of 2
  // stay 2. The resulting value is returned and kept by Initialize in allocator_setup_result_.
  if (configuration.disable_link_local_networks) flags |= 2;
  allocator_->set_flags(flags);
  allocator_->set_candidate_filter(CandidateFilterOfPolicy(configuration.ice_transport_policy));
  // The older prune_turn_ports switch wins over the policy field: when it is set, the allocator
  // gets 1 whatever turn_port_prune_policy holds; when it is clear, the policy goes through
  // unchanged.
  if (!allocator_->SetConfiguration(stun, relays, configuration.ice_candidate_pool_size,
                                    configuration.prune_turn_ports ? 1 : configuration.turn_port_prune_policy,
                                    configuration.turn_logging_id)) {
    LOG(ERROR) << "The port allocator refused the configuration";
  }
  // Comes after the allocator's set-up because the controller's configuration is read back from
  // the allocator: its host address and its port range.
  transport_controller_ = SetUpTransportController(configuration);
  return flags;
}

std::unique_ptr<SectionTransportController> RtcPeerConnection::SetUpTransportController(
    const ConnectionConfiguration& configuration) {
  // The controller is built on the thread it lives on, and the destructor releases it there too.
  // The callbacks installed below capture the raw connection pointer; the tasks they post to other
  // threads carry that thread's safety flag.
  CHECK(network_thread()->IsCurrent());
  TransportControllerConfig config;
  config.bundle_policy = configuration.bundle_policy;
  config.rtcp_mux_policy = configuration.rtcp_mux_policy;
  // Crypto options of this connection take precedence over the factory's; the two are not merged
  // field by field. The accessor crypto_options() makes the same choice.
  config.crypto_options = configuration.crypto_options.value_or(options_.crypto_options);
  // Without encryption, sections that ask for neither DTLS nor SDES run unprotected.
  config.allow_unencrypted = !encryption_;
  config.host_address = HostAddressOf(*allocator_);
  config.min_port = static_cast<uint16_t>(allocator_->min_port());
  config.max_port = static_cast<uint16_t>(allocator_->max_port());
  config.ice_timing = IceTimingOf(DeriveIceSettings(configuration));
  config.on_dtls_handshake_error = MakeHandshakeErrorCallback();
  // The SCTP transport runs over DTLS, so without encryption the factory is not even asked for and
  // make_data_transport stays unset. The lambda keeps the factory and the network queue as plain
  // pointers, both taken from the context, which the connection holds.
  if (DataTransportFactory* factory = encryption_ ? context_->data_transport_factory() : nullptr) {
    config.make_data_transport = [factory, network = network_thread()](const std::string& name, DtlsTransport* dtls) {
      return factory->Create(name, dtls, network);
    };
  }
  config.on_rtcp_packet = [this](std::span<const uint8_t> packet, int64_t arrival_us) {
    // The span only refers to the caller's bytes, which need not last beyond this call. The worker
    // task runs later, so it owns a copy.
    std::vector<uint8_t> copy(packet.begin(), packet.end());
    worker_thread()->PostTask(base::SourceLocation::Current(),
                              SafeTask(worker_safety_, base::BindOnce(
                                                           [](std::vector<uint8_t> bytes, int64_t at) {
                                                             LOG(VERBOSE) << "RTCP packet of " << bytes.size()
                                                                          << " bytes for the media side at " << at;
                                                           },
                                                           std::move(copy), arrival_us)));
  };
  // The packet arrives by reference and is bound by value, so the task on the worker thread does
  // not depend on the network thread's object.
  config.on_unhandled_rtp_packet = [this](const RtpPacketReceived& packet) {
    worker_thread()->PostTask(base::SourceLocation::Current(),
                              SafeTask(worker_safety_, base::BindOnce(
                                                           [](RtpPacketReceived copy) {
                                                             LOG(VERBOSE) << "An RTP packet of source " << copy.ssrc()
                                                                          << " that no sink takes";
                                                           },
                                                           packet)));
  };
  auto controller = std::make_unique<SectionTransportController>(std::move(config), network_thread());
  // Unlike the subscriptions below, this callback is not posted to another thread: the controller
  // needs its bool result at once, so OnSectionTransportChanged runs directly within the
  // controller's call.
  controller->SetSectionTransportObserver(
      [this](const std::string& name, RtpMediaTransport* rtp, std::shared_ptr<DtlsTransportHandle> dtls,
             DataChannelTransport* data) { return OnSectionTransportChanged(name, rtp, std::move(dtls), data); });
  // The first argument tells OnStateNotification which state the number belongs to: 0 the older
  // ICE connection state, 1 the standardized one, 2 the connection state, 3 the gathering state.
  // The numbers here and the cases of that switch have to change together.
  controller->SubscribeIceConnectionState([this](int32_t state) { RelayStateNotification(0, state); });
  controller->SubscribeStandardIceConnectionState([this](int32_t state) { RelayStateNotification(1, state); });
  controller->SubscribeConnectionState([this](int32_t state) { RelayStateNotification(2, state); });
  controller->SubscribeIceGatheringState([this](int32_t state) { RelayStateNotification(3, state); });
  controller->SubscribeCandidatesGathered(
      [this](const std::string& name, const std::vector<IceCandidateRecord>& candidates) {
        RelayCandidatesGathered(name, candidates);
      });
  controller->SubscribeCandidateError([this](const IceCandidateErrorRecord& error) { RelayCandidateError(error); });
  controller->SubscribeCandidatesRemoved(
      [this](const std::vector<IceCandidateRecord>& candidates) { RelayCandidatesRemoved(candidates); });
  controller->SubscribeSelectedPairChanged([this](const SelectedPairChange& change) { RelaySelectedPairChanged(change); });
  // Only the first configured certificate is used; further ones have no effect here. With none
  // configured, this step is left out.
  if (!configuration.certificates.empty()) controller->SetLocalCertificate(configuration.certificates.front());
  controller->SetIceTiming(IceTimingOf(DeriveIceSettings(configuration)));
  return controller;
}

// Takes the parts down from the signaling side to the network and worker sides and back. Users go
// before what they use: the transceivers are stopped and the media channels destroyed while the
// transport controller still exists, and the hub lets go of the SCTP transport before the
// controller is released. The null tests cover a connection whose Initialize returned early.
RtcPeerConnection::~RtcPeerConnection() {
  TRACE_EVENT0("rtc", "RtcPeerConnection::~RtcPeerConnection");
  CHECK(signaling_thread()->IsCurrent());
  if (handler_) handler_->PrepareForShutdown();
  if (registry_) {
    // Works on a copy of the list, so the loop does not depend on the registry's own list staying
    // unchanged while transceivers stop.
    const std::vector<std::shared_ptr<TransceiverProxy>> transceivers = registry_->transceivers();
    for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers) transceiver->internal()->StopInternal();
  }
  legacy_collector_.reset();
  if (stats_collector_) {
    // A request under way may still use the connection the collector was given a pointer to, so it
    // is waited for before the reference is dropped.
    stats_collector_->WaitForPendingRequest();
    stats_collector_.reset();
  }
  if (handler_) {
    handler_->DestroyMediaChannels();
    LOG(INFO) << "Session: " << handler_->session_id() << " is destroyed.";
    handler_->DestroyDescriptionFactoryState();
  }
  allocator_setup_result_ = 0;
  // The network side: the data-channel transport and the transports go while the network thread
  // can still run what they posted; tasks posted there on the connection's behalf stop.
  BlockingCall(*network_thread(), [&] {
    // Cleared on the network thread itself, so no network task can be halfway through when the
    // flag changes. Those still queued, such as the next try of StartSctpWhenDtlsIsUp, find it
    // cleared and do nothing.
    network_safety_->SetNotAlive();
    data_channel_hub_->DetachDataTransport(RtcErrorRecord::Ok());
    // This pointer refers to a transport that belongs to one of the controller's sets, so it must
    // not be left behind once the controller goes on the next line.
    sctp_transport_ = nullptr;
    transport_controller_.reset();
  });
  signaling_data_section_id_.reset();
  data_channel_transport_name_.clear();
  // Same pattern as on the network thread: the call waits its turn on the worker queue, so a
  // packet task that is already running finishes first and later ones are dropped.
  BlockingCall(*worker_thread(), [&] { worker_safety_->SetNotAlive(); });
  // Callbacks that may outlast the connection, such as the one AddIceCandidate wraps around the
  // caller's, test this flag before they touch a member.
  weak_flag_->SetNotAlive();
  registry_.reset();
  dispatcher_.flag()->SetNotAlive();
  // The hub's channel list lives on the network thread.
  BlockingCall(*network_thread(), [&] { data_channel_hub_.reset(); });
  handler_.reset();
  // May come this late because tasks posted to the signaling thread cannot run while this
  // destructor occupies it. Those still queued find the flag cleared once it returns.
  signaling_safety_->SetNotAlive();
}

// Track and transceiver operations.

RtcValueOrError<std::shared_ptr<RtpSenderInterface>> RtcPeerConnection::AddTrack(
    std::shared_ptr<MediaTrack> track, const std::vector<std::string>& stream_ids,
    const std::vector<SendEncoding>* init_encodings) {
  // The checks go from the connection to the track and then to the closed state, and the first
  // that fails decides the error. Only after all of them does the registry change anything.
  TRACE_EVENT0("rtc", "RtcPeerConnection::AddTrack");
  DCHECK(signaling_thread()->IsCurrent());
  if (!IsConfiguredForMedia()) return Fail(RtcErrorType::kOperationNotSupported, kNotConfiguredForMedia);
  if (!track) return Fail(RtcErrorType::kBadArgument, "Track is null.");
  if (!MediaTypeOfTrackKind(track->kind())) {
    return Fail(RtcErrorType::kBadArgument, "Track has invalid kind: " + track->kind());
  }
  if (IsClosed()) return Fail(RtcErrorType::kWrongState, kClosedMessage);
  // A track can have one sender at a time. The search compares the track object, so a different
  // track with the same id is not refused here.
  if (registry_->FindSenderForTrack(track.get())) {
    return Fail(RtcErrorType::kBadArgument, "Sender already exists for track " + track->id() + ".");
  }
  // The track is passed as a copy and not moved, since NoteTrack still reads it afterwards.
  // Negotiation is asked for only when the registry really added a sender; a failure is returned
  // as it came.
  RtcValueOrError<std::shared_ptr<RtpSenderInterface>> added = registry_->AddTrack(track, stream_ids, init_encodings);
  if (added.ok()) {
    handler_->UpdateNegotiationNeeded();
    legacy_collector_->NoteTrack(*track);
  }
  return added;
}

// What removal means depends on the semantics. Per transceiver, the sender stays and only loses
// its track, and an unknown sender or one already without a track is a success that changes
// nothing, so a second call does no harm. Under the legacy semantics the sender itself is taken
// out of the transceiver of its kind, and an unknown one is an error.
RtcErrorRecord RtcPeerConnection::RemoveTrack(std::shared_ptr<RtpSenderInterface> sender) {
  TRACE_EVENT0("rtc", "RtcPeerConnection::RemoveTrack");
  DCHECK(signaling_thread()->IsCurrent());
  if (!IsConfiguredForMedia()) return Fail(RtcErrorType::kOperationNotSupported, kNotConfiguredForMedia);
  if (!sender) return Fail(RtcErrorType::kBadArgument, "Sender is null.");
  if (IsClosed()) return Fail(RtcErrorType::kWrongState, kClosedMessage);
  if (per_transceiver_) {
    std::shared_ptr<TransceiverProxy> transceiver = registry_->FindTransceiverBySender(sender.get());
    if (!transceiver) return RtcErrorRecord::Ok();
    RtpTransceiver* inner = transceiver->internal();
    std::shared_ptr<SenderProxy> owned;
    // The caller's pointer is only the public interface. The matching proxy is looked up by
    // address, because only the proxy gives access to the internal sender whose track is cleared.
    for (const std::shared_ptr<SenderProxy>& candidate : inner->senders()) {
      if (candidate.get() == sender.get()) owned = candidate;
    }
    if (!owned || !owned->internal()->track()) return RtcErrorRecord::Ok();
    owned->internal()->SetTrack(nullptr);
    // Takes away the sending half and leaves the receiving half: send-receive becomes receive-only
    // and send-only becomes inactive. The other directions do not send, so they stay as they are.
    // This happens before the negotiation update, which should see the new direction.
    if (inner->direction() == TransceiverDirection::kSendRecv) {
      inner->set_direction(TransceiverDirection::kRecvOnly);
    } else if (inner->direction() == TransceiverDirection::kSendOnly) {
      inner->set_direction(TransceiverDirection::kInactive);
    }
    handler_->UpdateNegotiationNeeded();
    return RtcErrorRecord::Ok();
  }
  std::shared_ptr<TransceiverProxy> transceiver = sender->media_type() == MediaType::kAudio
                                                      ? registry_->GetAudioTransceiver()
                                                      : registry_->GetVideoTransceiver();
  if (!transceiver || !transceiver->internal()->RemoveSender(sender.get())) {
    return Fail(RtcErrorType::kBadArgument, "Couldn't find sender " + sender->id() + " to remove.");
  }
  handler_->UpdateNegotiationNeeded();
  return RtcErrorRecord::Ok();
}

// Uses the defaults of TransceiverInit and leaves the remaining checks to the overload it calls.
RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> RtcPeerConnection::AddTransceiver(
    std::shared_ptr<MediaTrack> track) {
  if (!IsConfiguredForMedia()) return Fail(RtcErrorType::kOperationNotSupported, kNotConfiguredForMedia);
  return AddTransceiver(std::move(track), TransceiverInit());
}

RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> RtcPeerConnection::AddTransceiver(
    std::shared_ptr<MediaTrack> track, const TransceiverInit& init) {
  if (!IsConfiguredForMedia()) return Fail(RtcErrorType::kOperationNotSupported, kNotConfiguredForMedia);
  if (!per_transceiver_) return Fail(RtcErrorType::kOperationNotSupported, kPerTransceiverOnly);
  if (!track) return Fail(RtcErrorType::kBadArgument, "track is null");
  // The kind comes from the track's text, so a track of any other kind is refused here; the common
  // overload below can rely on audio or video.
  const std::optional<MediaType> kind = MediaTypeOfTrackKind(track->kind());
  if (!kind) return Fail(RtcErrorType::kBadArgument, "Track kind is not audio or video");
  return AddTransceiver(*kind, std::move(track), init, true);
}

// Adds a transceiver without a track. MediaType also has data and unsupported values, which no
// transceiver can carry, hence the explicit test.
RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> RtcPeerConnection::AddTransceiver(
    MediaType kind, const TransceiverInit& init) {
  if (!IsConfiguredForMedia()) return Fail(RtcErrorType::kOperationNotSupported, kNotConfiguredForMedia);
  if (!per_transceiver_) return Fail(RtcErrorType::kOperationNotSupported, kPerTransceiverOnly);
  if (kind != MediaType::kAudio && kind != MediaType::kVideo) {
    return Fail(RtcErrorType::kBadArgument, "media type is not audio or video");
  }
  return AddTransceiver(kind, nullptr, init, true);
}

void RtcPeerConnection::RecordSendEncodingCount(size_t count) {
  AddSampleAtSite(
      g_send_encodings_site, [] { return GetLinearHistogram(kSendEncodingsHistogram, 0, 7, 8); },
      static_cast<int32_t>(count));
}

// The common path of the public overloads and of AddTransceiverOfKind. The encodings are checked,
// trimmed, named and compared with the codecs before a sender is created, so a refused request
// leaves the registry untouched.
RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> RtcPeerConnection::AddTransceiver(
    MediaType kind, std::shared_ptr<MediaTrack> track, const TransceiverInit& init, bool update_negotiation_needed) {
  DCHECK(signaling_thread()->IsCurrent());
  if (!IsConfiguredForMedia()) return Fail(RtcErrorType::kOperationNotSupported, kNotConfiguredForMedia);
  // Counts what was asked for, before any check or trimming: a video request with five encodings
  // is recorded as 5 although three are kept, and a request refused below is recorded as well.
  RecordSendEncodingCount(init.send_encodings.size());
  const size_t with_rid = static_cast<size_t>(std::count_if(
      init.send_encodings.begin(), init.send_encodings.end(), [](const SendEncoding& e) { return !e.rid.empty(); }));
  // Three encodings of which two have a rid are refused, as the third could not be told apart by
  // rid. None or all three pass. The count is taken from the full request, before the trimming
  // below.
  if (with_rid != 0 && with_rid != init.send_encodings.size()) {
    return Fail(RtcErrorType::kBadArgument,
                "RIDs must be provided for either all or none of the send encodings.");
  }
  if (with_rid != 0) {
    for (const SendEncoding& encoding : init.send_encodings) {
      if (!IsValidRidName(encoding.rid)) return Fail(RtcErrorType::kBadArgument, "Invalid RID value provided.");
    }
  }
  // The caller cannot choose an ssrc for an encoding; a single one that is set refuses the whole
  // request.
  if (std::any_of(init.send_encodings.begin(), init.send_encodings.end(),
                  [](const SendEncoding& e) { return e.ssrc.has_value(); })) {
    return Fail(RtcErrorType::kParameterNotSupported, kUnimplementedParameter);
  }
  RtpSendParameters parameters;
  parameters.encodings = init.send_encodings;
  // Video keeps at most three encodings and audio one. Extra ones are dropped from the end without
  // an error, so five video encodings become the first three.
  const size_t most = kind == MediaType::kVideo ? 3 : 1;
  if (parameters.encodings.size() > most) parameters.encodings.resize(most);
  // A rid tells several encodings apart, so a lone one does without. This comes after the
  // trimming: audio asked for with three rids is cut to one encoding, which then loses its rid
  // here.
  if (parameters.encodings.size() == 1 && !parameters.encodings.front().rid.empty()) {
    LOG(INFO) << "Dropping rid '" << parameters.encodings.front().rid << "'";
    parameters.encodings.front().rid.clear();
  }
  // Several encodings without rids get generated ones. with_rid counts the request before
  // trimming, so zero means the caller named none, and no caller's rid is overwritten.
  if (with_rid == 0 && parameters.encodings.size() > 1) {
    std::vector<std::string> used;
    for (SendEncoding& encoding : parameters.encodings) {
      std::string rid;
      do {
        rid = CreateRandomText(8);
        // A rid may contain letters, digits, '-' and '_', but not '+' or '/', which random text
        // can hold. They are replaced before the comparison with the used names, so two texts that
        // differ only in '+' against '-' count as the same and a new one is drawn.
        std::replace(rid.begin(), rid.end(), '+', '-');
        std::replace(rid.begin(), rid.end(), '/', '_');
      } while (std::find(used.begin(), used.end(), rid) != used.end());
      used.push_back(rid);
      encoding.rid = std::move(rid);
    }
  }
  // A sender has at least one encoding. An empty request therefore gets one with default values,
  // which also passes through the checks that follow.
  if (parameters.encodings.empty()) parameters.encodings.emplace_back();
  if (HasUnimplementedSendParameter(parameters)) {
    return Fail(RtcErrorType::kParameterNotSupported, kUnimplementedParameter);
  }
  // Not null here, because IsConfiguredForMedia above tests exactly this pointer.
  RtcMediaEngine* engine = context_->media_engine();
  const std::vector<SectionCodec> codecs =
      kind == MediaType::kVideo ? engine->video_send_codecs(false) : engine->audio_send_codecs();
  RtcErrorRecord checked = CheckSendParametersAgainstCodecs(parameters, codecs);
  // There is no earlier state that a new transceiver could be changing, so a forbidden change is
  // reported as an unsupported operation instead. Other error types and the message are kept.
  if (!checked.ok()) {
    const RtcErrorType type =
        checked.type() == RtcErrorType::kForbiddenChange ? RtcErrorType::kOperationNotSupported : checked.type();
    return Fail(type, checked.message());
  }
  LOG(INFO) << "Adding " << MediaTypeName(kind) << " transceiver in response to a call to AddTransceiver.";
  // The sender takes over the track's id unless another sender already has it; then, or without a
  // track, it gets a random one. The id has to be read before the track is moved into CreateSender
  // below.
  const std::string sender_id =
      track && !registry_->FindSenderById(track->id()) ? track->id() : NewRandomId();
  std::shared_ptr<SenderProxy> sender =
      registry_->CreateSender(kind, sender_id, std::move(track), init.stream_ids, parameters.encodings);
  std::shared_ptr<ReceiverProxy> receiver = registry_->CreateReceiver(kind, NewRandomId());
  std::shared_ptr<TransceiverProxy> transceiver = registry_->CreateAndAddTransceiver(sender, receiver);
  // The direction is set before the negotiation update, so that the check sees the transceiver as
  // the caller asked for it. A caller that passes the flag as false sees to the update itself.
  transceiver->internal()->set_direction(init.direction);
  if (update_negotiation_needed) handler_->UpdateNegotiationNeeded();
  return std::shared_ptr<RtpTransceiverInterface>(std::move(transceiver));
}

// The form the handler uses. It goes straight to the common overload with no track and no
// encodings, so the sender gets one default encoding. The new transceiver is kept by the registry;
// only success or the error is returned.
RtcErrorRecord RtcPeerConnection::AddTransceiverOfKind(MediaType kind, TransceiverDirection direction,
                                                      bool update_negotiation_needed) {
  TransceiverInit init;
  init.direction = direction;
  RtcValueOrError<std::shared_ptr<RtpTransceiverInterface>> added =
      AddTransceiver(kind, nullptr, init, update_negotiation_needed);
  return added.ok() ? RtcErrorRecord::Ok() : added.error();
}

// Makes a sender without a track, for the legacy semantics only. Failures are reported as null,
// and all but the closed connection are logged as well.
std::shared_ptr<RtpSenderInterface> RtcPeerConnection::CreateLegacySender(const std::string& kind,
                                                                          const std::string& stream_id) {
  TRACE_EVENT0("rtc", "RtcPeerConnection::CreateLegacySender");
  DCHECK(signaling_thread()->IsCurrent());
  if (!IsConfiguredForMedia()) {
    LOG(ERROR) << kNotConfiguredForMedia;
    return nullptr;
  }
  if (per_transceiver_) {
    LOG(ERROR) << "CreateLegacySender is only for the legacy semantics";
    return nullptr;
  }
  if (IsClosed()) return nullptr;
  std::vector<std::string> stream_ids;
  // The sender ends up with exactly one stream id: the caller's, or a random one when none was
  // given.
  if (!stream_id.empty()) {
    stream_ids.push_back(stream_id);
  } else {
    stream_ids.push_back(NewRandomId());
    LOG(INFO) << "No stream id was given for the sender; new stream id is " << stream_ids.front();
  }
  const std::optional<MediaType> media = MediaTypeOfTrackKind(kind);
  if (!media) {
    LOG(ERROR) << "CreateLegacySender got an unknown kind " << kind;
    return nullptr;
  }
  std::shared_ptr<TransceiverProxy> transceiver =
      *media == MediaType::kAudio ? registry_->GetAudioTransceiver() : registry_->GetVideoTransceiver();
  std::shared_ptr<SenderProxy> sender = registry_->CreateSender(*media, NewRandomId(), nullptr, {}, {SendEncoding{}});
  // The sender joins a transceiver whose media channel may already be in place, so it is given the
  // registry's send channel for its kind before it is added. Its stream ids follow once it is part
  // of the transceiver.
  sender->internal()->SetMediaChannel(*media == MediaType::kAudio ? registry_->audio_send_channel()
                                                                  : registry_->video_send_channel());
  transceiver->internal()->AddSender(sender);
  sender->internal()->SetStreamIds(stream_ids);
  return sender;
}

std::vector<std::shared_ptr<RtpSenderInterface>> RtcPeerConnection::GetSenders() const {
  if (!IsConfiguredForMedia()) return {};
  return registry_->ListSenders();
}

std::vector<std::shared_ptr<RtpReceiverInterface>> RtcPeerConnection::GetReceivers() const {
  if (!IsConfiguredForMedia()) return {};
  return registry_->ListReceivers();
}

std::vector<std::shared_ptr<RtpTransceiverInterface>> RtcPeerConnection::GetTransceivers() const {
  if (!IsConfiguredForMedia()) return {};
  if (!per_transceiver_) {
    LOG(ERROR) << kPerTransceiverOnly;
    return {};
  }
  std::vector<std::shared_ptr<RtpTransceiverInterface>> list;
  // The proxies are copied into a new list of interface pointers. The list is a snapshot: the
  // transceivers stay alive through it, but ones added later do not appear in it.
  for (const std::shared_ptr<TransceiverProxy>& transceiver : registry_->transceivers()) list.push_back(transceiver);
  return list;
}

// For callers that want a pointer and no error record. The reason for a failure is not returned;
// null is all the caller sees.
std::shared_ptr<RtpSenderInterface> RtcPeerConnection::AddTrackOrNull(std::shared_ptr<MediaTrack> track,
                                                                       const std::vector<std::string>& stream_ids) {
  RtcValueOrError<std::shared_ptr<RtpSenderInterface>> added = AddTrack(std::move(track), stream_ids);
  if (!added.ok()) return nullptr;
  return added.MoveValue();
}

// Offer and answer.

void RtcPeerConnection::CreateOffer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) {
  // The offer and answer calls below go straight to handler_ without a test for a closed
  // connection or for media; what to refuse is the handler's decision, and the result reaches the
  // caller through the callback or observer passed along.
  handler_->CreateOffer(options, std::move(done));
}

void RtcPeerConnection::CreateAnswer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) {
  handler_->CreateAnswer(options, std::move(done));
}

void RtcPeerConnection::SetLocalDescription(std::unique_ptr<TypedSessionDescription> description,
                                            ApplyDescriptionCallback done) {
  handler_->SetLocalDescription(std::move(description), std::move(done));
}

void RtcPeerConnection::SetRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                                             ApplyDescriptionCallback done) {
  handler_->SetRemoteDescription(std::move(description), std::move(done));
}

void RtcPeerConnection::SetLocalDescription(base::RefPtr<SetDescriptionObserver> observer,
                                            std::unique_ptr<TypedSessionDescription> description) {
  handler_->SetLocalDescription(std::move(observer), std::move(description));
}

void RtcPeerConnection::SetRemoteDescription(base::RefPtr<SetDescriptionObserver> observer,
                                             std::unique_ptr<TypedSessionDescription> description) {
  handler_->SetRemoteDescription(std::move(observer), std::move(description));
}

void RtcPeerConnection::AddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done) {
  // The wrapper below calls `done` whatever the outcome, even when the connection is gone, so an
  // empty function is caught here at the call and not later when the result arrives.
  CHECK(done);
  // The wrapper clears the statistics cache (the candidate changes what they would say) before the
  // caller hears; a connection gone by then has no cache to clear.
  handler_->AddIceCandidate(std::move(candidate),
                            [this, alive = weak_flag_, done = std::move(done)](RtcErrorRecord result) {
                              if (alive->alive()) ClearStatsCache();
                              done(std::move(result));
                            });
}

// Relays from the network thread.

void RtcPeerConnection::RelayStateNotification(int list, int32_t state) {
  // The relays below share one pattern: called on the network thread, they copy their arguments
  // into a task for the signaling thread, since the references end with the call. The flag is
  // tested when the task runs, so one that arrives after destruction is dropped. Tasks keep the
  // order in which they were posted.
  signaling_thread()->PostTask(base::SourceLocation::Current(),
                               SafeTask(signaling_safety_, base::BindOnce(&RtcPeerConnection::OnStateNotification,
                                                                          this, list, state)));
}

void RtcPeerConnection::RelayCandidatesGathered(const std::string& transport_name,
                                                const std::vector<IceCandidateRecord>& candidates) {
  signaling_thread()->PostTask(
      base::SourceLocation::Current(),
      SafeTask(signaling_safety_, base::BindOnce(&RtcPeerConnection::OnCandidatesGathered, this,
                                                 transport_name, candidates)));
}

void RtcPeerConnection::RelayCandidateError(const IceCandidateErrorRecord& error) {
  signaling_thread()->PostTask(base::SourceLocation::Current(),
                               SafeTask(signaling_safety_, base::BindOnce(&RtcPeerConnection::OnCandidateError,
                                                                          this, error)));
}

void RtcPeerConnection::RelayCandidatesRemoved(const std::vector<IceCandidateRecord>& candidates) {
  signaling_thread()->PostTask(base::SourceLocation::Current(),
                               SafeTask(signaling_safety_, base::BindOnce(&RtcPeerConnection::OnCandidatesRemoved,
                                                                          this, candidates)));
}

void RtcPeerConnection::RelaySelectedPairChanged(const SelectedPairChange& change) {
  signaling_thread()->PostTask(base::SourceLocation::Current(),
                               SafeTask(signaling_safety_, base::BindOnce(&RtcPeerConnection::OnSelectedPairChanged,
                                                                          this, change)));
}

bool RtcPeerConnection::OnSectionTransportChanged(const std::string& name, RtpMediaTransport* rtp,
                                                  std::shared_ptr<DtlsTransportHandle> dtls,
                                                  DataChannelTransport* data) {
  // Stays true when no channel carries this section's name; otherwise it is what the channel
  // answered to the new transport. registry_ can be null because Initialize creates the controller
  // before the registry.
  bool result = true;
  if (IsConfiguredForMedia() && registry_) {
    // The list is read on the network thread while the signaling thread waits on it (every
    // apply that rebinds sections blocks the signaling thread until it returns).
    const std::vector<std::shared_ptr<TransceiverProxy>> transceivers = registry_->transceivers();
    for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers) {
      MediaSectionChannel* channel = transceiver->internal()->channel();
      if (channel && channel->mid() == name) result = channel->AttachRtpTransport(rtp);
    }
  }
  if (network_data_section_id_ && *network_data_section_id_ == name) {
    // The controller only names the SCTP transports of its sets. A section that lost its
    // transport (rejected) has none: the hub lets go before the set goes. A section that moved to
    // another set (its bundle's) takes that set's SCTP transport; the push-down starts it.
    auto* next = static_cast<SctpDataTransport*>(data);
    // The hub is touched only when the transport differs. It first lets go of the old one, then
    // sctp_transport_ changes, then it takes the new one. For a section that lost its transport,
    // `next` is null and the hub stays detached.
    if (next != sctp_transport_) {
      data_channel_hub_->SetDataTransport(nullptr);
      sctp_transport_ = next;
      data_channel_hub_->SetDataTransport(next);
    }
    if (dtls) {
      std::string transport_name;
      // The name is read here, on the network thread, and travels to the signaling thread by
      // value, because data_channel_transport_name_ is written only there. Without an ICE
      // transport the posted name is empty.
      if (IceTransport* ice = dtls->ice()) transport_name = ice->transport_name();
      signaling_thread()->PostTask(base::SourceLocation::Current(),
                                   SafeTask(signaling_safety_, base::BindOnce(
                                                                   [](RtcPeerConnection* self, std::string name) {
                                                                     self->data_channel_transport_name_ = std::move(name);
                                                                   },
                                                                   this, std::move(transport_name))));
    }
  }
  dtls.reset();
  return result;
}

std::function<void(int32_t)> RtcPeerConnection::MakeHandshakeErrorCallback() {
  // Captures the flag and not the connection, so the callback touches no member. Errors after the
  // connection's end are ignored, and so is a sample when no histogram is available.
  return [alive = weak_flag_](int32_t error) {
    if (!alive->alive()) return;
    if (RtcHistogram* histogram = GetEnumerationHistogram(kHandshakeErrorHistogram, 2)) {
      AddHistogramSample(histogram, error);
    }
  };
}

// Signaling-side bodies.

void RtcPeerConnection::OnStateNotification(int list, int32_t state) {
  // A notification may have been posted before the connection closed and arrive after it. Dropping
  // it here keeps the states from changing, and the observer from hearing, once the connection is
  // closed.
  if (IsClosed()) return;
  switch (list) {
    case 0:
      // Checking, connected, completed and failed are the transports' connectivity, which the
      // ICE state follows; the others are taken as they come.
      switch (static_cast<IceConnectionState>(state)) {
        case IceConnectionState::kChecking:
          // Checking is set directly only from new. In any later state, such as connected, it does
          // not overwrite the ICE state here, and OnTransportConnectivityState decides what a
          // transport that is connecting again means.
          if (ice_connection_state_ == IceConnectionState::kNew) SetIceConnectionState(IceConnectionState::kChecking);
          OnTransportConnectivityState(TransportConnectivity::kConnecting);
          break;
        case IceConnectionState::kConnected:
          OnTransportConnectivityState(TransportConnectivity::kConnected);
          break;
        case IceConnectionState::kCompleted:
          OnTransportConnectivityState(TransportConnectivity::kCompleted);
          break;
        case IceConnectionState::kFailed:
          OnTransportConnectivityState(TransportConnectivity::kFailed);
          break;
        default:
          SetIceConnectionState(static_cast<IceConnectionState>(state));
          break;
      }
      break;
    case 1:
      // Repeated values end here, so the observer hears of changes only. The two cases below and
      // SetIceConnectionState follow the same rule.
      if (standard_ice_connection_state_ == static_cast<IceConnectionState>(state)) return;
      standard_ice_connection_state_ = static_cast<IceConnectionState>(state);
      if (observer_) observer_->OnStandardizedIceConnectionChange(standard_ice_connection_state_);
      break;
    case 2:
      if (connection_state_ == static_cast<PeerConnectionState>(state)) return;
      connection_state_ = static_cast<PeerConnectionState>(state);
      if (observer_) observer_->OnConnectionChange(connection_state_);
      break;
    case 3:
      if (ice_gathering_state_ == static_cast<IceGatheringState>(state)) return;
      ice_gathering_state_ = static_cast<IceGatheringState>(state);
      if (observer_) observer_->OnIceGatheringChange(ice_gathering_state_);
      break;
    default:
      break;
  }
}

// Used by the transport notifications and, through PeerConnectionInternal, by the handler. The new
// state is stored before the observer is called, so an observer that asks for the state gets the
// one it is being told about.
void RtcPeerConnection::SetIceConnectionState(IceConnectionState state) {
  if (ice_connection_state_ == state) return;
  ice_connection_state_ = state;
  if (state == IceConnectionState::kConnected) NoteUsageEvent(kUsageIceConnected);
  if (observer_) observer_->OnIceConnectionChange(state);
}

void RtcPeerConnection::OnCandidatesGathered(const std::string& transport_name,
                                             const std::vector<IceCandidateRecord>& candidates) {
  if (IsClosed() || !observer_) return;
  // The index is the position of the section of that name in the local description: with sections
  // "0" and "1", a candidate of "1" gets index 1. Without a local description, or without such a
  // section, it stays -1 and the candidates are still reported by name.
  int32_t index = -1;
  if (const TypedSessionDescription* local = handler_ ? handler_->local_description() : nullptr) {
    const std::vector<MediaSectionEntry>& sections = local->description()->contents();
    for (size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].name == transport_name) {
        index = static_cast<int32_t>(i);
        break;
      }
    }
  }
  for (const IceCandidateRecord& candidate : candidates) observer_->OnIceCandidate(transport_name, index, candidate);
}

void RtcPeerConnection::OnCandidateError(const IceCandidateErrorRecord& error) {
  if (!IsClosed() && observer_) observer_->OnIceCandidateError(error);
}

void RtcPeerConnection::OnCandidatesRemoved(const std::vector<IceCandidateRecord>& candidates) {
  if (!IsClosed() && observer_) observer_->OnIceCandidatesRemoved(candidates);
}

void RtcPeerConnection::OnSelectedPairChanged(const SelectedPairChange& change) {
  if (!IsClosed() && observer_) observer_->OnIceSelectedCandidatePairChanged(change);
}

void RtcPeerConnection::OnRemoteCandidateAdded(const IceCandidateRecord& candidate) {
  LOG(VERBOSE) << "A remote candidate of " << candidate.transport_name << " was added";
}

// Started by the delayed task from Initialize. The recorder calls the lambda with the collected
// event bits, and a connection without an observer ignores them.
void RtcPeerConnection::ReportUsagePattern() {
  usage_.ReportUsagePattern([this](uint32_t events) {
    if (observer_) observer_->OnUsagePattern(events);
  });
}

// The data-channel transport and remote candidates.

void RtcPeerConnection::StartDataChannelTransport(int32_t local_port, int32_t remote_port, int32_t max_message_size) {
  // Without a section there is nothing to start: the id is set only after
  // SetUpDataChannelTransport succeeded. It is copied into the task, so the network thread does
  // not read a member that belongs to the signaling thread.
  if (!signaling_data_section_id_) return;
  network_thread()->PostTask(
      base::SourceLocation::Current(),
      SafeTask(network_safety_, base::BindOnce(
                                    [](RtcPeerConnection* self, std::string mid, int32_t local, int32_t remote,
                                       int32_t max_size) {
                                      LOG(INFO) << "Starting the data-channel transport of " << mid << " (ports "
                                                << local << " and " << remote << ", messages up to " << max_size
                                                << " bytes)";
                                      self->StartSctpWhenDtlsIsUp(0);
                                    },
                                    this, *signaling_data_section_id_, local_port, remote_port,
                                    max_message_size)));
}

void RtcPeerConnection::StartSctpWhenDtlsIsUp(int attempt) {
  // The association can only start over a connected DTLS transport: until then it is tried again
  // every 20 ms for up to a minute. Started, the data channels get their stream ids for the role.
  constexpr int kAttempts = 3000;
  // Each try reads the member again. A transport torn down between two tries ends the series, and
  // one replaced in the meantime is the one that gets started.
  if (!sctp_transport_) return;
  if (sctp_transport_->Start()) {
    // A DTLS transport that does not know its role yet leaves the channels to the role their
    // creation guessed.
    std::optional<DtlsRole> role = sctp_transport_->dtls()->role();
    // The transport's own role wins over the guess. When neither is known, no stream ids are given
    // out here, since the parity of an id depends on the role.
    if (!role) role = data_channel_hub_->fallback_tls_role();
    if (role) data_channel_hub_->AssignStreamIds(*role);
    return;
  }
  // Tries count from 0, so the one numbered 2999 is the last: 3000 tries with 2999 waits of 20 ms,
  // about 59.98 seconds.
  if (attempt + 1 >= kAttempts) {
    LOG(WARNING) << "The data-channel transport did not start: its DTLS transport never connected";
    return;
  }
  network_thread()->PostDelayedTask(
      base::SourceLocation::Current(),
      SafeTask(network_safety_, base::BindOnce([](RtcPeerConnection* self, int next) { self->StartSctpWhenDtlsIsUp(next); },
                                               this, attempt + 1)),
      base::TimeDelta::FromMilliseconds(20));
}

// The section id is kept twice, once per thread: network_data_section_id_ is written by the
// blocking call and signaling_data_section_id_ here. On failure the signaling side keeps what it
// had and the caller gets false.
bool RtcPeerConnection::SetUpDataChannelTransport(const std::string& mid) {
  LOG(INFO) << "Setting up data channel on " << mid;
  std::optional<std::string> name =
      BlockingCall(*network_thread(), [&] { return SetUpDataChannelTransportOnNetwork(mid); });
  if (!name) return false;
  signaling_data_section_id_ = mid;
  data_channel_transport_name_ = *name;
  ClearStatsCache();
  return true;
}

std::optional<std::string> RtcPeerConnection::SetUpDataChannelTransportOnNetwork(const std::string& mid) {
  network_data_section_id_ = mid;
  // Any missing link, be it the controller, the section's set or the set's SCTP transport, leads
  // to the same failure below, which takes back the id stored just above.
  SectionTransportSet* set = transport_controller_ ? transport_controller_->GetTransportSet(mid) : nullptr;
  SctpDataTransport* sctp = set ? set->sctp_transport() : nullptr;
  if (!sctp) {
    LOG(ERROR) << "A data channel transport could not be set up for media section " << mid;
    network_data_section_id_.reset();
    return std::nullopt;
  }
  // A later description of the same section over the same set keeps the running one.
  if (sctp_transport_ != sctp) {
    data_channel_hub_->SetDataTransport(nullptr);
    sctp_transport_ = sctp;
    data_channel_hub_->SetDataTransport(sctp);
  }
  IceTransport* ice = set->rtp_dtls()->ice();
  // A missing ICE transport is not a failure: it gives an empty name, while only nullopt tells the
  // caller that the set-up did not work. `set` cannot be null here, since the SCTP transport came
  // from it.
  return ice ? ice->transport_name() : std::string();
}

// The network side goes first and is waited for, so once the signaling side forgets the section,
// no network code is still using its transport. The cached statistics are dropped because they may
// still describe it.
void RtcPeerConnection::DestroyDataChannelTransport(RtcErrorRecord error) {
  BlockingCall(*network_thread(), [&] { TearDownDataChannelTransportOnNetwork(error); });
  signaling_data_section_id_.reset();
  data_channel_transport_name_.clear();
  ClearStatsCache();
}

void RtcPeerConnection::TearDownDataChannelTransportOnNetwork(const RtcErrorRecord& error) {
  if (network_data_section_id_) {
    LOG(INFO) << "Tearing down the data channel transport for " << *network_data_section_id_;
    // With the id gone, a later transport change for this section no longer passes the test in
    // OnSectionTransportChanged, so it cannot attach the hub again after the teardown.
    network_data_section_id_.reset();
  }
  data_channel_hub_->DetachDataTransport(error);
  // The SCTP transport stays with its set (which may stay for media): a data section added again
  // over that set takes it up again; it stops when the set goes.
  sctp_transport_ = nullptr;
}

void RtcPeerConnection::AddRemoteCandidate(const std::string& mid, const IceCandidateRecord& candidate) {
  // Our candidate records carry no relay protocol or adapter kinds of the gathering side, so the
  // copy goes as it is.
  IceCandidateRecord copy = candidate;
  network_thread()->PostTask(base::SourceLocation::Current(),
                             SafeTask(network_safety_, base::BindOnce(&RtcPeerConnection::AddRemoteCandidateOnNetwork,
                                                                      this, mid, std::move(copy))));
}

// Runs after AddRemoteCandidate has returned, so a failure can only be logged. The controller can
// be missing, which becomes an ordinary error and takes the same path as a refused candidate.
void RtcPeerConnection::AddRemoteCandidateOnNetwork(const std::string& mid, const IceCandidateRecord& candidate) {
  RtcErrorRecord added = transport_controller_ ? transport_controller_->AddPeerCandidates(mid, {candidate})
                                               : RtcErrorRecord(RtcErrorType::kWrongState, "No transport controller");
  if (!added.ok()) {
    LOG(WARNING) << added.message();
    return;
  }
  signaling_thread()->PostTask(base::SourceLocation::Current(),
                               SafeTask(signaling_safety_, base::BindOnce(&RtcPeerConnection::OnRemoteCandidateAdded,
                                                                          this, candidate)));
}

// PeerConnectionInternal.

RtcTaskQueue* RtcPeerConnection::signaling_thread() const { return context_->signaling_thread(); }
RtcTaskQueue* RtcPeerConnection::network_thread() const { return context_->network_thread(); }
RtcTaskQueue* RtcPeerConnection::worker_thread() const { return context_->worker_thread(); }
bool RtcPeerConnection::IsClosed() const { return closed_; }
// A context without a media engine serves connections that carry data channels only. The track and
// transceiver calls use this test to refuse or to return empty lists.
bool RtcPeerConnection::IsConfiguredForMedia() const { return context_->media_engine() != nullptr; }
void RtcPeerConnection::NoteUsageEvent(uint32_t event) { usage_.NoteUsageEvent(event); }

// There is no collector before Initialize has made it or after the destructor has released it, and
// then there is nothing to clear.
void RtcPeerConnection::ClearStatsCache() {
  if (stats_collector_) stats_collector_->ClearCache();
}

const RtcSettingsSource& RtcPeerConnection::settings() const { return context_->settings(); }
// Both answers follow the one decision made in CreatePeerConnection, so DTLS and the need for SRTP
// are on or off together.
bool RtcPeerConnection::dtls_enabled() const { return encryption_; }
bool RtcPeerConnection::srtp_required() const { return encryption_; }

TransportCryptoOptions RtcPeerConnection::crypto_options() const {
  // Reads the stored configuration, which Initialize sets only after its network step;
  // SetUpTransportController, running within that step, therefore makes the same choice from its
  // parameter.
  return configuration_.crypto_options.value_or(options_.crypto_options);
}

}  // namespace rtc
