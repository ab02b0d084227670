// The toolkit's own kinds of control, on Qt widgets. Buttons, labels and containers paint the
// skin's images themselves (background, state images, foreground) so that SVG images stay
// sharp at every DPI.
#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "ui/attributes.h"

namespace zepho7::ui {

// Background colour, background image, border and foreground image shared by the painted kinds.
struct Decor {
    QColor bk_color;
    QString bk_image;
    QString fore_image;
    QColor border_color;
    int border_size = 0;  // 96-DPI pixels
    int border_round = 0;

    // Takes the attribute when it is one of the decor's; repaints `owner`.
    bool Set(QWidget* owner, const QString& name, const QString& value);
    void PaintBackground(QPainter& painter, const QWidget* owner) const;
    void PaintForeground(QPainter& painter, const QWidget* owner) const;
};

// Draws a skin image over `rect` (scaled to it, rendered sharp for the widget's screen).
void DrawImage(QPainter& painter, const QWidget* owner, const QString& image, const QRectF& rect,
               qreal opacity = 1.0);

// Draws `pixmap` at its own size with its top left at `at`, all of it on the calling thread.
// The toolkit's raster painter hands a blend of 96 lines or more under a clip that is not one
// rectangle (as a widget's repaint region often is not) to helper threads and waits for them;
// on a busy machine they wait for a processor, and the window waits with them. Bands of 16
// lines stay below that, with the same pixels.
void DrawPixmapOnThisThread(QPainter& painter, QPointF at, const QPixmap& pixmap);

// Plain control, and the horizontal and vertical layouts. Children with float="true" are placed
// by their "pos" instead of the layout.
class Box : public QWidget, public AttributeTarget {
  public:
    enum class Kind { Plain, Horizontal, Vertical };
    Box(Kind kind, QWidget* parent);
    [[nodiscard]] QBoxLayout* BoxLayout() const noexcept { return layout_; }
    [[nodiscard]] Decor& decor() noexcept { return decor_; }
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QBoxLayout* layout_ = nullptr;
    Decor decor_;
};

// With lazy="true" in a layout file only the selected page is built with the layout; each other
// page is built when it is first selected (its window hears of it: Window::OnLazyPageBuilt).
class TabLayout : public QStackedWidget, public AttributeTarget {
  public:
    // Builds a page into the tab layout (appended) and returns it, or nullptr.
    using PageBuilder = std::function<QWidget*(TabLayout& into)>;

    explicit TabLayout(QWidget* parent);
    // Selects page `index`, built first when it was not yet; false when there is no such page.
    bool SelectItem(int index);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;

    // Appends a page that is built when first selected; an empty stand-in holds its place.
    void AddLazyPage(PageBuilder builder);
    // Whether page `index` still waits to be built.
    [[nodiscard]] bool PageIsLazy(int index) const;
    // Builds page `index` now when it waits; the page, or nullptr.
    QWidget* BuildPage(int index);

  private:
    std::vector<std::pair<QWidget*, PageBuilder>> lazy_;  // stand-in, builder
};

// Button with state images: normal, hot, pushed, disabled, and for options selected and
// selected-hot. Raises "click".
class Button : public QPushButton, public AttributeTarget {
  public:
    explicit Button(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;
    [[nodiscard]] Decor& decor() noexcept { return decor_; }
    [[nodiscard]] bool IsHot() const noexcept { return hot_; }

  protected:
    // The state image stage; derived controls draw over it.
    virtual void PaintStatusImage(QPainter& painter);
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    QString normal_image_, hot_image_, pushed_image_, disabled_image_, selected_image_,
        selected_hot_image_;
    Decor decor_;
    bool hot_ = false;
};

// A selectable button; options of one group exclude each other. Raises "selectchanged" on every
// change of its selected state and selects page "bindtabindex" of tab layout
// "bindtablayoutname" when selected.
class Option : public Button {
  public:
    explicit Option(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;
    void Selected(bool selected) { setChecked(selected); }
    [[nodiscard]] bool IsSelected() const { return isChecked(); }

  private:
    QString bind_tab_;
    int bind_index_ = -1;
};

class Label : public QLabel, public AttributeTarget {
  public:
    explicit Label(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;
    [[nodiscard]] Decor& decor() noexcept { return decor_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    Decor decor_;
};

// Line edit: "numberonly", "min", "max", "maxchar", "readonly". Raises "textchanged",
// "return", "setfocus" and "killfocus".
class Edit : public QLineEdit, public AttributeTarget {
  public:
    explicit Edit(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void UpdateValidator();
    bool number_only_ = false;
    int min_ = 0;
    int max_ = 0x7fffffff;
};

// Slider: "valuechanged" when a value is set by the user (released, keys, clicks),
// "movevaluechanged" while it is dragged. "thumbimage" names the thumb's look.
class Slider : public QSlider, public AttributeTarget {
  public:
    explicit Slider(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;
    void SetThumbImage(const QString& image);
    [[nodiscard]] QString ThumbImage() const { return property("thumbimage").toString(); }
};

class Progress : public QProgressBar, public AttributeTarget {
  public:
    explicit Progress(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;
};

// Combo box; its <Item text=".." userdata=".."/> children are its entries. Raises "itemselect".
class Combo : public QComboBox, public AttributeTarget {
  public:
    explicit Combo(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;
    bool SelectItem(int index);
};

// List; <Item text=".."/> children. Raises "itemselect", "itemclick" and "itemactivate".
class List : public QListWidget, public AttributeTarget {
  public:
    explicit List(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;
};

// Multi-line edit. Raises "textchanged", "setfocus" and "killfocus".
class RichEdit : public QTextEdit, public AttributeTarget {
  public:
    explicit RichEdit(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// Hue/saturation field with a brightness strip; a pick raises "colorchanged" with the colour
// as 0xRRGGBB in wparam.
class ColorPalette : public QWidget, public AttributeTarget {
  public:
    explicit ColorPalette(QWidget* parent);
    bool SetOwnAttribute(const QString& name, const QString& exact, const QString& value) override;
    [[nodiscard]] QColor SelectColor() const noexcept { return color_; }
    void SetSelectColor(const QColor& color);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void PickAt(QPointF pos, bool raise);
    [[nodiscard]] QRectF FieldRect() const;
    [[nodiscard]] QRectF StripRect() const;
    QColor color_{255, 0, 0};
    bool in_strip_ = false;
};

}  // namespace zepho7::ui
