// The real Win32 facilities, run under Wine by scripts/test-windows (Windows build only). Folder
// names carry Cyrillic letters, a blank, "&" and a single quote, as a user name may.
#include <gtest/gtest.h>
#include <httplib.h>
#include <windows.h>

#include <wincred.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/os.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/secret_store.h"
#include "platform/windows/secret_store_win32.h"
#include "support/environment.h"
#include "support/http.h"
#include "support/json_file.h"
#include "support/path_text.h"
#include "support/random.h"
#include "support/sha256.h"
#include "support/test_env.h"
#include "support/utf16.h"
#include "support/wait_for.h"

namespace {

namespace fs = std::filesystem;

// "Пользователь & O'Neil"
const std::string kAwkwardName =
    "\xD0\x9F\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1"
    "\x8C"
    " & O'Neil";

// The folder name is UTF-8 text, so it goes through text_path to become a path instead of being
// joined as raw bytes.
fs::path awkward_folder() {
  const fs::path folder = test_env::make_dir("win32") / text_path(kAwkwardName);
  fs::create_directories(folder);
  return folder;
}

TEST(Win32Files, AtomicWriteChecksumAndReadBackInAnAwkwardFolder) {
  const fs::path folder = awkward_folder();  // made afresh at each call
  const fs::path file = folder / text_path(kAwkwardName + ".json");
  json_file::write(file, Json{{"name", kAwkwardName}});
  EXPECT_EQ(json_file::read(file)["name"], kAwkwardName);
  EXPECT_EQ(path_text(file.filename()), kAwkwardName + ".json");

  // The stream is a temporary that closes at the end of the statement, so the three bytes are on
  // disk before the next line hashes them.
  std::ofstream(folder / "abc.txt", std::ios::binary) << "abc";
  EXPECT_EQ(sha256::file_hex(folder / "abc.txt"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256::bytes_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A file that cannot be opened has to throw; a digest of nothing would pass for the checksum of
  // an empty file.
  EXPECT_THROW(sha256::file_hex(folder / "missing"), std::runtime_error);
}

TEST(Win32Random, BytesDifferAndHexHasTwoDigitsPerByte) {
  // The argument counts bytes, not characters: 16 bytes give 32 digits.
  const std::string a = random_hex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, random_hex(16));
}

TEST(Win32Environment, VariablesKeepNonAsciiText) {
  environment::set("KORVAN_TEST_VALUE", kAwkwardName);
  EXPECT_EQ(environment::get("KORVAN_TEST_VALUE"), kAwkwardName);
  // Setting nullopt removes the variable, which get reports as no value. It also keeps the
  // variable from reaching later tests in this process.
  environment::set("KORVAN_TEST_VALUE", std::nullopt);
  EXPECT_FALSE(environment::get("KORVAN_TEST_VALUE").has_value());
  EXPECT_EQ(environment::executable_path().extension(), ".exe");
}

TEST(Win32Os, SecondMutexOfTheSameNameReportsAlreadyExists) {
  auto& os = platform::make_default<platform::Os>();
  EXPECT_TRUE(os.is_windows());
  // The random suffix keeps a mutex held by another run from making the first creation report that
  // it already exists.
  const std::string name = "Local\\KorvanTest-" + random_hex(8);
  const platform::Handle first = os.create_mutex(name);
  ASSERT_NE(first, 0u);
  // Both creations return a usable handle, so only last_error tells them apart. It has to be read
  // straight after create_mutex, because a later system call may overwrite it.
  EXPECT_EQ(os.last_error(), 0u);
  const platform::Handle second = os.create_mutex(name);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(os.last_error(), platform::kErrorAlreadyExists);
  // The named mutex lives until its last handle is closed, so both are released.
  os.close_handle(second);
  os.close_handle(first);
}

TEST(Win32Registry, ValuesAreWrittenReadBackAndDeleted) {
  auto& registry = platform::make_default<platform::Registry>();
  const std::string key = "Software\\KorvanTest\\" + random_hex(6) + "\\Run";
  registry.create_key(key);
  registry.set_value(key, "KORVAN Tavro Veltrin",
                     {platform::RegType::Sz, "\"C:\\" + kAwkwardName + "\\a.exe\""});
  // A Dword travels as decimal text in both directions: "42" goes in, and "42" comes back with the
  // type kept.
  registry.set_value(key, "Count", {platform::RegType::Dword, "42"});
  EXPECT_EQ(registry.query_value(key, "KORVAN Tavro Veltrin").data,
            "\"C:\\" + kAwkwardName + "\\a.exe\"");
  const auto count = registry.query_value(key, "Count");
  EXPECT_EQ(count.type, platform::RegType::Dword);
  EXPECT_EQ(count.data, "42");
  registry.delete_value(key, "Count");
  // The exception is caught by hand because its type alone is not enough: not_found() must tell an
  // absent value from other registry failures.
  try {
    registry.query_value(key, "Count");
    FAIL() << "a deleted value was found";
  } catch (const platform::RegistryError& e) {
    EXPECT_TRUE(e.not_found()) << e.what();
  }
  // set_value does not create the key it is given; create_key has to come first.
  EXPECT_THROW(registry.set_value(key + "\\Missing", "x", {}), platform::RegistryError);
}

TEST(Win32SecretStore, TokensAreStoredReadBackAndRemoved) {
  auto& store = platform::make_default<platform::SecretStore>();
  const std::string name = "test-" + random_hex(4);
  const std::string token = "secret-" + random_hex(12);
  store.store(name, token);
  EXPECT_EQ(store.load(name), token);
  // This second store call is the removal: afterwards load gives no value at all.
  store.store(name, "");
  EXPECT_FALSE(store.load(name).has_value());
}

// A session token past the Credential Manager's 2,560 bytes is kept DPAPI-protected in the data
// folder and read back; a shorter one later goes back to the Credential Manager.
TEST(Win32SecretStore, ATokenTooLongForTheCredentialManagerIsKeptProtectedInAFile) {
  auto& store = platform::make_default<platform::SecretStore>();
  const std::string name = "long-" + random_hex(4);
  const fs::path file = platform::windows::detail::protected_file(name);
  // Each turn adds 64 characters, so 64 turns reach 4,096, well past the limit of 2,560.
  std::string token;
  while (token.size() < 4096) token += random_hex(32);
  token.resize(4096);
  ASSERT_NO_THROW(store.store(name, token));
  EXPECT_EQ(store.load(name), token);
  // This is an ASSERT because the steps below read and copy the file.
  ASSERT_TRUE(fs::exists(file)) << path_text(file);
  const std::string sealed = json_file::read_text(file);
  EXPECT_EQ(sealed.find(token.substr(0, 64)), std::string::npos) << "written in the clear";
  // Asks the Credential Manager directly, past the store's own load, to show that the long token
  // left no entry there. The target name is a fixed prefix followed by the store name.
  PCREDENTIALW credential = nullptr;
  EXPECT_FALSE(CredReadW(utf16::from_utf8("KORVAN Tavro Veltrin/" + name).c_str(),
                         CRED_TYPE_GENERIC, 0, &credential));

  // A copy of the file under another name does not open.
  const std::string other = "long-" + random_hex(4);
  // copy_file does not create folders, so the parent of the second name's file is made first.
  fs::create_directories(platform::windows::detail::protected_file(other).parent_path());
  fs::copy_file(file, platform::windows::detail::protected_file(other));
  // The protected content is bound to the name it was stored under, and a mismatch reads as no
  // value, not as an exception.
  EXPECT_FALSE(store.load(other).has_value());
  store.store(other, "");

  // Storing a short token must also delete the file, or an outdated long token would stay on disk
  // beside the new one.
  store.store(name, "short");
  EXPECT_EQ(store.load(name), "short");
  EXPECT_FALSE(fs::exists(file));
  store.store(name, "");
  EXPECT_FALSE(store.load(name).has_value());
}

TEST(Win32Processes, ScriptInAnAwkwardFolderRunsThroughCmdWithItsExitCode) {
  const fs::path script = awkward_folder() / "run me.bat";
  // Binary mode writes the line ends exactly as given. The exit code 7 is neither 0 nor the usual
  // 1, so it can hardly come from anything but the script.
  std::ofstream(script, std::ios::binary) << "@echo off\r\necho from the script\r\nexit /b 7\r\n";
  auto& processes = platform::make_default<platform::Processes>();
  // The path is a single list element holding blanks and "&". Without quoting, cmd would end the
  // command at the "&" and try to run the rest as a second one.
  const auto result = processes.run({"cmd", "/c", path_text(script)}, std::chrono::seconds(60), {});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 7) << result.output;
  EXPECT_NE(result.output.find("from the script"), std::string::npos) << result.output;
}

TEST(Win32Processes, ArgumentsReachTheProgramAsTheyWere) {
  // The filter has two patterns parted by a colon, and the first selects the test whose name the
  // output must show. Listing runs no test bodies, so the child does not start a child of its own.
  auto& processes = platform::make_default<platform::Processes>();
  // The test program itself lists its tests: the filter arrives whole, blanks, "&" and all.
  const auto result =
      processes.run({path_text(environment::executable_path()), "--gtest_list_tests",
                     "--gtest_filter=Win32Random.*:" + kAwkwardName},
                    std::chrono::seconds(60), {});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("BytesDifferAndHexHasTwoDigitsPerByte"), std::string::npos)
      << result.output;
  // A program that cannot be started is an exception, not a result with an exit code.
  EXPECT_THROW(processes.run({"korvan-no-such-program.exe"}, std::chrono::seconds(5), {}),
               std::runtime_error);
}

// Runs a real HTTP server on a loopback port for each test. SetUp registers the routes, binds,
// then listens on a second thread; TearDown stops the server before joining, since the join would
// otherwise wait forever. Handlers run outside the test's thread.
class WinHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/ok", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content("hello " + request.get_header_value("X-Test"), "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("no such thing", "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/ok");
    });
    server_.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.body, "application/json");
    });
    // Redirect chains: relative steps, another host name for the same server, a POST answered
    // with 303, an http hop that an https-only request refuses.
    server_.Get("/a/b/start", [](const httplib::Request&, httplib::Response& response) {
      // Resolved against /a/b/start this gives /a/next?x=1; the route below matches on the path
      // without the query.
      response.set_redirect("../next?x=1");
    });
    server_.Get("/a/next", [this](const httplib::Request&, httplib::Response& response) {
      // port_ is read when the request arrives, so registering this handler before the port is
      // known does no harm.
      response.set_redirect("http://localhost:" + std::to_string(port_) + "/who");
    });
    server_.Get("/who", [](const httplib::Request& request, httplib::Response& response) {
      // Reports the method and credentials that arrived; without an Authorization header the text
      // ends at "auth=".
      response.set_content(request.method + " auth=" + request.get_header_value("Authorization"),
                           "text/plain");
    });
    server_.Post("/form", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/who", 303);
    });
    server_.Get("/counted", [this](const httplib::Request&, httplib::Response& response) {
      ++counted_;
      response.set_content("reached", "text/plain");
    });
    server_.Get("/to-http", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(url("/counted"));
    });
    // Binding comes before the thread starts, so port_ is set before any handler or url() reads
    // it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits for the accept loop, so that no test sends to, or stops, a server that has yet to
    // start.
    ASSERT_TRUE(test_wait::wait_for([this] { return server_.is_running(); }));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server_;
  int port_ = 0;
  // Raised on a server thread and read by the test, hence atomic.
  std::atomic<int> counted_{0};
  std::thread thread_;
};

TEST_F(WinHttpTest, AnswersHeadersBodiesAndStatusTexts) {
  http::ClientOptions options;
  options.standing_headers = {{"X-Test", "standing"}};
  http::Client client(options);
  const auto ok = client.send(http::Request::make("GET", url("/ok")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello standing");
  // The header is asked for in lower case although the server sends Content-Type: the lookup
  // ignores case.
  EXPECT_EQ(ok.header("content-type"), "text/plain");

  const auto missing = client.send(http::Request::make("GET", url("/missing")));
  // An error status is an ordinary answer from send; only raise_for_status turns it into an
  // exception.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such thing");
  try {
    missing.raise_for_status();
    FAIL();
  } catch (const http::StatusError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP error 404 Not Found for " + url("/missing"));
  }

  const auto echoed = client.send(http::Request::make("POST", url("/echo")).json({{"a", 1}}));
  EXPECT_EQ(echoed.body, "{\"a\":1}");
}

TEST_F(WinHttpTest, RedirectsAreFollowedOnlyWhenAskedAndSinksTakeTheBody) {
  const auto kept = http::Client().send(http::Request::make("GET", url("/moved")));
  EXPECT_EQ(kept.status, 302);
  auto request = http::Request::make("GET", url("/moved"));
  request.follow_redirects = true;
  std::string streamed;
  // The sink appends to a local by reference, so that string must outlive the send.
  request.sink = [&streamed](std::string_view chunk) { streamed.append(chunk); };
  const auto followed = http::Client().send(std::move(request));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.url, url("/ok"));
  // No X-Test header was sent this time, so the greeting ends after its blank.
  EXPECT_EQ(streamed, "hello ");
  EXPECT_TRUE(followed.body.empty());
}

TEST_F(WinHttpTest, RedirectChainsResolveRelativeStepsAndKeepCredentialsAtHome) {
  auto request = http::Request::make("GET", url("/a/b/start"));
  request.follow_redirects = true;
  request.headers = {{"Authorization", "Bearer secret"}};
  const auto followed = http::Client().send(std::move(request));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.url, "http://localhost:" + std::to_string(port_) + "/who");
  EXPECT_EQ(followed.body, "GET auth=") << "the token stays with the address it was meant for";

  // Here /form and /who share host and port, so the header is kept across the redirect.
  auto same_host = http::Request::make("POST", url("/form"));
  same_host.follow_redirects = true;
  same_host.headers = {{"Authorization", "Bearer secret"}};
  same_host.body = "a=1";
  const auto after_post = http::Client().send(std::move(same_host));
  EXPECT_EQ(after_post.body, "GET auth=Bearer secret") << "a 303 continues with a GET";
}

TEST_F(WinHttpTest, HttpsOnlyRedirectsRefuseAnHttpHopWithoutContactingIt) {
  auto request = http::Request::make("GET", url("/to-http"));
  request.follow_redirects = true;
  // The flag governs redirect targets, not the first address, which is plain http here too.
  request.redirects_https_only = true;
  EXPECT_THROW(http::Client().send(std::move(request)), http::InsecureRedirectError);
  // A zero count shows the refusal came before any request reached the target.
  EXPECT_EQ(counted_.load(), 0);
}

TEST_F(WinHttpTest, NoListenerIsATransportErrorNamingTheRequest) {
  const std::string address = url("/ok");
  server_.stop();
  thread_.join();
  // TearDown joins thread_ again, and joining a thread that is not joinable throws, so an empty
  // one takes its place.
  thread_ = std::thread([] {});
  try {
    http::Client().send(http::Request::make("GET", address));
    FAIL() << "a closed port answered";
  } catch (const http::TransportError& e) {
    // rfind from position 0 returns 0 only when the text starts with this prefix; the system's
    // reason after it is left open.
    EXPECT_EQ(std::string(e.what()).rfind("GET " + address + " failed: ", 0), 0u) << e.what();
  }
}

}  // namespace
