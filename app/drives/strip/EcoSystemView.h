#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace hvui {
class GradButton;
}

namespace hvapp {

class EcoSystemItemController;

// The drive strip's view: it holds the source and destination items the inventory hands it, the
// arrow between them and the screen state it serves. Only what the inventory uses is here; it
// draws nothing of its own yet. Main thread only.
class EcoSystemView : public QWidget {
public:
    explicit EcoSystemView(QWidget *parent = nullptr);

    // Whether the button is the icon of one of the strip's source items.
    bool containsSourceButton(const hvui::GradButton *button) const;
    void setFArrayOfSourceDiskButtons(const QList<EcoSystemItemController *> &items);
    // The destination items again (the gauges are collected from them).
    void setFArrayOfDestinationDiskButtons(const QList<EcoSystemItemController *> &items);
    QList<EcoSystemItemController *> fArrayOfDestinationDiskButtons() const;
    void setArrowImageView(QLabel *arrow) { _arrow = arrow; }
    QLabel *arrowImageView() const { return _arrow; }
    void setFDelegateState(int state) { _delegateState = state; }
    int fDelegateState() const { return _delegateState; }
    // Slides the destination items: direction 0 to the left (scrolled right), 1 to the right.
    void slideItems(int direction);
    // The slides asked so far, for the owner's checks.
    QList<int> slides() const { return _slides; }

private:
    QList<QPointer<EcoSystemItemController>> _sources;
    QList<QPointer<EcoSystemItemController>> _destinations;
    QLabel *_arrow = nullptr;
    int _delegateState = 0;
    QList<int> _slides;
};

} // namespace hvapp
