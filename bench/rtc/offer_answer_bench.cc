// BuildOffer then BuildAnswer of a 128-section offer (audio and video sections, each sending one
// track, plus one data section, all in one bundle over DTLS) against the SDP writer and parser on
// the same offer: writing it as text and reading it back. The first is the cost of negotiating a
// description, the second the cost of carrying it; the ratio of the two is what is watched.
#include <benchmark/benchmark.h>

#include "base/logging.h"
#include "rtc/tests/offer_answer_endpoint.h"

namespace rtc {
namespace {

constexpr int kSections = 128;

OfferAnswerOptions ManySections() {
  OfferAnswerOptions options = OfferAnswerEndpoint::BaseOptions();
  for (int i = 0; i + 1 < kSections; ++i) {
    MediaType type = i % 2 == 0 ? MediaType::kAudio : MediaType::kVideo;
    SectionOptions section = OfferAnswerEndpoint::MediaSection(type, std::to_string(i), /*with_sender=*/false);
    AddSectionSender(section, "track-" + std::to_string(i), {"stream"}, {}, {}, 1);
    options.sections.push_back(std::move(section));
  }
  options.sections.push_back(OfferAnswerEndpoint::MediaSection(MediaType::kData, std::to_string(kSections - 1)));
  return options;
}

void BM_BuildOfferThenAnswer(benchmark::State& state) {
  base::SetMinLogLevel(base::LOG_FATAL);
  OfferAnswerEndpoint offerer({.offerer = true}), answerer;
  const OfferAnswerOptions offer_options = ManySections();
  std::unique_ptr<SessionDescription> sample = BuildOffer(offerer.factory(), offer_options, nullptr).MoveValue();
  const OfferAnswerOptions answer_options = OfferAnswerEndpoint::AnswerOptions(*sample);
  for (auto _ : state) {
    SessionDescriptionResult offer = BuildOffer(offerer.factory(), offer_options, nullptr);
    SessionDescriptionResult answer = BuildAnswer(answerer.factory(), offer.value().get(), answer_options, nullptr);
    if (!answer.ok()) return state.SkipWithError("the answer failed");
    benchmark::DoNotOptimize(answer.value().get());
  }
}
BENCHMARK(BM_BuildOfferThenAnswer)->Unit(benchmark::kMicrosecond);

// The baseline: the same offer written as SDP and parsed back.
void BM_WriteThenParseOffer(benchmark::State& state) {
  base::SetMinLogLevel(base::LOG_FATAL);
  OfferAnswerEndpoint offerer({.offerer = true});
  std::unique_ptr<SessionDescription> offer = BuildOffer(offerer.factory(), ManySections(), nullptr).MoveValue();
  for (auto _ : state) {
    SignalingSessionDescription signaling;
    signaling.Initialize(offer->Clone(), "1", "2");
    std::string text = WriteSdpText(signaling);
    SignalingSessionDescription parsed;
    bool ok = ParseSdpDescription(text, &parsed, nullptr);
    if (!ok) return state.SkipWithError("the offer does not parse");
    benchmark::DoNotOptimize(parsed.description());
  }
}
BENCHMARK(BM_WriteThenParseOffer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rtc
