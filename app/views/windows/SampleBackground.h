#pragma once

#include <QWidget>

namespace hvapp {

// A sample window's content: the kit's standard window background, in the active or inactive look.
class SampleBackground final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The look follows the window's activation.
    void changeEvent(QEvent *event) override;
};

} // namespace hvapp
