/*
 * Provides the user interface with shared helpers for languages, colours, button cells, size
 * texts, drive-model lookups, mount checks, text fitting and window painting. File-local tables
 * and functions carry the common work: the language getters walk one row table, the size texts go
 * through two unit tables and formatNumber(), and the background is stacked from clipped, shaded
 * layers. What lasts between calls is held in function-local statics, the language lists and the
 * pop-up, built on first use. The mount check reads the system's table again on every call, and
 * the painting needs a current CGContext.
 */
#include "uikit/HVStaticMethods.h"

#include "uikit/DrawingUtils.h"
#include "uikit/FramelessWindowPopup.h"
#include "uikit/DriveModelTable.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/GradientShading.h"

#include "platform/core/ComputerName.h"
#include "platform/core/SystemVersion.h"
#include "platform/fs/LabelLinks.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/SystemRoots.h"
#include "platform/fs/Volumes.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/MainBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QUrl>

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace hvui {

using platform::ui::CGContext;
using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::MainBundle;

namespace {
struct LanguageRow {
    const char *code;
    const char *labelKey;
    const char *iso; // nullptr: no ISO code
};

// isoLanguageCodes() leaves out rows without an ISO code, and threeLetterCodeForLanguageCode()
// uses a position in that shorter list as an index into the full one. Such rows must therefore
// stay last: with the CHS row first, "en" at ISO position 0 would give "CHS".
constexpr LanguageRow kLanguageRows[] = {
    {"ENG", "SETTINGS_MENUITEM_ENGLISH", "en"},
    {"ESN", "SETTINGS_MENUITEM_SPANISH", "es"},
    {"FRA", "SETTINGS_MENUITEM_FRENCH", "fr"},
    {"ITA", "SETTINGS_MENUITEM_ITALIAN", "it"},
    {"DEU", "SETTINGS_MENUITEM_GERMAN", "de"},
    {"JPN", "SETTINGS_MENUITEM_JAPANESE", "ja"},
    {"KOR", "SETTINGS_MENUITEM_KOREAN", "ko"},
    {"RUS", "SETTINGS_MENUITEM_RUSSIAN", "ru"},
    {"POR", "SETTINGS_MENUITEM_PORTUGUESE", "pt"},
    {"CHT", "SETTINGS_MENUITEM_CHINESETRADITIONAL", "zh"},
    {"CHS", "SETTINGS_MENUITEM_CHINESESIMPLIFIED", nullptr},
};

// Unit sizes in bytes, ascending. sizeString() tests them from small to large and lets the last
// match win; humanReadableByteSize() goes from large to small and stops at the first.
struct SizeUnits {
    double kilo, mega, giga, tera;
};
constexpr SizeUnits kBase10Units{1000.0, 1e6, 1e9, 1e12};
constexpr SizeUnits kBase2Units{1024.0, 1048576.0, 1073741824.0, 1099511627776.0};

// The comparisons are strict, so a count equal to MB, GB or TB stays in the unit below: in base
// 10, 1000000 gives "1000.0 KB" and 1500000 gives "1.5 MB".
QString sizeString(std::int64_t count, const SizeUnits &units)
{
    const double bytes = double(count);
    // Negative counts end here too. Exactly 1000 in base 10 goes on and gives "1.0 KB".
    if (bytes < units.kilo)
        return QStringLiteral("0 ") + MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_KB"));
    double divisor = units.kilo;
    const char *unit = "GENERIC_UNIT_KB";
    // No else-if chain: a count of 5e9 passes the MB test and then the GB test, and the later
    // assignment replaces the earlier one.
    if (bytes > units.mega) {
        divisor = units.mega;
        unit = "GENERIC_UNIT_MB";
    }
    if (bytes > units.giga) {
        divisor = units.giga;
        unit = "GENERIC_UNIT_GB";
    }
    if (bytes > units.tera) {
        divisor = units.tera;
        unit = "GENERIC_UNIT_TB";
    }
    const QString text = HVStaticMethods::formatNumber("%4.1f", bytes / divisor) + QLatin1Char(' ')
                         + MainBundle::localizedString(QString::fromLatin1(unit));
    // "%4.1f" pads to four characters, so 1.5 arrives as " 1.5" and its leading blank has to go.
    return text.trimmed();
}

// Components and alpha run from 0 to 1, as QColor::fromRgbF() expects; colours given as bytes are
// divided by 255 by the caller.
QColor calibrated(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Keeps the old cell's target and action, so a click still reaches the same receiver. The title is
// not carried over; a caller that wants it puts it into the new cell beforehand.
void moveCell(GradButton *button, std::unique_ptr<GradientButtonCell> cell)
{
    if (GradientButtonCell *old = button->cell()) {
        cell->setTarget(old->target());
        cell->setAction(old->action());
    }
    button->setCell(std::move(cell));
}

// The volume name of a mount: its file-system label (udev's link name, "\xNN" escapes read),
// else its mount point's last component.
QString mountVolumeName(const platform::fs::MountEntry &entry, const QString &labelLinksFolder)
{
    // Sources outside /dev/, such as tmpfs, go straight to the mount point. Labels are looked up
    // by the last path component, "sdb1" for "/dev/sdb1".
    if (entry.source.startsWith("/dev/")) {
        const QString device = QFileInfo(QString::fromUtf8(entry.source)).fileName();
        const QHash<QString, QString> labels = platform::fs::readLabelLinks(labelLinksFolder);
        if (const auto found = labels.constFind(device); found != labels.constEnd())
            return *found;
    }
    const QByteArray mountPoint = entry.mountPoint;
    // "/media/usb/DATA" gives "DATA", and the root mount "/" gives an empty name. Without any
    // slash lastIndexOf() is -1, so the whole text is taken.
    return QString::fromUtf8(mountPoint.mid(mountPoint.lastIndexOf('/') + 1));
}

// Either the mount's own options or the superblock's can carry the flag. Splitting at commas
// compares whole options, so "errors=remount-ro" does not count as "ro".
bool mountedReadOnly(const platform::fs::MountEntry &entry)
{
    return entry.mountOptions.split(',').contains("ro") || entry.superOptions.split(',').contains("ro");
}

// Used both to measure in fittingFontSize() and to set the field's font, so the two cannot drift
// apart. QFont needs a size above zero.
QFont fittingFont(float size)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(size);
    return font;
}

// Saves and restores nothing, so the clip stays in the context until the caller restores its
// state. buildUpBackgroundInFrame() therefore passes frames that each lie within the ones before.
void backgroundLayer(CGContext *context, const CGRect &rect, float radius, int scheme, bool fromTop)
{
    addRoundedRectToPath(context, rect, radius, radius, 0);
    context->clip();
    const CGPoint start = fromTop ? CGPoint{rect.minX(), rect.height()} : CGPoint{rect.minX(), rect.minY()};
    const CGPoint end = fromTop ? CGPoint{rect.minX(), rect.minY()} : CGPoint{rect.minX(), rect.height()};
    doSimpleAxialShading(context, start, end, scheme, 0, 0);
}

// Takes the inset off all four sides, and lessHeight off the far end in y alone. A 400 by 300
// frame at the origin, with inset 7 and 35 less, becomes 386 by 251 at (7, 7) and ends at y = 258.
CGRect insetFrame(const CGRect &frame, double inset, double lessHeight = 0)
{
    return {frame.minX() + inset, frame.minY() + inset, frame.width() - 2 * inset,
            frame.height() - 2 * inset - lessHeight};
}
} // namespace

// Position n is the same language here and in languageLabels(), as both walk the table in order.
const QStringList &HVStaticMethods::languageCodes()
{
    static const QStringList codes = [] {
        QStringList list;
        for (const LanguageRow &row : kLanguageRows)
            list.append(QString::fromLatin1(row.code));
        return list;
    }();
    languageLabels(); // the two are built together
    return codes;
}

const QStringList &HVStaticMethods::languageLabels()
{
    static const QStringList labels = [] {
        QStringList list;
        for (const LanguageRow &row : kLanguageRows)
            list.append(MainBundle::localizedString(QString::fromLatin1(row.labelKey)));
        return list;
    }();
    return labels;
}

const QStringList &HVStaticMethods::isoLanguageCodes()
{
    static const QStringList codes = [] {
        QStringList list;
        for (const LanguageRow &row : kLanguageRows) {
            // A row without a code is skipped and not added as an empty string, so looking up an
            // empty code finds nothing.
            if (row.iso)
                list.append(QString::fromLatin1(row.iso));
        }
        return list;
    }();
    return codes;
}

QString HVStaticMethods::threeLetterCodeForLanguageCode(const QString &isoCode)
{
    // "fr" is third in both lists and gives "FRA"; an unlisted "nl" gives -1 and the default. The
    // comparison is case-sensitive, so "FR" is not found.
    const qsizetype position = isoLanguageCodes().indexOf(isoCode);
    return position < 0 ? QStringLiteral("ENG") : languageCodes().at(position);
}

QColor HVStaticMethods::gray70Color() { return calibrated(0.30, 0.30, 0.30, 1.0); }
QColor HVStaticMethods::lightGrayColor() { return calibrated(2 / 3.0, 2 / 3.0, 2 / 3.0, 1.0); }
QColor HVStaticMethods::gray77Color() { return calibrated(0.23, 0.23, 0.23, 1.0); }
QColor HVStaticMethods::blueColor() { return calibrated(9 / 255.0, 143 / 255.0, 187 / 255.0, 1.0); }
QColor HVStaticMethods::yellowColor() { return calibrated(0.81, 0.58, 0.25, 1.0); }
QColor HVStaticMethods::redColor() { return calibrated(0.973, 0.075, 0.075, 1.0); }
QColor HVStaticMethods::gray50Color() { return calibrated(0.5, 0.5, 0.5, 1.0); }
// Repeats the components of redColor(), as the next line does those of blueColor(); change each
// pair together to keep the hues equal.
QColor HVStaticMethods::redColor50Alpha() { return calibrated(0.973, 0.075, 0.075, 0.5); }
QColor HVStaticMethods::blueColor50Alpha() { return calibrated(9 / 255.0, 143 / 255.0, 187 / 255.0, 0.5); }

void HVStaticMethods::prepareButton(GradButton *button)
{
    // Before the button has a cell, its own text serves as the title. It is read here because
    // moveCell() passes on only target and action.
    const QString title = button->cell() ? button->cell()->title() : button->text();
    moveCell(button, std::make_unique<GradientButtonCell>(title));
}

// The old title is not read: only target and action pass to the new cell, which gets the image.
void HVStaticMethods::prepareButtonEco(GradButton *button, const QImage &image)
{
    auto cell = std::make_unique<GradientButtonCell>();
    cell->setImage(image);
    moveCell(button, std::move(cell));
}

// Bypasses moveCell(), since the action follows from facing. The earlier cell's target is not
// copied, so the caller must set the target after this call, not before.
void HVStaticMethods::prepareEcoScrollButton(GradButton *button, int facing)
{
    const QString title = button->cell() ? button->cell()->title() : button->text();
    auto cell = std::make_unique<GradientButtonCell>(title);
    cell->setFScheme(31);
    cell->setFacing(facing);
    cell->setAction(facing != 0 ? QByteArrayLiteral("doScrollRightAction") : QByteArrayLiteral("doScrollLeftAction"));
    cell->setTitle(QString());
    button->setCell(std::move(cell));
    button->setFRolloverFlag(true);
    button->setText(QString());
}

// The format must consume exactly one double, the only argument snprintf() gets here. Output
// beyond 63 characters is cut off.
QString HVStaticMethods::formatNumber(const char *format, double value)
{
    // printf's own rounding in the C locale: "%4.1f" of 3.25 is "3.2" and a point, never a comma.
    char text[64] = {};
    locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    // uselocale() switches the calling thread alone, where setlocale() would switch the whole
    // process. If newlocale() fails, the number is still written, in the locale the thread already
    // has.
    const locale_t previous = cLocale ? uselocale(cLocale) : locale_t(nullptr);
    std::snprintf(text, sizeof text, format, value);
    if (cLocale) {
        // The thread must leave the temporary locale before it is freed; freeing a locale still in
        // use is undefined.
        uselocale(previous);
        freelocale(cLocale);
    }
    return QString::fromLatin1(text);
}

QString HVStaticMethods::toSizeStringInBase10(std::int64_t count) { return sizeString(count, kBase10Units); }
QString HVStaticMethods::toSizeStringInBase2(std::int64_t count) { return sizeString(count, kBase2Units); }

QString HVStaticMethods::humanReadableSizeOfBytes(std::uint64_t count, bool base10)
{
    unsigned major = 0, minor = 0;
    getSystemVersion(&major, &minor, nullptr);
    // 1500000 bytes read "1.4 MB" on 10.5 and "1.5 MB" on 10.6, or on 10.5 when base 10 is asked
    // for.
    const bool base2 = major == 10 && minor <= 5 && !base10;
    return base2 ? toSizeStringInBase2(std::int64_t(count)) : toSizeStringInBase10(std::int64_t(count));
}

// Unlike sizeString(), a count equal to a unit already takes it: 1000000 in base 10 gives "1.0"
// with the MB text. The list holds two entries, number first.
QStringList HVStaticMethods::humanReadableByteSize(std::uint64_t count, bool base10)
{
    const SizeUnits &units = base10 ? kBase10Units : kBase2Units;
    const double bytes = double(count);
    double divisor = 1;
    const char *unit = "GENERIC_UNIT_KB";
    // Largest first, since a count that reaches TB reaches the smaller units as well.
    if (bytes >= units.tera) {
        divisor = units.tera;
        unit = "GENERIC_UNIT_TB";
    } else if (bytes >= units.giga) {
        divisor = units.giga;
        unit = "GENERIC_UNIT_GB";
    } else if (bytes >= units.mega) {
        divisor = units.mega;
        unit = "GENERIC_UNIT_MB";
    } else {
        // Below one KB the number is shown in KB too (0.0 to 1.0), beside the KB unit.
        divisor = units.kilo;
    }
    return {formatNumber("%4.1f", bytes / divisor).trimmed(), MainBundle::localizedString(QString::fromLatin1(unit)).trimmed()};
}

QString HVStaticMethods::operatingSystem() { return platform::core::SystemVersion::productVersion(); }
QString HVStaticMethods::operatingSystemWithPrefix() { return platform::core::SystemVersion::displayName(); }

// A null pointer skips a part the caller does not need, as humanReadableSizeOfBytes() does with
// bugFix.
void HVStaticMethods::getSystemVersion(unsigned *major, unsigned *minor, unsigned *bugFix)
{
    const platform::core::SystemVersionNumbers numbers = platform::core::SystemVersion::current();
    if (major)
        *major = numbers.major;
    if (minor)
        *minor = numbers.minor;
    if (bugFix)
        *bugFix = numbers.bugFix;
}

bool HVStaticMethods::usingTiger()
{
    unsigned major = 0, minor = 0;
    getSystemVersion(&major, &minor, nullptr);
    return !(major == 10 && minor > 4);
}

QString HVStaticMethods::computerName() { return platform::core::ComputerName::current(); }

// path() drops the last component: an application folder "/opt/suite/app" gives "/opt/suite".
QString HVStaticMethods::directoryContainingApp() { return QFileInfo(MainBundle::folder()).path(); }

QStringList HVStaticMethods::meridelPIDs() { return DriveModelTable::built().keys(); }

QString HVStaticMethods::productNameByPID(const QString &key)
{
    const QString nameKey = DriveModelTable::built().productNameKey(key);
    // The fallback is fixed English text; only names found in the table are localized.
    return nameKey.isEmpty() ? QStringLiteral("unknown device") : MainBundle::localizedString(nameKey);
}

QVariant HVStaticMethods::availableLabelCharactersByPID(const QString &key)
{
    const auto characters = DriveModelTable::built().availableLabelCharacters(key);
    // The invalid QVariant keeps a missing key apart from a stored 0.
    return characters ? QVariant(*characters) : QVariant();
}

unsigned HVStaticMethods::productIndexByPID(const QString &key) { return DriveModelTable::built().productIndex(key); }

QString HVStaticMethods::getLaunchBSDNodeName()
{
    const auto disk = platform::fs::Volumes::diskForPath(MainBundle::folder());
    return disk ? disk->deviceName : QString();
}

bool HVStaticMethods::volumeIsSoftwareWriteProtected(const QString &volumeName)
{
    // An empty name could otherwise match an unlabelled root mount, whose mount point has no last
    // component.
    if (volumeName.isEmpty())
        return false;
    const platform::fs::SystemRoots roots = platform::fs::SystemRoots::current();
    const auto table = platform::fs::MountTable::read(roots.mountInfoPath);
    // An unreadable table gives the same answer as a writable volume, so false is no proof that
    // writing will work.
    if (!table)
        return false;
    for (const platform::fs::MountEntry &entry : table->entries()) {
        // The first entry of that name decides; a second volume with the same name is not looked
        // at.
        if (mountVolumeName(entry, roots.labelLinksFolder) == volumeName)
            return mountedReadOnly(entry);
    }
    return false;
}

// From 16 it measures 16 down to 10, and if 10 is too wide it returns 9 unmeasured, so the text
// may still not fit. Fractions are kept: 12.5 can go down to 9.5.
float HVStaticMethods::fittingFontSize(const QString &text, double width, float maxFontSize)
{
    float size = maxFontSize;
    for (;;) {
        const double used = QFontMetricsF(fittingFont(size)).horizontalAdvance(text);
        // Text exactly as wide as the field counts as too wide.
        if (width > used)
            return size;
        size -= 1;
        if (size < 10)
            return size;
    }
}

// Works from the text and width the field has now, so it has to be called again after either
// changes.
void HVStaticMethods::setFontSizeForTextField(QLineEdit *field, float maxFontSize)
{
    field->setFont(fittingFont(fittingFontSize(field->text(), field->width(), maxFontSize)));
}

void HVStaticMethods::setFontSizeForTextField(QLabel *field, float maxFontSize)
{
    field->setFont(fittingFont(fittingFontSize(field->text(), field->width(), maxFontSize)));
}

FramelessWindowPopup *HVStaticMethods::framelessWindowPopup()
{
    // The initializer runs once, on the first call. It creates widgets, so a QApplication must
    // exist by then.
    static FramelessWindowPopup *const popup = [] {
        auto *window = new FramelessWindowPopup(QRect(50, 50, 250, 150));
        auto *view = new RolloverView(QRect(0, 0, 250, 150), window);
        window->setRolloverView(view);
        QPlainTextEdit *text = view->fTextView();
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSizeF(16);
        text->setFont(font);
        // palette() returns a const reference, so a copy is changed and set back, which keeps the
        // other colours.
        QPalette palette = text->palette();
        palette.setColor(QPalette::Text, Qt::white);
        text->setPalette(palette);
        text->setPlainText(QStringLiteral("Email Last Backup:\n13,201 Files\n") + formatNumber("%3.1f", 55.1)
                           + QStringLiteral(" GB"));
        return window;
    }();
    return popup;
}

void HVStaticMethods::buildUpBackgroundInFrame(const QRectF &frameRect, bool asKey)
{
    CGContext *context = CGContext::current();
    if (!context)
        return;
    const CGRect frame = CGRect::fromQRectF(frameRect);
    // Clearing precedes every clip, so the corners outside the first layer's rounding are cleared
    // as well.
    context->clearRect(frame);
    context->saveGState();
    context->setShouldAntialias(true);
    backgroundLayer(context, frame, 8, 6, true);
    backgroundLayer(context, insetFrame(frame, 1), 7.5f, 7, false);
    backgroundLayer(context, insetFrame(frame, 2), 7, 8, false);
    // The overlay's rows are each one tone, so a frame wider than the image gets it stretched
    // across: drawn at its own width it would leave the frame's right part (the help window's
    // top-right corner) darker than the rest.
    const QImage overlay = GradientButtonCell::namedImage(QStringLiteral("UniversalBGOverlay"));
    // Its own save and restore keep the overlay's shift and stretch from moving the layers that
    // follow.
    context->saveGState();
    context->translateCTM(0, frame.height() - overlay.height());
    // A 900 wide frame over a 600 wide image gives a factor of 1.5; a narrower frame leaves the
    // image unscaled. The null test keeps a zero width out of the division.
    if (!overlay.isNull() && frame.width() > overlay.width())
        context->scaleCTM(frame.width() / overlay.width(), 1);
    context->drawImage(overlay, CGPoint{0, 0});
    context->restoreGState();
    // Goes on after the overlay but before the three inner panels, which are painted over it.
    if (!asKey)
        backgroundLayer(context, insetFrame(frame, 2), 7, 29, false);
    // Each panel lies one unit further in with a radius one smaller, leaving a one-unit rim of the
    // panel before it. The 35 keeps a strip free at the frame's far end in y.
    backgroundLayer(context, insetFrame(frame, 7, 35), 4, 9, false);
    backgroundLayer(context, insetFrame(frame, 8, 35), 3, 10, false);
    backgroundLayer(context, insetFrame(frame, 9, 35), 2, 11, false);
    context->setShouldAntialias(true);
    context->restoreGState();
}

bool HVStaticMethods::setMainFrameURL(const QUrl &url, QTextBrowser *view)
{
    if (!view)
        return false;
    // Set before the file is checked, so links stay unfollowed whichever way the call ends.
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    QFile file(path);
    // Opening the file tests that it is readable, even when the view will load it by itself;
    // isFile() turns folders away.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        view->clear();
        return false;
    }
    // Plain text is read up to 1 << 20 bytes (1 MiB) and the rest of a longer file is not shown.
    // Other files load through setSource(), which also gives relative links and images their base.
    if (QFileInfo(path).suffix().compare(QStringLiteral("txt"), Qt::CaseInsensitive) == 0)
        view->setPlainText(QString::fromUtf8(file.read(1 << 20)));
    else
        view->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    return true;
}

} // namespace hvui
