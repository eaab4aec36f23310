#include "rtc/factory/connection_factory.h"

#include <charconv>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "rtc/signaling/certificate_generator.h"

namespace rtc {
namespace {

class DefaultMediaCallFactory final : public MediaCallFactory {
 public:
  std::unique_ptr<MediaCall> CreateCall(const MediaCallConfiguration& configuration) override {
    return std::make_unique<ConfiguredMediaCall>(configuration);
  }
};

// "300kbps", "2Mbps", "64000bps" or "64000" in bits per second; none for anything else.
std::optional<int64_t> ParseDataRate(std::string_view text) {
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || number < 0) return std::nullopt;
  const std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
  int64_t scale = 0;
  if (unit.empty() || unit == "bps") {
    scale = 1;
  } else if (unit == "kbps") {
    scale = 1000;
  } else if (unit == "Mbps") {
    scale = 1000 * 1000;
  } else {
    return std::nullopt;
  }
  if (number > std::numeric_limits<int64_t>::max() / scale) return std::numeric_limits<int64_t>::max();
  return number * scale;
}

}  // namespace

std::unique_ptr<MediaCallFactory> CreateDefaultMediaCallFactory() { return std::make_unique<DefaultMediaCallFactory>(); }

CallBitrates ParseCallBitrates(std::string_view value) {
  CallBitrates rates;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    const std::string_view key = item.substr(0, colon);
    const std::optional<int64_t> rate =
        colon == std::string_view::npos ? std::nullopt : ParseDataRate(item.substr(colon + 1));
    int64_t* target = key == "min" ? &rates.min_bps : key == "start" ? &rates.start_bps : key == "max" ? &rates.max_bps : nullptr;
    if (!target || !rate) {
      LOG(WARNING) << "Ignoring \"" << item << "\" in the media call's bit-rate setting";
      continue;
    }
    *target = *rate;
  }
  return rates;
}

int32_t SaturateToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

ConnectionFactory::ConnectionFactory(ConnectionFactoryDependencies dependencies, const FactoryOptions& options)
    : dependencies_(std::move(dependencies)), options_(options) {
  CHECK(dependencies_.context) << "a connection factory needs its context";
  if (RtcMediaEngine* engine = dependencies_.context->media_engine()) {
    auto state = std::make_shared<MediaCallState>();
    state->engine = engine;
    media_state_ = std::move(state);
  }
}

ConnectionFactory::~ConnectionFactory() = default;

RtcValueOrError<std::shared_ptr<ConnectionProxy>> ConnectionFactory::CreateConnection(
    const ConnectionConfiguration& configuration, ConnectionDependencies dependencies) {
  SharedRtcContext& context = *dependencies_.context;
  CHECK(context.signaling_thread()->IsCurrent());
  // The call keeps the settings it was made with: the context's stay alive through the reference.
  std::shared_ptr<const RtcSettingsSource> settings =
      dependencies.settings ? dependencies.settings
                            : std::shared_ptr<const RtcSettingsSource>(dependencies_.context, &context.settings());

  if (!dependencies.cert_generator) {
    dependencies.cert_generator =
        std::make_unique<WorkerCertificateGenerator>(*context.signaling_thread(), *context.worker_thread());
  }
  if (!dependencies.allocator) {
    std::vector<std::string> addresses =
        configuration.host_addresses.empty() ? dependencies_.host_addresses : configuration.host_addresses;
    dependencies.allocator = std::make_unique<PortAllocator>(std::move(addresses));
    // A range whose minimum is above its maximum leaves the allocator's own; the flags apply anyway.
    if (configuration.min_port <= configuration.max_port &&
        !dependencies.allocator->SetPortRange(configuration.min_port, configuration.max_port)) {
      LOG(WARNING) << "Ignoring the port range " << configuration.min_port << " to " << configuration.max_port;
    }
    dependencies.allocator->set_flags(configuration.port_allocator_flags);
  }
  if (!dependencies.ice_transport_factory) dependencies.ice_transport_factory = std::make_unique<IceTransportFactory>();
  // A caller's own allocator gets these too.
  dependencies.allocator->set_network_ignore_mask(options_.network_ignore_mask);
  dependencies.allocator->set_excluded_networks(configuration.excluded_networks);

  RtcTaskQueue& worker = *context.worker_thread();
  std::unique_ptr<RtcEventLog> event_log = BlockingCall(worker, [&]() -> std::unique_ptr<RtcEventLog> {
    if (dependencies_.event_log_factory) return dependencies_.event_log_factory();
    return std::make_unique<RtcEventLog>();
  });
  std::unique_ptr<MediaCall> call =
      BlockingCall(worker, [&] { return CreateMediaCall(event_log.get(), settings, configuration); });

  RtcValueOrError<std::shared_ptr<RtcPeerConnection>> created = CreatePeerConnection(
      dependencies_.context, options_, std::move(event_log), std::move(call), configuration, std::move(dependencies));
  if (!created.ok()) return created.error();
  CHECK(created.has_value()) << "a connection created without failing is there";
  // The connection is let go on its signaling thread whichever thread drops the proxy's last
  // reference (a thread the signaling thread never waits on: not the network or worker thread).
  RtcTaskQueue* signaling = context.signaling_thread();
  std::shared_ptr<RtcPeerConnection> connection = created.MoveValue();
  RtcPeerConnection* raw = connection.get();
  std::shared_ptr<RtcPeerConnection> released_on_signaling(
      raw, [signaling, keep = std::move(connection)](RtcPeerConnection*) mutable {
        BlockingCall(*signaling, [&] { keep.reset(); });
      });
  return std::make_shared<ConnectionProxy>(signaling, context.network_thread(), std::move(released_on_signaling));
}

std::unique_ptr<MediaCall> ConnectionFactory::CreateMediaCall(RtcEventLog* event_log,
                                                              std::shared_ptr<const RtcSettingsSource> settings,
                                                              const ConnectionConfiguration& configuration) {
  SharedRtcContext& context = *dependencies_.context;
  MediaCallConfiguration call;
  call.event_log = event_log;
  call.network_thread = context.network_thread();
  if (!context.media_engine() || !dependencies_.call_factory) return nullptr;
  call.media_state = media_state_;
  const CallBitrates rates = ParseCallBitrates(settings->Lookup(kCallBitrateSetting));
  call.min_bitrate_bps = SaturateToInt32(rates.min_bps);
  call.start_bitrate_bps = SaturateToInt32(rates.start_bps);
  call.max_bitrate_bps = SaturateToInt32(rates.max_bps);
  call.components = dependencies_.call_components;
  if (IsFieldTrialEnabled(kInjectedTransportControlSetting)) {
    LOG(INFO) << "The media call uses the injected transport controller";
    call.transport_controller = dependencies_.transport_controller;
  } else {
    LOG(INFO) << "The media call uses its default transport controller";
  }
  call.settings = std::move(settings);
  call.report_interval_ms = configuration.media_report_interval_ms;
  return dependencies_.call_factory->CreateCall(call);
}

bool ConnectionFactory::IsFieldTrialEnabled(std::string_view name) const {
  return IsSettingEnabled(dependencies_.context->settings(), name);
}

}  // namespace rtc
