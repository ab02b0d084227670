// The colour palette window on Qt's offscreen platform with the program's skin, and its file
// in a folder of each test's own.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "appearance/color_select_wnd.h"
#include "appearance/palette_file.h"
#include "base/trace.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "storage/notices.h"
#include "ui/attributes.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

namespace fs = std::filesystem;
using namespace zepho7;
using appearance::CColorSelectWnd;
using appearance::PaletteSource;

// The shipped default data folder in the source tree; the window copies its palette file into the
// user folder when there is no user file.
const fs::path kShipped = fs::path(ZEPHO7_SOURCE_DIR) / "DefaultData";
// Colours of the layout's swatches 4 and 7, and the empty look of its collected slots.
constexpr uint32_t kSwatch4 = 0xFF00FF00;
constexpr uint32_t kSwatch7 = 0xFF007FFF;
constexpr uint32_t kEmptySlot = 0xFF1F2430;

// Reads the file byte for byte, so text comparisons also see line endings exactly.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parent folders are created first, so writing a file into a new user folder succeeds.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Background colour of a ui::Button's decor as ARGB; any control that is not a ui::Button, and
// null, gives 0.
uint32_t Bk(const QWidget* control) {
    auto* button = dynamic_cast<const ui::Button*>(control);
    return button ? const_cast<ui::Button*>(button)->decor().bk_color.rgba() : 0;
}

class PaletteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The auto-answer variable is cleared and notices are drained before and after each test,
        // so a test sees only the message boxes and notices it caused.
        qunsetenv("ZEPHO7_AUTO_ANSWER");
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        (void)storage::TakeDataNotices();
    }
    void TearDown() override {
        qunsetenv("ZEPHO7_AUTO_ANSWER");
        (void)storage::TakeDataNotices();
    }

    // The user folder sits inside the test's own temporary folder, which is removed along with the
    // fixture.
    fs::path User() const { return fs::path(dir_.path().toStdString()) / "user"; }
    fs::path UserFile() const { return User() / appearance::kPaletteFileName; }

    // A built window over the folders (the shipped default data unless told otherwise).
    std::unique_ptr<CColorSelectWnd> Palette(uint32_t colour = 0xFF123456, int dpi = 96,
                                             const fs::path& defaults = kShipped,
                                             const ui::Skin* skin = nullptr) {
        // Has no owner window, and uses the default skin unless another one is passed in.
        auto w = std::make_unique<CColorSelectWnd>(skin ? *skin : skin_, factory_, &language_,
                                                   nullptr, User(), defaults);
        EXPECT_TRUE(w->Prepare(colour, dpi));
        // Offers the colour-cycle option, which the colour-cycle test relies on.
        w->EnableColorCycle(true);
        return w;
    }
    // Opens the window, runs `act` once it shows, and returns the result and colour once what
    // was picked is in the file.
    std::pair<int, uint32_t> Run(CColorSelectWnd& w, const std::function<void()>& act) {
        // The answer is empty until the window's callback fires; qWait(0) lets queued events
        // deliver it, and FlushSaves lets Stored() see what was picked; without an answer the
        // result is {-1, 0}.
        std::optional<std::pair<int, uint32_t>> answer;
        w.Open([&](int result, uint32_t colour) { answer = {result, colour}; });
        EXPECT_TRUE(w.isVisible());
        act();
        QTest::qWait(0);
        EXPECT_TRUE(answer.has_value());
        if (!answer)
            w.close();  // the answer must not outlive this call
        w.FlushSaves();
        return answer.value_or(std::pair{-1, 0u});
    }
    static void Click(CColorSelectWnd& w, const char* name) {
        auto* button = w.Find<QAbstractButton>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    // Shows the three channel fields joined by commas; the caller's colour 0xFF123456 gives
    // "18,52,86".
    static QString Channels(const CColorSelectWnd& w) {
        QStringList shown;
        for (const char* name : {"color_edit_r", "color_edit_g", "color_edit_b"})
            shown << w.Find<QLineEdit>(QString::fromLatin1(name))->text();
        return shown.join(u',');
    }
    // Marks the field as modified and sends killfocus, which is when the window reads typed
    // channels.
    static void Type(CColorSelectWnd& w, const char* name, const QString& text) {
        auto* edit = w.Find<QLineEdit>(QString::fromLatin1(name));
        edit->setText(text);
        edit->setModified(true);
        w.SendNotify(edit, QString::fromLatin1(ui::notify::kKillFocus));
    }
    // A slot counts as filled only when its user data is "1"; a filled slot gives its background
    // colour and an empty one gives nullopt.
    static std::optional<uint32_t> Slot(const CColorSelectWnd& w, int n) {
        const QWidget* slot = w.FindControl(QStringLiteral("collect_color_option_%1").arg(n));
        if (ui::UserData(slot) != QLatin1String("1"))
            return std::nullopt;
        return Bk(slot);
    }
    // Checks options prefix0 to prefix(kPaletteSlots - 1) and reports whether any one of them is
    // selected.
    static bool AnySelected(const CColorSelectWnd& w, const char* prefix) {
        for (int i = 0; i < appearance::kPaletteSlots; ++i) {
            if (w.Find<ui::Option>(QLatin1String(prefix) + QString::number(i))->IsSelected())
                return true;
        }
        return false;
    }
    // What the user file holds right now, parsed the same way the window reads it.
    appearance::PaletteFileState Stored() const {
        return appearance::ReadPaletteState(storage::ReadJsonFile(UserFile()));
    }

    // dir_ is declared first, so the temporary folder outlives every window built from the members
    // that follow.
    QTemporaryDir dir_;
    ui::Skin skin_{QStringLiteral(ZEPHO7_SOURCE_DIR "/skin")};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
};

// Colours are written as eight upper-case hex digits. Reading accepts lower case, surrounding
// spaces, a 0x prefix and short values, and rejects empty text, non-hex digits, nine digits, a
// sign and a bare prefix.
TEST(PaletteFile, ColoursAreEightUpperCaseHexDigitsAndReadBackAsHex) {
    EXPECT_EQ(appearance::FormatPaletteColour(0xFF007FFF), "FF007FFF");
    EXPECT_EQ(appearance::FormatPaletteColour(0x0000000A), "0000000A");
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"FF007FFF", 0xFF007FFF},     {"ff007fff", 0xFF007FFF},
        {" 0xFF112233 ", 0xFF112233}, {"80", 0x80},
        {"", std::nullopt},           {"FF00GG00", std::nullopt},
        {"1FF007FFF", std::nullopt},  {"-1", std::nullopt},
        {"0x", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(appearance::ParsePaletteColour(text), expected) << text;
}

TEST_F(PaletteTest, FirstOpeningCopiesTheShippedFileAndShowsTheCallersColour) {
    ASSERT_FALSE(fs::exists(UserFile()));
    auto w = Palette(0xFF123456);
    // Copied while the window was built, before it is shown.
    EXPECT_FALSE(w->isVisible());
    // There was no user file, so the palette comes from the copied default.
    EXPECT_EQ(w->Source(), PaletteSource::kDefaultCopy);
    EXPECT_EQ(ReadText(UserFile()), ReadText(kShipped / appearance::kPaletteFileName));
    // 800 × 572 is the size at 96 DPI; the DPI test expects 1.5 times this at 144.
    EXPECT_EQ(w->size(), QSize(800, 572));
    EXPECT_EQ(w->windowTitle(), "PalletDialog");
    EXPECT_EQ(w->objectName(), "ColorSelectWnd");
    EXPECT_EQ(w->ResultColor(), 0xFF123456u);
    EXPECT_EQ(Channels(*w), "18,52,86");
    EXPECT_EQ(w->Find<ui::ColorPalette>("Pallet")->SelectColor().rgb(), 0xFF123456u);
    // Swatch 4 is selected, yet the colour shown is the caller's and not swatch 4's.
    EXPECT_EQ(w->SelectedSwatch(), 4);
    EXPECT_TRUE(w->Find<ui::Option>("color_option_4")->IsSelected());
    EXPECT_EQ(w->SelectedCollected(), -1);
    EXPECT_FALSE(AnySelected(*w, "collect_color_option_"));
    // Confirming untouched returns the caller's colour.
    EXPECT_EQ(Run(*w, [&] { Click(*w, "okbtn"); }), std::pair(1, 0xFF123456u));
}

TEST_F(PaletteTest, ASwatchShowsItsColourEverywhereAndIsSaved) {
    auto w = Palette();
    const auto answer = Run(*w, [&] {
        Click(*w, "color_option_7");
        EXPECT_EQ(w->ResultColor(), kSwatch7);
        // 0xFF007FFF splits into red 0, green 0x7F = 127 and blue 0xFF = 255.
        EXPECT_EQ(Channels(*w), "0,127,255");
        EXPECT_EQ(w->Find<ui::ColorPalette>("Pallet")->SelectColor().rgb(), kSwatch7);
        Click(*w, "okbtn");
    });
    EXPECT_EQ(answer, std::pair(1, kSwatch7));
    const auto stored = Stored();
    EXPECT_EQ(stored.selected_swatch, 7);
    EXPECT_EQ(stored.swatches[7], kSwatch7);  // the layout's colours are written back
}

// Clicking the swatch that is already selected swaps the caller's colour for the swatch's own
// colour.
TEST_F(PaletteTest, TheSelectedSwatchPicksItsColourWhenClickedAgain) {
    auto w = Palette(0xFF123456);
    ASSERT_TRUE(w->Find<ui::Option>("color_option_4")->IsSelected());
    EXPECT_EQ(Run(*w,
                  [&] {
                      Click(*w, "color_option_4");
                      Click(*w, "okbtn");
                  }),
              std::pair(1, kSwatch4));
}

TEST_F(PaletteTest, TypedChannelsMakeTheColourWhenTheFieldIsLeft) {
    struct Case {
        QString r, g, b;
        uint32_t colour;
        QString shown;
    };
    const Case cases[] = {
        {"255", "0", "128", 0xFFFF0080, "255,0,128"},
        // Too much reads 255 and an empty field 0, and the fields say so.
        {"300", "", "7", 0xFFFF0007, "255,0,7"},
    };
    // A new window for each case, so the channels start from 18,52,86 and every field is typed
    // over.
    for (const Case& c : cases) {
        auto w = Palette();
        Type(*w, "color_edit_r", c.r);
        Type(*w, "color_edit_g", c.g);
        Type(*w, "color_edit_b", c.b);
        EXPECT_EQ(w->CurrentColor(), c.colour);
        EXPECT_EQ(w->ResultColor(), c.colour);
        EXPECT_EQ(w->Find<ui::ColorPalette>("Pallet")->SelectColor().rgb(), c.colour);
        EXPECT_EQ(Channels(*w), c.shown);
    }
}

// Without killfocus, "okbtn" still reads the modified field: red 0x12 and green 0x34 are kept and
// blue 200 = 0xC8 gives 0xFF1234C8.
TEST_F(PaletteTest, ATypedValueCountsWhenOkIsClickedWithoutLeavingTheField) {
    auto w = Palette();
    const auto answer = Run(*w, [&] {
        auto* edit = w->Find<QLineEdit>("color_edit_b");
        edit->setText("200");
        edit->setModified(true);
        Click(*w, "okbtn");
    });
    EXPECT_EQ(answer, std::pair(1, 0xFF1234C8u));
}

// Each exit comes after swatch 7 has been picked, so a cancelled answer must drop that colour and
// return {0, 0}.
TEST_F(PaletteTest, EveryWayOutButOkGivesZeroAndNoColour) {
    const std::pair<const char*, std::function<void(CColorSelectWnd&)>> cases[] = {
        {"closebtn", [](CColorSelectWnd& w) { Click(w, "closebtn"); }},
        {"laterbtn", [](CColorSelectWnd& w) { Click(w, "laterbtn"); }},
        {"window closed", [](CColorSelectWnd& w) { w.close(); }},
        {"escape",
         [](CColorSelectWnd& w) {
             // sendEvent delivers the key at once, so the window has answered before act returns.
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&w, &key);
         }},
    };
    for (const auto& [how, act] : cases) {
        auto w = Palette(0xFF123456);
        const auto answer = Run(*w, [&] {
            Click(*w, "color_option_7");
            act(*w);
        });
        EXPECT_EQ(answer, std::pair(0, 0u)) << how;
        EXPECT_FALSE(w->isVisible()) << how;
    }
}

TEST_F(PaletteTest, DoModalWaitsForTheAnswer) {
    auto w = Palette(0xFF123456);
    // The timer fires inside the event loop that DoModal runs, and only once that loop has
    // started.
    QTimer::singleShot(0, w.get(), [&] {
        Click(*w, "color_option_7");
        Click(*w, "okbtn");
    });
    EXPECT_EQ(w->DoModal(), 1);
    EXPECT_EQ(w->ResultColor(), kSwatch7);
    EXPECT_FALSE(w->isVisible());
}

// A layout that has only the preview and "okbtn", with no "Pallet" control; confirming then gives
// 2 with no colour.
TEST_F(PaletteTest, ALayoutWithoutPaletteConfirmsWithTwo) {
    const QString folder = dir_.path() + "/skin";
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteText(folder.toStdString() + "/PalletDialog.xml",
              "<Window size=\"300,200\"><VerticalLayout>"
              "<Button name=\"color_show_btn\"/><Button name=\"okbtn\"/>"
              "</VerticalLayout></Window>");
    ui::Skin bare(folder);
    auto w = Palette(0xFF123456, 96, kShipped, &bare);
    EXPECT_EQ(Run(*w, [&] { Click(*w, "okbtn"); }), std::pair(2, 0u));
}

TEST_F(PaletteTest, ACollectedSlotKeepsTheColoursPickedAndShowsFilledOnReopening) {
    {
        auto w = Palette();
        Run(*w, [&] {
            Click(*w, "collect_color_option_3");
            EXPECT_EQ(w->SelectedCollected(), 3);
            // Selecting an empty slot leaves it empty; the next colour picked fills it.
            EXPECT_FALSE(Slot(*w, 3).has_value());  // an empty slot waits for a colour
            Click(*w, "color_option_7");
            EXPECT_EQ(Slot(*w, 3), kSwatch7);
            // The window is closed without confirming, yet the slot is already in the file,
            // because picking is what saves.
            Click(*w, "closebtn");
        });
        const auto stored = Stored();
        EXPECT_EQ(stored.collected[3].colour, kSwatch7);
        EXPECT_EQ(stored.collected[3].user_data, "1");
    }
    auto again = Palette(0xFF000000);
    EXPECT_EQ(Slot(*again, 3), kSwatch7);
    // On reopening, a filled slot is drawn with no border.
    EXPECT_EQ(dynamic_cast<ui::Button*>(again->FindControl("collect_color_option_3"))
                  ->decor()
                  .border_size,
              0);
    EXPECT_FALSE(Slot(*again, 2).has_value());
    // Reopening fills slots from the file but selects none of them.
    EXPECT_EQ(again->SelectedCollected(), -1);
    EXPECT_FALSE(AnySelected(*again, "collect_color_option_"));
    // Choosing the filled slot shows its colour; confirming returns it.
    EXPECT_EQ(Run(*again,
                  [&] {
                      Click(*again, "collect_color_option_3");
                      EXPECT_EQ(Channels(*again), "0,127,255");
                      Click(*again, "okbtn");
                  }),
              std::pair(1, kSwatch7));
}

TEST_F(PaletteTest, ThePaletteFillsTheSelectedSlot) {
    auto w = Palette();
    Run(*w, [&] {
        Click(*w, "collect_color_option_0");
        auto* palette = w->Find<ui::ColorPalette>("Pallet");
        // The mouse moves across the palette before the press, which then picks at (20, 40); the
        // expected values come from the palette's own SelectColor rather than a fixed colour.
        for (int x = 10; x < 200; x += 10)
            QTest::mouseMove(palette, QPoint(x, 40));
        QTest::mousePress(palette, Qt::LeftButton, {}, QPoint(20, 40));
        const uint32_t picked = palette->SelectColor().rgba();
        EXPECT_EQ(w->ResultColor(), picked);
        EXPECT_EQ(Slot(*w, 0), picked);
        EXPECT_EQ(Channels(*w), QStringLiteral("%1,%2,%3")
                                    .arg((picked >> 16) & 0xFF)
                                    .arg((picked >> 8) & 0xFF)
                                    .arg(picked & 0xFF));
        Click(*w, "okbtn");
    });
    EXPECT_EQ(Stored().collected[0].colour, w->ResultColor());
}

TEST_F(PaletteTest, TheColourCycleShowsItsImageUntilAColourIsPicked) {
    auto w = Palette();
    auto* preview = w->Find<ui::Button>("color_show_btn");
    // Turning the cycle on shows an image in the preview; picking a swatch turns it off, clears
    // the image and deselects the option.
    Click(*w, "7color");
    EXPECT_TRUE(w->ColorCycle());
    EXPECT_EQ(preview->decor().bk_image, "common/base1.png");
    Click(*w, "color_option_2");
    EXPECT_FALSE(w->ColorCycle());
    EXPECT_FALSE(w->Find<ui::Option>("7color")->IsSelected());
    EXPECT_TRUE(preview->decor().bk_image.isEmpty());
    // Not offered: the area is hidden, the option disabled and off.
    w->SetColorCycle(true);
    w->EnableColorCycle(false);
    EXPECT_FALSE(w->ColorCycle());
    EXPECT_TRUE(w->FindControl("7color_layout")->isHidden());
    EXPECT_FALSE(w->FindControl("7color")->isEnabled());
}

TEST_F(PaletteTest, ScalesWithTheDpiAndTakesOnlyKnownSteps) {
    trace::Capture trace;
    auto big = Palette(0xFF000000, 144);
    // 144 DPI is a known step, 1.5 times 800 × 572, so nothing is traced.
    EXPECT_EQ(big->size(), QSize(1200, 858));
    EXPECT_FALSE(trace.Contains("SET_WND DPI SET ERROR"));
    auto odd = Palette(0xFF000000, 100);
    EXPECT_EQ(odd->DPI(), 96);
    EXPECT_TRUE(trace.Contains("SET_WND DPI SET ERROR"));
}

// What the window makes of the user's file, the shipped copy being the program's own.
TEST_F(PaletteTest, FileFaults) {
    // A user file with two placeholders; each one is five characters long, which is the length
    // passed to replace.
    const std::string good_slot2 =
        R"({"coloroptioninfo":{"palletDialogcoloroption_selectitem":%SEL%,)"
        R"("palletDialogcollectcoloroption":[{},{},{"color":"%COL%","UserData":"1"}]}})";
    const auto file = [&](const std::string& selection, const std::string& colour) {
        std::string text = good_slot2;
        text.replace(text.find("%SEL%"), 5, selection);
        text.replace(text.find("%COL%"), 5, colour);
        return text;
    };
    struct Case {
        const char* what;
        std::optional<std::string> user;  // nullopt: no user file
        bool shipped;                     // the default copy is there
        PaletteSource source;
        bool set_aside;
        int swatch;                     // selected swatch, -1 none
        std::optional<uint32_t> slot2;  // collected slot 2
    };
    // A file that cannot be read as a whole is set aside under a ".broken-" name and replaced by
    // the default copy, with one notice. A bad value inside a good file loses only that value, and
    // a selection outside 0 to 19 or not a number selects no swatch.
    const Case cases[] = {
        {"good file", file("9", "FFAA5500"), true, PaletteSource::kUserFile, false, 9, 0xFFAA5500},
        {"not JSON", std::string("{\"coloroptioninfo\": [1,"), true, PaletteSource::kDefaultCopy,
         true, 4, std::nullopt},
        {"not an object", std::string("[1, 2]"), true, PaletteSource::kDefaultCopy, true, 4,
         std::nullopt},
        {"empty", std::string(), true, PaletteSource::kDefaultCopy, true, 4, std::nullopt},
        {"unreadable colour", file("9", "not a colour"), true, PaletteSource::kUserFile, false, 9,
         std::nullopt},
        {"selection above 19", file("20", "FFAA5500"), true, PaletteSource::kUserFile, false, -1,
         0xFFAA5500},
        {"negative selection", file("-3", "FFAA5500"), true, PaletteSource::kUserFile, false, -1,
         0xFFAA5500},
        {"selection as text", file("\"7\"", "FFAA5500"), true, PaletteSource::kUserFile, false, -1,
         0xFFAA5500},
        {"no file, no default copy", std::nullopt, false, PaletteSource::kNone, false, 4,
         std::nullopt},
        {"broken file, no default copy", std::string("garbage"), false, PaletteSource::kNone, true,
         4, std::nullopt},
    };
    // This folder is never created, so no shipped copy can be found there.
    const fs::path no_defaults = fs::path(dir_.path().toStdString()) / "no-defaults";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty user folder.
        fs::remove_all(User());
        fs::create_directories(User());
        if (c.user)
            WriteText(UserFile(), *c.user);
        auto w = Palette(0xFF000000, 96, c.shipped ? kShipped : no_defaults);
        EXPECT_EQ(w->Source(), c.source);
        int aside = 0;
        // Counts the files set aside; a damaged file should leave exactly one.
        for (const auto& entry : fs::directory_iterator(User()))
            aside += entry.path().filename().string().find(".broken-") != std::string::npos;
        EXPECT_EQ(aside, c.set_aside ? 1 : 0);
        const auto notices = storage::TakeDataNotices();
        EXPECT_EQ(notices.size(), c.set_aside ? 1u : 0u);
        EXPECT_EQ(w->SelectedSwatch(), c.swatch);
        EXPECT_EQ(AnySelected(*w, "color_option_"), c.swatch >= 0);
        EXPECT_EQ(Slot(*w, 2), c.slot2);
        if (!c.slot2) {  // the layout's empty look
            EXPECT_EQ(Bk(w->FindControl("collect_color_option_2")), kEmptySlot);
        }
        // The swatches keep the layout's colours whatever the file says.
        EXPECT_EQ(Bk(w->FindControl("color_option_4")), kSwatch4);
        // With no source at all, nothing is written until a colour is picked.
        const bool user_file_now = fs::exists(UserFile());
        EXPECT_EQ(user_file_now, c.source != PaletteSource::kNone);
        // Picking saves, also where there was nothing to start from.
        Run(*w, [&] {
            Click(*w, "color_option_7");
            Click(*w, "closebtn");
        });
        // Even with nothing to start from, picking creates the file holding the selection.
        EXPECT_EQ(Stored().selected_swatch, 7);
    }
}

TEST_F(PaletteTest, ADamagedFileIsToldAboutOverTheWindow) {
    WriteText(UserFile(), "{broken");
    // With this setting the message box answers itself and traces its text and its answer instead
    // of waiting for a user.
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    trace::Capture trace;
    ui::Window owner(skin_, factory_);
    owner.SetLanguage(&language_);
    bool done = false;
    auto* w = appearance::OpenColorPalette(&owner, storage::DataFolders(kShipped, User()),
                                           {0xFF123456, false},
                                           [&](int result, uint32_t) { done = result == 0; });
    ASSERT_NE(w, nullptr);
    // Gives time for the message box that follows opening to appear and be answered.
    QTest::qWait(20);
    EXPECT_TRUE(trace.Contains("was damaged and has been replaced; the damaged file is kept as " +
                               UserFile().string() + ".broken-"))
        << "no message box";
    EXPECT_TRUE(trace.Contains("answered confirm"));
    Click(*w, "closebtn");
    EXPECT_TRUE(done);
}

TEST_F(PaletteTest, AColourThatCannotBeSavedIsToldOnce) {
    // The user folder cannot be made: its parent is a file.
    WriteText(User(), "not a folder");
    qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    trace::Capture trace;
    ui::Window owner(skin_, factory_);
    auto w = std::make_unique<CColorSelectWnd>(skin_, factory_, &language_, &owner, User() / "sub",
                                               kShipped);
    ASSERT_TRUE(w->Prepare(0xFF000000, 96));
    Run(*w, [&] {
        // Two picks, each flushed, cause two failed saves, yet only one box may be shown.
        Click(*w, "color_option_1");
        w->FlushSaves();
        Click(*w, "color_option_2");
        w->FlushSaves();
        Click(*w, "okbtn");
    });
    QTest::qWait(20);
    int boxes = 0;
    // Counts only the traced box lines that carry both the message and its automatic answer.
    for (const std::string& line : trace.Lines())
        boxes += line.find("could not be saved") != std::string::npos &&
                 line.find("answered confirm") != std::string::npos;
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(trace.Contains("palette: colours not saved"));
}

TEST_F(PaletteTest, OpeningOverAProgramWindowUsesItsDpiAndIsModalToIt) {
    ui::Window owner(skin_, factory_);
    // The palette takes its DPI from this owner instead of being given one.
    owner.SetDPI(144);
    std::optional<std::pair<int, uint32_t>> answer;
    QPointer<CColorSelectWnd> w =
        appearance::OpenColorPalette(&owner, storage::DataFolders(kShipped, User()),
                                     {0xFF123456, false}, [&](int result, uint32_t colour) {
                                         answer = {result, colour};
                                     });
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(w->DPI(), 144);
    EXPECT_EQ(w->windowModality(), Qt::WindowModal);
    // With false as the second field of the options, the colour-cycle area stays hidden.
    EXPECT_TRUE(w->FindControl("7color_layout")->isHidden());
    Click(*w, "color_option_7");
    Click(*w, "okbtn");
    EXPECT_EQ(answer, std::pair(1, kSwatch7));
    // Runs the deferred deletion that follows the answer; the QPointer becomes null once the
    // window is gone.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());  // deleted once answered
    // Without a program window nothing opens and nothing is confirmed.
    answer.reset();
    // A plain QWidget is not a program window: nothing opens, and the callback is still called
    // once with {0, 0}.
    QWidget stray;
    EXPECT_EQ(appearance::OpenColorPalette(&stray, storage::DataFolders(kShipped, User()), {},
                                           [&](int r, uint32_t c) {
                                               answer = {r, c};
                                           }),
              nullptr);
    EXPECT_EQ(answer, std::pair(0, 0u));
}

}  // namespace
