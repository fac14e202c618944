#pragma once

#include "platform/ui/CGGeometry.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace hvapp {

// The disclosure triangle the TriangleButton shows: a checkable button drawn as the style's
// branch indicator, pointing down when on and right when off.
class DisclosureTriangle : public QAbstractButton {
    Q_OBJECT
public:
    explicit DisclosureTriangle(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A disclosure triangle with a one-line title beside it (unflipped: frames y-up). The triangle's
// state, tag and action are the view's; the title is plain text. Main thread only.
class TriangleButton : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(TriangleButton *sender)>;

    // `frame` in the parent's y-up coordinates.
    explicit TriangleButton(const platform::ui::CGRect &frame, QWidget *parent = nullptr);
    ~TriangleButton() override;

    // Keeps origin and width, height 20.
    void awakeFromNib();

    // 1 on (open), 0 off.
    int state() const;
    void setState(int state);
    int tag() const { return _tag; }
    void setTag(int tag) { _tag = tag; }
    // Called after each click of the triangle, the triangle's state already flipped.
    void setTargetAction(Action action) { _action = std::move(action); }
    void setTitle(const QString &title);
    QString title() const;

    DisclosureTriangle *triangle() const { return _triangle; }
    QLabel *label() const { return _label; }

private:
    DisclosureTriangle *_triangle;
    QLabel *_label;
    int _tag = 0;
    Action _action;
};

} // namespace hvapp
