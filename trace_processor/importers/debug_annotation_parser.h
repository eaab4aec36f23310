// Turns one encoded debug annotation (a named scalar, string, dictionary, array, JSON text, legacy
// nested value or typed protobuf message) into arguments under the parser's current key: the name
// extends the key, dictionaries and arrays recurse with longer keys (arrays as "[i]", as the
// protobuf flattening writes repeated fields), and every leaf goes to the sink with its type.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_DEBUG_ANNOTATION_PARSER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_DEBUG_ANNOTATION_PARSER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "trace_processor/importers/proto_args_parser.h"
#include "trace_processor/importers/sequence_state.h"

namespace trace_processor {

// Interned-data fields the annotations refer to.
inline constexpr uint32_t kInternedAnnotationNames = 3;
inline constexpr uint32_t kInternedAnnotationTypeNames = 27;
inline constexpr uint32_t kInternedAnnotationStrings = 29;

// The sink of annotation values: the flattening's, with pointers, JSON texts, array counters and
// interned look-ups.
class DebugArgsDelegate : public ArgsParseDelegate {
 public:
  virtual void AddPointer(const ArgKey& key, uint64_t value) = 0;
  // True when the text added a value.
  virtual bool AddJson(const ArgKey& key, std::string_view json) = 0;
  // The next free index of the array at `key`, and the index after it.
  virtual uint64_t GetArrayEntryIndex(const std::string& key) = 0;
  virtual uint64_t IncrementArrayEntryIndex(const std::string& key) = 0;
  virtual LazyDecodedMessage* LookupInternedMessage(uint32_t kind, uint64_t iid) = 0;
};

struct AnnotationParseResult {
  TraceStatus status;
  bool added = false;
};

class DebugAnnotationParser {
 public:
  // Dictionaries and arrays nest at most this deep.
  static constexpr int kMaxDepth = 64;

  explicit DebugAnnotationParser(ProtoArgsParser* parser) : parser_(parser) {}

  // Decodes the annotation, enters its name and parses its value; the parser's key is the same
  // afterwards.
  TraceStatus ParseDebugAnnotation(std::string_view bytes, DebugArgsDelegate& sink);

  // The annotation's name: interned (field 1) or inline (field 10), normalised.
  static TraceStatus ResolveDebugAnnotationName(const IndexedFieldDecoder& annotation, DebugArgsDelegate& sink,
                                                std::string* name);
  // A raw annotation or dictionary-key name as a key segment.
  static std::string NormalizeName(std::string_view raw);

 private:
  AnnotationParseResult ParseDebugAnnotationValue(const IndexedFieldDecoder& annotation, DebugArgsDelegate& sink);
  AnnotationParseResult ParseNestedDebugValue(std::string_view bytes, DebugArgsDelegate& sink);
  TraceStatus DepthError() const;

  ProtoArgsParser* parser_;
  int depth_ = 0;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_DEBUG_ANNOTATION_PARSER_H_
