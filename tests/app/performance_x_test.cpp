// The performance page end to end on a real X server: the test starts its own Xvfb, runs the
// main window on it (xcb) against a zepho7-sim process plugging a mouse with sensor 13093 (DPI
// step 100, lowest 200), clicks and types with XTest where a user would, and reads the mouse's
// settings block with `zepho7-sim --send "dump ..."`. Also: the pointer speed reaching the X
// server, a stub desktop settings program started from the page, the stage colour from the
// palette window, and a picture of the page (build/shots/performance-page.png).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/control_registry.h"
#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "appearance/color_select_wnd.h"
#include "desktop/system_settings.h"
#include "devices/mouse_device.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

// X11 last: it defines macros (None, Bool) that clash with Qt's and gtest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zepho7;
using namespace std::chrono_literals;

// A connection of the test's own, separate from Qt's, that sends XTest input to the same server
// the window runs on.
Display* g_x = nullptr;  // the test's own connection, for XTest

// Moves the pointer on the current screen (-1) and presses button 1. XFlush sends the buffered
// requests at once.
void XPress(QPoint at) {
    XTestFakeMotionEvent(g_x, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(g_x, 1, True, 0);
    XFlush(g_x);
}
void XRelease(QPoint at) {
    XTestFakeMotionEvent(g_x, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(g_x, 1, False, 0);
    XFlush(g_x);
}
// Clicks the centre of the control in global coordinates, which here are the X root's.
void XClick(const QWidget* control) {
    const QPoint at = control->mapToGlobal(control->rect().center());
    XPress(at);
    XRelease(at);
}
// A nonzero modifier is held around the key; for example, XK_a with XK_Control_L gives Ctrl+A.
// Keycodes come from the server's current keymap.
void XKey(KeySym sym, KeySym modifier = 0) {
    if (modifier != 0)
        XTestFakeKeyEvent(g_x, XKeysymToKeycode(g_x, modifier), True, 0);
    XTestFakeKeyEvent(g_x, XKeysymToKeycode(g_x, sym), True, 0);
    XTestFakeKeyEvent(g_x, XKeysymToKeycode(g_x, sym), False, 0);
    if (modifier != 0)
        XTestFakeKeyEvent(g_x, XKeysymToKeycode(g_x, modifier), False, 0);
    XFlush(g_x);
}

// Drags a slider's thumb to `fraction` of its groove, as a user would, and lets go.
void XDrag(QSlider* slider, double fraction) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);
    const QPoint from = slider->mapToGlobal(handle.center());
    const QPoint to = slider->mapToGlobal(
        QPoint(static_cast<int>(slider->width() * fraction), slider->height() / 2));
    XPress(from);
    QTest::qWait(50);
    for (int step = 1; step <= 5; ++step) {
        XTestFakeMotionEvent(g_x, -1, from.x() + (to.x() - from.x()) * step / 5, to.y(), 0);
        XFlush(g_x);
        QTest::qWait(20);
    }
    XRelease(to);
}

// zepho7-sim as a process of its own, its folder in `dir`.
class SimulatorProcess {
  public:
    // Runs the simulator with one mouse and its options; stdout goes to /dev/null. The parent then
    // waits up to 250 × 20 ms = 5 s for the control file to appear. It carries on either way, so a
    // simulator that never starts shows up only as later failures.
    explicit SimulatorProcess(const std::string& dir) : dir_(dir) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const char* args[] = {
                ZEPHO7_SIM_PROGRAM, "--dir",        dir_.c_str(),  "--no-stdin",     "mouse",
                "sensor=13093",     "dpi-step=100", "min-dpi=200", "max-slider=100", nullptr};
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::execv(args[0], const_cast<char**>(args));
            ::_exit(127);
        }
        for (int i = 0; i < 250 && !std::filesystem::exists(dir_ + "/control"); ++i)
            std::this_thread::sleep_for(20ms);
    }
    ~SimulatorProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // `count` bytes of the mouse's light memory from `address`, as `dump` shows them.
    std::vector<int> Dump(int address, int count) const {
        // Runs the simulator in --send mode against the same folder. Each output line starts with
        // an address, which is skipped; the hex bytes of all lines are joined. The result is empty
        // if popen fails or nothing is printed.
        const std::string line = std::string(ZEPHO7_SIM_PROGRAM) + " --dir " + dir_ +
                                 " --send \"dump mouse light " + std::to_string(address) + " " +
                                 std::to_string(count) + "\"";
        std::vector<int> bytes;
        if (FILE* out = ::popen(line.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
                std::istringstream words(buffer);
                std::string word;
                words >> word;  // the address
                while (words >> word)
                    bytes.push_back(std::stoi(word, nullptr, 16));
            }
            ::pclose(out);
        }
        return bytes;
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
};

// SetUp waits for, in turn: a visible, exposed and activated window; the mouse page as the current
// device with DPI shown in its header; an idle worker; and the performance sub-page opened by a
// click.
class PerformanceXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        sim_dir_ = folder_.path().toStdString() + "/sim";
        sim_ = std::make_unique<SimulatorProcess>(sim_dir_);
        ::setenv("ZEPHO7_SIM_DIR", sim_dir_.c_str(), 1);
        app::RegisterControls(factory_);
        // Sets the language to lan_en before the window is built.
        ASSERT_TRUE(language_.SetLanguage(QStringLiteral("lan_en")));
        app::CMainWnd::Options options{storage::DataFolders(ZEPHO7_SOURCE_DIR "/DefaultData",
                                                            folder_.path().toStdString() + "/data"),
                                       QString(), devices::ScanOptions{}};
        window_ = std::make_unique<app::CMainWnd>(skin_, factory_, language_, options);
        ASSERT_TRUE(window_->CreateMain());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isVisible(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // Typed keys go to the focused window (there is no window manager to give it focus).
        window_->activateWindow();
        // A timeout is ignored, so SetUp does not fail on activation alone.
        static_cast<void>(QTest::qWaitForWindowActive(window_.get(), 2000));
        mouse_ = dynamic_cast<devices::CNerioMouseDevice*>(
            window_->Arrival()->Pages(devices::PageList::kMouse).front());
        ASSERT_NE(mouse_, nullptr);
        // Read: the page's header shows the stages' DPI.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The label's "—" is the text the header shows before it has a DPI; the wait lasts
                // up to 10 s.
                return window_->CurrentDevice() == mouse_ &&
                       qobject_cast<QLabel*>(Find("dpi_stage_value_0"))->text() != u"—";
            },
            10000));
        // A further 200 ms after the worker is idle, before the first click.
        ASSERT_TRUE(QTest::qWaitFor([&] { return mouse_->Worker().Idle(); }, 5000));
        QTest::qWait(200);
        // The sub-page is built when first shown, with the stages the mouse holds.
        XClick(Find("mouse_device_seting_option_1"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QWidget* page = window_->FindControl("mouse_performance_page");
                return page != nullptr && page->isVisible();
            },
            5000));
        // A filled edit shows that the sub-page was built from the stages the mouse holds.
        EXPECT_FALSE(qobject_cast<QLineEdit*>(Find("DPI_edit_0"))->text().isEmpty());
    }
    void TearDown() override {
        // The window goes before the simulator it talks to.
        window_.reset();
        sim_.reset();
        ::unsetenv("ZEPHO7_SIM_DIR");
    }
    // A control of the mouse's page (the keyboard's page has the same names), else of the
    // window.
    QWidget* Find(const char* name) const {
        // Searches the mouse page first, then the whole window. A miss records a test failure and
        // returns nullptr.
        const QString wanted = QString::fromLatin1(name);
        QWidget* page = mouse_ != nullptr
                            ? dynamic_cast<app::DevicePageView*>(mouse_->View())->Page()
                            : nullptr;
        QWidget* control = page != nullptr ? ui::Window::FindControl(page, wanted) : nullptr;
        if (control == nullptr)
            control = window_->FindControl(wanted);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // -1 when the dump printed nothing, so an Eventually comparison is false rather than
    // undefined.
    int Byte(int offset) const {
        const std::vector<int> bytes = sim_->Dump(offset, 1);
        return bytes.empty() ? -1 : bytes[0];
    }
    int StageX(int stage) const {
        // Reads two bytes at 14 + 9·stage + 2, little-endian. Stage 1 gives offset 25, and bytes
        // 1E 00 give 30.
        const std::vector<int> bytes = sim_->Dump(14 + 9 * stage + 2, 2);
        return bytes.size() == 2 ? bytes[0] | bytes[1] << 8 : -1;
    }
    // Polls `condition` for up to 5 s.
    bool Eventually(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 5000);
    }
    // Click focuses the edit, and Ctrl+A selects its text so the digits replace it. XK_0..XK_9 are
    // consecutive keysyms, so only the characters 0–9 are handled.
    void Type(QWidget* edit, const char* digits) {
        XClick(edit);
        QTest::qWait(50);
        XKey(XK_a, XK_Control_L);
        for (const char* c = digits; *c != '\0'; ++c)
            XKey(XK_0 + static_cast<KeySym>(*c - '0'));
        XKey(XK_Tab);  // leaves the field
    }

    QTemporaryDir folder_;
    std::string sim_dir_;
    std::unique_ptr<SimulatorProcess> sim_;
    // skin_ is declared before language_, which is built from it, because members are initialised
    // in declaration order.
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    std::unique_ptr<app::CMainWnd> window_;
    devices::CNerioMouseDevice* mouse_ = nullptr;
};

TEST_F(PerformanceXTest, ClicksTypingAndDragsReachTheSettingsBlock) {
    // 14 + 27 = 41 is the first byte of the nine-byte span StageX reads for stage 3.
    XClick(Find("DPI_enable_check_3"));
    EXPECT_TRUE(Eventually([&] { return Byte(14 + 27) == 0; }));

    auto* slider = qobject_cast<QSlider*>(Find("DPI_slider_2"));
    const int before = StageX(2);
    XDrag(slider, 0.8);
    // The stored value must match the slider's new value and differ from before, so a drag that
    // did not move the slider fails.
    EXPECT_TRUE(Eventually([&] { return StageX(2) == slider->value() && StageX(2) != before; }))
        << before << " " << slider->value();

    QWidget* edit = Find("DPI_edit_1");
    // Each entry pairs the digits typed into stage 1's edit with the value StageX(1) must reach.
    // The edit must keep the typed text afterwards.
    const std::pair<const char*, int> typed[] = {{"3200", 30}, {"5400", 50}, {"3000", 28}};
    for (const auto& [digits, position] : typed) {
        Type(edit, digits);
        EXPECT_TRUE(Eventually([&] { return StageX(1) == position; })) << digits;
        EXPECT_EQ(qobject_cast<QLineEdit*>(edit)->text(), QString::fromLatin1(digits));
    }

    // The profile's rate is 3: another one first, so that option 3 is chosen again.
    XClick(Find("polling_rate_option_0"));
    EXPECT_TRUE(Eventually([&] { return Byte(11) == 0; }));
    XClick(Find("polling_rate_option_3"));
    EXPECT_TRUE(Eventually([&] { return Byte(11) == 3; }));
    // Selecting stage 4 writes 4 to byte 12. The stage's enable box is then disabled.
    XClick(Find("DPI_select_check_4"));
    EXPECT_TRUE(Eventually([&] { return Byte(12) == 4; }));
    EXPECT_FALSE(Find("DPI_enable_check_4")->isEnabled());

    // The pointer speed reaches the X server the window runs on.
    XDrag(qobject_cast<QSlider*>(Find("pointer_speed_slider")), 1.0);
    // Dragging to 1.0 must give the values MapPointer(20, true) yields. They are read back through
    // the test's own connection to the same server.
    const desktop::PointerControl fastest = desktop::MapPointer(20, true);
    EXPECT_TRUE(Eventually([&] {
        int numerator = 0, denominator = 0, threshold = 0;
        XGetPointerControl(g_x, &numerator, &denominator, &threshold);
        return desktop::PointerControl{numerator, denominator, threshold} == fastest;
    }));

    const QString shots = QStringLiteral(ZEPHO7_SHOTS_DIR);
    QDir().mkpath(shots);
    // grabWindow takes the window's pixels from the X server.
    EXPECT_TRUE(window_->screen()
                    ->grabWindow(window_->winId())
                    .save(shots + QStringLiteral("/performance-page.png")));
}

TEST_F(PerformanceXTest, TheStageColourComesFromThePaletteWindow) {
    // 14 + 18 + 6 = 38: three bytes, six into the span StageX reads for stage 2.
    const auto colour = [&] { return sim_->Dump(14 + 18 + 6, 3); };
    // Returns the visible palette window among the top-level widgets, or nullptr if none is
    // visible.
    const auto palette = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = dynamic_cast<appearance::CColorSelectWnd*>(w); p && p->isVisible())
                return p;
        }
        return static_cast<appearance::CColorSelectWnd*>(nullptr);
    };
    // The first opening is closed with the close button; 300 ms later the bytes must be unchanged.
    const std::vector<int> before = colour();
    XClick(Find("DPI_color_option_2"));
    ASSERT_TRUE(Eventually([&] { return palette() != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(palette()));
    XClick(palette()->FindControl("closebtn"));
    ASSERT_TRUE(Eventually([&] { return palette() == nullptr; }));
    QTest::qWait(300);
    EXPECT_EQ(colour(), before);

    XClick(Find("DPI_color_option_2"));
    ASSERT_TRUE(Eventually([&] { return palette() != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(palette()));
    appearance::CColorSelectWnd* window = palette();
    XClick(window->FindControl("color_option_7"));
    ASSERT_TRUE(Eventually([&] { return window->SelectedSwatch() == 7; }));
    const uint32_t chosen = window->ResultColor();
    XClick(window->FindControl("okbtn"));
    // Splits ResultColor as 0xRRGGBB; for example, 0x12AB34 gives {0x12, 0xAB, 0x34}.
    const std::vector<int> expected{static_cast<int>(chosen >> 16 & 0xFF),
                                    static_cast<int>(chosen >> 8 & 0xFF),
                                    static_cast<int>(chosen & 0xFF)};
    // The chosen colour must differ from the old one, or the wait below would prove no write.
    EXPECT_NE(expected, before);
    EXPECT_TRUE(Eventually([&] { return colour() == expected; }));
}

TEST_F(PerformanceXTest, TheDesktopsMouseSettingsProgramIsStarted) {
    // A shell stub placed first on PATH writes its arguments to `marker`; owner_all makes it
    // executable. The click must start it with the single argument "mouse".
    const QString bin = folder_.path() + "/bin";
    QDir().mkpath(bin);
    const std::string marker = folder_.path().toStdString() + "/started";
    {
        std::ofstream stub((bin + "/gnome-control-center").toStdString());
        stub << "#!/bin/sh\necho \"$@\" > " << marker << "\n";
    }
    std::filesystem::permissions((bin + "/gnome-control-center").toStdString(),
                                 std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + path);
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    XClick(Find("windowdeviceset_1"));
    EXPECT_TRUE(Eventually([&] {
        std::ifstream in(marker);
        std::string line;
        return std::getline(in, line) && line == "mouse";
    }));
    // PATH is restored; XDG_CURRENT_DESKTOP stays set.
    qputenv("PATH", path);
}

// Xvfb on a free display, for the whole run.
class Xvfb {
  public:
    // -displayfd 3 makes Xvfb pick a free display and write its number and a newline to descriptor
    // 3, the pipe's write end. The parent reads up to the newline. If exec fails, the pipe closes
    // with nothing written, so number_ stays empty and Name reports failure.
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a crashed run
            ::close(fds[0]);                     // before the dup: it may be descriptor 3 itself
            ::dup2(fds[1], 3);
            const char* args[] = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                  "1366x768x24", "-nolisten",  "tcp", nullptr};
            ::execvp(args[0], const_cast<char**>(args));
            ::_exit(127);
        }
        ::close(fds[1]);
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number_ += c;
        ::close(fds[0]);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Gives ":N", or "" if no number was read.
    [[nodiscard]] std::string Name() const { return number_.empty() ? "" : ":" + number_; }

  private:
    pid_t pid_ = -1;
    std::string number_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Xvfb is started before DISPLAY is set and before QApplication exists, so Qt's xcb connection
    // uses it.
    Xvfb xvfb;
    if (xvfb.Name().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb.Name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    g_x = XOpenDisplay(xvfb.Name().c_str());
    if (g_x == nullptr)
        return 1;
    int result = 0;
    {
        // The inner scope destroys QApplication before XCloseDisplay and before Xvfb's destructor
        // stops the server.
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    XCloseDisplay(g_x);
    return result;
}
