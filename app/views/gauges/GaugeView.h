#pragma once

#include "app/views/gauges/GaugeElementView.h"

#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

namespace hvapp {

// The vertical capacity gauge of one volume and side of the drive strip: a rounded grey well
// stacking one block per backup category (seven GaugeElementViews, the last the system block),
// each as tall as the category's share of the bytes (28 to 46 points) and coloured by the
// category's backup, pause and selected states; the volume's total size above the well and its
// free space below; a message instead when the drive is locked or the volume cannot be written.
// The location id (a ScreenState) picks the layout rule. Owners write the blocks' records and the
// states, then call updateGauge. Unflipped (y up). Main thread only.
class GaugeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kElementCount = 7;

    // `frame` in the parent's y-up coordinates.
    explicit GaugeView(const CGRect &frame = CGRect(), QWidget *parent = nullptr);
    ~GaugeView() override;

    CGRect frame() const;
    void setFrame(const CGRect &frame);

    // Lays out, colours, shows and hides the blocks from their records and the states, re-reads
    // the volume's sizes, and asks for a redisplay. A locked or write-protected gauge returns at
    // once; a source gauge on Home without a partner stops at the first block.
    void updateGauge();
    // The seven blocks in category order.
    const std::array<GaugeElementView *, kElementCount> &gaugeElement() const { return _gaugeElement; }
    // An index outside 0 to 6 is ignored.
    void setGaugeElementSelected(unsigned index, bool selected);

    // The volume's mount path; setting it reads the volume's sizes.
    const QString &volumePath() const { return _volPath; }
    void setVolumePath(const QString &path);
    bool isLocked() const { return _isLocked; }
    void setIsLocked(bool on) { _isLocked = on; }
    bool isNTFS() const { return _isNTFS; }
    void setIsNTFS(bool on) { _isNTFS = on; }
    bool backupComplete() const { return _backupComplete; }
    void setBackupComplete(bool on) { _backupComplete = on; }
    // 0 source, 1 destination.
    void setType(int type) { _type = type; }
    int type() const { return _type; }
    int uiLocationID() const { return _uiLocationID; }
    // Stores the id and gives it to every block.
    void setUILocationID(int id);

    // A name without an entry reads 0.
    int backupStateForCategory(const QString &category) const { return _backupStateDict.value(category, 0); }
    void setBackupState(int state, const QString &category) { _backupStateDict.insert(category, state); }
    int pauseStateForCategory(const QString &category) const { return _pauseStateDict.value(category, 0); }
    void setPauseState(int state, const QString &category) { _pauseStateDict.insert(category, state); }
    int selectedStateForCategory(const QString &category) const { return _selectedStateDict.value(category, 0); }
    void setSelectedState(int state, const QString &category) { _selectedStateDict.insert(category, state); }
    const QMap<QString, int> &backupStateDict() const { return _backupStateDict; }
    const QMap<QString, int> &pauseStateDict() const { return _pauseStateDict; }
    const QMap<QString, int> &selectedStateDict() const { return _selectedStateDict; }

    // Sum of the category blocks' heights of the last layout.
    float elementStackHeight() const { return _elementStackHght; }
    // The volume's size and free space as last read (0 when the path has no file system).
    std::uint64_t volumeTotalBytes() const { return _volumeTotalBytes; }
    std::uint64_t volumeFreeBytes() const { return _volumeFreeBytes; }
    // The two label texts as they would be drawn now.
    QString topLabelText() const;
    QString bottomLabelText() const;

    // The gauge's own size texts: a decimal number of the user's locale (ICU: grouping, at most one
    // fraction digit, half-even) and the unit; "0" and the KB unit below one unit.
    static QString toSizeStringInBase10(std::int64_t count);
    static QString toSizeStringInBase2(std::int64_t count);
    // Base 10 when asked or on a system newer than 10.5.
    static QString humanReadableSizeOfBytes(std::uint64_t count, bool base10);

    QString description() const;

    // Drawing into `context`, a y-up context over the gauge's bounds.
    void drawRect(CGContext *context);
    void drawTopLabel(CGContext *context);
    void drawBottomLabel(CGContext *context);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct LayoutPass {
        float nextY = 37;
        int shownCount = 0;
        GaugeElementView *previousCategory = nullptr;
        bool trackingFlag = true;
        std::uint64_t total = 0;
    };
    void placeBlock(int index, std::uint64_t bytes, LayoutPass &pass, bool flush);
    void colourSource(GaugeElementView *block, const QString &category, bool homeRule) const;
    void colourDestination(GaugeElementView *block, const QString &category, bool homeRule) const;
    void readVolumeSizes();
    // What the gauge's own drawing depends on; a paint with the same as the last one shows the kept
    // image again.
    struct PaintKey {
        QSize size;
        bool locked = false;
        bool ntfs = false;
        float stackHeight = 0;
        QString topLabel, bottomLabel, message;
        bool operator==(const PaintKey &) const = default;
    };
    QString messageText() const;
    std::optional<PaintKey> _paintedKey;
    QImage _painted;

    bool _isLocked = false;
    bool _isNTFS = false;
    bool _backupComplete = false;
    int _type = 0;
    float _elementStackHght = 0;
    int _uiLocationID = -99;
    QString _volPath;
    std::uint64_t _volumeTotalBytes = 0;
    std::uint64_t _volumeFreeBytes = 0;
    QMap<QString, int> _backupStateDict;
    QMap<QString, int> _pauseStateDict;
    QMap<QString, int> _selectedStateDict;
    std::array<GaugeElementView *, kElementCount> _gaugeElement{};
};

// The layout rule of a location id: the home rule (0), the backup rule (1, 18, 22, 23, 26, 27, 28),
// or none (every other id).
enum class GaugeLayoutRule { None, Home, Backup };
GaugeLayoutRule gaugeLayoutRule(int locationID);

} // namespace hvapp
