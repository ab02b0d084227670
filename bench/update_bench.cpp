// update_bench [--runs N]: the update check against the local test server, printed beside the
// goals: one POST with the client against a bare libcurl handle (HTTP and HTTPS), the settings
// window from shown to its final status with four targets, the UI thread's longest stall during
// a check (a 5 ms timer's lateness; also while the server stalls), closing during a stalled
// request, and the peak memory a 10 MB answer adds. Runs on Qt's offscreen platform.
#include <curl/curl.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "appearance/set_wnd.h"
#include "tests/update/local_server.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"
#include "update/http_client.h"
#include "update/update_check.h"

namespace {

namespace fs = std::filesystem;
using namespace zepho7;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy so sorting leaves the caller's samples alone. For an even count the upper middle is
// taken: {1, 2, 3, 4} gives 3. Empty gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Report(const char* what, double value, const char* unit, double goal) {
    std::printf("%-58s %8.2f %-3s goal <= %6.2f %s  %s\n", what, value, unit, goal, unit,
                value <= goal ? "ok" : "MISSED");
}

// libcurl write callback: returning size * count tells libcurl every byte was taken, so the answer
// is dropped without aborting the transfer.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The same request with a bare libcurl handle: the reference the client is held to.
double BareCurlMs(const std::string& url, const std::string& body, const std::string& ca) {
    // The clock starts before curl_easy_init, so creating, configuring and freeing a fresh handle
    // are inside each bare sample.
    const auto start = Clock::now();
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    headers =
        curl_slist_append(headers, ("Content-Length: " + std::to_string(body.size())).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Accept:application/prs.Kelvo.v1+json");
    // An empty Expect header stops libcurl from sending Expect: 100-continue and waiting on the
    // server before the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps libcurl from using signals for its time-outs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    // CAINFO is the local server's CA, so the HTTPS run verifies against it; CAPATH keeps the
    // system directory as well.
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return Ms(Clock::now() - start);
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark in kilobytes on Linux: it never falls, so a difference of two
    // readings is how far the peak rose.
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 100;
    // Stops one short of the end so --runs always has a value; atoi gives 0 for a non-number, and
    // anything below 5 becomes 5.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(5, std::atoi(argv[i + 1]));
    }
    // Set before QApplication is constructed, which is when the platform is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ZEPHO7_NO_BROWSER", "1");
    char pattern[] = "/tmp/zepho7-update-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    // The cache lives inside the new temporary folder, so it starts empty and is removed with the
    // folder.
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((folder / "cache").string()));
    // Canned replies the local server gives, keyed by the app_key a request carries.
    std::ofstream(folder / "replies.json") << R"({
      "Zepho7_1_ZM-223C_mouse_1": {"name": "fw.bin", "version": "0104"},
      "Zepho7_1_ZK-0000_keyboard_1": {"name": "kb.bin", "version": "0200"},
      "Zepho7_2_ZP-1004_mousepad_1": {"name": "mp.bin", "version": "0003"},
      "Zepho7_0_Zepho7-App_application_1": {"name": "app.run", "version": "104"}})";
    auto server =
        std::make_unique<testing::LocalUpdateServer>(folder / "certs", folder / "replies.json");
    if (!server->Running()) {
        std::fprintf(stderr, "update_bench: the local server did not start\n");
        return 1;
    }
    const std::string ca = (folder / "certs" / "ca.pem").string();
    update::HttpSettings settings;
    settings.extra_ca_file = ca;
    update::HttpClient client(settings);
    const std::string body = "app_key=Zepho7_1_ZM-223C_mouse_1&version=105";
    // One reply buffer of the client's full capacity, reused by every request.
    std::vector<char> reply(update::kReplyCapacity);

    std::printf("update_bench: %d runs each, medians unless said\n", runs);
    for (const char* listener : {"plain", "tls"}) {
        const std::string url = server->Url(listener, "svc/api/updates");
        std::vector<double> ours, bare;
        for (int i = 0; i < runs; ++i) {
            // Interleaved, so both see the same server and machine load.
            const auto start = Clock::now();
            client.Request("POST", url, std::span(body.data(), body.size()), reply);
            ours.push_back(Ms(Clock::now() - start));
            bare.push_back(BareCurlMs(url, body, ca));
        }
        // A ratio of medians, not a median of per-run ratios.
        const double ratio = Median(ours) / Median(bare);
        std::printf("  %s POST: client %.2f ms, bare libcurl %.2f ms\n", listener, Median(ours),
                    Median(bare));
        Report(listener == std::string("plain") ? "one POST, client / bare libcurl (HTTP)"
                                                : "one POST, client / bare libcurl (HTTPS)",
               ratio, "x", listener == std::string("plain") ? 1.1 : 1.2);
    }

    QApplication app(argc, argv);
    ui::Skin skin(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
    ui::ControlFactory factory;
    ui::Language language(skin);
    language.SetLanguage(QStringLiteral("lan_en"));
    // Builds a fresh settings window whose base URL is the plain listener plus the given service
    // path, so each phase picks how the server behaves.
    const auto make = [&](const std::string& service) {
        appearance::CSetWnd::Setup setup;
        setup.targets = update::UpdateTargets({0x0102, 0x0102, 0x0102});
        setup.user_folder = folder / "user";
        setup.base_url = server->Url("plain", service);
        auto w = std::make_unique<appearance::CSetWnd>(skin, factory, &language, nullptr,
                                                       std::move(setup));
        w->Prepare(96);
        return w;
    };
    // A 5 ms timer's lateness: the UI thread's longest stall while it runs.
    double worst_late = 0;
    Clock::time_point due;
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    // Each tick records how far past its due time it fired and sets the next due time 5 ms on: a
    // tick at 17 ms that was due at 10 ms records 7 ms.
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        worst_late = std::max(worst_late, Ms(now - due));
        due = now + std::chrono::milliseconds(5);
    });

    std::vector<double> to_final;
    double stall_checking = 0;
    // At least five windows, otherwise a tenth of the runs: 100 runs give 10.
    for (int i = 0; i < std::max(5, runs / 10); ++i) {
        auto w = make("svc/api/");
        const auto start = Clock::now();
        w->Open({});
        // The lateness counts once the window is up (its first paint is the showing's cost,
        // counted above): the check runs meanwhile.
        QApplication::processEvents();
        // Reset after the first processEvents, so the first paint's stall is left out.
        worst_late = 0;
        due = Clock::now() + std::chrono::milliseconds(5);
        meter.start(5);
        // qWaitFor keeps the event loop running, so the meter still fires, until the status leaves
        // kChecking or 5000 ms pass; a time-out is not flagged and its elapsed time still enters
        // to_final.
        static_cast<void>(QTest::qWaitFor(
            [&] { return w->WindowStatus() != appearance::CSetWnd::kChecking; }, 5000));
        to_final.push_back(Ms(Clock::now() - start));
        meter.stop();
        stall_checking = std::max(stall_checking, worst_late);
        w->CloseWindow();
    }
    Report("settings shown -> final status, 4 targets (median)", Median(to_final), "ms", 150);
    Report("settings shown -> final status, 4 targets (worst)",
           *std::max_element(to_final.begin(), to_final.end()), "ms", 150);
    Report("UI thread's longest stall during a check", stall_checking, "ms", 10);

    double stall_hanging = 0;
    std::vector<double> close_times;
    for (int i = 0; i < 5; ++i) {
        // This service path makes the check hang, so the meter measures the UI thread while a
        // request is stuck.
        auto w = make("hang/api/");
        w->Open({});
        QApplication::processEvents();
        worst_late = 0;
        due = Clock::now() + std::chrono::milliseconds(5);
        meter.start(5);
        QTest::qWait(300);  // the server accepted and says nothing
        meter.stop();
        stall_hanging = std::max(stall_hanging, worst_late);
        const auto start = Clock::now();
        w->CloseWindow();  // returns once the check thread has ended
        close_times.push_back(Ms(Clock::now() - start));
        // Only printed; it does not change the close-time figure reported below.
        if (w->Checking())
            std::printf("  close %d: the thread had not ended\n", i);
    }
    Report("UI thread's longest stall while the server stalls", stall_hanging, "ms", 10);
    Report("close during a stalled request -> closed, thread ended",
           *std::max_element(close_times.begin(), close_times.end()), "ms", 100);

    // Peak memory: warm up with one ordinary query, then a 10 MB answer.
    devices::UpdateQueryEntry row = devices::kUpdateQueries[0];
    row.version = 0x0102;
    update::QueryUpdate(client, server->Url("plain", "svc/api/"), row);
    const long before = PeakRssKb();
    update::QueryUpdate(client, server->Url("plain", "big/api/"), row);
    const long after = PeakRssKb();
    // Kilobytes to megabytes: a rise of 1536 KB prints 1.50 MB and misses the 1.0 goal.
    Report("peak resident memory added by a 10 MB answer", (after - before) / 1024.0, "MB", 1.0);

    // The server is stopped before its folder, certificates included, is deleted.
    server.reset();
    fs::remove_all(folder);
    return 0;
}
