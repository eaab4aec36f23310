// Writes a JSON trace document: the array of event objects (each passed through the caller's
// argument filter), the queued asynchronous events merged in timestamp order, user-supplied legacy
// events, and the closing sections (the system-trace text and the metadata object).
#ifndef BRONTILE_TRACE_PROCESSOR_EXPORT_JSON_TRACE_WRITER_H_
#define BRONTILE_TRACE_PROCESSOR_EXPORT_JSON_TRACE_WRITER_H_

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tracing/base/status.h"

namespace tracing::json_export {

// Where the document goes.
class TraceTextSink {
 public:
  // Virtual, so deleting a sink through this base type runs the derived destructor.
  virtual ~TraceTextSink() = default;
  // Receives consecutive pieces of the document, which must be kept in call order. The view may
  // point into a temporary string, so an implementation has to copy whatever it keeps beyond the
  // call.
  virtual TraceStatus Append(std::string_view text) = 0;
};

// The sink of a string.
class StringTraceSink : public TraceTextSink {
 public:
  TraceStatus Append(std::string_view text) override {
    text_.append(text);
    return TraceStatus::Ok();
  }
  // Refers to the live buffer, so a later Append changes what the caller sees.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

using ArgumentNameFilter = std::function<bool(const char* argument_name)>;
using ArgumentFilter =
    std::function<bool(const char* category, const char* name, ArgumentNameFilter* name_filter)>;
using MetadataKeyFilter = std::function<bool(const char* key)>;
using SectionLabelFilter = std::function<bool(const char* label)>;

// The document's fixed texts and member keys.
namespace keys {
// Opens an object and an array, which kArrayClose and kDocumentClose close again; change the three
// together.
inline constexpr char kDocumentOpen[] = "{\"traceEvents\":[\n";
inline constexpr char kEventSeparator[] = ",\n";
inline constexpr char kArrayClose[] = "]";
inline constexpr char kDocumentClose[] = "}";
// Starts with a comma because the section follows the event array or another section. The member
// name inside must match kSystemTraceLabel, as kMetadataPrefix must match kMetadataLabel.
inline constexpr char kSystemTracePrefix[] = ",\n\"systemTraceEvents\":";
inline constexpr char kMetadataPrefix[] = ",\n\"metadata\":";
// The three labels are what a SectionLabelFilter is asked about, one for each section of the
// document.
inline constexpr char kEventsLabel[] = "traceEvents";
inline constexpr char kSystemTraceLabel[] = "systemTraceEvents";
inline constexpr char kMetadataLabel[] = "metadata";
// Replaces a filtered value while its key stays, so a reader can tell removed data from data that
// was never there.
inline constexpr char kStripped[] = "__stripped__";

inline constexpr char kName[] = "name";
inline constexpr char kCategory[] = "cat";
inline constexpr char kPhase[] = "ph";
inline constexpr char kTimestamp[] = "ts";
inline constexpr char kDuration[] = "dur";
inline constexpr char kPid[] = "pid";
inline constexpr char kTid[] = "tid";
inline constexpr char kArgs[] = "args";
inline constexpr char kId[] = "id";
inline constexpr char kId2[] = "id2";
inline constexpr char kId2Global[] = "global";
inline constexpr char kId2Local[] = "local";
inline constexpr char kIdScope[] = "scope";
inline constexpr char kScope[] = "s";
inline constexpr char kThreadTimestamp[] = "tts";
inline constexpr char kThreadDuration[] = "tdur";
inline constexpr char kThreadInstructionCount[] = "ticount";
inline constexpr char kThreadInstructionDelta[] = "tidelta";
inline constexpr char kUseAsyncThreadTime[] = "use_async_tts";
inline constexpr char kBindingPoint[] = "bp";
inline constexpr char kBindingPointEnclosing[] = "e";

// Values for the kPhase member. Case matters ("b" and "B" are different phases), and some letters
// also serve elsewhere: "s" is a phase here but a member key as kScope.
inline constexpr char kPhaseMetadata[] = "M";
inline constexpr char kPhaseComplete[] = "X";
inline constexpr char kPhaseBegin[] = "B";
inline constexpr char kPhaseInstant[] = "i";
inline constexpr char kPhaseAsyncBegin[] = "b";
inline constexpr char kPhaseAsyncEnd[] = "e";
inline constexpr char kPhaseAsyncStepEnd[] = "F";
inline constexpr char kPhaseAsyncInstant[] = "n";
inline constexpr char kPhaseFlowStart[] = "s";
inline constexpr char kPhaseFlowFinish[] = "f";
inline constexpr char kPhaseObjectSnapshot[] = "O";
inline constexpr char kPhaseMemoryDump[] = "v";
inline constexpr char kScopeThread[] = "t";
inline constexpr char kScopeProcess[] = "p";
inline constexpr char kScopeGlobal[] = "g";
inline constexpr char kMetadataCategory[] = "__metadata";
}  // namespace keys

// Use one writer for each document: emit, queue and append in any interleaving, then finish. It
// cannot be copied, since two copies would each write a closing to the same sink.
class JsonTraceWriter {
 public:
  // An empty filter means no filtering. Without a label filter the constructor already writes to
  // the sink, so the sink must be ready by then.
  JsonTraceWriter(TraceTextSink* sink, ArgumentFilter argument_filter, MetadataKeyFilter metadata_filter,
                  SectionLabelFilter label_filter);
  ~JsonTraceWriter();
  JsonTraceWriter(const JsonTraceWriter&) = delete;
  JsonTraceWriter& operator=(const JsonTraceWriter&) = delete;

  void EmitEvent(const Json::Value& event);
  // Does not consult the label filter, unlike EmitEvent, but still applies the argument filter.
  void WriteEventNow(const Json::Value& event);
  void EmitMetadataEvent(const char* metadata_type, const char* argument_name, const std::string& argument_value,
                         uint32_t pid, uint32_t tid);
  // The three queue calls store a copy of the event, so the caller may reuse its object; memory
  // grows with the number queued until the document is finished.
  void QueueAsyncBegin(const Json::Value& event);
  void QueueAsyncInstant(const Json::Value& event);
  void QueueAsyncEnd(const Json::Value& event);
  // Collects text whatever the label filter says; the filter is asked only when the closing is
  // written.
  void AppendSystemTraceText(const std::string& text) { system_trace_text_ += text; }
  void AppendUserTraceText(const std::string& text);
  void MergeIntoMetadata(const Json::Value& object);
  // Writes the rest of the document; runs once (the destructor calls it when nobody did).
  void FinishDocument();

  // The first write the sink refused (ok when none did).
  const TraceStatus& status() const { return status_; }

 private:
  // Without a label filter nothing is rejected. The filter is asked anew each time, for a queued
  // event both on queuing and on writing, so its answer should not change midway.
  bool EventsRejected() const { return label_filter_ && !label_filter_(keys::kEventsLabel); }
  void Write(const std::string& text);
  std::string Serialize(const Json::Value& value) const;

  // Not owned.
  TraceTextSink* sink_;
  ArgumentFilter argument_filter_;
  MetadataKeyFilter metadata_filter_;
  SectionLabelFilter label_filter_;
  std::unique_ptr<Json::StreamWriter> writer_;
  // Cleared by the first event written, whether ordinary or metadata; a new path that writes
  // events must use it too, or separators go wrong.
  bool first_event_ = true;
  // Null until a first member is merged in; while null or empty, the metadata section is left out.
  Json::Value metadata_;
  std::string system_trace_text_;
  // Either empty or an array still lacking its closing bracket, which FinishDocument adds before
  // parsing.
  std::string user_trace_text_;
  std::vector<Json::Value> async_begins_;
  std::vector<Json::Value> async_instants_;
  // May be filled in any time order, but among equal timestamps the queuing order counts: queue a
  // parent's end before its child's.
  std::vector<Json::Value> async_ends_;
  // Set at the start of FinishDocument, so the destructor's call adds nothing after an explicit
  // one.
  bool finished_ = false;
  TraceStatus status_;
};

}  // namespace tracing::json_export

#endif  // BRONTILE_TRACE_PROCESSOR_EXPORT_JSON_TRACE_WRITER_H_
