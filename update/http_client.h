// A small synchronous HTTP(S) client for the update check, on libcurl: one call sends one
// request and places the reply body in the caller's buffer.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace zepho7::update {

// The reply text of a request that never reached a server.
inline constexpr std::string_view kNoLinkServer = "NO_LINK_SERVER";

// Last-error values that are not libcurl's: an empty URL, an unknown method, and a request
// cancelled through its stop token. libcurl's own failures are stored as their CURLcode.
inline constexpr int kErrorEmptyUrl = 3;
inline constexpr int kErrorUnknownMethod = 87;
inline constexpr int kErrorCancelled = 1223;

// An extra CA file trusted besides the system's store (PEM), for servers signed by a private CA.
inline constexpr const char* kCaFileVariable = "ZEPHO7_UPDATE_CA_FILE";

struct HttpSettings {
    std::string user_agent = "WinHTTP Client/1.0";  // what the update service has always seen
    int connect_timeout_ms = 60000;
    // The transfer ends when no byte moves either way for this long (sending or receiving).
    int stall_timeout_ms = 30000;
    int max_redirects = 5;
    // Empty: read kCaFileVariable when the client is made.
    std::string extra_ca_file;
};

// Call once at program start, before any thread makes a request (also done by the first
// client made).
void InitHttpGlobal();

class HttpClient {
  public:
    explicit HttpClient(HttpSettings settings = {});

    // Sends one request. `method` is "GET" or "POST" in any case; `url` an absolute http or
    // https URL. Returns the number of reply bytes placed in `reply` (cut at its size; a full
    // buffer has no terminating zero), -1 before any traffic for an empty URL or another method,
    // and 0 with "NO_LINK_SERVER" placed in `reply` when the request was never sent. No status
    // check: an error page's body is returned as any other. A stop request through `stop`
    // ends the transfer at once. Not for use by two threads at a time.
    int64_t Request(std::string_view method, std::string_view url, std::span<const char> body,
                    std::span<char> reply, std::stop_token stop = {});

    // 0 after a complete transfer (also one cut at the buffer's size), else why the last
    // request failed: kErrorEmptyUrl, kErrorUnknownMethod, kErrorCancelled or a CURLcode.
    int LastError() const { return last_error_; }
    // The reason in words ("" after success), e.g. libcurl's certificate message.
    const std::string& LastErrorText() const { return last_error_text_; }
    // Whether the last request reached a server (its request went out).
    bool LastRequestSent() const { return last_sent_; }

    const HttpSettings& Settings() const { return settings_; }

  private:
    void Fail(int code, std::string text);

    HttpSettings settings_;
    int last_error_ = 0;
    std::string last_error_text_;
    bool last_sent_ = false;
};

}  // namespace zepho7::update
