/*
 * Resolves an annotation's name, enters it as a key level and hands the value to a recursive
 * parser that writes leaves to the sink. Containers enter one further level per entry and recurse,
 * while legacy nested values have a recursive parser of their own. Both share one depth counter,
 * so mixing the two forms cannot get past the limit. Each result says whether a value was added as
 * well as whether parsing succeeded, and arrays use that to decide if an element takes up an
 * index. The first error ends the parse, but arguments already sent to the sink stay there.
 */
#include "trace_processor/importers/debug_annotation_parser.h"

#include <vector>

namespace trace_processor {

using tracing::MakeErrorStatus;
using tracing::proto::WireType;

namespace {

// The largest field numbers read below are 17 from an annotation and 8 from a nested value; keep
// these in step when reading a higher one.
constexpr uint32_t kAnnotationHighestId = 17;
constexpr uint32_t kNestedHighestId = 8;

// The entry's text (field 2) when the interned entry exists.
std::optional<std::string_view> InternedText(DebugArgsDelegate& sink, uint32_t kind, uint64_t iid) {
  LazyDecodedMessage* entry = sink.LookupInternedMessage(kind, iid);
  if (!entry)
    return std::nullopt;
  const IndexedFieldDecoder& decoder = GetDecodedMessage(*entry);
  // An entry without text is treated like a missing entry, so callers have a single failure to
  // report.
  if (!decoder.Has(2))
    return std::nullopt;
  return decoder.GetString(2);
}

std::string_view Bytes(const ProtoFieldView& field) { return field.as_string_view(); }

// Lowers the depth on every way out of a scope, including the early error returns; a missed
// decrement would use up the limit for later annotations.
struct DepthGuard {
  int* depth;
  explicit DepthGuard(int* d) : depth(d) { ++*depth; }
  ~DepthGuard() { --*depth; }
};

}  // namespace

std::string DebugAnnotationParser::NormalizeName(std::string_view raw) {
  // Names are key segments as they stand; an empty name would leave a dangling separator.
  return raw.empty() ? std::string("(unnamed)") : std::string(raw);
}

TraceStatus DebugAnnotationParser::DepthError() const {
  return MakeErrorStatus("debug annotations nest more than " + std::to_string(kMaxDepth) + " levels deep at " +
                         parser_->key().key);
}

TraceStatus DebugAnnotationParser::ResolveDebugAnnotationName(const IndexedFieldDecoder& annotation,
                                                              DebugArgsDelegate& sink, std::string* name) {
  // A non-zero interned id takes precedence, and if it cannot be resolved that is an error, even
  // when an inline name is present. On failure the name is left unset.
  if (const uint64_t iid = annotation.Get(1).as_uint64(); iid != 0) {
    const std::optional<std::string_view> text = InternedText(sink, kInternedAnnotationNames, iid);
    if (!text)
      return MakeErrorStatus("the interned debug annotation name " + std::to_string(iid) + " is missing");
    *name = NormalizeName(*text);
    return TraceStatus::Ok();
  }
  if (annotation.Has(10)) {
    *name = NormalizeName(annotation.GetString(10));
    return TraceStatus::Ok();
  }
  return MakeErrorStatus("a debug annotation has no name");
}

TraceStatus DebugAnnotationParser::ParseDebugAnnotation(std::string_view bytes, DebugArgsDelegate& sink) {
  const IndexedFieldDecoder annotation(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       kAnnotationHighestId);
  std::string name;
  TraceStatus status = ResolveDebugAnnotationName(annotation, sink, &name);
  if (!status.ok)
    return status;
  // Must stay a named local: the key level has to last until the value below has been parsed.
  ProtoArgsParser::KeyLevel level = parser_->EnterDictionaryKey(name);
  return ParseDebugAnnotationValue(annotation, sink).status;
}

// The fields are tried in a fixed order and the first one present decides, so an annotation with
// both field 2 and field 6 gives only the boolean. The order of the checks is therefore part of
// the behaviour.
AnnotationParseResult DebugAnnotationParser::ParseDebugAnnotationValue(const IndexedFieldDecoder& annotation,
                                                                       DebugArgsDelegate& sink) {
  const ArgKey& key = parser_->key();
  if (annotation.Has(2)) {
    sink.AddBoolean(key, annotation.Get(2).as_uint64() != 0);
    return {TraceStatus::Ok(), true};
  }
  if (annotation.Has(3)) {
    sink.AddUnsignedInteger(key, annotation.Get(3).as_uint64());
    return {TraceStatus::Ok(), true};
  }
  if (annotation.Has(4)) {
    sink.AddInteger(key, annotation.Get(4).as_int64());
    return {TraceStatus::Ok(), true};
  }
  if (annotation.Has(5)) {
    sink.AddDouble(key, annotation.Get(5).as_double());
    return {TraceStatus::Ok(), true};
  }
  if (annotation.Has(6)) {
    sink.AddString(key, annotation.GetString(6));
    return {TraceStatus::Ok(), true};
  }
  if (annotation.Has(17)) {
    const uint64_t iid = annotation.Get(17).as_uint64();
    const std::optional<std::string_view> text = InternedText(sink, kInternedAnnotationStrings, iid);
    // A missing string fails the annotation instead of adding an empty value, and reports nothing
    // added.
    if (!text)
      return {MakeErrorStatus("the interned debug annotation string " + std::to_string(iid) + " is missing"), false};
    sink.AddString(key, std::string(*text));
    return {TraceStatus::Ok(), true};
  }
  if (annotation.Has(7)) {
    sink.AddPointer(key, annotation.Get(7).as_uint64());
    return {TraceStatus::Ok(), true};
  }
  if (annotation.Has(11)) {
    // Checked before the guard raises the depth: the 64th open level sees 63 and passes, the 65th
    // sees 64 and fails.
    if (depth_ >= kMaxDepth)
      return {DepthError(), false};
    DepthGuard guard(&depth_);
    bool added = false;
    // Collected first so that the loop can return at the first error, which a return inside the
    // callback could not do.
    std::vector<ProtoFieldView> entries;
    annotation.ForEach(11, [&](const ProtoFieldView& field) { entries.push_back(field); });
    for (const ProtoFieldView& field : entries) {
      const std::string_view bytes = Bytes(field);
      const IndexedFieldDecoder entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      kAnnotationHighestId);
      std::string name;
      TraceStatus status = ResolveDebugAnnotationName(entry, sink, &name);
      if (!status.ok)
        return {status, added};
      ProtoArgsParser::KeyLevel level = parser_->EnterDictionaryKey(name);
      AnnotationParseResult result = ParseDebugAnnotationValue(entry, sink);
      // Kept across entries so that an error in a later entry still reports what earlier ones
      // added.
      added |= result.added;
      if (!result.status.ok)
        return {result.status, added};
    }
    // Even an empty dictionary counts as added, so inside an array it takes up an index.
    return {TraceStatus::Ok(), true};
  }
  if (annotation.Has(12)) {
    if (depth_ >= kMaxDepth)
      return {DepthError(), false};
    DepthGuard guard(&depth_);
    // Copied because key refers to the parser's current key, which changes once an element's level
    // is entered, while the counter belongs to the array itself.
    const std::string array_key = key.key;
    // Continues where an earlier array under the same key stopped: after two elements the next one
    // is written at [2], not over [0].
    uint64_t index = sink.GetArrayEntryIndex(array_key);
    bool added = false;
    std::vector<ProtoFieldView> elements;
    annotation.ForEach(12, [&](const ProtoFieldView& field) { elements.push_back(field); });
    for (const ProtoFieldView& field : elements) {
      const std::string_view bytes = Bytes(field);
      const IndexedFieldDecoder element(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                        kAnnotationHighestId);
      AnnotationParseResult result;
      {
        // The inner scope ends this level before the next element enters its own; otherwise the
        // indexes would pile up in the key.
        ProtoArgsParser::KeyLevel level = parser_->EnterArrayKey(index);
        result = ParseDebugAnnotationValue(element, sink);
      }
      // Elements that add nothing leave no gap: 5, an element without a value, then 7 become [0]
      // and [1]. This comes before the status check, so an element that failed after adding
      // something still keeps its index.
      if (result.added) {
        index = sink.IncrementArrayEntryIndex(array_key);
        added = true;
      }
      if (!result.status.ok)
        return {result.status, added};
    }
    return {TraceStatus::Ok(), true};
  }
  // The sink decides whether the text added a value, so JSON that adds none does not use up an
  // array index.
  if (annotation.Has(9))
    return {TraceStatus::Ok(), sink.AddJson(key, annotation.GetString(9))};
  if (annotation.Has(8))
    return ParseNestedDebugValue(annotation.GetString(8), sink);
  if (annotation.Has(14)) {
    std::string type_name;
    // The inline type name is preferred to the interned one. With neither, the bytes cannot be
    // decoded, so this is an error and not an empty value.
    if (annotation.Has(16)) {
      type_name = std::string(annotation.GetString(16));
    } else if (annotation.Has(13)) {
      const uint64_t iid = annotation.Get(13).as_uint64();
      const std::optional<std::string_view> text = InternedText(sink, kInternedAnnotationTypeNames, iid);
      if (!text)
        return {MakeErrorStatus("the interned type name " + std::to_string(iid) + " of a debug annotation is missing"),
                false};
      type_name = std::string(*text);
    } else {
      return {MakeErrorStatus("a debug annotation holds a message without a type name"), false};
    }
    // Reported as added whatever the status, so an enclosing array moves past this index even if
    // the message fails.
    return {parser_->ParseMessage(type_name, annotation.GetString(14), nullptr, sink), true};
  }
  // None of the value fields is present: not an error, but nothing is written.
  return {TraceStatus::Ok(), false};
}

AnnotationParseResult DebugAnnotationParser::ParseNestedDebugValue(std::string_view bytes, DebugArgsDelegate& sink) {
  // Every call takes a level here, leaves included, unlike annotation scalars. Starting from depth
  // 0, 63 nested containers around a leaf still parse.
  if (depth_ >= kMaxDepth)
    return {DepthError(), false};
  DepthGuard guard(&depth_);
  const IndexedFieldDecoder value(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kNestedHighestId);
  const ArgKey& key = parser_->key();
  switch (value.Get(1).as_int64()) {
    case 2: {  // array
      // Copied for the same reason as in the annotation array, since entering an element changes
      // the key.
      const std::string array_key = key.key;
      uint64_t index = sink.GetArrayEntryIndex(array_key);
      bool added = false;
      std::vector<ProtoFieldView> elements;
      value.ForEach(4, [&](const ProtoFieldView& field) { elements.push_back(field); });
      for (const ProtoFieldView& field : elements) {
        AnnotationParseResult result;
        {
          ProtoArgsParser::KeyLevel level = parser_->EnterArrayKey(index);
          result = ParseNestedDebugValue(Bytes(field), sink);
        }
        if (result.added) {
          // The sink's counter and the local index must step together; the counter is what a later
          // array under this key starts from.
          sink.IncrementArrayEntryIndex(array_key);
          ++index;
          added = true;
        }
        if (!result.status.ok)
          return {result.status, added};
      }
      // An array whose elements added nothing reports false, so an enclosing array gives its index
      // to the next element.
      return {TraceStatus::Ok(), added};
    }
    case 1: {  // dictionary
      std::vector<ProtoFieldView> keys, values;
      value.ForEach(2, [&](const ProtoFieldView& field) { keys.push_back(field); });
      value.ForEach(3, [&](const ProtoFieldView& field) { values.push_back(field); });
      bool added = false;
      // Keys and values are paired by position and the surplus is dropped: three keys with two
      // values give two entries.
      for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        ProtoArgsParser::KeyLevel level = parser_->EnterDictionaryKey(NormalizeName(Bytes(keys[i])));
        AnnotationParseResult result = ParseNestedDebugValue(Bytes(values[i]), sink);
        added |= result.added;
        if (!result.status.ok)
          return {result.status, added};
      }
      // Counts as added even with no pairs, unlike the array above.
      return {TraceStatus::Ok(), true};
    }
    case 0:
      // As with annotations, the first field present wins, here in the order 7, 5, 6, 8.
      if (value.Has(7)) {
        sink.AddBoolean(key, value.Get(7).as_uint64() != 0);
      } else if (value.Has(5)) {
        sink.AddInteger(key, value.Get(5).as_int64());
      } else if (value.Has(6)) {
        sink.AddDouble(key, value.Get(6).as_double());
      } else if (value.Has(8)) {
        sink.AddString(key, value.GetString(8));
      } else {
        return {TraceStatus::Ok(), false};
      }
      return {TraceStatus::Ok(), true};
    // An unknown type is skipped without an error, so the values around it are still parsed.
    default:
      return {TraceStatus::Ok(), false};
  }
}

}  // namespace trace_processor
