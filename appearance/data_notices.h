// Telling the user about data the program repaired (storage/notices.h): one message box per
// notice, in the window's language.
#pragma once

#include <QString>

#include "storage/notices.h"

class QWidget;

namespace zepho7::ui {
class Language;
}

namespace zepho7::appearance {

// The user's sentence for a notice (language texts "message_file_set_aside", ...; English
// when the language lacks them).
[[nodiscard]] QString DataNoticeText(const ui::Language* language, const storage::DataNotice& n);

// Takes the notices posted so far and shows each in a message box over `owner`'s program
// window. Returns how many were shown.
int ShowDataNotices(QWidget* owner);

}  // namespace zepho7::appearance
