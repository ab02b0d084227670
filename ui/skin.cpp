/*
 * Reads a skin folder: res.xml maps ids to file names and font numbers to font specs, and
 * style.qss is kept as raw text. Path resolves an id or relative name under the folder, ImagePath
 * adds the png-to-svg fallback, and Pixmap and NaturalSize build on it. Rendered pixmaps are
 * cached by name and device size until ClearImageCache. Font and StyleSheet apply the scale at
 * call time, so the stored sizes stay in base pixels.
 */
#include "ui/skin.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <cmath>

#include "base/trace.h"

namespace zepho7::ui {

QColor ParseColor(QStringView text) {
    QStringView t = text.trimmed();
    if (t.startsWith(u'#')) {
        t = t.mid(1);
    } else if (t.startsWith(u"0x", Qt::CaseInsensitive)) {
        t = t.mid(2);
    }
    // Only 6 or 8 hex digits after the optional prefix are accepted; anything else, including
    // inner spaces, gives an invalid colour.
    bool ok = false;
    const uint value = t.toUInt(&ok, 16);
    if (!ok || (t.size() != 6 && t.size() != 8))
        return {};
    // The low 24 bits are the RGB part and stay opaque; with 8 digits the top byte becomes alpha,
    // so "#80FF0000" is red at alpha 128.
    QColor colour = QColor::fromRgb(value & 0xFFFFFF);
    if (t.size() == 8)
        colour.setAlpha(static_cast<int>(value >> 24));
    return colour;
}

Skin::Skin(QString folder) : folder_(std::move(folder)) {
    // The trailing slash lets Path and the file reads simply append names.
    if (!folder_.endsWith(u'/'))
        folder_ += u'/';
    QFile index(folder_ + QStringLiteral("res.xml"));
    if (index.open(QIODevice::ReadOnly)) {
        QXmlStreamReader xml(&index);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto a = xml.attributes();
            if (xml.name() == u"Xml") {
                ids_.insert(a.value(QLatin1String("id")).toString(),
                            a.value(QLatin1String("file")).toString());
            } else if (xml.name() == u"Font") {
                FontSpec font;
                font.family = a.value(QLatin1String("family")).toString();
                // A missing size attribute reads as 0 rather than the default 13; Font later
                // raises it to at least 1 pixel.
                font.pixel_size = a.value(QLatin1String("size")).toInt();
                font.bold = a.value(QLatin1String("bold")) == u"true";
                // A repeated font id replaces the earlier spec.
                fonts_.insert(a.value(QLatin1String("id")).toInt(), font);
            }
        }
        // Entries read before a parse error stay in the maps, but the index counts as not loaded.
        // A missing res.xml also leaves it false, with no ids and no fonts.
        index_loaded_ = !xml.hasError();
        if (xml.hasError())
            Z7_TRACE("skin: res.xml: %s", qPrintable(xml.errorString()));
    }
    QFile style(folder_ + QStringLiteral("style.qss"));
    if (style.open(QIODevice::ReadOnly))
        style_ = QString::fromUtf8(style.readAll());
}

QString Skin::Path(const QString& name_or_id) const {
    const auto id = ids_.find(name_or_id);
    // A name that is not an id is taken as a path itself; an id's file may be absolute or
    // relative.
    const QString& name = id != ids_.end() ? id.value() : name_or_id;
    if (QFileInfo(name).isAbsolute())
        return name;
    QString relative = name;
    relative.replace(u'\\', u'/');
    return folder_ + relative;
}

QString Skin::ImagePath(const QString& name) const {
    QString path = Path(name);
    // The svg stem is tried only when the png is missing, and the svg path is returned without
    // checking that it exists.
    if (!QFileInfo::exists(path) && path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        path.chop(4);
        path += QStringLiteral(".svg");
    }
    return path;
}

QSize Skin::NaturalSize(const QString& name) const {
    const QString path = ImagePath(name);
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer svg(path);
        return svg.isValid() ? svg.defaultSize() : QSize();
    }
    const QPixmap image(path);
    return image.isNull() ? QSize() : image.size();
}

QPixmap Skin::Pixmap(const QString& name, QSize size, qreal dpr) const {
    if (name.isEmpty() || size.isEmpty())
        return {};
    // The key uses rounded device pixels: 20x10 at ratio 1.5 becomes 30x15 and the key
    // "icon.png@30x15".
    const QSize device(static_cast<int>(std::lround(size.width() * dpr)),
                       static_cast<int>(std::lround(size.height() * dpr)));
    const QString key =
        name + u'@' + QString::number(device.width()) + u'x' + QString::number(device.height());
    if (const auto hit = cache_.constFind(key); hit != cache_.constEnd())
        return hit.value();
    const QString path = ImagePath(name);
    QPixmap result;
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer svg(path);
        if (svg.isValid()) {
            // SVG is drawn directly at device size on a transparent image; raster images are
            // stretched to it without keeping their aspect ratio.
            QImage image(device, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            svg.render(&painter);
            painter.end();
            result = QPixmap::fromImage(std::move(image));
        }
    } else {
        QPixmap raw(path);
        if (!raw.isNull())
            result = raw.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Failures are not cached, so each later call tries the file again and traces again.
    if (result.isNull()) {
        Z7_TRACE("skin: cannot load image %s", qPrintable(name));
        return {};
    }
    // The ratio makes the pixmap paint at its logical size.
    result.setDevicePixelRatio(dpr);
    cache_.insert(key, result);
    return result;
}

QFont Skin::Font(int index, qreal scale) const {
    QFont font;
    const auto entry = fonts_.find(index);
    // An unknown font number gives a default font without scaling.
    if (entry == fonts_.end())
        return font;
    QStringList families = entry->family.split(u',', Qt::SkipEmptyParts);
    if (!face_.isEmpty())
        families = face_.split(u',', Qt::SkipEmptyParts) + families;
    if (!families.isEmpty())
        font.setFamilies(families);
    // Sizes are rounded and never below 1 pixel: 13 at scale 1.5 gives 19.5, rounded to 20.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(entry->pixel_size * scale))));
    font.setBold(entry->bold);
    return font;
}

QString Skin::StyleSheet(qreal scale) const {
    static const QRegularExpression kLength(QStringLiteral("(\\d+)px"));
    QString out;
    out.reserve(style_.size());
    qsizetype last = 0;
    for (auto it = kLength.globalMatch(style_); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(style_).mid(last, m.capturedStart() - last);
        const int px = m.captured(1).toInt();
        // A non-zero length never scales to nothing.
        const long scaled = px == 0 ? 0 : std::max(1L, std::lround(px * scale));
        out += QString::number(scaled) + QStringLiteral("px");
        last = m.capturedEnd();
    }
    out += QStringView(style_).mid(last);
    return out;
}

}  // namespace zepho7::ui
