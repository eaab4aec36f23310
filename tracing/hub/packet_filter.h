// The packet field filter: re-encodes one trace packet keeping only the fields that a filter
// program allows, recursing into nested messages and redacting chosen strings in place, without a
// schema.
//
// The filter program is a bytecode of varints, each taken as a 32-bit word w with opcode w & 7 and
// field number w >> 3, ending with an FNV-1a checksum word (the low 32 bits over the other words
// as little-endian u32s):
//   0 end of the current message type (types are numbered from 0 in order)
//   1 a simple field (scalar, bytes or string passed unchanged)
//   2 a range of simple fields: the next word is the count of field numbers from this one
//   3 a nested message field: the next word is the index of its message type
//   4 a string field to redact
#ifndef BRONTILE_TRACING_HUB_PACKET_FILTER_H_
#define BRONTILE_TRACING_HUB_PACKET_FILTER_H_

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tracing {

namespace filter_opcodes {
inline constexpr uint32_t kEndOfMessage = 0;
inline constexpr uint32_t kSimpleField = 1;
inline constexpr uint32_t kSimpleFieldRange = 2;
inline constexpr uint32_t kNestedField = 3;
inline constexpr uint32_t kRedactedStringField = 4;
}  // namespace filter_opcodes

// Builds filter bytecode (for configurations and tests).
class FilterBytecodeBuilder {
 public:
  FilterBytecodeBuilder& Simple(uint32_t field);
  FilterBytecodeBuilder& Range(uint32_t first, uint32_t count);
  FilterBytecodeBuilder& Nested(uint32_t field, uint32_t message_index);
  FilterBytecodeBuilder& Redacted(uint32_t field);
  FilterBytecodeBuilder& EndMessage();
  FilterBytecodeBuilder& Word(uint32_t word);  // a raw word
  // The varints of the words and the checksum.
  std::string Build() const;

  // The checksum of a list of words.
  static uint32_t Checksum(const std::vector<uint32_t>& words);

 private:
  std::vector<uint32_t> words_;
};

class FieldFilterProgram {
 public:
  static constexpr uint32_t kAllowed = 0x80000000u;
  static constexpr uint32_t kSimple = 0x7fffffffu;
  static constexpr uint32_t kRedact = 0x7ffffffeu;

  struct Query {
    bool allowed = false;
    uint32_t kind = 0;  // kSimple, kRedact or a nested message index
  };

  // False on a malformed program (this object is left unchanged then).
  bool Load(const uint8_t* bytes, size_t size);
  Query QueryField(uint32_t message_index, uint32_t field) const {
    return Message(message_index).QueryField(field);
  }

  // The entries of one message type, for asking about many of its fields in a row.
  class MessageEntries {
   public:
    MessageEntries() = default;
    MessageEntries(const uint32_t* block, const uint32_t* block_end)
        : block_(block), block_end_(block_end), direct_(block[0]) {}
    [[gnu::always_inline]] Query QueryField(uint32_t field) const {
      uint32_t entry = 0;
      if (field < direct_) [[likely]] {
        entry = block_[1 + field];
      } else if (block_) {
        for (const uint32_t* range = block_ + 1 + direct_; range + 3 <= block_end_; range += 3) {
          if (field >= range[0] && field < range[1]) {
            entry = range[2];
            break;
          }
        }
      }
      return {(entry & kAllowed) != 0, entry & ~kAllowed};
    }

   private:
    const uint32_t* block_ = nullptr;
    const uint32_t* block_end_ = nullptr;
    uint32_t direct_ = 0;  // 0 for a message type outside the program: every field refused
  };
  MessageEntries Message(uint32_t message_index) const {
    if (message_index + 1 >= starts_.size())
      return {};
    return {words_.data() + starts_[message_index], words_.data() + starts_[message_index + 1]};
  }
  size_t message_count() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  void set_suppress_log(bool suppress) { suppress_log_ = suppress; }
  bool suppress_log() const { return suppress_log_; }

 private:
  std::vector<uint32_t> words_;   // per message: D, D direct entries, range triples
  std::vector<uint32_t> starts_;  // block offsets, then the total
  bool suppress_log_ = false;
};

struct StringRedactionRule {
  // What a rule does to a string payload that starts with its prefix (the prefix is kept):
  enum Policy : uint32_t {
    kRedactMatches = 1,       // every match of the pattern becomes 'P's
    kRedactOnMatch = 2,       // a match anywhere: the whole rest becomes 'P's
    kRedactOnFullMatch = 3,   // the rest matches entirely: it becomes 'P's
    kRedactUnlessMatch = 4,   // no match: the whole rest becomes 'P's
  };
  uint32_t policy = kRedactMatches;
  std::regex pattern;
  std::string prefix;
};
using StringRedactionRules = std::vector<StringRedactionRule>;

// Strings longer than this are not matched (the regex engine recurses per character): a rule
// whose prefix they start with redacts them whole.
inline constexpr size_t kMaxMatchedStringSize = 4096;
inline constexpr size_t kMaxRedactionPatternSize = 256;

// Applies the rules in order to `length` bytes in place; the length never changes.
void RedactString(const StringRedactionRules& rules, uint8_t* bytes, size_t length);

struct FilteredBytes {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;
  bool error = false;
};

struct PacketFragment {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

class PacketFilter {
 public:
  PacketFilter();
  ~PacketFilter();

  // Loads a program; on failure the filter keeps no program (every field is refused).
  bool LoadFieldFilterBytecode(const uint8_t* bytes, size_t size);
  bool LoadFieldFilterBytecode(std::string_view bytes) {
    return LoadFieldFilterBytecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  // False (and no rule added) for a policy outside 1-4, a pattern above 256 characters or one that
  // is not a valid ECMAScript expression.
  bool AddStringRedactionRule(uint32_t policy, std::string_view pattern, std::string prefix);
  // The root message type from a one-element field path; false when it names no message type.
  bool SetFilterRoot(const std::vector<uint32_t>& field_path);
  void set_root_message_index(uint32_t index) { root_message_index_ = index; }
  void enable_field_usage_counting(bool enable) { count_field_usage_ = enable; }
  // Leaves a checksum mismatch of later loads out of the log.
  void set_suppress_load_log(bool suppress) { program_.set_suppress_log(suppress); }

  FilteredBytes FilterFragments(const PacketFragment* fragments, size_t count);

  FieldFilterProgram::Query QueryField(uint32_t message_index, uint32_t field) const {
    return program_.QueryField(message_index, field);
  }
  const FieldFilterProgram& program() const { return program_; }
  const StringRedactionRules& rules() const { return rules_; }
  uint32_t root_message_index() const { return root_message_index_; }
  const std::unordered_map<std::string, int32_t>& field_usage() const { return field_usage_; }

 private:
  struct Frame {
    uint32_t consumed = 0;
    uint32_t size = 0;
    uint32_t bytes_to_eat = 0;
    uint32_t output_payload_start = 0;
    uint32_t field = 0;
    uint32_t message_index = 0;
    uint8_t* length_position = nullptr;
    uint32_t length_width = 0;
    uint8_t* redaction_start = nullptr;
    uint32_t eat_action = 0;  // 0 drop, 1 copy, 2 copy and redact at the end
  };

  // One byte at a time through a protobuf field header; returns true when a field is complete.
  class WireTokenizer {
   public:
    struct Token {
      uint32_t field = 0;
      uint32_t wire_type = 0;
      uint64_t value = 0;  // the payload length of a length-delimited field
    };
    // Returns 1 with `token` filled when a field completed, 0 when more bytes are needed, -1 on
    // malformed input (a varint too long, field number 0, an unknown wire type).
    int Push(uint8_t byte, Token* token);
    bool idle() const { return state_ == kTag && shift_ == 0; }
    void Reset() { *this = WireTokenizer(); }

   private:
    enum State { kTag, kVarInt, kFixed, kLength };
    State state_ = kTag;
    uint64_t accumulator_ = 0;
    uint32_t shift_ = 0;
    uint32_t fixed_left_ = 0;
    Token token_;
  };

  // Writes what the program keeps of a field whose header was just read (and counted in the
  // frame's consumed bytes); `left`: the message's input bytes after the header. A nested message
  // gets its frame pushed.
  void HandleField(const WireTokenizer::Token& token, Frame* frame, uint64_t left);
  // The size of a whole, well-formed field header at `data` (0 when it is not all there), with
  // the field in `token`.
  // `minimal` tells whether its varints are minimal (so that it re-encodes to the same bytes).
  [[gnu::always_inline]] static inline uint32_t DecodeFieldHeader(const uint8_t* data, uint64_t available, WireTokenizer::Token* token,
                                    bool* minimal);
  // The common case at full speed: a packet in one fragment, well formed, with minimal varints in
  // its scalars and no field-usage counting, filtered by descending into [data, end) directly.
  // Writes what the streaming path writes; false (with part of the output written) as soon as the
  // packet leaves that case, and the streaming path then starts over.
  bool FilterWholeMessage(const uint8_t* data, const uint8_t* end, uint32_t message_index,
                          uint32_t depth);
  static constexpr uint32_t kMaxWholeMessageDepth = 64;
  void CountField(uint32_t field, bool allowed);
  [[gnu::always_inline]] void WriteVarInt(uint64_t value) {
    while (value >= 0x80) {
      *cursor_++ = static_cast<uint8_t>(value | 0x80);
      value >>= 7;
    }
    *cursor_++ = static_cast<uint8_t>(value);
  }
  void FinishFrames();

  FieldFilterProgram program_;
  StringRedactionRules rules_;
  uint32_t root_message_index_ = 0;
  std::unique_ptr<uint8_t[]> output_;
  uint8_t* cursor_ = nullptr;
  uint8_t* end_ = nullptr;
  WireTokenizer tokenizer_;
  std::vector<Frame> stack_;
  bool error_ = false;
  bool count_field_usage_ = false;
  std::unordered_map<std::string, int32_t> field_usage_;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_PACKET_FILTER_H_
