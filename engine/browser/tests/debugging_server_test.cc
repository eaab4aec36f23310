#include "engine/browser/developer_tools/debugging_server.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(DebuggingServerTest, PortSwitchValues) {
  const struct {
    const char* value;
    uint16_t port;
  } cases[] = {
      {"9222", 9222}, {"0", 0},   {"65534", 65534}, {"65535", 65535}, {"65536", 0}, {"-1", 0},
      {"x", 0},       {"", 0},    {"12x", 0},       {" 80", 0},       {"+80", 0},   {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDebuggingPort(c.value), c.port) << '"' << c.value << '"';
}

TEST(DebuggingServerTest, OnlyLoopbackHostsAreTaken) {
  const struct {
    const char* host;
    bool taken;
  } cases[] = {
      {"127.0.0.1", true},          {"127.0.0.1:9222", true},   {"127.8.9.10:1", true},   {"localhost", true},
      {"LocalHost:80", true},       {"localhost.", true},       {"app.localhost:9", true}, {"[::1]", true},
      {"[::1]:9222", true},         {"evil.test", false},       {"evil.test:9222", false}, {"localhost.evil.test", false},
      {"127.0.0.1.evil.test", false}, {"10.0.0.1", false},      {"[::2]:80", false},       {"[::1", false},
      {"[::1]x", false},            {"localhost:", false},      {"localhost:9x", false},   {"", false},
      {".localhost", false},        {"0x7f000001", false},      {"::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHostHeader(c.host), c.taken) << c.host;
}

}  // namespace
}  // namespace engine
