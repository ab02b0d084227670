/*
 * Sends one GET or POST through libcurl and copies the reply body into a buffer the caller owns.
 * Request runs an easy handle inside its own multi handle so it can wait in short polls, check a
 * stop token between rounds and end a transfer that stops moving. WriteReply fills the buffer
 * through a ReplySink. Each call resets the client's last-error state and leaves its outcome there
 * for LastError, LastErrorText and LastRequestSent.
 */
#include "update/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/trace.h"
#include "storage/json_file.h"

namespace zepho7::update {

using storage::EqualsIgnoreCase;

namespace {

// Where the reply goes; a reply longer than the buffer is cut and the transfer stopped.
struct ReplySink {
    std::span<char> buffer;
    size_t placed = 0;
    bool cut = false;
};

// libcurl's write callback copies what still fits and reports fewer bytes than offered once the
// buffer is full, which makes libcurl end the transfer with CURLE_WRITE_ERROR. Example: a 10-byte
// buffer already holds 8 and a 5-byte chunk arrives. The callback places 2 bytes, sets cut and
// returns 0, and Request counts that write error as a complete reply.
size_t WriteReply(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const size_t bytes = size * count;
    const size_t room = sink->buffer.size() - sink->placed;
    const size_t taken = std::min(bytes, room);
    std::memcpy(sink->buffer.data() + sink->placed, data, taken);
    sink->placed += taken;
    if (taken < bytes) {
        sink->cut = true;
        return 0;  // ends the transfer: nothing more would be kept
    }
    return bytes;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Gives 0 when libcurl cannot supply the figure, because value starts at 0.
curl_off_t InfoOff(CURL* easy, CURLINFO what) {
    curl_off_t value = 0;
    curl_easy_getinfo(easy, what, &value);
    return value;
}

long InfoLong(CURL* easy, CURLINFO what) {
    long value = 0;
    curl_easy_getinfo(easy, what, &value);
    return value;
}

}  // namespace

void InitHttpGlobal() {
    static std::once_flag once;
    // call_once lets any number of clients, on any thread, start libcurl's global set-up while it
    // still runs only once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {
    InitHttpGlobal();
    // An extra_ca_file given in the settings wins; the environment variable is read only when none
    // was given, and an empty variable is ignored.
    if (settings_.extra_ca_file.empty()) {
        if (const char* ca = std::getenv(kCaFileVariable); ca && *ca)
            settings_.extra_ca_file = ca;
    }
}

void HttpClient::Fail(int code, std::string text) {
    last_error_ = code;
    last_error_text_ = std::move(text);
}

int64_t HttpClient::Request(std::string_view method, std::string_view url,
                            std::span<const char> body, std::span<char> reply,
                            std::stop_token stop) {
    // Reset first, so what the getters report afterwards describes only this request, including
    // the early returns below.
    last_error_ = 0;
    last_error_text_.clear();
    last_sent_ = false;
    if (url.empty()) {
        Fail(kErrorEmptyUrl, "empty URL");
        return -1;
    }
    const bool post = EqualsIgnoreCase(method, "POST");
    if (!post && !EqualsIgnoreCase(method, "GET")) {
        Fail(kErrorUnknownMethod, "unknown method " + std::string(method));
        return -1;
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        Fail(CURLE_FAILED_INIT, "libcurl could not be set up");
        return -1;
    }
    CURL* e = easy.get();
    const std::string url_text(url);
    char error_text[CURL_ERROR_SIZE] = {};
    ReplySink sink{reply};

    curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(settings_.connect_timeout_ms));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteReply);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    // Only the web's two schemes, and a redirect never leaves https for plain http.
    const bool secure = url.size() >= 6 && EqualsIgnoreCase(url.substr(0, 6), "https:");
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(settings_.max_redirects));
    // A redirected request stays what it was: its own Content-Length header would otherwise
    // announce a body the GET that libcurl turns it into never sends.
    curl_easy_setopt(e, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
    // Certificates are always checked; a private CA is added to the system's store, not put in
    // its place.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.extra_ca_file.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, settings_.extra_ca_file.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
    }

    // The service expects exactly these headers; libcurl's "Expect: 100-continue" is dropped.
    const std::string length_header = "Content-Length: " + std::to_string(body.size());
    curl_slist* raw_headers = nullptr;
    for (const char* header :
         {length_header.c_str(), "Content-Type: application/x-www-form-urlencoded",
          "Accept:application/prs.Kelvo.v1+json", "Expect:"})
        raw_headers = curl_slist_append(raw_headers, header);
    std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    // POSTFIELDS always gets a valid pointer (an empty string when there is no body), and the size
    // is passed separately, so trailing zero bytes in the body go out too.
    const char* body_bytes = body.empty() ? "" : body.data();
    // A GET with a body is set up as a POST whose method word is replaced by GET, so the body is
    // still sent; a GET without a body uses plain HTTPGET.
    if (post || !body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_bytes);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        if (!post)
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }

    curl_multi_add_handle(multi.get(), e);
    // A stop request wakes the wait below at once.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });

    using Clock = std::chrono::steady_clock;
    const auto stall_limit = std::chrono::milliseconds(settings_.stall_timeout_ms);
    curl_off_t last_progress = -1;
    Clock::time_point last_move = Clock::now();
    bool cancelled = false;
    bool stalled = false;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            std::snprintf(error_text, sizeof error_text, "%s", curl_multi_strerror(mc));
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        // If running drops to 0 without a DONE message, done stays false and the result becomes
        // CURLE_GOT_NOTHING after the loop.
        if (done || running == 0)
            break;
        // This is checked only after the round's messages were read, so a transfer that finished
        // in the same round counts as finished, not cancelled.
        if (stop.stop_requested()) {
            cancelled = true;
            break;
        }
        // The connect time-out covers the connection and TLS set-up; after that the transfer
        // may not stand still for longer than the stall limit.
        const auto now = Clock::now();
        int wait_ms = 1000;
        // A non-zero pre-transfer time means connection and TLS set-up are over. Until then each
        // wait is a plain second and libcurl's connect time-out governs.
        if (InfoOff(e, CURLINFO_PRETRANSFER_TIME_T) > 0) {
            // Header bytes count as movement, so a server that is still sending headers is not
            // taken for a stalled one.
            const curl_off_t progress = InfoOff(e, CURLINFO_SIZE_UPLOAD_T) +
                                        InfoOff(e, CURLINFO_SIZE_DOWNLOAD_T) +
                                        InfoLong(e, CURLINFO_HEADER_SIZE);
            if (progress != last_progress) {
                last_progress = progress;
                last_move = now;
            } else if (now - last_move >= stall_limit) {
                stalled = true;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                last_move + stall_limit - now);
            // Waits until just past the moment the stall limit would be reached, kept within 1 to
            // 1000 ms. With a 30000 ms limit and the last movement 29500 ms ago, left is 500 and
            // the wait is 501 ms.
            wait_ms = int(std::clamp<int64_t>(left.count() + 1, 1, 1000));
        }
        curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    if (!done && !cancelled && !stalled && result == CURLE_OK)
        result = CURLE_GOT_NOTHING;  // the transfer ended without telling how
    // Read while the easy handle is still attached; any request bytes sent mean a server was
    // reached.
    last_sent_ = InfoLong(e, CURLINFO_REQUEST_SIZE) > 0;
    curl_multi_remove_handle(multi.get(), e);

    if (cancelled) {
        Fail(kErrorCancelled, "cancelled");
    } else if (stalled) {
        Fail(CURLE_OPERATION_TIMEDOUT,
             "no data moved for " + std::to_string(settings_.stall_timeout_ms) + " ms");
    } else if (result == CURLE_WRITE_ERROR && sink.cut) {
        // Cut at the buffer's size, as asked: a complete result.
    } else if (result != CURLE_OK) {
        Fail(int(result), error_text[0] ? error_text : curl_easy_strerror(result));
    }
    if (last_error_ != 0)
        Z7_TRACE("HTTP %s %s failed (%d): %s", post ? "POST" : "GET", url_text.c_str(), last_error_,
                 last_error_text_.c_str());
    // The marker text is written only for a failure that sent nothing and was not cancelled. It is
    // cut to the buffer's size and 0 is returned. Every other failure returns the bytes placed so
    // far, with the error kept for LastError.
    if (last_error_ != 0 && !cancelled && !last_sent_) {
        const size_t n = std::min(reply.size(), kNoLinkServer.size());
        std::memcpy(reply.data(), kNoLinkServer.data(), n);
        return 0;
    }
    return int64_t(sink.placed);
}

}  // namespace zepho7::update
