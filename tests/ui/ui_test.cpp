// The toolkit layer on Qt's offscreen platform: builder, attributes, notifications, timers,
// menus, language texts, DPI and the program's own controls.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "ui/attributes.h"
#include "ui/builder.h"
#include "ui/control_factory.h"
#include "ui/custom_controls.h"
#include "ui/language.h"
#include "ui/menu.h"
#include "ui/skin.h"
#include "ui/window.h"

namespace {

using namespace zepho7::ui;

// Makes any missing parent folders first, so nested paths such as Language/lan_fr.xml can be
// written; a failed open ends only this helper, through the fatal assertion, and the test goes on.
void WriteFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Window that records what it receives instead of acting on it: notifications, menu results and
// the object names of lazily built pages, each in the order it arrived.
class TestWindow : public Window {
  public:
    using Window::Window;
    std::vector<Notification> seen;
    std::vector<MenuResult> menus;
    std::vector<QString> built;
    void OnMenuResult(const MenuResult& r) override { menus.push_back(r); }
    // Calls the base handler first so the window's own work on the new page still runs, then
    // records the name the lazy test compares.
    void OnLazyPageBuilt(QWidget* page) override {
        Window::OnLazyPageBuilt(page);
        built.push_back(page->objectName());
    }

  protected:
    // Captures every notification raised by controls, timers and panels, so tests can read type,
    // sender, sender_name and wparam afterwards.
    void Notify(const Notification& n) override { seen.push_back(n); }
};

// Each test gets a fresh temporary folder holding the resources, a light image, a menu and a
// French language file, with a Skin rooted there and a TestWindow built on it.
class UiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString d = dir_.path();
        WriteFile(d + "/res.xml",
                  "<Resources><Xml id=\"XML_T\" file=\"XML/t.xml\"/>"
                  "<Font id=\"0\" family=\"DejaVu Sans\" size=\"12\"/></Resources>");
        // A fully opaque square, the shape of a key's light.
        WriteFile(d + "/light.svg",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">"
                  "<rect width=\"40\" height=\"40\" fill=\"#ffffff\"/></svg>");
        // Two items and a separator; only the exit item has a textid, so its shown text follows
        // the loaded language, and its userdata 7 comes back in MenuResult.
        WriteFile(d + "/menu.xml",
                  "<Menu><MenuElement name=\"about_menu\" text=\"About\"/><Separator/>"
                  "<MenuElement name=\"exit\" text=\"Exit\" textid=\"menu_exit\" "
                  "userdata=\"7\"/></Menu>");
        // Language files sit under Language/ and carry the name that SetLanguage("lan_fr") asks
        // for.
        WriteFile(d + "/Language/lan_fr.xml",
                  "<Language name=\"lan_fr\"><Text id=\"menu_exit\">Quitter</Text>"
                  "<Text id=\"hello\">Bonjour</Text></Language>");
        // The skin is made only after its files exist. Members are destroyed in reverse order of
        // declaration, so window_ goes before skin_ and factory_, and dir_ is removed last.
        skin_ = std::make_unique<Skin>(d);
        window_ = std::make_unique<TestWindow>(*skin_, factory_);
    }

    // A fresh Builder bound to the window parses the text with the window as parent; cb is asked
    // for tags the builder does not know.
    QWidget* Build(const QString& xml, const Window::CreateCallback& cb = {}) {
        return Builder(*window_).BuildFromText(xml, window_.get(), cb);
    }

    QTemporaryDir dir_;
    ControlFactory factory_;
    std::unique_ptr<Skin> skin_;
    std::unique_ptr<TestWindow> window_;
};

TEST_F(UiTest, BuilderMakesNamedControlsOfTheirClassesWithTheirAttributes) {
    QWidget* root = Build(
        "<Window size=\"300,200\"><VerticalLayout name=\"root\">"
        "<Button name=\"ok_btn\" text=\"OK\" width=\"80\" tooltip=\"tip\" userdata=\"u1\"/>"
        "<Edit name=\"DPI_edit_2\" numberonly=\"true\" max=\"26000\" maxchar=\"5\"/>"
        "<Label name=\"hidden_label\" visible=\"false\" text=\"x\"/>"
        "<TabLayout name=\"tabs\" selectedid=\"1\"><Control/><Control name=\"page1\"/>"
        "</TabLayout><Combo name=\"combo\"><Item text=\"a\"/><Item text=\"b\"/></Combo>"
        "</VerticalLayout></Window>");
    ASSERT_NE(root, nullptr);
    // The Window element's size attribute becomes the window's base size, the size later DPI
    // scaling starts from.
    EXPECT_EQ(window_->BaseSize(), QSize(300, 200));
    auto* ok = window_->Find<Button>("ok_btn");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ClassName(ok), "Button");
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(ok->width(), 80);
    EXPECT_EQ(ok->toolTip(), "tip");
    EXPECT_EQ(UserData(ok), "u1");
    auto* edit = window_->Find<Edit>("DPI_edit_2");
    ASSERT_NE(edit, nullptr);
    // numberonly adds a validator and maxchar becomes maxLength; max is not checked here.
    EXPECT_EQ(edit->maxLength(), 5);
    EXPECT_NE(edit->validator(), nullptr);
    EXPECT_TRUE(window_->FindControl("hidden_label")->isHidden());
    // selectedid counts from zero, so 1 selects the second, named page.
    EXPECT_EQ(window_->Find<TabLayout>("tabs")->currentIndex(), 1);
    EXPECT_EQ(window_->Find<Combo>("combo")->count(), 2);
    // The static FindControl searches only under the widget it is given: page1 lies inside tabs,
    // ok_btn does not.
    EXPECT_EQ(Window::FindControl(window_->FindControl("tabs"), "page1"),
              window_->FindControl("page1"));
    EXPECT_EQ(Window::FindControl(window_->FindControl("tabs"), "ok_btn"), nullptr);
}

// A lazy tab layout builds the selected page with the layout and each other page in its place
// when it is first selected, through the same callback, with the texts and DPI of that moment.
TEST_F(UiTest, LazyTabPagesAreBuiltInTheirPlaceWhenFirstSelected) {
    // Records each tag it is asked for and returns a plain widget for any of them.
    std::vector<QString> asked;
    const auto callback = [&asked](const QString& tag, QWidget* parent) -> QWidget* {
        asked.push_back(tag);
        return new QWidget(parent);
    };
    // Written before the build, but read only when page2 is built, because the Include sits inside
    // a lazy page.
    WriteFile(dir_.path() + "/XML/inc.xml", "<Button name=\"included_btn\" width=\"50\"/>");
    Build(
        "<TabLayout name=\"tabs\" selectedid=\"1\" lazy=\"true\">"
        "<VerticalLayout name=\"page0\"><Label name=\"label0\" textid=\"hello\"/></VerticalLayout>"
        "<VerticalLayout name=\"page1\"/>"
        "<VerticalLayout name=\"page2\"><Own name=\"own2\"/>"
        "<Include source=\"XML/inc.xml\"/></VerticalLayout></TabLayout>",
        callback);
    auto* tabs = window_->Find<TabLayout>("tabs");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    // Only the selected page is built with the layout. Pages 0 and 2 stay lazy, so label0 does not
    // exist yet and the callback has not been called, because the Own tag sits in page 2.
    EXPECT_EQ(tabs->currentWidget(), window_->FindControl("page1"));
    EXPECT_TRUE(tabs->PageIsLazy(0));
    EXPECT_TRUE(tabs->PageIsLazy(2));
    EXPECT_EQ(window_->FindControl("label0"), nullptr);
    EXPECT_TRUE(asked.empty());

    // Language and DPI are set after the build but before selection, so the pages built later take
    // both.
    Language language(*skin_);
    ASSERT_TRUE(language.SetLanguage("lan_fr"));
    window_->SetLanguage(&language);
    window_->SetDPI(144);
    EXPECT_TRUE(tabs->SelectItem(2));
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_EQ(tabs->widget(2), window_->FindControl("page2"));
    // Only Own is asked for: Include and Button are tags the builder handles itself.
    EXPECT_EQ(asked, std::vector<QString>{"Own"});
    // The included width 50 is scaled at DPI 144 by the same factor of 1.5 that turns 40 into 60
    // in the DPI test.
    EXPECT_EQ(window_->FindControl("included_btn")->width(), 75);
    // OnLazyPageBuilt ran once, for page2, and the built widget took the placeholder's index.
    EXPECT_EQ(window_->built, std::vector<QString>{"page2"});

    EXPECT_TRUE(tabs->SelectItem(0));
    EXPECT_EQ(tabs->widget(0), window_->FindControl("page0"));
    // label0 is created only now, so its textid resolves against the French file loaded earlier.
    EXPECT_EQ(window_->Find<Label>("label0")->text(), "Bonjour");
    EXPECT_FALSE(tabs->PageIsLazy(0));
    EXPECT_EQ(tabs->count(), 3);
    // Built once: selecting a page again builds nothing.
    EXPECT_TRUE(tabs->SelectItem(2));
    // The two entries are page2 and then page0; reselecting page2 adds none.
    EXPECT_EQ(window_->built.size(), 2u);
}

// A layout file is read once; a file that changed is read anew.
TEST_F(UiTest, ALayoutFileChangedOnDiskIsReadAnew) {
    const QString file = dir_.path() + "/XML/changing.xml";
    WriteFile(file, "<Button name=\"first\"/>");
    // The path is relative to the skin folder.
    ASSERT_NE(Builder(*window_).Build("XML/changing.xml", window_.get()), nullptr);
    EXPECT_NE(window_->FindControl("first"), nullptr);
    // The rewritten file has a different root tag and name, so finding "second" shows the earlier
    // parse was not reused.
    WriteFile(file, "<VerticalLayout><Button name=\"second\"/></VerticalLayout>");
    ASSERT_NE(Builder(*window_).Build("XML/changing.xml", window_.get()), nullptr);
    EXPECT_NE(window_->FindControl("second"), nullptr);
    // A broken file builds nothing.
    WriteFile(file, "<Button name=\"fourth\"><Label></Button>");
    // The Label element is never closed, so the parse fails, Build returns nullptr and no control
    // named "fourth" is left behind.
    EXPECT_EQ(Builder(*window_).Build("XML/changing.xml", window_.get()), nullptr);
    EXPECT_EQ(window_->FindControl("fourth"), nullptr);
}

TEST_F(UiTest, UnknownTagsGoThroughTheCallbackOrAreSkippedWithTheirChildren) {
    std::vector<QString> asked;
    Build(
        "<VerticalLayout><CircleProgress name=\"ring\" max=\"100\" value=\"40\"/>"
        "<Mystery name=\"m\"><Button name=\"inside\"/></Mystery></VerticalLayout>",
        [&](const QString& tag, QWidget* parent) -> QWidget* {
            asked.push_back(tag);
            // A control for CircleProgress and nullptr for anything else; after a nullptr the
            // tag's whole subtree is skipped, so the Button inside Mystery is never built or asked
            // about.
            return tag == "CircleProgress" ? new CircleProgress(parent) : nullptr;
        });
    EXPECT_EQ(asked, (std::vector<QString>{"CircleProgress", "Mystery"}));
    auto* ring = window_->Find<CircleProgress>("ring");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ClassName(ring), "CircleProgress");  // named after its tag
    // The tag's attributes are still applied to a control that came from the callback.
    EXPECT_EQ(ring->value(), 40);
    EXPECT_EQ(window_->FindControl("m"), nullptr);
    EXPECT_EQ(window_->FindControl("inside"), nullptr);
}

TEST_F(UiTest, FactoryCreatesRegisteredClassesByNameWithoutRegardToCase) {
    // Registered in mixed case, yet the lower-case tag below finds it.
    factory_.Register("CSelectPanelUI", [](QWidget* p) { return new SelectPanel(p); });
    Build("<VerticalLayout><cselectpanelui name=\"panel\"/></VerticalLayout>");
    EXPECT_NE(window_->Find<SelectPanel>("panel"), nullptr);
    // The list keeps the name as it was registered.
    EXPECT_EQ(factory_.Registered(), QStringList{"CSelectPanelUI"});
}

TEST_F(UiTest, SetAttributeAtRunTimeActsAsInTheLayout) {
    Build("<VerticalLayout><Label name=\"l\"/></VerticalLayout>");
    QWidget* label = window_->FindControl("l");
    struct Case {
        const char *name, *value;
        bool known;
    };
    // Each case carries the expected return value. The bad bkcolor comes after the good one, and
    // the final colour check shows the failure left the earlier colour in place.
    const Case cases[] = {{"text", "hello", true},        {"width", "120", true},
                          {"visible", "false", true},     {"bkcolor", "#FF102030", true},
                          {"bkcolor", "nonsense", false}, {"no_such_attribute", "1", false}};
    for (const Case& c : cases)
        EXPECT_EQ(SetAttribute(label, c.name, c.value), c.known) << c.name << "=" << c.value;
    EXPECT_EQ(static_cast<QLabel*>(label)->text(), "hello");
    EXPECT_EQ(label->width(), 120);
    EXPECT_TRUE(label->isHidden());
    // #FF102030 reads as alpha FF followed by red 10, green 20 and blue 30.
    EXPECT_EQ(static_cast<Label*>(label)->decor().bk_color, QColor(0x10, 0x20, 0x30));
}

TEST_F(UiTest, ControlsRaiseTheirNotificationsToTheWindow) {
    // The two options share group g and tab_a starts selected; tab_b is bound to page 1 of
    // "pages".
    Build(
        "<VerticalLayout><Button name=\"closebtn\"/>"
        "<Option name=\"tab_a\" group=\"g\" selected=\"true\"/><Option name=\"tab_b\" group=\"g\""
        " bindtablayoutname=\"pages\" bindtabindex=\"1\"/>"
        "<TabLayout name=\"pages\"><Control/><Control/></TabLayout>"
        "<Combo name=\"c\"><Item text=\"a\"/><Item text=\"b\"/></Combo></VerticalLayout>");
    // Shown so the simulated mouse click reaches the button.
    window_->show();
    // Drops notifications raised while building and showing, so only the three actions below are
    // counted.
    window_->seen.clear();
    QTest::mouseClick(window_->FindControl("closebtn"), Qt::LeftButton);
    // Selecting tab_b deselects tab_a in the same group, which gives two selectchanged
    // notifications, tab_a first, and switches the bound layout to index 1.
    window_->Find<Option>("tab_b")->Selected(true);
    // Emitting activated(1) stands for the user picking the second item; itemselect carries that
    // index in wparam.
    emit window_->Find<Combo>("c")->activated(1);
    std::vector<std::pair<QString, QString>> got;
    for (const auto& n : window_->seen)
        got.emplace_back(n.type, n.sender_name);
    const std::vector<std::pair<QString, QString>> want = {{"click", "closebtn"},
                                                           {"selectchanged", "tab_a"},
                                                           {"selectchanged", "tab_b"},
                                                           {"itemselect", "c"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(window_->Find<TabLayout>("pages")->currentIndex(), 1);
    EXPECT_EQ(window_->seen.back().wparam, 1);
}

TEST_F(UiTest, ControlTimersRaiseTimerWithTheirIdUntilKilled) {
    Build("<VerticalLayout><Label name=\"entry\"/></VerticalLayout>");
    QWidget* entry = window_->FindControl("entry");
    window_->seen.clear();
    // SetTimer takes the control, an id and an interval in milliseconds.
    ASSERT_TRUE(window_->SetTimer(entry, 1055, 5));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->seen.empty(), 2000);
    // A tick carries the id in wparam and the control as sender.
    EXPECT_EQ(window_->seen.front().type, "timer");
    EXPECT_EQ(window_->seen.front().wparam, 1055);
    EXPECT_EQ(window_->seen.front().sender, entry);
    EXPECT_TRUE(window_->KillTimer(entry, 1055));
    // The second kill finds no timer under that id and returns false.
    EXPECT_FALSE(window_->KillTimer(entry, 1055));
    window_->seen.clear();
    // 30 ms is several 5 ms intervals, so any tick still running would have shown up.
    QTest::qWait(30);
    EXPECT_TRUE(window_->seen.empty());
    // A killed timer starts again under its id.
    ASSERT_TRUE(window_->SetTimer(entry, 1055, 5));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->seen.empty(), 2000);
    EXPECT_TRUE(window_->KillTimer(entry, 1055));
    window_->seen.clear();
    // A timer ends with its control.
    ASSERT_TRUE(window_->SetTimer(entry, 1, 5));
    // Deleted without KillTimer; no tick arrives afterwards.
    delete entry;
    QTest::qWait(30);
    EXPECT_TRUE(window_->seen.empty());
    // A window that goes with its controls' timers still set (ASan sees a slip here).
    Build("<VerticalLayout><Label name=\"entry_2\"/></VerticalLayout>");
    // At 1000 ms the timer cannot fire before the reset, so only tearing down with a live timer is
    // exercised.
    ASSERT_TRUE(window_->SetTimer(window_->FindControl("entry_2"), 7, 1000));
    window_.reset();
}

TEST_F(UiTest, MenuItemsComeBackToTheOwnerWithNameUserDataAndLanguageText) {
    Language language(*skin_);
    ASSERT_TRUE(language.SetLanguage("lan_fr"));
    window_->SetLanguage(&language);
    // BuildMenu reads a menu file relative to the skin and returns an owning pointer, or nullptr
    // when the file cannot be read.
    std::unique_ptr<QMenu> menu = BuildMenu(*window_, "menu.xml");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);  // with the separator
    // Index 2 is "exit" because the separator counts as an action; the result reaches OnMenuResult
    // before trigger returns.
    menu->actions().at(2)->trigger();
    ASSERT_EQ(window_->menus.size(), 1u);
    EXPECT_EQ(window_->menus[0].name, "exit");
    EXPECT_EQ(window_->menus[0].user_data, "7");
    // The shown text comes from textid menu_exit in the loaded language, not from the text
    // attribute.
    EXPECT_EQ(window_->menus[0].text, "Quitter");
    EXPECT_EQ(BuildMenu(*window_, "missing.xml"), nullptr);
}

TEST_F(UiTest, LanguageTextsResolveThroughTheQueryFirstAndReload) {
    Language language(*skin_);
    // The language is attached to the window before any file is loaded.
    window_->SetLanguage(&language);
    Build(
        "<VerticalLayout><Label name=\"greeting\" text=\"Hello\" textid=\"hello\"/>"
        "</VerticalLayout>");
    auto* label = window_->Find<Label>("greeting");
    // With nothing loaded, the textid finds nothing and the text attribute stays.
    EXPECT_EQ(label->text(), "Hello");  // nothing loaded yet
    ASSERT_TRUE(language.SetLanguage("lan_fr"));
    EXPECT_EQ(language.GetLanguage(), "lan_fr");
    // ReloadText applies each control's textid again from the current language.
    window_->ReloadText();
    EXPECT_EQ(label->text(), "Bonjour");
    // The query is asked before the loaded file; ids it answers with nullopt fall back to the
    // file, as menu_exit does below.
    language.SetTextQuery([](const QString& id) -> std::optional<QString> {
        return id == "hello" ? std::optional<QString>("Salut") : std::nullopt;
    });
    window_->ReloadText();
    EXPECT_EQ(label->text(), "Salut");
    EXPECT_EQ(language.Text("menu_exit"), "Quitter");
    EXPECT_EQ(language.Text("absent"), std::nullopt);
    EXPECT_FALSE(language.LoadLanguage("Language/none.xml"));
    // A failed load leaves the texts loaded earlier in place.
    EXPECT_EQ(language.Text("menu_exit"), "Quitter");  // earlier texts stay
}

TEST_F(UiTest, DpiScalesSizesWithinItsRange) {
    Build(
        "<Window size=\"200,100\"><VerticalLayout><Button name=\"b\" width=\"40\" "
        "height=\"20\"/></VerticalLayout></Window>");
    auto* b = window_->FindControl("b");
    // DPI 144 scales base sizes by 1.5: button 40 by 20 becomes 60 by 30, and the window's 200 by
    // 100 becomes 300 by 150.
    window_->SetDPI(144);
    EXPECT_EQ(b->width(), 60);
    EXPECT_EQ(b->height(), 30);
    EXPECT_EQ(window_->size(), QSize(300, 150));
    // Values outside the range are clamped to kMaxDpi and kMinDpi.
    window_->SetDPI(500);
    EXPECT_EQ(window_->DPI(), Window::kMaxDpi);
    window_->SetDPI(10);
    EXPECT_EQ(window_->DPI(), Window::kMinDpi);
    // Sizes follow the clamped DPI: at kMinDpi the 40-wide button is 20 wide.
    EXPECT_EQ(b->width(), 20);
}

// ---- the program's own controls ----

TEST_F(UiTest, RubberBandMarksTheKeysItTouches) {
    factory_.Register("SelectPanel", [](QWidget* p) { return new SelectPanel(p); });
    // The creator sets the class name on the key itself.
    factory_.Register("DeviceKeyButton", [](QWidget* p) {
        auto* key = new DeviceKeyButton(p);
        SetClassName(key, "DeviceKeyButton");
        return key;
    });
    // pos gives left, top, right and bottom, so key_0 covers x 10 to 50 and y 10 to 50 within the
    // panel.
    Build(
        "<Window size=\"400,300\"><SelectPanel name=\"panel\">"
        "<DeviceKeyButton name=\"key_0\" float=\"true\" pos=\"10,10,50,50\"/>"
        "<DeviceKeyButton name=\"key_1\" float=\"true\" pos=\"100,10,140,50\"/>"
        "<DeviceKeyButton name=\"key_2\" float=\"true\" pos=\"10,200,50,240\"/>"
        "</SelectPanel></Window>");
    window_->show();
    auto* panel = window_->Find<SelectPanel>("panel");
    auto* k0 = window_->Find<DeviceKeyButton>("key_0");
    auto* k1 = window_->Find<DeviceKeyButton>("key_1");
    auto* k2 = window_->Find<DeviceKeyButton>("key_2");
    struct Case {
        const char* what;
        bool press;
        QPoint from, to;
        uint32_t m0, m1, m2;
        bool raised;
    };
    // Each case starts from the marks the previous case left. The second band sets key_2 and
    // clears the first two keys, so a new band replaces the old marks rather than adding to them.
    // The band from (200,100) to (300,180) touches no key, clears every mark and still raises the
    // end notification.
    const Case cases[] = {
        {"band over the first two keys", true, {5, 5}, {120, 30}, 1, 1, 0, true},
        {"drawn backwards over the third", true, {60, 260}, {20, 190}, 0, 0, 1, true},
        {"band touching no key clears every mark", true, {200, 100}, {300, 180}, 0, 0, 0, true},
        {"click without movement", true, {300, 250}, {300, 250}, 0, 0, 0, false},
        {"moves without a press", false, {5, 5}, {390, 290}, 0, 0, 0, false},
    };
    // Starts the loop from a known, unmarked state.
    k0->SetSelectionMark(0);
    for (const Case& c : cases) {
        window_->seen.clear();
        if (c.press) {
            QTest::mousePress(panel, Qt::LeftButton, {}, c.from);
            // The move is skipped when both points are equal, so that case is a plain click
            // without movement.
            if (c.to != c.from)
                QTest::mouseMove(panel, c.to);
            QTest::mouseRelease(panel, Qt::LeftButton, {}, c.to);
        } else {
            QTest::mouseMove(panel, c.from);
            QTest::mouseMove(panel, c.to);
        }
        EXPECT_EQ(k0->GetSelectionMark(), c.m0) << c.what;
        EXPECT_EQ(k1->GetSelectionMark(), c.m1) << c.what;
        EXPECT_EQ(k2->GetSelectionMark(), c.m2) << c.what;
        // Counts only when the last notification is click_select_end sent by the panel itself.
        const bool raised = !window_->seen.empty() &&
                            window_->seen.back().type == "click_select_end" &&
                            window_->seen.back().sender == panel;
        EXPECT_EQ(raised, c.raised) << c.what;
    }
}

// Renders a key button and returns the colour at its centre.
QColor KeyCentre(DeviceKeyButton& key) {
    // The black fill makes anything the key leaves unpainted read as black.
    QImage image(key.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    key.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(key.width() / 2, key.height() / 2);
}

TEST_F(UiTest, KeyButtonShowsTheLedColourOfItsTint) {
    Build("<VerticalLayout></VerticalLayout>");
    DeviceKeyButton key(window_.get());
    // Turns off the style's background and border, so the centre pixel shows only the light.
    key.setStyleSheet("background: transparent; border: none;");
    key.resize(40, 40);
    // The light image is an opaque white square over the whole 40 by 40 key.
    ASSERT_TRUE(SetAttribute(&key, "lightimage", "light.svg"));
    // LED colour entry red 0x20, green 0x80, blue 0xF0, packed red | blue << 8 | green << 16.
    const uint32_t packed = 0x20u | 0xF0u << 8 | 0x80u << 16;
    struct Case {
        const char* what;
        uint32_t colour, level;
        bool shown;
        QColor centre;
    };
    // White has equal channels, so packing order cannot change it; when the light is not shown, or
    // at level 0, the centre stays black.
    const Case cases[] = {
        {"full level shows the LED colour", packed, 255, true, QColor(0x20, 0x80, 0xF0)},
        {"white", 0xFFFFFF, 255, true, QColor(255, 255, 255)},
        {"light not shown draws no light", packed, 255, false, QColor(0, 0, 0)},
        {"level 0 draws nothing", packed, 0, true, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        key.SetLightTint(c.colour, c.level, c.shown);
        EXPECT_EQ(KeyCentre(key), c.centre) << c.what;
    }
    // Level 128 of 255 gives about half of each channel: blue near 120 and green near 64, within
    // 2.
    key.SetLightTint(packed, 128, true);
    const QColor half = KeyCentre(key);
    EXPECT_NEAR(half.blue(), 0xF0 / 2, 2);
    EXPECT_NEAR(half.green(), 0x80 / 2, 2);
}

TEST(DrawPixmapOnThisThread, DrawsThePixelsOfOneDrawUnderARegionClip) {
    // A picture of many lines under a clip of two rectangles, as a widget's repaint region may
    // be; at fractional and whole device pixel ratios the bands leave no seam.
    for (const qreal dpr : {1.0, 1.25, 2.0}) {
        // An odd height, with pixels that change along both x and y, so any row or column drawn
        // twice or in the wrong place changes the image. Alphas from 128 to 255 together with
        // opacity 0.75 make blending matter.
        QImage picture(120, 301, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgba(x * 2, y % 256, (x * y) % 128, 128 + y % 128));
        }
        QPixmap pixmap = QPixmap::fromImage(picture);
        pixmap.setDevicePixelRatio(dpr);
        const auto paint = [&](bool banded) {
            QImage into(200, 400, QImage::Format_RGB32);
            into.setDevicePixelRatio(dpr);
            into.fill(Qt::white);
            QPainter painter(&into);
            // Two rectangles of different heights, so the clip is a region rather than one
            // rectangle.
            painter.setClipRegion(QRegion(0, 0, 40, 300) + QRegion(60, 10, 100, 280));
            painter.setOpacity(0.75);
            if (banded)
                DrawPixmapOnThisThread(painter, QPointF(3, 2), pixmap);
            else
                painter.drawPixmap(QPointF(3, 2), pixmap);
            return into;
        };
        // The banded drawing must match one drawPixmap call pixel for pixel; QImage equality
        // compares the pixels.
        EXPECT_EQ(paint(true), paint(false)) << "device pixel ratio " << dpr;
    }
}

TEST_F(UiTest, KeysetHiddenRepaintsOnlyOnChange) {
    Build("<VerticalLayout></VerticalLayout>");
    // Counts paint events so the test can tell whether a repaint was scheduled.
    class Counting : public DeviceKeyButton {
      public:
        using DeviceKeyButton::DeviceKeyButton;
        int paints = 0;

      protected:
        void paintEvent(QPaintEvent* e) override {
            ++paints;
            DeviceKeyButton::paintEvent(e);
        }
    };
    Counting key(window_.get());
    key.resize(30, 30);
    window_->show();
    key.show();
    // Lets the first paints after showing finish before the count is taken.
    QTest::qWait(20);
    const int before = key.paints;
    key.SetKeysetHidden(true);  // the initial value
    QTest::qWait(20);
    EXPECT_EQ(key.paints, before);
    key.SetKeysetHidden(false);
    // A real change schedules a repaint; the wait allows up to one second for it.
    QTRY_VERIFY_WITH_TIMEOUT(key.paints > before, 1000);
}

TEST_F(UiTest, RingProgressSweepsClockwiseFromTheBottom) {
    Build("<VerticalLayout></VerticalLayout>");
    CircleProgress ring(window_.get());
    ring.resize(100, 100);
    ring.setRange(0, 100);
    // 25 of the range 0 to 100 is a quarter turn: 25 / 100 * 360 = 90 degrees.
    ring.setValue(25);
    SetAttribute(&ring, "bkcolor", "#FF000000");
    SetAttribute(&ring, "forecolor", "#FFFF0000");
    EXPECT_EQ(ring.SweepDegrees(), 90);
    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    ring.render(&image);
    // In the ring (between the rim and the white disc 10 pixels in).
    EXPECT_EQ(image.pixelColor(20, 80), QColor(255, 0, 0)) << "bottom-left quarter is swept";
    EXPECT_EQ(image.pixelColor(80, 80), QColor(0, 0, 0)) << "bottom-right is not";
    EXPECT_EQ(image.pixelColor(50, 5), QColor(0, 0, 0)) << "top is not";
    EXPECT_EQ(image.pixelColor(50, 50), QColor(255, 255, 255)) << "the centre is the disc";
}

TEST_F(UiTest, HandImageAtLeastAsLargeAsItsImageDoesNotPan) {
    WriteFile(dir_.path() + "/big.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\"/>");
    Build("<VerticalLayout></VerticalLayout>");
    HandImgSelectButton pan(window_.get());
    pan.resize(50, 40);
    ASSERT_TRUE(SetAttribute(&pan, "handimage", "big.svg"));
    // The view starts at the image's top-left corner, at the widget's size.
    EXPECT_EQ(pan.Source(), QRect(0, 0, 50, 40));
    window_->show();
    pan.show();
    QTest::mousePress(&pan, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(&pan, QPoint(10, 20));  // pointer left 20, up 10: the view moves right/down
    QTest::mouseRelease(&pan, Qt::LeftButton, {}, QPoint(10, 20));
    // The pointer moved by (-20,-10), so the source moved by (+20,+10).
    EXPECT_EQ(pan.Source(), QRect(20, 10, 50, 40));
    pan.resize(300, 200);
    // The widget is now larger than the image both ways, so the source becomes the whole image and
    // dragging leaves it there.
    EXPECT_EQ(pan.Source(), QRect(0, 0, 200, 100));
    QTest::mousePress(&pan, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(&pan, QPoint(5, 5));
    EXPECT_EQ(pan.Source(), QRect(0, 0, 200, 100));
}

}  // namespace
