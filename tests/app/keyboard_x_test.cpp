// The keyboard's page end to end: the main window on a real X server (the binary starts its own
// Xvfb), the simulated keyboard in a separate zepho7-sim process, clicks by XTest, and what
// reached the keyboard read back with `zepho7-sim --send "dump keyboard ..."`. It saves the
// keyboard page as PNG files in build/shots (or the folder ZEPHO7_SHOT_DIR names).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/control_registry.h"
#include "app/dbus_service.h"
#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "app/shared_messages.h"
#include "devices/keyboard_device.h"
#include "panels/light_panel.h"
#include "panels/profile_bar.h"
#include "storage/json_file.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/custom_controls.h"
#include "ui/language.h"
#include "ui/skin.h"

// X11 last: it defines macros (None, Bool) that clash with Qt's and gtest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zepho7;

Display* g_x = nullptr;  // the test's own connection, for XTest

// A child process, ended with SIGTERM when the object goes (and when the test run dies).
class Child {
  public:
    // fd3 becomes the child's descriptor 3, out its standard output (when not -1).
    explicit Child(std::vector<std::string> args, int fd3 = -1, int out = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (fd3 >= 0)
                ::dup2(fd3, 3);
            if (out >= 0)
                ::dup2(out, 1);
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
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

  private:
    pid_t pid_ = -1;
};

void XClick(const QWidget* control) {
    const QPoint at = control->mapToGlobal(control->rect().center());
    XTestFakeMotionEvent(g_x, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(g_x, 1, True, 0);
    XTestFakeButtonEvent(g_x, 1, False, 0);
    XFlush(g_x);
}

class KeyboardXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        sim_dir_ = folder_.path().toStdString() + "/sim";
        sim_ = std::make_unique<Child>(
            std::vector<std::string>{ZEPHO7_SIM_PROGRAM, "--dir", sim_dir_, "--no-stdin"});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return std::filesystem::exists(sim_dir_ + "/control"); }, 5000));
        ::setenv("ZEPHO7_SIM_DIR", sim_dir_.c_str(), 1);
        Send("unplug mouse");  // the simulator starts with one
        BeforeWindow();
        if (HasFatalFailure())
            return;
        skin_ = std::make_unique<ui::Skin>(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
        app::RegisterControls(factory_);
        language_ = std::make_unique<ui::Language>(*skin_);
        app::CMainWnd::Options options{
            storage::DataFolders(ZEPHO7_SOURCE_DIR "/DefaultData", UserData()), QString(),
            devices::ScanOptions{}};
        window_ = std::make_unique<app::CMainWnd>(*skin_, factory_, *language_, options);
        ASSERT_TRUE(window_->CreateMain());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->FirstPassDone(); }, 5000));
        // The keyboard's page exists before any keyboard is found.
        const auto pages = window_->Arrival()->Pages(devices::PageList::kKeyboard);
        ASSERT_EQ(pages.size(), 1u);
        keyboard_ = dynamic_cast<devices::CNerioKeyboardDevice*>(pages.front());
        ASSERT_NE(keyboard_, nullptr);
        if (!plugged_before_window_)
            Send("plug keyboard");
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window_->EntryOf(*keyboard_)->IsAttached(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // Read once the maps are built and the captions shown.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return keyboard_->LedMap()[64] == 64 && Key(64)->text() == QLatin1String("A"); },
            10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard_->Worker().Idle(); }, 5000));
    }
    void TearDown() override {
        bus_.reset();
        window_.reset();
        sim_.reset();
        ::unsetenv("ZEPHO7_SIM_DIR");
    }
    // What happens before the window starts (the keyboard is plugged once the window runs
    // unless this plugged it), and the user-data folder the window keeps its profiles in.
    virtual void BeforeWindow() {}
    virtual std::string UserData() const { return folder_.path().toStdString() + "/data"; }

    // A control of the keyboard's page, else of the window.
    QWidget* Find(const QString& name) const {
        QWidget* page = dynamic_cast<app::DevicePageView*>(keyboard_->View())->Page();
        QWidget* found = ui::Window::FindControl(page, name);
        return found != nullptr ? found : window_->FindControl(name);
    }
    QWidget* Find(const char* name) const { return Find(QString::fromLatin1(name)); }
    ui::DeviceKeyButton* Key(int key) const {
        return dynamic_cast<ui::DeviceKeyButton*>(Find(QStringLiteral("key_%1").arg(key)));
    }
    panels::CLightControlUI* Panel() const {
        return dynamic_cast<app::DevicePageView*>(keyboard_->View())->LightPanel();
    }
    std::string Send(const std::string& command) const {
        const std::string line = std::string(ZEPHO7_SIM_PROGRAM) + " --dir " + sim_dir_ +
                                 " --send \"" + command + "\" 2>/dev/null";
        std::string answer;
        if (FILE* out = ::popen(line.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, out) != nullptr)
                answer += buffer;
            ::pclose(out);
        }
        return answer;
    }
    // `length` bytes of a region of the simulated keyboard.
    std::vector<int> Dump(const char* region, int address, int length) const {
        const std::string answer = Send("dump keyboard " + std::string(region) + " " +
                                        std::to_string(address) + " " + std::to_string(length));
        std::vector<int> bytes;
        std::istringstream lines(answer);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos)
                continue;
            std::istringstream hex(line.substr(colon + 2));
            int b = 0;
            while (hex >> std::hex >> b)
                bytes.push_back(b);
        }
        return bytes;
    }
    // A counter of the simulator's "stats" line for the keyboard.
    long Stat(const std::string& name) const {
        std::istringstream lines(Send("stats"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("keyboard", 0) != 0)
                continue;
            const size_t at = line.find(" " + name + "=");
            if (at != std::string::npos)
                return std::stol(line.substr(at + name.size() + 2));
        }
        return -1;
    }
    // The program's bus service in the test, feeding the window's keyboards as the program's
    // own does.
    void StartBus() {
        bus_ = std::make_unique<app::DBusService>(
            [](const QString&, int, int) { return app::DBusService::Answer::kUnknown; });
        bus_->SetAudioHandler([this](const QList<int>& values, int amplitude, bool peak) {
            window_->FeedAudio(values, amplitude, peak);
        });
        ASSERT_TRUE(bus_->Start());
    }
    static QDBusMessage PostLevels(const QList<int>& values) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(app::kBusName), QString::fromLatin1(app::kBusPath),
            QStringLiteral("io.zepho7.Zepho7"), QStringLiteral("AudioLevels"));
        call << QVariant::fromValue(values) << 0;
        return QDBusConnection::sessionBus().call(call);
    }
    // Loud levels posted over the bus, 20 of them: whether a streamed frame lit a key meanwhile.
    bool LoudLevelsLightTheStream() {
        const auto lit = [this] {
            const std::vector<int> stream = Dump("stream", 0, 378);
            return std::any_of(stream.begin(), stream.end(), [](int b) { return b != 0; });
        };
        bool seen_lit = false;
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(PostLevels(QList<int>(25, 1000)).type(), QDBusMessage::ReplyMessage);
            QTest::qWait(20);
            seen_lit = seen_lit || lit();
        }
        return seen_lit;
    }
    Json::Value Profile(const char* group = "LightInfo") const {
        return storage::ReadJsonFile(keyboard_->Profile().GetProfilePath())["Device"][0][group];
    }
    void ChooseEffect(int index) {
        auto* combo = qobject_cast<QComboBox*>(Find("light_combo_modeSelect"));
        XClick(combo);
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 3000));
        combo->view()->scrollTo(combo->model()->index(index, 0));
        QTest::qWait(100);
        const QRect rect = combo->view()->visualRect(combo->model()->index(index, 0));
        const QPoint at = combo->view()->viewport()->mapToGlobal(rect.center());
        XTestFakeMotionEvent(g_x, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(g_x, 1, True, 0);
        XTestFakeButtonEvent(g_x, 1, False, 0);
        XFlush(g_x);
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->currentIndex() == index; }, 3000));
    }
    QImage KeyPicture() const {
        QWidget* area = Find("keyboard_device_key_light");
        return area->grab().toImage();
    }
    QString ShotDir() const {
        const QString out =
            qEnvironmentVariable("ZEPHO7_SHOT_DIR", QStringLiteral(ZEPHO7_SHOTS_DIR));
        QDir().mkpath(out);
        return out;
    }

    QTemporaryDir folder_;
    std::string sim_dir_;
    std::unique_ptr<Child> sim_;
    std::unique_ptr<ui::Skin> skin_;
    ui::ControlFactory factory_;
    std::unique_ptr<ui::Language> language_;
    std::unique_ptr<app::CMainWnd> window_;
    std::unique_ptr<app::DBusService> bus_;
    devices::CNerioKeyboardDevice* keyboard_ = nullptr;
    bool plugged_before_window_ = false;
};

TEST_F(KeyboardXTest, TheKeyboardIsReadAndItsPreviewMoves) {
    // The factory effect (1, the wave) moves across the key picture.
    EXPECT_EQ(Panel()->SelectedEffect(), 1);
    EXPECT_EQ(Key(0)->text(), QLatin1String("Esc"));
    EXPECT_EQ(keyboard_->KeyPositions(), 126);
    const QImage first = KeyPicture();
    QTest::qWait(400);
    const QImage second = KeyPicture();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.save(ShotDir() + QStringLiteral("/keyboard-effect1-a.png")));
    EXPECT_TRUE(second.save(ShotDir() + QStringLiteral("/keyboard-effect1-b.png")));
    // The page on this display (144 DPI), then at 96 DPI.
    for (const int dpi : {144, 96}) {
        ui::Window::SetAllDPI(dpi);
        window_->resize(window_->BaseSize() * dpi / 96);
        QTest::qWait(300);
        EXPECT_TRUE(window_->screen()
                        ->grabWindow(window_->winId())
                        .save(ShotDir() + QStringLiteral("/keyboard-page-%1.png").arg(dpi)));
    }
    // Pulling the keyboard hides its entry.
    Send("unplug keyboard");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->EntryOf(*keyboard_)->IsAttached(); }, 5000));
    EXPECT_TRUE(Find("No_device_Link")->isVisible());
}

TEST_F(KeyboardXTest, AClickPaintsTheKeyInCustomColours) {
    XClick(Find("deng_Op_tab"));
    ChooseEffect(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Dump("light", 1, 1) == std::vector<int>{20}; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard_->Worker().Idle(); }, 5000));
    // The record's colour (the factory red) lands on key A's LED, unscaled, in group 0.
    const storage::EffectSettings e = keyboard_->GetLightRecord().effect;
    XClick(Key(64));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Dump("frame", 64 * 3, 3) == std::vector<int>{e.red, e.green, e.blue};
        },
        5000));
    EXPECT_EQ(keyboard_->CustomColours().at(64).red, e.red);
    // Another effect: a click chooses nothing and paints nothing.
    ChooseEffect(6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Dump("light", 1, 1) == std::vector<int>{6}; }, 5000));
    const std::vector<int> before = Dump("frame", 0, 126 * 3);
    XClick(Key(65));
    QTest::qWait(300);
    EXPECT_EQ(Dump("frame", 0, 126 * 3), before);
}

TEST_F(KeyboardXTest, AProfileSwitchWritesTheKeyTable) {
    auto* bar = dynamic_cast<app::DevicePageView*>(keyboard_->View())->ProfileBar();
    ASSERT_NE(bar, nullptr);
    const int added = bar->AddProfile();
    ASSERT_GE(added, 1);
    // The new profile gives key A the code of B.
    const std::filesystem::path file = bar->GetProfilePathAt(added);
    Json::Value profile = storage::ReadJsonFile(file);
    profile["Device"][0]["KeyList"][64]["Assignment"] = 0x200005;
    ASSERT_TRUE(storage::WriteJsonFile(profile, file));
    bar->SelectProfile(added, true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Dump("keys", 64 * 3, 3) == std::vector<int>{0x20, 0x00, 0x05};
        },
        5000));
    // The key's caption stays its own; it is marked as changed.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Key(64)->property("marked") == QVariant(false); }, 3000));
    EXPECT_EQ(Key(64)->text(), QLatin1String("A"));
}

TEST_F(KeyboardXTest, TheLightControlToggleAndTheDevicesRequestsReachTheKeyboard) {
    // Taking the lighting back sends the keyboard the notice, once per change.
    const long notices = Stat("notices");
    ASSERT_GE(notices, 0);
    XClick(Find("control_light_status"));
    QTest::qWait(200);
    XClick(Find("control_light_status"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Stat("notices") == notices + 1; }, 5000));
    // The keyboard names record 2 and asks to be read: the page shows that record.
    Send("poke keyboard light 0 02");
    Send("poke keyboard light 50 00 05 02 03 00 00 10 20 30");
    Send("notify keyboard 0x1132");
    Send("notify keyboard 0x401");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel()->SelectedEffect() == 5; }, 5000));
    EXPECT_EQ(keyboard_->Selector(), 2);
    EXPECT_EQ(Profile()["SelectItem"].asInt(), 5);
    EXPECT_EQ(Profile()["Speed"].asInt(), 1);
}

TEST_F(KeyboardXTest, MusicLevelsOverTheBusReachTheStream) {
    // Music, streamed by cable: the levels posted on the bus light the keyboard's frame.
    XClick(Find("deng_Op_tab"));
    ChooseEffect(29);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Dump("light", 1, 1) == std::vector<int>{29}; }, 5000));
    StartBus();
    const long frames = Stat("frames");
    EXPECT_TRUE(LoudLevelsLightTheStream()) << "the music lights keys in the streamed frame";
    EXPECT_GT(Stat("frames"), frames);
    // Leaving the page keeps the music going.
    XClick(Find("mouse_device_seting_option_1"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QWidget* slider = Find("repeat_rate_slider");  // built when first shown
            return slider != nullptr && slider->isVisible();
        },
        3000));
    EXPECT_TRUE(window_->screen()
                    ->grabWindow(window_->winId())
                    .save(ShotDir() + QStringLiteral("/keyboard-settings.png")));
    const long later = Stat("frames");
    QTest::qWait(300);
    EXPECT_GT(Stat("frames"), later);
    // Too many bands is an error for the caller.
    EXPECT_EQ(PostLevels(QList<int>(26, 0)).type(), QDBusMessage::ErrorMessage);
}

// The keyboard is in its music effect before the window starts: zepho7ctl set it, in the
// keyboard's record and in the profile of the folder the window then keeps its profiles in.
class KeyboardInMusicXTest : public KeyboardXTest {
  protected:
    void BeforeWindow() override {
        Send("plug keyboard");
        plugged_before_window_ = true;
        const std::string line = "XDG_RUNTIME_DIR=" + folder_.path().toStdString() +
                                 " " ZEPHO7_CTL_PROGRAM
                                 " --device keyboard set light --effect 29 >/dev/null";
        ASSERT_EQ(std::system(line.c_str()), 0);
        ASSERT_EQ(Dump("light", 1, 1), std::vector<int>{29});
    }
    std::string UserData() const override {
        return folder_.path().toStdString() + "/zepho7-sim-data/Zepho7";
    }
};

TEST_F(KeyboardInMusicXTest, TheMusicEffectSurvivesTheStart) {
    ASSERT_EQ(Profile()["SelectItem"].asInt(), 29) << "the window took zepho7ctl's profile";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel()->SelectedEffect() == 29; }, 5000));
    StartBus();
    const long frames = Stat("frames");
    EXPECT_TRUE(LoudLevelsLightTheStream()) << "the music lights keys in the streamed frame";
    EXPECT_GT(Stat("frames"), frames);
    // Nothing of the start changed the effect: the page, the light state, the animation, the
    // profile and the keyboard agree.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard_->Worker().Idle(); }, 5000));
    EXPECT_EQ(Panel()->SelectedEffect(), 29);
    EXPECT_EQ(keyboard_->GetLightRecord().effect.mode, 29);
    {
        auto lock = keyboard_->LockEffectState();
        EXPECT_EQ(keyboard_->Animation().Record().effect.mode, 29);
    }
    EXPECT_EQ(Profile()["SelectItem"].asInt(), 29);
    EXPECT_EQ(Dump("light", 1, 1), std::vector<int>{29});
}

// Run by scripts/bench-devices.sh: XTest clicks on keys in the custom colours effect, each timed
// from the click to the change of the keyboard's frame memory as the simulator's time-stamped
// watch lines report it (both CLOCK_MONOTONIC).
TEST_F(KeyboardXTest, DISABLED_BenchClickToBytes) {
    XClick(Find("deng_Op_tab"));
    ChooseEffect(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Dump("light", 1, 1) == std::vector<int>{20}; }, 5000));
    XClick(Find("custom_off_color_btn"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Dump("frame", 0, 3) == std::vector<int>{0, 0, 0};
        },
        5000));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto watcher =
        std::make_unique<Child>(std::vector<std::string>{ZEPHO7_SIM_PROGRAM, "--dir", sim_dir_,
                                                         "--send", "watch keyboard frame 0 378"},
                                -1, fds[1]);
    ::close(fds[1]);
    FILE* watch = ::fdopen(fds[0], "r");
    ASSERT_NE(watch, nullptr);
    std::mutex mutex;
    std::vector<double> changes;  // seconds of CLOCK_MONOTONIC
    std::jthread reader([&] {
        char buffer[2048];
        while (std::fgets(buffer, sizeof buffer, watch) != nullptr) {
            double at = 0;
            if (std::sscanf(buffer, "%lf keyboard frame", &at) == 1) {
                std::lock_guard lock(mutex);
                changes.push_back(at);
            }
        }
    });
    // However the test ends, the watcher goes first, so that the reader sees the end of its
    // output and is joined.
    struct EndWatch {
        std::unique_ptr<Child>& child;
        ~EndWatch() { child.reset(); }
    } end_watch{watcher};
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return changes.size();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen() >= 1; }, 3000));  // the first state
    std::vector<double> latencies;
    for (int key = 64; key < 84; ++key) {
        const size_t before = seen();
        const double clicked =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        XClick(Key(key));
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen() > before; }, 3000)) << "key " << key;
        std::lock_guard lock(mutex);
        latencies.push_back((changes[before] - clicked) * 1000);
    }
    watcher.reset();
    reader.join();
    std::fclose(watch);
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "click on a key (effect 20) -> bytes in the keyboard: median %.1f ms of %zu, "
        "slowest %.1f ms (goal <= 15 ms)\n",
        latencies[latencies.size() / 2], latencies.size(), latencies.back());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    std::string number;
    Child xvfb({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"},
               fds[1]);
    ::close(fds[1]);
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const std::string display = ":" + number;
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    g_x = XOpenDisplay(display.c_str());
    if (g_x == nullptr)
        return 1;
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    XCloseDisplay(g_x);
    return result;
}
