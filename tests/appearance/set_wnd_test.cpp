// The settings window's update page on Qt's offscreen platform with the program's skin,
// against the local update server.
#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "appearance/set_wnd.h"
#include "base/trace.h"
#include "storage/json_file.h"
#include "tests/update/local_server.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

namespace fs = std::filesystem;
using namespace zepho7;
using appearance::CSetWnd;
using appearance::CUpdateInfoListItemUI;

// Takes entry index of devices::kUpdateQueries as it stands and changes only its version, so a
// test picks which installed version a product reports while keeping that entry's other fields.
// The index must lie within kUpdateQueries.
devices::UpdateQueryEntry Row(int index, int version) {
    devices::UpdateQueryEntry row = devices::kUpdateQueries[size_t(index)];
    row.version = version;
    return row;
}

class SetWndTest : public ::testing::Test {
  protected:
    // The folder, the canned replies and the local server are made once for the whole suite and
    // shared through the static members, while per-test state is reset in SetUp. mkdtemp replaces
    // the trailing XXXXXX in the writable array with a unique name and creates that directory.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zepho7-setwnd-test-XXXXXX";
        folder_ = mkdtemp(pattern);
        // The tests below rely on these replies: the mouse is offered 0104, the keyboard 0200, and
        // the application 104 with version_name V1.0.4, which the list shows in place of the
        // number. No reply is given for the mouse pad, so the server answers 404 for it.
        std::ofstream(folder_ / "replies.json") << R"({
          "Zepho7_1_ZM-223C_mouse_1": {"name": "fw.bin", "version": "0104",
                                       "path": "https://example.org/fw.bin"},
          "Zepho7_1_ZK-0000_keyboard_1": {"name": "kb.bin", "version": "0200",
                                          "path": "https://example.org/kb.bin"},
          "Zepho7_0_Zepho7-App_application_1": {"name": "app.run", "version": "104",
                                                "version_name": "V1.0.4",
                                                "path": "http://example.org/app.run"}})";
        server_ = std::make_unique<zepho7::testing::LocalUpdateServer>(folder_ / "certs",
                                                                       folder_ / "replies.json");
        // These variables hold for every test in the suite. XDG_CACHE_HOME points into the
        // temporary folder, which is where ListShowsVersionsAndStates expects the keyboard file
        // under cache/Zepho7/UpdateData.
        qputenv("ZEPHO7_NO_BROWSER", "1");
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((folder_ / "cache").string()));
    }
    // server_ is reset before the folder goes, so the server stops while its certificates and
    // replies are still on disk.
    static void TearDownTestSuite() {
        server_.reset();
        fs::remove_all(folder_);
    }
    // Removing updatetime.config keeps a date written by one test, such as today's from
    // ListShowsVersionsAndStates, out of the next test.
    void SetUp() override {
        ASSERT_TRUE(server_->Running());
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        fs::remove(folder_ / "user" / "updatetime.config");
    }

    // An empty service leaves base_url empty. Any other service is a path on the server's plain
    // endpoint, for example "500/api/" or "hang/api/". The up_to_date callback only counts its
    // calls. language_index_ has to be set before the call, because it is copied into the setup.
    std::unique_ptr<CSetWnd> Window(std::vector<devices::UpdateQueryEntry> targets,
                                    const std::string& service = "svc/api/", int dpi = 96) {
        CSetWnd::Setup setup;
        setup.targets = std::move(targets);
        setup.user_folder = folder_ / "user";
        setup.base_url = service.empty() ? "" : server_->Url("plain", service);
        // The stall limit of 30 s is far above the 500 ms that
        // CloseWhileCheckingEndsTheThreadAtOnce allows for closing, so that test measures the
        // close and not this timeout.
        setup.http.connect_timeout_ms = 2000;
        setup.http.stall_timeout_ms = 30000;
        setup.up_to_date = [this] { ++up_to_date_; };
        setup.language_index = language_index_;
        setup.language_list = fs::path(ZEPHO7_SOURCE_DIR) / "DefaultData" / "Language.config";
        auto w = std::make_unique<CSetWnd>(skin_, factory_, &language_, nullptr, std::move(setup));
        // This is EXPECT and not ASSERT because gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_TRUE(w->Prepare(dpi));
        return w;
    }
    // Opens the window and waits (bounded) for the check to end.
    static void RunCheck(CSetWnd& w) {
        // The status has to be kChecking right after Open. The wait then ends as soon as it
        // changes, or after at most 10 s.
        w.Open({});
        EXPECT_EQ(w.WindowStatus(), CSetWnd::kChecking);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.WindowStatus() != CSetWnd::kChecking; }, 10000));
    }
    // A missing id gives an empty string, so a missing text compares equal to "".
    QString Lang(const char* id) const { return language_.Text(QLatin1String(id)).value_or(""); }

    static inline fs::path folder_;
    static inline std::unique_ptr<zepho7::testing::LocalUpdateServer> server_;
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    int up_to_date_ = 0;
    int language_index_ = 0;
};

// The language page lists Language.config's entries by their own names, selects the main
// window's index without raising a choice, and passes on only what the user picks.
TEST_F(SetWndTest, LanguageListOffersEveryLanguageAndPassesOnThePick) {
    // Set before Window so that the setup carries index 1, which is English, and the combo starts
    // there.
    language_index_ = 1;
    auto w = Window({});
    auto* combo = w->Find<ui::Combo>(QStringLiteral("Language_combox_info"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QString::fromUtf8("简体中文"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("English"));
    EXPECT_EQ(combo->currentIndex(), 1);
    std::vector<int> chosen;
    QObject::connect(&w->Relay(), &appearance::LanguageRelay::LanguageChosen,
                     [&](int index) { chosen.push_back(index); });
    // setCurrentIndex does not emit activated, so the explicit emit stands in for the user's pick,
    // the one the relay passes on.
    combo->setCurrentIndex(0);
    emit combo->activated(0);  // as a pick by the user
    EXPECT_EQ(chosen, std::vector<int>{0});
    EXPECT_EQ(w->LanguageIndex(), 0);
    // The main window's change comes back without a second pick.
    w->SetLanguageIndex(1);
    // The main window's index comes back through SetLanguageIndex and OnLanguageChanged. It moves
    // the combo to 1 without another LanguageChosen, so chosen stays {0}.
    w->OnLanguageChanged();
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(chosen, std::vector<int>{0});
    // The page and its option are there, beside the update page.
    auto* option = w->Find<QAbstractButton>(QStringLiteral("set_language_option"));
    ASSERT_NE(option, nullptr);
    option->click();
    EXPECT_EQ(w->Find<ui::TabLayout>(QStringLiteral("set_tab_layout"))->currentIndex(), 1);
}

// The edge cases of the list: decimal 103 offered 104 (V1.0.4), hexadecimal 0x0105 offered
// 0104, a product offered a newer version, a product without an answer.
TEST_F(SetWndTest, ListShowsVersionsAndStates) {
    // Traced against the replies: the mouse has 0x0105 installed against 0104 offered, so it is
    // newer and unchecked with state 7. The keyboard has 0x0100 against 0200, giving state 1,
    // checked. The pad gets no reply. The application has decimal 103 against 104, giving state 1.
    auto w = Window({Row(0, 0x0105), Row(1, 0x0100), Row(2, 0x0001), Row(3, 103)});
    // At 96 DPI the window is 630x500, and DpiOutsideTheListIsTracedAndNinetySixUsed expects
    // 945x750 at 144, that is, ×1.5.
    EXPECT_EQ(w->size(), QSize(630, 500));
    ASSERT_EQ(w->Items().size(), 4u);
    // Before the check, the application row's current version reads as kVersionText.
    EXPECT_EQ(w->Items()[3]->OldRev(),
              QString::fromLatin1(kVersionText.data(), qsizetype(kVersionText.size())));
    RunCheck(*w);
    const auto items = w->Items();
    struct Expect {
        const char* name;
        const char* current;
        const char* offered;
        int state;
        bool checked;
        const char* text;
    };
    const Expect expected[] = {
        {"Mouse", "V0105", "V0104", 7, false, "UpdateOkText"},
        {"Keyboard", "V0100", "V0200", 1, true, "NeedUpdateText"},
        // The server does not know it (404): no answer, not "up to date".
        {"MousePad", "V0001", "", 7, false, "UpdateNoAnswerText"},
        {"AP", "V103", "V1.0.4", 1, true, "NeedUpdateText"},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(items[i]->Name(), QLatin1String(expected[i].name));
        EXPECT_EQ(items[i]->OldRev(), QLatin1String(expected[i].current));
        EXPECT_EQ(items[i]->UpdateRev(), QLatin1String(expected[i].offered));
        EXPECT_EQ(items[i]->State(), expected[i].state);
        EXPECT_EQ(items[i]->IsChecked(), expected[i].checked);
        EXPECT_EQ(items[i]->CheckBox()->isEnabled(), expected[i].checked);
        EXPECT_EQ(items[i]->StatusText(), Lang(expected[i].text));
        // The checkbox colour is 0xFF0099FF only for rows in state 1 and white for all others.
        EXPECT_EQ(items[i]->CheckColours().first,
                  expected[i].state == 1 ? 0xFF0099FFu : 0xFFFFFFFFu);
    }
    // One row needing an update is enough for kHaveUpdate and a shown update button. The check
    // also stores today's date under updatelasttime.value.
    EXPECT_EQ(w->WindowStatus(), CSetWnd::kHaveUpdate);
    EXPECT_EQ(w->StatusText(), Lang("HaveUpdateInfoText"));
    auto* update = w->FindControl(QStringLiteral("update_fw_and_ap"));
    EXPECT_TRUE(update->isEnabled() && !update->isHidden());
    EXPECT_EQ(up_to_date_, 0);
    EXPECT_EQ(
        storage::ReadJsonFile(folder_ / "user" / "updatetime.config")["updatelasttime"]["value"]
            .asString(),
        update::TodayText());

    // Unchecking every item takes the button away; "update_OK_btn" opens https pages only.
    items[1]->CheckBox()->click();
    // Unchecking the keyboard leaves the application checked, so the button stays enabled.
    // Unchecking the application as well disables it. Rechecking only the keyboard means only
    // kb.bin is taken.
    EXPECT_TRUE(update->isEnabled());
    items[3]->CheckBox()->click();
    EXPECT_FALSE(update->isEnabled());
    items[1]->CheckBox()->click();
    w->Find<QAbstractButton>(QStringLiteral("update_fw_and_ap"))->click();
    EXPECT_EQ(w->Find<ui::TabLayout>(QStringLiteral("get_update_tab_layout"))->currentIndex(), 1);
    w->Find<QAbstractButton>(QStringLiteral("update_OK_btn"))->click();
    EXPECT_EQ(w->Find<ui::TabLayout>(QStringLiteral("get_update_tab_layout"))->currentIndex(), 0);
    // After update_OK_btn the keyboard waits for its download. The unchecked application drops to
    // kStateNewer with its box disabled, and its http path is not among the opened pages.
    EXPECT_EQ(items[1]->State(), update::kStateDownloadWait);
    EXPECT_EQ(items[1]->StatusText(), Lang("DownloadWaitText"));
    EXPECT_EQ(items[3]->State(), update::kStateNewer);
    EXPECT_FALSE(items[3]->CheckBox()->isEnabled());
    EXPECT_FALSE(update->isEnabled());
    ASSERT_EQ(w->OpenedPages().size(), 1u);
    EXPECT_EQ(w->OpenedPages()[0], QStringLiteral("https://example.org/kb.bin"));
    EXPECT_EQ(items[1]->local_file, folder_ / "cache" / "Zepho7" / "UpdateData" / "kb.bin");
}

TEST_F(SetWndTest, UpToDateClearsTheBadgeAndShowsTheDate) {
    Json::Value stored;
    stored["updatelasttime"]["value"] = "2025-3-4";
    fs::create_directories(folder_ / "user");
    ASSERT_TRUE(storage::WriteJsonFile(stored, folder_ / "user" / "updatetime.config"));
    auto w = Window({Row(0, 0x0105)});
    RunCheck(*w);
    // The only row, the mouse, is newer than the offer, so the status is kLatest, the callback
    // runs once and the update button is hidden. The status text appends the stored date.
    EXPECT_EQ(w->WindowStatus(), CSetWnd::kLatest);
    EXPECT_EQ(w->StatusText(), Lang("UpdateIsLastText") + QStringLiteral(" 2025-3-4"));
    EXPECT_EQ(up_to_date_, 1);
    EXPECT_TRUE(w->FindControl(QStringLiteral("update_fw_and_ap"))->isHidden());
    // A language change shows the status anew in the new language.
    ASSERT_TRUE(language_.SetLanguage("lan_cn"));
    w->OnLanguageChanged();
    EXPECT_EQ(w->StatusText(), Lang("UpdateIsLastText") + QStringLiteral(" 2025-3-4"));
    EXPECT_EQ(w->Items()[0]->StatusText(), Lang("UpdateOkText"));
}

TEST_F(SetWndTest, NoServiceShowsNoUpdateInfo) {
    // There are two ways to get no service: no base URL, or the server's "500/api/" path. Both end
    // as kNoService, with the row in kStateLatest, no offered version and the no-answer text.
    for (const std::string service : {"", "500/api/"}) {
        auto w = Window({Row(3, 103)}, service);
        ASSERT_EQ(w->Items().size(), 1u);
        RunCheck(*w);
        EXPECT_EQ(w->WindowStatus(), CSetWnd::kNoService);
        EXPECT_EQ(w->StatusText(), Lang("NoUpdateInfoText"));
        EXPECT_EQ(w->Items()[0]->State(), update::kStateLatest);
        EXPECT_EQ(w->Items()[0]->StatusText(), Lang("UpdateNoAnswerText"));
        EXPECT_EQ(w->Items()[0]->OldRev(),
                  QString::fromLatin1(kVersionText.data(), qsizetype(kVersionText.size())));
        EXPECT_EQ(w->Items()[0]->UpdateRev(), QString());
        EXPECT_EQ(up_to_date_, 0);
    }
}

TEST_F(SetWndTest, CloseWhileCheckingEndsTheThreadAtOnce) {
    // On "hang/api/" the server takes the request and stays silent.
    auto w = Window({Row(0, 0x0105), Row(3, 103)}, "hang/api/");
    bool closed = false;
    w->Open([&] { closed = true; });
    EXPECT_TRUE(w->Checking());
    EXPECT_EQ(w->Items()[0]->StatusText(), Lang("UpdateCheckingText"));
    QTest::qWait(200);  // the request is under way and the server silent
    // The close is timed: it has to finish in under 500 ms, run the Open callback, hide the window
    // and stop the check.
    const auto start = std::chrono::steady_clock::now();
    w->Find<QAbstractButton>(QStringLiteral("closebtn"))->click();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->Checking());
    QTest::qWait(50);  // nothing arrives from the stopped thread
    // The status is still kChecking after the wait, so nothing arriving from the stopped thread
    // changed it.
    EXPECT_EQ(w->WindowStatus(), CSetWnd::kChecking);
}

TEST_F(SetWndTest, DpiOutsideTheListIsTracedAndNinetySixUsed) {
    // capture collects trace output while it lives. 100 is not an accepted DPI, so Prepare traces
    // the error and uses 96, while 144 is accepted.
    trace::Capture capture;
    auto w = Window({Row(3, 103)}, "", 100);
    EXPECT_TRUE(capture.Contains("SET_WND DPI SET ERROR"));
    EXPECT_EQ(w->DPI(), 96);
    auto big = Window({Row(3, 103)}, "", 144);
    EXPECT_EQ(big->size(), QSize(945, 750));
}

}  // namespace
