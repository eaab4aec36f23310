// The OPT pseudo-record (EDNS) and its options: extended DNS errors, padding and opaque options.
#ifndef BRONTILE_NET_DNS_OPT_RECORD_DATA_H_
#define BRONTILE_NET_DNS_OPT_RECORD_DATA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns/record_data.h"

namespace net::dns {

class EdnsOption {
 public:
  virtual ~EdnsOption() = default;
  virtual uint16_t GetCode() const = 0;
  virtual std::unique_ptr<EdnsOption> Clone() const = 0;
  // The option's value as it stands on the wire.
  const std::string& data() const { return data_; }

 protected:
  explicit EdnsOption(std::string data) : data_(std::move(data)) {}

 private:
  std::string data_;
};

// An extended DNS error: an information code and a UTF-8 text.
class ExtendedErrorOption final : public EdnsOption {
 public:
  static constexpr uint16_t kCode = 15;
  // `extra_text` must be valid UTF-8.
  ExtendedErrorOption(uint16_t info_code, std::string_view extra_text);
  // Parses an option value; nothing when it is shorter than 2 bytes or its text is not UTF-8.
  static std::unique_ptr<ExtendedErrorOption> Create(std::span<const uint8_t> value);

  uint16_t GetCode() const override { return kCode; }
  std::unique_ptr<EdnsOption> Clone() const override;
  uint16_t info_code() const { return info_code_; }
  const std::string& extra_text() const { return extra_text_; }

 private:
  uint16_t info_code_;
  std::string extra_text_;
};

class PaddingOption final : public EdnsOption {
 public:
  static constexpr uint16_t kCode = 12;
  // `length` zero bytes of padding.
  explicit PaddingOption(uint16_t length);
  // Padding with the bytes as received.
  explicit PaddingOption(std::string padding) : EdnsOption(std::move(padding)) {}

  uint16_t GetCode() const override { return kCode; }
  std::unique_ptr<EdnsOption> Clone() const override;
};

// Any option whose code is not understood, kept as it came.
class UnknownOption final : public EdnsOption {
 public:
  UnknownOption(uint16_t code, std::string data) : EdnsOption(std::move(data)), code_(code) {}

  uint16_t GetCode() const override { return code_; }
  std::unique_ptr<EdnsOption> Clone() const override;

 private:
  uint16_t code_;
};

class OptRecordData final : public RecordData {
 public:
  static constexpr uint16_t kType = 41;

  OptRecordData() = default;
  OptRecordData(const OptRecordData& other);
  OptRecordData& operator=(const OptRecordData& other);
  OptRecordData(OptRecordData&&) noexcept = default;
  OptRecordData& operator=(OptRecordData&&) noexcept = default;
  ~OptRecordData() override;

  // Parses the record data; nothing when an option is truncated or an extended error malformed.
  static std::unique_ptr<OptRecordData> Create(std::span<const uint8_t> data);

  // Appends an option to the wire data and the option map.
  void AddOption(std::unique_ptr<EdnsOption> option);

  bool IsEqual(const RecordData& other) const override;
  uint16_t Type() const override { return kType; }

  // The record data in wire form.
  const std::string& raw_data() const { return raw_data_; }
  const std::multimap<uint16_t, std::unique_ptr<EdnsOption>>& options() const { return options_; }
  // The options with `code`, in the order they were added or read.
  std::vector<const EdnsOption*> GetOptions(uint16_t code) const;
  std::vector<const ExtendedErrorOption*> GetExtendedErrors() const;

 private:
  std::multimap<uint16_t, std::unique_ptr<EdnsOption>> options_;
  std::string raw_data_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_OPT_RECORD_DATA_H_
