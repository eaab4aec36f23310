// Documents page script parses and writes (DOMParser, XMLSerializer, the document's
// implementation), ranges kept right as the tree changes, tree walkers and node iterators, and the
// window's name across navigations; the XML reader against a corpus.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/dom_document.h"
#include "engine/renderer/testing/page_harness.h"
#include "engine/renderer/xml_reader.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_dom/xml_reader_input.h"

namespace engine {
namespace {

// Converts as String(value) would, running the value's own toString: null becomes "null" and true
// becomes "true". Inside a script's join(), though, null and undefined become empty text, so an
// expected string such as "a||b" means the middle value was null, undefined or "". The text is
// taken up to its first NUL.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) { return *v8::String::Utf8Value(isolate, value); }

// A file that exists just as long as its object. The process id in the name keeps test processes
// running side by side apart, but within one process two live objects need different names: the
// second would overwrite the first's text, and whichever went first would delete the file for
// both. A copy would share the path and delete it too, so objects are kept in place or behind a
// pointer.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& text)
      : path_(std::filesystem::temp_directory_path() / ("engine-documents-" + std::to_string(::getpid()) + "-" + name)) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before anyone opens it. Binary mode keeps bytes such as "\r\n" as given.
    std::ofstream(path_, std::ios::binary) << text;
  }
  // Removing a file that is already gone is no error here; remove() just returns false.
  ~TempFile() { std::filesystem::remove(path_); }
  // The path is joined on without any escaping, so names passed to the constructor should hold
  // only characters that stand for themselves in a URL. WellFormednessAgreesWithExpat relies on
  // the prefix being exactly seven characters.
  std::string url() const { return "file://" + path_.string(); }

 private:
  std::filesystem::path path_;
};

// Loads `html` and runs scripts in its main world: each script's value as text.
class DocumentsPage {
 public:
  // Members are built in the order they are declared, whatever this list says: the harness first,
  // then the file. The load therefore waits for the body, when both exist. The file is always
  // "page.html", so one process can have only one DocumentsPage alive at a time.
  explicit DocumentsPage(const std::string& html) : file_("page.html", html) {
    harness_.LoadUrl(file_.url());
    loaded_ = harness_.RunUntilLogged("loaded:" + file_.url());
  }
  // A constructor can't return failure, so each test asserts this before it runs a script;
  // otherwise every case would fail for want of a page.
  bool loaded() const { return loaded_; }
  // The braces make the script a block: its const, let and class names end with it, so one case
  // after another can declare `d` or `r` in the same page. The block's value is that of its last
  // expression statement, which is what comes back. Anything a later script needs must be put on
  // window. A script that throws gives "<threw>", which then shows up as a mismatch in the
  // caller's EXPECT_EQ rather than ending the test.
  std::string Run(const std::string& script) {
    v8::HandleScope handles(harness_.isolate());
    v8::TryCatch try_catch(harness_.isolate());
    v8::Local<v8::Value> result;
    if (!harness_.main_frame()->RunScriptInWorld(0, "{" + script + "}").ToLocal(&result)) return "<threw>";
    return Utf8(harness_.isolate(), result);
  }
  // For tests that must wait on the log themselves, after a navigation or for a reported error.
  testing::PageHarness& harness() { return harness_; }

 private:
  // Declared before the file, so the file is deleted first and the harness is torn down after it.
  testing::PageHarness harness_;
  TempFile file_;
  bool loaded_ = false;
};

// A script for DocumentsPage::Run and the exact text its value must turn into.
struct ScriptCase {
  const char* script;
  const char* expected;
};

// Runs the cases in order in one page without resetting it, so what a case does to the tree or to
// window is there for the next. Reordering a table can change its results. A mismatch is reported
// with its script and the rest still run.
void RunCases(DocumentsPage& page, const ScriptCase* begin, const ScriptCase* end) {
  for (const ScriptCase* c = begin; c != end; ++c) EXPECT_EQ(page.Run(c->script), c->expected) << c->script;
}

// A text/html document is read by the pages' reader into a document of its own: its scripts never
// run, its nodes move into the page's document like any.
TEST(PageDocumentsTest, HtmlIsParsedIntoADocumentOfItsOwn) {
  // The page has an element with the same id, "dup", as the markup parsed below, so looking the id
  // up in both documents shows that each finds its own.
  DocumentsPage page("<body><div id=host></div><p id=dup>page</p></body>");
  ASSERT_TRUE(page.loaded());
  // In the first case "true,,complete" has an empty place for defaultView: a document without a
  // window gives null there. The title "A  b" comes back as "A b" because document.title strips
  // and collapses white space, whereas the nodes keep it. In the last case 'TEXT/HTML' is refused
  // as well, since the type is matched exactly, and the fourth TypeError comes from leaving the
  // type out.
  const ScriptCase cases[] = {
      {"const d = new DOMParser().parseFromString('<title> A  b </title><p id=dup class=x>parsed</p>"
       "<script>window.ran = true</script><template><i>t</i></template>', 'text/html'); "
       "[d instanceof Document, d === document, d.nodeType, d.contentType, d.title, d.body.tagName, d.head.tagName, "
       "d.getElementById('dup').textContent, document.getElementById('dup').textContent, "
       "d.querySelectorAll('p.x').length, d.documentElement.ownerDocument === d, d.defaultView, "
       "d.readyState, typeof window.ran].join()",
       "true,false,9,text/html,A b,BODY,HEAD,parsed,page,1,true,,complete,undefined"},
      // Moved into the page, a parsed script still does not run.
      {"const d = new DOMParser().parseFromString('<p>moved<script>window.moved = 1</script></p>', 'text/html'); "
       "const p = d.body.firstChild; document.getElementById('host').appendChild(p); "
       "[p.ownerDocument === document, d.body.childNodes.length, document.getElementById('host').innerHTML, typeof window.moved].join()",
       "true,0,<p>moved<script>window.moved = 1</script></p>,undefined"},
      // A document holds one element.
      {"const d = new DOMParser().parseFromString('', 'text/html'); let error = ''; "
       "try { d.appendChild(d.createElement('html')); } catch (e) { error = e.name; } "
       "[d.documentElement.tagName, d.body.childNodes.length, error].join()",
       "HTML,0,HierarchyRequestError"},
      {"const d = document.implementation.createHTMLDocument('T<>'); "
       "[d.title, d.body.tagName, d.querySelector('title').innerHTML, document.implementation.hasFeature()].join()",
       "T<>,BODY,T&lt;&gt;,true"},
      {"let r = []; for (const type of ['text/plain', 'TEXT/HTML', '']) { try { new DOMParser().parseFromString('x', type); } "
       "catch (e) { r.push(e.name); } } try { new DOMParser().parseFromString('x'); } catch (e) { r.push(e.name); } r.join()",
       "TypeError,TypeError,TypeError,TypeError"},
  };
  RunCases(page, std::begin(cases), std::end(cases));
}

TEST(PageDocumentsTest, XmlKeepsItsCaseNamespacesAndText) {
  DocumentsPage page("<body></body>");
  ASSERT_TRUE(page.loaded());
  // The document goes on window because Run's block would drop a const, and the closing '' gives
  // Run a plain string to convert. "\\n" reaches script as the escape \n, so the XML itself has a
  // real line break after its declaration.
  page.Run(
      "window.feed = new DOMParser().parseFromString('<?xml version=\"1.0\"?>\\n<!DOCTYPE rss>"
      "<rss xmlns:media=\"http://search.yahoo.com/mrss/\" version=\"2.0\"><channel><Title>News &amp; &#x41;&#66;</Title>"
      "<item id=\"i1\"><link>https://example.org/1</link><media:content url=\"a.png\" Width=\"10\"/>"
      "<description><![CDATA[<b>bold</b> & more]]></description><!-- c --></item></channel></rss>', 'text/xml'); ''");
  // These cases share `feed`, and their order matters: the innerHTML case leaves Title with three
  // children, and the next one, whose markup is malformed, expects those three still there, so a
  // failed set must change nothing. The expectations also pin how case is treated: the selectors
  // 'title' and '[width]' find Title and Width, while getAttribute('width') gives null and only
  // getAttribute('Width') gives 10.
  const ScriptCase cases[] = {
      {"[feed instanceof XMLDocument, feed instanceof Document, feed.contentType, feed.documentElement.nodeName, "
       "feed.querySelector('Title').tagName, feed.getElementsByTagName('item').length, feed.querySelector('title').textContent, "
       "feed.body, feed.head, feed.title].join('|')",
       "true|true|text/xml|rss|Title|1|News & AB|||"},
      {"const m = feed.querySelector('item').children[1]; "
       "[m.tagName, m.localName, m.prefix, m.namespaceURI, m.getAttribute('Width'), m.getAttribute('width'), "
       "m.hasAttribute('Width'), m instanceof Element, m instanceof HTMLElement, String(m), "
       "feed.documentElement.namespaceURI, feed.querySelector('[width]') === m].join('|')",
       "media:content|content|media|http://search.yahoo.com/mrss/|10||true|true|false|[object Element]||true"},
      // A CDATA section is text; comments stay.
      {"const d = feed.querySelector('description'); [d.childNodes.length, d.firstChild.nodeType, d.textContent, "
       "feed.querySelector('item').lastChild.nodeType, feed.getElementById('i1') === feed.querySelector('item')].join('|')",
       "1|3|<b>bold</b> & more|8|true"},
      {"new XMLSerializer().serializeToString(feed.querySelector('item'))",
       "<item id=\"i1\"><link>https://example.org/1</link><media:content url=\"a.png\" Width=\"10\"/>"
       "<description>&lt;b&gt;bold&lt;/b&gt; &amp; more</description><!-- c --></item>"},
      // innerHTML of an XML element is XML, read with the namespaces in scope.
      {"const c = feed.querySelector('channel'); const i = c.firstElementChild; i.innerHTML = '<media:x a=\"1\"/>text<Y></Y>'; "
       "[i.innerHTML, i.firstChild.namespaceURI, i.childNodes.length].join('|')",
       "<media:x a=\"1\"/>text<Y/>|http://search.yahoo.com/mrss/|3"},
      {"const i = feed.querySelector('channel').firstElementChild; let e = ''; try { i.innerHTML = '<a><b></a>'; } catch (x) { e = x.name; } "
       "[e, i.childNodes.length].join()",
       "SyntaxError,3"},
      {"const svg = new DOMParser().parseFromString('<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><path d=\"M0\"/></svg>', "
       "'image/svg+xml'); const root = svg.documentElement; "
       "[root.namespaceURI, root.getAttribute('viewBox'), root.firstChild.namespaceURI, svg.contentType, root.outerHTML].join('|')",
       "http://www.w3.org/2000/svg|0 0 8 8|http://www.w3.org/2000/svg|image/svg+xml|"
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><path d=\"M0\"/></svg>"},
      // Documents script builds.
      {"const d = document.implementation.createDocument('urn:x', 'r:Root', null); const e = d.createElement('Child'); "
       "d.documentElement.appendChild(e); e.setAttribute('Key', 'a<\"'); "
       "[d instanceof XMLDocument, d.documentElement.namespaceURI, e.tagName, new XMLSerializer().serializeToString(d)].join('|')",
       "true|urn:x|Child|<r:Root xmlns:r=\"urn:x\"><Child Key=\"a&lt;&quot;\"/></r:Root>"},
  };
  RunCases(page, std::begin(cases), std::end(cases));
}

// Text that is not well-formed gives a document whose element is a parsererror saying where and
// why; nothing throws.
TEST(PageDocumentsTest, MalformedXmlGivesAParserErrorDocument) {
  DocumentsPage page("<body></body>");
  ASSERT_TRUE(page.loaded());
  // `xml` is pasted between single quotes in a script, so it can't hold a single quote itself, and
  // "\\n" in it becomes a line break only when script reads the string.
  struct Case {
    const char* xml;
    const char* error;
  };
  // Lines and columns count from 1, and columns count characters, not bytes: "<é>ü</x>" is 8
  // characters but 10 bytes of UTF-8, and its error is at column 8, the closing '>'. A mismatched
  // end tag is noticed at that '>', as in "<a><b></a>" at column 10, while an unquoted value is
  // noticed where it begins. The nesting check after the loop counts the same way: each "<e>" is 3
  // characters, so the 512th, the first too deep, ends at column 512 * 3 = 1536.
  const Case cases[] = {
      {"", "error on line 1 at column 1: The document has no element"},
      {"<a><b></a>", "error on line 1 at column 10: The end tag a does not match the start tag b"},
      {"<a>\\n  <b x=1/></a>", "error on line 2 at column 8: An attribute value is not in quotes"},
      {"<a x=\"1\" x=\"2\"/>", "error on line 1 at column 15: Attribute x redefined"},
      {"<p:a/>", "error on line 1 at column 7: Namespace prefix p on a is not defined"},
      {"<a>&nbsp;</a>", "error on line 1 at column 4: Entity 'nbsp' not defined"},
      {"<a/><b/>", "error on line 1 at column 7: Extra content at the end of the document"},
      {"<a/>text", "error on line 1 at column 5: Extra content at the end of the document"},
      {"<a>", "error on line 1 at column 4: The document ends inside the element a"},
      {"<a>]]></a>", "error on line 1 at column 4: ']]>' is not allowed in text"},
      {"<a><!-- x -- y --></a>", "error on line 1 at column 11: '--' is not allowed within a comment"},
      {"<a>&#0;</a>", "error on line 1 at column 4: Character reference to a character that is not allowed"},
      {"<a b=\"<\"/>", "error on line 1 at column 7: '<' is not allowed in attribute values"},
      {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>", "error on line 1 at column 27: XML declaration allowed only at the start of the document"},
      {"<é>ü</x>", "error on line 1 at column 8: The end tag x does not match the start tag é"},
  };
  for (const Case& c : cases) {
    // The script joins with '|' rather than a comma so that the message, last in the list, is easy
    // to tell from the fields before it.
    const std::string script = std::string("const d = new DOMParser().parseFromString('") + c.xml +
                               "', 'application/xml'); const e = d.documentElement; "
                               "[e.nodeName, e.namespaceURI, d.getElementsByTagName('parsererror').length, e.textContent].join('|')";
    // The parsererror is the document's own element, in the XHTML namespace, and the count of 1
    // shows that nothing else of the kind was added beside or inside it.
    EXPECT_EQ(page.Run(script), std::string("parsererror|http://www.w3.org/1999/xhtml|1|") + c.error) << c.xml;
  }
  // Deeper than the tree may go.
  EXPECT_EQ(page.Run("new DOMParser().parseFromString('<e>'.repeat(600) + '</e>'.repeat(600), 'text/xml').documentElement.textContent"),
            "error on line 1 at column 1536: Elements nest deeper than 511 levels");
  // Well-formed after all: prefixes declared on the element itself, the predefined entities.
  EXPECT_EQ(page.Run("new DOMParser().parseFromString('<p:a xmlns:p=\"u\" p:b=\"&lt;&gt;&amp;&apos;&quot;\"/>', 'text/xml')"
                     ".documentElement.getAttributeNS('u', 'b')"),
            "<>&'\"");
}

// The reader's verdicts are expat's (Python's XML reader, namespaces on) on the same documents.
TEST(PageDocumentsTest, WellFormednessAgreesWithExpat) {
  // The shell returns nonzero both when there is no python3 and when its expat module can't be
  // imported; either way there is nothing to compare with, so the test is skipped rather than
  // failed.
  if (std::system("python3 -c 'import xml.parsers.expat' 2>/dev/null") != 0) GTEST_SKIP() << "no python3 expat";
  // Each entry's place here is the place of its verdict in Python's output. They are C strings, so
  // none can contain a NUL, though other control characters are tried in text, CDATA, comments and
  // processing instructions. The last entry is an empty document.
  const char* documents[] = {
      "<a/>", "<a><b/></a>", "<a></b>", "<?xml version=\"1.0\"?><a/>", "<a x='1' y=\"2\">t</a>", "<a x=1/>", "<a x='1' x='2'/>",
      "<p:a xmlns:p='u'/>", "<p:a/>", "<a p:x='1'/>", "<a xmlns:p=''/>", "<a>&amp;&lt;&#65;&#x42;</a>", "<a>&bogus;</a>",
      "<a>&#0;</a>", "<a/>  ", "<a/>x", "<a/><b/>", "  <a/>", "x<a/>", "<!-- c --><a/><!-- d -->", "<a><!-- x--y --></a>",
      "<a><![CDATA[<>&]]></a>", "<![CDATA[x]]><a/>", "<a>]]></a>", "<a><?pi data?></a>", "<a><![CDATA[\x01]]></a>", "<a><!--\x02--></a>", "<a><?pi \x03?></a>", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>",
      "<a>\x01</a>", "<a b='<'/>", "<a\n/>", "<a >t</a >", "<1a/>", "<a:b:c/>", "<a/><!DOCTYPE a>", "<a><b></a></b>",
      "<a>\r\n</a>", "<?xml version='1.0'?><?xml version='1.0'?><a/>", "<a xmlns:xmlns='u'/>", "",
  };
  // Each document in a file of its own, all read by one Python: a line of verdicts, 1 or 0 each.
  std::vector<std::unique_ptr<TempFile>> files;
  // The Python source sits inside single quotes for the shell, so it uses only double quotes
  // itself. Giving a namespace_separator is what turns on expat's namespace checks; without it
  // "<p:a/>" would pass. The True passed to Parse marks the end of input, so that unfinished
  // documents are refused. Only ExpatError counts as a verdict of 0: anything else, such as a file
  // that can't be opened, ends Python with a nonzero status.
  std::string command =
      "python3 -c 'import sys, xml.parsers.expat as e\nfor name in sys.argv[1:]:\n p = e.ParserCreate(namespace_separator=\" \")\n"
      " try:\n  p.Parse(open(name, \"rb\").read(), True); print(1, end=\"\")\n except e.ExpatError:\n  print(0, end=\"\")'";
  for (const char* text : documents) {
    // Held by pointer because TempFile has a destructor and so no implicit move: a growing vector
    // of plain objects would copy them and destroy the old ones, deleting files before Python had
    // read them. The vector's size gives each file a name of its own.
    files.push_back(std::make_unique<TempFile>("expat-" + std::to_string(files.size()) + ".xml", text));
    command += " " + files.back()->url().substr(7);
  }
  // A failed popen gives null, and reading from that would crash, hence the assertion before the
  // loop.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string verdicts;
  // Reading on until fread gives 0 drains the pipe to its end, so Python is never left blocked on
  // a full pipe when pclose waits for it.
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) verdicts.append(buffer, n);
  // Python's exit status: nonzero means the script broke off, and the verdicts so far can't be
  // relied on.
  ASSERT_EQ(::pclose(pipe), 0);
  // One character for each document, or the loop below would index past the end or compare a
  // document with another's verdict.
  ASSERT_EQ(verdicts.size(), std::size(documents));
  // Only the yes or no is compared, not where or why a document was refused, since the two readers
  // word and place their errors differently.
  for (size_t i = 0; i < std::size(documents); ++i) {
    XmlError error;
    // A null result is the reader's way of saying the document is not well-formed.
    const bool ours = ReadXmlDocument(documents[i], &error) != nullptr;
    EXPECT_EQ(ours, verdicts[i] == '1') << "'" << documents[i] << "': " << error.message;
  }
}

TEST(PageDocumentsTest, XmlSerializerWritesHtmlAsXhtml) {
  // Written with unquoted attributes, a void br and img, and an empty p, so the serializer has to
  // add what XML demands of each.
  DocumentsPage page("<body><div id=d title='a&quot;b'>x &amp; y<br><img src=i.png><p></p><!--c--></div></body>");
  ASSERT_TRUE(page.loaded());
  // Void elements are written "<br />" and an empty p as "<p></p>", which an HTML parser also
  // reads correctly; "<p/>" would open a paragraph there. A carriage return becomes "&#xD;"
  // because an XML reader turns a bare one into a line feed, so it would not survive a round trip.
  // The last case makes that trip for the whole div and relies on the xmlns written on its start
  // tag.
  const ScriptCase cases[] = {
      {"new XMLSerializer().serializeToString(document.getElementById('d'))",
       "<div xmlns=\"http://www.w3.org/1999/xhtml\" id=\"d\" title=\"a&quot;b\">x &amp; y<br /><img src=\"i.png\" /><p></p>"
       "<!--c--></div>"},
      {"new XMLSerializer().serializeToString(document.createTextNode('<&>\\r'))", "&lt;&amp;&gt;&#xD;"},
      {"let e = ''; try { new XMLSerializer().serializeToString({}); } catch (x) { e = x.name; } e", "TypeError"},
      // What it writes reads back.
      {"const text = new XMLSerializer().serializeToString(document.getElementById('d')); "
       "const back = new DOMParser().parseFromString(text, 'application/xml'); "
       "[back.documentElement.localName, back.documentElement.namespaceURI, back.querySelectorAll('img').length].join()",
       "div,http://www.w3.org/1999/xhtml,1"},
  };
  RunCases(page, std::begin(cases), std::end(cases));
}

TEST(PageDocumentsTest, RangesSelectCompareAndSay) {
  DocumentsPage page("<body><p id=p>hello <b id=b>bold</b> world</p><p id=q>other</p></body>");
  ASSERT_TRUE(page.loaded());
  // The p holds three children, the text "hello " (6 characters), the b and the text " world". The
  // offsets in the cases below rest on that.
  page.Run("window.p = document.getElementById('p'); window.b = document.getElementById('b'); "
           "window.q = document.getElementById('q'); ''");
  // The comparison constants name the other range's end first: START_TO_END sets this range's end
  // against the other's start. With `a` over p's contents, (p,0) to (p,3), and `z` around b, (p,1)
  // to (p,2), it compares 3 with 1 and gives 1, while END_TO_START compares 0 with 2 and gives -1.
  // Among the errors, offset 7 is one past the end of "hello ", and WrongDocumentError comes from
  // an element never put in the tree: the two ranges need the same root, not just the same owner
  // document.
  const ScriptCase cases[] = {
      {"const r = document.createRange(); [r.startContainer === document, r.startOffset, r.collapsed, "
       "r instanceof AbstractRange, new Range().endContainer === document].join()",
       "true,0,true,true,true"},
      {"const r = new Range(); r.setStart(p.firstChild, 2); r.setEnd(b.firstChild, 2); "
       "[r.toString(), r.commonAncestorContainer === p, r.collapsed].join()",
       "llo bo,true,false"},
      // A start after the end moves the end; an end before the start moves the start.
      {"const r = new Range(); r.setStart(q, 1); const a = [r.endContainer === q, r.endOffset]; r.setEnd(p, 0); "
       "a.push(r.startContainer === p, r.collapsed); a.join()",
       "true,1,true,true"},
      {"const r = new Range(); r.selectNode(b); const a = [r.startContainer === p, r.startOffset, r.endOffset, r.toString()]; "
       "r.selectNodeContents(p); a.push(r.endOffset, r.toString()); r.collapse(true); a.push(r.collapsed, r.endOffset); a.join()",
       "true,1,2,bold,3,hello bold world,true,0"},
      {"const a = new Range(), z = new Range(); a.selectNodeContents(p); z.selectNode(b); "
       "[a.compareBoundaryPoints(Range.START_TO_START, z), a.compareBoundaryPoints(Range.END_TO_END, z), "
       "a.compareBoundaryPoints(Range.START_TO_END, z), a.compareBoundaryPoints(Range.END_TO_START, z), "
       "a.comparePoint(q, 0), a.comparePoint(b.firstChild, 1), a.isPointInRange(q, 0), a.isPointInRange(b, 0), "
       "a.intersectsNode(b), a.intersectsNode(q), a.intersectsNode(p)].join()",
       "-1,1,1,-1,1,0,false,true,true,false,true"},
      {"const r = new Range(); const e = []; for (const f of [() => r.setStart(p, 9), () => r.setStart(p.firstChild, 7), "
       "() => r.selectNode(document), () => r.setStartBefore(document.createElement('i')), () => r.setStart({}, 0), "
       "() => r.compareBoundaryPoints(9, new Range()), "
       "() => { r.selectNode(b); const o = new Range(); o.selectNodeContents(document.createElement('x')); r.compareBoundaryPoints(0, o); }]) "
       "{ try { f(); e.push('none'); } catch (x) { e.push(x.name); } } e.join()",
       "IndexSizeError,IndexSizeError,InvalidNodeTypeError,InvalidNodeTypeError,TypeError,NotSupportedError,WrongDocumentError"},
      {"const r = new Range(); r.setStart(p.firstChild, 1); r.setEnd(q.firstChild, 2); const c = r.cloneRange(); "
       "r.collapse(); [c.toString(), r.toString(), new StaticRange({startContainer: p, startOffset: 0, endContainer: q, endOffset: 1}).endOffset].join('|')",
       "ello bold worldot||1"},
  };
  RunCases(page, std::begin(cases), std::end(cases));
}

TEST(PageDocumentsTest, RangesTakeOutCopyAndPutIn) {
  DocumentsPage page("<body><div id=d></div></body>");
  ASSERT_TRUE(page.loaded());
  // Each case starts over from the same markup.
  const std::string reset =
      "const d = document.getElementById('d'); d.innerHTML = '<p>one <b>two</b> three</p><p>four <i>five</i></p>'; "
      "const [p1, p2] = d.children; const r = new Range(); r.setStart(p1.firstChild, 2); r.setEnd(p2.lastChild.firstChild, 2); ";
  // The range runs from inside "one " in the first paragraph to inside "five" in the second, so
  // both paragraphs are only partly in it. Taking the contents out therefore splits each and
  // leaves the range between the halves, at (d,1), and surroundContents refuses with
  // InvalidStateError before changing anything. The 50 in the first case is the length of the
  // untouched markup, 27 + 23, so cloning took nothing. The fragment case parses as if inside the
  // p, where a td start tag is ignored and only its text stays.
  const ScriptCase cases[] = {
      {"const f = r.cloneContents(); const h = document.createElement('x'); h.append(f); "
       "[h.innerHTML, d.innerHTML.length].join('|')",
       "<p>e <b>two</b> three</p><p>four <i>fi</i></p>|50"},
      {"const f = r.extractContents(); const h = document.createElement('x'); h.append(f); "
       "[h.innerHTML, d.innerHTML, r.collapsed, r.startContainer === d, r.startOffset].join('|')",
       "<p>e <b>two</b> three</p><p>four <i>fi</i></p>|<p>on</p><p><i>ve</i></p>|true|true|1"},
      {"r.deleteContents(); [d.innerHTML, r.startContainer === d, r.startOffset].join('|')",
       "<p>on</p><p><i>ve</i></p>|true|1"},
      // Inside one text node.
      {"r.setEnd(p1.firstChild, 3); const f = r.extractContents(); [f.textContent, p1.firstChild.data, r.collapsed].join('|')",
       "e|on |true"},
      // insertNode splits the text at the start; a collapsed range then holds what went in.
      {"r.collapse(true); const s = document.createElement('s'); r.insertNode(s); "
       "[p1.innerHTML, r.startContainer === p1.firstChild, r.startOffset, r.endContainer === p1, r.endOffset].join('|')",
       "on<s></s>e <b>two</b> three|true|2|true|2"},
      {"r.setStart(p1.childNodes[1].firstChild, 0); r.setEnd(p1.childNodes[1].firstChild, 3); const u = document.createElement('u'); "
       "r.surroundContents(u); [p1.innerHTML, r.startContainer === p1.childNodes[1], r.startOffset, r.endOffset].join('|')",
       "one <b><u>two</u></b> three|true|1|2"},
      {"let e = ''; try { r.surroundContents(document.createElement('u')); } catch (x) { e = x.name; } [e, d.children.length].join()",
       "InvalidStateError,2"},
      {"const f = r.createContextualFragment('<td>cell</td><b>x</b>'); [f.childNodes.length, f.firstChild.nodeName].join()",
       "2,#text"},
      {"let e = ''; try { r.insertNode(d); } catch (x) { e = x.name; } e", "HierarchyRequestError"},
  };
  // The reset is joined to each script inside one block, so every case gets fresh nodes and a new
  // range under the same names, and the cases can be reordered freely.
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(reset + c.script), c.expected) << c.script;
}

// A range's ends stay where they were as script changes the tree around them.
TEST(PageDocumentsTest, RangesFollowTheTreeAsItChanges) {
  DocumentsPage page("<body><div id=d></div></body>");
  ASSERT_TRUE(page.loaded());
  // `at` writes both ends as container and offset, with 'd' for the div, 't' for the first
  // paragraph's text as it was at the start, and the node name for anything else. A text node made
  // later by a split therefore shows as #text, not t.
  const std::string reset =
      "const d = document.getElementById('d'); d.innerHTML = '<p>abcdef</p><p>ghi</p><p>jkl</p>'; "
      "const [p1, p2, p3] = d.children; const t = p1.firstChild; const r = new Range(); "
      "const at = () => [r.startContainer === d ? 'd' : r.startContainer === t ? 't' : r.startContainer.nodeName, r.startOffset, "
      "r.endContainer === d ? 'd' : r.endContainer === t ? 't' : r.endContainer.nodeName, r.endOffset].join(); ";
  // An insertion moves only offsets greater than its index; an end exactly at the index stays put.
  // Moving p2 to the end shows both steps: taking it out puts the start at (d,1) and pulls the end
  // from 3 to 2, then appending at index 2 moves neither, giving "d,1,d,2". With outerHTML, two
  // nodes go in at index 1, so the end goes from 2 to 4 and the start stays at 1. In text,
  // deleteData(1, 3) takes an end inside the deleted span to 1 and one beyond it from 5 to 2.
  // Setting data replaces everything, so both ends fall to 0.
  const ScriptCase cases[] = {
      // A removed node takes the ends inside it to where it was; ends after it move up.
      {"r.setStart(t, 2); r.setEnd(d, 3); p1.remove(); at()", "d,0,d,2"},
      {"r.setStart(d, 1); r.setEnd(d, 2); d.insertBefore(document.createElement('hr'), p1); at()", "d,2,d,3"},
      {"r.setStart(d, 1); r.setEnd(d, 3); d.prepend(document.createElement('a'), document.createElement('b')); at()", "d,3,d,5"},
      // Moving a node is taking it out, then putting it in.
      {"r.setStart(p2.firstChild, 1); r.setEnd(d, 3); d.appendChild(p2); [at(), r.startContainer === d].join()", "d,1,d,2,true"},
      // Character data changed in place.
      {"r.setStart(t, 2); r.setEnd(t, 5); t.insertData(1, 'XY'); at()", "t,4,t,7"},
      {"r.setStart(t, 2); r.setEnd(t, 5); t.deleteData(1, 3); at()", "t,1,t,2"},
      {"r.setStart(t, 4); r.setEnd(t, 6); t.replaceData(0, 2, ''); t.appendData('!'); at()", "t,2,t,4"},
      {"r.setStart(t, 2); r.setEnd(t, 5); t.data = 'zz'; at()", "t,0,t,0"},
      {"const e = []; for (const f of [() => t.insertData(7, 'x'), () => t.deleteData(9, 1), () => t.substringData(7, 1)]) "
       "{ try { f(); e.push('none'); } catch (x) { e.push(x.name); } } [e, t.data, t.substringData(4, 9)].join()",
       "IndexSizeError,IndexSizeError,IndexSizeError,abcdef,ef"},
      // Splitting a text node takes the end beyond the split with the new node.
      {"r.setStart(t, 1); r.setEnd(t, 5); const rest = t.splitText(3); "
       "[at(), r.endContainer === rest, r.toString(), p1.childNodes.length].join('|')",
       "t,1,#text,2|true|bcde|2"},
      {"r.setStart(p2, 1); r.setEnd(p3.firstChild, 1); d.innerHTML = '<i>new</i>'; at()", "d,0,d,0"},
      {"r.setStart(p2.firstChild, 1); r.setEnd(d, 3); p2.outerHTML = '<a>1</a><a>2</a>'; at()", "d,1,d,4"},
      {"r.setStart(p3, 0); r.setEnd(d, 3); p2.insertAdjacentHTML('afterend', '<a></a><a></a>'); at()", "P,0,d,5"},
      {"r.setStart(p1, 1); r.setEnd(p1, 1); p1.textContent = ''; at()", "P,0,P,0"},
      // A change that fails moves nothing.
      {"r.setStart(d, 2); r.setEnd(d, 3); try { p2.appendChild(d); } catch (e) {} at()", "d,2,d,3"},
      // Two ranges and an iterator at once.
      {"const s = new Range(); s.selectNode(p3); r.selectNode(p2); const i = document.createNodeIterator(d); i.nextNode(); i.nextNode(); "
       "p1.remove(); [at(), s.startOffset, s.endOffset, i.referenceNode === p1 ? 'p1' : i.referenceNode === d ? 'd' : '?'].join()",
       "d,0,d,1,1,2,d"},
  };
  // As with the reset of the previous test, each case builds its own tree. Ranges left from
  // earlier cases may still exist, pointing at nodes no longer in the page.
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(reset + c.script), c.expected) << c.script;
}

TEST(PageDocumentsTest, TreeWalkersAndNodeIteratorsShowWhatTheyAreAskedTo) {
  DocumentsPage page(
      "<body><div id=root><p id=a>x<i id=b>y</i></p><!--c--><p id=skip><b id=c>z</b></p><p id=reject><b id=d>w</b></p>"
      "</div></body>");
  ASSERT_TRUE(page.loaded());
  // `names` calls `walk` until it gives null and lists each node's id, or its node name if it has
  // none. `filter` skips one paragraph and rejects another, each with a b inside, so the results
  // tell the two answers apart: c is reached through the skipped one, and d is seen only where a
  // rejection doesn't cover the subtree.
  page.Run(
      "window.root = document.getElementById('root'); "
      "window.names = (walk) => { const r = []; for (let n = walk(); n; n = walk()) r.push(n.id || n.nodeName); return r.join(); }; "
      "window.filter = (n) => n.id === 'skip' ? NodeFilter.FILTER_SKIP : n.id === 'reject' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT; ''");
  // A walker starts on the root, so its first nextNode is the root's first descendant; an iterator
  // starts before the root and returns it first. An iterator also treats a rejected node as merely
  // skipped, so it lists d where the walker stops at c. The filter is asked only about nodes
  // whatToShow lets through: the five calls counted are for four texts and a comment, and the
  // rejected 'y' leaves four names. A filter that throws leaves currentNode unmoved, and one that
  // calls back into its own walker gets InvalidStateError.
  const ScriptCase cases[] = {
      {"const w = document.createTreeWalker(root); [w.root === root, w.whatToShow, w.filter, w.currentNode === root, "
       "names(() => w.nextNode())].join('|')",
       "true|4294967295||true|a,#text,b,#text,#comment,skip,c,#text,reject,d,#text"},
      {"const w = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT, filter); const r = [names(() => w.nextNode())]; "
       "r.push(names(() => w.previousNode())); w.currentNode = root; r.push(w.firstChild().id, w.nextSibling().id, "
       "w.nextSibling(), w.parentNode().id, w.lastChild().id, w.previousSibling().id, w.parentNode() === root); r.join('|')",
       "a,b,c|b,a,root|a|c||root|c|a|true"},
      // A filter object's acceptNode is called on the object; SHOW_TEXT | SHOW_COMMENT.
      {"const seen = []; const w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_COMMENT, "
       "{ acceptNode(n) { seen.push(this === undefined); return n.data === 'y' ? 2 : 1; } }); "
       "[names(() => w.nextNode()), seen.length].join('|')",
       "#text,#comment,#text,#text|5"},
      {"const w = document.createTreeWalker(root, NodeFilter.SHOW_ALL, () => { throw new Error('inside'); }); let e = ''; "
       "try { w.nextNode(); } catch (x) { e = x.message; } const again = document.createTreeWalker(root, 1, () => { again.nextNode(); return 1; }); "
       "let nested = ''; try { again.nextNode(); } catch (x) { nested = x.name; } [e, nested, w.currentNode === root].join()",
       "inside,InvalidStateError,true"},
      {"const i = document.createNodeIterator(root, NodeFilter.SHOW_ELEMENT, filter); const r = [names(() => i.nextNode())]; "
       "r.push(i.referenceNode.id, i.pointerBeforeReferenceNode, names(() => i.previousNode())); r.join('|')",
       "root,a,b,c,d|d|false|d,c,b,a,root"},
      // The iterator's reference leaving the tree moves it to what comes before (or after).
      {"const i = document.createNodeIterator(root, NodeFilter.SHOW_ELEMENT); i.nextNode(); i.nextNode(); i.nextNode(); "
       "const before = i.referenceNode.id; document.getElementById('a').remove(); "
       "[before, i.referenceNode === root, i.pointerBeforeReferenceNode, i.nextNode().id].join()",
       "b,true,false,skip"},
      {"let e = []; try { document.createTreeWalker(null); } catch (x) { e.push(x.name); } "
       "try { document.createTreeWalker(root).currentNode = 1; } catch (x) { e.push(x.name); } "
       "try { new TreeWalker(); } catch (x) { e.push(x.name); } e.join()",
       "TypeError,TypeError,TypeError"},
  };
  RunCases(page, std::begin(cases), std::end(cases));
}

// Custom elements: defined classes upgrade what the document holds and construct what script
// makes; their callbacks come as the tree changes.
TEST(PageDocumentsTest, CustomElementsUpgradeConstructAndHearOfChanges) {
  DocumentsPage page("<body><x-log id=early mode=a></x-log><div id=host></div></body>");
  ASSERT_TRUE(page.loaded());
  // The callbacks look `log` up each time they run, so a case can start afresh by assigning a new
  // array. The class is put on window because its name ends with Run's block. whenDefined is asked
  // before define, and its promise settles later than this script's own statements, so `defined`
  // is read in a script of its own at the end of the cases.
  page.Run(
      "window.log = []; class XLog extends HTMLElement { "
      "  static get observedAttributes() { return ['mode']; } "
      "  constructor() { super(); this.made = true; log.push('made:' + (this.id || '-')); } "
      "  connectedCallback() { log.push('connected:' + (this.id || '-')); } "
      "  disconnectedCallback() { log.push('disconnected:' + (this.id || '-')); } "
      "  adoptedCallback(from, to) { log.push('adopted:' + (to === document)); } "
      "  attributeChangedCallback(name, old, value) { log.push(`attr:${name}:${old}:${value}`); } } "
      "window.XLog = XLog; window.defined = 'no'; customElements.whenDefined('x-log').then((c) => { defined = c === XLog; }); "
      "customElements.define('x-log', XLog); ''");
  // The first case must stay first: it reads what define logged while upgrading the element
  // already in the page. Upgrading runs the constructor, then reports the attributes present, then
  // the connection. An upgraded element already has its id when constructed, hence "made:m", while
  // createElement and new log "made:-". Setting 'other' logs nothing as it is not in
  // observedAttributes. In the document made by DOMParser, createElement gives no XLog: the
  // definitions belong to the page's window.
  const ScriptCase cases[] = {
      {"const e = document.getElementById('early'); [log.join(' '), e instanceof XLog, e.made, customElements.get('x-log') === XLog, "
       "customElements.getName(XLog), customElements.get('x-none')].join('|')",
       "made:early attr:mode:null:a connected:early|true|true|true|x-log|"},
      {"log = []; const e = document.createElement('x-log'); const r = [e instanceof XLog, e.made]; e.id = 'n'; "
       "e.setAttribute('mode', 'b'); e.setAttribute('other', '1'); document.getElementById('host').appendChild(e); "
       "e.setAttribute('mode', 'c'); e.removeAttribute('mode'); e.remove(); r.push(log.join(' ')); r.join('|')",
       "true|true|made:- attr:mode:null:b connected:n attr:mode:b:c attr:mode:c:null disconnected:n"},
      // Markup script sets is upgraded as it goes into the document; new runs the constructor too.
      {"log = []; const host = document.getElementById('host'); host.innerHTML = '<x-log id=m mode=z></x-log>'; "
       "const m = host.firstChild; host.innerHTML = ''; const d = new XLog(); "
       "[m instanceof XLog, log.join(' '), d.localName, d.isConnected].join('|')",
       "true|made:m attr:mode:null:z connected:m disconnected:m made:-|x-log|false"},
      // Elements outside the document wait for upgrade().
      {"log = []; const t = document.createElement('template'); t.innerHTML = '<x-log id=t></x-log>'; "
       "const inner = t.content.firstChild; const before = inner instanceof XLog; customElements.upgrade(t.content); "
       "[before, inner instanceof XLog, log.join(' ')].join('|')",
       "false|true|made:t"},
      {"log = []; const e = document.createElement('x-log'); e.id = 'a'; const d = new DOMParser().parseFromString('<p></p>', 'text/html'); "
       "document.body.appendChild(e); d.body.appendChild(e); [log.join(' '), d.createElement('x-log') instanceof XLog].join('|')",
       "made:- connected:a disconnected:a adopted:false connected:a|false"},
      {"const r = []; for (const f of [() => customElements.define('x-log', class extends HTMLElement {}), "
       "() => customElements.define('nodash', class extends HTMLElement {}), () => customElements.define('x-Up', class extends HTMLElement {}), "
       "() => customElements.define('font-face', class extends HTMLElement {}), () => customElements.define('x-new', XLog), "
       "() => customElements.define('x-arrow', () => {}), () => customElements.define('x-b', class extends HTMLElement {}, { extends: 'button' }), "
       "() => new HTMLElement()]) { try { f(); r.push('none'); } catch (e) { r.push(e.name); } } r.join()",
       "NotSupportedError,SyntaxError,SyntaxError,SyntaxError,NotSupportedError,TypeError,none,TypeError"},
      {"String(defined)", "true"},
  };
  RunCases(page, std::begin(cases), std::end(cases));
  // A constructor that throws leaves the element as it was, with the error reported.
  EXPECT_EQ(page.Run("customElements.define('x-bad', class extends HTMLElement { constructor() { super(); throw new Error('no'); } }); "
                     "const e = document.createElement('x-bad'); [e instanceof HTMLElement, e.localName].join()"),
            "true,x-bad");
  // The error doesn't reach the script that called createElement, which is why Run gave a value
  // and not "<threw>"; it is looked for in the log instead.
  EXPECT_TRUE(page.harness().RunUntilLogged("console:4:Uncaught Error: no"));
}

// The window's name is its frame's: an iframe's name attribute at first, then what script sets,
// kept while the frame goes to other documents.
TEST(PageDocumentsTest, TheWindowsNameStaysWithItsFrame) {
  // These two are declared before the page so that they outlive it: they must still be there when
  // the iframe and the navigation load them. Their names differ from each other and from
  // page.html, as the files share a directory and a process id.
  TempFile next("next.html", "<body>next</body>");
  TempFile child("child.html", "<body>child</body>");
  DocumentsPage page("<body><iframe name=inner src='" + child.url() + "'></iframe></body>");
  ASSERT_TRUE(page.loaded());
  // JSON.stringify makes the top window's name visible as "", which tells an empty string from
  // null or undefined; join would write all three alike.
  EXPECT_EQ(page.Run("[JSON.stringify(name), frames[0].name].join()"), "\"\",inner");
  // Whatever is assigned becomes a string, so 7 reads back with typeof 'string'.
  EXPECT_EQ(page.Run("name = 'kept'; frames[0].name = 7; [name, frames[0].name, typeof frames[0].name].join()"), "kept,7,string");
  // This only starts the navigation. The wait that follows is needed before the next Run, which
  // would otherwise read the old document.
  page.Run("location.href = '" + next.url() + "'; ''");
  ASSERT_TRUE(page.harness().RunUntilLogged("loaded:" + next.url()));
  // The body's text proves that the new document is the one answering, so the name was kept across
  // the change and not merely read from the old window.
  EXPECT_EQ(page.Run("[document.body.textContent, name].join()"), "next,kept");
}

TEST(XmlReaderTest, TheCorpusReadsOrFailsWithAPlace) {
  // The corpus is found through the environment, so a plain run of the tests skips this one.
  const char* directory = std::getenv("BRONTILE_XML_READER_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_XML_READER_CORPUS is not set";
  // Requiring more than zero files makes a wrong or empty directory fail, where a loop over
  // nothing would pass without testing anything.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedXmlReader), 0u);
}

}  // namespace
}  // namespace engine
