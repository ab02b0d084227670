/*
 * Reads and writes the program's settings file and turns the stored language into the language
 * loaded at start. ReadAppSettings gives the settings that LoadStartLanguage uses.
 * StartLanguageIndex picks an entry of the language list from the stored identifier or the desktop
 * locale, and LoadStartLanguage turns that entry into a language file name. StoreLanguageId writes
 * a new choice back under the same key the reader takes. FaceForLanguage and HomePageAddress
 * derive the font face and the logo address from a language name and the settings.
 */
#include "app/app_settings.h"

#include <algorithm>

#include "base/trace.h"
#include "storage/folders.h"
#include "storage/json_file.h"
#include "ui/language.h"

namespace zepho7::app {

AppSettings ReadAppSettings(const std::filesystem::path& user_data) {
    AppSettings settings;
    const std::filesystem::path path = user_data / kSettingsFileName;
    storage::ReadResult read = storage::ReadJsonFileStatus(path);
    // A file that parses but holds an array or a plain value is handled like a damaged one, so it
    // is set aside too.
    if (read.status == storage::ReadStatus::kOk && !read.value.isObject()) {
        read.status = storage::ReadStatus::kBroken;
        read.reason = "not a JSON object";
    }
    if (read.status == storage::ReadStatus::kBroken || read.status == storage::ReadStatus::kEmpty ||
        read.status == storage::ReadStatus::kTooLarge) {
        // Kept for the user to look at; the defaults apply and the next choice writes anew.
        static_cast<void>(storage::SetAsideBrokenFile(path, read.reason));
        return settings;
    }
    const Json::Value& document = read.value;
    if (!document.isObject())
        return settings;
    // Each member is taken only when it has the right JSON type. "LANGUAGE": "520" written as a
    // string leaves language_id empty, so the desktop locale decides as if nothing had been
    // chosen.
    if (const Json::Value& id = document["LANGUAGE"]; id.isInt())
        settings.language_id = id.asInt();
    if (const Json::Value& page = document["HomePage"]; page.isString())
        settings.home_page = QString::fromStdString(page.asString()).trimmed();
    return settings;
}

// Example: entries with ids 1033 and 520, a stored id of 7 that is not in the list, and a zh_CN
// desktop. The stored id gives -1 and a trace line, the locale matches, and index 1 is returned.
// With a de_DE desktop, English at index 0 is returned.
int StartLanguageIndex(const std::vector<storage::LanguageEntry>& languages,
                       std::optional<int> stored_id, const QLocale& desktop) {
    if (languages.empty())
        return -1;
    const auto index_of = [&languages](int id) {
        const auto it = std::find_if(languages.begin(), languages.end(),
                                     [id](const storage::LanguageEntry& e) { return e.id == id; });
        return it == languages.end() ? -1 : static_cast<int>(it - languages.begin());
    };
    if (stored_id) {
        if (const int index = index_of(*stored_id); index >= 0)
            return index;
        Z7_TRACE("language: stored identifier %d is not in the language list", *stored_id);
    }
    const bool simplified_chinese = desktop.language() == QLocale::Chinese &&
                                    desktop.script() == QLocale::SimplifiedChineseScript;
    if (simplified_chinese) {
        if (const int index = index_of(kLanguageIdChinese); index >= 0)
            return index;
    }
    // When English is absent too, index_of gives -1 and max turns it into 0, the first entry.
    return std::max(0, index_of(kLanguageIdEnglish));
}

QString LoadStartLanguage(ui::Language& language, const storage::DataFolders& folders,
                          const AppSettings& settings, const QLocale& desktop) {
    static const QString kEnglish = QStringLiteral("lan_en");
    const std::vector<storage::LanguageEntry> languages =
        storage::ReadLanguageList(storage::ReadJsonFile(folders.LanguageList()));
    const int index = StartLanguageIndex(languages, settings.language_id, desktop);
    // English is the answer when the list is empty or when its entry's file name is unusable.
    QString name = kEnglish;
    if (index >= 0) {
        // "lan_cn.xml" is the skin's "Language/lan_cn.xml".
        QString file = QString::fromStdString(languages[static_cast<size_t>(index)].file);
        // Example: "lan_cn.XML" becomes "lan_cn". "sub/lan_cn.xml" and ".xml" leave the name as
        // English.
        if (file.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
            file.chop(4);
        if (!file.isEmpty() && !file.contains(QLatin1Char('/')))
            name = file;
    }
    // The English file is loaded as the fallback before the chosen language is set, and its result
    // is ignored.
    static_cast<void>(
        language.LoadFallback(QStringLiteral("Language/") + kEnglish + QStringLiteral(".xml")));
    // If the chosen file cannot be set, English is tried once. When English itself fails, nothing
    // more is tried and the English name is still returned.
    if (!language.SetLanguage(name) && name != kEnglish) {
        Z7_TRACE("language: %s cannot be read; English instead", qPrintable(name));
        name = kEnglish;
        static_cast<void>(language.SetLanguage(name));
    }
    Z7_TRACE("language: %s (desktop %s%s)", qPrintable(name), qPrintable(desktop.name()),
             settings.language_id ? ", chosen by the user" : "");
    return name;
}

// Reading the existing document first is what keeps its other members, such as HomePage. When the
// folder cannot be made or that read fails, nothing is written and false is returned.
bool StoreLanguageId(const std::filesystem::path& user_data, int id) {
    const std::filesystem::path path = user_data / kSettingsFileName;
    Json::Value document;
    if (!storage::EnsureFolder(user_data) || !storage::ReadDocumentForUpdate(path, document))
        return false;
    document["LANGUAGE"] = id;
    if (!storage::WriteJsonFile(document, path)) {
        Z7_TRACE("language: %s", storage::DescribeLastFileError().c_str());
        return false;
    }
    Z7_TRACE("写成功！");
    return true;
}

namespace {

enum class Script { kSimplifiedChinese, kTraditionalChinese, kThai, kOther };

Script ScriptOf(const QString& name) {
    // Names are compared trimmed, lower-cased and with hyphens turned into underscores: " zh-CN "
    // becomes "zh_cn" and counts as Simplified Chinese.
    const QString n = name.trimmed().toLower().replace(u'-', u'_');
    if (n == u"cn" || n == u"chs" || n == u"zh" || n == u"zh_cn" || n == u"zh_sg" ||
        n == u"zh_hans")
        return Script::kSimplifiedChinese;
    if (n == u"tw" || n == u"cht" || n == u"hk" || n == u"zh_tw" || n == u"zh_hk" ||
        n == u"zh_hant")
        return Script::kTraditionalChinese;
    if (n == u"th" || n == u"thai" || n == u"th_th")
        return Script::kThai;
    return Script::kOther;
}

}  // namespace

// The three scripts that have faces return them whatever the previous language was; only the other
// case looks at previous.
std::optional<QString> FaceForLanguage(const QString& name, std::optional<QString> previous) {
    switch (ScriptOf(name)) {
        case Script::kSimplifiedChinese:
            // Stands in for the Chinese display face: a free face with the simplified characters.
            return QStringLiteral("WenQuanYi Micro Hei,Noto Sans CJK SC");
        case Script::kTraditionalChinese:
            return QStringLiteral("Noto Sans CJK TC");
        case Script::kThai:
            return QStringLiteral("Noto Sans Thai UI,Noto Sans Thai");
        case Script::kOther:
            break;
    }
    // Example: English after Thai, or as the first language, gives an empty face. English after
    // French gives nullopt, which keeps the current fonts.
    if (!previous || ScriptOf(*previous) != Script::kOther)
        return QString();  // the skin's own Latin faces
    return std::nullopt;
}

// An environment variable that is set but empty counts as unset. Its value is trimmed, like the
// setting.
QString HomePageAddress(const AppSettings& settings) {
    const QByteArray env = qgetenv("ZEPHO7_HOME_PAGE");
    return env.isEmpty() ? settings.home_page : QString::fromUtf8(env).trimmed();
}

}  // namespace zepho7::app
