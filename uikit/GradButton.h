#pragma once

#include "uikit/GradientButtonCell.h"

#include <QAbstractButton>
#include <QImage>
#include <QVariantMap>

#include <memory>

namespace hvui {

// The kit's button. It owns its cell (replaceable, possibly none), paints only through it, and
// turns the mouse into the cell's state word instead of Qt's own button handling: normal (0x20) at
// rest, pressed (2) while held with the pointer inside, rollover (0x10) while the pointer is over a
// button whose rollover is on; segment schemes 18 to 21 keep the pressed look after a click, and a
// scheme 5 button whose state is on (checked) keeps it until its state goes off. The action goes
// through the cell to its target. Every look flag lives in the cell. Main thread only.
class GradButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit GradButton(QWidget *parent = nullptr);
    ~GradButton() override;

    GradientButtonCell *cell() const { return _cell.get(); }
    void setCell(std::unique_ptr<GradientButtonCell> cell);

    bool acceptsFirstResponder() const { return true; }
    // Fixed sizes: 25 is 124 × 29, 27 is 138 × 105, 4 is 36 × 36 (with the information image), 5 is
    // 162 × 24; other schemes keep their size. Then the cell's scheme is set.
    void setFScheme(int scheme);
    // Width := the title's width in the cell's font + 40; the left or the right edge stays.
    void sizeToFitAndAnchorLeft();
    void sizeToFitAndAnchorRight();
    void sizeToFit() { sizeToFitAndAnchorLeft(); }
    QString description() const;

    int fType() const { return _fType; }
    void setFType(int type) { _fType = type; }
    int fTrackingTag() const { return _fTrackingTag; }
    QString fFlashFileURL() const { return _fFlashFileURL; }
    void setFFlashFileURL(const QString &url) { _fFlashFileURL = url; }
    // An integer the button's owner gives it (a segment's index, a tab's screen); 0 at creation.
    int tag() const { return _tag; }
    void setTag(int tag) { _tag = tag; }
    QVariantMap fIdentifier() const { return _fIdentifier; }
    void setFIdentifier(const QVariantMap &identifier) { _fIdentifier = identifier; }

    // State bits b: 2, 0x10 or 0x20 set the state word to b; 1, 4 and 8 set the disabled, default
    // and focus flags; with the selection flag on, the state word gains 0x40.
    void enableState(quint16 bits);
    bool enabledState(quint16 bits) const;
    // Back to normal with disabled, or default and focus, put back.
    void restoreFStateFlag();
    void setFDisabledFlag(bool flag);
    void setFDefaultFlag(bool flag);
    void setFFocusFlag(bool flag);
    void setFSelectionFlag(bool flag);
    void setFDisablePressFlag(bool flag);
    void setFShadowFlag(bool flag);
    // The selection look on or off: the flag and the state word's selection bit (0x40) together.
    void enableFSelectionState(bool flag);
    bool fDisabledFlag() const;
    bool fDefaultFlag() const;
    bool fFocusFlag() const;
    bool fSelectionFlag() const;
    bool fDisabledPress() const;
    bool fShadowFlag() const;
    // Whether the state word has the rollover bit (not the cell's rollover flag).
    bool fRolloverFlag() const;
    void setFSelectionImage(const QImage &image);
    QImage fSelectionImage() const;
    // On: a tracking tag is installed and the cell's rollover flag set, so that entering and leaving
    // act. Off: state word 0x20, the tag removed (the cell's flag stays).
    void setFRolloverFlag(bool flag);
    void enableRolloverState(bool flag) { setFRolloverFlag(flag); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void mouseDown();
    void mouseDragged(const QPointF &position);
    void mouseUp(const QPointF &position);
    void mouseEntered();
    void mouseExited();
    void setCellState(int state);
    void sizeToFitKeepingRight(bool keepRight);

    std::unique_ptr<GradientButtonCell> _cell;
    int _fType = 0;
    int _tag = 0;
    int _fTrackingTag = 0;
    QString _fFlashFileURL;
    QVariantMap _fIdentifier;
};

} // namespace hvui
