// The colour palette window on a real X server: the test starts its own Xvfb, runs the Qt
// application on it (xcb) and clicks with XTest, so the clicks take the way a user's do. With
// ZEPHO7_SHOT_DIR set it also saves the window at 96 and 144 DPI as PNG files there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <optional>

#include "appearance/color_select_wnd.h"
#include "storage/folders.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

// X11 last: it defines macros (None, Bool) that clash with Qt's and gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zepho7;
using appearance::CColorSelectWnd;

const std::filesystem::path kShipped = std::filesystem::path(ZEPHO7_SOURCE_DIR) / "DefaultData";
Display* g_x = nullptr;  // the test's own connection, for XTest

// A click where the user would click: the centre of the control, through the X server.
void XClick(const QWidget* control) {
    const QPoint at = control->mapToGlobal(control->rect().center());
    XTestFakeMotionEvent(g_x, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(g_x, 1, True, 0);
    XTestFakeButtonEvent(g_x, 1, False, 0);
    XFlush(g_x);
}

// What a window manager sends when the user closes a window from its frame.
void WindowManagerClose(const QWidget* window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window->winId());
    event.xclient.message_type = XInternAtom(g_x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(g_x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(g_x, event.xclient.window, False, NoEventMask, &event);
    XFlush(g_x);
}

class PaletteXTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        owner_.SetLanguage(&language_);
        owner_.resize(1000, 640);
        owner_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner_));
    }
    storage::DataFolders Folders() const {
        return {kShipped, std::filesystem::path(dir_.path().toStdString())};
    }
    // Opens the window over the owner; its answer goes to answer_.
    CColorSelectWnd* Open(int dpi, bool colour_cycle_allowed = false) {
        owner_.SetDPI(dpi);
        answer_.reset();
        auto* w =
            appearance::OpenColorPalette(&owner_, Folders(), {0xFF123456, colour_cycle_allowed},
                                         [this](int result, uint32_t colour) {
                                             answer_ = {result, colour};
                                         });
        EXPECT_NE(w, nullptr);
        if (w != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        return w;
    }

    QTemporaryDir dir_;
    std::optional<std::pair<int, uint32_t>> answer_;
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    ui::Window owner_{skin_, factory_};
};

TEST_F(PaletteXTest, ASwatchClickedAndOkGiveItsColour) {
    CColorSelectWnd* w = Open(96);
    ASSERT_NE(w, nullptr);
    XClick(w->FindControl("color_option_7"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultColor() == 0xFF007FFFu; }, 3000));
    EXPECT_EQ(w->Find<QLineEdit>("color_edit_g")->text(), "127");
    XClick(w->FindControl("okbtn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer_.has_value(); }, 3000));
    EXPECT_EQ(*answer_, std::pair(1, 0xFF007FFFu));
}

TEST_F(PaletteXTest, TheWindowManagersCloseEndsOnlyThePaletteWithNoColour) {
    bool quitting = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitting = true; });
    QPointer<CColorSelectWnd> w = Open(96);
    ASSERT_FALSE(w.isNull());
    XClick(w->FindControl("color_option_2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultColor() == 0xFFFFFF00u; }, 3000));
    WindowManagerClose(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer_.has_value(); }, 3000));
    EXPECT_EQ(*answer_, std::pair(0, 0u));
    QTest::qWait(50);
    EXPECT_TRUE(owner_.isVisible());
    EXPECT_FALSE(quitting);
}

TEST_F(PaletteXTest, Screenshots) {
    const QString out = qEnvironmentVariable("ZEPHO7_SHOT_DIR");
    for (const int dpi : {96, 144}) {
        CColorSelectWnd* w = Open(dpi);
        ASSERT_NE(w, nullptr);
        XClick(w->FindControl("collect_color_option_1"));
        XClick(w->FindControl("color_option_7"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->ResultColor() == 0xFF007FFFu; }, 3000));
        EXPECT_EQ(w->size(), QSize(800, 572) * dpi / 96);
        // Over an owner smaller than itself it still lies wholly on the screen.
        EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry()));
        QTest::qWait(100);
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            const QPixmap shot = w->screen()->grabWindow(w->winId());
            EXPECT_TRUE(shot.save(QStringLiteral("%1/palette-%2dpi.png").arg(out).arg(dpi)));
        }
        XClick(w->FindControl("closebtn"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer_.has_value(); }, 3000));
    }
    // Where the colour cycle is offered (the lighting panel), switched on.
    CColorSelectWnd* w = Open(96, true);
    ASSERT_NE(w, nullptr);
    XClick(w->FindControl("7color"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ColorCycle(); }, 3000));
    QTest::qWait(100);
    if (!out.isEmpty()) {
        EXPECT_TRUE(w->screen()->grabWindow(w->winId()).save(out + "/palette-colour-cycle.png"));
    }
    XClick(w->FindControl("okbtn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer_.has_value(); }, 3000));
    EXPECT_EQ(*answer_, std::pair(1, 0xFF123456u));
}

// Xvfb on a free display, for the whole run.
class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a crashed run
            ::close(fds[0]);                     // before the dup: it may be descriptor 3 itself
            ::dup2(fds[1], 3);
            const char* args[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                  "1920x1080x24", "-nolisten",  "tcp", nullptr};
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
    [[nodiscard]] std::string Name() const { return number_.empty() ? "" : ":" + number_; }

  private:
    pid_t pid_ = -1;
    std::string number_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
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
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    XCloseDisplay(g_x);
    return result;
}
