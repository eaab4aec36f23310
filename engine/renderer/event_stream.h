// The reader of a server's event stream (text/event-stream): lines of fields in UTF-8 ending with
// CR, LF or CR LF, an optional byte order mark first, events dispatched at each blank line. It keeps
// what a chunk leaves unfinished for the next one, so the bytes may come in pieces anywhere.
#ifndef BRONTILE_ENGINE_RENDERER_EVENT_STREAM_H_
#define BRONTILE_ENGINE_RENDERER_EVENT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// What the reader holds unfinished (a line, an event's data) is bounded; past it the stream fails.
inline constexpr size_t kMaxEventStreamPendingBytes = 16u << 20;

struct EventStreamItem {
  enum Kind { kEvent, kRetry };
  Kind kind = kEvent;
  // An event: its type ("message" when it named none), its data (the lines joined by LF) and the
  // stream's last event id as it stood at its dispatch. All three in UTF-8.
  std::string type;
  std::string data;
  std::string last_event_id;
  // A retry field's reconnection time in milliseconds (held to what fits in 32 bits).
  int64_t retry_ms = 0;
};

class EventStreamReader {
 public:
  // Reads the next bytes of the stream, adding what they complete to `items` in the stream's order.
  // False once what is pending passes kMaxEventStreamPendingBytes (the reader reads nothing more
  // until Restart).
  bool Read(std::string_view bytes, std::vector<EventStreamItem>* items);
  // A new connection's stream: what was pending is dropped, the last event id is kept.
  void Restart();

  // The id an event stream sends as Last-Event-ID when it reconnects.
  const std::string& last_event_id() const { return last_event_id_; }
  bool failed() const { return failed_; }

 private:
  void Line(std::string_view line, std::vector<EventStreamItem>* items);
  void Field(std::string_view name, std::string_view value, std::vector<EventStreamItem>* items);
  void Dispatch(std::vector<EventStreamItem>* items);

  std::string line_;
  std::string data_;
  std::string type_;
  std::string id_buffer_;
  std::string last_event_id_;
  // The stream's first bytes while they may still be its byte order mark.
  std::string start_;
  bool started_ = false;
  bool after_cr_ = false;
  bool failed_ = false;
};

// The bytes as UTF-8 with each ill-formed sequence a U+FFFD, as a UTF-8 decoder of the web gives it.
std::string ValidUtf8(std::string_view bytes);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_EVENT_STREAM_H_
