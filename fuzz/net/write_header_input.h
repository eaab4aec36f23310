// A response's write header through the write-header handler: whatever the value, the header is
// gone from the response afterwards, the other headers stay, and the observer is asked only with
// operations (never more than the value has list members). Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_WRITE_HEADER_INPUT_H_
#define BRONTILE_FUZZ_NET_WRITE_HEADER_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "net/attribution/write_operations.h"
#include "net/http/structured_fields.h"

namespace fuzz {

class CountingWriteObserver : public net::WriteOperationObserver {
 public:
  void OnWriteOperations(const std::string& origin, std::vector<net::WriteOperation> operations,
                         base::OnceClosure done) override {
    FUZZ_ASSERT(origin == "https://a.example");
    count = operations.size();
    std::move(done).Run();
  }
  size_t count = 0;
};

inline void FeedWriteHeader(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  CountingWriteObserver observer;
  net::WriteHeaderHandler handler(true, &observer);
  net::HttpResponseHead response;
  response.headers = {{"Content-Type", "text/plain"}, {net::kWriteOperationsHeader, value}};
  bool resumed = false;
  const bool waits =
      handler.ProcessResponse(&response, "https://a.example/x", base::BindOnce([](bool* f) { *f = true; }, &resumed));
  FUZZ_ASSERT(response.headers.size() == 1 && response.headers[0].first == "Content-Type");
  FUZZ_ASSERT(waits == resumed);
  const auto list = net::structured_headers::ParseList(value);
  FUZZ_ASSERT(!waits || (list && observer.count > 0 && observer.count <= list->size()));
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_WRITE_HEADER_INPUT_H_
