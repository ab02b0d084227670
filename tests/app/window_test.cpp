// The main window in-process on Qt's offscreen platform, with the program's own skin and an
// in-process device simulator: the scan hand-over, the routing tables, device arrival into the
// mouse page and its view, the selector strip, light control and suspend.
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "app/control_registry.h"
#include "app/device_option.h"
#include "app/device_page_view.h"
#include "app/main_window.h"
#include "app/notify_dispatch.h"
#include "app/scan_bridge.h"
#include "appearance/about_wnd.h"
#include "appearance/color_select_wnd.h"
#include "appearance/music_wnd.h"
#include "appearance/set_wnd.h"
#include "audio/record_stream.h"
#include "base/trace.h"
#include "devices/mouse_device.h"
#include "panels/light_panel.h"
#include "panels/profile_bar.h"
#include "panels/recoil_panel.h"
#include "sim/console.h"
#include "sim/simulator.h"
#include "storage/json_file.h"
#include "storage/profile_list.h"
#include "storage/recoil_data.h"
#include "transport/commands.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/custom_controls.h"
#include "ui/language.h"
#include "ui/notify.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;
using namespace std::chrono_literals;

// ---- The scan hand-over ----

TEST(ScanBridgeTest, CallsRunOnTheUiThreadInOrderAndTheCallerWaitsForThem) {
    app::ScanBridge bridge;
    std::vector<int> ran;
    std::atomic<int> returned{0};
    const auto ui = std::this_thread::get_id();
    std::thread scan([&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(bridge.Call([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), ui);
                ran.push_back(i);
            }));
            // The work is done by the time the call returns.
            EXPECT_EQ(static_cast<int>(ran.size()), i + 1);
            returned = i + 1;
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(returned.load(), 3, 5000);
    scan.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(ScanBridgeTest, ClosingLetsAWaitingCallGoWithoutRunningIt) {
    app::ScanBridge bridge;
    bool ran = false;
    std::atomic<int> result{-1};
    std::thread scan([&] { result = bridge.Call([&ran] { ran = true; }) ? 1 : 0; });
    // The UI thread is busy (it does not serve the call) and then shuts down: it must not
    // have to serve the call for the scan thread to end.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), -1);
    bridge.Close();
    scan.join();
    EXPECT_EQ(result.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    // Later calls are refused at once, from any thread.
    EXPECT_FALSE(bridge.Call([&ran] { ran = true; }));
    std::thread late([&] { EXPECT_FALSE(bridge.Call([&ran] { ran = true; })); });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// ---- Control names ----

TEST(NotifyDispatchTest, NamesSplitAtTheirLastUnderscoreAndRowsMatchByKind) {
    struct Case {
        const char* name;
        const char* prefix;
        int number;
    };
    const Case cases[] = {{"DPI_slider_2", "DPI_slider_", 2},
                          {"mouse_device_seting_option_10", "mouse_device_seting_option_", 10},
                          {"key_butt_keysave", "key_butt_", -1},
                          {"closebtn", "", -1},
                          {"light_", "light_", -1}};
    for (const Case& c : cases) {
        const app::SplitName split = app::SplitControlName(QString::fromLatin1(c.name));
        EXPECT_EQ(split.prefix, QString::fromLatin1(c.prefix)) << c.name;
        EXPECT_EQ(split.number, c.number) << c.name;
    }
    using app::MatchKind;
    const auto matches = [](MatchKind kind, const char* row, const char* name) {
        const QString n = QString::fromLatin1(name);
        return app::RowMatches(kind, row, n, app::SplitControlName(n));
    };
    EXPECT_TRUE(matches(MatchKind::kPrefix, "key_", "KEY_3"));
    EXPECT_FALSE(matches(MatchKind::kPrefix, "key_", "key_butt_keysave"));
    EXPECT_FALSE(matches(MatchKind::kPrefix, "key_", "key_x"));  // no number: not key 0
    EXPECT_TRUE(matches(MatchKind::kName, "closebtn", "CloseBtn"));
    EXPECT_TRUE(matches(MatchKind::kExactName, "profile_fun_spread_btn", "profile_fun_spread_btn"));
    EXPECT_FALSE(
        matches(MatchKind::kExactName, "profile_fun_spread_btn", "Profile_fun_spread_btn"));
}

// ---- The window ----

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        sim_dir_ = folder_.path().toStdString() + "/sim";
        ::setenv("ZEPHO7_SIM_DIR", sim_dir_.c_str(), 1);
        sim_ = std::make_unique<sim::Simulator>(sim_dir_);
        ASSERT_TRUE(sim_->Ready());
        skin_ = std::make_unique<ui::Skin>(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
        app::RegisterControls(factory_);
        language_ = std::make_unique<ui::Language>(*skin_);
        app::CMainWnd::Options options{storage::DataFolders(ZEPHO7_SOURCE_DIR "/DefaultData",
                                                            folder_.path().toStdString() + "/data"),
                                       QString(), devices::ScanOptions{}};
        window_ = std::make_unique<app::CMainWnd>(*skin_, factory_, *language_, options);
        if (!audio_program_.empty())
            window_->SetAudioProgram(audio_program_);
        ASSERT_TRUE(window_->CreateMain());
        // The scan's first pass shows the window.
        QTRY_VERIFY_WITH_TIMEOUT(window_->FirstPassDone() && window_->isVisible(), 5000);
        // The mouse page exists before any device.
        const auto pages = window_->Arrival()->Pages(devices::PageList::kMouse);
        ASSERT_EQ(pages.size(), 1u);
        mouse_ = dynamic_cast<devices::CNerioMouseDevice*>(pages.front());
        ASSERT_NE(mouse_, nullptr);
        view_ = dynamic_cast<app::DevicePageView*>(mouse_->View());
        entry_ = window_->EntryOf(*mouse_);
        ASSERT_NE(view_, nullptr);
        ASSERT_NE(entry_, nullptr);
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
        QWidget* found =
            view_ != nullptr ? ui::Window::FindControl(view_->Page(), wanted) : nullptr;
        return found != nullptr ? found : window_->FindControl(wanted);
    }
    template <typename T>
    T* FindAs(const char* name) const {
        return dynamic_cast<T*>(Find(name));
    }
    void Click(const char* name) {
        auto* button = dynamic_cast<QAbstractButton*>(Find(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    // Plugs the mouse by cable and waits until its page was read.
    void PlugMouse() {
        ASSERT_TRUE(sim_->Plug(sim::Model::Mouse));
        QTRY_VERIFY_WITH_TIMEOUT(entry_->IsAttached(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(capture_.Contains("active DPI stage 1"), 5000);
    }

    trace::Capture capture_;
    QTemporaryDir folder_;
    std::filesystem::path audio_program_;  // none: no capture program
    std::string sim_dir_;
    std::unique_ptr<sim::Simulator> sim_;
    std::unique_ptr<ui::Skin> skin_;
    ui::ControlFactory factory_;
    std::unique_ptr<ui::Language> language_;
    std::unique_ptr<app::CMainWnd> window_;
    devices::CNerioMouseDevice* mouse_ = nullptr;
    app::DevicePageView* view_ = nullptr;
    app::CDeviceOptionUI* entry_ = nullptr;
};

TEST_F(WindowTest, ArrivalMakesTheMousePageShowItsEntryAndReadIt) {
    // The mouse page exists before any device, its entry hidden.
    EXPECT_FALSE(entry_->IsAttached());
    EXPECT_FALSE(Find("No_device_Link")->isHidden());
    EXPECT_EQ(window_->CurrentDevice(), nullptr);

    PlugMouse();
    EXPECT_TRUE(entry_->IsSelected());
    EXPECT_EQ(window_->CurrentDevice(), mouse_);
    EXPECT_TRUE(Find("No_device_Link")->isHidden());
    EXPECT_EQ(FindAs<ui::TabLayout>("device_switch")->currentIndex(), entry_->PageIndex());
    // The entry shows the mouse's icons and name.
    EXPECT_EQ(entry_->CurrentImages()[0], "common/device_ico/ms_device_selected.png");
    EXPECT_EQ(qobject_cast<QLabel*>(ui::Window::FindControl(entry_, "device_select_name"))->text(),
              "Mouse");
    // The page was read: every key has its row and its tooltip.
    app::DevicePageView* view = view_;
    EXPECT_EQ(view->KeyInfoRows(), 11);
    EXPECT_TRUE(Find("key_0")->toolTip().contains("Left button"));
    EXPECT_TRUE(Find("mouse_logo_light")->toolTip().startsWith("<b>Logo</b>"));

    // The power panel of the mouse is shown in the status bar.
    EXPECT_EQ(FindAs<ui::TabLayout>("device_power_switch")->currentIndex(),
              entry_->PowerPanelIndex());

    ASSERT_TRUE(sim_->Unplug(sim::Model::Mouse));
    QTRY_VERIFY_WITH_TIMEOUT(!entry_->IsAttached(), 5000);
    EXPECT_FALSE(Find("No_device_Link")->isHidden());
    EXPECT_EQ(FindAs<ui::TabLayout>("device_switch")->currentIndex(), 0);
    EXPECT_EQ(FindAs<ui::TabLayout>("device_power_switch")->currentIndex(), 0);
}

// Message 3089: every open window, the mouse's page (its layout texts, effect names and key
// tooltips) and the tray menu follow; the choice is stored; the fonts follow the language.
TEST_F(WindowTest, ALanguageChangeReachesEveryOpenWindowPageAndTheTrayMenu) {
    // The settings window's update check asks no real service and keeps nothing at home.
    qputenv("ZEPHO7_UPDATE_URL", "http://127.0.0.1:9/api/");
    qputenv("XDG_CACHE_HOME", folder_.filePath("cache").toUtf8());
    PlugMouse();
    ASSERT_EQ(window_->CurrentLanguageIndex(), 1);  // English, as the test loaded
    window_->OpenSettings(true);
    appearance::CSetWnd* settings = window_->SettingsWindow();
    ASSERT_NE(settings, nullptr);
    window_->OpenAbout();
    appearance::CAboutWnd* about = window_->AboutWindow();
    ASSERT_NE(about, nullptr);
    const auto text_of = [](QWidget* control) {
        if (auto* label = qobject_cast<QLabel*>(control))
            return label->text();
        auto* button = qobject_cast<QAbstractButton*>(control);
        return button != nullptr ? button->text() : QString();
    };
    const auto tray_texts = [this] {
        QStringList texts;
        for (QAction* action : window_->Tray()->contextMenu()->actions())
            texts << action->text();
        return texts.join(u'|');
    };
    const auto stored = [this] {
        return storage::ReadJsonFile(std::filesystem::path(folder_.path().toStdString()) / "data" /
                                     "settings.json")["LANGUAGE"];
    };
    EXPECT_TRUE(tray_texts().contains(QStringLiteral("Settings")));

    // A choice in the settings window's list is message 3089 (index, 0).
    auto* list = settings->Find<ui::Combo>(QStringLiteral("Language_combox_info"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentIndex(), 1);
    list->setCurrentIndex(0);
    emit list->activated(0);
    EXPECT_EQ(window_->CurrentLanguageIndex(), 0);
    EXPECT_EQ(text_of(Find("no_device_title")), QString::fromUtf8("未连接设备"));
    EXPECT_EQ(text_of(Find("deng_Op_tab")), QString::fromUtf8("灯光"));
    EXPECT_TRUE(Find("key_0")->toolTip().contains(QString::fromUtf8("左键")));
    auto* effects = FindAs<QComboBox>("light_combo_modeSelect");
    ASSERT_NE(effects, nullptr);
    ASSERT_GT(effects->count(), 1);
    EXPECT_EQ(effects->itemText(1), *language_->Text(effects->itemData(1).toString()));
    EXPECT_EQ(Find("setbtn")->toolTip(), QString::fromUtf8("设置"));
    EXPECT_TRUE(tray_texts().contains(QString::fromUtf8("设置"))) << tray_texts().toStdString();
    EXPECT_EQ(text_of(settings->FindControl(QStringLiteral("set_title"))),
              QString::fromUtf8("设置"));
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_TRUE(text_of(about->FindControl(QStringLiteral("software_ver_label")))
                    .startsWith(QString::fromUtf8("版本 ")));
    EXPECT_EQ(stored().asInt(), 520);
    EXPECT_TRUE(capture_.Contains("写成功！"));
    EXPECT_TRUE(skin_->Face().startsWith(QStringLiteral("WenQuanYi Micro Hei")));
    EXPECT_EQ(Find("no_device_title")->font().families().value(0),
              QStringLiteral("WenQuanYi Micro Hei"));

    // Back to English: the skin's own faces again.
    window_->ApplyLanguage(1);
    EXPECT_EQ(text_of(Find("deng_Op_tab")), QStringLiteral("Lighting"));
    EXPECT_TRUE(tray_texts().contains(QStringLiteral("Settings")));
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_TRUE(skin_->Face().isEmpty());
    EXPECT_EQ(stored().asInt(), 1033);

    // An index beyond the list keeps the texts and stores identifier 0.
    window_->ApplyLanguage(7);
    EXPECT_EQ(text_of(Find("deng_Op_tab")), QStringLiteral("Lighting"));
    EXPECT_EQ(stored().asInt(), 0);
    settings->CloseWindow();
    about->CloseWindow();
}

TEST_F(WindowTest, TheViewHandsOutTheMousePageControls) {
    app::DevicePageView* view = view_;
    const devices::ControlId layout = view->FindControl("mouse_device_seting_layout");
    ASSERT_NE(layout, devices::kNoControl);
    // The selection panel is a direct child of the settings layout, its key pictures and LED
    // previews direct children of the panel, with their names, user data and tooltips.
    const auto panels = view->Children(layout);
    ASSERT_FALSE(panels.empty());
    EXPECT_EQ(panels.front().class_name, "SelectPanel");
    int keys = 0;
    bool logo = false;
    for (const devices::ControlInfo& c : view->Children(panels.front().id)) {
        if (c.class_name != "DeviceKeyButton")
            continue;
        keys += c.name.rfind("key_", 0) == 0 ? 1 : 0;
        logo |= c.tooltip == "logo" && c.user_data == "light_3";
    }
    EXPECT_EQ(keys, 11);
    EXPECT_TRUE(logo);
    EXPECT_EQ(view->FindControl("no_such_control"), devices::kNoControl);
    EXPECT_EQ(view->FindControl("mouse_device_page"), devices::kPageRoot);

    // Visible means shown within the page, whichever sub-page or device page is on screen.
    const devices::ControlId key = view->FindControl("key_3");
    EXPECT_TRUE(view->IsVisible(key));
    view->SelectTab(layout, 1);
    EXPECT_TRUE(view->IsVisible(key));
    view->Control(key)->hide();
    EXPECT_FALSE(view->IsVisible(key));
    view->Control(key)->show();
    view->SelectTab(layout, 0);

    // A light tint reaches the key button.
    const devices::ControlId led = view->FindControl("light_1");
    view->SetLightTint(led, 0x00FF00FF, 128, true);
    auto* button = dynamic_cast<ui::DeviceKeyButton*>(view->Control(led));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->TintColour(), 0x00FF00FFu);
    EXPECT_EQ(button->TintLevel(), 128u);

    view->SetTooltip(key, "Forward", "Back\nand forth <fast>");
    EXPECT_EQ(view->Control(key)->toolTip(), "<b>Forward</b><br>Back<br>and forth &lt;fast&gt;");

    // Key information rows: grown as needed, hidden with their key, emptied by a clear.
    view->ClearKeyInfo();
    view->SetKeyInfoRow(2, "Middle", "DPI up", true);
    EXPECT_EQ(view->KeyInfoRows(), 3);
    view->SetKeyInfoRow(0, "Left", "Left", false);
    view->ShowKeyInfo();
    EXPECT_TRUE(capture_.Contains("key information, 1 rows shown"));
    EXPECT_EQ(view->Text("mouse_key_left"), "Left button");
    EXPECT_EQ(view->Text("no_such_entry"), "no_such_entry");
}

// Every control of the pages, those built on first show too, shows the skin's base font unless
// its layout gives it one, at the DPI of the moment.
TEST_F(WindowTest, EveryControlWithoutAFontOfItsOwnShowsTheBaseFont) {
    PlugMouse();
    const auto check = [this](const char* when) {
        SCOPED_TRACE(when);
        const qreal scale = window_->Scale();
        const QFont base = skin_->Font(0, scale);
        int checked = 0;
        for (const QWidget* w : window_->findChildren<QWidget*>()) {
            // The controls of the layouts that show text (Qt's inner parts follow Qt's rules).
            const bool text = qobject_cast<const QLabel*>(w) != nullptr ||
                              qobject_cast<const QAbstractButton*>(w) != nullptr ||
                              qobject_cast<const QLineEdit*>(w) != nullptr ||
                              qobject_cast<const QComboBox*>(w) != nullptr;
            if (!text || w->isWindow() || w->property("z7:font").isValid() ||
                ui::ClassName(w).isEmpty()) {
                continue;
            }
            // Inside a control with a font of its own, that font.
            QFont expected = base;
            for (const QWidget* p = w->parentWidget(); p != nullptr && p != window_.get();
                 p = p->parentWidget()) {
                if (const QVariant n = p->property("z7:font"); n.isValid()) {
                    expected = skin_->Font(n.toInt(), scale);
                    break;
                }
            }
            ++checked;
            EXPECT_EQ(w->font().family(), expected.family()) << qPrintable(w->objectName());
            EXPECT_EQ(w->font().pixelSize(), expected.pixelSize()) << qPrintable(w->objectName());
        }
        EXPECT_GT(checked, 100);
    };
    check("at start");
    Click("mouse_device_seting_option_1");
    Click("mouse_device_seting_option_2");
    Click("macro_Op_tab");
    check("sub-pages built");
    window_->SetAllDPI(window_->DPI() == 144 ? 96 : 144);
    Click("key_Op_tab");
    check("at another DPI");
}

// A sub-page built after the language changed and after the mouse was read shows that
// language and what the mouse holds.
TEST_F(WindowTest, ASubPageBuiltLaterShowsTheLanguageAndTheStateOfThatMoment) {
    PlugMouse();
    ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
    QCoreApplication::processEvents();
    EXPECT_EQ(Find("DPI_edit_1"), nullptr);
    window_->ApplyLanguage(0, false);  // 简体中文
    Click("mouse_device_seting_option_1");
    auto* edit = qobject_cast<QLineEdit*>(Find("DPI_edit_1"));
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->text().isEmpty());
    EXPECT_EQ(edit->text(), Find("dpi_stage_value_1")->property("text").toString());
    auto* title = qobject_cast<QLabel*>(Find("polling_rate_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), language_->Text(QStringLiteral("performance_polling_title")));
    EXPECT_NE(title->text(), QStringLiteral("POLLING RATE"));
}

TEST_F(WindowTest, StartTimerFromAnotherThreadRunsTheEntryTimerOnTheUiThread) {
    app::DevicePageView* view = view_;
    capture_.Clear();
    // Timer 1002 re-reads the lighting; with no device it does nothing but it is passed on.
    std::thread other([view] { view->StartTimer(devices::kTimerResync, 5); });
    other.join();
    QTRY_VERIFY_WITH_TIMEOUT(!entry_->findChildren<QTimer*>().empty(), 2000);
    QTest::qWait(50);
    // One expiry only: the entry timers fire once.
    for (QTimer* timer : entry_->findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive());
}

TEST_F(WindowTest, SettingsSubPagesAndFunctionTabsAreRouted) {
    PlugMouse();
    auto* sub_pages = FindAs<ui::TabLayout>("mouse_device_seting_layout");
    ASSERT_NE(sub_pages, nullptr);
    Click("mouse_device_seting_option_2");
    EXPECT_EQ(sub_pages->currentIndex(), 2);
    Click("mouse_device_seting_option_0");
    EXPECT_EQ(sub_pages->currentIndex(), 0);
    // The function tabs come with the profile bar.
    Click("macro_Op_tab");
    EXPECT_EQ(mouse_->GetFunctionPage(), 3);
    EXPECT_EQ(FindAs<ui::TabLayout>("device_function_switch")->currentIndex(), 1);
    Click("key_Op_tab");
    EXPECT_EQ(mouse_->GetFunctionPage(), 2);
    EXPECT_EQ(FindAs<ui::TabLayout>("device_key_function_switch")->currentIndex(), 1);
    // One device: nothing before or after it.
    Click("device_select_prev");
    Click("device_select_next");
    EXPECT_TRUE(entry_->IsSelected());
}

// Frames the mouse got with command `code`.
int CountCommands(const sim::Simulator& sim, uint8_t code) {
    int count = 0;
    for (const sim::Request& r : sim.Requests(sim::Model::Mouse))
        count += r.frame[3] == code ? 1 : 0;
    return count;
}

TEST_F(WindowTest, TheProfileBarSwitchesAndResetsTheMouse) {
    PlugMouse();
    panels::CDeviceProfileUI* bar = view_->ProfileBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetProfileCount(), 1);
    EXPECT_EQ(mouse_->ProfileId(), bar->GetCurrentUuid());
    const std::string first = mouse_->ProfileId();

    // A new profile, then two quick picks in the combo box: one switch, to the last pick.
    Click("device_add_btn");
    ASSERT_EQ(bar->GetProfileCount(), 2);
    EXPECT_EQ(mouse_->ProfileId(), first);
    sim_->ClearRequests(sim::Model::Mouse);
    capture_.Clear();
    bar->SelectProfile(0, true);
    bar->SelectProfile(1, true);
    QTRY_VERIFY_WITH_TIMEOUT(capture_.Contains("profile switch to"), 3000);
    QTest::qWait(500);
    // The mouse is written on its worker; the bar shows the write until the mouse answered.
    QTRY_VERIFY_WITH_TIMEOUT(!window_->ProfileWriteInProgress(*mouse_), 5000);
    ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
    const auto lines = capture_.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("profile switch to") != std::string::npos;
                            }),
              1);
    EXPECT_NE(mouse_->ProfileId(), first);
    EXPECT_EQ(mouse_->ProfileId(), bar->GetCurrentUuid());
    // The mouse was written with it: settings block and key table.
    EXPECT_GT(CountCommands(*sim_, kCmdWriteLight), 0);
    EXPECT_GT(CountCommands(*sim_, kCmdWriteKeyTable), 0);

    // Reset, confirmed: the profile is rewritten and written to the mouse again.
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    sim_->ClearRequests(sim::Model::Mouse);
    Click("device_reset_btn");
    qunsetenv("ZEPHO7_AUTO_ANSWER");
    QTRY_VERIFY_WITH_TIMEOUT(!window_->ProfileWriteInProgress(*mouse_), 5000);
    EXPECT_GT(CountCommands(*sim_, kCmdWriteLight), 0);
    EXPECT_GT(CountCommands(*sim_, kCmdWriteKeyTable), 0);
}

// ---- The window never waits for a device ----

TEST_F(WindowTest, TheWindowTurnsWhileTheMouseBehindItsReceiverIsSilentAndStillEndsAtOnce) {
    ASSERT_TRUE(sim_->Plug(sim::Model::Mouse, sim::Link::Receiver));
    QTRY_VERIFY_WITH_TIMEOUT(entry_->IsAttached(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(capture_.Contains("active DPI stage 1"), 5000);
    sim_->InjectFault(sim::Model::Mouse, {.kind = sim::FaultKind::Silence, .count = -1});
    sim_->ClearRequests(sim::Model::Mouse);
    capture_.Clear();
    // The power poll, through the window's own timer: its link query is never answered (the
    // receiver's time-out is 5 s, and the read is tried twice).
    view_->StartTimer(devices::kTimerPower, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sim_->Requests(sim::Model::Mouse).empty(), 5000);
    // The event loop turns while the query waits: nothing has failed yet when it does.
    bool turned = false;
    bool query_failed = true;
    QTimer::singleShot(0, window_.get(), [&] {
        turned = true;
        query_failed = capture_.Contains("exchange 0xaa");
    });
    QTRY_VERIFY_WITH_TIMEOUT(turned, 5000);
    EXPECT_FALSE(query_failed);
    EXPECT_FALSE(mouse_->Worker().Idle());
    EXPECT_TRUE(entry_->IsAttached());

    // Ending cancels the query in flight: every thread ends within its bound.
    window_->Exit();
    EXPECT_TRUE(capture_.Contains("device worker ended"));
    EXPECT_TRUE(capture_.Contains("exchange 0xaa"));
    EXPECT_FALSE(capture_.Contains("超时"));
}

TEST_F(WindowTest, AProfileWriteIsShownInProgressUntilTheMouseAnsweredThenDoneOrFailed) {
    struct Case {
        sim::Fault fault;
        const char* shown;  // a trace line the outcome leaves
        bool keys_written;
    };
    const Case cases[] = {
        {{.kind = sim::FaultKind::Delay, .count = -1, .delay_ms = 100},
         "profile write to mouse came to 1",
         true},
        {{.kind = sim::FaultKind::StatusFailed, .count = -1},
         "could not be written to the device (error -103)",
         false},
    };
    PlugMouse();
    panels::CDeviceProfileUI* bar = view_->ProfileBar();
    ASSERT_NE(bar, nullptr);
    Click("device_add_btn");
    QWidget* combo = Find("device_profile_combo");
    ASSERT_NE(combo, nullptr);
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        sim_->InjectFault(sim::Model::Mouse, c.fault);
        ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
        sim_->ClearRequests(sim::Model::Mouse);
        capture_.Clear();
        bar->SelectProfile(bar->GetSelectedIndex() == 0 ? 1 : 0, true);
        // In progress: the bar cannot start another write, and the mouse has not been given
        // its key table yet.
        QTRY_VERIFY_WITH_TIMEOUT(window_->ProfileWriteInProgress(*mouse_), 3000);
        EXPECT_FALSE(combo->isEnabled());
        EXPECT_FALSE(Find("profile_fun_spread_btn")->isEnabled());
        EXPECT_EQ(CountCommands(*sim_, kCmdWriteKeyTable), 0);
        EXPECT_FALSE(capture_.Contains("profile write done"));
        // Done once the mouse answered, and shown as it went.
        QTRY_VERIFY_WITH_TIMEOUT(!window_->ProfileWriteInProgress(*mouse_), 20000);
        EXPECT_TRUE(combo->isEnabled());
        EXPECT_EQ(CountCommands(*sim_, kCmdWriteKeyTable) > 0, c.keys_written);
        QTRY_VERIFY_WITH_TIMEOUT(capture_.Contains(c.shown), 3000);
        sim_->ClearFaults(sim::Model::Mouse);
    }
    qunsetenv("ZEPHO7_AUTO_ANSWER");
}

TEST_F(WindowTest, TwoQuickProfileSwitchesReachTheMouseInTheOrderMade) {
    PlugMouse();
    panels::CDeviceProfileUI* bar = view_->ProfileBar();
    ASSERT_NE(bar, nullptr);
    Click("device_add_btn");
    ASSERT_EQ(bar->GetProfileCount(), 2);
    // The second profile gets a red of its own.
    const storage::DataFolders folders(ZEPHO7_SOURCE_DIR "/DefaultData",
                                       folder_.path().toStdString() + "/data");
    std::array<storage::CMouseProfiledata, 2> profiles;
    for (int i : {1, 0}) {
        bar->SelectProfile(i, false);
        const auto path = folders.ProfileFile(storage::kMouseType, bar->GetCurrentUuid());
        profiles[static_cast<size_t>(i)].SetProfilePath(path);
        ASSERT_TRUE(profiles[static_cast<size_t>(i)].LoadSection(path));
    }
    const uint8_t first_red = profiles[0].GetLightInfo().effect.red;
    storage::LightRecord light = profiles[1].GetLightInfo();
    light.effect.red = static_cast<uint8_t>(first_red ^ 0x5A);
    profiles[1].SetLightInfo(light);
    ASSERT_TRUE(profiles[1].Save());

    // A slow mouse: the second switch is asked while the first is still being written.
    sim_->InjectFault(sim::Model::Mouse,
                      {.kind = sim::FaultKind::Delay, .count = -1, .delay_ms = 100});
    ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
    sim_->ClearRequests(sim::Model::Mouse);
    bar->SelectProfile(1, false);
    window_->ProfileSwitch();
    bar->SelectProfile(0, false);
    window_->ProfileSwitch();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->ProfileWriteInProgress(*mouse_), 20000);
    // The settings blocks' red, in the order the mouse got them (block 0 starts at address 0).
    std::vector<uint8_t> reds;
    for (const sim::Request& r : sim_->Requests(sim::Model::Mouse)) {
        if (r.frame[3] == kCmdWriteLight && r.frame[5] == 0 && r.frame[6] == 0)
            reds.push_back(r.frame[8 + offsetof(devices::SettingsBlock, red)]);
    }
    EXPECT_EQ(reds, (std::vector<uint8_t>{static_cast<uint8_t>(first_red ^ 0x5A), first_red}));
    EXPECT_EQ(sim_->Device(sim::Model::Mouse)
                  .ReadRegion(sim::RegionId::Light, offsetof(devices::SettingsBlock, red), 1)[0],
              first_red);
}

TEST_F(WindowTest, AProfileSwitchTheMouseDoesNotTakeIsShownAndUndone) {
    PlugMouse();
    panels::CDeviceProfileUI* bar = view_->ProfileBar();
    ASSERT_NE(bar, nullptr);
    Click("device_add_btn");
    ASSERT_EQ(bar->GetProfileCount(), 2);
    const std::string first = mouse_->ProfileId();
    const auto list_selection = [this] {
        return storage::ProfileList(storage::kind::kMouse,
                                    folder_.path().toStdString() + "/data/mouse", "")
            .GetSelectedIndex();
    };
    struct Case {
        const char* what;
        bool sync_read_fails;  // the arrival's key table read failed
        int skip;              // requests of the switch let through before the fault
        const char* message;   // what the user is told, or nullptr
    };
    // A switch writes the settings block (begin, two reports, end), reads the information for
    // the macros, then for the key table: information, and a table not read is read again
    // (begin, information, key table).
    const Case cases[] = {
        {"the settings block is rejected", false, 1,
         "could not be written to the device (error -102)"},
        {"the key table cannot be read", true, 8, "message_key_table_unread"},
        {"the key table is read again", true, -1, nullptr},
    };
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    for (const Case& c : cases) {
        // Nothing else of the mouse's runs while the test reads it or sets its faults.
        ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
        ASSERT_EQ(mouse_->ProfileId(), first) << c.what;
        sim_->Device(sim::Model::Mouse).FactoryReset();
        if (c.sync_read_fails) {
            sim_->InjectFault(sim::Model::Mouse,
                              {.kind = sim::FaultKind::StatusRejected, .skip = 2});
            EXPECT_NE(mouse_->ReadFromDevice(), kResultOk) << c.what;
        }
        if (c.skip >= 0) {
            sim_->InjectFault(
                sim::Model::Mouse,
                {.kind = sim::FaultKind::StatusRejected, .skip = c.skip, .count = -1});
        }
        capture_.Clear();
        bar->SelectProfile(1, false);
        window_->ProfileSwitch();
        // Written on the worker, and undone there when the mouse did not take it.
        QTRY_VERIFY_WITH_TIMEOUT(!window_->ProfileWriteInProgress(*mouse_), 10000);
        ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
        sim_->ClearFaults(sim::Model::Mouse);
        // Never a key table of zeros: left click stays left click.
        EXPECT_EQ(sim_->Device(sim::Model::Mouse).ReadRegion(sim::RegionId::Keys, 0, 3),
                  (std::vector<uint8_t>{0x10, 0x01, 0x00}))
            << c.what;
        if (c.message == nullptr) {
            EXPECT_FALSE(capture_.Contains("msgwnd")) << c.what;
            EXPECT_NE(mouse_->ProfileId(), first) << c.what;
            EXPECT_EQ(bar->GetSelectedIndex(), 1) << c.what;
            continue;
        }
        EXPECT_TRUE(capture_.Contains(c.message)) << c.what;
        // The selection is the profile the device holds, in the bar, the mouse and the file.
        EXPECT_EQ(mouse_->ProfileId(), first) << c.what;
        EXPECT_EQ(bar->GetSelectedIndex(), 0) << c.what;
        EXPECT_EQ(list_selection(), 0) << c.what;
    }
    qunsetenv("ZEPHO7_AUTO_ANSWER");
}

TEST_F(WindowTest, AResetTheMouseDoesNotTakeIsShown) {
    PlugMouse();
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    sim_->InjectFault(sim::Model::Mouse, {.kind = sim::FaultKind::StatusRejected, .count = -1});
    capture_.Clear();
    Click("device_reset_btn");
    QTRY_VERIFY_WITH_TIMEOUT(!window_->ProfileWriteInProgress(*mouse_), 10000);
    sim_->ClearFaults(sim::Model::Mouse);
    qunsetenv("ZEPHO7_AUTO_ANSWER");
    EXPECT_TRUE(capture_.Contains("could not be written to the device (error -102)"));
}

// ---- The recoil panel ----

TEST_F(WindowTest, TheRecoilPanelWritesTheFourGunsToTheMouseOnceAskedAndShowsTheAnswer) {
    PlugMouse();
    // The recoil sub-page is built when it is first shown.
    EXPECT_EQ(view_->RecoilPanel(), nullptr);
    Click("mouse_device_seting_option_2");
    panels::CShootControlUI* panel = view_->RecoilPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->ControlsFound());
    // Gun 1, bullet 3: 12 to the left, 20 downwards, 75 ms; each edit saved when left.
    Click("shoot_gun_op_1");
    Click("bullet_op_3");
    dynamic_cast<QAbstractButton*>(Find("bullet_x_check"))->setChecked(true);
    dynamic_cast<QAbstractButton*>(Find("bullet_y_check"))->setChecked(false);
    for (const auto& [edit, text] :
         {std::pair{"bullet_x_eidt", "12"}, std::pair{"bullet_y_eidt", "20"},
          std::pair{"bullet_delay_eidt", "75"}}) {
        auto* line = dynamic_cast<QLineEdit*>(Find(edit));
        ASSERT_NE(line, nullptr);
        line->setText(QString::fromLatin1(text));
        window_->SendNotify(line, QStringLiteral("killfocus"));
    }
    sim::Console console(*sim_, {});
    const std::string untouched = console.Execute("dump mouse recoil 0 16").text;

    // Written on the mouse's worker: shown in progress until the mouse answered.
    sim_->InjectFault(sim::Model::Mouse,
                      {.kind = sim::FaultKind::Delay, .count = -1, .delay_ms = 30});
    capture_.Clear();
    Click("shootdate_save_btn");
    EXPECT_TRUE(panel->Writing());
    EXPECT_FALSE(Find("shootdate_save_btn")->isEnabled());
    EXPECT_EQ(console.Execute("dump mouse recoil 0 16").text, untouched);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->Writing(), 20000);
    sim_->ClearFaults(sim::Model::Mouse);
    EXPECT_TRUE(capture_.Contains("recoil write to mouse came to 1"));
    EXPECT_TRUE(Find("shootdate_save_btn")->isEnabled());
    EXPECT_EQ(qobject_cast<QLabel*>(Find("shootdate_state"))->text(),
              "The four guns are on the mouse.");
    // The image: four guns of 180 events; gun 1's record at 748, its bullet 3 at 824.
    EXPECT_EQ(console.Execute("dump mouse recoil 0 28").text,
              "0000: aa 55 68 0b 04 00 00 00 00 00 00 00 00 00 00 00\n"
              "0010: 18 00 ec 02 c0 05 94 08 b4 00 00 00\n");
    EXPECT_EQ(console.Execute("dump mouse recoil 748 4").text, "02ec: b4 00 00 00\n");
    EXPECT_EQ(console.Execute("dump mouse recoil 824 24").text,
              "0338: 0a 00 81 01 00 00 01 01 05 00 84 0c 4b 00 05 14\n"
              "0348: 00 00 84 00 00 00 05 00\n");

    // A write the mouse does not take, or a mouse out of reach, is shown and told; the files
    // keep the change.
    const std::filesystem::path user_folder =
        storage::DataFolders(ZEPHO7_SOURCE_DIR "/DefaultData",
                             folder_.path().toStdString() + "/data")
            .UserFolder(storage::kMouseType);
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    const auto write_fails = [&](int result) {
        SCOPED_TRACE(result);
        capture_.Clear();
        Click("shootdate_save_btn");
        QTRY_VERIFY_WITH_TIMEOUT(!panel->Writing(), 20000);
        const std::string error = "(error " + std::to_string(result) + ")";
        EXPECT_TRUE(capture_.Contains("recoil write to mouse came to " + std::to_string(result)));
        EXPECT_TRUE(capture_.Contains("could not be written to the mouse " + error));
        EXPECT_TRUE(qobject_cast<QLabel*>(Find("shootdate_state"))
                        ->text()
                        .contains(QString::fromStdString(error)));
        storage::RecoilData files(user_folder, ZEPHO7_SOURCE_DIR "/DefaultData");
        EXPECT_EQ(files.LoadBullet(1, 3), (storage::Bullet{true, 12, false, 20, 75}));
    };
    sim_->InjectFault(sim::Model::Mouse, {.kind = sim::FaultKind::StatusFailed, .count = -1});
    write_fails(kResultFailed);
    sim_->ClearFaults(sim::Model::Mouse);
    // Through the receiver, with the mouse behind it switched off.
    ASSERT_TRUE(sim_->Plug(sim::Model::Mouse, sim::Link::Receiver));
    ASSERT_TRUE(sim_->Unplug(sim::Model::Mouse));
    QTRY_VERIFY_WITH_TIMEOUT(capture_.Contains("through the receiver"), 5000);
    ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
    sim_->SetReceiverLinked(false);
    write_fails(kResultUnreachable);
    qunsetenv("ZEPHO7_AUTO_ANSWER");
}

// The mouse page on its recoil sub-page at 96 and 144 DPI, saved in the build folder's "shots"
// for a look.
TEST_F(WindowTest, SavesTheRecoilPageForReview) {
    const QString shots = QStringLiteral(ZEPHO7_SHOTS_DIR);
    ASSERT_TRUE(QDir().mkpath(shots));
    PlugMouse();
    Click("mouse_device_seting_option_2");
    Click("shoot_gun_op_1");
    Click("bullet_op_3");
    Click("shootdate_save_btn");
    QTRY_VERIFY_WITH_TIMEOUT(!view_->RecoilPanel()->Writing(), 10000);
    const QSize base = window_->size();
    for (const int dpi : {96, 144}) {
        window_->SetAllDPI(dpi);
        window_->resize(base * dpi / 96);
        QApplication::processEvents();
        EXPECT_TRUE(window_->grab().save(shots + QStringLiteral("/recoil-page-%1.png").arg(dpi)));
    }
}

TEST_F(WindowTest, LightControlAndSuspendTellThePages) {
    PlugMouse();
    Click("control_light_status");
    EXPECT_EQ(window_->LightControlState(), 0);
    EXPECT_FALSE(mouse_->LightingEnabled());
    EXPECT_EQ(qobject_cast<QAbstractButton*>(Find("control_light_status"))->text(),
              "Lighting: other program");
    // Asked by another program over D-Bus: take the lighting back.
    EXPECT_TRUE(window_->HandleSharedMessage("{4695579F-999A-41d4-9FAF-EFFCE93EBF17}", 1, 1));
    EXPECT_EQ(window_->LightControlState(), 1);
    EXPECT_TRUE(mouse_->LightingEnabled());

    // A suspend switches the lighting off; the resume restores the state from before.
    window_->OnPrepareForSleep(true);
    EXPECT_FALSE(mouse_->LightingEnabled());
    window_->OnPrepareForSleep(false);
    EXPECT_TRUE(mouse_->LightingEnabled());
    Click("control_light_status");
    window_->OnPrepareForSleep(true);
    window_->OnPrepareForSleep(false);
    EXPECT_FALSE(mouse_->LightingEnabled());
}

TEST_F(WindowTest, DevicesThatComeWhileTheMachineSleepsAreTakenOnResume) {
    window_->OnPrepareForSleep(true);
    ASSERT_TRUE(sim_->Plug(sim::Model::Mouse));
    // The scan reports the mouse; the window keeps it for the resume.
    QTRY_VERIFY_WITH_TIMEOUT(capture_.Contains("kept for the resume"), 5000);
    QTest::qWait(100);
    EXPECT_FALSE(entry_->IsAttached());
    window_->OnPrepareForSleep(false);
    EXPECT_TRUE(entry_->IsAttached());
}

TEST_F(WindowTest, ExitLetsGoOfAScanWaitingForTheUiThread) {
    // The UI thread is busy while the mouse arrives: the scan waits for it to take the arrival.
    ASSERT_TRUE(sim_->Plug(sim::Model::Mouse));
    for (int i = 0; i < 250 && !capture_.Contains("arrived"); ++i)
        std::this_thread::sleep_for(20ms);  // events are not served meanwhile
    ASSERT_TRUE(capture_.Contains("arrived"));
    std::this_thread::sleep_for(50ms);
    capture_.Clear();
    window_->Exit();
    // The scan ended at once instead of after its stop's time-out, and the arrival that was
    // given up never ran.
    EXPECT_TRUE(capture_.Contains("抓取设备线程设定退出"));
    EXPECT_FALSE(capture_.Contains("超时"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(entry_->IsAttached());
}

TEST_F(WindowTest, PreviousAndNextStepOverHiddenEntriesWithoutWrapping) {
    // Three more entries with device objects of their own, in the strip after the mouse's.
    QWidget* strip = Find("device_select_layout");
    std::vector<std::unique_ptr<devices::CNerioUSBDevice>> pages;
    std::vector<app::CDeviceOptionUI*> entries;
    for (int i = 0; i < 3; ++i) {
        QWidget* built = ui::Builder(*window_).Build(
            "XML/CustomControlXML/DeviceOption.xml", strip,
            [this](const QString& tag, QWidget* parent) -> QWidget* {
                return tag == "DeviceOption" ? factory_.Create("CDeviceOptionUI", parent) : nullptr;
            });
        auto* entry = dynamic_cast<app::CDeviceOptionUI*>(built);
        ASSERT_NE(entry, nullptr);
        entry->BindInnerControls();
        entry->BindTab("device_switch", 0, "tab_header_device");
        pages.push_back(std::make_unique<devices::CNerioUSBDevice>());
        entry->LinkPage(pages.back().get());
        entries.push_back(entry);
    }
    window_->ShowEntry(*pages[0], true, true);
    window_->ShowEntry(*pages[1], false, false);
    window_->ShowEntry(*pages[2], true, false);
    EXPECT_EQ(window_->VisibleEntryCount(), 2);
    Click("device_select_prev");  // the mouse's entry is hidden: nothing before
    EXPECT_TRUE(entries[0]->IsSelected());
    Click("device_select_next");  // skips the hidden one
    EXPECT_TRUE(entries[2]->IsSelected());
    EXPECT_FALSE(entries[0]->IsSelected());
    Click("device_select_next");  // the last: no wrap
    EXPECT_TRUE(entries[2]->IsSelected());
    Click("device_select_prev");
    EXPECT_TRUE(entries[0]->IsSelected());

    // Synchronise marks need two marked, visible devices.
    entries[0]->SetSynchronised(true);
    window_->ShowEntry(*pages[2], true, false);
    EXPECT_FALSE(entries[0]->Synchronised());
    EXPECT_EQ(entries[0]->CurrentImages()[1], "common/device_ico/unknow_device_normal.png");
    for (app::CDeviceOptionUI* entry : entries)
        delete entry;  // before their device objects
}

// ---- The performance panel against the simulated mouse ----

class PerformanceWindowTest : public WindowTest {
  protected:
    // The desktop settings the page applies must never reach the desktop the tests run in.
    void SetUp() override {
        display_ = qgetenv("DISPLAY");
        ::unsetenv("DISPLAY");
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        if (!display_.isEmpty())
            qputenv("DISPLAY", display_);
    }
    // The mouse with sensor 13093 (200-DPI steps above 5000 DPI), its performance page shown.
    void PlugSensorMouse() {
        sim::DeviceInfo info;
        info.sensor = devices::kSensorCoarseAbove5000;
        info.dpi_step = 100;
        info.max_slider = 100;
        info.lowest_dpi = 200;
        ASSERT_TRUE(sim_->Plug(sim::Model::Mouse, sim::Link::Cable, info));
        QTRY_VERIFY_WITH_TIMEOUT(entry_->IsAttached(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(capture_.Contains("active DPI stage"), 5000);
        ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
        QCoreApplication::processEvents();
        Click("mouse_device_seting_option_1");
    }
    // The settings block the mouse uses (block 0 here).
    uint8_t Byte(size_t offset) {
        return sim_->Device(sim::Model::Mouse).ReadRegion(sim::RegionId::Light, offset, 1).at(0);
    }
    int StageX(int stage) {
        const size_t at = 14 + 9 * static_cast<size_t>(stage) + 2;
        return Byte(at) | Byte(at + 1) << 8;
    }
    QByteArray display_;
    // Waits until the device answered every write asked for.
    void Settle() {
        QTRY_VERIFY_WITH_TIMEOUT(!window_->ProfileWriteInProgress(*mouse_), 15000);
        ASSERT_TRUE(mouse_->Worker().WaitIdle(5s));
        QCoreApplication::processEvents();
    }
};

TEST_F(PerformanceWindowTest, EachControlReachesItsByteOfTheSettingsBlockAndTheProfile) {
    PlugSensorMouse();
    auto* edit = qobject_cast<QLineEdit*>(Find("DPI_edit_1"));
    ASSERT_NE(edit, nullptr);
    for (const auto& [typed, position] : {std::pair{"5400", 50}, std::pair{"3000", 28}}) {
        edit->setText(QString::fromLatin1(typed));
        ui::RaiseNotify(edit, ui::notify::kKillFocus);
        EXPECT_TRUE(QTest::qWaitFor([&] { return StageX(1) == position; }, 5000));
    }
    Settle();
    EXPECT_EQ(mouse_->Profile().GetDpiStages().at(1).dpi_x, 28);
    // The page's top row follows.
    EXPECT_EQ(qobject_cast<QLabel*>(Find("dpi_stage_value_1"))->text(), "3000");

    Click("DPI_enable_check_3");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Byte(14 + 27) == 0; }, 5000));
    // The profile's rate is 3: another one first, so that option 3 is chosen again.
    Click("polling_rate_option_0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Byte(11) == 0; }, 5000));
    Click("polling_rate_option_3");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Byte(11) == 3; }, 5000));
    Click("DPI_select_check_4");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Byte(12) == 4; }, 5000));
    Settle();
    EXPECT_EQ(mouse_->Profile().GetActiveDpiStage(), 4);
    EXPECT_EQ(mouse_->Profile().GetMouseSettings().report_stage, 3);
    EXPECT_EQ(mouse_->Profile().GetDpiStages().at(3).active, 0);
    EXPECT_FALSE(Find("DPI_enable_check_4")->isEnabled());

    // Pointer settings are kept in the profile without a device write.
    const uint64_t requests = sim_->RequestCount(sim::Model::Mouse);
    auto* speed = qobject_cast<QSlider*>(Find("pointer_speed_slider"));
    speed->setValue(7);
    ui::RaiseNotify(speed, ui::notify::kValueChanged, 7);
    Settle();
    EXPECT_EQ(mouse_->Profile().GetMouseSettings().mouse_speed, 7);
    EXPECT_EQ(sim_->RequestCount(sim::Model::Mouse), requests);
}

TEST_F(PerformanceWindowTest, AMouseThatDoesNotAnswerKeepsTheChangeInItsProfile) {
    ::setenv("ZEPHO7_AUTO_ANSWER", "confirm", 1);
    PlugSensorMouse();
    sim_->InjectFault(sim::Model::Mouse, sim::Fault{.kind = sim::FaultKind::Silence, .count = -1});
    Click("polling_rate_option_2");
    Settle();
    EXPECT_EQ(mouse_->Profile().GetMouseSettings().report_stage, 2);
    EXPECT_NE(Byte(11), 2);
    EXPECT_TRUE(capture_.Contains("kept in the profile"));
    EXPECT_TRUE(capture_.Contains("the device was not written"));
    sim_->ClearFaults(sim::Model::Mouse);
    ::unsetenv("ZEPHO7_AUTO_ANSWER");
}

TEST_F(PerformanceWindowTest, AStageColourComesFromThePaletteWindowOnlyWhenConfirmed) {
    PlugSensorMouse();
    const auto palette = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = dynamic_cast<appearance::CColorSelectWnd*>(w); p && p->isVisible())
                return p;
        }
        return static_cast<appearance::CColorSelectWnd*>(nullptr);
    };
    const auto colour = [this] {
        return std::array<uint8_t, 3>{Byte(14 + 18 + 6), Byte(14 + 18 + 7), Byte(14 + 18 + 8)};
    };
    const auto before = colour();
    // Closed: nothing changes.
    Click("DPI_color_option_2");
    QTRY_VERIFY_WITH_TIMEOUT(palette() != nullptr, 5000);
    EXPECT_FALSE(palette()->ColorCycle());  // no colour cycle for a stage
    qobject_cast<QAbstractButton*>(palette()->FindControl("closebtn"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(palette() == nullptr, 5000);
    Settle();
    EXPECT_EQ(colour(), before);
    // Swatch 7, then OK.
    Click("DPI_color_option_2");
    QTRY_VERIFY_WITH_TIMEOUT(palette() != nullptr, 5000);
    appearance::CColorSelectWnd* window = palette();
    qobject_cast<QAbstractButton*>(window->FindControl("color_option_7"))->click();
    const uint32_t chosen = window->ResultColor();
    qobject_cast<QAbstractButton*>(window->FindControl("okbtn"))->click();
    const std::array<uint8_t, 3> expected{static_cast<uint8_t>(chosen >> 16),
                                          static_cast<uint8_t>(chosen >> 8),
                                          static_cast<uint8_t>(chosen)};
    EXPECT_NE(expected, before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return colour() == expected; }, 5000));
    Settle();
    const storage::DpiStage stage = mouse_->Profile().GetDpiStages().at(2);
    EXPECT_EQ((std::array<uint8_t, 3>{stage.red, stage.green, stage.blue}), expected);
}

TEST_F(PerformanceWindowTest, TheDesktopSettingsProgramStartsDetachedOrTheUserIsTold) {
    ::setenv("ZEPHO7_AUTO_ANSWER", "confirm", 1);
    PlugSensorMouse();
    const QString bin = folder_.path() + "/bin";
    QDir().mkpath(bin);
    const QString marker = folder_.path() + "/started";
    QFile stub(bin + "/xfce4-mouse-settings");
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(QStringLiteral("#!/bin/sh\necho \"$@\" > %1\n").arg(marker).toUtf8());
    stub.close();
    stub.setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray path = qgetenv("PATH");
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("PATH", bin.toUtf8() + ":" + path);
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    Click("windowdeviceset_1");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    // A desktop without a known settings program: the user is told.
    qputenv("XDG_CURRENT_DESKTOP", "Unknown");
    Click("windowdeviceset_1");
    EXPECT_TRUE(capture_.Contains("message_settings_program_missing"));
    qputenv("PATH", path);
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    ::unsetenv("ZEPHO7_AUTO_ANSWER");
}

// ---- The lighting panel ----

// Waits for `condition` (the events keep flowing) and ends the test when it does not come.
#define WAIT_TRUE(condition, timeout_ms)                                                   \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, timeout_ms)) \
        << #condition

// The first settings block's light bytes (mode, brightness, 4 - speed, direction, colour
// cycle, red, green, blue from byte 1).
std::vector<uint8_t> LightBytes(sim::Simulator& sim) {
    return sim.Device(sim::Model::Mouse).ReadRegion(sim::RegionId::Light, 0, 16);
}

// The light record (or another group) of the mouse's profile file.
Json::Value LightInfoOf(devices::CNerioMouseDevice& mouse, const char* group = "LightInfo") {
    return storage::ReadJsonFile(mouse.Profile().GetProfilePath())["Device"][0][group];
}

void LeaveEdit(QWidget* edit, const char* text) {
    qobject_cast<QLineEdit*>(edit)->setText(QString::fromLatin1(text));
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(edit, &out);
}

void SelectCombo(QWidget* combo, int index) {
    auto* box = qobject_cast<QComboBox*>(combo);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

TEST_F(WindowTest, EachLightingChangeWritesExactlyItsByteToTheMouseAndTheProfile) {
    PlugMouse();
    Click("deng_Op_tab");
    panels::CLightControlUI* panel = view_->LightPanel();
    ASSERT_NE(panel, nullptr);
    // A start every case differs from: wave (every group on), direction 0, multicolour off.
    SelectCombo(Find("light_combo_modeSelect"), 0);
    panel->SetDirection(1);
    Click("deng_FXR_check");
    if (panel->Multicolour())
        Click("deng_7color_check");
    // Each step starts once the mouse has taken everything asked before it.
    const auto settled = [&] {
        return QTest::qWaitFor([&] { return mouse_->Worker().Idle(); }, 5000);
    };
    ASSERT_TRUE(settled());
    ASSERT_EQ(LightBytes(*sim_)[1], 0);
    ASSERT_EQ(LightBytes(*sim_)[4], 0);
    const uint8_t brightness = LightBytes(*sim_)[2] == 1 ? 2 : 1;
    struct Case {
        const char* what;
        std::function<void()> act;
        std::map<size_t, uint8_t> bytes;  // settings block offset -> value
        const char* key;                  // the "LightInfo" key of byte `key_byte`
        size_t key_byte;
    };
    const Case cases[] = {
        {"direction", [&] { Click("deng_FXL_check"); }, {{4, 1}}, "Fx", 4},
        {"effect steady",
         [&] { SelectCombo(Find("light_combo_modeSelect"), 3); },
         {{1, 3}},
         "SelectItem",
         1},
        {"quick colour 2",
         [&] { Click("color_option_2"); },
         {{5, 0}, {6, 0xFF}, {7, 0xE6}, {8, 0}},
         "Green",
         7},
        {"brightness",
         [&] {
             auto* slider = qobject_cast<QSlider*>(Find("deng_light_slider"));
             slider->setValue(brightness);
             emit slider->sliderReleased();
         },
         {{2, brightness}},
         "Light",
         2},
        {"green 300",
         [&] { LeaveEdit(Find("deng_edit_G"), "300"); },
         {{5, 0}, {7, 255}},
         "Green",
         7},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> before = LightBytes(*sim_);
        c.act();
        ASSERT_TRUE(settled()) << c.what;
        const std::vector<uint8_t> after = LightBytes(*sim_);
        for (size_t i = 0; i < after.size(); ++i) {
            const auto expected = c.bytes.find(i);
            EXPECT_EQ(after[i], expected == c.bytes.end() ? before[i] : expected->second)
                << c.what << ": byte " << i;
        }
        EXPECT_EQ(LightInfoOf(*mouse_)[c.key].asInt(), after[c.key_byte]) << c.what;
    }
    // The edit shows what was taken, and multicolour is off.
    EXPECT_EQ(qobject_cast<QLineEdit*>(Find("deng_edit_G"))->text(), "255");
    EXPECT_FALSE(dynamic_cast<ui::Option*>(Find("deng_7color_check"))->IsSelected());
    // An empty edit reads 0 and shows it.
    LeaveEdit(Find("deng_edit_R"), "");
    ASSERT_TRUE(settled());
    EXPECT_EQ(LightBytes(*sim_)[6], 0);
    EXPECT_EQ(qobject_cast<QLineEdit*>(Find("deng_edit_R"))->text(), "0");
}

TEST_F(WindowTest, TheMusicEffectShowsItsColoursAndAudioModeZeroDisablesThem) {
    PlugMouse();
    Click("deng_Op_tab");
    SelectCombo(Find("light_combo_modeSelect"), 11);
    EXPECT_FALSE(Find("light_combo_AudiomodeSelectLayout")->isHidden());
    EXPECT_EQ(FindAs<ui::TabLayout>("light_color_tablayout")->currentIndex(), 1);
    WAIT_TRUE(LightBytes(*sim_)[1] == 11, 5000);
    SelectCombo(Find("light_combo_audiomodeSelect"), 0);
    EXPECT_FALSE(Find("light_audiocolor_layout")->isEnabled());
    EXPECT_FALSE(Find("audiocolorpallet_layout")->isEnabled());
    WAIT_TRUE(LightInfoOf(*mouse_, "AudioLightInfo")["AudioMode"].asInt() == 0, 5000);
    SelectCombo(Find("light_combo_audiomodeSelect"), 3);
    EXPECT_TRUE(Find("light_audiocolor_layout")->isEnabled());
    // The background colour from its quick colour, then cleared.
    Click("audio_BkColor_check");
    Click("audiocolor_option_1");
    WAIT_TRUE(LightInfoOf(*mouse_, "AudioLightInfo")["BkColorG"].asInt() == 0x7A, 5000);
    EXPECT_EQ(LightInfoOf(*mouse_, "AudioLightInfo")["AudioMode"].asInt(), 3);
    Click("Close_bkColor_btn");
    WAIT_TRUE(LightInfoOf(*mouse_, "AudioLightInfo")["BkColorR"].asInt() == 0, 5000);
}

TEST_F(WindowTest, APaletteDragWritesTheNewestColourWithoutAWriteForEachStep) {
    PlugMouse();
    Click("deng_Op_tab");
    QWidget* palette = Find("deng_Color_Pallet");
    ASSERT_NE(palette, nullptr);
    sim_->ClearRequests(sim::Model::Mouse);
    constexpr int kSteps = 120;
    for (int i = 0; i < kSteps; ++i) {
        ui::RaiseNotify(palette, ui::notify::kColorChanged, 0x100000 * (i % 16) + i);
        QCoreApplication::processEvents();
    }
    const uint8_t last = kSteps - 1;
    WAIT_TRUE(LightBytes(*sim_)[8] == last, 5000);
    EXPECT_EQ(LightBytes(*sim_)[6], 0x10 * ((kSteps - 1) % 16));
    EXPECT_LT(CountCommands(*sim_, kCmdWriteLight), kSteps);
    EXPECT_EQ(LightInfoOf(*mouse_)["Blue"].asInt(), last);
    EXPECT_EQ(qobject_cast<QLineEdit*>(Find("deng_edit_B"))->text(), QString::number(last));
}

TEST_F(WindowTest, ALightingChangeTheMouseDoesNotTakeStaysInTheProfile) {
    PlugMouse();
    Click("deng_Op_tab");
    sim_->InjectFault(sim::Model::Mouse, {.kind = sim::FaultKind::Silence, .count = -1});
    auto* slider = qobject_cast<QSlider*>(Find("deng_speed_slider"));
    const int speed = slider->value() == 0 ? 3 : 0;
    slider->setValue(speed);
    emit slider->sliderReleased();
    WAIT_TRUE(capture_.Contains("light settings not written"), 15000);
    EXPECT_EQ(LightInfoOf(*mouse_)["Speed"].asInt(), speed);
    sim_->ClearFaults(sim::Model::Mouse);
}

// ---- Music lighting ----

// The capture program is a script that keeps what it was sent, so that the window's side of
// the exchange can be read back.
class MusicWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const std::filesystem::path folder = folder_.path().toStdString();
        sent_ = folder / "sent.bin";
        audio_program_ = folder / "capture.sh";
        // Its output stays open (fd 3): a closed one would tell the window it had gone.
        std::ofstream(audio_program_)
            << "#!/bin/sh\nexec 3>&1; exec cat > '" << sent_.string() << "'\n";
        std::filesystem::permissions(audio_program_, std::filesystem::perms::owner_all);
        WindowTest::SetUp();
        QTRY_VERIFY_WITH_TIMEOUT(capture_.Contains("2222222222"), 5000);
    }
    // The records the running capture program was sent, in order.
    std::vector<audio::Record> Sent() const {
        std::ifstream in(sent_, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        audio::RecordReader reader;
        reader.Feed(bytes);
        std::vector<audio::Record> records;
        audio::Record record;
        while (reader.Next(record))
            records.push_back(record);
        return records;
    }
    // The last record of that type (and command), as values; empty when none came.
    std::vector<int32_t> Last(uint32_t type, int32_t command = -1) const {
        std::vector<int32_t> found;
        for (const audio::Record& r : Sent()) {
            const std::vector<int32_t> values =
                audio::PayloadValues(r.payload, r.payload.size() / 4);
            if (r.type == type && (command < 0 || (!values.empty() && values[0] == command)))
                found = values;
        }
        return found;
    }
    std::filesystem::path sent_;
};

// "okbtn": the styles become the window's, the current style goes to the capture program as
// type 10 (a second level of 0 as 1) and the file is written.
TEST_F(MusicWindowTest, TheMusicWindowsStylesReachTheCaptureProgramAndTheFile) {
    Click("music_setting_btn");
    appearance::CMusicWnd* music = window_->MusicWindow();
    ASSERT_NE(music, nullptr);
    EXPECT_TRUE(music->isVisible());
    music->Find<QAbstractButton>(QStringLiteral("audio_select_tab3"))->click();
    const int levels[3] = {4, 0, 7};
    int i = 0;
    for (const char* name : {"audio_r_slider", "audio_g_slider", "audio_b_slider"}) {
        auto* slider = music->Find<ui::Slider>(QString::fromLatin1(name));
        ASSERT_NE(slider, nullptr) << name;
        slider->setValue(levels[i]);
        music->SendNotify(slider, QString::fromLatin1(ui::notify::kValueChanged), levels[i++]);
    }
    music->Find<QAbstractButton>(QStringLiteral("okbtn"))->click();
    EXPECT_EQ(window_->AudioStyles().current, 2);
    EXPECT_EQ(window_->AudioStyles().levels[2], (std::array<uint8_t, 3>{4, 0, 7}));
    QTRY_COMPARE_WITH_TIMEOUT(Last(audio::kRecordStyle),
                              (std::vector<int32_t>{4, 1, 7, 0, 0, 0, 0, 0, 0, 0}), 5000);
    const Json::Value info =
        storage::ReadJsonFile(std::filesystem::path(folder_.path().toStdString()) / "data" /
                              "AudioFile.json")["Device"]["AudioLightInfo"];
    EXPECT_EQ(info["nAudioStyle"].asInt(), 2);
    EXPECT_EQ(info["nStyleR2"].asInt(), 4);
    EXPECT_EQ(info["nStyleG2"].asInt(), 0);
    EXPECT_EQ(info["nStyleB2"].asInt(), 7);
    EXPECT_EQ(window_->MusicWindow() == nullptr || window_->MusicWindow()->isHidden(), true);
}

// The beat colour sliders send commands 6, 7 and 8, label every page's row, and the colour
// goes to a restarted capture program too.
TEST_F(MusicWindowTest, TheBeatColourSlidersSendTheirCommandsAndOutliveARestart) {
    auto* red = FindAs<ui::Slider>("R_light_slider");
    ASSERT_NE(red, nullptr);
    red->setValue(120);
    window_->SendNotify(red, QString::fromLatin1(ui::notify::kValueChanged), 120);
    auto* blue = FindAs<ui::Slider>("B_light_slider");
    blue->setValue(7);
    window_->SendNotify(blue, QString::fromLatin1(ui::notify::kValueChanged), 7);
    for (auto* label : window_->findChildren<QLabel*>(QStringLiteral("R_light_label")))
        EXPECT_EQ(label->text(), QStringLiteral("R 120"));
    const auto keyboard = window_->Arrival()->Pages(devices::PageList::kKeyboard);
    ASSERT_FALSE(keyboard.empty());
    EXPECT_GE(window_->findChildren<QLabel*>(QStringLiteral("B_light_label")).size(), 2);
    for (auto* slider : window_->findChildren<ui::Slider*>(QStringLiteral("B_light_slider")))
        EXPECT_EQ(slider->value(), 7);
    QTRY_COMPARE_WITH_TIMEOUT(Last(audio::kRecordCommand, audio::kCommandBlue),
                              (std::vector<int32_t>{audio::kCommandBlue, 7}), 5000);
    EXPECT_EQ(Last(audio::kRecordCommand, audio::kCommandRed),
              (std::vector<int32_t>{audio::kCommandRed, 120}));

    const pid_t first = window_->Capture()->ChildPid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(window_->Capture()->Starts() == 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Last(audio::kRecordCommand, audio::kCommandBlue),
                              (std::vector<int32_t>{audio::kCommandBlue, 7}), 5000);
    EXPECT_EQ(Last(audio::kRecordCommand, audio::kCommandRed),
              (std::vector<int32_t>{audio::kCommandRed, 120}));
    EXPECT_TRUE(Last(audio::kRecordCommand, audio::kCommandGreen).empty());
}

}  // namespace
