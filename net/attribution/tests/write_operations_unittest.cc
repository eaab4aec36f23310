/*
 * Checks the parsing of write headers, the handling of responses, and the request header's life
 * through redirects. Tables of cases drive the tests, and a recording observer takes the place of
 * a real receiver of operations. It keeps the completion closure it is given, so a test chooses
 * when the waiting request goes on, even after the handler is destroyed. The last test feeds files
 * from a corpus directory named by an environment variable, and is skipped without it.
 */
#include "net/attribution/write_operations.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/corpus_files.h"
#include "fuzz/net/write_header_input.h"

namespace net {
namespace {

using Type = WriteOperationType;
using Condition = WriteCondition;

WriteOperation Op(Type type, std::optional<std::string> key = std::nullopt,
                  std::optional<std::string> value = std::nullopt, Condition condition = Condition::kAbsent) {
  return WriteOperation{type, std::move(key), std::move(value), condition};
}

// An expected nullopt means the whole header failed to parse, while an empty list means it parsed
// and held nothing usable. One bad member such as 5 costs only itself, but a trailing comma as in
// "set," loses the operation before it too.
TEST(WriteOperationsTest, HeaderValues) {
  struct Case {
    const char* header;
    std::optional<std::vector<WriteOperation>> operations;
  } cases[] = {
      {R"(set;key="a";value="b")", {{Op(Type::kSet, "a", "b")}}},
      {R"(append;key=tok;value=:YWI=:, delete;key="k", clear)",
       {{Op(Type::kAppend, "tok", "ab"), Op(Type::kDelete, "k"), Op(Type::kClear)}}},
      // Names match without regard to ASCII case, as strings, tokens or byte sequences.
      {R"("SET";key="a", Append, :REVMRVRF:)", {{Op(Type::kSet, "a"), Op(Type::kAppend), Op(Type::kDelete)}}},
      // The last of two values wins.
      {R"(set;value="1";value="2")", {{Op(Type::kSet, std::nullopt, "2")}}},
      // The condition counts only as a boolean; key and value only as texts.
      {R"(set;ignore_if_present, set;ignore_if_present=?0, set;ignore_if_present="yes";key=5;value=?1)",
       {{Op(Type::kSet, std::nullopt, std::nullopt, Condition::kTrue),
         Op(Type::kSet, std::nullopt, std::nullopt, Condition::kFalse), Op(Type::kSet)}}},
      // Skipped one by one: unknown names, inner lists, other item kinds, unknown parameters.
      {R"(frobnicate, (set), 5, ?1, set;colour="red";key="x")", {{Op(Type::kSet, "x")}}},
      {"frobnicate, (set)", {{}}},
      {"set,", std::nullopt},
      {"\"unterminated", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWriteOperations(c.header), c.operations) << c.header;
  EXPECT_EQ(LookUpWriteParameter("Ignore_If_Present"), WriteParameterKind::kCondition);
  EXPECT_EQ(LookUpWriteParameter("KEY"), WriteParameterKind::kKey);
  // A longer word that merely starts with a known name must not match.
  EXPECT_FALSE(LookUpWriteParameter("keys"));
}

// Records the last call and keeps its closure unrun, which leaves the request waiting until the
// test runs `pending`.
class Observer : public WriteOperationObserver {
 public:
  void OnWriteOperations(const std::string& origin, std::vector<WriteOperation> operations,
                         base::OnceClosure done) override {
    calls++;
    last_origin = origin;
    last = std::move(operations);
    pending = std::move(done);
  }
  int calls = 0;
  std::string last_origin;
  std::vector<WriteOperation> last;
  base::OnceClosure pending;
};

// The header must be gone in each row, including those where nothing is parsed or observed;
// `waits` is true only where the observer gets at least one operation.
TEST(WriteOperationsTest, ResponsesLoseTheHeaderWhateverTheOutcome) {
  struct Case {
    const char* name;
    bool eligible;
    bool observed;
    const char* header;  // null: none
    bool waits;
  } cases[] = {
      {"operations", true, true, R"(set;key="a";value="b")", true},
      {"only unknown operations", true, true, "frobnicate, zap", false},
      {"not eligible", false, true, R"(set;key="a")", false},
      {"no observer", true, false, R"(set;key="a")", false},
      {"unparsable", true, true, "set;key=", false},
      {"no header", true, true, nullptr, false},
  };
  for (const Case& c : cases) {
    Observer observer;
    // The handler keeps a raw pointer, so the observer is declared first and is destroyed after
    // it.
    WriteHeaderHandler handler(c.eligible, c.observed ? &observer : nullptr);
    HttpResponseHead response;
    response.headers = {{"Content-Type", "text/plain"}};
    if (c.header) response.headers.emplace_back("response-write-operations", c.header);
    bool resumed = false;
    const bool waits = handler.ProcessResponse(&response, "https://a.example:8443/path?q",
                                               base::BindOnce([](bool* flag) { *flag = true; }, &resumed));
    EXPECT_EQ(waits, c.waits) << c.name;
    // Comparing the whole list also shows that the unrelated header stays.
    EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"}}))
        << c.name;
    EXPECT_EQ(observer.calls, c.waits ? 1 : 0) << c.name;
    // Rows that do not wait have no pending closure to run.
    if (!c.waits) continue;
    // The path and query are dropped and the explicit port stays.
    EXPECT_EQ(observer.last_origin, "https://a.example:8443");
    EXPECT_EQ(observer.last, (std::vector<WriteOperation>{Op(Type::kSet, "a", "b")}));
    // Handing over the operations must not resume the request by itself; only the observer's
    // closure does.
    EXPECT_FALSE(resumed);
    std::move(observer.pending).Run();
    EXPECT_TRUE(resumed) << c.name;
  }
  // The observer answering after the handler went resumes nothing.
  Observer observer;
  bool resumed = false;
  {
    WriteHeaderHandler handler(true, &observer);
    HttpResponseHead response;
    response.headers = {{kWriteOperationsHeader, "clear"}};
    // Without a waiting response `pending` would be empty, so a failure here must end the test
    // before it is run.
    ASSERT_TRUE(handler.ProcessResponse(&response, "https://a.example/",
                                        base::BindOnce([](bool* flag) { *flag = true; }, &resumed)));
  }
  std::move(observer.pending).Run();
  EXPECT_FALSE(resumed);
}

TEST(WriteOperationsTest, RequestHeaderAndRedirects) {
  // The value must parse as a bare boolean item: surrounding spaces are accepted, while the
  // integer 1 and an inner list holding ?1 are not.
  struct Truth {
    std::optional<std::string> value;
    bool is_true;
  } truths[] = {{std::nullopt, false}, {"?1", true}, {" ?1 ", true}, {"?0", false}, {"1", false}, {"(?1)", false}};
  for (const Truth& t : truths) {
    RequestHeaderList headers;
    if (t.value) headers.emplace_back("sec-response-writes-allowed", *t.value);
    EXPECT_EQ(WriteHeaderHandler::RequestHeaderIsTrue(headers), t.is_true) << t.value.value_or("<absent>");
  }

  Observer observer;
  WriteHeaderHandler handler(true, &observer);
  RequestHeaderList headers;
  handler.AddRequestHeader(&headers);
  EXPECT_EQ(headers, (RequestHeaderList{{kWriteEligibleHeader, kWriteEligibleValue}}));
  EXPECT_TRUE(WriteHeaderHandler::RequestHeaderIsTrue(headers));

  struct Redirect {
    const char* name;
    bool browser_eligible;
    std::vector<std::string> removed;
    bool eligible;
  } redirects[] = {
      {"kept", true, {}, true},
      {"removed", true, {kWriteEligibleHeader}, false},
      // Removal is matched byte for byte.
      {"removed under another case", true, {"sec-response-writes-allowed"}, true},
      // The header carried along does not make a request the browser does not want eligible.
      {"carried by a request the browser does not make eligible", false, {}, false},
  };
  for (const Redirect& r : redirects) {
    WriteHeaderHandler redirected(true, &observer);
    // Starts with the header already set, as carried over from the request before the redirect, so
    // a row that ends ineligible shows that the update takes it out.
    RequestHeaderList carried = {{kWriteEligibleHeader, "?1"}};
    redirected.UpdateEligibilityOnRedirect(r.browser_eligible, r.removed, &carried);
    EXPECT_EQ(redirected.eligible(), r.eligible) << r.name;
    EXPECT_EQ(WriteHeaderHandler::RequestHeaderIsTrue(carried), r.eligible) << r.name;
  }
}

TEST(WriteOperationsTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_WRITE_HEADER_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_WRITE_HEADER_CORPUS is not set";
  // A result of zero fails, so a directory that yields no files does not pass unnoticed.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedWriteHeader), 0u);
}

}  // namespace
}  // namespace net
