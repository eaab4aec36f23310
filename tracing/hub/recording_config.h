// What a consumer asks the hub to record, and its protobuf encoding (the field numbers below).
#ifndef BRONTILE_TRACING_HUB_RECORDING_CONFIG_H_
#define BRONTILE_TRACING_HUB_RECORDING_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracing/proto/message_writer.h"

namespace tracing {

struct BufferSpec {
  uint32_t size_kb = 0;            // 1
  uint32_t fill_policy = 0;        // 2: 1 ring (overwrite), 2 discard new data when full
  bool transfer_on_copy = false;   // 3
  bool clear_before_copy = false;  // 4
  friend bool operator==(const BufferSpec&, const BufferSpec&) = default;
};

struct SourceConfig {
  std::string name;               // 1
  uint32_t target_buffer = 0;     // 2: index into the session's buffers
  uint32_t stop_timeout_ms = 0;   // 3
  uint32_t session_initiator = 0; // 4
  std::string payload;            // 5: the source's own configuration, opaque to the hub
  // Set by the hub on the copy it sends the producer:
  uint32_t duration_ms = 0;          // 6
  bool prefer_suspend_clock = false; // 7
  bool extra_guardrails = false;     // 8
  uint64_t session_id = 0;           // 9
  // The interceptor that receives the instance's packets in place of the hub (empty: none).
  std::string interceptor_name;      // 10
  friend bool operator==(const SourceConfig&, const SourceConfig&) = default;
};

struct SourceSpec {
  SourceConfig config;                        // 1
  std::vector<std::string> producer_names;    // 2
  std::vector<std::string> producer_patterns; // 3
  friend bool operator==(const SourceSpec&, const SourceSpec&) = default;
};

struct ProducerSpec {
  std::string producer_name;      // 1
  uint32_t shm_size_kb = 0;       // 2
  uint32_t page_size_kb = 0;      // 3
  friend bool operator==(const ProducerSpec&, const ProducerSpec&) = default;
};

struct BuiltinSpec {
  bool disable_clock_snapshotting = false;  // 1
  uint32_t primary_clock = 0;               // 2
  uint32_t snapshot_interval_ms = 0;        // 3
  bool suspend_aware_snapshots = false;     // 4
  friend bool operator==(const BuiltinSpec&, const BuiltinSpec&) = default;
};

struct TriggerRule {
  std::string name;                // 1
  std::string producer_pattern;    // 2
  uint32_t stop_delay_ms = 0;      // 3
  uint32_t max_per_24_h = 0;       // 4
  double skip_probability = 0;     // 5
  friend bool operator==(const TriggerRule&, const TriggerRule&) = default;
};

struct TriggerSpec {
  int32_t mode = 0;                  // 1: 0 none, 1 start, 2 stop, 3 clone, 4 stop or snapshot
  uint32_t timeout_ms = 0;           // 2
  std::vector<TriggerRule> rules;    // 3
  bool snapshot_if_available = false;  // 4
  friend bool operator==(const TriggerSpec&, const TriggerSpec&) = default;
};

struct StringFilterRule {
  uint32_t policy = 0;   // 1
  std::string pattern;   // 2
  std::string prefix;    // 3
  friend bool operator==(const StringFilterRule&, const StringFilterRule&) = default;
};

struct PacketFilterSpec {
  std::string bytecode;                 // 1
  std::string bytecode_v2;              // 2: used when not empty
  std::vector<StringFilterRule> rules;  // 3
  friend bool operator==(const PacketFilterSpec&, const PacketFilterSpec&) = default;
};

struct RecordingConfig {
  std::vector<BufferSpec> buffers;      // 1
  std::vector<SourceSpec> sources;      // 2
  std::vector<ProducerSpec> producers;  // 3
  uint32_t duration_ms = 0;             // 4
  bool extra_guardrails = false;        // 5
  int32_t lockdown_operation = 0;       // 6: 0 unchanged, 1 clear, 2 set
  bool write_into_file = false;         // 7
  std::string output_path;              // 8
  uint32_t file_write_period_ms = 0;    // 9
  uint64_t max_file_size_bytes = 0;     // 10
  bool deferred_start = false;          // 11
  uint32_t flush_period_ms = 0;         // 12
  uint32_t flush_timeout_ms = 0;        // 13
  uint32_t source_stop_timeout_ms = 0;  // 14
  bool suspend_aware_duration = false;  // 15
  TriggerSpec trigger;                  // 16
  uint32_t max_buffer_size_kb = 0;      // 17: the guardrail limit on the buffers' sum
  std::string unique_session_name;      // 18
  int32_t compression_type = 0;         // 19: 1 compressed by the hub
  bool compress_by_client = false;      // 20
  int32_t event_logging_mode = 0;       // 21: 0 default, 1 on, 2 off
  uint64_t uuid_low = 0;                // 22
  uint64_t uuid_high = 0;               // 23
  std::optional<PacketFilterSpec> packet_filter;  // 24
  BuiltinSpec builtin;                  // 25
  uint32_t incremental_clear_period_ms = 0;  // 26
  int32_t snapshot_score = 0;           // 27
  std::optional<uint32_t> metadata_id;  // 28: a message whose field 1 is the id

  friend bool operator==(const RecordingConfig&, const RecordingConfig&) = default;
};

// Writes the config's fields into `message` (fields left at their defaults are left out).
void WriteRecordingConfig(const RecordingConfig& config, proto::ProtoMessageWriter* message);
std::string SerializeRecordingConfig(const RecordingConfig& config);
// Nothing when the bytes are not a well-formed encoding.
std::optional<RecordingConfig> ParseRecordingConfig(const uint8_t* data, size_t size);

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_RECORDING_CONFIG_H_
