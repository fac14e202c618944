#pragma once

#include <QWidget>

namespace hvui {

// The dialog's content view: the standard background (always as the active window), the top
// divider when asked, and the divider above the buttons row. Drawn y-up.
class HVFramelessDialogView : public QWidget {
    Q_OBJECT
public:
    explicit HVFramelessDialogView(QWidget *parent = nullptr);
    bool drawTopDivider() const { return _drawTopDivider; }
    void setDrawTopDivider(bool flag);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _drawTopDivider = false;
};

} // namespace hvui
