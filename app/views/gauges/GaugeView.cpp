#include "app/views/gauges/GaugeView.h"

#include "app/views/GaugeCategories.h"
#include "app/views/ScreenState.h"
#include "app/views/ViewsHooks.h"

#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/DrawingUtils.h"
#include "uikit/HVStaticMethods.h"

#include <QFontMetricsF>
#include <QHash>
#include <QSize>
#include <QMouseEvent>
#include <QPainter>

#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <cmath>
#include <memory>
#include <string>
#include <sys/statvfs.h>

namespace hvapp {

using platform::ui::MainBundle;
using platform::ui::YUpGeometry;

namespace {

const CGColor kMessageColour(0, 0, 0, 0.6f);

QFont helvetica(int pixels, bool bold)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(bold);
    font.setPixelSize(pixels);
    return font;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The user's decimal format (ICU's default locale): grouping, no fraction digit for a whole
// number, at most one otherwise, rounding half to even. Made again when the default changes.
class SizeNumberFormat {
public:
    QString format(double value)
    {
        const char *locale = uloc_getDefault();
        if (!_format || _locale != locale) {
            UErrorCode status = U_ZERO_ERROR;
            _format.reset(unum_open(UNUM_DECIMAL, nullptr, 0, locale, nullptr, &status));
            if (U_FAILURE(status)) {
                _format.reset();
                return QString::number(value, 'f', 1);
            }
            _locale = locale;
            unum_setAttribute(_format.get(), UNUM_GROUPING_USED, 1);
            unum_setAttribute(_format.get(), UNUM_MIN_FRACTION_DIGITS, 0);
            unum_setAttribute(_format.get(), UNUM_MAX_FRACTION_DIGITS, 1);
            unum_setAttribute(_format.get(), UNUM_ROUNDING_MODE, UNUM_ROUND_HALFEVEN);
        }
        UChar text[64];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = unum_formatDouble(_format.get(), value, text, 64, nullptr, &status);
        if (U_FAILURE(status) || length > 64)
            return QString::number(value, 'f', 1);
        return QString(reinterpret_cast<const QChar *>(text), length);
    }

private:
    struct Closer {
        void operator()(UNumberFormat *format) const { unum_close(format); }
    };
    std::unique_ptr<UNumberFormat, Closer> _format;
    std::string _locale;
};

QString gaugeSizeString(std::int64_t count, double kilo, double mega, double giga, double tera)
{
    const double bytes = double(count);
    const QString kb = MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_KB"));
    if (bytes < kilo)
        return QString(QStringLiteral("0 ") + kb).trimmed();
    double divisor = kilo;
    QString unit = kb;
    if (bytes > mega) {
        divisor = mega;
        unit = MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_MB"));
    }
    if (bytes > giga) {
        divisor = giga;
        unit = MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_GB"));
    }
    if (bytes > tera) {
        divisor = tera;
        unit = MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_TB"));
    }
    static SizeNumberFormat number; // main thread
    return QString(number.format(bytes / divisor) + QLatin1Char(' ') + unit).trimmed();
}

QString locationText(int id)
{
    switch (id) {
    case kFPARLOR_HOME_SCREEN: return QStringLiteral("             location: Home Tab");
    case kFPARLOR_BACKUP_SCREEN: return QStringLiteral("             location: Backup Tab - Not Advanced");
    case kFPARLOR_BACKUP_ADVANCED_SCREEN: return QStringLiteral("             location: Backup Tab - Advanced");
    case kONBOARD_POST_INSTALL_BACKUP: return QStringLiteral("             location: On-board Backup - Not Advanced");
    case kONBOARD_POST_INSTALL_BACKUP_ADVANCED: return QStringLiteral("             location: On-board Backup - Advanced");
    case kONBOARD_OB01_INVENTORY_SCREEN: return QStringLiteral("             location: On-board OB01 - Inventory Screen");
    case kONBOARD_OB01_READY_SCREEN: return QStringLiteral("             location: On-board OB01 - Ready to Backup Simple");
    case kONBOARD_OB01_BACKUP_COMPLETE_SCREEN:
        return QStringLiteral("             location: On-board OB01 - Backup Complete Screen");
    default: return QStringLiteral("             location: unknown");
    }
}

QString stateTableText(const QMap<QString, int> &table)
{
    QString text = QStringLiteral("{\n");
    for (auto it = table.begin(); it != table.end(); ++it)
        text += QStringLiteral("    %1 = %2;\n").arg(it.key()).arg(it.value());
    return text + QLatin1Char('}');
}

void fillRoundedGrey(CGContext *context, CGRect rect, float oval, float grey)
{
    context->beginPath();
    hvui::addRoundedRectToPath(context, rect, oval, oval, 0);
    context->setFillColor(CGColor::gray(grey));
    context->fillPath();
}

} // namespace

GaugeLayoutRule gaugeLayoutRule(int locationID)
{
    switch (locationID) {
    case kFPARLOR_HOME_SCREEN: return GaugeLayoutRule::Home;
    case kFPARLOR_BACKUP_SCREEN:
    case kFPARLOR_BACKUP_ADVANCED_SCREEN:
    case kONBOARD_POST_INSTALL_BACKUP:
    case kONBOARD_POST_INSTALL_BACKUP_ADVANCED:
    case kONBOARD_OB01_INVENTORY_SCREEN:
    case kONBOARD_OB01_READY_SCREEN:
    case kONBOARD_OB01_BACKUP_COMPLETE_SCREEN: return GaugeLayoutRule::Backup;
    default: return GaugeLayoutRule::None;
    }
}

GaugeView::GaugeView(const CGRect &frame, QWidget *parent) : QWidget(parent)
{
    _volPath.reserve(128);
    YUpGeometry::setFrame(this, frame);
    const QStringList &names = GaugeCategories::internalNames();
    for (int i = 0; i < kElementCount; ++i) {
        auto *block = new GaugeElementView(CGRect(), this);
        if (i == kElementCount - 1)
            block->setIsSystem(true);
        block->setTitle(GaugeCategories::localizedName(names.at(i)));
        _gaugeElement[std::size_t(i)] = block;
        _backupStateDict.insert(names.at(i), -1);
        _pauseStateDict.insert(names.at(i), -99);
        _selectedStateDict.insert(names.at(i), -99);
    }
    setUILocationID(-99);
}

GaugeView::~GaugeView() = default;

CGRect GaugeView::frame() const
{
    return YUpGeometry::frameOf(this);
}

void GaugeView::setFrame(const CGRect &frame)
{
    YUpGeometry::setFrame(this, frame);
}

void GaugeView::setGaugeElementSelected(unsigned index, bool selected)
{
    if (index < unsigned(kElementCount))
        _gaugeElement[index]->setIsSelected(selected);
}

void GaugeView::setVolumePath(const QString &path)
{
    _volPath = path;
    readVolumeSizes();
}

void GaugeView::readVolumeSizes()
{
    _volumeTotalBytes = _volumeFreeBytes = 0;
    if (_volPath.isEmpty())
        return;
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(_volPath).constData(), &info) != 0)
        return;
    _volumeTotalBytes = saturatingMultiply(info.f_blocks, info.f_frsize);
    _volumeFreeBytes = saturatingMultiply(info.f_bavail, info.f_frsize);
}

void GaugeView::setUILocationID(int id)
{
    _uiLocationID = id;
    for (GaugeElementView *block : _gaugeElement)
        block->setUILocationID(id);
}

void GaugeView::updateGauge()
{
    if (_isLocked || _isNTFS)
        return;
    readVolumeSizes();
    _elementStackHght = 0;
    LayoutPass pass;
    bool anyState = false;
    for (int i = 0; i < kElementCount - 1; ++i)
        pass.total = saturatingAdd(pass.total, _gaugeElement[std::size_t(i)]->elementStore()->totalBytes());

    const GaugeLayoutRule rule = gaugeLayoutRule(_uiLocationID);
    const QStringList &names = GaugeCategories::internalNames();
    for (int i = 0; i < kElementCount; ++i) {
        GaugeElementView *block = _gaugeElement[std::size_t(i)];
        const QString &category = names.at(i);
        const bool system = i == kElementCount - 1;
        std::uint64_t bytes = block->elementStore()->totalBytes();
        block->hide();
        const int backupState = backupStateForCategory(category);
        if (backupState == 0)
            bytes = block->tallyBytes();

        if (_type == 0) {
            if (rule == GaugeLayoutRule::Home) {
                if (!ViewsHooks::partnerGaugeOf(this))
                    return;
                if (bytes > 1024) {
                    placeBlock(i, bytes, pass, false);
                    if (!system)
                        colourSource(block, category, true);
                }
            } else if (rule == GaugeLayoutRule::Backup) {
                if (bytes > 1024) {
                    placeBlock(i, bytes, pass, false);
                    if (!system)
                        colourSource(block, category, false);
                }
            }
        } else if (_type == 1) {
            const bool paused = pauseStateForCategory(category) != 0;
            const int selected = selectedStateForCategory(category);
            const bool wanted = selected == 1 || (selected == -99 && !paused) || system;
            if (rule == GaugeLayoutRule::Home) {
                if (!wanted || bytes == 0)
                    continue;
                if (!system && backupState != -1)
                    anyState = true;
                if (backupState != -1 || (system && anyState)) {
                    placeBlock(i, bytes, pass, false);
                    if (!system)
                        colourDestination(block, category, true);
                } else if (system) {
                    placeBlock(i, bytes, pass, true);
                } else {
                    // Hidden, yet counted: a system block placed after it gets its gap.
                    ++pass.shownCount;
                    block->setType(_type);
                    block->setPrevious(nullptr);
                    block->setNext(nullptr);
                }
            } else if (rule == GaugeLayoutRule::Backup) {
                if (!wanted)
                    continue;
                placeBlock(i, bytes, pass, false);
                if (!system)
                    colourDestination(block, category, false);
            }
        }
    }
    update();
}

void GaugeView::placeBlock(int index, std::uint64_t bytes, LayoutPass &pass, bool flush)
{
    GaugeElementView *block = _gaugeElement[std::size_t(index)];
    const bool system = block->isSystem();
    ++pass.shownCount;
    const QRect kept = block->geometry();
    block->setType(_type);
    block->setPrevious(nullptr);
    block->setNext(nullptr);

    float h = 0;
    if (pass.total == 0)
        h = bytes == 0 ? 28.0f : 46.0f; // 0 ÷ 0 is the least height, any bytes over 0 the most
    else
        h = std::clamp(352.0f * float(bytes) / float(pass.total), 28.0f, 46.0f);

    CGRect frame;
    if (!system) {
        frame = CGRect(9, pass.nextY, 94, h);
        _elementStackHght += h;
        pass.nextY += h;
        block->setPrevious(pass.previousCategory);
        if (pass.previousCategory)
            pass.previousCategory->setNext(block);
        pass.previousCategory = block;
    } else {
        float gap = 0;
        if (!flush)
            gap = (_type == 0 || pass.shownCount > 1) ? 6.0f : 0.0f;
        frame = CGRect(7, pass.nextY + gap, 98, h + 4);
        pass.nextY += h + 4;
        block->setScheme(13);
    }
    if (YUpGeometry(height()).toQt(frame).toRect() != kept) {
        block->setFrame(frame);
        block->enableTracking(pass.trackingFlag);
    }
    block->show();
}

void GaugeView::colourSource(GaugeElementView *block, const QString &category, bool homeRule) const
{
    const int state = backupStateForCategory(category);
    const bool paused = pauseStateForCategory(category) != 0;
    int scheme = 2, subscheme = 2;
    if (homeRule) {
        if (state == -1) {
            scheme = subscheme = 2;
        } else if (paused) {
            scheme = subscheme = 1;
        } else {
            scheme = 30;
            subscheme = state == 1 ? 16 : 30;
        }
    } else {
        const bool selected = (selectedStateForCategory(category) & 0xFF) != 0;
        if (!selected) {
            scheme = subscheme = 1;
        } else if (state == -1 || paused) {
            scheme = subscheme = 2;
        } else {
            scheme = 30;
            subscheme = state == 1 ? 16 : 30;
        }
    }
    block->setScheme(std::uint64_t(scheme));
    block->setSubScheme(std::uint64_t(subscheme));
}

void GaugeView::colourDestination(GaugeElementView *block, const QString &category, bool homeRule) const
{
    const int state = backupStateForCategory(category);
    const bool paused = pauseStateForCategory(category) != 0;
    int scheme = 0, subscheme = 0;
    if (homeRule) {
        scheme = state == 1 && !paused ? 1 : 30;
        subscheme = 30;
    } else {
        scheme = 1;
        subscheme = state > 0 && !paused ? 30 : 1;
    }
    block->setScheme(std::uint64_t(scheme));
    block->setSubScheme(std::uint64_t(subscheme));
}

QString GaugeView::toSizeStringInBase10(std::int64_t count)
{
    return gaugeSizeString(count, 1000.0, 1e6, 1e9, 1e12);
}

QString GaugeView::toSizeStringInBase2(std::int64_t count)
{
    return gaugeSizeString(count, 1024.0, 1048576.0, 1073741824.0, 1099511627776.0);
}

QString GaugeView::humanReadableSizeOfBytes(std::uint64_t count, bool base10)
{
    unsigned major = 0, minor = 0;
    hvui::HVStaticMethods::getSystemVersion(&major, &minor, nullptr);
    const bool tenFive = major == 10 && minor <= 5;
    // A count above 2^63 − 1 would read as negative: it is shown as the largest.
    const std::int64_t signedCount = count > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(count);
    return base10 || !tenFive ? toSizeStringInBase10(signedCount) : toSizeStringInBase2(signedCount);
}

QString GaugeView::topLabelText() const
{
    return TLFormat::format(MainBundle::localizedString(QStringLiteral("GENERIC_LABEL_TOTAL")),
                            humanReadableSizeOfBytes(_volumeTotalBytes, false));
}

QString GaugeView::bottomLabelText() const
{
    return TLFormat::format(MainBundle::localizedString(QStringLiteral("GENERIC_LABEL_FREE")),
                            humanReadableSizeOfBytes(_volumeFreeBytes, false));
}

QString GaugeView::description() const
{
    QString type = QStringLiteral("                 type: unknown");
    if (_type == 0)
        type = QStringLiteral("                 type: Source ");
    else if (_type == 1)
        type = QStringLiteral("                 type: Destination");
    QString blocks;
    for (const GaugeElementView *block : _gaugeElement) {
        blocks += TLFormat::format(QStringLiteral("%@ pend %@ store %@ tally %@\n"), block->title(),
                                   humanReadableSizeOfBytes(block->pendingBytes(), false),
                                   humanReadableSizeOfBytes(block->storedBytes(), false),
                                   humanReadableSizeOfBytes(block->tallyBytes(), false));
    }
    return TLFormat::format(
        QStringLiteral("\n--> GaugeView address: %p\n               volume: '%@'\n%@\n%@\n%@\n%@\n\n%@\nElement stack "
                       "ht: %f\nbackupStateDict: %@\npauseStateDict: %@\nselectedStateDict: %@\n"),
        static_cast<const void *>(this), _volPath, type, locationText(_uiLocationID),
        _isLocked ? QStringLiteral("is locked") : QStringLiteral("is not locked"),
        _isNTFS ? QStringLiteral("is NTFS") : QStringLiteral("is not NTFS"), blocks, double(_elementStackHght),
        stateTableText(_backupStateDict), stateTableText(_pauseStateDict), stateTableText(_selectedStateDict));
}

void GaugeView::paintEvent(QPaintEvent *)
{
    // The well, the labels and the stack frame change far less often than the gauge is painted:
    // the drawing is kept while nothing it shows has changed.
    PaintKey key{size(), _isLocked, _isNTFS, _elementStackHght, topLabelText(), bottomLabelText(), messageText()};
    const qreal ratio = devicePixelRatioF();
    if (!_paintedKey || !(*_paintedKey == key) || _painted.devicePixelRatio() != ratio) {
        const QSize pixels = (QSizeF(size()) * ratio).toSize();
        if (_painted.size() != pixels || _painted.devicePixelRatio() != ratio) {
            _painted = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            _painted.setDevicePixelRatio(ratio);
        }
        _painted.fill(Qt::transparent);
        QPainter painter(&_painted);
        CGContext context(&painter, CGContext::Orientation::YUp, height());
        CGContext::CurrentScope current(&context);
        drawRect(&context);
        _paintedKey = std::move(key);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), _painted);
}

QString GaugeView::messageText() const
{
    if (_isNTFS)
        return MainBundle::localizedString(QStringLiteral("HOME_LABEL_NOPARTITIONFOUND"));
    if (_isLocked)
        return MainBundle::localizedString(QStringLiteral("HOME_LABEL_DRIVEISLOCKED")) + QStringLiteral("\n\n")
               + MainBundle::localizedString(QStringLiteral("HOME_LABEL_CLICKTOUNLOCK"));
    return QString();
}

void GaugeView::mousePressEvent(QMouseEvent *event)
{
    // A click on the gauge goes no further.
    event->accept();
}

void GaugeView::drawRect(CGContext *context)
{
    const CGRect b(0, 0, width(), height());
    context->saveGState();
    const CGRect well(b.minX(), b.minY() + 28, b.width(), b.height() - 56);
    // The well depends on the size alone: drawn once per size and kept for every gauge.
    static QHash<QSize, QImage> wells; // main thread
    const QSize wellSize(int(well.width()), int(well.height()));
    auto found = wells.find(wellSize);
    if (found == wells.end()) {
        QImage image(wellSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        {
            // The context gives the painter its state back before the painter ends.
            CGContext wellContext(&painter, CGContext::Orientation::YUp, wellSize.height());
            static const struct {
                float grey;
                float oval;
            } kFills[] = {{240 / 255.0f, 9}, {77 / 255.0f, 8}, {0.6f, 7},   {177 / 255.0f, 6},
                          {190 / 255.0f, 6}, {198 / 255.0f, 6}, {0.8f, 6}};
            CGRect fill(0, 0, wellSize.width(), wellSize.height());
            for (const auto &step : kFills) {
                fillRoundedGrey(&wellContext, fill, step.oval, step.grey);
                fill = fill.insetBy(1);
            }
        }
        painter.end();
        found = wells.insert(wellSize, image);
    }
    context->drawImage(*found, CGPoint{well.minX(), well.minY()});
    if (_isLocked || _isNTFS) {
        const QString text = messageText();
        const CGRect area(well.minX() + 3, well.height() / 2 - 32, well.width() - 6, 143);
        context->drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text, helvetica(11, true),
                          kMessageColour);
        context->restoreGState();
        return;
    }
    drawBottomLabel(context);
    drawTopLabel(context);
    const double stack = _elementStackHght > 0 ? _elementStackHght + 4 : 0;
    if (stack > 0) {
        const CGRect frame(7, 35, 98, stack);
        fillRoundedGrey(context, frame, 9, 240 / 255.0f);
        fillRoundedGrey(context, frame.insetBy(1), 8, 77 / 255.0f);
    }
    context->restoreGState();
}

void GaugeView::drawTopLabel(CGContext *context)
{
    const QString text = topLabelText();
    const QFont font = helvetica(11, true);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text);
    context->drawText(CGRect((width() - w) / 2, 342, w + 2, metrics.height()),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text, font, kMessageColour);
}

void GaugeView::drawBottomLabel(CGContext *context)
{
    const QColor grey = hvui::HVStaticMethods::gray77Color();
    context->drawText(CGRect(0, -6, 112, 33), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, bottomLabelText(),
                      helvetica(11, false), CGColor(float(grey.redF()), float(grey.greenF()), float(grey.blueF()), 1));
}

} // namespace hvapp
