/*
 * Turns a type and a short list of strings into a column of labels, a picture and a button, and
 * strokes two lines between them. Painting goes from paintEvent to drawRect, which runs
 * layOutPanel first and then strokes what the layout left in the line positions. The layout works
 * downwards in y-up coordinates: each placing helper takes the bottom edge of the element above
 * and returns its own, which becomes the start of the next. The row count and a marker row decide
 * how far down it goes. Because layout happens while drawing, setters on the child widgets are
 * skipped when nothing changes.
 */
#include "app/views/sidepanel/GaugeSideDetailView.h"

#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/HVStaticMethods.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace hvapp {

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::CGSize;
using platform::ui::MainBundle;
using platform::ui::YUpGeometry;

namespace {

// Markers are compared with a row exactly, case included. Both are shorter than kRowLength, so
// they come through the cutting in setDataArray whole.
const QString kAccomplished = QStringLiteral("accomplished");
const QString kDiskIsFull = QStringLiteral("diskisfull");
// These names are keys for namedImage, which paints the pictures in code instead of reading files.
const QString kWarningImage = QStringLiteral("warning.png");
const QString kCheckmarkImage = QStringLiteral("Checkmark.png");

// The size is in pixels, not points, so the text does not grow with the screen's DPI setting while
// the panel keeps its fixed width.
QFont panelFont(int pixels, bool bold)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(bold);
    font.setPixelSize(pixels);
    return font;
}

QString colouredSpan(const QString &text, const QColor &colour)
{
    // Escaping keeps a text such as <b>5 visible as typed instead of being read as markup. Both
    // placeholders are filled in one call, so a percent sign inside the text is left alone.
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour.name(QColor::HexRgb), text.toHtmlEscaped());
}

// Each setter only when the value changes: the layout runs at every drawing, and a changed field
// asks for another.
void setFieldText(QLabel *field, const QString &richText, const QFont &font)
{
    if (field->font() != font)
        field->setFont(font);
    if (field->textFormat() != Qt::RichText)
        field->setTextFormat(Qt::RichText);
    if (field->alignment() != (Qt::AlignHCenter | Qt::AlignTop))
        field->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (!field->wordWrap())
        field->setWordWrap(true);
    if (field->text() != richText)
        field->setText(richText);
}

CGColor toCGColor(const QColor &colour)
{
    return CGColor(float(colour.redF()), float(colour.greenF()), float(colour.blueF()), float(colour.alphaF()));
}

// The first `length` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair.
QString cutRow(const QString &text, int length)
{
    // The length must be at least 1, since the unit before the cut is inspected. With length 20,
    // 19 letters followed by an emoji make 21 units; the unit at index 19 is the emoji's first
    // half, so 19 units are kept.
    if (text.size() <= length)
        return text;
    int end = length;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

QImage warningArtwork()
{
    // The canvas has the size of the image label that the interface builder makes, so the picture
    // fills it without clipping. Coordinates here run downwards, as usual in Qt: the tip is at y 1
    // and the base at y 19.
    QImage image(22, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(11, 1);
    triangle.lineTo(21, 19);
    triangle.lineTo(1, 19);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(150, 100, 30), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(hvui::HVStaticMethods::yellowColor());
    painter.drawPath(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The bar and the dot are both centred on x 11, under the tip: 9.8 + 1.2 and 9.7 + 1.3.
    painter.drawRoundedRect(QRectF(9.8, 6, 2.4, 7.5), 1, 1);
    painter.drawEllipse(QRectF(9.7, 14.8, 2.6, 2.6));
    return image;
}

QImage checkmarkArtwork()
{
    QImage image(22, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hvui::HVStaticMethods::blueColor(), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The path is left open and only stroked; a brush would fill the corner between its two arms.
    painter.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(3, 10.5);
    mark.lineTo(9, 16.5);
    mark.lineTo(19, 3.5);
    painter.drawPath(mark);
    return image;
}

} // namespace

GaugeSideDetailView::GaugeSideDetailView(const CGRect &frame, QWidget *parent) : QWidget(parent)
{
    YUpGeometry::setFrame(this, frame);
    _filesString = MainBundle::localizedString(QStringLiteral("GENERIC_LABEL_FILES"));
    _sizeString = MainBundle::localizedString(QStringLiteral("GENERIC_LABEL_SIZE"));
}

void GaugeSideDetailView::setOutlets(QLabel *heading, QLabel *backedUpFiles, QLabel *notBackedUpFiles,
                                     QLabel *backedUpSize, QLabel *notBackedUpSize, QLabel *warningImage,
                                     QPushButton *viewFilesButton)
{
    // The panel keeps plain pointers, so the widgets must live as long as it does; the interface
    // builder makes them its children. They have to be set together: the layout tests only the
    // heading for null and uses the others without a check.
    _headingTF = heading;
    _backedUpFilesTF = backedUpFiles;
    _notBackedUpFilesTF = notBackedUpFiles;
    _backedUpSizeTF = backedUpSize;
    _notBackedUpSizeTF = notBackedUpSize;
    _warningImage = warningImage;
    _viewFilesButton = viewFilesButton;
    for (QLabel *field : {_backedUpFilesTF, _notBackedUpFilesTF, _backedUpSizeTF, _notBackedUpSizeTF})
        field->clear();
}

void GaugeSideDetailView::setType(int type)
{
    // Only the type and the heading text change here. Nothing asks for a repaint, so the new type
    // shows at the next layout.
    _type = type;
    switch (type) {
    case 0: _headingString = MainBundle::localizedString(QStringLiteral("BACKUP_LABEL_DATAFORBACKUP")); break;
    case 1: _headingString = MainBundle::localizedString(QStringLiteral("BACKUP_LABEL_DATABACKEDUP")); break;
    case 2: _headingString = MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_DATATORETRIEVE")); break;
    case 3: _headingString = MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_DATARETRIEVED")); break;
    default: _headingString.clear(); break;
    }
}

void GaugeSideDetailView::setDataArray(const QVariantList &rows)
{
    _dataArray.clear();
    for (const QVariant &row : rows) {
        // Rows are read by position, so a value of another type is replaced, not dropped; dropping
        // it would shift the later rows into the wrong fields. The list "5", 12 becomes "5",
        // "unk".
        if (row.typeId() != QMetaType::QString)
            _dataArray.append(QStringLiteral("unk"));
        else
            _dataArray.append(cutRow(row.toString(), kRowLength));
    }
}

void GaugeSideDetailView::setDataArray(const QStringList &rows)
{
    _dataArray.clear();
    for (const QString &row : rows)
        _dataArray.append(cutRow(row, kRowLength));
}

void GaugeSideDetailView::setImageOfWarningImageView(const QString &name)
{
    // Drawing sets the picture each time: an unchanged one is left alone, so that the view is not
    // asked to draw again.
    if (name == _warningImageName && _warningImage && !_warningImage->pixmap().isNull())
        return;
    _warningImageName = name;
    if (_warningImage)
        _warningImage->setPixmap(QPixmap::fromImage(namedImage(name)));
}

QImage GaugeSideDetailView::namedImage(const QString &name)
{
    if (name == kWarningImage)
        return warningArtwork();
    if (name == kCheckmarkImage)
        return checkmarkArtwork();
    return QImage();
}

CGSize GaugeSideDetailView::stringMetrics(const QString &text, const CGRect &rect) const
{
    // The measurement uses _font, so the caller must set that to the field's font first. The
    // padding is taken off before wrapping and added back afterwards: in a panel 86 wide the text
    // wraps at 76, and a text 40.3 wide gives 41 + 10 = 51.
    const QFontMetricsF metrics(_font);
    const QRectF used = metrics.boundingRect(QRectF(0, 0, std::max(0.0, rect.width() - 2 * kLinePadding), rect.height()),
                                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return CGSize{std::ceil(used.width()) + 2 * kLinePadding, std::ceil(used.height())};
}

double GaugeSideDetailView::placeRow(QLabel *field, const QString &richText, const QString &plainText,
                                     const QFont &font, double p, double gap)
{
    // stringMetrics reads _font, so it has to be set before the measuring below.
    _font = font;
    setFieldText(field, richText, font);
    const CGSize size = stringMetrics(plainText, CGRect(0, 0, width(), height()));
    // The field is kMargin taller than its text, and as the text is top-aligned the spare room
    // lies beneath it. With the element above ending at 296, a gap of 5 and a text 28 high, the
    // field is 33 high and its bottom edge is 296 - 5 - 33 = 258, which is returned for the next
    // row.
    const double y = p - gap - (size.height + kMargin);
    YUpGeometry::setFrame(field, CGRect(width() / 2.0 - size.width / 2, y, size.width, size.height + kMargin));
    return y;
}

double GaugeSideDetailView::placeLabelValueRow(QLabel *field, const QString &label, const QString &value,
                                               const QColor &valueColour, double p, double gap)
{
    // Two colours in one field: rich text built from escaped parts, so a row never reads as markup.
    const QString rich = colouredSpan(label, hvui::HVStaticMethods::gray70Color()) + QStringLiteral("<br>")
                         + colouredSpan(value, valueColour);
    // The plain text breaks with a newline where the rich text has its line break, so the measured
    // height covers both lines.
    return placeRow(field, rich, label + QLatin1Char('\n') + value, panelFont(12, false), p, gap);
}

double GaugeSideDetailView::placeNoteRow(QLabel *field, const QString &text, double p, double gap)
{
    return placeRow(field, colouredSpan(text, hvui::HVStaticMethods::gray70Color()), text, panelFont(10, false), p, gap);
}

double GaugeSideDetailView::placeFixed(QWidget *widget, double p, double gap)
{
    // The widget keeps its own size and is only moved. A 22 × 20 picture in a panel 86 wide lands
    // at x 43 - 11 = 32; with the element above ending at 200 and a gap of 3, its bottom edge is
    // 177.
    const double w = widget->width();
    const double h = widget->height();
    const double y = p - gap - h;
    YUpGeometry::setFrame(widget, CGRect(width() / 2.0 - w / 2, y, w, h));
    return y;
}

void GaugeSideDetailView::layOutPanel()
{
    // The results of the last layout are cleared first, so that an early return below leaves no
    // old line or outline to be drawn.
    _headingLineY.reset();
    _separatorLineY.reset();
    _debugOutline = false;
    // This test must stay ahead of the two guard objects, whose destructors use the outlets on the
    // way out.
    if (!_headingTF)
        return;
    // Visibility is settled first and applied once at the end (a field hidden and shown again in
    // one drawing would ask for another).
    struct Shown {
        // The destructor applies the flags at whichever return ends the layout, so a branch needs
        // to set only what it shows and the rest is hidden. The heading and the first files field
        // are not among them and keep their visibility.
        GaugeSideDetailView *view;
        bool notBackedUpFiles = false, notBackedUpSize = false, backedUpSize = false, button = false, image = false;
        ~Shown()
        {
            auto apply = [](QWidget *widget, bool on) {
                // Equality means a mismatch here: hidden while wanted, or not hidden while
                // unwanted. isHidden is asked and not isVisible, because isVisible is also false
                // for a child whose panel is not on screen yet.
                if (widget->isHidden() == on)
                    widget->setVisible(on);
            };
            apply(view->_notBackedUpFilesTF, notBackedUpFiles);
            apply(view->_notBackedUpSizeTF, notBackedUpSize);
            apply(view->_backedUpSizeTF, backedUpSize);
            apply(view->_viewFilesButton, button);
            apply(view->_warningImage, image);
        }
    } shown{this};
    QString picture = kWarningImage;
    // Declared after the visibility guard and so destroyed before it: the picture is in place by
    // the time the image label is shown. It reads the name through a pointer, so the choice made
    // below still counts.
    struct Picture {
        GaugeSideDetailView *view;
        QString *name;
        ~Picture() { view->setImageOfWarningImageView(*name); }
    } pictureSetter{this, &picture};

    const bool backup = _type == 0 || _type == 1;
    const bool retrieve = _type == 2 || _type == 3;
    // For another type the outline is the only thing drawn, and only in debug mode.
    if (!backup && !retrieve) {
        _debugOutline = _inDebugMode;
        return;
    }
    if (_dataArray.isEmpty())
        return;

    bool complete = false;
    bool full = false;
    // Backup rows carry a size in row 1, so their marker sits in row 2; retrieve rows have no size
    // and use row 1. A list too short to reach that row counts as neither complete nor full.
    const int markerRow = backup ? 2 : 1;
    if (_dataArray.size() > markerRow) {
        if (_dataArray.at(markerRow) == kAccomplished) {
            picture = kCheckmarkImage;
            complete = true;
        } else if (_dataArray.at(markerRow) == kDiskIsFull) {
            picture = kWarningImage;
            full = true;
        }
    }
    // The type can change between layouts, so the label is chosen again at each one that has rows.
    _filesNotBackedUpSizeString = MainBundle::localizedString(backup ? QStringLiteral("BACKUP_LABEL_FILESNOTBACKEDUP")
                                                                     : QStringLiteral("RETRIEVE_LABEL_FILESNOTBACKEDUP"));

    // Heading, its top edge at the panel's top.
    const QFont headingFont = panelFont(12, true);
    _font = headingFont;
    setFieldText(_headingTF, colouredSpan(_headingString, hvui::HVStaticMethods::gray77Color()), headingFont);
    const CGSize heading = stringMetrics(_headingString, CGRect(0, 0, width(), height()));
    // In a panel 315 high, a heading 14 high gets y 315 - 14 - 5 = 296 and a frame 19 high that
    // ends exactly at the top. A heading that wraps to two lines pushes the rest down.
    const double headingY = height() - heading.height - kMargin;
    YUpGeometry::setFrame(_headingTF, CGRect(width() / 2.0 - heading.width / 2, headingY, heading.width,
                                             heading.height + kMargin));
    _headingLineY = headingY;

    const QColor blue = hvui::HVStaticMethods::blueColor();
    const QColor yellow = hvui::HVStaticMethods::yellowColor();
    const double filesY = placeLabelValueRow(_backedUpFilesTF, _filesString, _dataArray.at(0), blue, headingY, 5);
    // From here on row 1 exists, which both branches below rely on. With one row the separator
    // stays unset.
    if (_dataArray.size() == 1)
        return;

    if (backup) {
        shown.backedUpSize = true;
        const double sizeY = placeLabelValueRow(_backedUpSizeTF, _sizeString, _dataArray.at(1), blue, filesY, 0);
        _separatorLineY = sizeY;
        if (_dataArray.size() == 2)
            return;
        if (!complete && !full) {
            // The block below reads rows 2 and 3, so a count without its size is not shown at all.
            if (_dataArray.size() == 3)
                return;
            shown.notBackedUpFiles = true;
            shown.notBackedUpSize = true;
            shown.image = true;
            const double imageY = placeFixed(_warningImage, sizeY, 3);
            const double notFilesY = placeLabelValueRow(_notBackedUpFilesTF, _filesNotBackedUpSizeString,
                                                        _dataArray.at(2), yellow, imageY, 4);
            const double notSizeY = placeLabelValueRow(_notBackedUpSizeTF, _sizeString, _dataArray.at(3), yellow,
                                                       notFilesY, 0);
            shown.button = true;
            placeFixed(_viewFilesButton, notSizeY, 0);
        } else {
            // A marker replaces the count and size with one note in the same field; a fourth row,
            // if present, is ignored and the button stays hidden.
            shown.notBackedUpFiles = true;
            shown.image = true;
            const double imageY = placeFixed(_warningImage, sizeY, 3);
            placeNoteRow(_notBackedUpFilesTF,
                         MainBundle::localizedString(complete ? QStringLiteral("BACKUP_LABEL_BACKUPACCOMPLISHED")
                                                              : QStringLiteral("BACKUP_LABEL_DISKISFULL")),
                         imageY, 4);
        }
    } else {
        _separatorLineY = filesY;
        if (!complete && !full) {
            shown.notBackedUpFiles = true;
            shown.image = true;
            const double imageY = placeFixed(_warningImage, filesY, 3);
            const double notFilesY = placeLabelValueRow(_notBackedUpFilesTF, _filesNotBackedUpSizeString,
                                                        _dataArray.at(1), yellow, imageY, 4);
            shown.button = true;
            placeFixed(_viewFilesButton, notFilesY, 0);
        } else if (complete) {
            // A finished retrieval shows the check mark without a note, unlike a finished backup.
            shown.image = true;
            placeFixed(_warningImage, filesY, 3);
        } else {
            shown.notBackedUpFiles = true;
            shown.image = true;
            const double imageY = placeFixed(_warningImage, filesY, 3);
            placeNoteRow(_notBackedUpFilesTF, MainBundle::localizedString(QStringLiteral("BACKUP_LABEL_DISKISFULL")),
                         imageY, 4);
        }
    }
    // Reached only when no step returned early, so debug mode draws no outline for a list that is
    // too short.
    _debugOutline = _inDebugMode;
}

void GaugeSideDetailView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The context has y growing upwards over the panel's height, the same terms as the layout, so
    // the line positions can be used without conversion.
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    drawRect(&context);
}

void GaugeSideDetailView::drawRect(CGContext *context)
{
    // The layout must run before the strokes, since it sets the positions and flags they test.
    layOutPanel();
    context->saveGState();
    if (_headingLineY) {
        context->setShouldAntialias(false);
        context->setStrokeColor(toCGColor(hvui::HVStaticMethods::gray77Color()));
        context->setLineWidth(1);
        // Half a unit up puts the one-wide line in the middle of a pixel row: for a heading ending
        // at 296 it covers 296 to 297. It runs from x 5 to 5 short of the right edge.
        const double y = *_headingLineY + 0.5;
        context->strokeLineSegment(CGPoint{5, y}, CGPoint{width() - 5.0, y});
    }
    if (_separatorLineY) {
        // Smoothing is turned on for this line because it is a quarter wide: it covers part of a
        // pixel row and comes out fainter than the heading's line.
        context->setShouldAntialias(true);
        context->setStrokeColor(toCGColor(hvui::HVStaticMethods::gray70Color()));
        context->setLineWidth(0.25);
        const double y = *_separatorLineY + 0.5;
        context->strokeLineSegment(CGPoint{5, y}, CGPoint{width() - 5.0, y});
    }
    if (_debugOutline) {
        context->setShouldAntialias(false);
        context->setRGBStrokeColor(1, 0, 0, 1);
        context->setLineWidth(1);
        // Inset by half a unit, the one-wide outline falls entirely inside the panel, from 0 to 86
        // in a panel 86 wide.
        context->strokeRect(CGRect(0.5, 0.5, width() - 1, height() - 1));
    }
    context->restoreGState();
}

} // namespace hvapp
