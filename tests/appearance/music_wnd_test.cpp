// The music window on Qt's offscreen platform with the program's skin: what it shows of the
// styles it is given, the edits it keeps, and how it closes.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "appearance/music_wnd.h"
#include "base/trace.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;
using appearance::CMusicWnd;

// Four styles with the second one current, so the window should open on tab 2 with levels {7, 0,
// 6}; the tests call this again to get an untouched copy to compare with.
storage::AudioStyleRecord Styles() {
    storage::AudioStyleRecord styles;
    styles.current = 1;
    styles.names = {"Balanced", "Punchy", "Calm", "Quiet room"};
    styles.levels = {{{5, 5, 5}, {7, 0, 6}, {4, 2, 4}, {8, 5, 1}}};
    return styles;
}

// Each test gets a window built from Styles(), prepared at 96 DPI and already open, with its close
// callback counting calls and keeping the last flag and record it was given.
class MusicWndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The language is set before the window is built, so default style names come from
        // "lan_cn" unless a test switches it later.
        ASSERT_TRUE(language_.SetLanguage("lan_cn"));
        owner_.SetLanguage(&language_);
        window_ = std::make_unique<CMusicWnd>(skin_, factory_, &language_, &owner_, Styles());
        // Prepare has to succeed before Open; the window is laid out here at 96 DPI.
        ASSERT_TRUE(window_->Prepare(96));
        window_->Open([this](bool confirmed, const storage::AudioStyleRecord& styles) {
            ++closes_;
            confirmed_ = confirmed;
            result_ = styles;
        });
    }
    template <class T>
    T* Find(const QString& name) const {
        // A missing control is reported with its name, but the null pointer is still handed back
        // to the caller.
        T* control = window_->Find<T>(name);
        EXPECT_NE(control, nullptr) << name.toStdString();
        return control;
    }
    // Tabs are numbered from 1, so Tab(n) stands for style index n - 1; for example, Tab(2) is
    // style 1.
    ui::Option* Tab(int n) const {
        return Find<ui::Option>(QStringLiteral("audio_select_tab%1").arg(n));
    }
    ui::Edit* NameEdit(int n) const {
        return Find<ui::Edit>(QStringLiteral("audio_edit_name%1").arg(n));
    }
    // Reads the three sliders in r, g, b order, which matches the order of a style's three levels.
    std::array<int, 3> Sliders() const {
        std::array<int, 3> values{};
        int i = 0;
        for (const char* name : {"audio_r_slider", "audio_g_slider", "audio_b_slider"})
            values[i++] = Find<ui::Slider>(QString::fromLatin1(name))->value();
        return values;
    }
    // As the user moves a slider: its value, then "valuechanged".
    void Move(const char* name, int value) {
        // setValue alone does not tell the window anything; the notify carries the new value to
        // it, as a real drag would.
        auto* slider = Find<ui::Slider>(QString::fromLatin1(name));
        slider->setValue(value);
        window_->SendNotify(slider, QString::fromLatin1(ui::notify::kValueChanged), value);
    }
    // Stands in for the edit losing focus, which is when the window takes an edited name.
    void Leave(ui::Edit* edit) {
        window_->SendNotify(edit, QString::fromLatin1(ui::notify::kKillFocus));
    }
    void Click(const char* name) { Find<QAbstractButton>(QString::fromLatin1(name))->click(); }

    // Members are built in declaration order, so skin_ exists before the language and owner that
    // take it, and window_ is destroyed before all of them.
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    ui::Window owner_{skin_, factory_};
    std::unique_ptr<CMusicWnd> window_;
    int closes_ = 0;
    bool confirmed_ = false;
    storage::AudioStyleRecord result_;
};

TEST_F(MusicWndTest, ShowsTheCurrentStyleItsLevelsAndTheFourNames) {
    // At 96 DPI the window is exactly the class's base size.
    EXPECT_EQ(window_->size(), QSize(CMusicWnd::kWidth, CMusicWnd::kHeight));
    EXPECT_EQ(window_->objectName(), QStringLiteral("MusicWnd"));
    EXPECT_TRUE(Tab(2)->IsSelected());
    // These are the levels of style 1, the current one.
    EXPECT_EQ(Sliders(), (std::array<int, 3>{7, 0, 6}));
    for (const char* name : {"audio_r_slider", "audio_g_slider", "audio_b_slider"}) {
        EXPECT_EQ(Find<ui::Slider>(QString::fromLatin1(name))->minimum(), 0);
        EXPECT_EQ(Find<ui::Slider>(QString::fromLatin1(name))->maximum(), 9);
    }
    EXPECT_EQ(NameEdit(1)->text(), QStringLiteral("Balanced"));
    EXPECT_EQ(NameEdit(4)->text(), QStringLiteral("Quiet room"));
}

// Each tab loads its style's levels; a slider changes the level of the style whose tab is
// selected, and nothing else.
TEST_F(MusicWndTest, TabsChooseTheStyleAndSlidersChangeOnlyIt) {
    // Tab 4 selects style 3, whose levels are {8, 5, 1}.
    Tab(4)->click();
    EXPECT_EQ(window_->Styles().current, 3);
    EXPECT_EQ(Sliders(), (std::array<int, 3>{8, 5, 1}));
    // Setting g to 9 on style 3 gives {8, 9, 1}; setting b to 0 on style 0 then gives {5, 5, 0};
    // style 1 is never selected here and keeps its levels.
    Move("audio_g_slider", 9);
    Tab(1)->click();
    EXPECT_EQ(Sliders(), (std::array<int, 3>{5, 5, 5}));
    Move("audio_b_slider", 0);
    Tab(4)->click();
    EXPECT_EQ(Sliders(), (std::array<int, 3>{8, 9, 1}));
    Click("okbtn");
    ASSERT_EQ(closes_, 1);
    EXPECT_TRUE(confirmed_);
    EXPECT_EQ(result_.current, 3);
    EXPECT_EQ(result_.levels[3], (std::array<uint8_t, 3>{8, 9, 1}));
    EXPECT_EQ(result_.levels[0], (std::array<uint8_t, 3>{5, 5, 0}));
    EXPECT_EQ(result_.levels[1], Styles().levels[1]);
}

// An emptied name takes the style's default name from the language, in the edit too; a name
// still being typed when "okbtn" is pressed is kept.
TEST_F(MusicWndTest, AnEmptiedNameTakesTheDefaultNameAndTypedNamesAreKept) {
    // Clearing style index 2 and leaving the edit makes the window put the default name for index
    // 2 into both the edit and the record.
    NameEdit(3)->clear();
    Leave(NameEdit(3));
    EXPECT_EQ(NameEdit(3)->text(), QString::fromUtf8("第三组"));
    EXPECT_EQ(window_->Styles().names[2], "第三组");
    NameEdit(1)->setText(QStringLiteral("Drums"));  // no "killfocus" yet
    // A name made only of spaces counts as empty, so index 3 gets its default name when "okbtn" is
    // pressed.
    NameEdit(4)->setText(QStringLiteral("   "));
    Click("okbtn");
    ASSERT_EQ(closes_, 1);
    EXPECT_EQ(result_.names[0], "Drums");
    EXPECT_EQ(result_.names[2], "第三组");
    EXPECT_EQ(result_.names[3], "第四组");
    // DefaultName counts from 1 for display: index 2 gives "Style 3" under "lan_en".
    ASSERT_TRUE(language_.SetLanguage("lan_en"));
    EXPECT_EQ(CMusicWnd::DefaultName(&language_, 2), QStringLiteral("Style 3"));
}

// "closebtn", the cancel button, Escape and the window manager's close all cancel, once; only
// this window closes.
TEST_F(MusicWndTest, EveryOtherWayOutCancelsOnce) {
    // The four cancelling exits; each one is tried on a new window.
    const std::function<void(CMusicWnd&)> ways[] = {
        [](CMusicWnd& w) { w.Find<QAbstractButton>(QStringLiteral("closebtn"))->click(); },
        [](CMusicWnd& w) { w.Find<QAbstractButton>(QStringLiteral("music_cancel_btn"))->click(); },
        [](CMusicWnd& w) { QTest::keyClick(&w, Qt::Key_Escape); },
        [](CMusicWnd& w) { w.close(); },
    };
    for (const auto& way : ways) {
        // confirmed_ starts true, so a false value afterwards shows that the callback really ran
        // and cancelled.
        closes_ = 0;
        confirmed_ = true;
        // Replacing the pointer destroys the previous iteration's window before the next one is
        // opened.
        window_ = std::make_unique<CMusicWnd>(skin_, factory_, &language_, &owner_, Styles());
        ASSERT_TRUE(window_->Prepare(96));
        window_->Open([this](bool confirmed, const storage::AudioStyleRecord&) {
            ++closes_;
            confirmed_ = confirmed;
        });
        // A slider edit before leaving must not turn the exit into a confirmation.
        Move("audio_r_slider", 1);
        way(*window_);
        // A second close after the window has already closed must not call the callback again,
        // which is what the count of 1 checks.
        window_->close();
        EXPECT_EQ(closes_, 1);
        EXPECT_FALSE(confirmed_);
        EXPECT_TRUE(window_->isHidden());
    }
}

TEST_F(MusicWndTest, AnUnknownDpiIsTracedAndTakenAs96) {
    // The capture collects traces only while it is alive, so it has to exist before Prepare runs.
    trace::Capture traces;
    CMusicWnd odd(skin_, factory_, &language_, &owner_, Styles());
    // 100 is not one of the known DPI steps: Prepare still succeeds, writes the trace and falls
    // back to 96.
    ASSERT_TRUE(odd.Prepare(100));
    EXPECT_TRUE(traces.Contains("SET_WND DPI SET ERROR"));
    EXPECT_EQ(odd.DPI(), 96);
    CMusicWnd large(skin_, factory_, &language_, &owner_, Styles());
    ASSERT_TRUE(large.Prepare(144));
    // 144 DPI scales by 1.5: 369 × 1.5 = 553.5, which appears as 554, and 276 × 1.5 = 414.
    EXPECT_EQ(large.size(), QSize(554, 414));  // 369 x 276 at 144 DPI
}

}  // namespace
