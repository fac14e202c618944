#pragma once

#include <QWidget>

namespace hvapp {

// The Home screen's link box: a white panel with a graded grey border and a 20-point grey band
// along its top. The pointer over it is the pointing hand. Drawn y-up from its bounds alone.
class RoundRect : public QWidget {
    Q_OBJECT
public:
    explicit RoundRect(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace hvapp
