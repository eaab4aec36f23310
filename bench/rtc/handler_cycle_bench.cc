// One negotiation cycle of a connection with 16, 128 and 512 transceivers, made by the connection
// factory and driven through its proxy: create an offer, set it as the local description, then
// set the peer's answer as the remote one. Against it, the SDP writer and parser on the same
// offer (written as text and read back). Watched: how the cycle grows from 128 to 512
// transceivers, and the 128 cycle over the writer plus parser.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>

#include "base/logging.h"
#include "rtc/factory/connection_factory.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/transport/rtc_certificate.h"

namespace rtc {
namespace {

class QuietObserver final : public PeerConnectionObserver {};

struct Pair {
  explicit Pair(int transceivers) {
    base::SetMinLogLevel(base::LOG_FATAL);
    context = SharedRtcContext::Create({});
    ConnectionFactoryDependencies dependencies;
    dependencies.context = context;
    dependencies.call_factory = CreateDefaultMediaCallFactory();
    factory = CreateConnectionFactory(std::move(dependencies));
    offerer = Make();
    answerer = Make();
    for (int i = 0; i < transceivers; ++i) {
      offerer->AddTransceiver(i % 2 ? MediaType::kVideo : MediaType::kAudio, TransceiverInit());
    }
    std::unique_ptr<TypedSessionDescription> offer = Create(*offerer, false);
    ok = offer && Apply(*offerer, true, offer->Clone()) && Apply(*answerer, false, std::move(offer));
    answer = ok ? Create(*answerer, true) : nullptr;
    ok = answer && Apply(*answerer, true, answer->Clone()) && Apply(*offerer, false, answer->Clone());
  }
  ~Pair() {
    offerer.reset();
    answerer.reset();
    factory.reset();
  }

  std::shared_ptr<ConnectionProxy> Make() {
    ConnectionConfiguration configuration;
    configuration.certificates = {RtcCertificate::Generate()};
    ConnectionDependencies dependencies;
    dependencies.observer = &observer;
    auto created = factory->CreateConnection(configuration, std::move(dependencies));
    CHECK(created.ok()) << created.error().message();
    return created.MoveValue();
  }
  static std::unique_ptr<TypedSessionDescription> Create(ConnectionProxy& connection, bool answer) {
    std::promise<std::unique_ptr<TypedSessionDescription>> made;
    auto done = [&made](RtcValueOrError<std::unique_ptr<TypedSessionDescription>> result) {
      made.set_value(result.ok() ? result.MoveValue() : nullptr);
    };
    if (answer) {
      connection.CreateAnswer({}, done);
    } else {
      connection.CreateOffer({}, done);
    }
    return made.get_future().get();
  }
  static bool Apply(ConnectionProxy& connection, bool local, std::unique_ptr<TypedSessionDescription> description) {
    std::promise<bool> applied;
    auto done = [&applied](RtcErrorRecord result) { applied.set_value(result.ok()); };
    if (local) {
      connection.SetLocalDescription(std::move(description), done);
    } else {
      connection.SetRemoteDescription(std::move(description), done);
    }
    return applied.get_future().get();
  }

  QuietObserver observer;
  std::shared_ptr<SharedRtcContext> context;
  std::shared_ptr<FactoryProxy> factory;
  std::shared_ptr<ConnectionProxy> offerer, answerer;
  std::unique_ptr<TypedSessionDescription> answer;
  bool ok = false;
};

// The answer each cycle sets is a copy of the peer's, standing for the one a caller has just read
// off the wire (which the peer row times): it is copied with the clock paused just before it is
// set, so that the cycle times the connection's work alone and finds the answer as fresh in the
// caches as a parsed one would be.
void BM_OfferSetLocalSetRemoteAnswer(benchmark::State& state) {
  Pair pair(static_cast<int>(state.range(0)));
  if (!pair.ok) return state.SkipWithError("the first negotiation failed");
  for (auto _ : state) {
    std::unique_ptr<TypedSessionDescription> offer = Pair::Create(*pair.offerer, false);
    if (!offer || !Pair::Apply(*pair.offerer, true, std::move(offer))) return state.SkipWithError("a cycle failed");
    state.PauseTiming();
    std::unique_ptr<TypedSessionDescription> answer = pair.answer->Clone();
    state.ResumeTiming();
    if (!Pair::Apply(*pair.offerer, false, std::move(answer))) return state.SkipWithError("a cycle failed");
  }
}
BENCHMARK(BM_OfferSetLocalSetRemoteAnswer)->Arg(16)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteAndParseTheOffer(benchmark::State& state) {
  Pair pair(static_cast<int>(state.range(0)));
  if (!pair.ok) return state.SkipWithError("the first negotiation failed");
  std::unique_ptr<TypedSessionDescription> offer = Pair::Create(*pair.offerer, false);
  if (!offer) return state.SkipWithError("no offer");
  for (auto _ : state) {
    const std::string text = WriteSdpText(offer->signaling());
    SignalingSessionDescription parsed;
    SdpErrorReport error;
    if (!ParseSdpDescription(text, &parsed, &error)) return state.SkipWithError("the offer did not parse");
    benchmark::DoNotOptimize(parsed.description());
  }
}
BENCHMARK(BM_WriteAndParseTheOffer)->Arg(16)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace rtc
