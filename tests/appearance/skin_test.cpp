// The background choice ("main.ini", the skin-change notifier, the checks of a picture of the
// user's own), the skin window's clicks and the about window, on Qt's offscreen platform with
// the program's skin.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "appearance/about_wnd.h"
#include "appearance/skin_change.h"
#include "appearance/skin_frame.h"
#include "base/version.h"
#include "storage/json_file.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"

namespace {

namespace fs = std::filesystem;
using namespace zepho7;
using appearance::SkinChange;

// The Case tables hold const char*, and == on two such pointers would compare addresses, so both
// sides are compared as string_views.
bool Is(const char* a, const char* b) {
    return std::string_view(a) == b;
}

const QString kSkinFolder = QStringLiteral(ZEPHO7_SOURCE_DIR "/skin");

// Keeps every broadcast SkinChange in order. It is registered with the notifier by address, which
// is why copying is deleted.
struct Recorder final : appearance::SkinReceiver {
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    virtual ~Recorder() = default;
    std::vector<SkinChange> got;
    void ReceiveSkin(const SkinChange& change) override { got.push_back(change); }
};

class SkinTest : public ::testing::Test {
  protected:
    // The recorder joins the notifier singleton for each test. The file-dialog variable is cleared
    // so that only the cases that set it have it.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(language_.SetLanguage("lan_en"));
        appearance::SkinNotifier::Instance().Add(&recorder_);
        qunsetenv("ZEPHO7_TEST_FILE_DIALOG");
        qputenv("ZEPHO7_AUTO_ANSWER", "confirm");
    }
    void TearDown() override {
        // The singleton outlives the fixture, so recorder_ is removed before this member is
        // destroyed.
        appearance::SkinNotifier::Instance().Remove(&recorder_);
        qunsetenv("ZEPHO7_TEST_FILE_DIALOG");
        qunsetenv("ZEPHO7_AUTO_ANSWER");
    }
    fs::path User() const { return fs::path(folder_.path().toStdString()) / "user"; }
    Json::Value Section() const {
        return storage::ReadJsonFile(User() / appearance::kSkinFileName)["SKINIMAGE"];
    }
    // An empty result means the layout's own background. The tests expect this after a reset,
    // after a custom picture has gone missing and after a damaged file.
    std::optional<SkinChange> AtStart() const {
        return appearance::ReadSkinChoice(User(), kSkinFolder);
    }
    // The skin window, built and shown over a plain program window.
    appearance::CSkinFrame* Frame() {
        // owner_ is made once per fixture and reused by every Frame call in a loop. The frames are
        // made with new, and the tests close them and flush the DeferredDelete events.
        if (!owner_) {
            owner_ = std::make_unique<ui::Window>(skin_, factory_);
            owner_->SetLanguage(&language_);
        }
        auto* frame = new appearance::CSkinFrame(skin_, factory_, &language_, owner_.get(), User());
        EXPECT_TRUE(frame->Open(nullptr, 96));
        return frame;
    }
    // An ASSERT failing here returns only from this helper. The test itself goes on.
    static void Click(appearance::CSkinFrame* frame, const char* name, int nth = 0) {
        const auto buttons = frame->findChildren<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_GT(buttons.size(), nth) << name;
        buttons[nth]->click();
    }
    // QImage::save picks the format from the file suffix, so the .png names give PNG files filled
    // with one colour.
    QString WritePicture(const char* name, QSize size) const {
        const QString path = folder_.filePath(QString::fromLatin1(name));
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    QTemporaryDir folder_;
    ui::Skin skin_{kSkinFolder};
    ui::ControlFactory factory_;
    ui::Language language_{skin_};
    Recorder recorder_;
    std::unique_ptr<ui::Window> owner_;
};

TEST_F(SkinTest, TheSkinWindowOffersOurOwnPresets) {
    appearance::CSkinFrame* frame = Frame();
    const auto images = frame->findChildren<ui::Button*>(QStringLiteral("skin_image_btn"));
    const auto colours = frame->findChildren<ui::Button*>(QStringLiteral("skin_color_btn"));
    // There must be at least six presets of each kind. CheckBackgroundImage returns an empty
    // string when it has no objection, and each preset picture as well as the default background
    // must pass it.
    EXPECT_GE(images.size(), 6);
    EXPECT_GE(colours.size(), 6);
    for (ui::Button* image : images) {
        EXPECT_TRUE(appearance::CheckBackgroundImage(skin_.Path(image->decor().bk_image)).isEmpty())
            << image->decor().bk_image.toStdString();
    }
    EXPECT_TRUE(
        appearance::CheckBackgroundImage(skin_.Path(appearance::kDefaultBackground)).isEmpty());
    // skin_color switches skin_tab to page 1, and skin_image switches it back to page 0.
    auto* tabs = frame->Find<ui::TabLayout>(QStringLiteral("skin_tab"));
    Click(frame, "skin_color");
    EXPECT_EQ(tabs->currentIndex(), 1);
    Click(frame, "skin_image");
    EXPECT_EQ(tabs->currentIndex(), 0);
    frame->close();
}

// Each choice is broadcast, written to "main.ini" and found again at the next start.
TEST_F(SkinTest, ChoicesAreBroadcastKeptAndRestored) {
    const QString custom = WritePicture("mine.png", {64, 40});
    struct Case {
        const char* what;
        const char* button;
        int nth;
        const char* dialog;  // ZEPHO7_TEST_FILE_DIALOG for "skin_Custom"
        int flags;
        bool broadcast;
    };
    // Kept as a std::string so that its c_str stays valid for as long as the cases array is used.
    const std::string custom_path = custom.toStdString();
    // The cases depend on their order: the cancelled case expects the file still to name the
    // custom picture written by the case before it.
    const Case cases[] = {
        {"preset picture", "skin_image_btn", 2, nullptr, appearance::kSkinImage, true},
        {"reset", "skin_reset", 0, nullptr, appearance::kSkinDefault, true},
        {"colour", "skin_color_btn", 1, nullptr, appearance::kSkinColour, true},
        {"custom picture", "skin_Custom", 0, custom_path.c_str(), appearance::kSkinImage, true},
        {"custom cancelled", "skin_Custom", 0, "", appearance::kSkinImage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_.got.clear();
        if (c.dialog != nullptr)
            qputenv("ZEPHO7_TEST_FILE_DIALOG", c.dialog);
        appearance::CSkinFrame* frame = Frame();
        Click(frame, c.button, c.nth);
        ASSERT_EQ(recorder_.got.size(), c.broadcast ? 1u : 0u);
        const Json::Value section = Section();
        EXPECT_EQ(section["FLAGS"].asInt(), c.flags);
        const std::optional<SkinChange> restored = AtStart();
        const SkinChange shown = recorder_.got.empty() ? SkinChange{} : recorder_.got.back();
        // A reset broadcasts and writes kDefaultBackground, yet at the next start it reads as no
        // choice.
        if (Is(c.button, "skin_reset")) {
            EXPECT_EQ(shown.image, QString::fromLatin1(appearance::kDefaultBackground));
            EXPECT_EQ(section["IMAGE"].asString(), appearance::kDefaultBackground);
            EXPECT_FALSE(restored.has_value());  // the layout's own background
        } else if (c.broadcast) {
            ASSERT_TRUE(restored.has_value());
            EXPECT_EQ(*restored, shown);
        } else {
            // The cancelled dialog leaves the custom picture of the case before.
            EXPECT_EQ(section["IMAGE"].asString(), custom_path);
        }
        if (Is(c.button, "skin_image_btn")) {
            EXPECT_TRUE(shown.image.startsWith(QStringLiteral("skin_bg/")));
        }
        // The click may already have closed the frame.
        if (frame != nullptr && frame->isVisible())
            frame->close();
        // Flushing the deferred deletes removes this round's frame before the next round builds a
        // new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qunsetenv("ZEPHO7_TEST_FILE_DIALOG");
    }
    // A custom picture gone by the next start gives the default background.
    ASSERT_TRUE(QFile::remove(custom));
    EXPECT_FALSE(AtStart().has_value());
}

TEST_F(SkinTest, UnfitPicturesAreRefusedAndTheBackgroundStays) {
    // There are five unfit files: text under a .png name, a truncated PNG, a picture 8193 pixels
    // wide, a file one byte over kMaxBackgroundBytes, and a missing file. The picture 8192 wide
    // passes, so 8192 is the widest accepted.
    const QString text = folder_.filePath("notes.png");
    std::ofstream(text.toStdString()) << "not a picture";
    QString broken = WritePicture("broken.png", {32, 32});
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.resize(file.size() / 2);  // the pixel data cut off
    }
    const QString wide = WritePicture("wide.png", {8193, 1});
    const QString fine = WritePicture("edge.png", {8192, 2});
    const QString huge = folder_.filePath("huge.png");
    QFile::copy(fine, huge);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The size is padded past kMaxBackgroundBytes while the picture itself stays the one that
        // passes, so only the byte limit can refuse it.
        file.resize(qint64(appearance::kMaxBackgroundBytes) + 1);  // sparse
    }
    struct Case {
        QString path;
        bool refused;
    };
    const Case cases[] = {{text, true},
                          {broken, true},
                          {wide, true},
                          {huge, true},
                          {folder_.filePath("gone.png"), true},
                          {fine, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(!appearance::CheckBackgroundImage(c.path).isEmpty(), c.refused);
        if (!c.refused)
            continue;
        // Through the window: refused with a message box, nothing broadcast or written.
        recorder_.got.clear();
        qputenv("ZEPHO7_TEST_FILE_DIALOG", c.path.toUtf8());
        appearance::CSkinFrame* frame = Frame();
        Click(frame, "skin_Custom");
        EXPECT_TRUE(recorder_.got.empty());
        // Nothing in this test writes the skin file, so any write by a refused pick would create
        // it.
        EXPECT_FALSE(fs::exists(User() / appearance::kSkinFileName));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SkinTest, ADamagedSkinFileIsSetAsideAndTheDefaultShown) {
    // A file that is not valid JSON gives no choice at start. It is renamed aside rather than left
    // in place, and exactly one such copy must exist.
    fs::create_directories(User());
    std::ofstream(User() / appearance::kSkinFileName) << "{ broken";
    EXPECT_FALSE(AtStart().has_value());
    EXPECT_FALSE(fs::exists(User() / appearance::kSkinFileName));
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(User()))
        kept += entry.path().filename().string().starts_with("main.ini.broken-");
    EXPECT_EQ(kept, 1);
}

TEST_F(SkinTest, TheNotifierReachesEveryReceiverUntilRemoved) {
    Recorder other;
    auto& notifier = appearance::SkinNotifier::Instance();
    // Adding the same receiver twice registers it once: other gets one of the two broadcasts,
    // while recorder_, added in SetUp, gets both.
    notifier.Add(&other);
    notifier.Add(&other);  // once only
    SkinChange change;
    change.use_colour = true;
    change.colour = 0xFF102030;
    notifier.Broadcast(change);
    notifier.Remove(&other);
    notifier.Broadcast(change);
    EXPECT_EQ(other.got.size(), 1u);
    EXPECT_EQ(recorder_.got.size(), 2u);
}

TEST_F(SkinTest, TheAboutWindowShowsTheVersionAndLicencesInEachLanguage) {
    ui::Window owner(skin_, factory_);
    owner.SetLanguage(&language_);
    appearance::CAboutWnd about(skin_, factory_, &language_, &owner);
    ASSERT_TRUE(about.Prepare(96));
    // At 96 DPI the about window is 800x572, and the version label is software_rev_text followed
    // by kVersionText.
    EXPECT_EQ(about.size(), QSize(800, 572));
    const QString version =
        QString::fromLatin1(kVersionText.data(), qsizetype(kVersionText.size()));
    const auto* label = about.Find<QLabel>(QStringLiteral("software_ver_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), *language_.Text("software_rev_text") + version);
    const auto* licences = about.Find<QLabel>(QStringLiteral("about_licences"));
    ASSERT_NE(licences, nullptr);
    EXPECT_TRUE(licences->text().contains(QStringLiteral("LGPL")));
    EXPECT_TRUE(licences->text().contains(QStringLiteral("Open Font License")));
    // OnLanguageChanged rebuilds the label in lan_cn from the same version.
    ASSERT_TRUE(language_.SetLanguage("lan_cn"));
    about.OnLanguageChanged();
    EXPECT_EQ(label->text(), QString::fromUtf8("版本 ") + version);
    bool closed = false;
    about.Open([&] { closed = true; });
    // close runs the callback given to Open.
    about.close();  // the window manager's close ends this window only
    EXPECT_TRUE(closed);
}

}  // namespace
