#pragma once

#include "platform/ui/CGGeometry.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QString>

class QWidget;

namespace hvui {

using platform::ui::CGRect;
using platform::ui::CGSize;

// Draws every button of the application's own look: a layered glossy shape chosen by a colour
// scheme and a word of state bits (see StateBits in GradientShading.h), optional images, and a
// centred bold title with a one-point embossing. Also keeps the button's target and action.
// Schemes: 1 grey, 2 blue, 3 tertiary (dark title, optional halo), 4 information button (image, no
// title), 5 light segment or toggle, 18/20 left and 19/21 right ends of a segment row (grey/light),
// 25 tab, 27 drive-strip button (images only), 31 scroll button (triangle); any other draws only
// the title. Main thread only; it draws into the current context.
class GradientButtonCell {
public:
    // A cell with every field zero (scheme 0, state 0, font size 0), as an image cell starts.
    GradientButtonCell() = default;
    // A text cell: scheme 2, state normal (0x20), font size 12, facing 0.
    explicit GradientButtonCell(const QString &title);
    virtual ~GradientButtonCell() = default;

    QString title() const { return _title; }
    void setTitle(const QString &title) { _title = title; }
    // The cell's own image and its alternate (drawn by scheme 27; the alternate in the selection state).
    QImage image() const { return _image; }
    void setImage(const QImage &image) { _image = image; }
    QImage alternateImage() const { return _alternateImage; }
    void setAlternateImage(const QImage &image) { _alternateImage = image; }

    // Helvetica-Bold at fFontSize pixels; titles are centred. Used to measure titles.
    QFont stringAttributes() const;
    bool acceptsFirstResponder() const { return true; }
    // 200 × 50 whatever the bounds.
    CGSize cellSizeForBounds(CGRect bounds) const;
    QString description() const;

    // Flags that also set the state word: disabled sets 1 (YES) or 0x20 (NO); default and focus set
    // 12 when the other flag is set, else 4 or 8, whatever the value given.
    void setFDisabledFlag(bool flag);
    void setFDefaultFlag(bool flag);
    void setFFocusFlag(bool flag);
    void setFScheme(int scheme) { fScheme = scheme; }
    void setFStateFlag(int state) { fStateFlag = state; }
    void setFShadowFlag(bool flag) { fShadowFlag = flag; }
    void setFRolloverFlag(bool flag) { fRolloverFlag = flag; }
    void setFSelectionFlag(bool flag) { fSelectionFlag = flag; }
    void setFDisablePressFlag(bool flag) { fDisablePressFlag = flag; }
    void setFFontSize(float size) { fFontSize = size; }
    void setFacing(int value) { facing = value; }
    // The press flag reads under this name.
    bool fDisabledPressFlag() const { return fDisablePressFlag; }

    // The action is the name of an invokable method of the target taking the sender (a QObject *).
    QObject *target() const { return _target; }
    void setTarget(QObject *target) { _target = target; }
    QByteArray action() const { return _action; }
    void setAction(const QByteArray &action) { _action = action; }
    // A click: a checkable button sender changes its checked state; then the action is sent to the
    // target with the sender. Answers whether the action was sent.
    bool performClick(QObject *sender);

    // Draws the cell in `frame` of `controlView` (a flipped view: y grows downward) into the current
    // context; the title is centred in the view's whole width.
    void drawWithFrame(CGRect frame, QWidget *controlView);

    // Named images of the kit's own artwork ("info_button_graphic", "ES_Pressed",
    // "device_rollover.png"; ".png" may be left out). An unknown name answers a null image.
    static QImage namedImage(const QString &name);

    // The fields read as they stand; the setters above write them.
    bool fShadowFlag = false;
    bool fDefaultFlag = false;
    bool fFocusFlag = false;
    bool fRolloverFlag = false;
    bool fSelectionFlag = false;
    bool fDisabledFlag = false;
    bool fDisablePressFlag = false;
    int fScheme = 0;
    int fStateFlag = 0;
    int facing = 0;
    float fFontSize = 0;

private:
    QString _title;
    QImage _image;
    QImage _alternateImage;
    QPointer<QObject> _target;
    QByteArray _action;
};

} // namespace hvui
