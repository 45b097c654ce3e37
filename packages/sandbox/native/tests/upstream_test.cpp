#include "proxy/upstream.h"

#include <gtest/gtest.h>

#include <map>

#include "proxy/open_url.h"

namespace kestrum::sandbox {
namespace {

// The lookup is a plain function pointer, so tests swap the table it reads.
std::map<std::string, std::string>* g_environment = nullptr;

std::optional<std::string> table_lookup(const char* name) {
  auto found = g_environment->find(name);
  if (found == g_environment->end()) return std::nullopt;
  return found->second;
}

std::optional<UpstreamProxy> upstream_for(std::map<std::string, std::string> environment) {
  g_environment = &environment;
  auto result = read_upstream_proxy(table_lookup);
  g_environment = nullptr;
  return result;
}

TEST(ReadUpstreamProxy, ChoosesTheVariableAndParsesIt) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> address;
    std::optional<std::string> authorization;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"HTTPS_PROXY", ""}, {"HTTP_PROXY", "http://proxy.test:3128"}},
       "proxy.test:3128",
       std::nullopt},
      {{{"HTTPS_PROXY", "proxy.test:3128"}, {"HTTP_PROXY", "http://other:1"}},
       std::nullopt,
       std::nullopt},
      {{{"HTTPS_PROXY", "\xff"}, {"https_proxy", "http://lower:2"}}, "lower:2", std::nullopt},
      {{{"HTTPS_PROXY", "https://secure:3"}}, std::nullopt, std::nullopt},
      {{{"ALL_PROXY", "http://all:4"}}, std::nullopt, std::nullopt},
      {{{"http_proxy", "http://user:pass@proxy.test"}}, "proxy.test:80", "Basic dXNlcjpwYXNz"},
      {{{"HTTP_PROXY", "http://us%40er:p%3Ass@proxy.test:8/x"}},
       "proxy.test:8",
       "Basic dXNAZXI6cDpzcw=="},
      {{{"HTTP_PROXY", "http://a@b@proxy.test:9/path@x"}}, "proxy.test:9", "Basic YUBi"},
      {{{"HTTP_PROXY", "http://@proxy.test:9"}}, "proxy.test:9", "Basic "},
      {{{"HTTP_PROXY", "http://[::1]"}}, "[::1]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = upstream_for(c.env);
    ASSERT_EQ(got.has_value(), c.address.has_value()) << ::testing::PrintToString(c.env);
    if (!got) continue;
    EXPECT_EQ(got->address, *c.address);
    EXPECT_EQ(got->authorization, c.authorization);
  }
}

TEST(ReadUpstreamProxy, ParsesNoProxyAndExemptsHosts) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, bool>> hosts;
  };
  const Case cases[] = {
      {{{"NO_PROXY", " .Api.Test , , localhost"}},
       {"api.test", "localhost"},
       {{"x.api.test", true}, {"api.test", true}, {"xapi.test", false}, {"localhost", true}}},
      {{{"NO_PROXY", "*"}}, {"*"}, {{"anything", true}}},
      {{{"NO_PROXY", ""}, {"no_proxy", "a.test"}}, {}, {{"a.test", false}}},
      {{{"NO_PROXY", "\xff"}, {"no_proxy", "a.test"}}, {"a.test"}, {{"a.test", true}}},
      {{{"no_proxy", "\xE3\x80\x80..b.test\t,*.c.test"}},
       {"b.test", "*.c.test"},
       {{"x.c.test", false}, {"a.b.test", true}}},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env["HTTP_PROXY"] = "http://p:1";
    const auto got = upstream_for(env);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->no_proxy, c.entries);
    for (const auto& [host, exempt] : c.hosts)
      EXPECT_EQ(upstream_exempt(*got, host), exempt) << host;
  }
}

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"\xff\xfe\xfd", "//79"},
                                                       {"user:pass", "dXNlcjpwYXNz"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("https://a.test/p?q=1&r=2"), "https%3A%2F%2Fa.test%2Fp%3Fq%3D1%26r%3D2");
  EXPECT_EQ(percent_encode("\xC3\xA9-._~ "), "%C3%A9-._~%20");
}

}  // namespace
}  // namespace kestrum::sandbox
