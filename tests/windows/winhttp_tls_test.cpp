// WinHTTP over https against the loopback sites of scripts/test-windows: a certificate is
// accepted only when its authority is in the current user's Root store and it names the host
// that was asked for. Outside that harness the tests skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "server/api_client.h"
#include "support/http.h"
#include "support/path_text.h"
#include "support/random.h"
#include "windows/support/https_site.h"

namespace {

class WinHttpTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = https_site::from_environment();
    if (!found) GTEST_SKIP() << https_site::kSkipReason;
    sites_ = *found;
    // Every case runs with the run's own authority trusted, so a refusal below is never
    // explained by an empty store.
    https_site::trust_authority(sites_.authority);
  }

  // A file of its own on the served folder; returns its name.
  std::string serve(const std::string& content) {
    const std::string name = "tls-" + random_hex(8) + ".txt";
    std::ofstream(sites_.root / text_path(name), std::ios::binary) << content;
    return name;
  }

  std::string address(const std::string& host, int port, const std::string& name) const {
    return "https://" + host + ":" + std::to_string(port) + "/" + name;
  }

  https_site::Sites sites_;
};

TEST_F(WinHttpTlsTest, TrustedAuthorityGivesAnswersBodiesAndStatusErrors) {
  const std::string content = "served over https\n" + std::string(200000, 'x');
  const std::string name = serve(content);
  const http::Client client;

  const http::Response ok =
      client.send(http::Request::make("GET", address("localhost", sites_.port, name)));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, content);
  EXPECT_EQ(ok.url, address("localhost", sites_.port, name));

  std::string streamed;
  auto request = http::Request::make("GET", address("localhost", sites_.port, name));
  request.sink = [&streamed](std::string_view chunk) { streamed.append(chunk); };
  EXPECT_EQ(client.send(std::move(request)).status, 200);
  EXPECT_EQ(streamed, content);

  const std::string missing = address("localhost", sites_.port, "missing-" + name);
  const http::Response not_found = client.send(http::Request::make("GET", missing));
  EXPECT_EQ(not_found.status, 404);
  try {
    not_found.raise_for_status();
    ADD_FAILURE() << "a 404 over https passed raise_for_status";
  } catch (const http::StatusError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
}

TEST_F(WinHttpTlsTest, CertificatesThatDoNotHoldAreRefusedWithATextNamingTheRequest) {
  const std::string name = serve("never to be read");
  struct Case {
    const char* what;
    std::string url;
  };
  const Case cases[] = {
      {"an authority that is not in the store", address("localhost", sites_.untrusted_port, name)},
      // The certificate names localhost only.
      {"a host the certificate does not name", address("127.0.0.1", sites_.port, name)},
  };
  const http::Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const http::Response answer = client.send(http::Request::make("GET", c.url));
      ADD_FAILURE() << "accepted with status " << answer.status;
    } catch (const http::TransportError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("GET " + c.url + " failed: ", 0), 0u) << text;
    }
  }
}

TEST_F(WinHttpTlsTest, AnAuthorityFileIsRefusedRatherThanIgnored) {
  // WinHTTP trusts the system's stores only; a request that names a file of its own must fail
  // instead of quietly going ahead without it.
  const std::string url = address("localhost", sites_.port, serve("ignored"));
  auto request = http::Request::make("GET", url);
  request.ca_file = path_text(sites_.authority);
  try {
    http::Client().send(std::move(request));
    ADD_FAILURE() << "a request with an authority file succeeded";
  } catch (const http::TransportError& e) {
    EXPECT_NE(std::string(e.what()).find(path_text(sites_.authority)), std::string::npos)
        << e.what();
  }
}

TEST_F(WinHttpTlsTest, TheBotClientSpeaksTlsToAnHttpsHostAndChecksItsCertificate) {
  // The site serves files: /api/health is one, holding the bot's answer.
  std::filesystem::create_directories(sites_.root / "api");
  std::ofstream(sites_.root / "api" / "health", std::ios::binary) << R"({"ok":true,"tls":1})";
  ConnectionConfig config;
  config.host = "https://localhost";
  config.port = sites_.port;
  config.token = "admin-secret";
  EXPECT_EQ(BotApiClient(config).health(), (Json{{"ok", true}, {"tls", 1}}));

  for (const auto& [host, port] :
       {std::pair<std::string, int>{"https://localhost", sites_.untrusted_port},
        std::pair<std::string, int>{"https://127.0.0.1", sites_.port}}) {
    config.host = host;
    config.port = port;
    EXPECT_THROW(BotApiClient(config).health(), http::TransportError) << host << ":" << port;
  }
}

}  // namespace
