#include "net/dns/opt_record_data.h"

#include "base/logging.h"
#include "base/strings/utf.h"
#include "net/base/big_endian.h"

namespace net::dns {

namespace {
std::string ExtendedErrorData(uint16_t info_code, std::string_view text) {
  std::string data;
  data.reserve(2 + text.size());
  AppendU16(&data, info_code);
  data.append(text);
  return data;
}
}  // namespace

ExtendedErrorOption::ExtendedErrorOption(uint16_t info_code, std::string_view extra_text)
    : EdnsOption(ExtendedErrorData(info_code, extra_text)), info_code_(info_code), extra_text_(extra_text) {
  CHECK(base::IsValidUtf8(extra_text)) << "extended DNS error text must be UTF-8";
}

std::unique_ptr<ExtendedErrorOption> ExtendedErrorOption::Create(std::span<const uint8_t> value) {
  BigEndianReader reader(value);
  uint16_t info_code;
  if (!reader.ReadU16(&info_code)) return nullptr;
  std::string_view text = AsText(reader.rest());
  if (!base::IsValidUtf8(text)) return nullptr;
  return std::make_unique<ExtendedErrorOption>(info_code, text);
}

std::unique_ptr<EdnsOption> ExtendedErrorOption::Clone() const {
  return std::make_unique<ExtendedErrorOption>(info_code_, extra_text_);
}

PaddingOption::PaddingOption(uint16_t length) : EdnsOption(std::string(length, '\0')) {}

std::unique_ptr<EdnsOption> PaddingOption::Clone() const { return std::make_unique<PaddingOption>(data()); }

std::unique_ptr<EdnsOption> UnknownOption::Clone() const { return std::make_unique<UnknownOption>(code_, data()); }

OptRecordData::OptRecordData(const OptRecordData& other) { *this = other; }

OptRecordData& OptRecordData::operator=(const OptRecordData& other) {
  if (this == &other) return *this;
  options_.clear();
  for (const auto& [code, option] : other.options_) options_.emplace(code, option->Clone());
  raw_data_ = other.raw_data_;
  return *this;
}

OptRecordData::~OptRecordData() = default;

std::unique_ptr<OptRecordData> OptRecordData::Create(std::span<const uint8_t> data) {
  auto record = std::make_unique<OptRecordData>();
  record->raw_data_.assign(AsText(data));
  BigEndianReader reader(data);
  while (reader.remaining() > 0) {
    uint16_t code;
    std::span<const uint8_t> value;
    if (!reader.ReadU16(&code) || !reader.ReadU16LengthPrefixed(&value)) return nullptr;
    std::unique_ptr<EdnsOption> option;
    if (code == ExtendedErrorOption::kCode) {
      option = ExtendedErrorOption::Create(value);
      if (!option) return nullptr;
    } else if (code == PaddingOption::kCode) {
      option = std::make_unique<PaddingOption>(std::string(AsText(value)));
    } else {
      option = std::make_unique<UnknownOption>(code, std::string(AsText(value)));
    }
    // A multimap inserts after the elements with the same key.
    record->options_.emplace(code, std::move(option));
  }
  return record;
}

void OptRecordData::AddOption(std::unique_ptr<EdnsOption> option) {
  const std::string& data = option->data();
  CHECK_LE(data.size(), 0xFFFFu) << "EDNS option too long";
  raw_data_.reserve(raw_data_.size() + 4 + data.size());
  AppendU16(&raw_data_, option->GetCode());
  AppendU16(&raw_data_, static_cast<uint16_t>(data.size()));
  raw_data_.append(data);
  uint16_t code = option->GetCode();
  options_.emplace(code, std::move(option));
}

bool OptRecordData::IsEqual(const RecordData& other) const {
  if (other.Type() != Type()) return false;
  return raw_data_ == static_cast<const OptRecordData&>(other).raw_data_;
}

std::vector<const EdnsOption*> OptRecordData::GetOptions(uint16_t code) const {
  std::vector<const EdnsOption*> result;
  auto [begin, end] = options_.equal_range(code);
  for (auto it = begin; it != end; ++it) result.push_back(it->second.get());
  return result;
}

std::vector<const ExtendedErrorOption*> OptRecordData::GetExtendedErrors() const {
  std::vector<const ExtendedErrorOption*> result;
  for (const EdnsOption* option : GetOptions(ExtendedErrorOption::kCode))
    if (auto* error = dynamic_cast<const ExtendedErrorOption*>(option)) result.push_back(error);
  return result;
}

}  // namespace net::dns
