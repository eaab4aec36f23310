// A received or locally built DNS response and its validation against the query it answers.
#ifndef BRONTILE_NET_DNS_RESPONSE_MESSAGE_H_
#define BRONTILE_NET_DNS_RESPONSE_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/base/shared_buffer.h"
#include "net/dns/record_reader.h"

namespace net::dns {

class QueryMessage;

class ResponseMessage {
 public:
  // An empty message (no buffer).
  ResponseMessage();
  // A message with a buffer of `size` bytes for a response to be received.
  explicit ResponseMessage(size_t size);
  // A message over a received buffer of `size` bytes.
  ResponseMessage(std::shared_ptr<SharedBuffer> buffer, size_t size);
  // Builds a response from records. With `query`, its identifier must be `id`, its question is
  // copied and the result is validated against it. With `validate_records`, records must be writable
  // in their section and their data must parse for their type; with `validate_names`, owner names
  // must be valid DNS domain names. A failed build leaves an empty message.
  ResponseMessage(uint16_t id, bool is_authoritative, const std::vector<WireRecord>& answers,
                  const std::vector<WireRecord>& authority_records, const std::vector<WireRecord>& additional_records,
                  const QueryMessage* query, uint8_t rcode = 0, bool validate_records = true,
                  bool validate_names = true);
  ResponseMessage(const ResponseMessage&) = delete;
  ResponseMessage& operator=(const ResponseMessage&) = delete;
  ResponseMessage(ResponseMessage&&) noexcept;
  ResponseMessage& operator=(ResponseMessage&&) noexcept;
  ~ResponseMessage();

  // Validates the first `byte_count` bytes as the response to `query`: same identifier, the response
  // bit, exactly one question equal byte for byte to the query's.
  bool InitParse(size_t byte_count, const QueryMessage& query);
  // Validates a response that answers no query of ours (multicast DNS), reading all its questions.
  bool InitParseWithoutQuery(size_t byte_count);

  bool IsValid() const { return reader_.IsUsable(); }
  bool id_available() const { return id_available_; }
  const std::shared_ptr<SharedBuffer>& buffer() const { return buffer_; }
  size_t buffer_size() const { return buffer_size_; }
  // The bytes of the message as built or as validated.
  std::span<const uint8_t> bytes() const;

  uint16_t id() const;
  // The flags with the response code (the low four bits) cleared.
  uint16_t flags() const;
  uint8_t rcode() const;
  size_t question_count() const { return dotted_qnames_.size(); }
  size_t answer_count() const;
  size_t authority_count() const;
  size_t additional_answer_count() const;
  // The single question name, dotted; the message must have a question.
  const std::string& GetDottedName() const;
  const std::vector<std::string>& dotted_qnames() const { return dotted_qnames_; }
  const std::vector<uint16_t>& qtypes() const { return qtypes_; }
  // A reader positioned at the first record.
  RecordReader Parser() const { return reader_; }

 private:
  uint16_t HeaderU16(size_t offset) const;

  std::shared_ptr<SharedBuffer> buffer_;
  size_t buffer_size_ = 0;
  size_t valid_size_ = 0;
  RecordReader reader_;
  bool id_available_ = false;
  std::vector<std::string> dotted_qnames_;
  std::vector<uint16_t> qtypes_;
};

// The record layer's writers: the size a record takes in wire form (uncompressed), and writing one.
// `WriteRecord` returns false, writing nothing, for a record it refuses.
std::optional<size_t> RecordWireSize(const WireRecord& record);
bool WriteAnswer(std::string* out, const WireRecord& answer, const QueryMessage* query, bool validate_record,
                 bool validate_name);
bool WriteRecord(std::string* out, const WireRecord& record, bool validate_record, bool validate_name);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RESPONSE_MESSAGE_H_
