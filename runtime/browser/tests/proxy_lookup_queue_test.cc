#include "runtime/browser/net/proxy_lookup_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/task/message_loop.h"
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

class ProxyLookupQueueTest : public ::testing::Test {
 public:
  base::MessageLoop loop_;
  ScriptedNetworkContext context_;
  base::RefPtr<ProxyLookupQueue> queue_ = base::MakeRefCounted<ProxyLookupQueue>(&context_);
  std::vector<std::string> answers_;
  ProxyLookupQueue::Callback Record() {
    return base::BindOnce([](std::vector<std::string>* out, std::string answer) { out->push_back(answer); }, &answers_);
  }
};

TEST_F(ProxyLookupQueueTest, OneLookupInFlightInQueueOrder) {
  for (const char* url : {"http://1/", "http://2/", "http://3/"}) queue_->QueueProxyLookup(url, Record());
  EXPECT_THAT(context_.urls, ElementsAre("http://1/"));

  net::ProxyList proxy{{*net::ProxyServer::FromText("p:1")}};
  context_.clients[0].Complete(net::kOk, proxy);
  EXPECT_THAT(context_.urls, ElementsAre("http://1/", "http://2/"));
  // An answer without proxy information is the empty text.
  context_.clients[1].Complete(net::kErrFailed, std::nullopt);
  // A closed connection too, and the next lookup starts.
  queue_->QueueProxyLookup("http://4/", Record());
  context_.clients[2].reset();
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(context_.urls.size(), 4u);
  context_.clients[3].Complete(net::kOk, net::ProxyList{{net::ProxyServer::Direct()}});
  EXPECT_THAT(answers_, ElementsAre("PROXY p:1", "", "", "DIRECT"));
  EXPECT_FALSE(queue_->is_looking_up());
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
  EXPECT_THAT(context_.urls, ElementsAre("http://1/", "http://2/"));
  EXPECT_EQ(queue_->pending_count(), 2u);
  context_.clients[1].Complete(net::kOk, std::nullopt);
  EXPECT_THAT(context_.urls, ElementsAre("http://1/", "http://2/", "http://3/"));
}

// The owner going drops waiting callbacks; a late answer or disconnect reaches nothing.
TEST_F(ProxyLookupQueueTest, ReleasedQueueRunsNoCallback) {
  queue_->QueueProxyLookup("http://1/", Record());
  queue_->QueueProxyLookup("http://2/", Record());
  queue_.reset();
  context_.clients[0].Complete(net::kOk, std::nullopt);
  base::RunLoop().RunUntilIdle();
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
  base::RunLoop().RunUntilIdle();
  for (const char* url : {"http://b/", "http://c/", "https://d/"}) queue->QueueProxyLookup(url, Record());
  ASSERT_TRUE(queue->is_looking_up());
  context.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_THAT(answers_, ElementsAre("PROXY 127.0.0.1:9", "", "", ""));
  EXPECT_FALSE(queue->is_looking_up());
}

}  // namespace
}  // namespace runtime
