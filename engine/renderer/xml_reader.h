// XML documents page script parses (DOMParser's XML types) and writes (XMLSerializer): a small
// reader of well-formed XML 1.0 with namespaces into the page's node tree, and the XML writing of
// any node. The reader is a loop over the text with an explicit stack of open elements.
#ifndef BRONTILE_ENGINE_RENDERER_XML_READER_H_
#define BRONTILE_ENGINE_RENDERER_XML_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

class DomNode;

// Where a document stops being well-formed, 1-based (the column counts characters).
struct XmlError {
  size_t line = 0;
  size_t column = 0;
  std::string message;
};

// Reads `text` (UTF-8) as a whole XML document: a document node holding its element, comments and
// the text of its CDATA sections as text. Processing instructions, the XML declaration and the
// document type are read and dropped; entities are the five predefined ones and character
// references. Elements the reader makes are XML elements (names keep their case). Answers null
// and fills `error` for a document that is not well-formed (or nests elements deeper than
// kMaxTreeDepth).
std::unique_ptr<DomNode> ReadXmlDocument(std::string_view text, XmlError* error);

// The document DOMParser gives for text that is not well-formed: a parsererror element saying
// where and why.
std::unique_ptr<DomNode> XmlErrorDocument(const XmlError& error);

// `node` (and what it holds) as XML: empty elements closed at once, HTML elements in the XHTML
// namespace (named on the outermost one) with their void elements as "<br />".
std::string SerializeAsXml(const DomNode& node);

// The namespace of the XHTML elements (and of the error document's parsererror element).
inline constexpr char kXhtmlNamespace[] = "http://www.w3.org/1999/xhtml";

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_XML_READER_H_
