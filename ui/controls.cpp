#include "ui/controls.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QIntValidator>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

#include "ui/skin.h"
#include "ui/window.h"

namespace zepho7::ui {

namespace {

bool IsTrue(const QString& value) {
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == u'1';
}

}  // namespace

// Nothing is drawn without a window, an image name or an area. The size is rounded up to whole
// pixels, so 10.2 by 5 asks for 11 by 5. opacity multiplies the painter's current opacity, which
// is restored afterwards.
void DrawImage(QPainter& painter, const QWidget* owner, const QString& image, const QRectF& rect,
               qreal opacity) {
    const Window* window = WindowOf(owner);
    if (window == nullptr || image.isEmpty() || rect.isEmpty())
        return;
    const QSize size(static_cast<int>(std::ceil(rect.width())),
                     static_cast<int>(std::ceil(rect.height())));
    const QPixmap pixmap = window->skin().Pixmap(image, size, owner->devicePixelRatioF());
    if (pixmap.isNull())
        return;
    const qreal old = painter.opacity();
    painter.setOpacity(old * opacity);
    DrawPixmapOnThisThread(painter, rect.topLeft(), pixmap);
    painter.setOpacity(old);
}

// Draws in bands of 16 pixel rows. The source is in device pixels, and the target is divided by
// the pixel ratio. For example, 40 rows at ratio 2 draw bands of 16, 16 and 8 rows at logical
// offsets 0, 8 and 16.
void DrawPixmapOnThisThread(QPainter& painter, QPointF at, const QPixmap& pixmap) {
    constexpr int kBandLines = 16;
    const qreal dpr = pixmap.devicePixelRatio();
    for (int y = 0; y < pixmap.height(); y += kBandLines) {
        const int lines = std::min(kBandLines, pixmap.height() - y);
        painter.drawPixmap(QRectF(at.x(), at.y() + y / dpr, pixmap.width() / dpr, lines / dpr),
                           pixmap, QRectF(0, y, pixmap.width(), lines));
    }
}

// An invalid colour is rejected and the old one kept. Every accepted attribute repaints the owner.
bool Decor::Set(QWidget* owner, const QString& name, const QString& value) {
    if (name == u"bkcolor" || name == u"bordercolor") {
        const QColor colour = ParseColor(value);
        if (!colour.isValid())
            return false;
        (name == u"bkcolor" ? bk_color : border_color) = colour;
    } else if (name == u"bkimage") {
        bk_image = value;
    } else if (name == u"foreimage") {
        fore_image = value;
    } else if (name == u"bordersize") {
        border_size = value.toInt();
    } else if (name == u"borderround") {
        // Only the first number of "borderround" is used, so "4,4" gives a radius of 4.
        border_round = value.section(u',', 0, 0).toInt();
    } else {
        return false;
    }
    owner->update();
    return true;
}

// Paints the colour fill first, the background image over it, then the border over both. The
// radius is scaled, and with a radius of 0 the fill is drawn without antialiasing.
void Decor::PaintBackground(QPainter& painter, const QWidget* owner) const {
    const QRectF r = owner->rect();
    const qreal radius = Scaled(owner, border_round);
    if (bk_color.isValid() && bk_color.alpha() > 0) {
        painter.setRenderHint(QPainter::Antialiasing, radius > 0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(bk_color);
        painter.drawRoundedRect(r, radius, radius);
    }
    DrawImage(painter, owner, bk_image, r);
    if (border_size > 0 && border_color.isValid()) {
        // The border is at least one pixel wide. Its rectangle is inset by half the pen width so
        // the stroke stays inside the widget; a width of 2 insets 1 pixel on each side.
        const qreal w = std::max(1, Scaled(owner, border_size));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(border_color, w));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius, radius);
    }
}

void Decor::PaintForeground(QPainter& painter, const QWidget* owner) const {
    if (fore_image.isEmpty())
        return;
    // The foreground image keeps its natural size (scaled to the DPI), centred.
    const Window* window = WindowOf(owner);
    if (window == nullptr)
        return;
    // The natural size is multiplied by the window scale, then capped by the widget size in each
    // dimension separately, and centred.
    QSizeF size = window->skin().NaturalSize(fore_image);
    if (size.isEmpty())
        return;
    size *= window->Scale();
    size = size.boundedTo(owner->size());
    const QRectF r((owner->width() - size.width()) / 2, (owner->height() - size.height()) / 2,
                   size.width(), size.height());
    DrawImage(painter, owner, fore_image, r);
}

// ---- Box ----

Box::Box(Kind kind, QWidget* parent) : QWidget(parent) {
    // A plain control between others takes the space left over.
    if (kind == Kind::Plain)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Only the box kinds get a layout, owned by this widget. Margins and spacing start at zero, so
    // "inset" and "childpadding" set them from nothing.
    if (kind != Kind::Plain) {
        layout_ = new QBoxLayout(
            kind == Kind::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
}

// A Box has no attributes of its own beyond those Decor accepts.
bool Box::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    return decor_.Set(this, name, value);
}

// Child widgets are painted by Qt over this background and foreground.
void Box::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    decor_.PaintBackground(painter, this);
    decor_.PaintForeground(painter, this);
}

// ---- TabLayout ----

TabLayout::TabLayout(QWidget* parent) : QStackedWidget(parent) {}

bool TabLayout::SelectItem(int index) {
    if (index < 0 || index >= count())
        return false;
    static_cast<void>(BuildPage(index));
    setCurrentIndex(index);
    return true;
}

void TabLayout::AddLazyPage(PageBuilder builder) {
    auto* stand_in = new QWidget(this);  // owned by the tab layout; no class name, no name
    addWidget(stand_in);
    lazy_.emplace_back(stand_in, std::move(builder));
}

bool TabLayout::PageIsLazy(int index) const {
    const QWidget* page = widget(index);
    return page != nullptr && std::any_of(lazy_.begin(), lazy_.end(),
                                          [page](const auto& l) { return l.first == page; });
}

// Returns the existing widget for a page that is not lazy, and null for an index with no page. The
// builder is taken out of lazy_ before it runs, so it runs at most once, even if the build selects
// this page again.
QWidget* TabLayout::BuildPage(int index) {
    QWidget* stand_in = widget(index);
    const auto it = std::find_if(lazy_.begin(), lazy_.end(),
                                 [stand_in](const auto& l) { return l.first == stand_in; });
    if (stand_in == nullptr || it == lazy_.end())
        return stand_in;
    PageBuilder builder = std::move(it->second);
    lazy_.erase(it);
    QWidget* page = builder ? builder(*this) : nullptr;
    if (page == nullptr)
        return nullptr;  // the stand-in stays: an empty page
    // The page takes the stand-in's place: the indexes options and pages are bound to hold.
    removeWidget(page);
    insertWidget(index, page);
    removeWidget(stand_in);
    delete stand_in;
    if (Window* window = WindowOf(this))
        window->OnLazyPageBuilt(page);
    return page;
}

// The value is kept in "z7_selectedid" for the builder; selecting here does nothing while the
// index has no page yet.
bool TabLayout::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name != u"selectedid")
        return false;
    // The pages may not exist yet while the layout is built; the builder applies it again.
    setProperty("z7_selectedid", value.toInt());
    SelectItem(value.toInt());
    return true;
}

// ---- Button ----

Button::Button(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Reports a click notification for each click signal.
    connect(this, &QPushButton::clicked, this, [this] { RaiseNotify(this, notify::kClick); });
}

// The six state images are kept here; any other name goes to Decor.
bool Button::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    QString* slot = nullptr;
    if (name == u"normalimage")
        slot = &normal_image_;
    else if (name == u"hotimage")
        slot = &hot_image_;
    else if (name == u"pushedimage")
        slot = &pushed_image_;
    else if (name == u"disabledimage")
        slot = &disabled_image_;
    else if (name == u"selectedimage")
        slot = &selected_image_;
    else if (name == u"selectedhotimage")
        slot = &selected_hot_image_;
    if (slot != nullptr) {
        *slot = value;
        update();
        return true;
    }
    return decor_.Set(this, name, value);
}

// Picks by priority: disabled, checked and hot, checked, pushed, hot, and otherwise normal. Each
// state counts only if its image is set, and an empty normal image draws nothing.
void Button::PaintStatusImage(QPainter& painter) {
    const QString* image = &normal_image_;
    if (!isEnabled() && !disabled_image_.isEmpty())
        image = &disabled_image_;
    else if (isChecked() && hot_ && !selected_hot_image_.isEmpty())
        image = &selected_hot_image_;
    else if (isChecked() && !selected_image_.isEmpty())
        image = &selected_image_;
    else if (isDown() && !pushed_image_.isEmpty())
        image = &pushed_image_;
    else if (hot_ && !hot_image_.isEmpty())
        image = &hot_image_;
    DrawImage(painter, this, *image, rect());
}

// Order: the style's bevel, then Decor's background, the state image and Decor's foreground, and
// the style's label last, only when there is text.
void Button::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    decor_.PaintBackground(painter, this);
    PaintStatusImage(painter);
    decor_.PaintForeground(painter, this);
    if (!text().isEmpty())
        painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

void Button::enterEvent(QEnterEvent* event) {
    // hot_ records that the pointer is over the button, for the hot images.
    hot_ = true;
    update();
    QPushButton::enterEvent(event);
}

void Button::leaveEvent(QEvent* event) {
    hot_ = false;
    update();
    QPushButton::leaveEvent(event);
}

// ---- Option ----

Option::Option(QWidget* parent) : Button(parent) {
    setCheckable(true);
    // When it becomes checked and a bound index is set, it selects that page of the named tab
    // layout. A notification with 1 or 0 is sent for both checking and unchecking.
    connect(this, &QPushButton::toggled, this, [this](bool on) {
        if (on && bind_index_ >= 0) {
            if (Window* window = WindowOf(this)) {
                if (auto* tab = window->Find<TabLayout>(bind_tab_))
                    tab->SelectItem(bind_index_);
            }
        }
        RaiseNotify(this, notify::kSelectChanged, on ? 1 : 0);
    });
}

// Option attributes come first; the rest go to Button and then to Decor. A group is joined only if
// a window is found.
bool Option::SetOwnAttribute(const QString& name, const QString& exact, const QString& value) {
    if (name == u"group") {
        if (Window* window = WindowOf(this))
            window->Group(value)->addButton(this);
    } else if (name == u"selected") {
        // setChecked emits toggled, so "bindtablayoutname" and "bindtabindex" must come before
        // "selected" in the file for the bound tab to switch during the build.
        setChecked(IsTrue(value));
    } else if (name == u"bindtablayoutname") {
        bind_tab_ = value;
    } else if (name == u"bindtabindex") {
        bind_index_ = value.toInt();
    } else {
        return Button::SetOwnAttribute(name, exact, value);
    }
    return true;
}

// ---- Label ----

Label::Label(QWidget* parent) : QLabel(parent) {}

// Everything but "wordwrap" goes to Decor.
bool Label::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name == u"wordwrap") {
        setWordWrap(IsTrue(value));
        return true;
    }
    return decor_.Set(this, name, value);
}

void Label::paintEvent(QPaintEvent* event) {
    {
        // This painter ends with its scope, before QLabel opens its own painter to draw the text
        // on top.
        QPainter painter(this);
        decor_.PaintBackground(painter, this);
        decor_.PaintForeground(painter, this);
    }
    QLabel::paintEvent(event);
}

// ---- Edit ----

Edit::Edit(QWidget* parent) : QLineEdit(parent) {
    // textEdited fires only for edits by the user, not for setText.
    connect(this, &QLineEdit::textEdited, this,
            [this] { RaiseNotify(this, notify::kTextChanged); });
    connect(this, &QLineEdit::returnPressed, this, [this] { RaiseNotify(this, notify::kReturn); });
}

// "numberonly", "min" and "max" rebuild the validator; "maxchar" is at least 1.
bool Edit::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name == u"numberonly") {
        number_only_ = IsTrue(value);
    } else if (name == u"min") {
        min_ = value.toInt();
    } else if (name == u"max") {
        max_ = value.toInt();
    } else if (name == u"maxchar") {
        setMaxLength(std::max(1, value.toInt()));
        return true;
    } else if (name == u"readonly") {
        setReadOnly(IsTrue(value));
        return true;
    } else {
        return false;
    }
    UpdateValidator();
    return true;
}

// Builds a QIntValidator from 0 to max(0, max_); for example, max 255 accepts 0 to 255 whatever
// min is set to.
void Edit::UpdateValidator() {
    if (!number_only_) {
        setValidator(nullptr);
        return;
    }
    // Digits only; the range is checked by the owner when the field is left, so that a value
    // can be typed through numbers below the minimum.
    auto* validator = new QIntValidator(0, std::max(0, max_), this);
    setValidator(validator);
}

void Edit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The notification follows Qt's own focus handling.
    RaiseNotify(this, notify::kSetFocus);
}

void Edit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    RaiseNotify(this, notify::kKillFocus);
}

// ---- Slider ----

Slider::Slider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::NoFocus);
    // Dragging reports the moving value. Other actions, such as page or arrow steps, report the
    // final value afterwards through a queued call. Release reports the final value of a drag.
    connect(this, &QSlider::sliderMoved, this,
            [this](int v) { RaiseNotify(this, notify::kMoveValueChanged, v); });
    connect(this, &QSlider::actionTriggered, this, [this](int action) {
        // Drag moves are left out here because sliderMoved and sliderReleased already cover them.
        if (action != QAbstractSlider::SliderMove) {
            // The value changes after the action; report the new one.
            QMetaObject::invokeMethod(
                this, [this] { RaiseNotify(this, notify::kValueChanged, value()); },
                Qt::QueuedConnection);
        }
    });
    connect(this, &QSlider::sliderReleased, this,
            [this] { RaiseNotify(this, notify::kValueChanged, value()); });
}

bool Slider::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name == u"min")
        setMinimum(value.toInt());
    else if (name == u"max")
        setMaximum(value.toInt());
    else if (name == u"value")
        setValue(value.toInt());
    else if (name == u"vertical")
        setOrientation(IsTrue(value) ? Qt::Vertical : Qt::Horizontal);
    else if (name == u"thumbimage")
        SetThumbImage(value);
    else
        return false;
    return true;
}

// Does nothing when the image is unchanged. Unpolish and polish make the style sheet read the
// property again.
void Slider::SetThumbImage(const QString& image) {
    if (property("thumbimage").toString() == image)
        return;
    // The style sheet draws the thumb by its image name.
    setProperty("thumbimage", image);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

// ---- Progress ----

Progress::Progress(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
}

bool Progress::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name == u"min")
        setMinimum(value.toInt());
    else if (name == u"max")
        setMaximum(value.toInt());
    else if (name == u"value")
        setValue(value.toInt());
    else
        return false;
    return true;
}

// ---- Combo ----

Combo::Combo(QWidget* parent) : QComboBox(parent) {
    setFocusPolicy(Qt::NoFocus);
    // activated fires only for a choice made by the user, not for setCurrentIndex.
    connect(this, &QComboBox::activated, this,
            [this](int index) { RaiseNotify(this, notify::kItemSelect, index); });
}

bool Combo::SelectItem(int index) {
    if (index < 0 || index >= count())
        return false;
    setCurrentIndex(index);
    return true;
}

// "item" appends an entry. An out-of-range "selectedid" is ignored but still counts as handled.
bool Combo::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name == u"item") {
        addItem(value);
    } else if (name == u"selectedid") {
        SelectItem(value.toInt());
    } else if (name == u"editable") {
        setEditable(IsTrue(value));
    } else {
        return false;
    }
    return true;
}

// ---- List ----

List::List(QWidget* parent) : QListWidget(parent) {
    // currentRowChanged also fires for rows changed by code, with -1 when nothing is current.
    connect(this, &QListWidget::currentRowChanged, this,
            [this](int row) { RaiseNotify(this, notify::kItemSelect, row); });
    connect(this, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { RaiseNotify(this, notify::kItemClick, row(item)); });
    connect(this, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { RaiseNotify(this, notify::kItemActivate, row(item)); });
}

bool List::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name == u"item") {
        addItem(value);
    } else if (name == u"itemhotbordercolor") {
        // The colour is only stored as a property here.
        setProperty("z7_itemhotbordercolor", value);
    } else {
        return false;
    }
    return true;
}

// ---- RichEdit ----

RichEdit::RichEdit(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    // textChanged also fires for text set by code, such as through SetText.
    connect(this, &QTextEdit::textChanged, this,
            [this] { RaiseNotify(this, notify::kTextChanged); });
}

bool RichEdit::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name == u"readonly") {
        setReadOnly(IsTrue(value));
        return true;
    }
    return false;
}

void RichEdit::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    RaiseNotify(this, notify::kSetFocus);
}

void RichEdit::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    RaiseNotify(this, notify::kKillFocus);
}

// ---- ColorPalette ----

ColorPalette::ColorPalette(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::CrossCursor);
}

// An invalid colour is ignored, but the attribute still counts as handled.
bool ColorPalette::SetOwnAttribute(const QString& name, const QString&, const QString& value) {
    if (name != u"color")
        return false;
    const QColor colour = ParseColor(value);
    if (colour.isValid())
        SetSelectColor(colour);
    return true;
}

// Sends no notification; only mouse picks do.
void ColorPalette::SetSelectColor(const QColor& color) {
    color_ = color;
    update();
}

// The strip is 12% of the height, at least 8, with a gap of 4. For a height of 100 the field spans
// 0 to 84 and the strip 88 to 100.
QRectF ColorPalette::FieldRect() const {
    const qreal strip = std::max(8.0, height() * 0.12);
    return QRectF(0, 0, width(), height() - strip - 4);
}

QRectF ColorPalette::StripRect() const {
    const QRectF field = FieldRect();
    return QRectF(0, field.bottom() + 4, width(), height() - field.height() - 4);
}

void ColorPalette::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF field = FieldRect();
    QLinearGradient hue(field.topLeft(), field.topRight());
    // Seven stops around the hue circle; the last uses hue 0, red again, so the band ends where it
    // starts.
    for (int i = 0; i <= 6; ++i)
        hue.setColorAt(i / 6.0, QColor::fromHsvF(i == 6 ? 0 : i / 6.0, 1, 1));
    painter.fillRect(field, hue);
    // White rises from transparent at the top to opaque at the bottom, so saturation falls from 1
    // to 0 downward, as PickAt reads it.
    QLinearGradient white(field.topLeft(), field.bottomLeft());
    white.setColorAt(0, QColor(255, 255, 255, 0));
    white.setColorAt(1, QColor(255, 255, 255, 255));
    painter.fillRect(field, white);
    const QRectF strip = StripRect();
    QLinearGradient value(strip.topLeft(), strip.topRight());
    QColor full = color_.toHsv();
    // The strip runs from black to the colour at full value; an achromatic hue of -1 is replaced
    // by 0.
    full.setHsv(full.hsvHue() < 0 ? 0 : full.hsvHue(), full.hsvSaturation(), 255);
    value.setColorAt(0, Qt::black);
    value.setColorAt(1, full);
    painter.fillRect(strip, value);
    // Where the selected colour lies: a ring on the field, a bar on the strip.
    const QColor hsv = color_.toHsv();
    // The ring is placed by hue across and by saturation downward; a grey colour's hue of -1 is
    // clamped to the left edge.
    const QPointF at(field.left() + std::max<qreal>(0, hsv.hsvHueF()) * field.width(),
                     field.top() + (1.0 - hsv.hsvSaturationF()) * field.height());
    const qreal r = std::max<qreal>(4, field.height() / 40);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, r / 2.5));
    painter.drawEllipse(at, r + r / 4, r + r / 4);
    painter.setPen(QPen(Qt::white, r / 3));
    painter.drawEllipse(at, r, r);
    const qreal x = strip.left() + hsv.valueF() * strip.width();
    painter.setPen(QPen(Qt::white, std::max<qreal>(2, r / 2)));
    // The bar is kept one pixel inside the strip, so it stays visible at value 0 and value 1.
    painter.drawLine(QPointF(std::clamp(x, strip.left() + 1, strip.right() - 1), strip.top()),
                     QPointF(std::clamp(x, strip.left() + 1, strip.right() - 1), strip.bottom()));
}

// in_strip_ is fixed at the press, so a drag that starts in the strip changes only the value even
// outside it. In the field, hue and saturation change and the value is kept, but a value of 0
// becomes 1 so the pick is not black. The right edge gives hue 0.
void ColorPalette::PickAt(QPointF pos, bool raise) {
    const QRectF field = FieldRect();
    const QRectF strip = StripRect();
    QColor hsv = color_.toHsv();
    const auto clamp01 = [](qreal v) { return std::clamp(v, 0.0, 1.0); };
    if (in_strip_) {
        hsv.setHsvF(std::max<qreal>(0, hsv.hsvHueF()), hsv.hsvSaturationF(),
                    clamp01((pos.x() - strip.left()) / strip.width()));
    } else {
        const qreal h = clamp01((pos.x() - field.left()) / field.width());
        const qreal s = 1.0 - clamp01((pos.y() - field.top()) / field.height());
        hsv.setHsvF(h >= 1.0 ? 0.0 : h, s, hsv.valueF() > 0 ? hsv.valueF() : 1.0);
    }
    color_ = hsv.toRgb();
    update();
    if (raise)
        RaiseNotify(this, notify::kColorChanged, static_cast<qintptr>(color_.rgb() & 0xFFFFFF));
}

void ColorPalette::mousePressEvent(QMouseEvent* event) {
    // A press with any mouse button picks; moves pick only while the left button is held.
    in_strip_ = StripRect().contains(event->position());
    PickAt(event->position(), true);
}

void ColorPalette::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        PickAt(event->position(), true);
}

}  // namespace zepho7::ui
