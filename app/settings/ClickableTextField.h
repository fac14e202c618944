#pragma once

#include <QLabel>
#include <QPointer>

namespace hvapp {

// A plain-text label that takes the focus and, released by the left button over it, calls its
// delegate's "doTransferRestoreFolder" with itself as the sender.
class ClickableTextField final : public QLabel {
    Q_OBJECT
public:
    explicit ClickableTextField(QWidget *parent = nullptr);
    void setDelegate(QObject *delegate) { _delegate = delegate; }
    QObject *delegate() const { return _delegate; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<QObject> _delegate;
};

} // namespace hvapp
