#pragma once

#include <QColor>
#include <QWidget>

namespace hvapp {

// A plain coloured area framed in black (a 2-point line on the bounds). White at creation.
// Main thread only.
class HVSolidBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit HVSolidBackgroundView(QWidget *parent = nullptr);
    ~HVSolidBackgroundView() override;

    QColor color() const { return _color; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color = Qt::white;
};

} // namespace hvapp
