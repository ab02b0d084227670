/*
 * Builds widget trees from XML layout files. Each file is parsed into a tree of Nodes held by a
 * shared Document, which is cached per path and reused while the file's modification time and size
 * stay the same. A Run walks a document. Window elements set window attributes, Include pulls in
 * another cached file, and Item adds entries to the parent combo or list. Every other tag becomes
 * a control from the window's factory or the caller's callback, gets its attributes and is
 * attached to its parent. Lazy tab layouts defer their pages to closures that hold the Document,
 * so the nodes stay alive until each page is built.
 */
#include "ui/builder.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QXmlStreamReader>
#include <memory>
#include <mutex>
#include <vector>

#include "base/trace.h"
#include "ui/attributes.h"
#include "ui/control_factory.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/skin.h"
#include "ui/window.h"

namespace zepho7::ui {

namespace {

// One element of a layout file, as read.
struct Node {
    QString tag;
    std::vector<std::pair<QString, QString>> attributes;  // in the file's order
    std::vector<Node> children;

    // Matches case-insensitively and returns the first match; an absent attribute and an empty one
    // both give an empty string.
    [[nodiscard]] QString Attribute(QLatin1String name) const {
        for (const auto& [key, value] : attributes) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// A whole layout file: its top-level elements. Shared, so that pages built later keep the
// elements they were made from.
struct Document {
    std::vector<Node> top;
    bool error = false;
};
using DocumentPtr = std::shared_ptr<const Document>;

// Called with the reader on a start element. readNextStartElement returns false at the matching
// end element, so on return the reader sits past this element. Text content is not kept.
Node ReadElement(QXmlStreamReader& xml) {
    Node node;
    node.tag = xml.name().toString();
    const QXmlStreamAttributes attributes = xml.attributes();
    node.attributes.reserve(static_cast<size_t>(attributes.size()));
    for (const auto& a : attributes)
        node.attributes.emplace_back(a.name().toString(), a.value().toString());
    while (xml.readNextStartElement())
        node.children.push_back(ReadElement(xml));
    return node;
}

// On a parse error the elements read so far are kept and error is set; both build entry points
// then discard the document.
DocumentPtr Parse(QXmlStreamReader& xml, const QString& source) {
    auto document = std::make_shared<Document>();
    // Top level: readNextStartElement would read past the end of the document.
    while (!xml.atEnd()) {
        // Only start elements are taken at the top; text, comments and other tokens are skipped.
        if (xml.readNext() == QXmlStreamReader::StartElement)
            document->top.push_back(ReadElement(xml));
    }
    if (xml.hasError()) {
        Z7_TRACE("ui: layout error in %s at line %lld: %s", qPrintable(source),
                 static_cast<long long>(xml.lineNumber()), qPrintable(xml.errorString()));
        document->error = true;
    }
    return document;
}

// Layout files are read once: every page of the same kind, and every window opened again,
// builds from the elements already read. A file that changed on disk is read anew.
class DocumentCache {
  public:
    static DocumentCache& Instance() {
        static DocumentCache cache;
        return cache;
    }

    // Returns null when the path is not a regular file or cannot be opened. The stamp and size are
    // read before locking, and parsing happens under the lock. A document with a parse error is
    // cached too, so a broken file is not parsed again until its time or size changes.
    DocumentPtr Get(const QString& path) {
        const QFileInfo info(path);
        if (!info.isFile())
            return nullptr;
        const qint64 stamp = info.lastModified().toMSecsSinceEpoch();
        const qint64 size = info.size();
        std::lock_guard lock(mutex_);
        if (const auto it = entries_.constFind(path);
            it != entries_.cend() && it->stamp == stamp && it->size == size) {
            return it->document;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        QXmlStreamReader xml(&file);
        DocumentPtr document = Parse(xml, path);
        // Replaces any older entry for the same path.
        entries_.insert(path, Entry{stamp, size, document});
        return document;
    }

  private:
    struct Entry {
        qint64 stamp = 0;
        qint64 size = 0;
        DocumentPtr document;
    };
    std::mutex mutex_;
    QHash<QString, Entry> entries_;
};

// Holds the window and callback for one build pass. Lazy pages create a new Run from the captured
// copies when they are built.
class Run {
  public:
    Run(Window& window, Window::CreateCallback callback)
        : window_(&window), callback_(std::move(callback)) {}

    // A Window element is honoured only at depth 0, in the file given to Build or BuildFromText;
    // its children are built straight under parent. In an included file, a Window tag goes through
    // Element like any other tag. Returns the first control built, or null.
    QWidget* Top(const DocumentPtr& document, QWidget* parent, int depth) {
        QWidget* first = nullptr;
        for (const Node& node : document->top) {
            if (node.tag == u"Window" && depth == 0) {
                WindowAttributes(node);
                QWidget* inner = Children(document, node, parent, depth + 1);
                first = first ? first : inner;
            } else if (QWidget* control = Element(document, node, parent, depth)) {
                first = first ? first : control;
            }
        }
        return first;
    }

    // Builds one element under `parent`; for the pages of a lazy tab layout.
    QWidget* Element(const DocumentPtr& document, const Node& node, QWidget* parent, int depth) {
        // Returns the built control, the first control of an included file, or null for items and
        // failures.
        const QString& tag = node.tag;
        if (tag == u"Include") {
            const QString path = window_->skin().Path(node.Attribute(QLatin1String("source")));
            // Depth grows by one for each level of element nesting as well as each include. So an
            // Include deeper than 16 levels is refused, which also ends a file that includes
            // itself.
            DocumentPtr inner = depth > 16 ? nullptr : DocumentCache::Instance().Get(path);
            if (inner == nullptr || inner->error) {
                Z7_TRACE("ui: cannot include %s", qPrintable(path));
                return nullptr;
            }
            return Top(inner, parent, depth + 1);
        }
        if (tag == u"Item") {
            AddItem(parent, node);
            return nullptr;
        }
        // The callback is asked only for tags the factory does not create.
        QWidget* control = window_->factory().Create(tag, parent);
        if (control == nullptr && callback_)
            control = callback_(tag, parent);
        if (control == nullptr) {
            Z7_TRACE("ui: unknown control <%s> skipped", qPrintable(tag));
            return nullptr;
        }
        // The class name defaults to the tag unless the factory or callback already set one.
        if (ClassName(control).isEmpty())
            SetClassName(control, tag);
        // Attributes are applied in file order, before attaching and before children exist. So a
        // tab layout's "selectedid" cannot select a page yet; it is applied again below.
        for (const auto& [name, value] : node.attributes)
            SetAttribute(control, name, value);
        // Attach comes after the attributes because it reads "z7_float" and the maximum size they
        // set.
        Attach(parent, control);
        auto* tab = dynamic_cast<TabLayout*>(control);
        // "lazy" must be exactly lowercase "true" here, unlike boolean attributes, which go
        // through IsTrue.
        if (tab != nullptr && node.Attribute(QLatin1String("lazy")) == u"true") {
            LazyPages(document, node, *tab, depth + 1);
        } else {
            Children(document, node, control, depth + 1);
        }
        if (tab != nullptr) {
            const QVariant selected = tab->property("z7_selectedid");
            if (selected.isValid())
                tab->SelectItem(selected.toInt());
        }
        return control;
    }

  private:
    QWidget* Children(const DocumentPtr& document, const Node& node, QWidget* parent, int depth) {
        QWidget* first = nullptr;
        for (const Node& child : node.children) {
            if (QWidget* control = Element(document, child, parent, depth))
                first = first ? first : control;
        }
        return first;
    }

    // The selected page is built now; each other page when it is first selected (the tab
    // layout builds it then, with this builder's window, callback and the elements read).
    void LazyPages(const DocumentPtr& document, const Node& node, TabLayout& tab, int depth) {
        // Without "selectedid" the invalid property gives 0, so the first page is built at once.
        const int selected = tab.property("z7_selectedid").toInt();
        int index = 0;
        for (const Node& child : node.children) {
            // Item children are skipped and do not count toward the page index; every other child
            // counts as one page, an Include included.
            if (child.tag == u"Item")
                continue;
            if (index++ == selected) {
                Element(document, child, &tab, depth);
                continue;
            }
            // The QPointer makes a closure run after the window is gone return null. The captured
            // document keeps alive the node that page points to.
            QPointer<Window> window(window_);
            tab.AddLazyPage([window, callback = callback_, document, page = &child,
                             depth](TabLayout& into) -> QWidget* {
                if (window == nullptr)
                    return nullptr;
                return Run(*window, callback).Element(document, *page, &into, depth);
            });
        }
    }

    // Keys are lowercased here; the size, caption and title keys are handled by the window, and
    // everything else goes to SetAttribute on the window.
    void WindowAttributes(const Node& node) {
        for (const auto& [key, value] : node.attributes) {
            const QString name = key.toLower();
            if (name == u"size") {
                const auto parts = value.split(u',');
                // "800,600" sets a base size of 800x600 as written, without scaling; any other
                // number of parts is ignored.
                if (parts.size() == 2)
                    window_->SetBaseSize(QSize(parts[0].toInt(), parts[1].toInt()));
            } else if (name == u"caption") {
                // "left,top,right,bottom" of the drag band; only its height matters here.
                window_->SetCaptionHeight(value.section(u',', 3, 3).toInt());
            } else if (name == u"title") {
                window_->setWindowTitle(value);
            } else {
                SetAttribute(window_, name, value);
            }
        }
    }

    // Entries are added only under a Combo or List parent; under any other parent they are
    // dropped. The translated text replaces "text" only when the id resolves.
    static void AddItem(QWidget* parent, const Node& node) {
        QString text = node.Attribute(QLatin1String("text"));
        const QString data = node.Attribute(QLatin1String("userdata"));
        // An entry's "textid" is kept with it, so that a language change shows it anew.
        const QString id = node.Attribute(QLatin1String("textid"));
        if (const Window* window = WindowOf(parent);
            !id.isEmpty() && window && window->language()) {
            if (auto translated = window->language()->Text(id))
                text = *translated;
        }
        if (auto* combo = dynamic_cast<Combo*>(parent)) {
            combo->addItem(text, data);
            if (!id.isEmpty())
                combo->setItemData(combo->count() - 1, id, kItemTextIdRole);
        } else if (auto* list = dynamic_cast<List*>(parent)) {
            auto* item = new QListWidgetItem(text, list);  // owned by the list
            item->setData(Qt::UserRole, data);
            if (!id.isEmpty())
                item->setData(kItemTextIdRole, id);
        }
    }

    // A floating control stays a child of its parent but joins no layout. Under a tab layout it
    // becomes a page, and under a box layout it is added with stretch 0. Under any other layout,
    // or none, it is left unmanaged.
    static void Attach(QWidget* parent, QWidget* control) {
        if (control->property("z7_float").toBool())
            return;  // placed by its "pos"
        if (auto* tab = dynamic_cast<TabLayout*>(parent)) {
            tab->addWidget(control);
        } else if (auto* layout = qobject_cast<QBoxLayout*>(parent->layout())) {
            // A control narrower than its column (or lower than its row) sits in the middle.
            const bool vertical = layout->direction() == QBoxLayout::TopToBottom;
            // bounded means an attribute lowered the maximum across the box's direction. For
            // example, maxwidth 100 in a vertical box centres the control horizontally.
            const bool bounded = vertical ? control->maximumWidth() < QWIDGETSIZE_MAX
                                          : control->maximumHeight() < QWIDGETSIZE_MAX;
            layout->addWidget(
                control, 0,
                bounded ? (vertical ? Qt::AlignHCenter : Qt::AlignVCenter) : Qt::Alignment());
        }
    }

    Window* window_;
    Window::CreateCallback callback_;
};

}  // namespace

// The file name is resolved through the skin. Returns null when the file cannot be read or fails
// to parse, otherwise the first top-level control built.
QWidget* Builder::Build(const QString& file, QWidget* parent,
                        const Window::CreateCallback& callback) {
    const QString path = window_.skin().Path(file);
    DocumentPtr document = DocumentCache::Instance().Get(path);
    if (document == nullptr) {
        Z7_TRACE("ui: cannot read layout %s", qPrintable(path));
        return nullptr;
    }
    if (document->error)
        return nullptr;
    return Run(window_, callback).Top(document, parent, 0);
}

// Text is parsed on every call and not cached; the document lives only as long as some lazy page
// closure holds it.
QWidget* Builder::BuildFromText(const QString& text, QWidget* parent,
                                const Window::CreateCallback& callback) {
    QXmlStreamReader xml(text);
    DocumentPtr document = Parse(xml, QStringLiteral("(text)"));
    if (document->error)
        return nullptr;
    return Run(window_, callback).Top(document, parent, 0);
}

}  // namespace zepho7::ui
