/*
 * Turns chunks of bytes into event and retry items. Read settles the byte order mark, cuts the
 * bytes into lines and passes each to Line, which splits it for Field or, when it is blank, calls
 * Dispatch. Fields gather in buffers that outlive the call, so an event is emitted only once its
 * blank line arrives. Text is made valid UTF-8 per field value, after the line is whole, so a
 * chunk boundary inside a character does no harm.
 */
#include "engine/renderer/event_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace engine {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The sequence's length and the range its second byte must fall in (which rules out overlong
    // forms, surrogates and what passes U+10FFFF).
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    // Leads outside these three ranges (stray continuation bytes, 0xC0, 0xC1, 0xF5 and up) keep
    // length 0 and are replaced one byte at a time.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // A sequence cut short is one replacement for what it had, and the byte that cut it is read anew.
    size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      const auto next = static_cast<uint8_t>(bytes[i + taken]);
      if (next < low || next > high) break;
      // The narrowed range applies to the second byte only; later ones may be anything from 0x80
      // to 0xBF.
      low = 0x80;
      high = 0xBF;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    // At least 1, so the loop advances. E2 82 41 takes two bytes for one replacement, then reads
    // 41 as "A".
    i += taken;
  }
  return out;
}

bool EventStreamReader::Read(std::string_view bytes, std::vector<EventStreamItem>* items) {
  if (failed_) return false;
  // One byte order mark at the stream's start is no part of it.
  std::string held;
  if (!started_) {
    const size_t take = std::min(bytes.size(), kByteOrderMark.size() - start_.size());
    start_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    // Still a proper prefix of the mark, or nothing at all: wait for more. EF alone is held; BB BF
    // next completes the mark, while any other byte sends the held ones on as content.
    if (kByteOrderMark.starts_with(start_) && start_.size() < kByteOrderMark.size()) return true;
    started_ = true;
    if (start_ != kByteOrderMark) held = start_;
    start_.clear();
    if (!held.empty()) {
      held.append(bytes);
      // The view now points into `held`, which is declared outside this block so that it lasts for
      // the whole loop.
      bytes = held;
    }
  }
  size_t at = 0;
  while (at < bytes.size()) {
    // The LF of a CR LF whose CR ended the last line.
    if (after_cr_) {
      // The flag survives between calls, so a CR ending one chunk and an LF starting the next
      // count as one line end, not as an extra blank line.
      after_cr_ = false;
      if (bytes[at] == '\n') {
        ++at;
        continue;
      }
    }
    const size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      line_.append(bytes.substr(at));
      break;
    }
    if (line_.empty()) {
      Line(bytes.substr(at, end - at), items);
    } else {
      line_.append(bytes.substr(at, end - at));
      const std::string line = std::move(line_);
      // A moved-from string has an unspecified value, so it is emptied explicitly before the next
      // line.
      line_.clear();
      Line(line, items);
    }
    after_cr_ = bytes[end] == '\r';
    at = end + 1;
  }
  // Checked after the whole chunk is consumed, so only leftovers count, not the chunk's size.
  // Items completed by this call stay in `items` even when it returns false.
  if (line_.size() + data_.size() > kMaxEventStreamPendingBytes) {
    failed_ = true;
    line_.clear();
    data_.clear();
    return false;
  }
  return true;
}

void EventStreamReader::Restart() {
  line_.clear();
  data_.clear();
  type_.clear();
  start_.clear();
  started_ = false;
  after_cr_ = false;
  failed_ = false;
  // A new connection's events go on from the id the last one left.
  id_buffer_ = last_event_id_;
}

void EventStreamReader::Line(std::string_view line, std::vector<EventStreamItem>* items) {
  if (line.empty()) return Dispatch(items);
  if (line.front() == ':') return;  // a comment
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Field(line, std::string_view(), items);
  std::string_view value = line.substr(colon + 1);
  // Only one space goes: "data:  x" gives " x".
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  Field(line.substr(0, colon), value, items);
}

void EventStreamReader::Field(std::string_view name, std::string_view value, std::vector<EventStreamItem>* items) {
  if (name == "event") {
    type_ = ValidUtf8(value);
  } else if (name == "data") {
    data_ += ValidUtf8(value);
    data_ += '\n';
  } else if (name == "id") {
    // An id containing NUL is ignored, while an empty one clears the buffer. Either way
    // last_event_id_ waits for Dispatch.
    if (value.find('\0') == std::string_view::npos) id_buffer_ = ValidUtf8(value);
  } else if (name == "retry") {
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    int64_t ms = 0;
    for (char c : value) {
      ms = ms * 10 + (c - '0');
      // Capping at each digit keeps the int64 from overflowing however long the number is:
      // 99999999999 gives 2147483647.
      if (ms > std::numeric_limits<int32_t>::max()) {
        ms = std::numeric_limits<int32_t>::max();
        break;
      }
    }
    EventStreamItem item;
    item.kind = EventStreamItem::kRetry;
    item.retry_ms = ms;
    // Emitted at once, without waiting for the blank line, so it precedes the event whose fields
    // surround it.
    items->push_back(std::move(item));
  }
}

void EventStreamReader::Dispatch(std::vector<EventStreamItem>* items) {
  // The id is committed even when the block has no data and yields no event.
  last_event_id_ = id_buffer_;
  // A lone "data:" line leaves one LF here, so it still dispatches an event, with empty data.
  if (data_.empty()) {
    type_.clear();
    return;
  }
  data_.pop_back();  // the LF after the last data line
  EventStreamItem item;
  item.type = type_.empty() ? std::string("message") : std::move(type_);
  item.data = std::move(data_);
  item.last_event_id = last_event_id_;
  items->push_back(std::move(item));
  data_.clear();
  type_.clear();
}

}  // namespace engine
