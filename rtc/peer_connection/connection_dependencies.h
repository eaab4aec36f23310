// What an application hands a new connection besides its configuration: the observer, the port
// allocator, resolvers, the ICE transport factory, a certificate generator and the maker of the
// offer/answer handler. The connection takes them over.
#ifndef BRONTILE_RTC_PEER_CONNECTION_CONNECTION_DEPENDENCIES_H_
#define BRONTILE_RTC_PEER_CONNECTION_CONNECTION_DEPENDENCIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "rtc/peer_connection/port_allocator.h"

namespace rtc {

struct ConnectionConfiguration;
class OfferAnswerHandler;
class PeerConnectionInternal;
class PeerConnectionObserver;
class RtcCertificate;
class RtcSettingsSource;
class SharedRtcContext;
struct ConnectionDependencies;

// Where a connection writes its event log; the connection only keeps and releases it.
class RtcEventLog {
 public:
  virtual ~RtcEventLog() = default;
};

// The media call object the offer/answer code hands to the channels it makes.
// What the call says of its bandwidth estimate and pacer.
struct MediaCallStats {
  int32_t send_bandwidth_bps = 0;
  int32_t receive_bandwidth_bps = 0;
  int64_t pacer_delay_ms = 0;
};

class MediaCall {
 public:
  virtual ~MediaCall() = default;
  // Worker thread.
  virtual MediaCallStats GetStats() const { return {}; }
};

// Key type 0 (RSA) or 1 (ECDSA P-256).
struct CertificateKeyParams {
  int32_t key_type = 1;
};

// Makes DTLS certificates; the completion gets the certificate, or null when none could be made.
class CertificateGenerator {
 public:
  virtual ~CertificateGenerator() = default;
  virtual void GenerateCertificateAsync(const CertificateKeyParams& params, std::optional<uint64_t> expires_ms,
                                        std::function<void(std::shared_ptr<RtcCertificate>)> done);
};

// Makes the bit-rate allocators of video senders; the offer/answer code hands it to its channels.
class VideoBitrateAllocatorFactory {
 public:
  virtual ~VideoBitrateAllocatorFactory() = default;
};

// Makes the connection's offer/answer handler when the connection initialises.
using OfferAnswerHandlerFactory = std::function<std::unique_ptr<OfferAnswerHandler>(
    PeerConnectionInternal* connection, const ConnectionConfiguration& configuration,
    ConnectionDependencies& dependencies, SharedRtcContext* context)>;

struct ConnectionDependencies {
  ConnectionDependencies();
  ~ConnectionDependencies();
  ConnectionDependencies(ConnectionDependencies&&);
  ConnectionDependencies& operator=(ConnectionDependencies&&);

  PeerConnectionObserver* observer = nullptr;  // not owned; required
  std::unique_ptr<PortAllocator> allocator;     // required
  std::unique_ptr<AsyncDnsResolverFactory> async_dns_resolver_factory;
  std::unique_ptr<LegacyAsyncResolverFactory> legacy_resolver_factory;  // not together with the above
  std::unique_ptr<IceTransportFactory> ice_transport_factory;           // the default one when absent
  std::unique_ptr<CertificateGenerator> cert_generator;
  std::unique_ptr<VideoBitrateAllocatorFactory> video_bitrate_allocator_factory;  // may be none
  // The stand-in of stand_in_offer_answer_handler.h when empty.
  OfferAnswerHandlerFactory offer_answer_handler_factory;
  // The settings the connection factory reads for this connection; the context's when none.
  std::shared_ptr<const RtcSettingsSource> settings;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_CONNECTION_DEPENDENCIES_H_
