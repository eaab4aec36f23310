/*
 * Checks how a site is derived from a URL or an origin, how it is serialized, and how opaque sites
 * are told apart and ordered.
 */
#include "net/base/schemeful_site.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(SchemefulSiteTest, SiteOfAnOriginIsItsSchemeAndRegistrableDomain) {
  struct Case {
    const char* url;
    const char* site;
  } cases[] = {
      {"https://www.example.com:8443/path", "https://example.com"},
      {"http://a.b.example.co.uk/", "http://example.co.uk"},
      {"https://localhost:3000/", "https://localhost"},
      {"https://192.168.0.1/", "https://192.168.0.1"},
      {"data:text/plain,x", "null"},
  };
  // Port, path and subdomains are dropped. co.uk is a public suffix, so one more label is kept
  // there, while localhost and an IP address stay whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(SchemefulSite::FromUrl(c.url).Serialize(), c.site);
  }
  EXPECT_NE(SchemefulSite::FromUrl("http://example.com"), SchemefulSite::FromUrl("https://example.com"));
  EXPECT_EQ(SchemefulSite::FromUrl("https://a.example.com").UrlText(), "https://example.com/");
  EXPECT_EQ(SchemefulSite::FromUrl("https://a.example.com").ToOrigin().Serialize(), "https://example.com");
}

TEST(SchemefulSiteTest, OpaqueSitesCompareByNonceAndPrecursor) {
  const Origin opaque;
  // Two sites made from one opaque origin share its nonce, whereas a fresh Origin() brings a new
  // one.
  EXPECT_EQ(SchemefulSite(opaque), SchemefulSite(opaque));
  EXPECT_NE(SchemefulSite(opaque), SchemefulSite(Origin()));
  const std::optional<Origin> precursor = Origin::FromSerialized("https://b.com");
  const SchemefulSite with = SchemefulSite::Opaque({4, 5}, precursor);
  EXPECT_EQ(with, SchemefulSite::Opaque({4, 5}, precursor));
  EXPECT_NE(with, SchemefulSite::Opaque({4, 5}, std::nullopt));
  EXPECT_EQ(with.PrecursorSerialization(), "https://b.com");
  EXPECT_EQ(with.Serialize(), "null");
  // The order runs from opaque without a precursor, through opaque with one, to a site that is not
  // opaque.
  EXPECT_TRUE(SchemefulSite::Opaque({4, 5}, std::nullopt) < with);
  EXPECT_TRUE(with < SchemefulSite::FromUrl("https://a.com"));
  EXPECT_EQ(with.ToOrigin(), Origin::CreateOpaque({4, 5}));
}

}  // namespace
}  // namespace net
