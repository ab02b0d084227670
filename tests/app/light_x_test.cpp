// The lighting panel end to end: the main window on a real X server (the binary starts its own
// Xvfb and runs the window there through xcb), the simulated mouse in a separate zepho7-sim
// process, clicks and typing by XTest, and the mouse's bytes read back with
// `zepho7-sim --send "dump mouse light ..."`. It saves the lighting panel for the mouse's effects
// 1, 3 and 11 as PNG files in build/shots (or the folder ZEPHO7_SHOT_DIR names).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/control_registry.h"
#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "base/trace.h"
#include "devices/mouse_device.h"
#include "panels/light_panel.h"
#include "storage/json_file.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

// X11 last: it defines macros (None, Bool) that clash with Qt's and gtest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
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
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

  private:
    pid_t pid_ = -1;
};

// A click where the user would click: the centre of the control, through the X server.
void XClick(const QWidget* control, QPoint at_offset = {}) {
    const QPoint at = control->mapToGlobal(control->rect().center() + at_offset);
    XTestFakeMotionEvent(g_x, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(g_x, 1, True, 0);
    XTestFakeButtonEvent(g_x, 1, False, 0);
    XFlush(g_x);
}

void XType(const char* keys) {
    for (const char* k = keys; *k != '\0'; ++k) {
        const char name[2] = {*k, '\0'};
        const KeyCode code = XKeysymToKeycode(g_x, XStringToKeysym(name));
        XTestFakeKeyEvent(g_x, code, True, 0);
        XTestFakeKeyEvent(g_x, code, False, 0);
    }
    XFlush(g_x);
}

void XKey(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(g_x, sym);
    XTestFakeKeyEvent(g_x, code, True, 0);
    XTestFakeKeyEvent(g_x, code, False, 0);
    XFlush(g_x);
}

class LightXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        sim_dir_ = folder_.path().toStdString() + "/sim";
        sim_ = std::make_unique<Child>(
            std::vector<std::string>{ZEPHO7_SIM_PROGRAM, "--dir", sim_dir_, "--no-stdin"});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return std::filesystem::exists(sim_dir_ + "/control"); }, 5000));
        ::setenv("ZEPHO7_SIM_DIR", sim_dir_.c_str(), 1);
        skin_ = std::make_unique<ui::Skin>(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
        app::RegisterControls(factory_);
        language_ = std::make_unique<ui::Language>(*skin_);
        app::CMainWnd::Options options{storage::DataFolders(ZEPHO7_SOURCE_DIR "/DefaultData",
                                                            folder_.path().toStdString() + "/data"),
                                       QString(), devices::ScanOptions{}};
        window_ = std::make_unique<app::CMainWnd>(*skin_, factory_, *language_, options);
        ASSERT_TRUE(window_->CreateMain());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->FirstPassDone(); }, 5000));
        mouse_ = dynamic_cast<devices::CNerioMouseDevice*>(
            window_->Arrival()->Pages(devices::PageList::kMouse).front());
        ASSERT_NE(mouse_, nullptr);
        // Plugged once the window is up, as a user plugs it.
        Send("plug mouse");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window_->EntryOf(*mouse_)->IsAttached() && !Light().empty(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        XClick(Find("deng_Op_tab"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Find("deng_light_slider")->isVisible(); }, 3000));
        // The first read is done once the page shows the profile's effect.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Panel()->SelectedEffect() >= 0; }, 5000));
        // The page was read (the first read ends by showing the DPI stages).
        ASSERT_TRUE(QTest::qWaitFor([&] { return capture_.Contains("active DPI stage"); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return mouse_->Worker().Idle(); }, 5000));
    }
    void TearDown() override {
        window_.reset();
        sim_.reset();
        ::unsetenv("ZEPHO7_SIM_DIR");
    }

    // A control of the mouse's page (the keyboard's page has the same names), else of the
    // window.
    QWidget* Find(const char* name) const {
        const QString wanted = QString::fromLatin1(name);
        QWidget* page = mouse_ != nullptr
                            ? dynamic_cast<app::DevicePageView*>(mouse_->View())->Page()
                            : nullptr;
        QWidget* found = page != nullptr ? ui::Window::FindControl(page, wanted) : nullptr;
        return found != nullptr ? found : window_->FindControl(wanted);
    }
    template <typename T>
    T* FindAs(const char* name) const {
        return dynamic_cast<T*>(Find(name));
    }
    panels::CLightControlUI* Panel() const {
        return dynamic_cast<app::DevicePageView*>(mouse_->View())->LightPanel();
    }
    // The answer of the simulator tool to `command`.
    std::string Send(const std::string& command) const {
        const std::string line = std::string(ZEPHO7_SIM_PROGRAM) + " --dir " + sim_dir_ +
                                 " --send \"" + command + "\" 2>/dev/null";
        std::string answer;
        if (FILE* out = ::popen(line.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, out) != nullptr)
                answer += buffer;
            ::pclose(out);
        }
        return answer;
    }
    // The first 16 bytes of the mouse's first settings block, through the simulator tool.
    std::vector<int> Light() const {
        const std::string answer = Send("dump mouse light 0 16");
        std::vector<int> bytes;
        const size_t colon = answer.find(": ");
        if (colon == std::string::npos)
            return bytes;
        std::istringstream hex(answer.substr(colon + 2));
        int b = 0;
        while (hex >> std::hex >> b)
            bytes.push_back(b);
        return bytes;
    }
    Json::Value Profile(const char* group = "LightInfo") const {
        return storage::ReadJsonFile(mouse_->Profile().GetProfilePath())["Device"][0][group];
    }
    // Chooses entry `index` of the effect list with the pointer and the keyboard.
    void ChooseEffect(int index) {
        auto* combo = qobject_cast<QComboBox*>(Find("light_combo_modeSelect"));
        XClick(combo);
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 3000));
        const QModelIndex item = combo->model()->index(index, 0);
        const QRect rect = combo->view()->visualRect(item);
        XClick(combo->view()->viewport(),
               rect.center() - combo->view()->viewport()->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->currentIndex() == index; }, 3000));
    }

    trace::Capture capture_;
    QTemporaryDir folder_;
    std::string sim_dir_;
    std::unique_ptr<Child> sim_;
    std::unique_ptr<ui::Skin> skin_;
    ui::ControlFactory factory_;
    std::unique_ptr<ui::Language> language_;
    std::unique_ptr<app::CMainWnd> window_;
    devices::CNerioMouseDevice* mouse_ = nullptr;
};

TEST_F(LightXTest, EachControlChangesItsByteOfTheMouseAndOfTheProfile) {
    // Steady from the list.
    ChooseEffect(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(1) == 3; }, 5000));
    EXPECT_EQ(Profile()["SelectItem"].asInt(), 3);
    // Quick colour 2 (#FFE600).
    XClick(Find("color_option_2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(7) == 0xE6; }, 5000));
    EXPECT_EQ(Light().at(6), 0xFF);
    EXPECT_EQ(Light().at(8), 0);
    EXPECT_EQ(Profile()["Green"].asInt(), 0xE6);
    // The brightness slider clicked at its left end and released: brightness 0.
    auto* slider = qobject_cast<QSlider*>(Find("deng_light_slider"));
    XClick(slider, QPoint(-slider->width() / 2 + 2, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(2) == slider->value(); }, 5000));
    EXPECT_EQ(Profile()["Light"].asInt(), slider->value());
    // Effect 0 offers the direction; the left option gives direction 1.
    ChooseEffect(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(1) == 0; }, 5000));
    XClick(Find("deng_FXR_check"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(4) == 0; }, 5000));
    XClick(Find("deng_FXL_check"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(4) == 1; }, 5000));
    EXPECT_EQ(Profile()["Fx"].asInt(), 1);
    // 300 typed into the green edit, then the field left: 255, multicolour off.
    auto* green = qobject_cast<QLineEdit*>(Find("deng_edit_G"));
    XClick(green);
    ASSERT_TRUE(QTest::qWaitFor([&] { return green->hasFocus(); }, 3000));
    XKey(XK_End);
    for (int i = 0; i < 3; ++i)
        XKey(XK_BackSpace);
    XType("300");
    ASSERT_TRUE(QTest::qWaitFor([&] { return green->text() == "300"; }, 3000));
    XKey(XK_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(7) == 255; }, 5000));
    EXPECT_EQ(green->text(), "255");
    EXPECT_EQ(Light().at(5), 0);
    EXPECT_FALSE(Panel()->Multicolour());
    EXPECT_EQ(Profile()["Green"].asInt(), 255);
    EXPECT_EQ(Profile()["MultiColor"].asInt(), 0);
}

TEST_F(LightXTest, TheMusicEffectShowsItsColoursAndAudioModeZeroDisablesThem) {
    ChooseEffect(11);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(1) == 11; }, 5000));
    EXPECT_TRUE(Find("light_combo_AudiomodeSelectLayout")->isVisible());
    EXPECT_EQ(FindAs<ui::TabLayout>("light_color_tablayout")->currentIndex(), 1);
    auto* mode = qobject_cast<QComboBox*>(Find("light_combo_audiomodeSelect"));
    QTest::qWait(200);  // the row just shown is laid out
    XClick(mode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mode->view()->isVisible(); }, 3000));
    const QRect first = mode->view()->visualRect(mode->model()->index(0, 0));
    XClick(mode->view()->viewport(), first.center() - mode->view()->viewport()->rect().center());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !Find("light_audiocolor_layout")->isEnabled(); }, 3000));
    EXPECT_FALSE(Find("audiocolorpallet_layout")->isEnabled());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Profile("AudioLightInfo")["AudioMode"].asInt() == 0; }, 5000));
}

TEST_F(LightXTest, PicturesOfTheLightingPanel) {
    const QString out = qEnvironmentVariable("ZEPHO7_SHOT_DIR", QStringLiteral(ZEPHO7_SHOTS_DIR));
    QDir().mkpath(out);
    for (const int effect : {1, 3, 11}) {
        ChooseEffect(effect);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Light().at(1) == effect; }, 5000));
        QTest::qWait(100);
        const QPixmap shot = window_->screen()->grabWindow(window_->winId());
        EXPECT_TRUE(shot.save(QStringLiteral("%1/light-effect-%2.png").arg(out).arg(effect)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    std::string number;
    {
        Child xvfb({"Xvfb", "-displayfd", "3", "-screen", "0", "1366x768x24", "-nolisten", "tcp"},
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
}
