/*
 * Converts the token store's records to protocol-buffer wire bytes and back. Each Serialize()
 * appends the fields that are set to a Writer in field order, and a nested message is serialised
 * first and then added as bytes. Each Parse() clears its record and lets a Reader walk the input,
 * passing the fields it reads to a lambda that switches on the field number. A false from the
 * lambda or from the Reader ends the walk at once, so a record whose Parse() failed may be partly
 * filled and must be discarded.
 */
#include "net/tokens/token_records.h"

#include <functional>

namespace net {

namespace {

// These values are the low three bits of a tag. Group types 3 and 4 have no name here, so
// ReadAll() refuses them in its default case.
enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

class Writer {
 public:
  // Writes seven bits at a time, lowest first, with the top bit set on every byte but the last:
  // 300 becomes 0xAC 0x02. Zero still takes one byte.
  void Varint(uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }
  // Field 3 as length-delimited gives 3 << 3 | 2 = 26, the single byte 0x1A.
  void Tag(uint32_t field, WireType type) { Varint((uint64_t{field} << 3) | type); }
  void VarintField(uint32_t field, uint64_t value) {
    Tag(field, kVarint);
    Varint(value);
  }
  void BytesField(uint32_t field, std::string_view bytes) {
    Tag(field, kLengthDelimited);
    Varint(bytes.size());
    out_.append(bytes);
  }
  void TimeField(uint32_t field, base::Time time) {
    // Seconds and nanoseconds since 1970, the nanoseconds never negative.
    const int64_t us = time.ToUnixMicros();
    int64_t seconds = us / 1000000;
    int64_t micros = us % 1000000;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder. One
    // microsecond before 1970 gives 0 s and -1 µs, which becomes -1 s and 999999 µs, written as
    // 999999000 ns.
    if (micros < 0) {
      micros += 1000000;
      --seconds;
    }
    // The length must precede the content, so the timestamp is built in its own writer. Zero parts
    // are left out: 1970 itself is an empty message, which ParseTime() reads back as zero.
    Writer inner;
    if (seconds) inner.VarintField(1, static_cast<uint64_t>(seconds));
    if (micros) inner.VarintField(2, static_cast<uint64_t>(micros * 1000));
    BytesField(field, inner.out_);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Walks the fields of one message; `on_field(number, type, varint, bytes)` answers false for a
// field it cannot take.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : data_(bytes) {}

  bool Varint(uint64_t* value) {
    uint64_t result = 0;
    // Ten bytes at most (shifts 0 to 63). A tenth byte that still asks for more is refused, which
    // bounds the loop on malformed input.
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= data_.size()) return false;
      const auto byte = static_cast<uint8_t>(data_[pos_++]);
      result |= uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  template <typename OnField>
  bool ReadAll(OnField on_field) {
    while (pos_ < data_.size()) {
      uint64_t tag;
      if (!Varint(&tag)) return false;
      const uint64_t field = tag >> 3;
      const auto type = static_cast<uint32_t>(tag & 7);
      // Field numbers run from 1 to 2^29 - 1; the check also keeps the later cast to 32 bits
      // lossless.
      if (field == 0 || field > 0x1fffffff) return false;
      uint64_t number = 0;
      std::string_view bytes;
      switch (type) {
        case kVarint:
          if (!Varint(&number)) return false;
          break;
        case kFixed64:
        case kFixed32: {
          const size_t size = type == kFixed64 ? 8 : 4;
          // `pos_` never passes the end, so this subtraction cannot wrap, whereas adding an
          // untested size to `pos_` could step outside the data.
          if (data_.size() - pos_ < size) return false;
          pos_ += size;
          continue;  // no field of ours has a fixed width
        }
        case kLengthDelimited: {
          uint64_t length;
          // The length is compared as 64 bits with what remains, before any cast or addition, so a
          // huge value cannot wrap. The view taken below points into the caller's bytes, so
          // callbacks must copy what they keep.
          if (!Varint(&length) || length > data_.size() - pos_) return false;
          bytes = data_.substr(pos_, static_cast<size_t>(length));
          pos_ += static_cast<size_t>(length);
          break;
        }
        default:
          return false;
      }
      if (!on_field(static_cast<uint32_t>(field), static_cast<WireType>(type), number, bytes)) return false;
    }
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Whether a known field came with the wire type it is written with; unknown fields pass.
bool TypeIs(WireType type, WireType expected) { return type == expected; }

// A missing part counts as zero, and of a repeated part the last one wins.
bool ParseTime(std::string_view bytes, base::Time* out) {
  int64_t seconds = 0;
  int64_t nanos = 0;
  const bool ok = Reader(bytes).ReadAll([&](uint32_t field, WireType type, uint64_t number, std::string_view) {
    if (field == 1) {
      if (!TypeIs(type, kVarint)) return false;
      seconds = static_cast<int64_t>(number);
    } else if (field == 2) {
      if (!TypeIs(type, kVarint)) return false;
      // Keeps the low 32 bits, so a negative int32 written as a ten-byte varint comes back
      // negative and is refused below.
      nanos = static_cast<int32_t>(number);
    }
    return true;
  });
  // Beyond what microseconds since 1601 can hold.
  constexpr int64_t kMaxSeconds = 9'000'000'000'000;
  // At the limit, 9e12 s is 9e18 µs, under the int64 maximum of about 9.22e18, so the
  // multiplication below cannot overflow. Nanoseconds are cut to whole microseconds: 1999 ns
  // counts as 1 µs.
  if (!ok || seconds > kMaxSeconds || seconds < -kMaxSeconds || nanos < 0 || nanos > 999'999'999) return false;
  *out = base::Time::FromUnixMicros(seconds * 1000000 + nanos / 1000);
  return true;
}

}  // namespace

std::string StoredToken::Serialize() const {
  Writer w;
  if (body) w.BytesField(1, *body);
  if (signing_key) w.BytesField(2, *signing_key);
  if (creation_time) w.TimeField(3, *creation_time);
  return w.Take();
}

bool StoredToken::Parse(std::string_view bytes) {
  *this = {};
  return Reader(bytes).ReadAll([this](uint32_t field, WireType type, uint64_t, std::string_view value) {
    switch (field) {
      case 1:
        if (!TypeIs(type, kLengthDelimited)) return false;
        body = std::string(value);
        return true;
      case 2:
        if (!TypeIs(type, kLengthDelimited)) return false;
        signing_key = std::string(value);
        return true;
      case 3:
        // Gives ParseTime() a place to write; when it fails, the field stays set, one reason not
        // to use a record after false.
        creation_time.emplace();
        return TypeIs(type, kLengthDelimited) && ParseTime(value, &*creation_time);
      default:
        return true;
    }
  });
}

std::string IssuerConfig::Serialize() const {
  Writer w;
  // Tokens are written as repeated field 1 in vector order, which Parse() restores.
  for (const StoredToken& token : tokens) w.BytesField(1, token.Serialize());
  if (last_issuance_time) w.TimeField(2, *last_issuance_time);
  return w.Take();
}

bool IssuerConfig::Parse(std::string_view bytes) {
  *this = {};
  return Reader(bytes).ReadAll([this](uint32_t field, WireType type, uint64_t, std::string_view value) {
    switch (field) {
      case 1:
        if (!TypeIs(type, kLengthDelimited)) return false;
        // Each occurrence appends a token, and one malformed token fails the whole config.
        return tokens.emplace_back().Parse(value);
      case 2:
        last_issuance_time.emplace();
        return TypeIs(type, kLengthDelimited) && ParseTime(value, &*last_issuance_time);
      default:
        return true;
    }
  });
}

std::string TopLevelConfig::Serialize() const {
  Writer w;
  for (const std::string& issuer : associated_issuers) w.BytesField(1, issuer);
  return w.Take();
}

bool TopLevelConfig::Parse(std::string_view bytes) {
  *this = {};
  return Reader(bytes).ReadAll([this](uint32_t field, WireType type, uint64_t, std::string_view value) {
    if (field != 1) return true;
    if (!TypeIs(type, kLengthDelimited)) return false;
    associated_issuers.emplace_back(value);
    return true;
  });
}

std::string RedemptionRecord::Serialize() const {
  Writer w;
  if (body) w.BytesField(1, *body);
  if (token_verification_key) w.BytesField(2, *token_verification_key);
  if (creation_time) w.TimeField(3, *creation_time);
  // Tests presence, not value: a lifetime of 0 is written and stays distinct from no lifetime.
  if (lifetime) w.VarintField(4, *lifetime);
  return w.Take();
}

bool RedemptionRecord::Parse(std::string_view bytes) {
  *this = {};
  return Reader(bytes).ReadAll([this](uint32_t field, WireType type, uint64_t number, std::string_view value) {
    switch (field) {
      case 1:
        if (!TypeIs(type, kLengthDelimited)) return false;
        body = std::string(value);
        return true;
      case 2:
        if (!TypeIs(type, kLengthDelimited)) return false;
        token_verification_key = std::string(value);
        return true;
      case 3:
        creation_time.emplace();
        return TypeIs(type, kLengthDelimited) && ParseTime(value, &*creation_time);
      case 4:
        if (!TypeIs(type, kVarint)) return false;
        lifetime = number;
        return true;
      default:
        return true;
    }
  });
}

std::string IssuerTopLevelPairConfig::Serialize() const {
  Writer w;
  if (last_redemption_time) w.TimeField(1, *last_redemption_time);
  if (redemption_record) w.BytesField(2, redemption_record->Serialize());
  if (penultimate_redemption_time) w.TimeField(3, *penultimate_redemption_time);
  return w.Take();
}

bool IssuerTopLevelPairConfig::Parse(std::string_view bytes) {
  *this = {};
  return Reader(bytes).ReadAll([this](uint32_t field, WireType type, uint64_t, std::string_view value) {
    switch (field) {
      case 1:
        last_redemption_time.emplace();
        return TypeIs(type, kLengthDelimited) && ParseTime(value, &*last_redemption_time);
      case 2:
        // A second field 2 replaces the earlier record entirely, since Parse() starts from a
        // cleared one.
        redemption_record.emplace();
        return TypeIs(type, kLengthDelimited) && redemption_record->Parse(value);
      case 3:
        penultimate_redemption_time.emplace();
        return TypeIs(type, kLengthDelimited) && ParseTime(value, &*penultimate_redemption_time);
      default:
        return true;
    }
  });
}

}  // namespace net
