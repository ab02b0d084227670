/*
 * Implements the toolkit's specialised controls on top of Box, Button, Label and Progress: key
 * buttons that overlay a tinted light and a keyset image, a panel that marks keys by dragging a
 * rectangle, buttons showing a hand image (one of which pans it by dragging), an audio bar graph,
 * a ring progress, a host that keeps another widget over its own rectangle, a chart attribute
 * holder and a list item with a hover border. Each SetOwnAttribute takes its own attribute names
 * and passes the rest to its base class. Button subclasses paint by calling
 * Button::PaintStatusImage first and drawing over it. Events reach the window through RaiseNotify.
 */
#include "ui/custom_controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "ui/skin.h"
#include "ui/window.h"

namespace zepho7::ui {

namespace {

// Normalises two corners into one rectangle whatever the drag direction: a=(50,10) and b=(20,30)
// give top left (20,10) and size 30x20; equal x or y gives zero width or height.
QRect Spanned(QPoint a, QPoint b) {
    const int left = std::min(a.x(), b.x()), right = std::max(a.x(), b.x());
    const int top = std::min(a.y(), b.y()), bottom = std::max(a.y(), b.y());
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

}  // namespace

// ---- DeviceKeyButton ----

DeviceKeyButton::DeviceKeyButton(QWidget* parent) : Button(parent) {}

// Own attributes repaint and return true; "gmnametextcolor" is claimed so that no base class acts
// on it.
bool DeviceKeyButton::SetOwnAttribute(const QString& name, const QString& exact,
                                      const QString& value) {
    if (name == u"lightimage") {
        light_image_ = value;
    } else if (name == u"keysetimage") {
        keyset_image_ = value;
    } else if (name == u"gmnametextcolor") {
        return true;  // accepted, without effect
    } else {
        return Button::SetOwnAttribute(name, exact, value);
    }
    update();
    return true;
}

// Only stores the tint; it does not repaint, so the change shows on the next paint.
void DeviceKeyButton::SetLightTint(uint32_t colour, uint32_t level, bool shown) {
    tint_colour_ = colour;
    tint_level_ = level;
    light_shown_ = shown;
}

// An unchanged value returns early, which avoids a needless repaint.
void DeviceKeyButton::SetKeysetHidden(bool hidden) {
    if (hidden == keyset_hidden_)
        return;
    keyset_hidden_ = hidden;
    update();
}

// The low byte is red, bits 16 to 23 green and bits 8 to 15 blue: 0x00FF8040 gives red 64, green
// 255, blue 128.
QColor DeviceKeyButton::TintToColor(uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 16) & 0xFF),
                  static_cast<int>((colour >> 8) & 0xFF));
}

// Draws in this order: state image, then the tinted light when shown, then the keyset overlay
// unless hidden. Without a window nothing is drawn over the state image, keyset included. The
// light is fetched at widget size and screen ratio and drawn at the origin.
void DeviceKeyButton::PaintStatusImage(QPainter& painter) {
    Button::PaintStatusImage(painter);
    const Window* window = WindowOf(this);
    if (window == nullptr)
        return;
    if (light_shown_ && !light_image_.isEmpty()) {
        const QPixmap light = window->skin().Pixmap(light_image_, size(), devicePixelRatioF());
        if (!light.isNull())
            DrawPixmapOnThisThread(painter, QPointF(0, 0), TintedLight(light));
    }
    if (!keyset_hidden_)
        DrawImage(painter, this, keyset_image_, rect());
}

// Caches one result, keyed by the light pixmap's cache key, the colour and the clamped level, so
// repaints with the same inputs skip the pixel loop. The returned reference is the member and
// changes on the next call with other inputs.
const QPixmap& DeviceKeyButton::TintedLight(const QPixmap& light) {
    const uint32_t level = std::min<uint32_t>(tint_level_, 255);
    if (!tinted_.pixmap.isNull() && tinted_.light_key == light.cacheKey() &&
        tinted_.colour == tint_colour_ && tinted_.level == level) {
        return tinted_.pixmap;
    }
    // The light image is the shape: each pixel takes the LED colour, with the image's alpha
    // times the level. Done by hand, as the painter would fill it on helper threads.
    QImage image = light.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QColor colour = TintToColor(tint_colour_);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Premultiplied format: alpha 200 at level 128 gives 200*128/255 = 100, and a red of
            // 255 is stored as 255*100/255 = 100.
            const int alpha = qAlpha(line[x]) * static_cast<int>(level) / 255;
            line[x] = qRgba(colour.red() * alpha / 255, colour.green() * alpha / 255,
                            colour.blue() * alpha / 255, alpha);
        }
    }
    tinted_.pixmap = QPixmap::fromImage(std::move(image));
    // Keeps the light's screen ratio so the tinted pixmap covers the same logical size as the
    // light.
    tinted_.pixmap.setDevicePixelRatio(light.devicePixelRatio());
    tinted_.light_key = light.cacheKey();
    tinted_.colour = tint_colour_;
    tinted_.level = level;
    return tinted_.pixmap;
}

// Shows the button pushed and raises double-click; the base double-click handling is not called.
void DeviceKeyButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton)
        return;
    setDown(true);
    update();
    RaiseNotify(this, notify::kDoubleClick);
}

// ---- SelectPanel ----

SelectPanel::SelectPanel(QWidget* parent) : Box(Kind::Vertical, parent) {}

// The start point is taken only when enabled, after the base handling.
void SelectPanel::mousePressEvent(QMouseEvent* event) {
    Box::mousePressEvent(event);
    if (!isEnabled())
        return;
    pressing_ = true;
    start_ = event->position().toPoint();
}

// Any move with the button held turns into a selection; each move recomputes the rectangle and
// repaints.
void SelectPanel::mouseMoveEvent(QMouseEvent* event) {
    Box::mouseMoveEvent(event);
    if (pressing_)
        selecting_ = true;
    if (selecting_) {
        current_ = event->position().toPoint();
        selection_ = Spanned(start_, current_);
        update();
    }
}

// A release without a drag does nothing more. Otherwise each direct child that is a
// DeviceKeyButton and whose class name is exactly "DeviceKeyButton" gets mark 1 when its geometry
// meets the rectangle, else 0, and the panel then raises the select-end notification.
void SelectPanel::mouseReleaseEvent(QMouseEvent* event) {
    Box::mouseReleaseEvent(event);
    pressing_ = false;
    if (!selecting_)
        return;
    selecting_ = false;
    start_ = current_;
    for (QObject* object : children()) {
        auto* key = dynamic_cast<DeviceKeyButton*>(object);
        if (key == nullptr || ClassName(key) != u"DeviceKeyButton")
            continue;
        key->SetSelectionMark(key->geometry().intersects(selection_) ? 1 : 0);
    }
    update();
    RaiseNotify(this, notify::kClickSelectEnd);
}

// ---- HandImgButton ----

HandImgButton::HandImgButton(QWidget* parent) : Button(parent) {}

// "handimage" repaints; the two delete images are only stored.
bool HandImgButton::SetOwnAttribute(const QString& name, const QString& exact,
                                    const QString& value) {
    if (name == u"handimage") {
        hand_image_ = value;
        update();
    } else if (name == u"deletenormalimage") {
        delete_normal_ = value;
    } else if (name == u"deletehotimage") {
        delete_hot_ = value;
    } else {
        return Button::SetOwnAttribute(name, exact, value);
    }
    return true;
}

// The hand image is stretched over the whole button, above the state image.
void HandImgButton::PaintStatusImage(QPainter& painter) {
    Button::PaintStatusImage(painter);
    DrawImage(painter, this, hand_image_, rect());
}

// Enter and leave are reported to the window only while the button is enabled.
void HandImgButton::enterEvent(QEnterEvent* event) {
    Button::enterEvent(event);
    if (isEnabled())
        RaiseNotify(this, notify::kMouseEnter);
}

void HandImgButton::leaveEvent(QEvent* event) {
    Button::leaveEvent(event);
    if (isEnabled())
        RaiseNotify(this, notify::kMouseLeave);
}

// ---- HandImgSelectButton ----

HandImgSelectButton::HandImgSelectButton(QWidget* parent) : Button(parent) {}

// Records the image's natural size from the skin (empty without a window) and recomputes the shown
// part, which also resets any panning.
bool HandImgSelectButton::SetOwnAttribute(const QString& name, const QString& exact,
                                          const QString& value) {
    if (name == u"handimage") {
        hand_image_ = value;
        const Window* window = WindowOf(this);
        image_size_ = window ? window->skin().NaturalSize(value) : QSize();
        ResetSource();
        update();
        return true;
    }
    if (name == u"cursor")
        return false;  // the common attribute sets the named cursor
    return Button::SetOwnAttribute(name, exact, value);
}

void HandImgSelectButton::ResetSource() {
    if (image_size_.isEmpty()) {
        source_ = {};
        return;
    }
    const qreal scale = ScaleOf(this);
    const QSize view(static_cast<int>(width() / scale), static_cast<int>(height() / scale));
    if (view.width() < image_size_.width() || view.height() < image_size_.height())
        source_ = QRect(QPoint(0, 0), view.boundedTo(image_size_));
    else
        source_ = QRect(QPoint(0, 0), image_size_);
}

// The pixmap is requested at natural size times scale at the screen ratio, so source_ is
// multiplied by both to address its pixels: x=50 at scale 1.5 and ratio 2 starts at 150.
void HandImgSelectButton::PaintStatusImage(QPainter& painter) {
    Button::PaintStatusImage(painter);
    const Window* window = WindowOf(this);
    if (window == nullptr || source_.isEmpty())
        return;
    const qreal scale = window->Scale();
    const qreal dpr = devicePixelRatioF();
    const QPixmap image = window->skin().Pixmap(hand_image_, image_size_ * scale, dpr);
    if (image.isNull())
        return;
    const QRectF from(source_.x() * scale * dpr, source_.y() * scale * dpr,
                      source_.width() * scale * dpr, source_.height() * scale * dpr);
    painter.drawPixmap(QRectF(rect()), image, from);
}

void HandImgSelectButton::enterEvent(QEnterEvent* event) {
    Button::enterEvent(event);
    if (isEnabled())
        RaiseNotify(this, notify::kMouseEnter);
}

void HandImgSelectButton::leaveEvent(QEvent* event) {
    Button::leaveEvent(event);
    if (isEnabled())
        RaiseNotify(this, notify::kMouseLeave);
}

void HandImgSelectButton::mousePressEvent(QMouseEvent* event) {
    Button::mousePressEvent(event);
    if (isEnabled()) {
        dragging_ = true;
        last_ = event->position().toPoint();
    }
}

// A double click counts as a fresh press, so a quick second press still starts a drag.
void HandImgSelectButton::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

// Pointer movement is turned into natural pixels by dividing by the scale. The clamp keeps the
// source inside the image: with an image 400 wide and a source 200 wide, x stays in 0..200. A
// 30-pixel move right at scale 1.5 moves x 20 to the left.
void HandImgSelectButton::mouseMoveEvent(QMouseEvent* event) {
    Button::mouseMoveEvent(event);
    if (!dragging_ || source_.isEmpty())
        return;
    const qreal scale = ScaleOf(this);
    const QPoint now = event->position().toPoint();
    const QPoint delta((now.x() - last_.x()) / scale, (now.y() - last_.y()) / scale);
    last_ = now;
    // The image follows the pointer: the window into it moves the other way, within the image.
    const int x = std::clamp(source_.x() - delta.x(), 0, image_size_.width() - source_.width());
    const int y = std::clamp(source_.y() - delta.y(), 0, image_size_.height() - source_.height());
    source_.moveTo(x, y);
    update();
}

void HandImgSelectButton::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    Button::mouseReleaseEvent(event);
}

// A resize recomputes the source from the origin, so any panning is lost.
void HandImgSelectButton::resizeEvent(QResizeEvent* event) {
    Button::resizeEvent(event);
    ResetSource();
}

// ---- RedioMacroButton ----

RedioMacroButton::RedioMacroButton(QWidget* parent) : Button(parent) {}

// Only stores the image; nothing here repaints.
bool RedioMacroButton::SetOwnAttribute(const QString& name, const QString& exact,
                                       const QString& value) {
    if (name == u"redioimage") {
        record_image_ = value;
        return true;
    }
    return Button::SetOwnAttribute(name, exact, value);
}

// ---- AudioRecord ----

AudioRecord::AudioRecord(QWidget* parent) : Label(parent) {
    // Each bar value starts as its own index.
    for (int i = 0; i < 256; ++i)
        values_[static_cast<size_t>(i)] = i;
}

// Draws 1-pixel bars every 2 pixels, full height at 8192. Example: h=100 and value 4096 give top
// 50, a bar 49 pixels tall. The 64-bit product keeps value*h from overflowing. A bar is drawn only
// when it is at least one pixel tall, and bars stop at kValues or at the right edge.
void AudioRecord::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (decor_.bk_color.isValid())
        painter.fillRect(rect(), decor_.bk_color);
    const int h = height();
    for (int i = 0; i < kValues && 2 * i < width(); ++i) {
        const int top =
            h - static_cast<int>(static_cast<int64_t>(values_[static_cast<size_t>(i)]) * h / 8192);
        if (top < h - 1)
            painter.fillRect(2 * i, top, 1, h - 1 - top, Qt::black);
    }
}

// ---- CircleProgress ----

CircleProgress::CircleProgress(QWidget* parent) : Progress(parent) {}

// A colour that does not parse leaves the old one, yet the attribute is still claimed and
// repainted.
bool CircleProgress::SetOwnAttribute(const QString& name, const QString& exact,
                                     const QString& value) {
    QColor* slot = nullptr;
    if (name == u"bkcolor")
        slot = &bk_color_;
    else if (name == u"forecolor")
        slot = &fore_color_;
    else if (name == u"innercolor")
        slot = &inner_color_;
    if (slot == nullptr)
        return Progress::SetOwnAttribute(name, exact, value);
    const QColor colour = ParseColor(value);
    if (colour.isValid())
        *slot = colour;
    update();
    return true;
}

// With minimum 0, maximum 200 and value 50 the sweep is 90 degrees; an empty or inverted range
// gives 0 rather than dividing by zero.
int CircleProgress::SweepDegrees() const {
    const int range = maximum() - minimum();
    if (range <= 0)
        return 0;
    return static_cast<int>(static_cast<double>(value()) / range * 360.0);
}

// Background disc, then the pie from the bottom, then an inner disc inset by 10 scaled pixels, so
// the pie shows only as a ring.
void CircleProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF r = rect();
    painter.setBrush(bk_color_);
    painter.drawEllipse(r);
    // Qt counts angles counter-clockwise from 3 o'clock: the bottom is -90, clockwise negative.
    painter.setBrush(fore_color_);
    painter.drawPie(r, -90 * 16, -SweepDegrees() * 16);
    const qreal inset = Scaled(this, 10);
    painter.setBrush(inner_color_);
    painter.drawEllipse(r.adjusted(inset, inset, -inset, -inset));
}

// ---- WndHost ----

WndHost::WndHost(QWidget* parent) : QWidget(parent) {}

// A top-level hosted widget is shown without being activated, so showing it does not move
// activation away from the window.
void WndHost::Attach(QWidget* hosted) {
    hosted_ = hosted;
    if (hosted != nullptr && hosted->isWindow())
        hosted->setAttribute(Qt::WA_ShowWithoutActivating);
    Sync();
}

// For a hosted widget with a parent, its position is the host's offset in the window minus that
// parent's offset: a host at (40,60) with the hosted widget's parent at (10,10) gives (30,50). A
// top-level one goes to the host's screen position. Visibility follows the host's.
void WndHost::Sync() {
    QWidget* hosted = hosted_.data();
    if (hosted == nullptr)
        return;
    QRect target = rect();
    QWidget* parent = hosted->parentWidget();
    if (parent != nullptr)
        target.moveTopLeft(mapTo(window(), QPoint(0, 0)) - parent->mapTo(window(), QPoint(0, 0)));
    else
        target.moveTopLeft(mapToGlobal(QPoint(0, 0)));
    hosted->setGeometry(target);
    hosted->setVisible(isVisible());
}

// Every move, resize, show and hide of the host re-syncs the hosted widget.
void WndHost::moveEvent(QMoveEvent*) {
    Sync();
}
void WndHost::resizeEvent(QResizeEvent*) {
    Sync();
}
void WndHost::showEvent(QShowEvent*) {
    Sync();
}
void WndHost::hideEvent(QHideEvent*) {
    Sync();
}

// ---- ChartView ----

ChartView::ChartView(QWidget* parent) : Box(Kind::Plain, parent) {}

// Matches on `exact`, not `name`. Numbers use toInt, so bad text gives 0, and the flags are true
// only for exactly "true".
bool ChartView::SetOwnAttribute(const QString& name, const QString& exact, const QString& value) {
    if (exact == u"view")
        view = value;
    else if (exact == u"shadowimage")
        shadow_image = value;
    else if (exact == u"pillarimage")
        pillar_image = value;
    else if (exact == u"shadowimageheight")
        shadow_image_height = value.toInt();
    else if (exact == u"pillarimagewidth")
        pillar_image_width = value.toInt();
    else if (exact == u"showhtml")
        show_html = value == u"true";
    else if (exact == u"showtext")
        show_text = value == u"true";
    else if (exact == u"font")
        font = value.toInt();
    else
        return Box::SetOwnAttribute(name, exact, value);
    return true;
}

// ---- CloudShareListItem ----

CloudShareListItem::CloudShareListItem(QWidget* parent) : Box(Kind::Horizontal, parent) {}

void CloudShareListItem::SetSelected(bool selected) {
    selected_ = selected;
    update();
}

// The hover border is drawn only while hot and not selected, in the colour of the nearest ancestor
// whose z7_itemhotbordercolor parses. The rectangle is shrunk by one so that the right and bottom
// lines fall inside the widget.
void CloudShareListItem::paintEvent(QPaintEvent* event) {
    Box::paintEvent(event);
    if (!hot_ || selected_)
        return;
    for (const QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        const QColor colour = ParseColor(w->property("z7_itemhotbordercolor").toString());
        if (colour.isValid()) {
            QPainter painter(this);
            painter.setPen(colour);
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            return;
        }
    }
}

// The hot flag is set before the base handling and repainted, so the border shows at once.
void CloudShareListItem::enterEvent(QEnterEvent* event) {
    hot_ = true;
    update();
    Box::enterEvent(event);
}

void CloudShareListItem::leaveEvent(QEvent* event) {
    hot_ = false;
    update();
    Box::leaveEvent(event);
}

// Raises item-activate without the base double-click handling.
void CloudShareListItem::mouseDoubleClickEvent(QMouseEvent*) {
    RaiseNotify(this, notify::kItemActivate);
}

// The menu notification carries the pointer's screen position as its two parameters.
void CloudShareListItem::contextMenuEvent(QContextMenuEvent* event) {
    RaiseNotify(this, notify::kMenu, event->globalPos().x(), event->globalPos().y());
}

}  // namespace zepho7::ui
