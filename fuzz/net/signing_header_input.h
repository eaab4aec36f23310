// Redemption records, as an issuer answered them, through the signing handler and back through
// the structured-field parser: the input's lines alternate issuer URLs and record bodies. The
// signing header is empty, or a list that parses to one member per suitable issuer with a record,
// in origin order, each the issuer's origin with the record body as its one parameter. Shared by
// the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_SIGNING_HEADER_INPUT_H_
#define BRONTILE_FUZZ_NET_SIGNING_HEADER_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "net/http/structured_fields.h"
#include "net/tokens/memory_token_store_persister.h"
#include "net/tokens/token_redemption_handler.h"
#include "net/tokens/token_store.h"

namespace fuzz {

inline void FeedSigningRecords(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size() && lines.size() < 16) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const net::SuitableTokenOrigin top_level = *net::MakeSuitableTokenOrigin("https://site.example");
  net::TokenStore store(std::make_unique<net::MemoryTokenStorePersister>(), nullptr);
  net::TokenSigningParams params{top_level, {}};
  std::map<net::SuitableTokenOrigin, std::string> expected;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    std::optional<net::SuitableTokenOrigin> issuer = net::MakeSuitableTokenOrigin(lines[i]);
    if (!issuer) continue;
    net::RedemptionRecord record;
    record.body = lines[i + 1];
    store.SetRedemptionRecord(*issuer, top_level, record);
    params.issuers.push_back(*issuer);
    expected[*issuer] = lines[i + 1];
  }
  if (params.issuers.empty()) return;
  net::TokenSigningHandler handler(&store, params, net::NetLogWithSource());
  std::optional<net::RequestHeaderList> headers;
  handler.Begin("https://signed.example/", base::BindOnce(
                                               [](std::optional<net::RequestHeaderList>* out,
                                                  std::optional<net::RequestHeaderList> h, net::TokenOperationStatus s) {
                                                 FUZZ_ASSERT(s == net::TokenOperationStatus::kOk);
                                                 *out = std::move(h);
                                               },
                                               &headers));
  FUZZ_ASSERT(headers);
  const std::string* value = net::FindRequestHeader(*headers, net::kTokenSigningHeader);
  FUZZ_ASSERT(value);
  if (value->empty()) return;  // a body the list cannot carry
  const auto list = net::structured_headers::ParseList(*value);
  FUZZ_ASSERT(list && list->size() == expected.size());
  auto it = expected.begin();
  for (const auto& member : *list) {
    FUZZ_ASSERT(!member.inner_list && member.items.size() == 1 && member.items[0].item.is_string());
    FUZZ_ASSERT(member.items[0].item.text() == it->first.Serialize());
    FUZZ_ASSERT(member.items[0].params.size() == 1 &&
                member.items[0].params[0].first == net::kTokenSigningRecordParameter &&
                member.items[0].params[0].second.is_string() &&
                member.items[0].params[0].second.text() == it->second);
    ++it;
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_SIGNING_HEADER_INPUT_H_
