// The HTTP client against a real local server (plain, TLS with a test CA, faulty servers and
// an HTTP proxy), with short time-outs.
#include "update/http_client.h"

#include <json/value.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "storage/json_file.h"
#include "tests/update/local_server.h"

namespace zepho7::update {
namespace {

namespace fs = std::filesystem;
using testing::LocalUpdateServer;

// One local server serves the whole suite. It is started in a temporary folder with certificates
// under certs, and the folder is removed after the last test.
class HttpClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zepho7-http-test-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; the result is copied into a path before pattern
        // goes out of scope.
        folder_ = mkdtemp(pattern);
        server_ = std::make_unique<LocalUpdateServer>(folder_ / "certs", "/dev/null");
    }
    static void TearDownTestSuite() {
        server_.reset();
        fs::remove_all(folder_);
    }
    // Each test first checks that the shared server is still up.
    void SetUp() override { ASSERT_TRUE(server_->Running()); }

    // Short time-outs keep fault cases fast. With false, the extra CA setting names a file that
    // does not exist, so the test CA is not among the trusted roots.
    static HttpSettings Quick(bool trust_test_ca = true) {
        HttpSettings settings;
        settings.connect_timeout_ms = 2000;
        settings.stall_timeout_ms = 500;
        settings.extra_ca_file =
            trust_test_ca ? (folder_ / "certs" / "ca.pem").string() : "/nonexistent-but-set";
        return settings;
    }

    struct Result {
        int64_t placed = 0;
        std::string text;
    };
    static Result Post(HttpClient& client, const std::string& url, std::string_view body = "x",
                       size_t capacity = 102400) {
        // The zero-filled buffer means a reply that wrote nothing gives empty text.
        std::vector<char> reply(capacity, '\0');
        Result r;
        r.placed = client.Request("POST", url, std::span(body.data(), body.size()), reply);
        // A positive count takes exactly that many bytes. Otherwise the first 14 bytes, which is
        // the length of NO_LINK_SERVER, are read as a C string, so a marker written on failure is
        // picked up.
        r.text.assign(reply.data(), r.placed > 0 ? size_t(r.placed) : ::strnlen(reply.data(), 14));
        return r;
    }

    static inline fs::path folder_;
    static inline std::unique_ptr<LocalUpdateServer> server_;
};

TEST_F(HttpClientTest, BadArgumentsFailBeforeAnyTraffic) {
    HttpClient client(Quick());
    std::vector<char> reply(64, '\0');
    // PUT is not an accepted method: -1, and the buffer is never written.
    EXPECT_EQ(client.Request("PUT", server_->Url("plain", "echo/"), {}, reply), -1);
    EXPECT_EQ(client.LastError(), kErrorUnknownMethod);
    EXPECT_EQ(client.Request("POST", "", {}, reply), -1);
    EXPECT_EQ(client.LastError(), kErrorEmptyUrl);
    EXPECT_EQ(reply[0], '\0');
    // The method name is matched without regard to case, and a success sets LastError back to 0.
    EXPECT_GT(client.Request("gEt", server_->Url("plain", "echo/"), {}, reply), 0);
    EXPECT_EQ(client.LastError(), 0);
}

// What the server received: the request line, the headers as sent, the body bytes.
TEST_F(HttpClientTest, PostSendsExactlyTheServiceHeadersAndBody) {
    HttpClient client(Quick());
    // The NUL at index 10 shows the body is sent by its length, not as a C string.
    std::string body(4000, 'a');  // large enough that libcurl would add "Expect: 100-continue"
    body[10] = '\0';
    for (const char* listener : {"plain", "tls"}) {
        SCOPED_TRACE(listener);
        const Result r = Post(client, server_->Url(listener, "echo/api/updates"), body);
        ASSERT_GT(r.placed, 0) << client.LastErrorText();
        // The echo path answers with JSON: the request line, the headers as name and value pairs,
        // and the body as an array of byte values.
        const Json::Value seen = storage::ParseJson(r.text);
        EXPECT_EQ(seen["line"].asString(), "POST /echo/api/updates HTTP/1.1");
        std::map<std::string, std::string> headers;
        for (const Json::Value& h : seen["headers"])
            headers[h[0].asString()] = h[1].asString();
        EXPECT_EQ(headers["Content-Length"], "4000");
        EXPECT_EQ(headers["Content-Type"], "application/x-www-form-urlencoded");
        EXPECT_EQ(headers["Accept"], "application/prs.Kelvo.v1+json");
        EXPECT_EQ(headers["User-Agent"], "WinHTTP Client/1.0");
        EXPECT_EQ(headers.count("Expect"), 0u);
        ASSERT_EQ(seen["body"].size(), 4000u);
        EXPECT_EQ(seen["body"][10].asInt(), 0);
        EXPECT_EQ(seen["body"][3999].asInt(), 'a');
    }
}

TEST_F(HttpClientTest, NothingListeningGivesNoLinkServer) {
    // A port that was free a moment ago.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);

    HttpClient client(Quick());
    const Result r = Post(
        client, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/updates");
    EXPECT_EQ(r.placed, 0);
    EXPECT_EQ(r.text, "NO_LINK_SERVER");
    EXPECT_EQ(client.LastError(), 7);  // CURLE_COULDNT_CONNECT
    // No connection was made, so no request counts as sent.
    EXPECT_FALSE(client.LastRequestSent());
}

// Every fault ends within the short time-outs with a clear last error.
TEST_F(HttpClientTest, FaultyServersEndCleanly) {
    struct Case {
        const char* listener;
        const char* path;
        int64_t placed;  // -2: any positive count
        int error;
        const char* text;  // reply text (prefix), or what the error text contains
    };
    // Error numbers are libcurl codes: 28 timed out, 18 partial transfer, 47 too many redirects, 1
    // unsupported protocol, 60 peer certificate rejected. Replies of 404 and 500 are not errors;
    // their bodies are returned. A redirect to echo is followed with POST kept, and redirects to
    // another scheme are refused.
    const Case cases[] = {
        {"plain", "hang/api/updates", 0, 28, "no data moved"},
        {"plain", "stall/api/updates", 10, 28, "no data moved"},
        {"plain", "midbody/api/updates", 10, 18, "{\"name\": \""},
        {"plain", "404/api/updates", -2, 0, "<html><body><h1>Error 404"},
        {"plain", "500/api/updates", -2, 0, "<html><body><h1>Error 500"},
        {"plain", "loop/api/updates", 0, 47, "Maximum"},
        {"plain", "toftp/api/updates", 0, 1, "ftp"},
        {"tls", "tohttp/api/updates", 0, 1, "http"},
        {"plain", "redirect/api/updates", -2, 0, "{\"line\": \"POST /echo/"},
        {"expired", "echo/", 0, 60, "NO_LINK_SERVER"},
        {"wronghost", "echo/", 0, 60, "NO_LINK_SERVER"},
        {"untrusted", "echo/", 0, 60, "NO_LINK_SERVER"},
    };
    HttpClient client(Quick());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listener) + " " + c.path);
        const auto start = std::chrono::steady_clock::now();
        const Result r = Post(client, server_->Url(c.listener, c.path));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (c.placed == -2)
            EXPECT_GT(r.placed, 0);
        else
            EXPECT_EQ(r.placed, c.placed);
        EXPECT_EQ(client.LastError(), c.error) << client.LastErrorText();
        // The expected text may begin the reply or appear anywhere in the error text.
        const bool in_reply = r.text.rfind(c.text, 0) == 0;
        const bool in_error = client.LastErrorText().find(c.text) != std::string::npos;
        EXPECT_TRUE(in_reply || in_error) << r.text << " / " << client.LastErrorText();
    }
}

TEST_F(HttpClientTest, CertificatesAreCheckedAndTheReasonTold) {
    HttpClient trusting(Quick());
    EXPECT_GT(Post(trusting, server_->Url("tls", "echo/")).placed, 0);
    HttpClient system_store_only(Quick(false));
    const Result r = Post(system_store_only, server_->Url("tls", "echo/"));
    EXPECT_EQ(r.text, "NO_LINK_SERVER");
    EXPECT_NE(system_store_only.LastError(), 0);

    // For each rejected certificate, the error text names its cause.
    const std::pair<const char*, const char*> reasons[] = {
        {"expired", "expired"}, {"wronghost", "127.0.0.1"}, {"untrusted", "issuer"}};
    for (const auto& [listener, reason] : reasons) {
        Post(trusting, server_->Url(listener, "echo/"));
        EXPECT_NE(trusting.LastErrorText().find(reason), std::string::npos)
            << listener << ": " << trusting.LastErrorText();
    }
}

TEST_F(HttpClientTest, LongReplyIsCutAtTheBufferSize) {
    HttpClient client(Quick());
    // The server's reply is larger than the buffer, so exactly capacity bytes are placed, with no
    // error.
    const Result r = Post(client, server_->Url("plain", "big/"), "x", 102400);
    EXPECT_EQ(r.placed, 102400);
    EXPECT_EQ(client.LastError(), 0);
    EXPECT_EQ(r.text.find_first_not_of('x'), std::string::npos);
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentAndItsBypass) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server_->Port("proxy"));
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("no_proxy", "localhost", 1);
    HttpClient client(Quick());
    const Result proxied = Post(client, "http://updates.example.invalid/api/updates");
    EXPECT_EQ(proxied.text, "via proxy: POST http://updates.example.invalid/api/updates HTTP/1.1");
    EXPECT_EQ(Post(client, server_->Url("plain", "echo/")).text.rfind("via proxy", 0), 0u);

    // The same client now goes direct, so the environment is read for each request, not once at
    // construction.
    setenv("no_proxy", "127.0.0.1", 1);
    const Result direct = Post(client, server_->Url("plain", "echo/"));
    EXPECT_EQ(direct.text.rfind("{\"line\": \"POST /echo/", 0), 0u) << direct.text;
    // Cleared so later tests are not sent through the proxy.
    unsetenv("http_proxy");
    unsetenv("no_proxy");
}

TEST_F(HttpClientTest, StopEndsARequestAtOnce) {
    HttpSettings settings = Quick();
    // A 30 second stall limit leaves the stop token as the only thing that can end this request
    // quickly.
    settings.stall_timeout_ms = 30000;
    HttpClient client(settings);
    std::stop_source stop;
    std::vector<char> reply(64, '\0');
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // The hang path never replies. Stopping after 200 ms ends the request with nothing placed and
    // kErrorCancelled.
    const int64_t placed =
        client.Request("POST", server_->Url("plain", "hang/"), {}, reply, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(client.LastError(), kErrorCancelled);
    EXPECT_LT(took, std::chrono::seconds(5));  // far below the 30 s stall limit
}

}  // namespace
}  // namespace zepho7::update
