/*
 * Loads language files into id-to-text maps and answers lookups in a fixed order: the installed
 * query first, then the current language's texts, then the fallback texts. ReadLanguageFile always
 * fills temporary maps, so a file that fails to open or parse leaves the stored texts as they
 * were; LoadLanguage and LoadFallback move the result in only on success. ReloadText walks a
 * widget tree and hands the ids kept in each control's properties, and in combo and list item
 * data, back to SetAttribute or straight to the entries.
 */
#include "ui/language.h"

#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QXmlStreamReader>

#include "base/trace.h"
#include "ui/attributes.h"
#include "ui/skin.h"

namespace zepho7::ui {

namespace {

// The texts of a language file and its name attribute; false when it cannot be read or parsed.
bool ReadLanguageFile(const QString& path, QHash<QString, QString>& texts, QString& name) {
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        Z7_TRACE("ui: cannot read language file %s", qPrintable(input.fileName()));
        return false;
    }
    QXmlStreamReader xml(&input);
    while (!xml.atEnd()) {
        // Only Language and Text start elements are read; every other element is skipped. A
        // repeated Text id replaces the earlier one, so the last one wins, and a Text without an
        // id is stored under the empty id.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"Language") {
            name = xml.attributes().value(QLatin1String("name")).toString();
        } else if (xml.name() == u"Text") {
            const QString id = xml.attributes().value(QLatin1String("id")).toString();
            texts.insert(id, xml.readElementText());
        }
    }
    // A parse error after some texts were read still returns false, and the callers drop the
    // partly filled maps.
    if (xml.hasError()) {
        Z7_TRACE("ui: language file %s: %s", qPrintable(input.fileName()),
                 qPrintable(xml.errorString()));
        return false;
    }
    return true;
}

}  // namespace

bool Language::LoadLanguage(const QString& file) {
    QHash<QString, QString> texts;
    QString name;
    if (!ReadLanguageFile(skin_.Path(file), texts, name))
        return false;
    texts_ = std::move(texts);
    // A file without a name attribute keeps the name already held.
    if (!name.isEmpty())
        name_ = name;
    return true;
}

bool Language::SetLanguage(const QString& name) {
    name_ = name;
    const bool loaded = LoadLanguage(QStringLiteral("Language/") + name + QStringLiteral(".xml"));
    // LoadLanguage may have replaced name_ with the file's name attribute. Setting it again keeps
    // the requested name: SetLanguage("de") on a file with name="Deutsch" leaves name_ as "de",
    // loaded or not.
    name_ = name;
    return loaded;
}

bool Language::LoadFallback(const QString& file) {
    QHash<QString, QString> texts;
    QString name;
    if (!ReadLanguageFile(skin_.Path(file), texts, name))
        return false;
    fallback_ = std::move(texts);
    return true;
}

std::optional<QString> Language::Text(const QString& id) const {
    // A query answer of nullopt falls through to the files, but an empty string from the query
    // still wins.
    if (query_) {
        if (auto text = query_(id))
            return text;
    }
    if (const auto it = texts_.find(id); it != texts_.end())
        return it.value();
    if (const auto it = fallback_.find(id); it != fallback_.end())
        return it.value();
    return std::nullopt;
}

void Language::ReloadText(QWidget* root) const {
    if (root == nullptr)
        return;
    // findChildren is recursive but never includes root itself, hence the prepend.
    QList<QWidget*> controls = root->findChildren<QWidget*>();
    controls.prepend(root);
    for (QWidget* control : controls) {
        const QString id = control->property("z7_textid").toString();
        if (!id.isEmpty())
            SetAttribute(control, QStringLiteral("textid"), id);
        const QString tip = control->property("z7_tooltipid").toString();
        if (!tip.isEmpty())
            SetAttribute(control, QStringLiteral("tooltipid"), tip);
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            for (int i = 0; i < combo->count(); ++i) {
                const QString item_id = combo->itemData(i, kItemTextIdRole).toString();
                // Entries without an id, or whose id no source knows, keep the text they already
                // show.
                if (auto text = item_id.isEmpty() ? std::nullopt : Text(item_id))
                    combo->setItemText(i, *text);
            }
        } else if (auto* list = qobject_cast<QListWidget*>(control)) {
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* item = list->item(i);
                const QString item_id = item->data(kItemTextIdRole).toString();
                if (auto text = item_id.isEmpty() ? std::nullopt : Text(item_id))
                    item->setText(*text);
            }
        }
    }
}

}  // namespace zepho7::ui
