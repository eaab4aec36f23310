// Typed views of resource record data and the parsed resource record.
#ifndef BRONTILE_NET_DNS_RECORD_DATA_H_
#define BRONTILE_NET_DNS_RECORD_DATA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "net/base/ip_address.h"
#include "net/dns/record_reader.h"

namespace net::dns {

// The data of one resource record, checked against its type's wire format.
class RecordData {
 public:
  virtual ~RecordData() = default;
  // Equal data is of the same type and carries the same values.
  virtual bool IsEqual(const RecordData& other) const = 0;
  virtual uint16_t Type() const = 0;
};

class ARecordData final : public RecordData {
 public:
  static constexpr uint16_t kType = 1;
  static std::unique_ptr<ARecordData> Create(std::span<const uint8_t> data, const RecordReader& reader);
  bool IsEqual(const RecordData& other) const override;
  uint16_t Type() const override { return kType; }
  const IPAddress& address() const { return address_; }

 private:
  IPAddress address_;
};

class AaaaRecordData final : public RecordData {
 public:
  static constexpr uint16_t kType = 28;
  static std::unique_ptr<AaaaRecordData> Create(std::span<const uint8_t> data, const RecordReader& reader);
  bool IsEqual(const RecordData& other) const override;
  uint16_t Type() const override { return kType; }
  const IPAddress& address() const { return address_; }

 private:
  IPAddress address_;
};

class CnameRecordData final : public RecordData {
 public:
  static constexpr uint16_t kType = 5;
  static std::unique_ptr<CnameRecordData> Create(std::span<const uint8_t> data, const RecordReader& reader);
  bool IsEqual(const RecordData& other) const override;
  uint16_t Type() const override { return kType; }
  const std::string& cname() const { return cname_; }

 private:
  std::string cname_;
};

class PtrRecordData final : public RecordData {
 public:
  static constexpr uint16_t kType = 12;
  static std::unique_ptr<PtrRecordData> Create(std::span<const uint8_t> data, const RecordReader& reader);
  bool IsEqual(const RecordData& other) const override;
  uint16_t Type() const override { return kType; }
  const std::string& ptrdomain() const { return ptrdomain_; }

 private:
  std::string ptrdomain_;
};

class SrvRecordData final : public RecordData {
 public:
  static constexpr uint16_t kType = 33;
  static std::unique_ptr<SrvRecordData> Create(std::span<const uint8_t> data, const RecordReader& reader);
  bool IsEqual(const RecordData& other) const override;
  uint16_t Type() const override { return kType; }
  uint16_t priority() const { return priority_; }
  uint16_t weight() const { return weight_; }
  uint16_t port() const { return port_; }
  const std::string& target() const { return target_; }

 private:
  uint16_t priority_ = 0;
  uint16_t weight_ = 0;
  uint16_t port_ = 0;
  std::string target_;
};

class TxtRecordData final : public RecordData {
 public:
  static constexpr uint16_t kType = 16;
  static std::unique_ptr<TxtRecordData> Create(std::span<const uint8_t> data, const RecordReader& reader);
  bool IsEqual(const RecordData& other) const override;
  uint16_t Type() const override { return kType; }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
};

class NsecRecordData final : public RecordData {
 public:
  static constexpr uint16_t kType = 47;
  static std::unique_ptr<NsecRecordData> Create(std::span<const uint8_t> data, const RecordReader& reader);
  bool IsEqual(const RecordData& other) const override;
  uint16_t Type() const override { return kType; }
  // Whether record type `bit` is in window block 0's bitmap.
  bool GetBit(unsigned bit) const;
  const std::string& bitmap() const { return bitmap_; }

 private:
  std::string bitmap_;
};

// One resource record with its typed data.
class ParsedRecord {
 public:
  // Reads the next record of `reader`. Returns nothing when the record cannot be read, or when its
  // type is one of the handled types and its data is malformed. Records of other types are kept
  // without data. `time_created` is the wall-clock time of reading.
  static std::unique_ptr<ParsedRecord> Create(RecordReader* reader, base::Time time_created);

  ParsedRecord(std::string name, uint16_t type, uint16_t klass, uint32_t ttl, std::unique_ptr<const RecordData> data,
               base::Time time_created);
  virtual ~ParsedRecord();

  // Names byte for byte, classes (without the cache-flush bit for multicast records), types and
  // data must match.
  bool IsEqual(const ParsedRecord& other, bool is_multicast) const;

  const std::string& name() const { return name_; }
  uint16_t type() const { return type_; }
  uint16_t klass() const { return klass_; }
  uint32_t ttl() const { return ttl_; }
  base::Time time_created() const { return time_created_; }
  const RecordData* data() const { return data_.get(); }
  // The data as `T`, or null when the record holds other data.
  template <typename T>
  const T* rdata() const {
    return data_ && data_->Type() == T::kType ? static_cast<const T*>(data_.get()) : nullptr;
  }

 private:
  std::string name_;
  uint16_t type_;
  uint16_t klass_;
  uint32_t ttl_;
  std::unique_ptr<const RecordData> data_;
  base::Time time_created_;
};

// Creates the typed data of a record of type `type`; `known` tells whether the type is handled.
std::unique_ptr<const RecordData> CreateRecordData(uint16_t type, std::span<const uint8_t> data,
                                                   const RecordReader& reader, bool* known);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RECORD_DATA_H_
