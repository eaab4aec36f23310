#include "net/dns/record_data.h"

#include "net/base/big_endian.h"
#include "net/dns/dns_protocol.h"
#include "net/dns/https_record_data.h"
#include "net/dns/opt_record_data.h"

namespace net::dns {
namespace {

// Reads the (possibly compressed) name at `offset` of `data`, which lies inside the reader's message.
bool ReadNameInData(const RecordReader& reader, std::span<const uint8_t> data, size_t offset, std::string* out) {
  if (offset >= data.size()) return false;
  return reader.ReadWireName(data.data() + offset, out) != 0;
}

}  // namespace

std::unique_ptr<ARecordData> ARecordData::Create(std::span<const uint8_t> data, const RecordReader&) {
  if (data.size() != IPAddress::kIPv4Size) return nullptr;
  auto record = std::make_unique<ARecordData>();
  record->address_ = IPAddress(data);
  return record;
}

bool ARecordData::IsEqual(const RecordData& other) const {
  return other.Type() == Type() && static_cast<const ARecordData&>(other).address_ == address_;
}

std::unique_ptr<AaaaRecordData> AaaaRecordData::Create(std::span<const uint8_t> data, const RecordReader&) {
  if (data.size() != IPAddress::kIPv6Size) return nullptr;
  auto record = std::make_unique<AaaaRecordData>();
  record->address_ = IPAddress(data);
  return record;
}

bool AaaaRecordData::IsEqual(const RecordData& other) const {
  return other.Type() == Type() && static_cast<const AaaaRecordData&>(other).address_ == address_;
}

std::unique_ptr<CnameRecordData> CnameRecordData::Create(std::span<const uint8_t> data, const RecordReader& reader) {
  auto record = std::make_unique<CnameRecordData>();
  if (!ReadNameInData(reader, data, 0, &record->cname_)) return nullptr;
  return record;
}

bool CnameRecordData::IsEqual(const RecordData& other) const {
  return other.Type() == Type() && static_cast<const CnameRecordData&>(other).cname_ == cname_;
}

std::unique_ptr<PtrRecordData> PtrRecordData::Create(std::span<const uint8_t> data, const RecordReader& reader) {
  auto record = std::make_unique<PtrRecordData>();
  if (!ReadNameInData(reader, data, 0, &record->ptrdomain_)) return nullptr;
  return record;
}

bool PtrRecordData::IsEqual(const RecordData& other) const {
  return other.Type() == Type() && static_cast<const PtrRecordData&>(other).ptrdomain_ == ptrdomain_;
}

std::unique_ptr<SrvRecordData> SrvRecordData::Create(std::span<const uint8_t> data, const RecordReader& reader) {
  if (data.size() < 6) return nullptr;
  auto record = std::make_unique<SrvRecordData>();
  BigEndianReader fields(data);
  fields.ReadU16(&record->priority_);
  fields.ReadU16(&record->weight_);
  fields.ReadU16(&record->port_);
  if (!ReadNameInData(reader, data, 6, &record->target_)) return nullptr;
  return record;
}

bool SrvRecordData::IsEqual(const RecordData& other) const {
  if (other.Type() != Type()) return false;
  const auto& srv = static_cast<const SrvRecordData&>(other);
  return weight_ == srv.weight_ && port_ == srv.port_ && priority_ == srv.priority_ && target_ == srv.target_;
}

std::unique_ptr<TxtRecordData> TxtRecordData::Create(std::span<const uint8_t> data, const RecordReader&) {
  auto record = std::make_unique<TxtRecordData>();
  size_t i = 0;
  while (i < data.size()) {
    size_t length = data[i];
    if (i + length >= data.size()) return nullptr;
    record->texts_.emplace_back(AsText(data.subspan(i + 1, length)));
    i += length + 1;
  }
  return record;
}

bool TxtRecordData::IsEqual(const RecordData& other) const {
  return other.Type() == Type() && static_cast<const TxtRecordData&>(other).texts_ == texts_;
}

std::unique_ptr<NsecRecordData> NsecRecordData::Create(std::span<const uint8_t> data, const RecordReader& reader) {
  if (data.empty()) return nullptr;
  size_t next_domain_length = reader.ReadWireName(data.data(), nullptr);
  if (next_domain_length == 0) return nullptr;
  if (data.size() < next_domain_length + 2) return nullptr;
  if (data[next_domain_length] != 0) return nullptr;  // only window block 0
  size_t bitmap_length = data[next_domain_length + 1];
  if (bitmap_length < 1 || bitmap_length > 32) return nullptr;
  if (data.size() - next_domain_length - 2 != bitmap_length) return nullptr;
  auto record = std::make_unique<NsecRecordData>();
  record->bitmap_.assign(AsText(data.subspan(next_domain_length + 2)));
  return record;
}

bool NsecRecordData::IsEqual(const RecordData& other) const {
  return other.Type() == Type() && static_cast<const NsecRecordData&>(other).bitmap_ == bitmap_;
}

bool NsecRecordData::GetBit(unsigned bit) const {
  size_t byte = bit / 8;
  if (bitmap_.size() < byte + 1) return false;
  return (static_cast<uint8_t>(bitmap_[byte]) >> (7 - bit % 8)) & 1;
}

std::unique_ptr<const RecordData> CreateRecordData(uint16_t type, std::span<const uint8_t> data,
                                                   const RecordReader& reader, bool* known) {
  *known = true;
  switch (type) {
    case kTypeA:
      return ARecordData::Create(data, reader);
    case kTypeCname:
      return CnameRecordData::Create(data, reader);
    case kTypePtr:
      return PtrRecordData::Create(data, reader);
    case kTypeTxt:
      return TxtRecordData::Create(data, reader);
    case kTypeAaaa:
      return AaaaRecordData::Create(data, reader);
    case kTypeSrv:
      return SrvRecordData::Create(data, reader);
    case kTypeOpt:
      return OptRecordData::Create(data);
    case kTypeNsec:
      return NsecRecordData::Create(data, reader);
    case kTypeHttps:
      return HttpsRecordData::Create(data);
    default:
      *known = false;
      return nullptr;
  }
}

ParsedRecord::ParsedRecord(std::string name, uint16_t type, uint16_t klass, uint32_t ttl,
                           std::unique_ptr<const RecordData> data, base::Time time_created)
    : name_(std::move(name)), type_(type), klass_(klass), ttl_(ttl), data_(std::move(data)),
      time_created_(time_created) {}

ParsedRecord::~ParsedRecord() = default;

std::unique_ptr<ParsedRecord> ParsedRecord::Create(RecordReader* reader, base::Time time_created) {
  WireRecord record;
  if (!reader->ReadNextRecord(&record)) return nullptr;
  bool known = false;
  auto data = CreateRecordData(record.type, AsBytes(record.data), *reader, &known);
  if (known && !data) return nullptr;
  return std::make_unique<ParsedRecord>(std::move(record.name), record.type, record.klass, record.ttl,
                                        std::move(data), time_created);
}

bool ParsedRecord::IsEqual(const ParsedRecord& other, bool is_multicast) const {
  uint16_t mask = is_multicast ? static_cast<uint16_t>(~kFlagCacheFlush) : 0xFFFF;
  if (name_ != other.name_ || (klass_ & mask) != (other.klass_ & mask) || type_ != other.type_) return false;
  if (!data_ || !other.data_) return !data_ && !other.data_;
  return data_->IsEqual(*other.data_);
}

}  // namespace net::dns
