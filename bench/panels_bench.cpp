// The device page's panels measured in the real window: the window on its own Xvfb (through
// xcb), the simulated mouse in a separate zepho7-sim process whose time-stamped watch of a
// memory region tells when the bytes changed, clicks by XTest. Prints each figure beside its
// goal:
// - click -> device bytes for each row of kClickRows (median, p95, and the split: X server to
//   the handler, profile save, device write);
// - the process's CPU share with the lighting panel shown and a colour-cycling effect, the same
//   with the window hidden, and with the palette window open over it;
// - a 2 s palette drag at 60 events/s: the longest UI stall, and when the final colour reached
//   the simulator after the release;
// - the macro panel with a 4000-row macro (load, save, memory), a key press (XTest) while
//   recording to its row in the action list, and "key_butt_prosave" with three macros on the keys
//   (click to key table bytes).
// Usage: panels_bench SIM_PROGRAM [CLICKS]
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/control_registry.h"
#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "appearance/color_select_wnd.h"
#include "base/trace.h"
#include "devices/mouse_device.h"
#include "panels/keyset_panel.h"
#include "panels/light_panel.h"
#include "panels/macro_panel.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

// X11 last: it defines macros that clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zepho7;

// One click measurement: a control clicked in turn with `other` (so the bytes change every
// time), the memory region whose change it makes, and the tab that shows the control.
struct ClickRow {
    const char* control;
    const char* other;
    const char* region;  // as zepho7-sim names it, with address and length
    const char* tab;
};
constexpr ClickRow kClickRows[] = {
    {"color_option_2", "color_option_5", "light 0 16", "mouse_device_seting_option_0"},
    {"polling_rate_option_1", "polling_rate_option_2", "light 11 1",
     "mouse_device_seting_option_1"},
};

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

class Child {
  public:
    explicit Child(std::vector<std::string> args, int fd3 = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (fd3 >= 0)
                ::dup2(fd3, 3);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

// `zepho7-sim --send "watch mouse REGION"`: each change as (time, bytes).
class Watch {
  public:
    Watch(const std::string& sim, const std::string& dir, const std::string& region) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            const std::string command = "watch mouse " + region;
            ::execl(sim.c_str(), sim.c_str(), "--dir", dir.c_str(), "--send", command.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
        reader_ = std::thread([this] {
            char buffer[512];
            while (out_ != nullptr && std::fgets(buffer, sizeof buffer, out_) != nullptr) {
                double t = 0;
                if (std::sscanf(buffer, "%lf", &t) != 1)
                    continue;
                const char* colon = std::strstr(buffer, ": ");
                std::lock_guard lock(mutex_);
                lines_.push_back({t, colon != nullptr ? std::string(colon + 2) : ""});
            }
        });
    }
    ~Watch() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();  // the tool is gone: its output ends
        if (out_ != nullptr)
            std::fclose(out_);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // The first change after `after`, waiting up to `timeout_s`; negative when none came.
    std::pair<double, std::string> ChangeAfter(double after, double timeout_s) {
        const double end = Now() + timeout_s;
        while (Now() < end) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& l : lines_) {
                    if (l.first > after)
                        return l;
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return {-1, ""};
    }
    std::pair<double, std::string> Last() {
        std::lock_guard lock(mutex_);
        return lines_.empty() ? std::pair<double, std::string>{-1, ""} : lines_.back();
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::pair<double, std::string>> lines_;
};

Display* g_x = nullptr;

void XMoveTo(const QWidget* control, QPoint offset) {
    const QPoint at = control->mapToGlobal(control->rect().center() + offset);
    XTestFakeMotionEvent(g_x, -1, at.x(), at.y(), 0);
}

void XClick(const QWidget* control) {
    XMoveTo(control, {});
    XTestFakeButtonEvent(g_x, 1, True, 0);
    XTestFakeButtonEvent(g_x, 1, False, 0);
    XFlush(g_x);
}

// Resident set size of this process in MB.
double ResidentMb() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(f, "%ld %ld", &size, &pages) != 2)
            pages = 0;
        std::fclose(f);
    }
    return static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1)))];
}

// The handler's trace line: "... queued A us, saved B us, written C us (...)".
bool SplitOf(const trace::Capture& capture, double& saved_ms, double& written_ms) {
    const auto lines = capture.Lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        long long queued = 0, saved = 0, written = 0;
        const size_t at = it->find("queued ");
        if (at != std::string::npos &&
            std::sscanf(it->c_str() + at, "queued %lld us, saved %lld us, written %lld us", &queued,
                        &saved, &written) == 3) {
            saved_ms = static_cast<double>(saved) / 1000.0;
            written_ms = static_cast<double>(written) / 1000.0;
            return true;
        }
    }
    return false;
}

// Notes when a mouse release reaches the widget it was aimed at.
class ReleaseStamp : public QObject {
  public:
    double at = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && at == 0)
            at = Now();
        return QObject::eventFilter(watched, event);
    }
};

int Run(const std::string& sim, int clicks) {
    // The handler's trace lines give the split.
    trace::SetEnabled(true);
    QTemporaryDir folder;
    const std::string dir = folder.path().toStdString() + "/sim";
    Child simulator({sim, "--dir", dir, "--no-stdin"});
    for (int i = 0; i < 250 && !std::filesystem::exists(dir + "/control"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::setenv("ZEPHO7_SIM_DIR", dir.c_str(), 1);
    ui::Skin skin(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
    ui::ControlFactory factory;
    app::RegisterControls(factory);
    ui::Language language(skin);
    const storage::DataFolders folders(ZEPHO7_SOURCE_DIR "/DefaultData",
                                       folder.path().toStdString() + "/data");
    app::CMainWnd window(skin, factory, language, {folders, QString(), devices::ScanOptions{}});
    if (!window.CreateMain())
        return 1;
    auto* mouse = dynamic_cast<devices::CNerioMouseDevice*>(
        window.Arrival()->Pages(devices::PageList::kMouse).front());
    auto* view = dynamic_cast<app::DevicePageView*>(mouse->View());
    // The keyboard's page repeats the mouse page's control names: the mouse page's come first.
    const auto find = [&window, view](const QString& name) {
        QWidget* on_page = ui::Window::FindControl(view->Page(), name);
        return on_page != nullptr ? on_page : window.FindControl(name);
    };
    trace::Capture read;
    // Plugged once the window is up, as a user plugs it.
    static_cast<void>(
        std::system((sim + " --dir " + dir + " --send \"plug mouse\" >/dev/null").c_str()));
    if (!QTest::qWaitFor(
            [&] {
                return window.FirstPassDone() && window.EntryOf(*mouse)->IsAttached() &&
                       read.Contains("active DPI stage") && mouse->Worker().Idle();
            },
            10000)) {
        std::fprintf(stderr, "panels_bench: the mouse did not arrive\n");
        return 1;
    }
    static_cast<void>(QTest::qWaitForWindowExposed(&window));
    XClick(find(QStringLiteral("deng_Op_tab")));
    QTest::qWait(300);
    panels::CLightControlUI* panel = view->LightPanel();
    // Steady: the colour shows in the bytes.
    auto* effects = qobject_cast<QComboBox*>(find(QStringLiteral("light_combo_modeSelect")));
    effects->setCurrentIndex(3);
    emit effects->activated(3);
    QTest::qWait(300);

    std::printf("Click -> device bytes (%d clicks each, goal: median <= 25 ms, p95 <= 50 ms)\n",
                clicks);
    for (const ClickRow& row : kClickRows) {
        if (QWidget* tab = find(QString::fromLatin1(row.tab)))
            XClick(tab);
        Watch watch(sim, dir, row.region);
        QTest::qWait(300);
        std::vector<double> total, to_handler, saved, written;
        for (int i = 0; i < clicks; ++i) {
            QWidget* control = find(QString::fromLatin1(i % 2 ? row.other : row.control));
            if (control == nullptr) {
                std::printf("  %-24s (no such control on this page)\n", row.control);
                break;
            }
            ReleaseStamp stamp;
            control->installEventFilter(&stamp);
            trace::Capture capture;
            const double start = Now();
            XClick(control);
            const auto change = watch.ChangeAfter(start, 2.0);
            control->removeEventFilter(&stamp);
            if (change.first < 0)
                continue;
            total.push_back((change.first - start) * 1000);
            if (stamp.at > 0)
                to_handler.push_back((stamp.at - start) * 1000);
            // The handler's trace line comes once the write returned.
            QTest::qWait(30);
            double s = 0, w = 0;
            if (SplitOf(capture, s, w)) {
                saved.push_back(s);
                written.push_back(w);
            }
        }
        std::printf(
            "  %-24s median %6.2f ms  p95 %6.2f ms   split (median): X->handler %.2f ms, "
            "profile save %.2f ms, device write %.2f ms  [goal 25 / 50 ms]\n",
            row.control, Percentile(total, 0.5), Percentile(total, 0.95),
            Percentile(to_handler, 0.5), Percentile(saved, 0.5), Percentile(written, 0.5));
    }

    // The macro panel with a 4000-row macro: loading it into the list, saving it, the memory.
    {
        XClick(find(QStringLiteral("macro_Op_tab")));
        QTest::qWait(300);
        panels::CMacroControlUI* macros = view->MacroPanel();
        const std::string added = macros->AddMacro();
        for (int i = 0; i < storage::kMaxMacroRows / 2; ++i)
            macros->Events().InsertButton(storage::mouse_button::kLeft, true, true);
        static_cast<void>(macros->SaveMacro());
        macros->Events().Clear();
        QTest::qWait(200);
        const double rss_before = ResidentMb();
        std::vector<double> load, save;
        for (int i = 0; i < 10; ++i) {
            double t = Now();
            macros->SelectMacro();
            load.push_back((Now() - t) * 1000);
            t = Now();
            static_cast<void>(macros->SaveMacro());
            save.push_back((Now() - t) * 1000);
            QCoreApplication::processEvents();
        }
        const double rss_growth = ResidentMb() - rss_before;
        std::printf(
            "Macro panel, %d-row macro (%s): load into the list median %.2f ms [goal <= 250 ms], "
            "SaveMacro median %.2f ms [goal <= 30 ms], RSS growth %.1f MB [goal <= 25 MB]\n",
            macros->Events().Count(), added.c_str(), Percentile(load, 0.5), Percentile(save, 0.5),
            rss_growth);
        macros->Events().DeleteAll();
        static_cast<void>(macros->SaveMacro());

        // Key press (XTest) -> its row in the action list, recording through the window's hook.
        QTableWidget* list = macros->ActionList();
        std::vector<double> inserted_at;
        const QMetaObject::Connection stamp =
            QObject::connect(list->model(), &QAbstractItemModel::rowsInserted,
                             [&inserted_at] { inserted_at.push_back(Now()); });
        // The panel's buttons sit low in the page; the button's notification starts and stops
        // the recording as its click does.
        window.SendNotify(find(QStringLiteral("macro_btn_starredio")), QStringLiteral("click"));
        static_cast<void>(QTest::qWaitFor([&] { return macros->Recording(); }, 2000));
        QTest::qWait(100);
        const KeyCode key_a = XKeysymToKeycode(g_x, XK_a);
        // Waits in a plain event loop for the next row (QTest::qWaitFor sleeps 10 ms a turn).
        const auto next_row = [&](size_t rows_before) {
            if (inserted_at.size() > rows_before)
                return;
            QEventLoop loop;
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            const QMetaObject::Connection quit =
                QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &loop,
                                 &QEventLoop::quit, Qt::QueuedConnection);
            limit.start(500);
            loop.exec();
            QObject::disconnect(quit);
        };
        std::vector<double> to_row;
        for (int i = 0; i < 100 && macros->Recording(); ++i) {
            size_t rows = inserted_at.size();
            const double start = Now();
            XTestFakeKeyEvent(g_x, key_a, True, 0);
            XFlush(g_x);
            next_row(rows);
            if (inserted_at.size() > rows)
                to_row.push_back((inserted_at[rows] - start) * 1000);
            rows = inserted_at.size();
            XTestFakeKeyEvent(g_x, key_a, False, 0);
            XFlush(g_x);
            next_row(rows);
            QTest::qWait(5);
        }
        window.SendNotify(find(QStringLiteral("macro_btn_stopredio")), QStringLiteral("click"));
        static_cast<void>(QTest::qWaitFor([&] { return !macros->Recording(); }, 2000));
        QObject::disconnect(stamp);
        std::printf(
            "key press (XTest) -> row in the macro list, %zu presses: median %.2f ms [goal <= 4 "
            "ms], p99 %.2f ms [goal <= 16 ms]\n",
            to_row.size(), Percentile(to_row, 0.5), Percentile(to_row, 0.99));
        macros->Events().DeleteAll();
        static_cast<void>(macros->SaveMacro());

        // "key_butt_prosave" with three macros on the keys: click to key table bytes.
        for (int m = 0; m < 2; ++m) {
            static_cast<void>(macros->AddMacro());
            for (int i = 0; i < 20; ++i)
                macros->Events().InsertButton(storage::mouse_button::kRight, true, true);
            static_cast<void>(macros->SaveMacro());
        }
        mouse->PostJob([mouse] {
            static_cast<void>(mouse->SetKeyAssignment(3, {0x70, 1, 0}));
            static_cast<void>(mouse->SetKeyAssignment(5, {0x70, 2, 0}));
            mouse->SaveProfile();
        });
        // The key sub-page and the key, pressed as a click would (the row times the write).
        for (const char* name : {"key_Op_tab", "key_4"}) {
            if (auto* button = qobject_cast<QAbstractButton*>(find(QString::fromLatin1(name))))
                button->click();
            QTest::qWait(300);
        }
        panels::CKeySetControlUI* keys = view->KeySetPanel();
        if (keys != nullptr && keys->Key() != 4)
            std::fprintf(stderr, "panels_bench: key %d chosen, function page %d\n", keys->Key(),
                         mouse->GetFunctionPage());
        auto* over = qobject_cast<QComboBox*>(find(QStringLiteral("keyset_macro_over_combo")));
        auto* category = qobject_cast<QComboBox*>(find(QStringLiteral("keyset_function_combo")));
        category->setCurrentIndex(9);
        window.SendNotify(category, QStringLiteral("itemselect"), 9);
        auto* macro_combo = qobject_cast<QComboBox*>(find(QStringLiteral("keyset_macro_combo")));
        macro_combo->setCurrentIndex(0);
        window.SendNotify(macro_combo, QStringLiteral("itemselect"), 0);
        // The whole key table: the key's place in it follows the mouse's key map.
        Watch watch(sim, dir, "keys 0 33");
        QTest::qWait(300);
        std::vector<double> total;
        QWidget* write = find(QStringLiteral("key_butt_prosave"));
        for (int i = 0; i < clicks && keys != nullptr && over != nullptr; ++i) {
            // Each round the key, chosen again after the last write, gets the other macro, so
            // its bytes change.
            if (auto* key = qobject_cast<QAbstractButton*>(find(QStringLiteral("key_4"))))
                key->click();
            macro_combo->setCurrentIndex(1 - i % 2);
            window.SendNotify(macro_combo, QStringLiteral("itemselect"), 1 - i % 2);
            over->setCurrentIndex(1);
            window.SendNotify(over, QStringLiteral("itemselect"), 1);
            static_cast<void>(QTest::qWaitFor(
                [&] { return mouse->Worker().Idle() && write->isEnabled(); }, 2000));
            const double start = Now();
            window.SendNotify(write, QStringLiteral("click"));
            const auto change = watch.ChangeAfter(start, 2.0);
            if (change.first > 0)
                total.push_back((change.first - start) * 1000);
            static_cast<void>(QTest::qWaitFor([&] { return mouse->Worker().Idle(); }, 2000));
        }
        std::printf(
            "key_butt_prosave click (notification) -> key table bytes, three macros (%zu clicks): "
            "median %.2f ms, "
            "p95 %.2f ms [goal <= 60 ms]\n",
            total.size(), Percentile(total, 0.5), Percentile(total, 0.95));
    }

    // Live light preview: spectrum (colour cycle), the previews animating.
    XClick(find(QStringLiteral("mouse_device_seting_option_0")));
    effects->setCurrentIndex(1);
    emit effects->activated(1);
    QTest::qWait(500);
    const auto cpu_share = [](int ms) {
        const double c0 = CpuSeconds();
        const double t0 = Now();
        // A plain event loop: QTest::qWait wakes every 10 ms on its own, which the figure would
        // count as the program's.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return 100.0 * (CpuSeconds() - c0) / (Now() - t0);
    };
    const double shown = cpu_share(5000);
    QPointer<QWidget> palette =
        appearance::OpenColorPalette(&window, folders, {0xFF00FF00u, true}, [](int, uint32_t) {});
    QTest::qWait(300);
    const double with_palette = cpu_share(5000);
    if (!palette.isNull())
        palette->close();
    QTest::qWait(300);
    window.hide();
    QTest::qWait(300);
    const double hidden = cpu_share(5000);
    std::printf(
        "Live light preview, whole process: shown %.2f %% of a core [goal <= 2 %%], "
        "hidden %.2f %%, palette window open %.2f %% [goal <= 2.5 %%]\n",
        shown, hidden, with_palette);
    window.show();
    static_cast<void>(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);

    // A 2 s palette drag at 60 events/s.
    effects->setCurrentIndex(3);
    emit effects->activated(3);
    QTest::qWait(300);
    QWidget* pallet = find(QStringLiteral("deng_Color_Pallet"));
    Watch watch(sim, dir, "light 0 16");
    QTest::qWait(200);
    double longest = 0;
    QElapsedTimer gap;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    const int steps = 120;
    const int width = pallet->width() - 4;
    XMoveTo(pallet, {-width / 2, 0});
    XTestFakeButtonEvent(g_x, 1, True, 0);
    XFlush(g_x);
    gap.start();
    ticker.start(1);
    const double begin = Now();
    for (int i = 1; i <= steps; ++i) {
        XMoveTo(pallet, {-width / 2 + width * i / steps, (i % 20) - 10});
        XFlush(g_x);
        while (Now() < begin + i / 60.0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    XTestFakeButtonEvent(g_x, 1, False, 0);
    XFlush(g_x);
    const double released = Now();
    QTest::qWait(500);
    ticker.stop();
    const uint32_t final_colour = panel->PaletteColour();
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02x %02x %02x", (final_colour >> 16) & 0xFF,
                  (final_colour >> 8) & 0xFF, final_colour & 0xFF);
    const auto last = watch.Last();
    const bool arrived = last.second.find(expected) != std::string::npos;
    std::printf(
        "Palette drag, 2 s at 60 events/s: longest UI stall %.2f ms [goal <= 16 ms]; "
        "final colour in the simulator %s %.2f ms after the release [goal <= 50 ms]\n",
        longest, arrived ? "" : "NOT (last write differs)",
        std::max(0.0, (last.first - released) * 1000));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: panels_bench SIM_PROGRAM [CLICKS]\n");
        return 1;
    }
    const std::string sim = argv[1];
    const int clicks = argc > 2 ? std::max(2, std::atoi(argv[2])) : 40;
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    Child xvfb({"Xvfb", "-displayfd", "3", "-screen", "0", "1366x768x24", "-nolisten", "tcp"},
               fds[1]);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        return 1;
    const std::string display = ":" + number;
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    g_x = XOpenDisplay(display.c_str());
    if (g_x == nullptr)
        return 1;
    int result = 0;
    {
        int qt_argc = 1;
        QApplication app(qt_argc, argv);
        result = Run(sim, clicks);
    }
    XCloseDisplay(g_x);
    return result;
}
