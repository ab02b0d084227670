/*
 * Turns a click on a named profile-bar control into one of the bar's operations and adds the
 * user-facing steps around it: a confirmation box, file dialogs, and message boxes for failures.
 * HandleProfileBarClick dispatches by name. Rename, import and export go through local helpers
 * that turn storage result codes into ProfileBarAction values, showing a message box only for the
 * outcomes that need one. Both file dialogs first ask the test hook for an answer, and otherwise
 * open in the documents folder or the home folder.
 */
#include "panels/profile_actions.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <optional>

#include "appearance/msg_wnd.h"
#include "base/trace.h"
#include "panels/profile_bar.h"
#include "ui/attributes.h"
#include "ui/window.h"

namespace zepho7::panels {

namespace {

constexpr char kFilter[] = "Profile Files(*.json)";
constexpr char kSpreadButton[] = "profile_fun_spread_btn";
// Every button HandleProfileBarClick answers apart from the spread button; IsProfileBarButton
// checks names against this list, so a new button needs an entry here as well as a branch there.
constexpr const char* kButtons[] = {"device_add_btn",
                                    "device_sub_btn",
                                    "device_copy_btn",
                                    "device_import_btn",
                                    "device_export_btn",
                                    "device_reset_btn",
                                    "device_profile_edit_save_btn"};

using ui::IsName;

// When the lookup gives back the id itself, the text counts as untranslated and the built-in
// fallback is used. For example, "profile_import_title" with no entry yields "Import profile".
// Without a window, a null language is passed.
QString Text(QWidget* owner, const char* id, const char* fallback) {
    const ui::Window* window = ui::WindowOf(owner);
    const QString text =
        appearance::LanguageText(window ? window->language() : nullptr, QString::fromLatin1(id));
    return text == QLatin1String(id) ? QString::fromLatin1(fallback) : text;
}

// The text is passed as a text id, not literal text; the box has one button, so its answer is
// ignored.
void Tell(QWidget* owner, const char* text_id) {
    appearance::ShowMessageBox(owner, QString::fromLatin1(text_id), appearance::MsgText::kTextId,
                               appearance::MsgButtons::kConfirm);
}

// Passes the UTF-8 bytes of the QString as the narrow path string.
std::filesystem::path ToPath(const QString& file) {
    return std::filesystem::path(file.toStdString());
}

// Only a fully empty edit is filtered here; any other text is judged by RenameProfile. kNoProfile
// ends as kNothing with no message.
ProfileBarAction Rename(CDeviceProfileUI& bar, QWidget* owner) {
    const QString name = bar.GetNameText();
    if (name.isEmpty())
        return ProfileBarAction::kNothing;
    switch (bar.RenameProfile(name)) {
        case storage::RenameResult::kRenamed:
            return ProfileBarAction::kRenamed;
        case storage::RenameResult::kNameInUse:
            Tell(owner, "message_text_5");
            return ProfileBarAction::kNameInUse;
        case storage::RenameResult::kBlank:
            Tell(owner, "message_text_25");
            return ProfileBarAction::kBlankName;
        case storage::RenameResult::kWriteFailed:
            Tell(owner, "message_profile_write_failed");
            return ProfileBarAction::kRenameFailed;
        case storage::RenameResult::kNoProfile:
            break;
    }
    return ProfileBarAction::kNothing;
}

// Nothing happens without a selected entry, or when the dialog gives an empty answer.
ProfileBarAction Import(CDeviceProfileUI& bar, QWidget* owner) {
    if (bar.GetSelectedIndex() < 0)
        return ProfileBarAction::kNothing;
    const QString file = AskProfileFileToOpen(owner);
    if (file.isEmpty())
        return ProfileBarAction::kNothing;
    const storage::ImportResult result = bar.ImportProfile(ToPath(file));
    switch (result.status) {
        case storage::ImportStatus::kImported:
            return ProfileBarAction::kImported;
        case storage::ImportStatus::kWriteFailed:
            Tell(owner, "message_profile_write_failed");
            return ProfileBarAction::kImportFailed;
        case storage::ImportStatus::kUnreadable:
        case storage::ImportStatus::kNotAProfile:
        case storage::ImportStatus::kWrongKind:
            // Unreadable, non-profile and wrong-kind files share one refusal message; only a write
            // failure gets the write message.
            break;
    }
    Tell(owner, "message_import_refused");
    return ProfileBarAction::kImportRefused;
}

ProfileBarAction Export(CDeviceProfileUI& bar, QWidget* owner) {
    if (bar.GetSelectedIndex() < 0)
        return ProfileBarAction::kNothing;
    // The suggested file name is the edit's current text, which can differ from the stored name
    // while the user is still typing.
    const QString file = AskProfileFileToSave(owner, bar.GetNameText());
    if (file.isEmpty())
        return ProfileBarAction::kNothing;
    if (!bar.ExportProfile(ToPath(file))) {
        Tell(owner, "message_profile_write_failed");
        return ProfileBarAction::kExportFailed;
    }
    return ProfileBarAction::kExported;
}

}  // namespace

std::optional<QString> TestFileDialogAnswer() {
    // Being set is tested apart from the value, so a set but empty variable gives an empty answer,
    // which callers take as a cancel. When it is unset, nullopt lets the real dialog run.
    if (!qEnvironmentVariableIsSet("ZEPHO7_TEST_FILE_DIALOG"))
        return std::nullopt;
    QString answer = qEnvironmentVariable("ZEPHO7_TEST_FILE_DIALOG");
    Z7_TRACE("file dialog answered \"%s\"", qPrintable(answer));
    return answer;
}

QString FileDialogStartFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

bool IsProfileBarButton(const QString& name) {
    if (name == QLatin1String(kSpreadButton))
        return true;
    for (const char* button : kButtons) {
        if (IsName(name, button))
            return true;
    }
    return false;
}

ProfileBarAction HandleProfileBarClick(CDeviceProfileUI& bar, const QString& name,
                                       QWidget* dialog_parent) {
    // Message boxes and dialogs fall back to the bar as parent when no dialog parent is given.
    QWidget* owner = dialog_parent != nullptr ? dialog_parent : &bar;
    if (name == QLatin1String(kSpreadButton)) {
        bar.ShowMenu(!bar.IsMenuShown());
        return ProfileBarAction::kMenuToggled;
    }
    // Add, delete and copy report success with a non-negative entry index; -1 (limit reached, last
    // profile, nothing selected) becomes kNothing with no message.
    if (IsName(name, "device_add_btn"))
        return bar.AddProfile() >= 0 ? ProfileBarAction::kAdded : ProfileBarAction::kNothing;
    if (IsName(name, "device_sub_btn"))
        return bar.DeleteProfile() >= 0 ? ProfileBarAction::kDeleted : ProfileBarAction::kNothing;
    if (IsName(name, "device_copy_btn"))
        return bar.CopyProfile() >= 0 ? ProfileBarAction::kCopied : ProfileBarAction::kNothing;
    if (IsName(name, "device_profile_edit_save_btn"))
        return Rename(bar, owner);
    if (IsName(name, "device_import_btn"))
        return Import(bar, owner);
    if (IsName(name, "device_export_btn"))
        return Export(bar, owner);
    if (IsName(name, "device_reset_btn")) {
        // Any answer but confirm, including closing the box, leaves the profile untouched.
        if (appearance::ShowMessageBox(
                owner, QStringLiteral("message_text_22"), appearance::MsgText::kTextId,
                appearance::MsgButtons::kConfirmCancel) != appearance::CMsgWnd::kConfirmed) {
            return ProfileBarAction::kNothing;
        }
        return bar.ResetProfile() ? ProfileBarAction::kReset : ProfileBarAction::kResetFailed;
    }
    // Names no branch matched are reported as not handled, so a caller can pass the click on.
    return ProfileBarAction::kNotHandled;
}

QString AskProfileFileToOpen(QWidget* parent) {
    if (auto answer = TestFileDialogAnswer())
        return *answer;
    return QFileDialog::getOpenFileName(parent,
                                        Text(parent, "profile_import_title", "Import profile"),
                                        FileDialogStartFolder(), QString::fromLatin1(kFilter));
}

QString AskProfileFileToSave(QWidget* parent, const QString& suggested_name) {
    if (auto answer = TestFileDialogAnswer())
        return *answer;
    // Built by hand rather than through the static helper so that a default suffix and a
    // preselected file name can be set.
    QFileDialog dialog(parent, Text(parent, "profile_export_title", "Export profile"),
                       FileDialogStartFolder(), QString::fromLatin1(kFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Without it a name typed without ".json" would be hidden by the import filter.
    dialog.setDefaultSuffix(QStringLiteral("json"));
    // For example, " Race/Day " becomes "Race_Day" and is preselected as "Race_Day.json"; an
    // all-blank name preselects nothing.
    QString suggested = suggested_name.trimmed();
    suggested.replace(QLatin1Char('/'), QLatin1Char('_'));  // a name, never a folder
    if (!suggested.isEmpty())
        dialog.selectFile(suggested + QStringLiteral(".json"));
    // A cancel, and an accept with no file, both give an empty string, the same answer the open
    // dialog gives on cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace zepho7::panels
