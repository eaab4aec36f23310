// Loads that carry token operations, against the HTTPS token issuer of the token tests (node over
// net/tokens/tests/data/token_issuer_server.js with a certificate openssl makes for the test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/strings/base64.h"
#include "base/task/message_loop.h"
#include "engine/browser/network_context.h"
#include "engine/common/loader/tests/loader_test_support.h"
#include "net/base/net_errors.h"
#include "net/http/operation_headers.h"
#include "net/tests/http_test_server.h"
#include "net/tokens/tests/token_test_util.h"

namespace engine {
namespace {

using testing::RecordingClient;

class HttpLoadTokensTest : public ::testing::Test {
 protected:
  // Missing tools skip the test instead of failing it. The order matters: the certificate must
  // exist before the server starts, and the server's port must be known before the issuer's origin
  // and its commitments can be made.
  void SetUp() override {
    std::string why;
    if (!net::NodeIssuer::Available(&why)) GTEST_SKIP() << why;
    const std::string modules = std::getenv("NET_TOKENS_NODE_MODULES");
    if (!std::filesystem::exists(modules + "/structured-headers/package.json"))
      GTEST_SKIP() << "structured-headers is not installed in " << modules;
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/brontile-load-tokens-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const auto files = net::testing::MakeLocalCertificate(dir_);
    ASSERT_FALSE(files.first.empty());
    // OpenSSL reads its trusted certificates from the file named here, which lets the loads accept
    // the certificate made for this test.
    setenv("SSL_CERT_FILE", files.first.c_str(), 1);
    // Set before the server is started, because the child inherits the environment and finds its
    // modules through it.
    setenv("NODE_PATH", modules.c_str(), 1);
    server_ = std::make_unique<net::testing::ChildServer>(std::vector<std::string>{
        std::getenv("NET_TOKENS_NODE"), std::string(std::getenv("NET_TOKENS_TEST_DATA")) + "/token_issuer_server.js",
        files.first, files.second, std::to_string(net::kKeyId), net::kSecret});
    ASSERT_GT(server_->port(), 0);
    key_ = net::NodeIssuer::Key();
    issuer_ = *net::MakeSuitableTokenOrigin(Url("/"));
    auto commitment = std::make_unique<net::KeyCommitment>();
    // One issuance asks for this many tokens, which is where the count of 10 in the tests comes
    // from.
    commitment->batch_size = 10;
    commitment->keys.push_back({key_, net::kInfiniteTokenTime});
    net::KeyCommitmentMap commitments;
    commitments.emplace(issuer_, std::move(commitment));
    context_.GetKeyCommitmentGetter()->SetCommitments(std::move(commitments));
  }
  // Also runs after a skip, when there may be no server and no directory. The server is stopped
  // before the directory with its certificate is removed.
  void TearDown() override {
    server_.reset();
    unsetenv("SSL_CERT_FILE");
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(server_->port()) + path; }

  void Load(const std::string& path, net::TokenOperationParams params, RecordingClient* client, bool trusted = false) {
    ResourceRequest request;
    request.url = *PageUrl::Parse(Url(path));
    // An https site is suitable as the top-level origin of a token operation; the http one in the
    // last test is not.
    request.site_for_cookies = *PageUrl::Parse("https://site.example/");
    request.token_params = std::move(params);
    // The parameters stay empty: their presence alone marks the request as the browser's own.
    if (trusted) request.trusted_params.emplace();
    base::RefPtr<UrlLoaderFactory> factory = context_.CreateUrlLoaderFactory();
    factory->CreateLoader(std::move(request), client->Bind());
    client->Wait();
  }

  int Tokens() {
    // Starts at -1, so a callback that did not run cannot pass for an empty store.
    int count = -1;
    context_.WithTokenStore(
        base::BindOnce([](int* out, const net::SuitableTokenOrigin* issuer,
                          net::TokenStore* store) { *out = store->CountTokens(*issuer); },
                       &count, &issuer_));
    return count;
  }

  static net::TokenOperationParams Params(net::TokenOperationKind kind) {
    net::TokenOperationParams params;
    params.kind = kind;
    return params;
  }

  base::MessageLoop message_loop_;
  NetworkContext context_{{}};
  std::string dir_;
  std::unique_ptr<net::testing::ChildServer> server_;
  std::string key_;
  // A stand-by value until SetUp knows the server's port and can form the real origin.
  net::SuitableTokenOrigin issuer_ = *net::MakeSuitableTokenOrigin("https://placeholder.example");
};

TEST_F(HttpLoadTokensTest, LoadsIssueRedeemAndSign) {
  RecordingClient issued;
  Load("/issue", Params(net::TokenOperationKind::kIssuance), &issued);
  EXPECT_EQ(issued.error, net::kOk) << issued.body;
  // The token headers are consumed on the way and do not reach the client; the same holds for the
  // two redemption headers below.
  EXPECT_FALSE(issued.HasResponseHeader(net::kTokenIssuanceHeader));
  EXPECT_EQ(Tokens(), 10);

  RecordingClient redeemed;
  Load("/redeem?lifetime=60", Params(net::TokenOperationKind::kRedemption), &redeemed);
  EXPECT_EQ(redeemed.error, net::kOk) << redeemed.body;
  EXPECT_FALSE(redeemed.HasResponseHeader(net::kTokenRecordLifetimeHeader));
  EXPECT_FALSE(redeemed.HasResponseHeader(net::kTokenRedemptionHeader));
  // Redeeming spends one token: 10 - 1 = 9.
  EXPECT_EQ(Tokens(), 9);

  // A usable record answers the next redemption without a request.
  RecordingClient again;
  // The record from the redemption above is still held, so no second token is spent and the count
  // stays at 9. The client sees this as an error code of its own, not as kOk.
  Load("/redeem", Params(net::TokenOperationKind::kRedemption), &again);
  EXPECT_EQ(again.error, net::kErrTokenOperationAnsweredLocally);
  EXPECT_EQ(Tokens(), 9);

  RecordingClient signed_load;
  net::TokenOperationParams sign = Params(net::TokenOperationKind::kSigning);
  // Signing names its issuers in the request; the value must match the origin under which the
  // record was stored.
  sign.issuers = {Url("/")};
  Load("/sign", sign, &signed_load);
  EXPECT_EQ(signed_load.error, net::kOk);
  // The issuer parsed the header (npm structured-headers) into one member with the record.
  EXPECT_NE(signed_load.body.find("\"list\":[[\"" + issuer_.Serialize() + "\",{\"token-record-body\":\"record-of-"),
            std::string::npos)
      << signed_load.body;
}

TEST_F(HttpLoadTokensTest, CustomParametersOfAPageAreRefused) {
  net::TokenOperationParams params = Params(net::TokenOperationKind::kIssuance);
  params.custom_issuer = Url("/");
  // The group size of 4 differs from the fixture's batch of 10, so the count after the accepted
  // load tells which commitment was used.
  params.custom_key_commitment = std::string(R"({"t1-p384": {"protocolRevision": "t1-p384", "id": 1, "groupSize": 4, )") +
                                  R"("keys": {"0": {"endsAt": "253402300799000000", "k": ")" + base::Base64Encode(key_) +
                                  R"("}}}})";
  params.trusted = true;  // claimed, but the request has no trusted parameters
  RecordingClient refused;
  // The parameters are passed by value, so the same set serves the second load and the two differ
  // only in the trusted parameters.
  Load("/issue", params, &refused);
  EXPECT_EQ(refused.error, net::kErrTokenOperationFailed);
  EXPECT_EQ(Tokens(), 0);
  // The browser's own request (trusted parameters) may carry them.
  RecordingClient trusted;
  Load("/issue", params, &trusted, /*trusted=*/true);
  EXPECT_EQ(trusted.error, net::kOk) << trusted.body;
  EXPECT_EQ(Tokens(), 4);

  // A page's request for a top-level site that is not suitable gets no operation.
  RecordingClient plain;
  // Built by hand because Load() sets an https site.
  ResourceRequest request;
  request.url = *PageUrl::Parse(Url("/issue"));
  request.site_for_cookies = *PageUrl::Parse("http://plain.example/");
  request.token_params = Params(net::TokenOperationKind::kIssuance);
  context_.CreateUrlLoaderFactory()->CreateLoader(std::move(request), plain.Bind());
  plain.Wait();
  EXPECT_EQ(plain.error, net::kErrTokenOperationFailed);
}

}  // namespace
}  // namespace engine
