#pragma once

#include "platform/ui/CGContext.h"
#include "platform/ui/CGGeometry.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace hvapp {

// The panel beside a drive picture of the drive strip: a heading, the files and their size, and
// either the files not backed up (or not retrieved) with a button that lists them, a check mark
// with the accomplished text, or the disk-full warning. It holds its rows as strings; each
// drawing measures and places its text fields, picture and button again from the rows and the
// type, and strokes its two lines. Types: 0 data for backup, 1 data backed up (backup rows:
// files, size, files not backed up or a marker, size not backed up), 2 data to retrieve, 3 data
// retrieved (retrieve rows: files, files not retrieved or a marker). Markers: "accomplished",
// "diskisfull". Rows are shown as plain text. Unflipped (y up). Main thread only.
class GaugeSideDetailView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowLength = 20;
    static constexpr double kMargin = 5;
    static constexpr double kLinePadding = 5;

    explicit GaugeSideDetailView(const platform::ui::CGRect &frame = platform::ui::CGRect(), QWidget *parent = nullptr);

    // The interface file's outlets, set once by whoever builds the panel.
    void setOutlets(QLabel *heading, QLabel *backedUpFiles, QLabel *notBackedUpFiles, QLabel *backedUpSize,
                    QLabel *notBackedUpSize, QLabel *warningImage, QPushButton *viewFilesButton);
    QLabel *headingTF() const { return _headingTF; }
    QLabel *backedUpFilesTF() const { return _backedUpFilesTF; }
    QLabel *notBackedUpFilesTF() const { return _notBackedUpFilesTF; }
    QLabel *backedUpSizeTF() const { return _backedUpSizeTF; }
    QLabel *notBackedUpSizeTF() const { return _notBackedUpSizeTF; }
    QLabel *warningImage() const { return _warningImage; }
    QPushButton *viewFilesButton() const { return _viewFilesButton; }

    int type() const { return _type; }
    // Stores the type and sets the heading by it ("" for a type outside 0 to 3).
    void setType(int type);
    // Copies the rows: an element that is not a string becomes "unk", a string longer than 20
    // characters keeps its first 20 (never half a surrogate pair).
    void setDataArray(const QVariantList &rows);
    void setDataArray(const QStringList &rows);
    // The live rows.
    QStringList &dataArray() { return _dataArray; }

    const QString &headingString() const { return _headingString; }
    void setHeadingString(const QString &text) { _headingString = text; }
    void setFilesString(const QString &text) { _filesString = text; }
    void setSizeString(const QString &text) { _sizeString = text; }
    void setFilesNotBackedUpSizeString(const QString &text) { _filesNotBackedUpSizeString = text; }
    // Puts the named picture ("warning.png", "Checkmark.png") into the image view.
    void setImageOfWarningImageView(const QString &name);
    const QString &warningImageName() const { return _warningImageName; }
    void setDebugMode(bool on) { _inDebugMode = on; }

    // The text's size in `rect` with the current font: its bounding width plus twice the line
    // padding, and its height.
    platform::ui::CGSize stringMetrics(const QString &text, const platform::ui::CGRect &rect) const;

    // Measures and places the fields, the picture and the button from the rows; drawing runs it
    // first. What it placed is read back through the outlets (frames in the panel's y-up terms).
    void layOutPanel();
    // The lines the last layout asks for: the heading's (y) and the separator's, when drawn.
    std::optional<double> headingLineY() const { return _headingLineY; }
    std::optional<double> separatorLineY() const { return _separatorLineY; }
    bool debugOutlineDrawn() const { return _debugOutline; }

    void drawRect(platform::ui::CGContext *context);

    // The panel's artwork by name: "warning.png" and "Checkmark.png".
    static QImage namedImage(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Sets a text row into `field` below the element whose bottom edge is `p`, `gap` points down;
    // answers the field's bottom edge.
    double placeRow(QLabel *field, const QString &richText, const QString &plainText, const QFont &font, double p,
                    double gap);
    double placeLabelValueRow(QLabel *field, const QString &label, const QString &value, const QColor &valueColour,
                              double p, double gap);
    double placeNoteRow(QLabel *field, const QString &text, double p, double gap);
    double placeFixed(QWidget *widget, double p, double gap);

    QString _headingString;
    QString _filesString;
    QString _sizeString;
    QString _filesNotBackedUpSizeString;
    QString _warningImageName;
    QPushButton *_viewFilesButton = nullptr;
    QLabel *_headingTF = nullptr;
    QLabel *_backedUpFilesTF = nullptr;
    QLabel *_notBackedUpFilesTF = nullptr;
    QLabel *_backedUpSizeTF = nullptr;
    QLabel *_notBackedUpSizeTF = nullptr;
    QLabel *_warningImage = nullptr;
    QStringList _dataArray;
    QFont _font;
    int _type = 0;
    bool _inDebugMode = false;
    std::optional<double> _headingLineY;
    std::optional<double> _separatorLineY;
    bool _debugOutline = false;
};

} // namespace hvapp
