// The element-list, URL-scoped and text-pair hosts and their values.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/element_and_url_values.h"
#include "ipc/bindings/tests/second_block_host_checks.h"

namespace ipc::bindings {
namespace {

// Drives the generated stubs in one process: a test serializes a request into a Message, reads or
// patches its raw bytes at offsets from kPayload, and hands it to a stub, which decodes it and
// calls a small host class that records what arrived. Methods with a reply answer into a
// RawReplyPipe, whose far end the test then reads raw. Patching has to come after serializing and
// before the stub accepts the message. Hosts keep their state between calls, so later checks in a
// test depend on what earlier messages left behind. A params struct opens with an 8-byte header,
// which puts its first field at kPayload + 8.
constexpr uint64_t kPayload = testing::kHostPayload;
using testing::ExpectRefused;
using testing::Follow;
using testing::WireGet;
using testing::WirePut;

// EXPECT_TRUE is used because ASSERT_TRUE does not compile in a function that returns a value. The
// remote goes out of scope on return, so the receiver just fills the handle field of a request and
// nothing is sent over it.
UnboundReceiver NewReceiver() {
  UnboundRemote remote;
  UnboundReceiver receiver;
  EXPECT_TRUE(CreateMessagePipe(&remote, &receiver));
  return receiver;
}

// Keeps the first text and the element list for inspection after dispatch. The callback runs
// inside the method, so the tests can read the reply as soon as AcceptWithResponder returns,
// without waiting.
class ElementHost : public ElementListHostDefaults {
 public:
  void CreateWithElements(UnboundReceiver, std::string first, std::string, std::string, ElementList elements,
                          CreateWithElementsCallback callback) override {
    // The parameters hide the members of the same name; without this-> the parameter would be
    // moved onto itself and the member would stay unchanged.
    this->first = std::move(first);
    this->elements = std::move(elements);
    std::move(callback).Run();
  }
  std::string first;
  ElementList elements;
};

// One array mixes a null element, tag 0 without a record, tag 1 with a text and tag 0 with a
// record. The first two must stay distinct after the round trip: a null owner against an owned
// variant whose record is null.
TEST(ElementListHostTest, NullElementsAndTagZeroWithoutRecordArriveAsSuchAndTagThreeFails) {
  testing::EnsureTestSetUp();
  ElementList list;
  list.push_back(nullptr);
  list.push_back(std::make_unique<ElementVariant>());  // tag 0, no record
  auto text = std::make_unique<ElementVariant>();
  text->tag = 1;
  text->text = std::make_unique<TextElementRecord>(TextElementRecord{"t", "label"});
  list.push_back(std::move(text));
  // The tag keeps its default of 0, so the value belongs in record; the variant above had to set
  // tag 1 before filling text.
  auto record = std::make_unique<ElementVariant>();
  record->record = std::make_unique<ElementRecord>();
  record->record->value = 77;
  record->record->bytes = std::vector<uint8_t>{1, 2};
  list.push_back(std::move(record));
  UnboundReceiver receiver = NewReceiver();
  Message m(kElementListHost_CreateWithElementsId, kMessageExpectsResponse);
  SerializeElementListHost_CreateWithElements_Params(&m, receiver, "a", "b", "c", list);
  ASSERT_TRUE(ElementListHostMessageValidator(&m));
  const uint64_t array = Follow(m, kPayload + 40);
  ElementHost host;
  ElementListHostStub stub(&host);
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(ElementListHostInfo())));
  ASSERT_EQ(host.elements.size(), 4u);
  EXPECT_EQ(host.elements[0], nullptr);
  ASSERT_NE(host.elements[1], nullptr);
  EXPECT_EQ(host.elements[1]->tag, 0u);
  EXPECT_EQ(host.elements[1]->record, nullptr);
  ASSERT_NE(host.elements[2], nullptr);
  EXPECT_EQ(*host.elements[2]->text, (TextElementRecord{"t", "label"}));
  ASSERT_NE(host.elements[3]->record, nullptr);
  EXPECT_EQ(host.elements[3]->record->value, 77u);
  EXPECT_EQ(host.elements[3]->record->bytes, (std::vector<uint8_t>{1, 2}));
  Message reply;
  ASSERT_EQ(Message::ReadFrom(pipe.far_end, &reply, nullptr), core::kOk);
  // This reply carries no values, so its payload is the bare 8-byte struct header.
  EXPECT_EQ(reply.size(), kPayload + 8);
  EXPECT_EQ(ElementListHostMethodInfo(reply), &ElementListHost_CreateWithElements_StableHash);

  // The same message with its third element's tag made 3: refused with ordinal 0, no reply.
  ElementList again;
  again.push_back(std::make_unique<ElementVariant>());
  UnboundReceiver second = NewReceiver();
  Message bad(kElementListHost_CreateWithElementsId, kMessageExpectsResponse);
  SerializeElementListHost_CreateWithElements_Params(&bad, second, "a", "b", "c", again);
  // Follow yields the start of the element array. The array header takes 8 bytes and the tag sits
  // 4 bytes into the inline variant, so + 8 + 4 is the tag of this list's single element.
  WirePut<uint32_t>(bad, Follow(bad, kPayload + 40) + 8 + 4, 3);
  // The accepted message left "a" here and the bad one carries "a" as well, so the text has to be
  // emptied first: if the method ran after all, the check below would find it filled again.
  host.first.clear();
  testing::RawReplyPipe bad_pipe;
  ExpectRefused([&] { return stub.AcceptWithResponder(&bad, bad_pipe.MakeResponder(ElementListHostInfo())); },
                kElementListHostName, 0);
  EXPECT_TRUE(host.first.empty());
  Message none;
  EXPECT_NE(Message::ReadFrom(bad_pipe.far_end, &none, nullptr), core::kOk);
  (void)array;
}

// The recorded members start out filled (a valid URL, token {1, 1}, an engaged origin), so an
// empty value seen after dispatch was really delivered and is not just the initial state.
class UrlHost : public UrlScopedHostDefaults {
 public:
  void RegisterRemoteForUrl(UnboundRemote, FrameUrl url, UrlScopeToken token, OptionalOrigin origin,
                            RegisterRemoteForUrlCallback callback) override {
    this->url = url, this->token = token, this->origin = origin;
    std::move(callback).Run();
  }
  void BindForUrlWithToken(FrameUrl url, UnboundReceiver, BindForUrlWithTokenCallback callback) override {
    this->url = url;
    // The answer is whatever the test stored beforehand; both reply members start empty, which
    // gives the reply without token and origin.
    std::move(callback).Run(reply_token, reply_origin);
  }
  FrameUrl url = FrameUrl::Parse("https://before.example/");
  UrlScopeToken token{1, 1};
  OptionalOrigin origin = net::Origin();
  std::optional<Token> reply_token;
  HeldOrigin reply_origin;
};

TEST(UrlScopedHostTest, ANullUrlIsEmptyAndAReplyWithoutTokenOrOriginHasTwoNullPointers) {
  testing::EnsureTestSetUp();
  UrlHost host;
  UrlScopedHostStub stub(&host);
  UnboundReceiver receiver = NewReceiver();
  Message m(kUrlScopedHost_BindForUrlWithTokenId, kMessageExpectsResponse);
  SerializeUrlScopedHost_BindForUrlWithToken_Params(&m, FrameUrl(), receiver);
  // An empty FrameUrl goes out as a null pointer in the first field, not as a pointer to an empty
  // text.
  EXPECT_EQ(WireGet<uint64_t>(m, kPayload + 8), 0u);
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(UrlScopedHostInfo())));
  EXPECT_FALSE(host.url.is_valid());
  Message reply;
  ASSERT_EQ(Message::ReadFrom(pipe.far_end, &reply, nullptr), core::kOk);
  EXPECT_EQ(reply.method_id(), 3u);
  // 24 is the 8-byte header plus two 8-byte pointers. Both pointer slots stay in the struct when
  // they are null, so its size does not depend on what is present.
  EXPECT_EQ(WireGet<uint32_t>(reply, kPayload), 24u);
  EXPECT_EQ(WireGet<uint64_t>(reply, kPayload + 8), 0u);
  EXPECT_EQ(WireGet<uint64_t>(reply, kPayload + 16), 0u);

  // With both: a token struct {24, 0; words} and a holder leading to the origin.
  host.reply_token = Token{5, 6};
  host.reply_origin = net::Origin::Create("https://a.example");
  UnboundReceiver second = NewReceiver();
  Message with(kUrlScopedHost_BindForUrlWithTokenId, kMessageExpectsResponse);
  SerializeUrlScopedHost_BindForUrlWithToken_Params(&with, FrameUrl::Parse("https://a.example/p"), second);
  testing::RawReplyPipe with_pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&with, with_pipe.MakeResponder(UrlScopedHostInfo())));
  EXPECT_EQ(host.url.text(), "https://a.example/p");
  Message full;
  ASSERT_EQ(Message::ReadFrom(with_pipe.far_end, &full, nullptr), core::kOk);
  // The token is a struct of its own behind the first pointer: an 8-byte header and two 8-byte
  // words, 24 bytes in total, with 5 at + 8 and 6 at + 16.
  const uint64_t token = Follow(full, kPayload + 8);
  EXPECT_EQ(WireGet<uint32_t>(full, token), 24u);
  EXPECT_EQ(WireGet<uint64_t>(full, token + 8), 5u);
  EXPECT_EQ(WireGet<uint64_t>(full, token + 16), 6u);
  PayloadReader r(&full);
  HeldOrigin origin;
  // The origin lies one level deeper, inside its holder, so the generated reader decodes it
  // instead of raw offsets.
  ASSERT_TRUE(ReadHeldOrigin(r, kPayload + 16, &origin));
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->Serialize(), "https://a.example");
  EXPECT_TRUE(UrlScopedHostReplyValidator(&full));
}

TEST(UrlScopedHostTest, NullTokenAndOriginPointersGiveTheZeroTokenAndNoOrigin) {
  testing::EnsureTestSetUp();
  UrlHost host;
  UrlScopedHostStub stub(&host);
  UnboundRemote remote;
  UnboundReceiver unused;
  ASSERT_TRUE(CreateMessagePipe(&remote, &unused));
  // Both stay default-constructed. The host begins with token {1, 1} and an engaged origin, so the
  // checks below fail if the dispatch leaves either one untouched.
  UrlScopeToken token;
  OptionalOrigin origin;
  Message m(kUrlScopedHost_RegisterRemoteForUrlId, kMessageExpectsResponse);
  SerializeUrlScopedHost_RegisterRemoteForUrl_Params(&m, remote, FrameUrl::Parse("https://b.example/"), token, origin);
  ASSERT_TRUE(UrlScopedHostMessageValidator(&m));
  testing::RawReplyPipe pipe;
  ASSERT_TRUE(stub.AcceptWithResponder(&m, pipe.MakeResponder(UrlScopedHostInfo())));
  EXPECT_EQ(host.token, Token());
  EXPECT_FALSE(host.origin.has_value());
  EXPECT_EQ(host.url.text(), "https://b.example/");
  Message reply;
  ASSERT_EQ(Message::ReadFrom(pipe.far_end, &reply, nullptr), core::kOk);
  EXPECT_EQ(reply.size(), kPayload + 8);
  EXPECT_EQ(UrlScopedHostMethodInfo(reply), &UrlScopedHost_RegisterRemoteForUrl_StableHash);
}

// The element starts as a non-null owner, so finding nullptr later proves that a null was
// delivered. The call count shows whether a refused message still reached the host.
class TextHost : public TextPairHostDefaults {
 public:
  void BindWithTexts(UnboundReceiver, std::string first, std::string second, OwnedTextElement element) override {
    texts = {first, second};
    this->element = std::move(element);
    ++calls;
  }
  std::vector<std::string> texts;
  OwnedTextElement element = std::make_unique<TextElementRecord>();
  int calls = 0;
};

TEST(TextPairHostTest, ANullElementIsANullOwnerAndAnUnreadableTextRefusesTheOrdinal) {
  testing::EnsureTestSetUp();
  TextHost host;
  TextPairHostStub stub(&host);
  UnboundReceiver receiver = NewReceiver();
  OwnedTextElement none;
  Message m(kTextPairHost_BindWithTextsId, 0);
  SerializeTextPairHost_BindWithTexts_Params(&m, receiver, "x", "y", none);
  // The receiver is at + 8, the two texts at + 16 and + 24, which leaves the element pointer at +
  // 32.
  EXPECT_EQ(WireGet<uint64_t>(m, kPayload + 32), 0u);
  ASSERT_TRUE(stub.Accept(&m));
  EXPECT_EQ(host.element, nullptr);
  EXPECT_EQ(host.texts, (std::vector<std::string>{"x", "y"}));

  UnboundReceiver second = NewReceiver();
  OwnedTextElement element = std::make_unique<TextElementRecord>(TextElementRecord{"e", std::nullopt});
  Message bad(kTextPairHost_BindWithTextsId, 0);
  SerializeTextPairHost_BindWithTexts_Params(&bad, second, "x", "y", element);
  // Follow reaches the element record, and + 8 skips its header to the pointer of the first text.
  // The new offset points far beyond the message, so that text cannot be read.
  WirePut<uint64_t>(bad, Follow(bad, kPayload + 32) + 8, 0x7ffff000);
  ExpectRefused([&] { return stub.Accept(&bad); }, kTextPairHostName, 0);
  // The one call is from the good message; the refused one must not add a second.
  EXPECT_EQ(host.calls, 1);
}

TEST(TextPairHostTest, AShorterLabelListShrinksTheVectorAndNullElementsAreDefaults) {
  LabeledTextTripleList wire{{"a", "1", std::nullopt, "3", 4}, {"b", std::nullopt, std::nullopt, std::nullopt, 0}};
  // 16 bytes hold the struct header and a single pointer, the slot at + 8 that the list is written
  // through.
  Message m = testing::HostRequest(kTextPairHost_SetLabelsId, 16, 0);
  WriteLabeledTextTripleList(wire, &m, kPayload + 8);
  // After the 8-byte array header the element pointers follow at + 8 and + 16.
  WirePut<uint64_t>(m, Follow(m, kPayload + 8) + 16, 0);  // the second element is null
  PayloadReader r(&m);
  // Five filled entries are there to be overwritten: the read must cut the vector to two and leave
  // none of the old texts, not even in the element that arrives as null.
  LabeledTextTripleList read(5, LabeledTextTriple{"old", "x", "y", "z", 9});
  ASSERT_TRUE(ReadLabeledTextTripleList(r, kPayload + 8, &read));
  EXPECT_EQ(read, (LabeledTextTripleList{wire[0], LabeledTextTriple()}));
}

}  // namespace
}  // namespace ipc::bindings
