// A message from a child's trace producer as the browser's hub reads it off the socket: whatever
// reads must give fields the hub can use as they are. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_TRACING_PRODUCER_MESSAGE_INPUT_H_
#define BRONTILE_FUZZ_TRACING_PRODUCER_MESSAGE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "tracing/client/socket_producer.h"

namespace fuzz {

inline void FeedProducerMessage(const uint8_t* data, size_t size) {
  std::optional<tracing::ProducerMessage> message = tracing::ParseProducerMessage(data, size);
  if (message) {
    FUZZ_ASSERT(size > 0 && message->kind == data[0]);
    if (message->kind == tracing::kProducerRegisterWriter || message->kind == tracing::kProducerUnregisterWriter)
      FUZZ_ASSERT(message->writer_id != 0);
  }
  // The same bytes as a source configuration (what the hub sends back): one read writes bytes that
  // read back into the same configuration.
  std::optional<tracing::SourceConfig> config = tracing::ParseSourceConfig(data, size);
  if (!config) return;
  const std::string written = tracing::SerializeSourceConfig(*config);
  std::optional<tracing::SourceConfig> again =
      tracing::ParseSourceConfig(reinterpret_cast<const uint8_t*>(written.data()), written.size());
  FUZZ_ASSERT(again && *again == *config);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_TRACING_PRODUCER_MESSAGE_INPUT_H_
