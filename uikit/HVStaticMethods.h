#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

class QLabel;
class QLineEdit;

class QTextBrowser;
class QUrl;

namespace hvui {

class FramelessWindowPopup;
class GradButton;

// The kit's toolbox of class-wide helpers: languages and colours, button preparation, size texts,
// the system version, the drive-model table, the application's volume, the write-protect test, text
// fitting and the standard window background. Never instantiated. Main thread (the language tables
// are built once, on first use, in the language then active).
class HVStaticMethods {
public:
    HVStaticMethods() = delete;

    // Languages: eleven three-letter codes and their labels (localized once), ten ISO codes.
    static const QStringList &languageCodes();
    static const QStringList &languageLabels();
    static const QStringList &isoLanguageCodes();
    // "ENG" for a code not in the ISO list; "zh" gives "CHT".
    static QString threeLetterCodeForLanguageCode(const QString &isoCode);

    static QColor gray70Color();
    static QColor gray77Color();
    static QColor blueColor();
    static QColor yellowColor();
    static QColor redColor();
    static QColor gray50Color();
    // The toolkit's standard light grey (two thirds white): labels of disabled fields.
    static QColor lightGrayColor();
    static QColor redColor50Alpha();
    static QColor blueColor50Alpha();

    // Give the button a new scheme-drawn cell. The title, the target and the action go over (the
    // key equivalent is the button's shortcut and stays with it).
    static void prepareButton(GradButton *button);
    static void prepareButtonEco(GradButton *button, const QImage &image);
    // The drive strip's scroll buttons: scheme 31 facing left (0) or right (non-zero), rollover on,
    // no title, action "doScrollLeftAction" or "doScrollRightAction"; the caller sets the target.
    static void prepareEcoScrollButton(GradButton *button, int facing);

    // Size texts: "0 KB" below one unit, else "%4.1f" of the count in the largest unit it strictly
    // exceeds (KB, MB, GB, TB), trimmed. Numbers are always written with a decimal point.
    static QString toSizeStringInBase10(std::int64_t count);
    static QString toSizeStringInBase2(std::int64_t count);
    // Base 10 when asked or when the system is newer than 10.5, else base 2.
    static QString humanReadableSizeOfBytes(std::uint64_t count, bool base10);
    // The number text and the unit text apart (units at or above their size).
    static QStringList humanReadableByteSize(std::uint64_t count, bool base10);
    // printf's formatting of one number in the C locale.
    static QString formatNumber(const char *format, double value);

    // The system version as the suite compares it ("10.6.8"), and the real system's name for people.
    static QString operatingSystem();
    static QString operatingSystemWithPrefix();
    static void getSystemVersion(unsigned *major, unsigned *minor, unsigned *bugFix);
    static bool usingTiger();
    static QString computerName();
    // The folder that holds the application's folder.
    static QString directoryContainingApp();

    // The drive-model table of this build (DriveModelTable::built()).
    static QStringList meridelPIDs();
    // The localized model name; "unknown device" for a key not in the table.
    static QString productNameByPID(const QString &key);
    // 0 or 12; an invalid QVariant for a key not in the table.
    static QVariant availableLabelCharactersByPID(const QString &key);
    static unsigned productIndexByPID(const QString &key);

    // The kernel name of the block device holding the application ("sdb1"); empty when none.
    static QString getLaunchBSDNodeName();
    // Whether a mounted volume of exactly this name (its file-system label, else its mount point's
    // last component) is mounted read-only. NO for an empty name or no such volume.
    static bool volumeIsSoftwareWriteProtected(const QString &volumeName);

    // Shrinks the field's Helvetica from maxFontSize by whole points until its text fits its width
    // (down to 9 points at the least).
    static void setFontSizeForTextField(QLineEdit *field, float maxFontSize);
    static void setFontSizeForTextField(QLabel *field, float maxFontSize);
    // The font size the fitting ends at for `text` in `width` (exposed for the fields above).
    static float fittingFontSize(const QString &text, double width, float maxFontSize);

    // The shared hover pop-up, built on first use and kept for the life of the process: 250 × 150
    // with its rollover view, the text white Helvetica 16 points. Users replace the text first.
    static FramelessWindowPopup *framelessWindowPopup();

    // Shows a local file in the view: a ".txt" file as plain text, any other as the view's source
    // with its links not followed. False, the view emptied, for a URL that is no readable local file.
    static bool setMainFrameURL(const QUrl &url, QTextBrowser *view);

    // Paints the standard window background (eight layers) in `frame` into the current context.
    static void buildUpBackgroundInFrame(const QRectF &frame, bool asKey);
};

} // namespace hvui
