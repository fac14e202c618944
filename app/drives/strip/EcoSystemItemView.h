#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace hvapp {

class EcoSystemItemController;

// The view that holds one drive item's controls; the strip places it. `delegate` is the item that
// owns it (not held): the inventory finds the item of a volume pop-up through it. Paints nothing.
class EcoSystemItemView : public QWidget {
public:
    using QWidget::QWidget;
    EcoSystemItemController *delegate() const { return _delegate.data(); }
    void setDelegate(EcoSystemItemController *item) { _delegate = item; }

private:
    QPointer<EcoSystemItemController> _delegate;
};

// A plain view of the strip that paints nothing.
class EcoSystemDetailView : public QWidget {
public:
    using QWidget::QWidget;
};

// A drive picture with a text under it. The screen that contains it gives it its image view and
// text field; nothing reads displayTextFlag.
class DriveImageView : public QWidget {
public:
    explicit DriveImageView(QWidget *parent = nullptr);

    void setImageOfImageView(const QImage &image);
    QLabel *imageView() const { return _imageView; }
    QLabel *textField() const { return _textField; }
    void setImageView(QLabel *view) { _imageView = view; }
    void setTextField(QLabel *field) { _textField = field; }
    bool displayTextFlag() const { return _displayTextFlag; }
    void setDisplayTextFlag(bool on) { _displayTextFlag = on; }

private:
    QLabel *_imageView = nullptr;
    bool _displayTextFlag = false;
    QLabel *_textField = nullptr;
};

} // namespace hvapp
