// Feeds arbitrary bytes to the DNS message readers: query parsing, OPT and HTTPS record data,
// response validation without a query, every record of every section through the typed parsers,
// and result extraction for each query type. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_DNS_RESPONSE_INPUT_H_
#define BRONTILE_FUZZ_NET_DNS_RESPONSE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "net/base/clock.h"
#include "net/base/shared_buffer.h"
#include "net/dns/dns_names.h"
#include "net/dns/https_record_data.h"
#include "net/dns/opt_record_data.h"
#include "net/dns/query_message.h"
#include "net/dns/record_data.h"
#include "net/dns/response_message.h"
#include "net/dns/response_result_extractor.h"

namespace net::dns::fuzz {

struct ZeroClock final : net::WallClock {
  base::Time Now() const override { return base::Time(); }
};
struct ZeroTicks final : net::TickClock {
  base::TimeTicks NowTicks() const override { return base::TimeTicks(); }
};

inline void FeedDnsResponse(const uint8_t* data, size_t size) {
  if (size > 65535) return;
  // Input bytes exactly sized, so that the sanitizer sees every read past the end.
  auto buffer = net::SharedBuffer::Create(static_cast<int32_t>(size));
  if (size) std::memcpy(buffer->data(), data, size);

  const std::span<const uint8_t> bytes(data, size);
  WireNameToDotted(bytes, false);
  OptRecordData::Create(bytes);
  HttpsRecordData::Create(bytes);
  {
    QueryMessage query(buffer);
    if (query.Parse(size)) {
      query.qname();
      query.qtype();
    }
  }

  ResponseMessage response(buffer, size);
  if (!response.InitParseWithoutQuery(size)) return;
  RecordReader reader = response.Parser();
  while (auto record = ParsedRecord::Create(&reader, base::Time())) {
    record->IsEqual(*record, /*is_multicast=*/true);
  }
  if (response.question_count() != 1) return;

  // As the answer to the query it names.
  auto wire = DottedNameToWire(response.GetDottedName());
  if (wire) {
    QueryMessage query(response.id(), net::AsBytes(*wire), response.qtypes()[0]);
    ResponseMessage answer(buffer, size);
    if (answer.InitParse(size, query)) {
      ZeroClock clock;
      ZeroTicks ticks;
      ResponseResultExtractor extractor(answer, clock, ticks);
      for (DnsQueryType type : {DnsQueryType::kA, DnsQueryType::kAaaa, DnsQueryType::kTxt, DnsQueryType::kPtr,
                                DnsQueryType::kSrv, DnsQueryType::kHttps}) {
        extractor.ExtractResults(type, answer.GetDottedName(), 443);
      }
    }
  }
}

}  // namespace net::dns::fuzz

#endif  // BRONTILE_FUZZ_NET_DNS_RESPONSE_INPUT_H_
