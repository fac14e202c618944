#pragma once

#include <QWidget>

namespace hvui {

// A small unflipped (y-up) view drawing a blue check mark over its bounds. Main thread only.
class Checkmark : public QWidget {
    Q_OBJECT
public:
    explicit Checkmark(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace hvui
