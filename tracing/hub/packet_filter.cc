/*
 * Turns a filter program given as varints into lookup tables, then copies one protobuf packet to a
 * new buffer, keeping just what the tables allow. Every kept field is copied, descended into as a
 * nested message, or copied and then overwritten in part by the redaction rules. A packet in one
 * fragment is first tried by direct recursion. If that gives up, or the packet comes in pieces,
 * the work starts again with a resumable tokenizer and a stack of open messages. Both routes write
 * through one cursor into a buffer as large as the input, which suffices because no field grows
 * when it is written again. A program and rules have to be loaded before filtering, since without
 * a program every field is refused.
 */
#include "tracing/hub/packet_filter.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "tracing/base/fatal.h"
#include "tracing/base/paged_memory.h"

namespace tracing {
namespace {

// Writes seven bits per byte, lowest group first, with the high bit set on all but the last byte.
// For 300 the cast keeps 0xAC, the shift leaves 2, and the output is AC 02. Zero still gives one
// byte.
void AppendVarInt(std::string* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

}  // namespace

// --- Bytecode -------------------------------------------------------------------------------------

FilterBytecodeBuilder& FilterBytecodeBuilder::Simple(uint32_t field) {
  // The field number shares its word with the three opcode bits, so it has 29 bits of room.
  words_.push_back(field << 3 | filter_opcodes::kSimpleField);
  return *this;
}
FilterBytecodeBuilder& FilterBytecodeBuilder::Range(uint32_t first, uint32_t count) {
  words_.push_back(first << 3 | filter_opcodes::kSimpleFieldRange);
  // The second word is a count, not a last field: Load() allows first up to, but not including,
  // first + count.
  words_.push_back(count);
  return *this;
}
FilterBytecodeBuilder& FilterBytecodeBuilder::Nested(uint32_t field, uint32_t message_index) {
  words_.push_back(field << 3 | filter_opcodes::kNestedField);
  // The index may name a message type that is described later. Load() checks it once all types are
  // known.
  words_.push_back(message_index);
  return *this;
}
FilterBytecodeBuilder& FilterBytecodeBuilder::Redacted(uint32_t field) {
  words_.push_back(field << 3 | filter_opcodes::kRedactedStringField);
  return *this;
}
FilterBytecodeBuilder& FilterBytecodeBuilder::EndMessage() {
  words_.push_back(filter_opcodes::kEndOfMessage);
  return *this;
}
FilterBytecodeBuilder& FilterBytecodeBuilder::Word(uint32_t word) {
  words_.push_back(word);
  return *this;
}

uint32_t FilterBytecodeBuilder::Checksum(const std::vector<uint32_t>& words) {
  uint64_t hash = kFnv1a64OffsetBasis;
  for (uint32_t word : words) {
    // Splitting the word by shifts gives the same checksum on hosts of either byte order.
    const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    hash = Fnv1a64(bytes, 4, hash);
  }
  return static_cast<uint32_t>(hash);
}

// The checksum goes to the output and not into words_, so the builder can be extended and built
// again.
std::string FilterBytecodeBuilder::Build() const {
  std::string out;
  for (uint32_t word : words_)
    AppendVarInt(&out, word);
  AppendVarInt(&out, Checksum(words_));
  return out;
}

// Works in three steps: varints to words, checksum, then words to lookup blocks. Everything is
// built in local vectors, and the members are replaced at the very end, so a failure at any point
// leaves the earlier program in force.
bool FieldFilterProgram::Load(const uint8_t* bytes, size_t size) {
  std::vector<uint32_t> words;
  for (size_t at = 0; at < size;) {
    uint64_t value = 0;
    size_t length = 0;
    bool done = false;
    while (at < size && length < 10) {
      const uint8_t byte = bytes[at++];
      value |= static_cast<uint64_t>(byte & 0x7f) << (7 * length);
      ++length;
      if (!(byte & 0x80)) {
        done = true;
        break;
      }
    }
    if (!done)
      return false;  // longer than 10 bytes, or cut off
    words.push_back(static_cast<uint32_t>(value));
  }
  // The last word has to be the checksum. A program holding nothing else passes and describes no
  // message types, so it refuses every field.
  if (words.empty())
    return false;
  const uint32_t expected = words.back();
  words.pop_back();
  const uint32_t computed = FilterBytecodeBuilder::Checksum(words);
  if (computed != expected) {
    if (!suppress_log_) {
      LOG(ERROR) << "packet filter checksum mismatch: computed 0x" << std::hex << computed
                 << ", expected 0x" << expected;
    }
    return false;
  }

  // Each message type becomes one block: the size D of its direct table, D entries indexed by
  // field number, then triples of first field, end field and entry. With field 1 simple and field
  // 2 nested as type 1, the block is 3, 0, 0xffffffff, 0x80000001. The entry 0 means refused.
  std::vector<uint32_t> program;
  std::vector<uint32_t> starts;
  std::vector<uint32_t> direct;
  std::vector<uint32_t> ranges;
  // Gaps are filled with 0, so fields the program skips stay refused. A field listed twice in the
  // direct table takes its last entry, whereas among range triples the lookup stops at the first
  // match.
  auto set_direct = [&direct](uint32_t field, uint32_t entry) {
    if (field >= direct.size())
      direct.resize(field + 1, 0);
    direct[field] = entry;
  };
  uint32_t max_nested = 0;
  bool terminated = true;
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t word = words[i];
    const uint32_t opcode = word & 7;
    const uint32_t field = word >> 3;
    // Closes the block and clears both tables for the next type. A type with no fields is valid
    // and gives a block holding just the size 0.
    if (opcode == filter_opcodes::kEndOfMessage) {
      starts.push_back(static_cast<uint32_t>(program.size()));
      program.push_back(static_cast<uint32_t>(direct.size()));
      program.insert(program.end(), direct.begin(), direct.end());
      program.insert(program.end(), ranges.begin(), ranges.end());
      direct.clear();
      ranges.clear();
      terminated = true;
      continue;
    }
    terminated = false;
    if (field == 0 || opcode > filter_opcodes::kRedactedStringField)
      return false;
    uint32_t entry = 0;
    switch (opcode) {
      case filter_opcodes::kSimpleField:
        entry = kAllowed | kSimple;
        break;
      case filter_opcodes::kRedactedStringField:
        entry = kAllowed | kRedact;
        break;
      case filter_opcodes::kNestedField: {
        if (i + 1 >= words.size())
          return false;
        const uint32_t index = words[++i];
        // Indexes share their 31 bits with the markers kRedact and kSimple, so the two highest
        // values cannot be used as indexes.
        if (index >= kRedact)
          return false;  // would read as another kind
        max_nested = std::max(max_nested, index);
        entry = kAllowed | index;
        break;
      }
      case filter_opcodes::kSimpleFieldRange: {
        if (i + 1 >= words.size())
          return false;
        // The sum is made in 64 bits because field plus count can pass 32 bits. Clamping the
        // exclusive end loses nothing, since field numbers have 29 bits.
        const uint64_t end = static_cast<uint64_t>(field) + words[++i];
        const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(end, 0xffffffffu));
        // Splits the range at 128 to bound the direct table. A range from 126 with count 4 ends at
        // 130: fields 126 and 127 get direct entries, and 128 to 130 becomes one triple. A count
        // of 0 adds nothing.
        uint32_t first = field;
        for (; first <= 127 && first < last; ++first)
          set_direct(first, kAllowed | kSimple);
        if (first < last)
          ranges.insert(ranges.end(), {first, last, kAllowed | kSimple});
        continue;
      }
    }
    if (field <= 127)
      set_direct(field, entry);
    else
      ranges.insert(ranges.end(), {field, field + 1, entry});
  }
  // Fields after the last end marker belong to no block, so such a program is refused whole.
  if (!terminated)
    return false;
  // This has to wait until the loop is over, because a nested index may point forward. Index 0
  // needs no check: the field that uses it sits in a terminated type, so type 0 exists.
  if (max_nested != 0 && max_nested >= starts.size())
    return false;
  // The extra offset marks the end of the last block, which lets Message() take starts_[i + 1] as
  // the end of any type i.
  starts.push_back(static_cast<uint32_t>(program.size()));
  words_ = std::move(program);
  starts_ = std::move(starts);
  return true;
}

// --- Redaction -----------------------------------------------------------------------------------

void RedactString(const StringRedactionRules& rules, uint8_t* bytes, size_t length) {
  // Rules run one after another on the same bytes, so a later rule sees the 'P's that an earlier
  // one wrote, and its prefix is compared with them.
  for (const StringRedactionRule& rule : rules) {
    const size_t prefix = rule.prefix.size();
    if (length < prefix || std::memcmp(bytes, rule.prefix.data(), prefix) != 0)
      continue;
    uint8_t* rest = bytes + prefix;
    const size_t rest_length = length - prefix;
    auto redact = [](uint8_t* from, size_t count) { std::memset(from, 'P', count); };
    // The limit applies to the whole string, prefix included. Past it the policy plays no part, so
    // even a kRedactUnlessMatch rule overwrites the rest.
    if (length > kMaxMatchedStringSize) {
      redact(rest, rest_length);  // too long to match safely
      continue;
    }
    const char* begin = reinterpret_cast<const char*>(rest);
    const char* end = begin + rest_length;
    try {
      switch (rule.policy) {
        case StringRedactionRule::kRedactMatches: {
          // Matches are collected before anything is overwritten, because the iterator is still
          // reading these bytes. With prefix "id=" and a pattern for runs of digits, "id=42 x7"
          // gives positions 0 and 4 in the rest and becomes "id=PP xP".
          std::vector<std::pair<size_t, size_t>> matches;
          for (std::cregex_iterator it(begin, end, rule.pattern), last; it != last; ++it) {
            // An empty match covers no bytes, so there is nothing to overwrite.
            if (it->length(0) > 0)
              matches.emplace_back(static_cast<size_t>(it->position(0)), static_cast<size_t>(it->length(0)));
          }
          for (const auto& [position, count] : matches)
            redact(rest + position, count);
          break;
        }
        case StringRedactionRule::kRedactOnMatch:
          if (std::regex_search(begin, end, rule.pattern))
            redact(rest, rest_length);
          break;
        case StringRedactionRule::kRedactOnFullMatch:
          if (std::regex_match(begin, end, rule.pattern))
            redact(rest, rest_length);
          break;
        case StringRedactionRule::kRedactUnlessMatch:
          if (!std::regex_search(begin, end, rule.pattern))
            redact(rest, rest_length);
          break;
      }
    } catch (const std::regex_error&) {
      redact(rest, rest_length);  // the engine gave up: hide what it could not judge
    }
  }
}

// --- Filter --------------------------------------------------------------------------------------

PacketFilter::PacketFilter() = default;
PacketFilter::~PacketFilter() = default;

bool PacketFilter::LoadFieldFilterBytecode(const uint8_t* bytes, size_t size) {
  if (program_.Load(bytes, size))
    return true;
  // Load() keeps the old program on failure, so it is replaced here with an empty one. Otherwise
  // packets would go on being filtered by rules the caller meant to replace. The log setting lives
  // in the program object and has to be carried over.
  FieldFilterProgram empty;
  empty.set_suppress_log(program_.suppress_log());
  program_ = std::move(empty);
  return false;
}

bool PacketFilter::AddStringRedactionRule(uint32_t policy, std::string_view pattern, std::string prefix) {
  // The switch in RedactString() has no default, so a policy outside the enum would leave strings
  // unredacted.
  if (policy < StringRedactionRule::kRedactMatches || policy > StringRedactionRule::kRedactUnlessMatch)
    return false;
  if (pattern.size() > kMaxRedactionPatternSize)
    return false;
  StringRedactionRule rule;
  try {
    rule.pattern = std::regex(pattern.begin(), pattern.end(),
                              std::regex::ECMAScript | std::regex::optimize);
  } catch (const std::regex_error&) {
    return false;
  }
  rule.policy = policy;
  rule.prefix = std::move(prefix);
  rules_.push_back(std::move(rule));
  return true;
}

// Looks the field up in message type 0 and takes the type it nests as the root. The comparison
// with kRedact turns away simple fields too, because kSimple is the larger value. On failure the
// earlier root stays.
bool PacketFilter::SetFilterRoot(const std::vector<uint32_t>& field_path) {
  if (field_path.size() != 1)
    return false;
  FieldFilterProgram::Query query = program_.QueryField(0, field_path[0]);
  if (!query.allowed || query.kind >= FieldFilterProgram::kRedact)
    return false;
  root_message_index_ = query.kind;
  return true;
}

// All progress is kept in members, so a header may be split at any byte between two fragments. A
// completed field puts the tokenizer back in its idle state, which FinishFrames() relies on to
// tell whether a message ended between fields.
int PacketFilter::WireTokenizer::Push(uint8_t byte, Token* token) {
  switch (state_) {
    case kTag: {
      accumulator_ |= static_cast<uint64_t>(byte & 0x7f) << shift_;
      if (byte & 0x80) {
        shift_ += 7;
        return shift_ >= 35 ? -1 : 0;  // a tag holds 32 bits
      }
      const uint64_t tag = accumulator_;
      accumulator_ = 0;
      shift_ = 0;
      // Five bytes carry 35 bits, so a tag that is short enough can still be too large.
      if (tag > 0xffffffffu || (tag >> 3) == 0)
        return -1;
      token_ = Token{static_cast<uint32_t>(tag >> 3), static_cast<uint32_t>(tag & 7), 0};
      switch (token_.wire_type) {
        case 0: state_ = kVarInt; return 0;
        case 1: state_ = kFixed; fixed_left_ = 8; return 0;
        case 5: state_ = kFixed; fixed_left_ = 4; return 0;
        case 2: state_ = kLength; return 0;
        case 3:
        case 4: *token = token_; return 1;  // groups carry no value of their own
        default: return -1;
      }
    }
    case kVarInt:
    case kLength:
      if (shift_ < 64)
        accumulator_ |= static_cast<uint64_t>(byte & 0x7f) << shift_;
      if (byte & 0x80) {
        shift_ += 7;
        return shift_ >= 70 ? -1 : 0;
      }
      // The token is copied out before the reset, which clears token_ as well.
      token_.value = accumulator_;
      *token = token_;
      *this = WireTokenizer();
      return 1;
    case kFixed: {
      const uint32_t width = token_.wire_type == 1 ? 8 : 4;
      // Bytes arrive lowest first. With a width of 4, fixed_left_ runs from 4 to 1 and the shifts
      // are 0, 8, 16 and 24.
      accumulator_ |= static_cast<uint64_t>(byte) << (8 * (width - fixed_left_));
      if (--fixed_left_ != 0)
        return 0;
      token_.value = accumulator_;
      *token = token_;
      *this = WireTokenizer();
      return 1;
    }
  }
  return -1;
}

// The key is the path of field numbers as varints: field 5 inside field 3 counts under the bytes
// 03 05. Frames 0 and 1 are the sentinel and the root, which have no field number, so the path
// starts at 2. Kept fields add 1 and dropped ones subtract 1, and the totals carry on from packet
// to packet.
void PacketFilter::CountField(uint32_t field, bool allowed) {
  std::string key;
  for (size_t i = 2; i < stack_.size(); ++i)
    AppendVarInt(&key, stack_[i].field);
  AppendVarInt(&key, field);
  field_usage_[key] += allowed ? 1 : -1;
}

void PacketFilter::HandleField(const WireTokenizer::Token& token, Frame* frame, uint64_t left) {
  const FieldFilterProgram::Query query = program_.QueryField(frame->message_index, token.field);
  bool allowed = query.allowed;
  switch (token.wire_type) {
    case 0:
    case 1:
    case 5:
      // A field marked as nested or for redaction may arrive as a number. It is dropped, since
      // copying it would bypass the treatment the program asks for.
      allowed = allowed && query.kind == FieldFilterProgram::kSimple;
      if (allowed) {
        WriteVarInt(static_cast<uint64_t>(token.field) << 3 | token.wire_type);
        if (token.wire_type == 0) {
          WriteVarInt(token.value);
        } else {
          const uint32_t width = token.wire_type == 1 ? 8 : 4;
          for (uint32_t i = 0; i < width; ++i)
            *cursor_++ = static_cast<uint8_t>(token.value >> (8 * i));
        }
      }
      break;
    case 2: {
      const uint64_t length = token.value;
      // A payload reaching past the end of its message would take bytes that belong to the
      // enclosing one.
      if (length > left) {
        error_ = true;
        return;
      }
      // An empty nested message needs no frame. It takes the copying branch below, which writes
      // its tag and a zero length.
      if (allowed && length > 0 && query.kind < FieldFilterProgram::kRedact) {
        WriteVarInt(static_cast<uint64_t>(token.field) << 3 | 2);
        uint8_t* length_position = cursor_;
        // The input length is a placeholder that reserves enough bytes. FinishFrames() writes the
        // real length there, which cannot be larger because filtering only removes bytes.
        WriteVarInt(length);
        if (count_field_usage_)
          CountField(token.field, true);
        // The parent cannot end here (the message's bytes follow), so the frame goes on the stack
        // at once; `frame` is not used past this point.
        Frame& nested = stack_.emplace_back();
        nested.size = static_cast<uint32_t>(length);
        nested.output_payload_start = static_cast<uint32_t>(cursor_ - output_.get());
        nested.field = token.field;
        nested.message_index = query.kind;
        nested.length_position = length_position;
        nested.length_width = static_cast<uint32_t>(cursor_ - length_position);
        return;
      }
      // Only the count is noted here. The payload may continue in later fragments, so
      // FilterFragments() consumes it as it arrives.
      frame->bytes_to_eat = static_cast<uint32_t>(length);
      if (allowed && query.kind == FieldFilterProgram::kRedact) {
        frame->eat_action = 2;
        WriteVarInt(static_cast<uint64_t>(token.field) << 3 | 2);
        WriteVarInt(length);
        // Plain pointers into the output stay valid because the buffer is allocated once per
        // packet and never grows.
        frame->redaction_start = cursor_;
      } else if (allowed) {
        frame->eat_action = 1;
        WriteVarInt(static_cast<uint64_t>(token.field) << 3 | 2);
        WriteVarInt(length);
      } else {
        frame->eat_action = 0;
      }
      break;
    }
    default:
      allowed = false;
      break;
  }
  if (count_field_usage_)
    CountField(token.field, allowed);
}

void PacketFilter::FinishFrames() {
  // One byte can end several messages at once, so this goes on closing until a message with input
  // left is found. The sentinel at the bottom is never popped.
  while (stack_.size() > 1 && stack_.back().consumed >= stack_.back().size) {
    const Frame& done = stack_.back();
    if (done.length_width) {
      // The width is kept, so the payload need not move. If 300 input bytes took a two-byte length
      // and 5 bytes remain, it becomes 85 00, a padded varint that still reads as 5. The root has
      // width 0 and no length to write.
      uint32_t length = static_cast<uint32_t>(cursor_ - output_.get()) - done.output_payload_start;
      for (uint32_t i = 0; i < done.length_width; ++i) {
        const bool more = i + 1 < done.length_width;
        done.length_position[i] = static_cast<uint8_t>((length & 0x7f) | (more ? 0x80 : 0));
        length >>= 7;
      }
    }
    const uint32_t consumed = done.consumed;
    stack_.pop_back();
    // The parent has counted the header bytes already, and now adds the payload. When the root
    // closes, its count reaches the sentinel, where the final check finds it.
    stack_.back().consumed += consumed;
    if (!tokenizer_.idle()) {
      error_ = true;  // the message ended inside a field
      break;
    }
  }
}

// Reads tag and value in one go and touches no state. The bytes 08 05 take the short way: field 1,
// wire type 0, value 5, size 2. A result of 0 covers both cut-off and malformed headers. The
// callers then fall back to a slower route that tells the two apart.
inline uint32_t PacketFilter::DecodeFieldHeader(const uint8_t* data, uint64_t available,
                                         WireTokenizer::Token* token, bool* minimal) {
  // Most fields are a one-byte tag and a one-byte varint or length.
  if (available >= 2 && data[0] < 0x80 && data[1] < 0x80 && (data[0] >> 3) != 0 &&
      ((data[0] & 7) == 0 || (data[0] & 7) == 2)) {
    token->field = data[0] >> 3;
    token->wire_type = data[0] & 7;
    token->value = data[1];
    *minimal = true;
    return 2;
  }
  const uint8_t* p = data;
  // The longest header is a five-byte tag with a ten-byte varint, so this cap never cuts one
  // short.
  const uint8_t* end = data + std::min<uint64_t>(available, 32);
  // A varint is minimal when it is one byte or its last byte is not zero.
  bool is_minimal = true;
  auto varint = [&p, end, &is_minimal](uint64_t* value, uint32_t max_bytes) {
    uint64_t result = 0;
    for (uint32_t i = 0; i < max_bytes && p < end; ++i) {
      const uint8_t byte = *p++;
      result |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if (!(byte & 0x80)) {
        // The tenth byte holds one bit of the value; others would be dropped on re-encoding.
        is_minimal &= (i == 0 || byte != 0) && (i != 9 || (byte & 0x7e) == 0);
        *value = result;
        return true;
      }
    }
    return false;
  };
  uint64_t tag;
  if (!varint(&tag, 5) || tag > 0xffffffffu || (tag >> 3) == 0)
    return 0;
  token->field = static_cast<uint32_t>(tag >> 3);
  token->wire_type = static_cast<uint32_t>(tag & 7);
  token->value = 0;
  switch (token->wire_type) {
    case 0:
    case 2:
      if (!varint(&token->value, 10))
        return 0;
      break;
    case 1:
    case 5: {
      const uint32_t width = token->wire_type == 1 ? 8 : 4;
      if (end - p < width)
        return 0;
      for (uint32_t i = 0; i < width; ++i)
        token->value |= static_cast<uint64_t>(p[i]) << (8 * i);
      p += width;
      break;
    }
    case 3:
    case 4:
      break;
    default:
      return 0;  // the tokenizer reports it
  }
  *minimal = is_minimal;
  return static_cast<uint32_t>(p - data);
}

// Recursion takes the place of the frame stack, and cursor_ is the one member that changes.
// Returning false needs no cleanup, because FilterFragments() moves the cursor back to the start
// and filters the packet again.
bool PacketFilter::FilterWholeMessage(const uint8_t* data, const uint8_t* end, uint32_t message_index,
                                      uint32_t depth) {
  const FieldFilterProgram::MessageEntries entries = program_.Message(message_index);
  while (data < end) {
    WireTokenizer::Token token;
    bool minimal = false;
    const uint32_t header = DecodeFieldHeader(data, static_cast<uint64_t>(end - data), &token, &minimal);
    if (header == 0)
      return false;
    const uint8_t* field_start = data;
    data += header;
    const FieldFilterProgram::Query query = entries.QueryField(token.field);
    switch (token.wire_type) {
      case 0:
      case 1:
      case 5:
        if (query.allowed && query.kind == FieldFilterProgram::kSimple) {
          // Copying a padded varint as it stands would differ from the streaming path, which
          // writes it in its shortest form.
          if (!minimal)
            return false;
          std::memcpy(cursor_, field_start, header);
          cursor_ += header;
        }
        break;
      case 2: {
        const uint64_t length = token.value;
        if (length > static_cast<uint64_t>(end - data))
          return false;
        if (query.allowed && length > 0 && query.kind < FieldFilterProgram::kRedact) {
          // Bounds the use of the call stack. Deeper packets are still filtered, by the streaming
          // path with its frames in a vector.
          if (depth >= kMaxWholeMessageDepth)
            return false;
          WriteVarInt(static_cast<uint64_t>(token.field) << 3 | 2);
          uint8_t* length_position = cursor_;
          WriteVarInt(length);
          const auto width = static_cast<uint32_t>(cursor_ - length_position);
          uint8_t* payload = cursor_;
          if (!FilterWholeMessage(data, data + length, query.kind, depth + 1))
            return false;
          // Rewritten in the width the input's length took, as the streaming path does.
          auto kept = static_cast<uint32_t>(cursor_ - payload);
          for (uint32_t i = 0; i < width; ++i) {
            const bool more = i + 1 < width;
            length_position[i] = static_cast<uint8_t>((kept & 0x7f) | (more ? 0x80 : 0));
            kept >>= 7;
          }
        } else if (query.allowed) {
          WriteVarInt(static_cast<uint64_t>(token.field) << 3 | 2);
          WriteVarInt(length);
          // Redaction works on the copy, so the caller's input stays unchanged.
          std::memcpy(cursor_, data, length);
          if (query.kind == FieldFilterProgram::kRedact && length > 0 && !rules_.empty())
            RedactString(rules_, cursor_, length);
          cursor_ += length;
        }
        data += length;
        break;
      }
      default:
        return false;  // groups and malformed headers
    }
  }
  return true;
}

FilteredBytes PacketFilter::FilterFragments(const PacketFragment* fragments, size_t count) {
  uint64_t total64 = 0;
  for (size_t i = 0; i < count; ++i)
    total64 += fragments[i].size;
  // Frame sizes and counters have 32 bits, so the sum is taken in 64 bits and larger packets are
  // refused.
  const uint32_t total = static_cast<uint32_t>(total64);
  if (total64 > 0xffffffffu) {
    LOG(ERROR) << "a packet of " << total64 << " bytes is too large to filter";
    FilteredBytes result;
    result.bytes = std::make_unique<uint8_t[]>(1);
    result.error = true;
    return result;
  }
  output_ = std::make_unique_for_overwrite<uint8_t[]>(total ? total : 1);
  cursor_ = output_.get();
  end_ = cursor_ + total;
  if (count == 1 && total > 0 && !count_field_usage_ &&
      FilterWholeMessage(fragments[0].data, fragments[0].data + total, root_message_index_, 0)) {
    TRACING_CHECK(cursor_ <= end_) << "the filter wrote past its output";
    FilteredBytes result;
    result.size = static_cast<uint64_t>(cursor_ - output_.get());
    result.bytes = std::move(output_);
    cursor_ = end_ = nullptr;
    return result;
  }
  // Drops whatever the direct attempt has written and clears what an earlier packet left in the
  // tokenizer and the stack.
  cursor_ = output_.get();
  error_ = false;
  tokenizer_.Reset();
  stack_.assign(2, Frame());
  // The sentinel keeps stack_.back() valid once the root has closed. Its size and eat count are
  // set so high that it is not taken for finished and would drop any bytes it was given.
  stack_[0].size = 0xffffffffu;
  stack_[0].bytes_to_eat = 0xffffffffu;
  stack_[1].size = total;
  stack_[1].message_index = root_message_index_;

  for (size_t i = 0; i < count && !error_; ++i) {
    const uint8_t* data = fragments[i].data;
    uint64_t left = fragments[i].size;
    while (left > 0 && !error_) {
      TRACING_CHECK(!stack_.empty()) << "the filter lost its sentinel frame";
      // Fetched anew each round, because pushing a nested frame can move the vector's storage.
      Frame* frame = &stack_.back();
      if (frame->bytes_to_eat != 0) {
        const uint32_t eaten = static_cast<uint32_t>(std::min<uint64_t>(left, frame->bytes_to_eat));
        if (frame->eat_action != 0) {
          std::memcpy(cursor_, data, eaten);
          cursor_ += eaten;
        }
        frame->bytes_to_eat -= eaten;
        frame->consumed += eaten;
        data += eaten;
        left -= eaten;
        // Redaction waits for the last payload byte, since a match may span two fragments.
        if (frame->eat_action == 2 && frame->bytes_to_eat == 0 && cursor_ > frame->redaction_start &&
            !rules_.empty()) {
          RedactString(rules_, frame->redaction_start,
                       static_cast<size_t>(cursor_ - frame->redaction_start));
        }
        FinishFrames();
        continue;
      }
      WireTokenizer::Token token;
      // A whole field header inside this fragment and this message is decoded at once; the rest
      // goes byte by byte through the tokenizer.
      const uint64_t frame_left = static_cast<uint64_t>(frame->size) - frame->consumed;
      bool minimal = false;
      if (const uint32_t header =
              tokenizer_.idle() ? DecodeFieldHeader(data, std::min(left, frame_left), &token, &minimal) : 0) {
        frame->consumed += header;
        data += header;
        left -= header;
        // Same rule as in HandleField(), without the call. A refused scalar needs no more work, as
        // its bytes are already counted as consumed. With usage counting on, every field has to go
        // through HandleField().
        if (token.wire_type != 2 && !count_field_usage_) [[likely]] {
          // A scalar: kept as it is when its varints are minimal (their last byte is not zero).
          const FieldFilterProgram::Query query = program_.QueryField(frame->message_index, token.field);
          if (query.allowed && query.kind == FieldFilterProgram::kSimple && token.wire_type != 3 &&
              token.wire_type != 4) {
            if (minimal) {
              std::memcpy(cursor_, data - header, header);
              cursor_ += header;
            } else {
              HandleField(token, frame, frame_left - header);
            }
          }
        } else {
          HandleField(token, frame, frame_left - header);
        }
      } else {
        const uint8_t byte = *data++;
        --left;
        frame->consumed += 1;
        const int result = tokenizer_.Push(byte, &token);
        if (result < 0)
          error_ = true;
        else if (result > 0)
          HandleField(token, frame, frame_left - 1);
      }
      // Also closes a message whose last field was a scalar, an empty payload or a dropped header.
      // Payload bytes have their own call above.
      if (stack_.back().consumed >= stack_.back().size) [[unlikely]]
        FinishFrames();
    }
  }
  TRACING_CHECK(cursor_ >= output_.get() && cursor_ <= end_) << "the filter wrote past its output";
  TRACING_CHECK(!stack_.empty()) << "the filter lost its sentinel frame";
  FilteredBytes result;
  result.size = static_cast<uint64_t>(cursor_ - output_.get());
  result.bytes = std::move(output_);
  // A packet that stops early raises no error in the loop. It shows here as a message still open,
  // a half-read header or a byte count that falls short. The bytes written so far are returned
  // even then, and open messages still carry their input length, so callers have to look at the
  // flag.
  result.error = error_ || stack_.size() != 1 || !tokenizer_.idle() || stack_[0].consumed != total;
  cursor_ = end_ = nullptr;
  return result;
}

}  // namespace tracing
