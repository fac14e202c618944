#pragma once

#include <QWidget>

namespace hvapp {

// A settings column's background: the kit's vertical inner-section divider near the right edge
// (x at the width less 19, from the bottom, 10 wide, the height less 7; y-up).
class LeftSettingsComponentView final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace hvapp
