// Carries the settings window's language choice to the main window, in process: the program's
// message 3089 with the chosen index (its second parameter is always 0).
#pragma once

#include <QObject>

namespace zepho7::appearance {

class LanguageRelay : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  signals:
    void LanguageChosen(int index);
};

}  // namespace zepho7::appearance
