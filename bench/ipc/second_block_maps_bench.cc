// The second block's map readers over 100k keys sent in reverse order (IdFlagMap and
// CaseInsensitiveTextMap: read from the wire, stably sorted, first of equal keys kept), against
// std::stable_sort plus std::unique of the same pairs already in memory. Ratios
// IdFlagMapRead/IdFlagMapSortOnly and TextMapRead/TextMapSortOnly (goal at most 2).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/second_block/document_load.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

// Keys run from this value down to 1, so they are distinct and the removal of equal keys drops
// nothing in any of the four benchmarks; its pass over the sorted keys is still timed.
constexpr int kKeys = 100000;

std::vector<std::string> ReverseKeys() {
  std::vector<std::string> keys;
  char text[32];
  for (int i = kKeys; i > 0; --i) {
    // Six digits just hold the largest key, 100000, so the keys share one length and text order
    // matches numeric order: Header-000999 sorts before Header-001000. A count above 999999 would
    // break the exactly reversed order.
    std::snprintf(text, sizeof(text), "Header-%06d", i);
    keys.push_back(text);
  }
  return keys;
}

// A message whose payload is {16, 0; +8 pointer to the map struct}.
Message IdMapMessage() {
  Message m(1, 0);
  const uint32_t top = m.Allocate(16);
  InitStructHeader(m.data() + top, 16);
  NumberFlagMap map;
  for (int i = kKeys; i > 0; --i) map.push_back({i, (i & 1) != 0});
  PayloadFragment f{&m};
  SerializeNumberFlagMap(map, &f);
  // The map has to be serialized first, since the fragment knows where the map lies only then. The
  // pointer field sits 8 bytes into the top struct, behind its header.
  LinkPointer(&m, top + 8, f);
  return m;
}

Message TextMapMessage() {
  Message m(1, 0);
  const uint32_t top = m.Allocate(16);
  InitStructHeader(m.data() + top, 16);
  CaseInsensitiveTextMap map;
  for (const std::string& key : ReverseKeys()) map.emplace_back(key, "v");
  PayloadFragment f{&m};
  SerializeCaseInsensitiveTextMap(map, &f);
  LinkPointer(&m, top + 8, f);
  return m;
}

void BM_IdFlagMapRead(benchmark::State& state) {
  Message m = IdMapMessage();
  for (auto _ : state) {
    IdFlagMap map;
    PayloadReader r(&m);
    // The top struct is the message's first allocation, so it starts right after the message
    // header, and adding 8 gives its pointer field. This offset has to change along with the
    // layout in IdMapMessage.
    benchmark::DoNotOptimize(ReadIdFlagMap(r, kMessageHeaderSize + 8, &map));
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_IdFlagMapRead);

void BM_IdFlagMapSortOnly(benchmark::State& state) {
  IdFlagMap source;
  for (int i = kKeys; i > 0; --i) source.emplace_back(i, (i & 1) != 0);
  for (auto _ : state) {
    // The copy is timed on purpose of correctness: sorting the source in place would hand every
    // later iteration input that is already sorted.
    IdFlagMap map = source;
    std::stable_sort(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    map.erase(std::unique(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              map.end());
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_IdFlagMapSortOnly);

void BM_TextMapRead(benchmark::State& state) {
  Message m = TextMapMessage();
  for (auto _ : state) {
    CaseInsensitiveTextMap map;
    PayloadReader r(&m);
    benchmark::DoNotOptimize(ReadCaseInsensitiveTextMap(r, kMessageHeaderSize + 8, &map));
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_TextMapRead);

void BM_TextMapSortOnly(benchmark::State& state) {
  CaseInsensitiveTextMap source;
  for (const std::string& key : ReverseKeys()) source.emplace_back(key, "v");
  const auto less = [](const auto& a, const auto& b) { return StringLessIgnoringAsciiCase(a.first, b.first); };
  for (auto _ : state) {
    CaseInsensitiveTextMap map = source;
    std::stable_sort(map.begin(), map.end(), less);
    // Two keys count as equal when neither sorts before the other, so "Header-000001" and
    // "header-000001" would merge and the earlier one would stay.
    map.erase(std::unique(map.begin(), map.end(), [&](const auto& a, const auto& b) { return !less(a, b) && !less(b, a); }),
              map.end());
    benchmark::DoNotOptimize(map.data());
  }
}
BENCHMARK(BM_TextMapSortOnly);

}  // namespace
}  // namespace ipc::bindings
