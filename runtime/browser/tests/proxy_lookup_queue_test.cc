#include "runtime/browser/net/proxy_lookup_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// A network context whose answers the test gives: it keeps each lookup's client until told.
class ScriptedNetworkContext : public engine::NetworkContext {
 public:
  ScriptedNetworkContext() : engine::NetworkContext({}) {}
  void LookUpProxyForUrl(const std::string& url, const net::NetworkPartitionKey& key,
                         engine::ProxyLookupClientRemote client) override {
    urls.push_back(url);
    clients.push_back(std::move(client));
  }
  std::vector<std::string> urls;
  std::vector<engine::ProxyLookupClientRemote> clients;
};

// Lookups answer over pipes of the process's core.
bool InitCore() {
  ipc::core::IpcCoreConfiguration configuration;
  configuration.is_broker = true;
  return ipc::core::InitializeIpcCore(configuration);  // once per process; later calls change nothing
}

class ProxyLookupQueueTest : public ::testing::Test {
 public:
  ProxyLookupQueueTest() { InitCore(); }
  base::MessageLoop loop_;
  ScriptedNetworkContext context_;
  base::RefPtr<ProxyLookupQueue> queue_ = base::MakeRefCounted<ProxyLookupQueue>(&context_);
  std::vector<std::string> answers_;
  ProxyLookupQueue::Callback Record() {
    return base::BindOnce([](std::vector<std::string>* out, std::string answer) { out->push_back(answer); }, &answers_);
  }
  // Answers arrive through the lookup's pipe.
  static void Settle() { base::RunLoop().RunUntilIdle(); }
};

TEST_F(ProxyLookupQueueTest, OneLookupInFlightInQueueOrder) {
  for (const char* url : {"http://1/", "http://2/", "http://3/"}) queue_->QueueProxyLookup(url, Record());
  EXPECT_THAT(context_.urls, ElementsAre("http://1/"));

  net::ProxyList proxy{{*net::ProxyServer::FromText("p:1"), *net::ProxyServer::FromText("socks5://s:1080")}};
  context_.clients[0].Complete(net::kOk, proxy);
  // Nothing is answered before the message is read.
  EXPECT_THAT(context_.urls, ElementsAre("http://1/"));
  Settle();
  EXPECT_THAT(context_.urls, ElementsAre("http://1/", "http://2/"));
  // An answer without proxy information is the empty text.
  context_.clients[1].Complete(net::kErrFailed, std::nullopt);
  Settle();
  // A dropped client too, and the next lookup starts.
  queue_->QueueProxyLookup("http://4/", Record());
  context_.clients[2].reset();
  Settle();
  ASSERT_EQ(context_.urls.size(), 4u);
  context_.clients[3].Complete(net::kOk, net::ProxyList{{net::ProxyServer::Direct()}});
  Settle();
  EXPECT_THAT(answers_, ElementsAre("PROXY p:1;SOCKS5 s:1080", "", "", "DIRECT"));
  EXPECT_FALSE(queue_->is_looking_up());
}

// The sending end of the front lookup's pipe closes unanswered: -3 for it, the next one starts.
TEST_F(ProxyLookupQueueTest, ClosedPipeAbortsTheLookupAndStartsTheNext) {
  queue_->QueueProxyLookup("http://1/", Record());
  queue_->QueueProxyLookup("http://2/", Record());
  queue_->CloseLookupPipeForTesting();
  Settle();
  EXPECT_THAT(answers_, ElementsAre(""));
  EXPECT_THAT(context_.urls, ElementsAre("http://1/", "http://2/"));
  // The first client's late answer has no pipe left to reach.
  context_.clients[0].Complete(net::kOk, net::ProxyList{{net::ProxyServer::Direct()}});
  context_.clients[1].Complete(net::kOk, net::ProxyList{{*net::ProxyServer::FromText("q:2")}});
  Settle();
  EXPECT_THAT(answers_, ElementsAre("", "PROXY q:2"));
}

// A callback that queues again does not put a second lookup in flight.
TEST_F(ProxyLookupQueueTest, LookupQueuedFromACallback) {
  queue_->QueueProxyLookup("http://1/", base::BindOnce(
                                            [](ProxyLookupQueueTest* test, std::string answer) {
                                              test->answers_.push_back(answer);
                                              test->queue_->QueueProxyLookup("http://3/", test->Record());
                                            },
                                            this));
  queue_->QueueProxyLookup("http://2/", Record());
  context_.clients[0].Complete(net::kOk, net::ProxyList{{net::ProxyServer::Direct()}});
  Settle();
  EXPECT_THAT(context_.urls, ElementsAre("http://1/", "http://2/"));
  EXPECT_EQ(queue_->pending_count(), 2u);
  context_.clients[1].Complete(net::kOk, std::nullopt);
  Settle();
  EXPECT_THAT(context_.urls, ElementsAre("http://1/", "http://2/", "http://3/"));
}

// The owner going drops waiting callbacks; a late answer or disconnect reaches nothing.
TEST_F(ProxyLookupQueueTest, ReleasedQueueRunsNoCallback) {
  queue_->QueueProxyLookup("http://1/", Record());
  queue_->QueueProxyLookup("http://2/", Record());
  queue_.reset();
  context_.clients[0].Complete(net::kOk, std::nullopt);
  Settle();
  EXPECT_TRUE(answers_.empty());
}

// A real context that goes while a lookup is in flight: that lookup answers the empty text and the
// next ones start (and, with nobody to answer them, answer the empty text too), in order.
TEST_F(ProxyLookupQueueTest, ContextDroppedWhileALookupIsInFlight) {
  engine::NetworkContextParams params;
  params.initial_proxy_config = net::ProxyConfig::FixedServers("http=127.0.0.1:9", "");
  auto context = std::make_unique<engine::NetworkContext>(std::move(params));
  auto queue = base::MakeRefCounted<ProxyLookupQueue>(context.get());
  queue->QueueProxyLookup("http://a/", Record());
  Settle();
  for (const char* url : {"http://b/", "http://c/", "https://d/"}) queue->QueueProxyLookup(url, Record());
  ASSERT_TRUE(queue->is_looking_up());
  context.reset();
  Settle();
  EXPECT_THAT(answers_, ElementsAre("PROXY 127.0.0.1:9", "", "", ""));
  EXPECT_FALSE(queue->is_looking_up());
}

// A proxy list through the record and back keeps its servers; a kind the wire does not name is
// left out.
TEST(ProxyListRecordTest, RoundTripAndUnknownKinds) {
  net::ProxyList list{{*net::ProxyServer::FromText("https://h:8443"), *net::ProxyServer::FromText("socks4://s:1"),
                       net::ProxyServer::Direct()}};
  ipc::bindings::ProxyListRecord record = ProxyListRecordOf(list);
  ASSERT_EQ(record.servers.size(), 3u);
  EXPECT_FALSE(record.servers[2].host_port.has_value());
  EXPECT_EQ(ProxyListOf(record).ToPacString(), list.ToPacString());
  record.servers[1].kind = 0;
  EXPECT_EQ(ProxyListOf(record).ToPacString(), "HTTPS h:8443;DIRECT");
}

}  // namespace
}  // namespace runtime
