// Any bytes read as an XML document: the reader answers a document or an error that says where,
// never both; what it reads is written out again as XML that it reads back to the same text.
// Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_DOM_XML_READER_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_DOM_XML_READER_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/renderer/dom_document.h"
#include "engine/renderer/xml_reader.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedXmlReader(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  engine::XmlError error;
  std::unique_ptr<engine::DomNode> document = engine::ReadXmlDocument(text, &error);
  if (!document) {
    FUZZ_ASSERT(!error.message.empty() && error.line >= 1 && error.column >= 1);
    std::unique_ptr<engine::DomNode> shown = engine::XmlErrorDocument(error);
    FUZZ_ASSERT(shown->first_child() && shown->first_child()->tag() == "parsererror");
    return;
  }
  FUZZ_ASSERT(error.message.empty());
  size_t elements = 0;
  engine::DomDocument::ForEachNodeIn(document.get(), [&](engine::DomNode* node) {
    if (node->is_element()) ++elements;
  });
  FUZZ_ASSERT(elements >= 1);
  // Written out, the document reads back as the same document.
  const std::string written = engine::SerializeAsXml(*document);
  engine::XmlError again;
  std::unique_ptr<engine::DomNode> reread = engine::ReadXmlDocument(written, &again);
  FUZZ_ASSERT(reread != nullptr);
  FUZZ_ASSERT(engine::SerializeAsXml(*reread) == written);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_DOM_XML_READER_INPUT_H_
