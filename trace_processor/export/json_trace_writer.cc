/*
 * Streams event objects to the sink as they are emitted, while asynchronous events, user trace
 * text, system trace text and metadata collect in memory until the document is finished. One
 * shared flag tells whether an event needs a separator in front. FinishDocument merges the queues
 * by time, replays the user events through EmitEvent and writes the closing sections, so
 * everything must be handed over before it runs. A refused write does not stop the work; the first
 * failure is kept for the caller.
 */
#include "trace_processor/export/json_trace_writer.h"

#include "base/json_text.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace tracing::json_export {

namespace {

// A missing timestamp reads as null, which converts to 0, so such an event sorts as the earliest.
int64_t TimestampOf(const Json::Value& event) { return event[keys::kTimestamp].asInt64(); }

}  // namespace

JsonTraceWriter::JsonTraceWriter(TraceTextSink* sink, ArgumentFilter argument_filter,
                                 MetadataKeyFilter metadata_filter, SectionLabelFilter label_filter)
    : sink_(sink),
      argument_filter_(std::move(argument_filter)),
      metadata_filter_(std::move(metadata_filter)),
      label_filter_(std::move(label_filter)) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  writer_.reset(builder.newStreamWriter());
  // With a label filter the output is bare pieces without the enclosing braces and array brackets.
  // FinishDocument tests the same condition for the closing ones, so the two places must stay in
  // step.
  if (!label_filter_)
    Write(keys::kDocumentOpen);
}

// The closing text may be written from here, so the sink must outlive the writer. To learn of a
// failure in that last write, call FinishDocument and read status() before destruction.
JsonTraceWriter::~JsonTraceWriter() { FinishDocument(); }

void JsonTraceWriter::Write(const std::string& text) {
  // Later texts are still offered to the sink after a failure, but only the first failed status is
  // stored.
  TraceStatus status = sink_->Append(text);
  if (!status.ok && status_.ok)
    status_ = std::move(status);
}

std::string JsonTraceWriter::Serialize(const Json::Value& value) const {
  std::ostringstream out;
  writer_->write(value, &out);
  return out.str();
}

void JsonTraceWriter::EmitEvent(const Json::Value& event) {
  if (EventsRejected())
    return;
  WriteEventNow(event);
}

void JsonTraceWriter::WriteEventNow(const Json::Value& event) {
  // The separator goes before an event rather than after it, so the array has no trailing comma:
  // two events give "A,\nB".
  std::string text = first_event_ ? std::string() : std::string(keys::kEventSeparator);
  bool strip_all = false;
  ArgumentNameFilter name_filter;
  if (argument_filter_) {
    // The filter answers twice: false strips the whole argument member, while true with
    // name_filter filled in strips by argument name. A missing category or name reaches it as an
    // empty string.
    strip_all = !argument_filter_(event[keys::kCategory].asString().c_str(), event[keys::kName].asString().c_str(),
                                  &name_filter);
  }
  if ((strip_all || name_filter) && event.isMember(keys::kArgs)) {
    // The caller's event is const, so stripping works on a copy; events that need no stripping
    // skip that cost.
    Json::Value copy = event;
    if (strip_all) {
      copy[keys::kArgs] = keys::kStripped;
    } else if (copy[keys::kArgs].isObject()) {
      // Rejected arguments keep their names: if only "a" is accepted, {"a":1,"b":2} becomes
      // {"a":1,"b":"__stripped__"}. Arguments that are not an object stay as they are under a name
      // filter.
      for (const std::string& name : copy[keys::kArgs].getMemberNames()) {
        if (!name_filter(name.c_str()))
          copy[keys::kArgs][name] = keys::kStripped;
      }
    }
    text += Serialize(copy);
  } else {
    text += Serialize(event);
  }
  first_event_ = false;
  Write(text);
}

// Obeys the label filter but bypasses the argument filter, so the argument value is written
// unstripped.
void JsonTraceWriter::EmitMetadataEvent(const char* metadata_type, const char* argument_name,
                                        const std::string& argument_value, uint32_t pid, uint32_t tid) {
  if (EventsRejected())
    return;
  Json::Value event(Json::objectValue);
  event[keys::kPhase] = keys::kPhaseMetadata;
  event[keys::kCategory] = keys::kMetadataCategory;
  event[keys::kTimestamp] = Json::Int64(0);
  event[keys::kName] = metadata_type;
  event[keys::kPid] = Json::UInt(pid);
  event[keys::kTid] = Json::UInt(tid);
  event[keys::kArgs][argument_name] = argument_value;
  std::string text = first_event_ ? std::string() : std::string(keys::kEventSeparator);
  text += Serialize(event);
  first_event_ = false;
  Write(text);
}

void JsonTraceWriter::QueueAsyncBegin(const Json::Value& event) {
  if (!EventsRejected())
    async_begins_.push_back(event);
}

void JsonTraceWriter::QueueAsyncInstant(const Json::Value& event) {
  if (!EventsRejected())
    async_instants_.push_back(event);
}

void JsonTraceWriter::QueueAsyncEnd(const Json::Value& event) {
  if (!EventsRejected())
    async_ends_.push_back(event);
}

void JsonTraceWriter::AppendUserTraceText(const std::string& text) {
  // Pieces are joined exactly as given, so the commas between events must come with the text:
  // "{..}" and ",{..}" become "[{..},{..}" here.
  if (user_trace_text_.empty())
    user_trace_text_ = "[";
  user_trace_text_ += text;
}

// The merge is shallow and the last value wins: {"a":{"x":1}} followed by {"a":{"y":2}} leaves
// only {"y":2} under "a". Anything but an object is ignored.
void JsonTraceWriter::MergeIntoMetadata(const Json::Value& object) {
  if (!object.isObject())
    return;
  for (const std::string& name : object.getMemberNames())
    metadata_[name] = object[name];
}

void JsonTraceWriter::FinishDocument() {
  if (finished_)
    return;
  finished_ = true;

  // Ends in ascending timestamp order; of equal ones, the one queued last first (a child's end
  // before its parent's).
  std::stable_sort(async_ends_.begin(), async_ends_.end(),
                   [](const Json::Value& a, const Json::Value& b) { return TimestampOf(a) > TimestampOf(b); });
  // For a parent's end and then a child's end queued at 50, the stable descending sort keeps
  // parent, child; reversing gives child, parent.
  std::reverse(async_ends_.begin(), async_ends_.end());
  // Only the ends are sorted. Begins and instants are taken in queue order, so the result is in
  // time order only if those were queued by ascending timestamp.
  size_t b = 0, i = 0, e = 0;
  const size_t nb = async_begins_.size(), ni = async_instants_.size(), ne = async_ends_.size();
  auto begin_ts = [&] { return TimestampOf(async_begins_[b]); };
  auto instant_ts = [&] { return TimestampOf(async_instants_[i]); };
  auto end_ts = [&] { return TimestampOf(async_ends_[e]); };
  // Ties go to the instant before a begin and to the end before a begin.
  while (b < nb && i < ni && e < ne) {
    // An instant also precedes an end of the same time, so an instant, an end and a begin all at
    // 10 come out in that order.
    if (instant_ts() <= end_ts()) {
      if (begin_ts() < instant_ts())
        EmitEvent(async_begins_[b++]);
      else
        EmitEvent(async_instants_[i++]);
    } else if (begin_ts() < end_ts()) {
      EmitEvent(async_begins_[b++]);
    } else {
      EmitEvent(async_ends_[e++]);
    }
  }
  // At least one queue is used up by now, so at most one of the three pairwise loops does any
  // work, and then at most one of the single-queue loops.
  while (i < ni && e < ne)
    EmitEvent(instant_ts() <= end_ts() ? async_instants_[i++] : async_ends_[e++]);
  while (i < ni && b < nb)
    EmitEvent(begin_ts() < instant_ts() ? async_begins_[b++] : async_instants_[i++]);
  while (e < ne && b < nb)
    EmitEvent(begin_ts() < end_ts() ? async_begins_[b++] : async_ends_[e++]);
  while (i < ni)
    EmitEvent(async_instants_[i++]);
  while (e < ne)
    EmitEvent(async_ends_[e++]);
  while (b < nb)
    EmitEvent(async_begins_[b++]);

  // Runs after all merging, so it sees the final keys. Rejected keys stay with a marker value,
  // hence metadata whose keys are all rejected still yields a section.
  if (metadata_filter_ && metadata_.isObject()) {
    for (const std::string& key : metadata_.getMemberNames()) {
      if (!metadata_filter_(key.c_str()))
        metadata_[key] = keys::kStripped;
    }
  }

  if (!user_trace_text_.empty() && !EventsRejected()) {
    user_trace_text_ += keys::kArrayClose;
    Json::CharReaderBuilder builder;
    Json::Value events;
    // Text that does not parse, or is not an array, adds no events. Parsed ones follow the merged
    // asynchronous events and pass the same filters.
    if (base::ParseJsonText(builder, user_trace_text_, &events) && events.isArray()) {
      for (const Json::Value& event : events)
        EmitEvent(event);
    }
  }

  std::string closing;
  if (!label_filter_)
    closing += keys::kArrayClose;
  if (!system_trace_text_.empty() && (!label_filter_ || label_filter_(keys::kSystemTraceLabel))) {
    closing += keys::kSystemTracePrefix;
    // The raw text becomes one JSON string, with quotes and line breaks escaped.
    closing += Serialize(Json::Value(system_trace_text_));
  }
  if (metadata_.isObject() && !metadata_.empty() && (!label_filter_ || label_filter_(keys::kMetadataLabel))) {
    closing += keys::kMetadataPrefix;
    closing += Serialize(metadata_);
  }
  if (!label_filter_)
    closing += keys::kDocumentClose;
  Write(closing);
}

}  // namespace tracing::json_export
