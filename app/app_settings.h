// The program's own settings, "settings.json" in the user-data folder: the language the user
// chose ("LANGUAGE", a "Language_ID" of Language.config; absent until the user chooses one)
// and the address the logo button opens ("HomePage"; empty by default).
#pragma once

#include <QLocale>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

#include "storage/folders.h"
#include "storage/light_files.h"

namespace zepho7::ui {
class Language;
}

namespace zepho7::app {

inline constexpr char kSettingsFileName[] = "settings.json";
inline constexpr int kLanguageIdChinese = 520;  // Simplified Chinese
inline constexpr int kLanguageIdEnglish = 1033;

struct AppSettings {
    std::optional<int> language_id;  // set once the user chose a language
    QString home_page;
};

// A missing or unreadable file gives the defaults; a damaged one is set aside first (the user
// is told, as for every damaged file of the data folder).
[[nodiscard]] AppSettings ReadAppSettings(const std::filesystem::path& user_data);

// Stores the chosen language's identifier under "LANGUAGE", keeping the file's other members;
// written atomically. False when it could not be written.
[[nodiscard]] bool StoreLanguageId(const std::filesystem::path& user_data, int id);

// The face the fonts take for a language, by its "Language_name": Simplified Chinese, Traditional
// Chinese and Thai have faces of their own; any other language gets the skin's own families
// (an empty face) only when the previous language had one of those faces or there was none,
// and otherwise keeps the fonts (nullopt).
[[nodiscard]] std::optional<QString> FaceForLanguage(const QString& name,
                                                     std::optional<QString> previous);

// The entry of `languages` to start with: the stored choice when it names an entry; otherwise
// the desktop's locale decides, Simplified Chinese for a Chinese locale written in simplified
// characters (zh_CN), English for every other. 0 when the list lacks the wanted entry and
// English, -1 when the list is empty.
[[nodiscard]] int StartLanguageIndex(const std::vector<storage::LanguageEntry>& languages,
                                     std::optional<int> stored_id, const QLocale& desktop);

// Loads the start language (StartLanguageIndex over the default data's Language.config) with
// the English texts behind it. Nothing is stored: the desktop's locale keeps deciding until the
// user chooses. Returns the language file's name ("lan_cn"); English when the list is missing.
QString LoadStartLanguage(ui::Language& language, const storage::DataFolders& folders,
                          const AppSettings& settings, const QLocale& desktop);

// The address the logo button opens: $ZEPHO7_HOME_PAGE when set, else the setting.
[[nodiscard]] QString HomePageAddress(const AppSettings& settings);

}  // namespace zepho7::app
