// Makes peer connections for the connections of one SharedRtcContext. Whatever a connection's
// dependencies leave empty gets the factory's default: a certificate generator on the context's
// worker thread, a port allocator on the factory's host addresses with the configuration's port
// range and flags, and the default ICE transport factory. Each connection gets an event log and a
// media call made on the worker thread, and is handed out behind a ConnectionProxy.
//
// The media call's bit rates come from the settings key kCallBitrateSetting, a list such as
// "min:50kbps,start:500kbps,max:4000kbps" (units bps, kbps or Mbps; a bare number is bits per
// second); a key left out keeps its default of 30 kbps, 300 kbps or 2 Mbps.
//
// Signaling thread only (the FactoryProxy brings calls there).
#ifndef BRONTILE_RTC_FACTORY_CONNECTION_FACTORY_H_
#define BRONTILE_RTC_FACTORY_CONNECTION_FACTORY_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/factory/connection_proxy.h"
#include "rtc/peer_connection/peer_connection.h"

namespace rtc {

// The bit rates of every media call ("min", "start" and "max", see above).
inline constexpr std::string_view kCallBitrateSetting = "BrontileRtc-MediaCallBitrateCap";
// "Enabled..." hands the media calls the factory's injected transport controller.
inline constexpr std::string_view kInjectedTransportControlSetting = "BrontileRtc-UseInjectedTransportControl";

// A component an embedder gives the media calls of a factory (an estimator, a network monitor);
// the factory passes it on untouched.
class CallComponent {
 public:
  virtual ~CallComponent() = default;
};

// What the media engine shares with every call it serves.
struct MediaCallState {
  const RtcMediaEngine* engine = nullptr;
};

struct MediaCallConfiguration {
  int32_t min_bitrate_bps = 0;
  int32_t start_bitrate_bps = 0;
  int32_t max_bitrate_bps = 0;
  RtcEventLog* event_log = nullptr;
  RtcTaskQueue* network_thread = nullptr;
  std::shared_ptr<const MediaCallState> media_state;
  std::array<std::shared_ptr<CallComponent>, 6> components;
  std::shared_ptr<CallComponent> transport_controller;  // only with its setting enabled
  std::shared_ptr<const RtcSettingsSource> settings;
  std::optional<int64_t> report_interval_ms;
};

class MediaCallFactory {
 public:
  virtual ~MediaCallFactory() = default;
  // Worker thread.
  virtual std::unique_ptr<MediaCall> CreateCall(const MediaCallConfiguration& configuration) = 0;
};

// The call the default call factory makes: it keeps its configuration for the channels.
class ConfiguredMediaCall final : public MediaCall {
 public:
  explicit ConfiguredMediaCall(MediaCallConfiguration configuration) : configuration_(std::move(configuration)) {}
  const MediaCallConfiguration& configuration() const { return configuration_; }

 private:
  MediaCallConfiguration configuration_;
};
std::unique_ptr<MediaCallFactory> CreateDefaultMediaCallFactory();

struct ConnectionFactoryDependencies {
  std::shared_ptr<SharedRtcContext> context;       // required
  std::unique_ptr<MediaCallFactory> call_factory;  // none: connections without a media call
  // Worker thread; may return none. Empty: a log that keeps nothing.
  std::function<std::unique_ptr<RtcEventLog>()> event_log_factory;
  // Where default port allocators gather when the configuration names no addresses.
  std::vector<std::string> host_addresses = {"127.0.0.1"};
  std::array<std::shared_ptr<CallComponent>, 6> call_components;
  std::shared_ptr<CallComponent> transport_controller;
};

// Bits per second, after the setting's overrides.
struct CallBitrates {
  int64_t min_bps = 30'000;
  int64_t start_bps = 300'000;
  int64_t max_bps = 2'000'000;
};
// Unknown keys and values that are not data rates are ignored, with a warning.
CallBitrates ParseCallBitrates(std::string_view value);
int32_t SaturateToInt32(int64_t value);

class ConnectionFactory {
 public:
  ConnectionFactory(ConnectionFactoryDependencies dependencies, const FactoryOptions& options);
  ~ConnectionFactory();
  ConnectionFactory(const ConnectionFactory&) = delete;
  ConnectionFactory& operator=(const ConnectionFactory&) = delete;

  // The connection's own failure as it stands when creating it fails.
  RtcValueOrError<std::shared_ptr<ConnectionProxy>> CreateConnection(const ConnectionConfiguration& configuration,
                                                                     ConnectionDependencies dependencies);
  // Worker thread. None without a media engine or a call factory.
  std::unique_ptr<MediaCall> CreateMediaCall(RtcEventLog* event_log, std::shared_ptr<const RtcSettingsSource> settings,
                                             const ConnectionConfiguration& configuration);
  // Read from the context's settings, never a connection's own.
  bool IsFieldTrialEnabled(std::string_view name) const;

  const std::shared_ptr<SharedRtcContext>& context() const { return dependencies_.context; }
  const FactoryOptions& options() const { return options_; }

 private:
  ConnectionFactoryDependencies dependencies_;
  const FactoryOptions options_;
  std::shared_ptr<const MediaCallState> media_state_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_FACTORY_CONNECTION_FACTORY_H_
