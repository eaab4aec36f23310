#include "net/dns/response_message.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "net/base/big_endian.h"
#include "net/dns/dns_names.h"
#include "net/dns/dns_protocol.h"
#include "net/dns/query_message.h"
#include "net/dns/record_data.h"

namespace net::dns {

std::optional<size_t> RecordWireSize(const WireRecord& record) {
  auto name = DottedNameToWire(record.name);
  if (!name) return std::nullopt;
  return name->size() + 10 + record.data.size();
}

bool WriteRecord(std::string* out, const WireRecord& record, bool validate_record, bool validate_name) {
  auto name = DottedNameToWire(record.name);
  if (!name || record.data.size() > 0xFFFF) return false;
  if (validate_name && !IsValidDnsDomain(record.name)) return false;
  if (validate_record) {
    // The data must stand on its own: names in it cannot point into a message that does not exist
    // yet, so it is read as a message of its own.
    static constexpr uint8_t kNothing = 0;
    auto bytes = AsBytes(record.data);
    RecordReader reader(bytes.empty() ? &kNothing : bytes.data(), bytes.size(), 0, 0);
    bool known = false;
    auto data = CreateRecordData(record.type, bytes, reader, &known);
    if (known && !data) return false;
  }
  out->append(*name);
  AppendU16(out, record.type);
  AppendU16(out, record.klass);
  AppendU32(out, record.ttl);
  AppendU16(out, static_cast<uint16_t>(record.data.size()));
  out->append(record.data);
  return true;
}

bool WriteAnswer(std::string* out, const WireRecord& answer, const QueryMessage* query, bool validate_record,
                 bool validate_name) {
  // An OPT pseudo-record belongs in the additional section only.
  if (validate_record && answer.type == kTypeOpt) return false;
  return WriteRecord(out, answer, validate_record, validate_name);
}

ResponseMessage::ResponseMessage() = default;

ResponseMessage::ResponseMessage(size_t size) : buffer_size_(size) {
  CHECK_LE(size, static_cast<size_t>(INT32_MAX));
  buffer_ = SharedBuffer::Create(static_cast<int32_t>(size));
}

ResponseMessage::ResponseMessage(std::shared_ptr<SharedBuffer> buffer, size_t size)
    : buffer_(std::move(buffer)), buffer_size_(size) {
  CHECK(buffer_);
  CHECK_LE(size, static_cast<size_t>(buffer_->size()));
}

ResponseMessage::ResponseMessage(uint16_t id, bool is_authoritative, const std::vector<WireRecord>& answers,
                                 const std::vector<WireRecord>& authority_records,
                                 const std::vector<WireRecord>& additional_records, const QueryMessage* query,
                                 uint8_t rcode, bool validate_records, bool validate_names) {
  if (query && query->id() != id) return;
  if (answers.size() > 0xFFFF || authority_records.size() > 0xFFFF || additional_records.size() > 0xFFFF) return;
  uint16_t flags = kFlagResponse | (is_authoritative ? kFlagAuthoritative : 0) | (rcode & kRcodeMask);
  std::string message;
  AppendU16(&message, id);
  AppendU16(&message, flags);
  AppendU16(&message, query ? 1 : 0);
  AppendU16(&message, static_cast<uint16_t>(answers.size()));
  AppendU16(&message, static_cast<uint16_t>(authority_records.size()));
  AppendU16(&message, static_cast<uint16_t>(additional_records.size()));
  if (query) message.append(AsText(query->question()));
  for (const WireRecord& answer : answers) {
    if (!WriteAnswer(&message, answer, query, validate_records, validate_names)) return;
  }
  for (const auto* section : {&authority_records, &additional_records}) {
    for (const WireRecord& record : *section) {
      if (!WriteRecord(&message, record, validate_records, validate_names)) return;
    }
  }
  if (message.size() > INT32_MAX) return;
  auto buffer = SharedBuffer::Create(static_cast<int32_t>(message.size()));
  std::memcpy(buffer->data(), message.data(), message.size());
  buffer_ = std::move(buffer);
  buffer_size_ = message.size();
  bool parsed = query ? InitParse(buffer_size_, *query) : InitParseWithoutQuery(buffer_size_);
  if (!parsed) *this = ResponseMessage();
}

ResponseMessage::ResponseMessage(ResponseMessage&&) noexcept = default;
ResponseMessage& ResponseMessage::operator=(ResponseMessage&&) noexcept = default;
ResponseMessage::~ResponseMessage() = default;

bool ResponseMessage::InitParse(size_t byte_count, const QueryMessage& query) {
  CHECK(buffer_);
  if (byte_count < kHeaderSize + query.question_size() || byte_count > buffer_size_) return false;
  id_available_ = true;
  const uint8_t* message = buffer_->data();
  uint16_t flags = ReadU16At(message + 2);
  if (ReadU16At(message) != query.id() || !(flags & kFlagResponse) || ReadU16At(message + 4) != 1) return false;
  auto question = query.question();
  if (std::memcmp(message + kHeaderSize, question.data(), question.size()) != 0) return false;
  auto dotted = WireNameToDotted(query.qname(), /*require_complete=*/false);
  if (!dotted) return false;
  dotted_qnames_.push_back(std::move(*dotted));
  qtypes_.push_back(query.qtype());
  valid_size_ = byte_count;
  size_t records = size_t{ReadU16At(message + 6)} + ReadU16At(message + 8) + ReadU16At(message + 10);
  reader_ = RecordReader(message, byte_count, kHeaderSize + question.size(), records);
  return true;
}

bool ResponseMessage::InitParseWithoutQuery(size_t byte_count) {
  CHECK(buffer_);
  if (byte_count < kHeaderSize || byte_count > buffer_size_) return false;
  id_available_ = true;
  const uint8_t* message = buffer_->data();
  if (!(ReadU16At(message + 2) & kFlagResponse)) return false;
  size_t records = size_t{ReadU16At(message + 6)} + ReadU16At(message + 8) + ReadU16At(message + 10);
  reader_ = RecordReader(message, byte_count, kHeaderSize, records);
  size_t offset = kHeaderSize;
  size_t questions = ReadU16At(message + 4);
  // Every question takes at least 5 bytes (a root name, type and class): a count the message
  // cannot hold is refused before anything is read or stored.
  if (questions * 5 > byte_count - kHeaderSize) {
    reader_ = RecordReader();
    return false;
  }
  for (size_t i = 0; i < questions; ++i) {
    std::string name;
    size_t consumed = reader_.ReadWireName(message + offset, &name);
    if (consumed == 0 || byte_count - offset - consumed < 4) {
      reader_ = RecordReader();
      dotted_qnames_.clear();
      qtypes_.clear();
      return false;
    }
    uint16_t qtype = ReadU16At(message + offset + consumed);
    offset += consumed + 4;
    dotted_qnames_.push_back(std::move(name));
    qtypes_.push_back(qtype);
  }
  reader_ = RecordReader(message, byte_count, offset, records);
  valid_size_ = byte_count;
  return true;
}

std::span<const uint8_t> ResponseMessage::bytes() const {
  if (!buffer_) return {};
  return {buffer_->data(), IsValid() ? valid_size_ : buffer_size_};
}

uint16_t ResponseMessage::HeaderU16(size_t offset) const {
  CHECK(buffer_ && buffer_size_ >= kHeaderSize);
  return ReadU16At(buffer_->data() + offset);
}

uint16_t ResponseMessage::id() const { return HeaderU16(0); }
uint16_t ResponseMessage::flags() const { return HeaderU16(2) & ~kRcodeMask; }
uint8_t ResponseMessage::rcode() const { return HeaderU16(2) & kRcodeMask; }
size_t ResponseMessage::answer_count() const { return HeaderU16(6); }
size_t ResponseMessage::authority_count() const { return HeaderU16(8); }
size_t ResponseMessage::additional_answer_count() const { return HeaderU16(10); }

const std::string& ResponseMessage::GetDottedName() const {
  CHECK(!dotted_qnames_.empty()) << "the response has no question";
  return dotted_qnames_.front();
}

}  // namespace net::dns
