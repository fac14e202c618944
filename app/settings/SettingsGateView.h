#pragma once

#include <QWidget>

namespace hvapp {

// The main settings screen's background: the kit's vertical inner-section divider down the middle
// (x at half the width, from the bottom, 10 wide, the height less 4; y-up).
class SettingsGateView final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace hvapp
