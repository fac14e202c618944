#include "app/restore-browser/widgets/OverlayView.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace hvapp {

// The spinning indicator: twelve spokes, the brightest one turning a step every 80 ms.
class OverlaySpinner : public QWidget {
public:
    explicit OverlaySpinner(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(30, 30);
        _timer.setInterval(80);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            _step = (_step + 1) % 12;
            update();
        });
    }
    void start() { _timer.start(); }
    bool animating() const { return _timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            const int age = (_step - i + 12) % 12;
            QPen pen(QColor(60, 60, 60, 255 - age * 18));
            pen.setWidthF(2.5);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            const double angle = i * M_PI / 6;
            painter.drawLine(QPointF(std::sin(angle) * 7, -std::cos(angle) * 7),
                             QPointF(std::sin(angle) * 13, -std::cos(angle) * 13));
        }
    }

private:
    QTimer _timer;
    int _step = 0;
};

OverlayView::OverlayView(const QRect &frame, QWidget *parent) : QWidget(parent), _progress(new OverlaySpinner(this))
{
    setGeometry(frame);
    setFocusPolicy(Qt::StrongFocus);
    centreProgress();
    _progress->show();
    _progress->start();
}

OverlayView::~OverlayView()
{
    if (_covered) {
        _covered->removeEventFilter(this);
        if (auto *area = qobject_cast<QAbstractScrollArea *>(_covered.data()))
            area->viewport()->removeEventFilter(this);
    }
}

void OverlayView::cover(QWidget *view)
{
    if (!view)
        return;
    _covered = view;
    setParent(view->parentWidget());
    setGeometry(view->geometry());
    view->installEventFilter(this);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(view))
        area->viewport()->installEventFilter(this);
    raise();
}

QWidget *OverlayView::progress() const
{
    return _progress;
}

bool OverlayView::isAnimating() const
{
    return _progress->animating();
}

void OverlayView::centreProgress()
{
    _progress->move((width() - 30) / 2, (height() - 30) / 2);
}

void OverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    centreProgress();
}

namespace {

bool overlayBlocksEvent(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

bool OverlayView::eventFilter(QObject *watched, QEvent *event)
{
    if (isVisible() && overlayBlocksEvent(event)) {
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool OverlayView::event(QEvent *event)
{
    // Tab and back-tab never move the focus away from under the cover.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::event(event);
}

void OverlayView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void OverlayView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void OverlayView::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void OverlayView::keyPressEvent(QKeyEvent *event) { event->accept(); }

} // namespace hvapp
