/*
 * Turns the storage layer's repair notices into user sentences and shows each one in a message
 * box. Texts come from the owner's language, with English fallbacks, and their placeholders are
 * filled in order: %d with the profile count, the first %s with the damaged file for a set-aside
 * file, and every remaining %s with the path of the kept copy.
 */
#include "appearance/data_notices.h"

#include <vector>

#include "appearance/msg_wnd.h"
#include "ui/attributes.h"
#include "ui/window.h"

namespace zepho7::appearance {

QString DataNoticeText(const ui::Language* language, const storage::DataNotice& n) {
    struct Text {
        storage::DataNotice::Kind kind;
        const char* id;
        const char* fallback;
    };
    static constexpr Text kTexts[] = {
        {storage::DataNotice::Kind::kListRebuilt, "message_profile_list_rebuilt",
         "The profile list was damaged and has been rebuilt from %d profiles; the damaged file "
         "is kept as %s."},
        {storage::DataNotice::Kind::kListMissingRebuilt, "message_profile_list_missing",
         "The profile list was missing and has been rebuilt from %d profiles."},
        {storage::DataNotice::Kind::kFileSetAside, "message_file_set_aside",
         "The file %s was damaged and has been replaced; the damaged file is kept as %s."},
    };
    QString text;
    for (const Text& t : kTexts) {
        if (t.kind != n.kind)
            continue;
        text = LanguageText(language, QString::fromLatin1(t.id));
        // LanguageText returns the id unchanged when the language has no such text, which selects
        // the English fallback.
        if (text == QLatin1String(t.id))
            text = QString::fromLatin1(t.fallback);
    }
    text.replace(QStringLiteral("%d"), QString::number(n.profiles));
    // For a set-aside file the first %s names the replaced file and the second the kept copy; the
    // other kinds have only the kept copy, or no %s at all.
    if (n.kind == storage::DataNotice::Kind::kFileSetAside) {
        if (const auto at = text.indexOf(QStringLiteral("%s")); at >= 0)
            text.replace(at, 2, QString::fromStdString(n.file.string()));
    }
    text.replace(QStringLiteral("%s"), QString::fromStdString(n.kept_as.string()));
    return text;
}

int ShowDataNotices(QWidget* owner) {
    const ui::Window* window = ui::WindowOf(owner);
    // Without a program window the language is null, so every text falls back to English.
    const ui::Language* language = window ? window->language() : nullptr;
    const std::vector<storage::DataNotice> notices = storage::TakeDataNotices();
    for (const storage::DataNotice& n : notices)
        ShowMessageBox(owner, DataNoticeText(language, n), MsgText::kPlain, MsgButtons::kConfirm);
    return static_cast<int>(notices.size());
}

}  // namespace zepho7::appearance
