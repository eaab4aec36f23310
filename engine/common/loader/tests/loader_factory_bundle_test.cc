// Loader-factory bundles over factory pipes served in the process: which factory a request selects,
// updates, clones, the process-wide fallback, and the wire form of the pending bundle.
#include "engine/common/loader/loader_factory_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "engine/browser/url_loader.h"
#include "engine/browser/url_loader_factory_pipe.h"
#include "engine/common/loader/tests/loader_test_support.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_loader/bundle_wire_input.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing::RecordingClient;

// Answers every load with its own name.
class NamedFactory : public UrlLoaderFactory {
 public:
  explicit NamedFactory(std::string name) : name_(std::move(name)) {}
  // The receiver and the request are ignored. The name travels as the body of a load with error 0,
  // which is where the fixture's Load reads it.
  void CreateLoader(PendingUrlLoaderReceiver, const UrlLoadStart&, ResourceRequest, UrlLoaderClientRemote client) override {
    AnswerWithWholeBody(std::move(client), UrlLoadResult{0, name_}, "text/plain");
  }

 private:
  std::string name_;
};

// The served receivers are declared after the message loop, so they are destroyed before it.
class LoaderFactoryBundleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static local makes the setup run once per process. GoogleTest calls this function for
    // each suite, and PendingBundleWireTest inherits it.
    static const bool initialized = [] {
      ipc::core::IpcCoreConfiguration configuration;
      configuration.is_broker = true;
      return ipc::core::InitializeIpcCore(configuration);
    }();
    ASSERT_TRUE(initialized);
  }
  // The near end of a pipe whose far end serves a factory named `name`.
  PendingFactoryRemote Serve(const std::string& name) {
    ipc::core::IpcHandle near = 0, far = 0;
    EXPECT_EQ(ipc::core::CreateMessagePipe(nullptr, &near, &far), ipc::core::kOk);
    // The receiver is kept in served_ for the whole test, so the factory can still answer after
    // the near end has moved into a bundle, an update or a message.
    served_.push_back(BindUrlLoaderFactory(far, base::MakeRefCounted<NamedFactory>(name)));
    return PendingFactoryRemote(near);
  }
  // The answering factory's name, or "error <code>".
  std::string Load(UrlLoaderFactory* factory, const std::string& url, std::optional<std::string> initiator = {}) {
    ResourceRequest request;
    request.url = *PageUrl::Parse(url);
    request.request_initiator = std::move(initiator);
    RecordingClient client;
    factory->CreateLoader(std::move(request), client.Bind());
    client.Wait();
    // A load that did not end with error 0 yields the log's last line as it stands: "complete"
    // with the code, or "gone".
    return client.log.back() == "complete 0" ? client.body : client.log.back();
  }
  base::RefPtr<LoaderFactoryBundle> Bundle(bool with_default, std::vector<std::string> schemes,
                                           std::vector<std::string> origins) {
    PendingLoaderFactoryBundle::FactoryMap scheme_map, origin_map;
    // The kind is part of each name, so an answer tells which map it came from as well as which
    // key: key "one" answers "scheme one".
    for (const std::string& scheme : schemes) scheme_map.emplace(scheme, Serve("scheme " + scheme));
    for (const std::string& origin : origins) origin_map.emplace(origin, Serve("origin " + origin));
    return LoaderFactoryBundle::CreateFromPending(std::make_unique<PendingLoaderFactoryBundle>(
        with_default ? Serve("default") : PendingFactoryRemote(), std::move(scheme_map), std::move(origin_map),
        false));
  }

  base::MessageLoop message_loop_;
  std::vector<std::unique_ptr<UrlLoaderFactoryReceiver>> served_;
};

TEST_F(LoaderFactoryBundleTest, TheSchemeComesBeforeTheOriginBeforeTheDefault) {
  // Origin entries are matched against the request's initiator, not its URL: the second case loads
  // from b.test but is served by the a.test entry. The first case matches both maps and shows that
  // the scheme wins.
  auto bundle = Bundle(true, {"brontile-app"}, {"https://a.test"});
  struct Case {
    const char* url;
    std::optional<std::string> initiator;
    const char* factory;
  } cases[] = {
      {"brontile-app://x/page", std::string("https://a.test"), "scheme brontile-app"},
      {"https://b.test/", std::string("https://a.test"), "origin https://a.test"},
      {"https://b.test/", std::string("https://c.test"), "default"},
      {"https://b.test/", std::nullopt, "default"},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(bundle.get(), c.url, c.initiator), c.factory) << c.url;
}

// An update names a scheme with an unset remote: that entry stays, unbound, and is passed over;
// the other entries and the default (the update has none) keep their factories.
TEST_F(LoaderFactoryBundleTest, AnUnboundEntryFallsThroughAndAnUpdateKeepsWhatItDoesNotName) {
  auto bundle = Bundle(true, {"one", "two"}, {"https://a.test"});
  PendingLoaderFactoryBundle::FactoryMap schemes, origins;
  // An entry with an unset remote differs from no entry at all: it overwrites the bound factory of
  // "one", while "two" is not named and keeps its own.
  schemes.emplace("one", PendingFactoryRemote());
  origins.emplace("https://new.test", Serve("new origin"));
  bundle->Update(std::make_unique<PendingLoaderFactoryBundle>(PendingFactoryRemote(), std::move(schemes),
                                                              std::move(origins), true));
  EXPECT_THAT(bundle->scheme_keys(), ElementsAre("one", "two"));
  EXPECT_FALSE(bundle->IsSchemeEntryBound("one"));
  // Bundle() creates the bundle with the flag false, so true here can only come from the update.
  EXPECT_TRUE(bundle->GetBundleFlag());
  // With "one" unbound, the search goes on to the initiator's origin; without an initiator, as in
  // the next line, it ends at the default.
  EXPECT_EQ(Load(bundle.get(), "one://x", std::string("https://a.test")), "origin https://a.test");
  EXPECT_EQ(Load(bundle.get(), "one://x"), "default");
  EXPECT_EQ(Load(bundle.get(), "two://x"), "scheme two");
  EXPECT_EQ(Load(bundle.get(), "https://x.test", std::string("https://new.test")), "new origin");
  // A new default replaces the old one.
  bundle->Update(std::make_unique<PendingLoaderFactoryBundle>(Serve("second default"),
                                                              PendingLoaderFactoryBundle::FactoryMap(),
                                                              PendingLoaderFactoryBundle::FactoryMap(), false));
  EXPECT_EQ(Load(bundle.get(), "https://x.test"), "second default");
}

TEST_F(LoaderFactoryBundleTest, ABundleWithoutFactoriesFailsItsLoadsOnTheSharedFallback) {
  auto first = Bundle(false, {}, {});
  // This bundle does have a factory, but for scheme "one", which the https request does not match.
  // It therefore ends at the same fallback as the empty bundle.
  auto second = Bundle(false, {"one"}, {});
  ResourceRequest request;
  request.url = *PageUrl::Parse("https://x.test/");
  UrlLoaderFactory* fallback = first->SelectLoaderFactory(request);
  // Pointers are compared, not behaviour: both bundles must hand out the one process-wide object.
  EXPECT_EQ(fallback, LoaderFactoryBundle::FallbackFactory());
  EXPECT_EQ(second->SelectLoaderFactory(request), fallback);
  // The fallback answers with an error instead of leaving the client waiting, so Wait inside Load
  // returns.
  EXPECT_EQ(Load(first.get(), "https://x.test/"), "complete " + std::to_string(net::kErrAborted));
}

// A clone reaches the same far sides through pipes of its own; unbound entries are left out.
TEST_F(LoaderFactoryBundleTest, AClonedBundleLoadsThroughTheSameFactories) {
  auto bundle = Bundle(true, {"one", "two"}, {"https://a.test"});
  PendingLoaderFactoryBundle::FactoryMap unset;
  // Unbinds "two" in the original, so that the clone has an entry to leave out.
  unset.emplace("two", PendingFactoryRemote());
  bundle->Update(std::make_unique<PendingLoaderFactoryBundle>(PendingFactoryRemote(), std::move(unset),
                                                              PendingLoaderFactoryBundle::FactoryMap(), true));
  std::unique_ptr<PendingLoaderFactoryBundle> pending = bundle->CloneBundle();
  EXPECT_TRUE(pending->default_factory().valid());
  // Two scheme keys, one of them unbound, leave one entry in the clone.
  EXPECT_EQ(pending->scheme_factories().size(), 1u);
  EXPECT_EQ(pending->origin_factories().size(), 1u);
  // The flag was turned on by the update above, and the clone carries the bundle's current value
  // rather than the one it was created with.
  EXPECT_TRUE(pending->GetPendingBundleFlag());
  base::RefPtr<UrlLoaderFactory> clone = pending->CreateFactory();
  bundle = nullptr;  // the clone does not depend on the original
  EXPECT_EQ(Load(clone.get(), "one://x"), "scheme one");
  EXPECT_EQ(Load(clone.get(), "https://b.test", std::string("https://a.test")), "origin https://a.test");
  // "two" has no entry in the clone, and the request has no initiator, so the default answers.
  EXPECT_EQ(Load(clone.get(), "two://x"), "default");
}

// --- wire form ---

class PendingBundleWireTest : public LoaderFactoryBundleTest {
 protected:
  // Writes `entries` and reads them back; `*read_ok` gets the reader's answer.
  std::unique_ptr<PendingLoaderFactoryBundle> RoundTrip(PendingBundleWireEntries* entries, bool* read_ok) {
    ipc::bindings::Message message(0, 0);
    ipc::bindings::PayloadFragment fragment{&message};
    // The writer leaves the position of the struct in fragment.offset, which is where the reader
    // has to start.
    WritePendingLoaderFactoryBundle(entries, &fragment);
    std::unique_ptr<PendingLoaderFactoryBundle> out;
    *read_ok = ReadPendingLoaderFactoryBundle(ipc::bindings::PayloadReader(&message), fragment.offset, &out);
    return out;
  }
};

TEST_F(PendingBundleWireTest, BothMapsAbsentReadAsEmpty) {
  PendingBundleWireEntries entries;
  entries.bundle_flag = true;
  // Starts as the opposite of the expected answer, so a result that was never written cannot pass.
  bool ok = false;
  auto pending = RoundTrip(&entries, &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(pending->default_factory().valid());
  EXPECT_TRUE(pending->scheme_factories().empty());
  EXPECT_TRUE(pending->origin_factories().empty());
  EXPECT_TRUE(pending->GetPendingBundleFlag());
}

// A scheme listed twice keeps its first factory; the pipes read become a bundle that loads.
TEST_F(PendingBundleWireTest, ARepeatedSchemeKeepsTheFirstFactory) {
  PendingBundleWireEntries entries;
  entries.default_factory = Serve("default");
  // The entries to be written are a list, so the same key can be put on the wire twice, which is
  // what a sender could do.
  entries.scheme_factories.emplace_back("dup", Serve("first"));
  entries.scheme_factories.emplace_back("dup", Serve("second"));
  entries.scheme_factories.emplace_back("app", Serve("app"));
  // An origin key with an explicit port is accepted, and the initiator below has to carry the same
  // port to match it.
  entries.origin_factories.emplace_back("https://a.test:8443", Serve("origin"));
  bool ok = false;
  auto pending = RoundTrip(&entries, &ok);
  ASSERT_TRUE(ok);
  // Three entries with two distinct keys give two factories; the load of "dup" below shows which
  // of the repeated pair was kept.
  EXPECT_EQ(pending->scheme_factories().size(), 2u);
  auto bundle = LoaderFactoryBundle::CreateFromPending(std::move(pending));
  EXPECT_EQ(Load(bundle.get(), "dup://x"), "first");
  EXPECT_EQ(Load(bundle.get(), "app://x"), "app");
  EXPECT_EQ(Load(bundle.get(), "https://b.test", std::string("https://a.test:8443")), "origin");
  EXPECT_EQ(Load(bundle.get(), "https://b.test"), "default");
}

TEST_F(PendingBundleWireTest, MalformedBundlesAreRefused) {
  // Text that does not parse as an origin, an origin followed by a path, and an empty key: each
  // must make the whole read fail, even though the factory beside it is valid.
  for (const char* key : {"not an origin", "https://a.test/path", ""}) {
    PendingBundleWireEntries entries;
    entries.origin_factories.emplace_back(key, Serve("x"));
    // Starts true here, so that only the reader's refusal can make it false.
    bool ok = true;
    RoundTrip(&entries, &ok);
    EXPECT_FALSE(ok) << "origin key '" << key << "'";
  }
  // A struct too short for its fields, and a map whose value array is shorter than its keys.
  ipc::bindings::Message message(0, 0);
  // The block is allocated but no fields are written, and the read is expected to fail on it.
  const uint32_t at = ipc::bindings::AllocateBlock(&message, 24);
  std::unique_ptr<PendingLoaderFactoryBundle> out;
  EXPECT_FALSE(ReadPendingLoaderFactoryBundle(ipc::bindings::PayloadReader(&message), at, &out));
  ASSERT_TRUE(out) << "the out bundle is replaced even when the read fails";

  PendingBundleWireEntries entries;
  entries.scheme_factories.emplace_back("a", Serve("a"));
  entries.scheme_factories.emplace_back("b", Serve("b"));
  ipc::bindings::Message two(0, 0);
  ipc::bindings::PayloadFragment fragment{&two};
  // A well-formed bundle is written first and then changed in one place, so the refusal below can
  // only be due to the count.
  WritePendingLoaderFactoryBundle(&entries, &fragment);
  // The values array's count word: follow +16 to the map, then its +16 to the values.
  ipc::bindings::PayloadReader reader(&two);
  uint64_t map = 0, values = 0;
  ASSERT_TRUE(reader.Target(fragment.offset + 16, &map));
  ASSERT_TRUE(reader.Target(map + 16, &values));
  const uint32_t one = 1;
  // The count drops from 2 to 1 while the keys array still lists "a" and "b". The reader must
  // refuse the mismatch rather than pair up what it can.
  std::memcpy(two.data() + values + 4, &one, 4);
  EXPECT_FALSE(ReadPendingLoaderFactoryBundle(reader, fragment.offset, &out));
}

// Every file of BRONTILE_LOADER_BUNDLE_CORPUS through the wire harness's checks.
TEST(PendingBundleWireCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_LOADER_BUNDLE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_LOADER_BUNDLE_CORPUS is not set";
  // A directory without any files fails the test, so a wrong path does not pass as a clean run.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedBundleWire), 0u);
}

}  // namespace
}  // namespace engine
