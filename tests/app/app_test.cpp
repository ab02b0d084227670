// Program parts in-process: control registration, fonts, single instance, shared messages.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "app/app_settings.h"
#include "app/control_registry.h"
#include "app/display_fit.h"
#include "app/fonts.h"
#include "app/single_instance.h"
#include "ui/control_factory.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

using namespace zepho7;

TEST(AppTest, ControlsAreRegisteredInTheirOrder) {
    ui::ControlFactory factory;
    const QStringList names = app::RegisterControls(factory);
    const QStringList expected = {
        "CCircleProgressUI",      "CChartViewUI",        "CWndUI",
        "CSelectPanelUI",         "CDeviceKeyButtonUI",  "CCloudShareListItemUI",
        "CDeviceOptionUI",        "CMpDevicePowerUI",    "CHandImgButtonUI",
        "CHandImgSelectButtonUI", "CRedioMacroButtonUI", "CAudioRecordUI",
        "CLightControlUI",        "CMacroControlUI",     "CKeySetControlUI",
        "CDeviceProfileUI",       "CShootControlUI",     "CMagicControlUI",
        "CVoice6533ControlUI"};
    // QStringList equality is ordered, so this checks the registration order as well as the names.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(factory.Registered(), expected);
    QWidget parent;
    QWidget* key = factory.Create("CDeviceKeyButtonUI", &parent);
    ASSERT_NE(key, nullptr);
    // The created widget carries the class name without the leading "C" and the trailing "UI" in
    // its z7_class property.
    EXPECT_EQ(key->property("z7_class").toString(), "DeviceKeyButton");
}

TEST(AppTest, MissingFontsDoNotStopStartUp) {
    QTemporaryDir empty;
    app::PrivateFonts fonts(empty.path());
    // A folder without the fonts must not stop LoadRest; each holder then reports nothing loaded.
    fonts.LoadRest();
    for (size_t i = 0; i < app::kPrivateFonts.size(); ++i)
        EXPECT_FALSE(fonts.Holder(i).Loaded()) << i;
}

TEST(AppTest, FontsOfTheProgramFolderAreLoadedPrivately) {
    app::PrivateFonts fonts(QString::fromUtf8(ZEPHO7_PROGRAM_DIR));
    EXPECT_TRUE(fonts.Holder(1).Loaded());   // the display face, at once
    EXPECT_FALSE(fonts.Holder(3).Loaded());  // the others when the window is up
    fonts.LoadRest();
    for (size_t i = 0; i < app::kPrivateFonts.size(); ++i)
        EXPECT_TRUE(fonts.Holder(i).Loaded()) << app::kPrivateFonts[i];
}

TEST(AppTest, SecondCopyAsksTheFirstToRaise) {
    QTemporaryDir folder;
    app::SingleInstance first(folder.path());
    int raised = 0;
    // The first copy takes the lock and registers the callback that counts raise requests.
    ASSERT_TRUE(first.Acquire([&raised] { ++raised; }));
    app::SingleInstance second(folder.path());
    // The second object on the same folder cannot acquire, which makes it the asking copy.
    ASSERT_FALSE(second.Acquire({}));
    // The first copy answers from the event loop; ask from another thread meanwhile.
    bool answered = false;
    // AskFirstToRaise blocks for up to 3000 ms; on the main thread it would stop the event loop
    // that has to deliver the answer.
    std::thread asker([&] { answered = second.AskFirstToRaise(3000); });
    // QTRY_VERIFY_WITH_TIMEOUT keeps the event loop running, so the first copy can run its
    // callback.
    QTRY_VERIFY_WITH_TIMEOUT(raised == 1, 3000);
    // The join comes before answered is read, so the thread's write is visible.
    asker.join();
    EXPECT_TRUE(answered);
}

TEST(AppTest, TheFirstCopyNamesItselfInTheLockFile) {
    QTemporaryDir folder;
    app::SingleInstance first(folder.path());
    ASSERT_TRUE(first.Acquire({}));
    app::SingleInstance second(folder.path());
    ASSERT_FALSE(second.Acquire({}));
    // Both objects live in one process, so the lock file must name this process's own pid.
    EXPECT_EQ(second.HolderPid(), static_cast<long>(::getpid()));
}

TEST(AppTest, NoFirstCopyMeansNoAnswer) {
    QTemporaryDir folder;
    app::SingleInstance lone(folder.path());
    // With no holder, the request gives up within 100 ms and returns false.
    EXPECT_FALSE(lone.AskFirstToRaise(100));
}

// ---- Fit to display ----

TEST(DisplayFitTest, TheRuleMeasuresTheDisplayInDevicePixels) {
    EXPECT_EQ(app::DisplayRuleDpi({1920, 1080}), 144);
    EXPECT_EQ(app::DisplayRuleDpi({1366, 768}), 96);
    // The edge cases show that both sides must exceed 1500x960: 1501x961 gets 144, while 1500x1200
    // and 2560x960 stay at 96.
    EXPECT_EQ(app::DisplayRuleDpi({1501, 961}), 144);
    EXPECT_EQ(app::DisplayRuleDpi({1500, 1200}), 96);
    EXPECT_EQ(app::DisplayRuleDpi({2560, 960}), 96);
}

TEST(DisplayFitTest, TheWindowFitsEveryScaledDisplayOfBothRules) {
    struct Case {
        QSize device;  // the display in device pixels
        double ratio;  // Qt's scaling (QT_SCALE_FACTOR)
        int dpi;       // the window's own DPI
    };
    // Window size on the device = 1000x640 x dpi/96 x ratio: the rule's 1500x960 and 1000x640
    // where the DPIs allow it, smaller where the window would not fit.
    const Case cases[] = {
        {{1920, 1080}, 1.0, 144}, {{1920, 1080}, 1.25, 120}, {{1920, 1080}, 1.5, 96},
        {{1920, 1080}, 2.0, 72},  {{1366, 768}, 1.0, 96},    {{1366, 768}, 1.25, 72},
        {{1366, 768}, 1.5, 72},   {{1366, 768}, 2.0, 48},
    };
    const QSize base(1000, 640);
    for (const Case& c : cases) {
        // For 1366x768 at 1.25, 1092.8x614.4 truncates to 1092x614; 96 DPI would need 1000x640,
        // which is too tall, so 72 gives 750x480.
        const QSize logical(static_cast<int>(c.device.width() / c.ratio),
                            static_cast<int>(c.device.height() / c.ratio));
        // Here the available area is the whole logical screen; the case below narrows it.
        const app::DisplayFit fit = app::FitWindowToDisplay(logical, logical, c.ratio, base);
        const auto what = testing::Message()
                          << c.device.width() << "x" << c.device.height() << " at " << c.ratio;
        EXPECT_EQ(fit.dpi, c.dpi) << what;
        // At 1920x1080 and 1.25 the logical size is 1536x864: 144 DPI would need 1500x960, so 120
        // gives 1250x800.
        EXPECT_EQ(fit.size, base * (c.dpi / 96.0)) << what;
        EXPECT_LE(fit.size.width(), logical.width()) << what;
        EXPECT_LE(fit.size.height(), logical.height()) << what;
    }
    // A panel taking room: the window keeps within what is left.
    const app::DisplayFit beside_panel =
        app::FitWindowToDisplay({1920, 1080}, {1920, 950}, 1.0, base);
    // An available height of 950 is too small for 960 at 144 DPI, so 120 gives 800.
    EXPECT_EQ(beside_panel.dpi, 120);
}

// ---- Settings and language ----

TEST(AppSettingsTest, TheStartLanguageIsTheUsersChoiceElseTheDesktops) {
    const std::vector<storage::LanguageEntry> list = {{"cn", "lan_cn.xml", "简体中文", 520},
                                                      {"en", "lan_en.xml", "English", 1033}};
    struct Case {
        std::optional<int> stored;
        const char* desktop;
        int index;
    };
    // Without a stored id, simplified Chinese locales (zh_CN, zh_SG, zh_Hans) pick index 0 and any
    // other locale picks 1; a stored id that matches an entry wins, and 999 matches none, so the
    // desktop decides.
    const Case cases[] = {
        {std::nullopt, "zh_CN", 0},
        {std::nullopt, "zh_SG", 0},
        {std::nullopt, "zh_TW", 1},
        {std::nullopt, "zh_Hans", 0},
        {std::nullopt, "zh_Hant_HK", 1},
        {std::nullopt, "en_US", 1},
        {std::nullopt, "de_DE", 1},
        {std::nullopt, "C", 1},
        {1033, "zh_CN", 1},
        {520, "en_GB", 0},
        {999, "zh_CN", 0},
        {999, "fr_FR", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::StartLanguageIndex(list, c.stored, QLocale(QString::fromLatin1(c.desktop))),
                  c.index)
            << c.desktop << " " << c.stored.value_or(-1);
    }
    // An empty list gives -1; a list with one entry gives that entry, even for a desktop that does
    // not match it.
    EXPECT_EQ(app::StartLanguageIndex({}, std::nullopt, QLocale("zh_CN")), -1);
    EXPECT_EQ(app::StartLanguageIndex({list[0]}, std::nullopt, QLocale("en_US")), 0);
}

TEST(AppSettingsTest, AChineseDesktopGetsTheChineseTextsWithEnglishBehindThem) {
    QTemporaryDir user;
    const storage::DataFolders folders(ZEPHO7_SOURCE_DIR "/DefaultData", user.path().toStdString());
    const ui::Skin skin(QStringLiteral(ZEPHO7_SOURCE_DIR "/skin"));
    ui::Language chinese(skin);
    // No settings file exists yet, so the zh_CN desktop decides.
    EXPECT_EQ(app::LoadStartLanguage(chinese, folders, app::ReadAppSettings(folders.UserData()),
                                     QLocale("zh_CN")),
              "lan_cn");
    EXPECT_EQ(chinese.Text("no_device_title"), QString::fromUtf8("未连接设备"));
    EXPECT_TRUE(chinese.Text("msg_confirm").has_value());

    // Once the user chose English, the desktop no longer decides; the settings file also holds
    // the logo's address, which has no default.
    ui::Language english(skin);
    EXPECT_TRUE(app::ReadAppSettings(folders.UserData()).home_page.isEmpty());
    // The file is written after the first read, and the home page value has surrounding spaces on
    // purpose.
    std::ofstream(folders.UserData() / app::kSettingsFileName)
        << R"({"LANGUAGE": 1033, "HomePage": " https://example.org/z7 "})";
    const app::AppSettings settings = app::ReadAppSettings(folders.UserData());
    EXPECT_EQ(app::LoadStartLanguage(english, folders, settings, QLocale("zh_CN")), "lan_en");
    EXPECT_EQ(english.Text("no_device_title"), "No device connected");
    // The stored address comes back with its surrounding spaces trimmed.
    EXPECT_EQ(settings.home_page, "https://example.org/z7");
}

// The fonts follow the language's name: the three languages with faces of their own get them;
// another language gets the skin's own Latin faces (empty) only after one of those or at the
// start, and otherwise keeps the fonts (nullopt).
TEST(AppSettingsTest, TheFaceFollowsTheLanguageName) {
    struct Case {
        const char* what;
        const char* name;
        std::optional<QString> previous;
        std::optional<QString> face;
    };
    const QString chinese = QStringLiteral("WenQuanYi Micro Hei,Noto Sans CJK SC");
    const Case cases[] = {
        {"start in English", "en", std::nullopt, QString()},
        {"start in Chinese", "cn", std::nullopt, chinese},
        {"Chinese to English", "en", QStringLiteral("cn"), QString()},
        {"English to Chinese", "cn", QStringLiteral("en"), chinese},
        {"Thai to English", "en", QStringLiteral("th"), QString()},
        {"English to Thai", "th", QStringLiteral("en"),
         QStringLiteral("Noto Sans Thai UI,Noto Sans Thai")},
        {"English to Traditional Chinese", "tw", QStringLiteral("en"),
         QStringLiteral("Noto Sans CJK TC")},
        {"Traditional Chinese to German", "de", QStringLiteral("tw"), QString()},
        {"English to another Latin language", "de", QStringLiteral("en"), std::nullopt},
        {"no language name (list missing)", "", QStringLiteral("en"), std::nullopt},
    };
    // EXPECT_EQ on std::optional tells nullopt apart from an empty QString, which keeps the "keep
    // the fonts" cases separate from the "Latin faces" cases.
    for (const Case& c : cases)
        EXPECT_EQ(app::FaceForLanguage(QString::fromUtf8(c.name), c.previous), c.face) << c.what;
}

// "settings.json": the choice is stored with the file's other members kept; a damaged file is
// set aside and reads as no choice.
TEST(AppSettingsTest, TheStoredLanguageKeepsTheOtherSettingsAndADamagedFileIsSetAside) {
    QTemporaryDir user;
    const std::filesystem::path folder = user.path().toStdString();
    const auto path = folder / app::kSettingsFileName;
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        std::optional<int> read;
        bool set_aside;
    };
    const Case cases[] = {
        {"no file", nullptr, std::nullopt, false},
        {"no value", R"({"HomePage": "https://example.org"})", std::nullopt, false},
        {"a value", R"({"LANGUAGE": 520})", 520, false},
        {"a value of the wrong type", R"({"LANGUAGE": "520"})", std::nullopt, false},
        {"broken", R"({"LANGUAGE": 5)", std::nullopt, true},
        {"not an object", R"([1033])", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is wiped for each case, so a set-aside file from an earlier case is not
        // counted again.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (c.content != nullptr)
            std::ofstream(path) << c.content;
        EXPECT_EQ(app::ReadAppSettings(folder).language_id, c.read);
        int kept = 0;
        // A file that was set aside keeps the "settings.json.broken-" prefix; exactly one such
        // file is expected per damaged case.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            kept += entry.path().filename().string().starts_with("settings.json.broken-");
        EXPECT_EQ(kept, c.set_aside ? 1 : 0);
    }
    // Both keys are present, so the store below must replace LANGUAGE and keep HomePage.
    std::ofstream(path) << R"({"HomePage": "https://example.org/z7", "LANGUAGE": 520})";
    ASSERT_TRUE(app::StoreLanguageId(folder, 1033));
    const app::AppSettings settings = app::ReadAppSettings(folder);
    EXPECT_EQ(settings.language_id, 1033);
    EXPECT_EQ(settings.home_page, "https://example.org/z7");
    // A folder that cannot be written: not stored, and said so.
    EXPECT_FALSE(app::StoreLanguageId("/proc/zepho7-no-such-folder", 520));
}

TEST(AppSettingsTest, IdsALanguageLacksShowTheEnglishText) {
    QTemporaryDir skin_folder;
    QDir(skin_folder.path()).mkpath("Language");
    std::ofstream(skin_folder.filePath("Language/lan_en.xml").toStdString())
        << R"(<Language name="lan_en"><Text id="a">A</Text><Text id="b">B</Text></Language>)";
    std::ofstream(skin_folder.filePath("Language/lan_cn.xml").toStdString())
        << R"(<Language name="lan_cn"><Text id="a">甲</Text></Language>)";
    const ui::Skin skin(skin_folder.path());
    ui::Language language(skin);
    ASSERT_TRUE(language.LoadFallback("Language/lan_en.xml"));
    ASSERT_TRUE(language.SetLanguage("lan_cn"));
    EXPECT_EQ(language.Text("a"), QString::fromUtf8("甲"));
    // Id b is missing from the Chinese texts, so the fallback's English text is returned; c is in
    // neither file and reads as nullopt.
    EXPECT_EQ(language.Text("b"), "B");
    EXPECT_FALSE(language.Text("c").has_value());
}

}  // namespace
