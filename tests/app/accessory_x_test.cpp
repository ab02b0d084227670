// The mousepad and the headset end to end: the main window on a real X server (the binary
// starts its own Xvfb and runs the window there through xcb), both devices in a separate
// zepho7-sim process. The pad's page shows its 15 LED previews in the colours of its animation;
// the headset's 12 frame reports reach the simulated headset.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "app/control_registry.h"
#include "app/device_option.h"
#include "app/main_window.h"
#include "devices/headset_device.h"
#include "devices/light_frame.h"
#include "devices/mousepad_device.h"
#include "panels/headset_panels.h"
#include "pulse_server.h"
#include "ui/attributes.h"
#include "ui/control_factory.h"
#include "ui/custom_controls.h"
#include "ui/language.h"
#include "ui/skin.h"

// X11 last: it defines macros (None, Bool) that clash with Qt's and gtest's headers.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zepho7;

Display* g_x = nullptr;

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

class AccessoryXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        sim_dir_ = folder_.path().toStdString() + "/sim";
        sim_ = std::make_unique<Child>(
            std::vector<std::string>{ZEPHO7_SIM_PROGRAM, "--dir", sim_dir_, "--no-stdin", "mouse"});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return std::filesystem::exists(sim_dir_ + "/control"); }, 5000));
        Send("unplug mouse");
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        window_.reset();
        sim_.reset();
        ::unsetenv("ZEPHO7_SIM_DIR");
    }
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
    devices::CNerioUSBDevice* PageOf(devices::PageList list) const {
        const auto pages = window_->Arrival()->Pages(list);
        return pages.empty() ? nullptr : pages.front();
    }
    // The preview controls of the page's LEDs, in LED order.
    std::vector<ui::DeviceKeyButton*> Previews(const devices::CNerioUSBDevice& page,
                                               const char* container) const {
        std::vector<ui::DeviceKeyButton*> previews;
        QWidget* panel = window_->FindControl(QString::fromLatin1(container));
        if (panel == nullptr)
            return previews;
        for (int i = 0; i < page.LedCount(); ++i) {
            previews.push_back(
                panel->findChild<ui::DeviceKeyButton*>(QStringLiteral("light_%1").arg(i)));
        }
        return previews;
    }

    QTemporaryDir folder_;
    std::string sim_dir_;
    std::unique_ptr<Child> sim_;
    std::unique_ptr<ui::Skin> skin_;
    ui::ControlFactory factory_;
    std::unique_ptr<ui::Language> language_;
    std::unique_ptr<app::CMainWnd> window_;
};

TEST_F(AccessoryXTest, ThePadsPreviewsFollowItsAnimation) {
    Send("plug mousepad");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return PageOf(devices::PageList::kMousePad) != nullptr; }, 10000));
    auto* pad = PageOf(devices::PageList::kMousePad);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->EntryOf(*pad)->IsAttached(); }, 10000));
    // The power status is read once the first read is done.
    auto* accessory = dynamic_cast<devices::CNerioAccessoryDevice*>(pad);
    ASSERT_NE(accessory, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return accessory->LastPowerStatus().has_value(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pad->Worker().Idle(); }, 5000));
    // Steady red, as the lighting panel gives it.
    ASSERT_TRUE(pad->PostJob([pad] {
        pad->SetLightParameters({.mode = devices::kAccessoryStatic, .brightness = 4, .red = 255});
        static_cast<void>(pad->ApplyLightSettings());
    }));
    const std::vector<ui::DeviceKeyButton*> previews = Previews(*pad, "mousepad_device_key_light");
    ASSERT_EQ(previews.size(), 15u);
    for (const ui::DeviceKeyButton* p : previews)
        ASSERT_NE(p, nullptr);
    const uint32_t red = devices::TintValue({255, 0, 0, 255});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(previews.begin(), previews.end(), [&](const ui::DeviceKeyButton* p) {
                return p->isVisible() && p->TintColour() == red && p->TintLevel() == 255;
            });
        },
        5000));
    // A moving effect moves the previews: the wave gives the LEDs different levels.
    ASSERT_TRUE(pad->PostJob([pad] {
        pad->SetLightParameters({.mode = devices::kAccessoryWave,
                                 .brightness = 4,
                                 .speed = 4,
                                 .direction = 1,
                                 .green = 255});
        static_cast<void>(pad->ApplyLightSettings());
    }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return previews[0]->TintLevel() != previews[7]->TintLevel(); }, 5000));
}

TEST_F(AccessoryXTest, TheHeadsetGetsItsFrameReports) {
    Send("plug headset");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return PageOf(devices::PageList::kHeadset) != nullptr; }, 10000));
    auto* headset = PageOf(devices::PageList::kHeadset);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->EntryOf(*headset)->IsAttached(); }, 10000));
    ASSERT_EQ(Previews(*headset, "hs6533_device_key_light").size(), 13u);
    // Frames flow once the first read is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Send("reports 1") != "no reports\n"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return headset->Worker().Idle(); }, 5000));
    ASSERT_TRUE(headset->PostJob([headset] {
        headset->SetLightParameters(
            {.mode = devices::kAccessoryStatic, .brightness = 4, .red = 255, .blue = 40});
        static_cast<void>(headset->ApplyLightSettings());
    }));
    // The reports of the steady frame: red 247 (255 capped), blue 40 × 255 >> 8 = 39.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string dump = Send("reports 12");
            return dump.find("ff 22 aa 00 f7 f7 f7 f7 f7 f7 f7") != std::string::npos &&
                   dump.find("ff 44 ac 00 27 27 27 27 27 27 27") != std::string::npos;
        },
        5000))
        << Send("reports 12") << Send("stats");
}

// The headset's audio panels against a private sound server and the simulated headset's chip:
// the window's own controls raise their notifications, the headset's worker makes the change.
TEST_F(AccessoryXTest, TheHeadsetPanelsActOnTheSoundServerAndTheChip) {
    zepho7::testing::PulseServer pulse(folder_.path().toStdString() + "/pulse");
    ASSERT_TRUE(pulse.Start());
    Send("plug headset");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return PageOf(devices::PageList::kHeadset) != nullptr; }, 10000));
    auto* headset = PageOf(devices::PageList::kHeadset);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->EntryOf(*headset)->IsAttached(); }, 10000));
    const auto find = [&](const char* name) {
        QWidget* page = window_->FindControl(QStringLiteral("hs6533_device_page"));
        return page != nullptr ? ui::Window::FindControl(page, QString::fromLatin1(name)) : nullptr;
    };
    QWidget* eq = find("6533_eq_layout");
    ASSERT_NE(eq, nullptr);
    // The controls come on once the audio start-up has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return eq->isEnabled(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return headset->Worker().Idle(); }, 5000));
    // The worker done, and what it showed on the page (queued to this thread) shown.
    const auto idle = [&] {
        const bool done = QTest::qWaitFor([&] { return headset->Worker().Idle(); }, 5000);
        QTest::qWait(50);
        return done;
    };
    // Preset 3 (the default profile has 5): the equaliser on, its bands 10, 4, 0, ...
    auto* preset = qobject_cast<QAbstractButton*>(find("6533_eq_option_3"));
    ASSERT_NE(preset, nullptr);
    preset->click();
    ASSERT_TRUE(idle());
    EXPECT_NE(Send("dump headset chip 0 12").find("01 00 00 00 0a 00 00 00 04 00 00 00"),
              std::string::npos)
        << Send("dump headset chip");
    // The microphone's level and mute in the sound server.
    auto* level = qobject_cast<QSlider*>(find("6533_MicIn_slider"));
    ASSERT_NE(level, nullptr);
    level->setValue(33);
    ui::RaiseNotify(level, "valuechanged", 33);
    ASSERT_TRUE(idle());
    EXPECT_EQ(zepho7::testing::PulseServer::Percent("get-source-volume headset_mic"), 33);
    auto* heard = qobject_cast<QAbstractButton*>(find("6533_MicIn_option"));
    ASSERT_NE(heard, nullptr);
    ASSERT_TRUE(heard->isChecked());
    heard->click();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(zepho7::testing::PulseServer::SourceMuted("headset_mic"));
    // The voice changer on: its area follows, the chip switches it on and the echo off.
    auto* voice = qobject_cast<QAbstractButton*>(find("magic_enable_option"));
    ASSERT_NE(voice, nullptr);
    voice->click();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(find("magic_option_layout")->isEnabled());
    EXPECT_NE(Send("dump headset chip 44 4").find("01 00 00 00"), std::string::npos)
        << Send("dump headset chip");
    // A band moved: the preset becomes the custom one.
    auto* band = qobject_cast<QSlider*>(find("6533_eq_hz_slider_2"));
    ASSERT_NE(band, nullptr);
    band->setValue(-7);
    ui::RaiseNotify(band, "valuechanged", -7);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(find("6533_eq_option_13"))->isChecked());
    EXPECT_TRUE(find("custom_eq_option_layout")->isEnabled());
    EXPECT_NE(Send("dump headset chip 12 4").find("f9 ff ff ff"), std::string::npos)
        << Send("dump headset chip");

    // Both tabs for review (build/shots).
    QDir().mkpath(QStringLiteral(ZEPHO7_SHOTS_DIR));
    const auto shoot = [&](const char* tab, const char* file) {
        if (auto* option = qobject_cast<QAbstractButton*>(find(tab)))
            option->click();
        QTest::qWait(300);
        window_->grab().save(QStringLiteral(ZEPHO7_SHOTS_DIR "/%1.png").arg(file));
    };
    shoot("6533_voice_Op_tab", "headset-voice");
    shoot("magic_Op_tab", "headset-magic");

    // Without the sound server the headset comes back with its audio controls off and a hint;
    // its lighting goes on.
    pulse.Stop();
    Send("unplug headset");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->EntryOf(*headset)->IsAttached(); }, 10000));
    Send("plug headset");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return PageOf(devices::PageList::kHeadset) != nullptr; }, 10000));
    headset = PageOf(devices::PageList::kHeadset);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->EntryOf(*headset)->IsAttached(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QWidget* hint = find("6533_audio_hint");
            return hint != nullptr && !hint->isHidden();
        },
        10000));
    EXPECT_FALSE(find("6533_eq_layout")->isEnabled());
    EXPECT_FALSE(find("6533_mic_layout")->isEnabled());
    shoot("6533_voice_Op_tab", "headset-voice-no-sound-devices");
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
