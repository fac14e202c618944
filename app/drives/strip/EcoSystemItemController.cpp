/*
 * Runs one drive's entry in the strip: an icon button, two name fields and a volume pop-up in one
 * view, tied to the gauges of that drive's volumes. loadInterface() has the registered builder
 * make the widgets and hand them over through connectOutlets(), prepareDestination() fills and
 * shows them, and setIdentifier() attaches a record and picks the visible gauges.
 * prepareDestination() has to come before the first setIdentifier(), which reads the pop-up's
 * titles and the saved mount points to make gauges. The gauges live in dictionaries kept per drive
 * in two shared registries, so items with the same drive key work on the same gauges.
 */
#include "app/drives/strip/EcoSystemItemController.h"

#include "app/drives/strip/EcoSystemItemView.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/core/Logger.h"
#include "platform/ui/InterfaceRegistry.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>

#include <stdexcept>

namespace hvapp {

namespace {

// Helvetica at a pixel size (the installed fonts give Nimbus Sans).
QFont helvetica(int pixels)
{
    QFont font(QStringLiteral("Helvetica"));
    // A pixel size does not change with the screen's resolution, so the text keeps fitting the
    // fixed 16-pixel fields.
    font.setPixelSize(pixels);
    return font;
}

QLabel *nameField(QWidget *parent, int y)
{
    auto *field = new QLabel(parent);
    field->setTextFormat(Qt::PlainText); // volume labels and drive names are outside text
    field->setAlignment(Qt::AlignCenter);
    field->setWordWrap(false);
    field->setFont(helvetica(12));
    field->setGeometry(0, y, EcoSystemItemController::kViewWidth, 16);
    return field;
}

// The interface "EcoSystemItem": the item view (160 × 140) with the icon button on top, the
// device and volume name fields under it and the small volume pop-up in the volume name's place
// (the strip shows one of the two).
void buildEcoSystemItemInterface(QObject *owner)
{
    // An owner of another class gets no widgets; loadInterface() then finds its outlets unset and
    // reports failure.
    auto *item = qobject_cast<EcoSystemItemController *>(owner);
    if (!item)
        return;
    // The view starts without a parent, so until the strip adopts it the item has to delete it.
    // The other widgets are its children and go with it.
    auto *view = new EcoSystemItemView;
    view->resize(EcoSystemItemController::kViewWidth, EcoSystemItemController::kViewHeight);
    auto *button = new hvui::GradButton(view);
    // Centred: (160 - 138) / 2 leaves 11 pixels on each side. The icon ends at 105, the device
    // name takes 106 to 121 and the volume name starts at 122.
    button->setGeometry((EcoSystemItemController::kViewWidth - 138) / 2, 0, 138, 105);
    QLabel *device = nameField(view, 106);
    QLabel *volume = nameField(view, 122);
    auto *popup = new QComboBox(view);
    // In the volume name's place, under the device name (whose descenders it must not cover).
    popup->setGeometry(10, 122, EcoSystemItemController::kViewWidth - 20, 18);
    item->connectOutlets(view, button, device, volume, popup);
}

// Static initialisation registers the builder, so items can load without an explicit
// registerInterface() call.
const bool kEcoSystemItemRegistered = [] {
    platform::ui::InterfaceRegistry::instance().registerInterface(EcoSystemItemController::interfaceName(),
                                                                  &buildEcoSystemItemInterface);
    return true;
}();

// The label keeps only the shortened text, so a long name cannot be read back from it. The font
// and width must be set before the call because the cut is measured with both.
void setPlainName(QLabel *field, const QString &text)
{
    // The cell does not wrap and truncates at the tail.
    field->setText(QFontMetrics(field->font()).elidedText(text, Qt::ElideRight, field->width()));
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText, hvui::HVStaticMethods::gray70Color());
    field->setPalette(palette);
    field->setAutoFillBackground(false);
    field->show();
}

// Records without a serial entry all share the key "bootDevice". An entry that is present but
// empty gives an empty key instead.
QString driveKeyOf(const DriveRecord &record)
{
    return record.contains(RecordKey::serial()) ? record.string(RecordKey::serial()) : QStringLiteral("bootDevice");
}

} // namespace

EcoSystemItemController::EcoSystemItemController(QObject *parent) : QObject(parent) {}

void EcoSystemItemController::registerInterface()
{
    platform::ui::InterfaceRegistry::instance().registerInterface(interfaceName(), &buildEcoSystemItemInterface);
}

// Returns null when the interface does not load. With a parent given, both the parent and the
// returned pointer own the item, so the caller must release or destroy it before the parent goes.
std::unique_ptr<EcoSystemItemController> EcoSystemItemController::create(QObject *parent)
{
    std::unique_ptr<EcoSystemItemController> item(new EcoSystemItemController(parent));
    if (!item->loadInterface())
        return nullptr;
    return item;
}

// Here the pop-up is still empty when the record is attached, so no gauges are made from titles;
// setIdentifier() makes just the pair for the record's own volume if the registries lack it.
EcoSystemItemController::EcoSystemItemController(DriveRecordPtr record, Side side, QObject *parent)
    : QObject(parent), _side(side)
{
    if (!loadInterface())
        throw std::runtime_error("EcoSystemItem.xib not loaded!");
    setIdentifier(std::move(record));
}

bool EcoSystemItemController::loadInterface()
{
    (void)kEcoSystemItemRegistered;
    if (!platform::ui::InterfaceRegistry::instance().load(interfaceName(), this) || !_view || !_button || !_deviceNameTF
        || !_volumeNameTF || !_popup) {
        KLOG_ERROR(QStringLiteral("EcoSystemItem.xib not loaded!"));
        // When the constructor above throws, the destructor does not run, so the half-built view
        // has to be deleted here.
        delete _view.data();
        return false;
    }
    // Widgets hidden explicitly stay hidden when their view is shown, so an item shows no empty
    // controls before prepareDestination().
    _button->hide();
    _deviceNameTF->hide();
    _volumeNameTF->hide();
    _popup->hide();
    return true;
}

void EcoSystemItemController::connectOutlets(EcoSystemItemView *view, hvui::GradButton *button, QLabel *deviceName,
                                             QLabel *volumeName, QComboBox *popup)
{
    _view = view;
    _button = button;
    _deviceNameTF = deviceName;
    _volumeNameTF = volumeName;
    _popup = popup;
    if (view)
        view->setDelegate(this);
}

EcoSystemItemController::~EcoSystemItemController()
{
    // A view the strip did not take goes with its item.
    if (_view && !_view->parent())
        delete _view.data();
}

EcoSystemItemView *EcoSystemItemController::ecoSystemItemView() const { return _view.data(); }

QWidget *EcoSystemItemController::view() const { return _view.data(); }

void EcoSystemItemController::prepareDestination(bool destination, const QImage &image, const QString &device,
                                                 const QString &volume, const QStringList &popupItems,
                                                 const QMap<QString, QString> &mountPoints)
{
    // Kept for setIdentifier(), which looks up each pop-up title here to give its destination
    // gauge a path.
    _popupMountPoints = mountPoints;
    _side = destination ? Side::Destination : Side::Source;

    hvui::HVStaticMethods::prepareButtonEco(_button, image);
    _button->setFScheme(27);
    _button->enableRolloverState(true);
    if (hvui::GradientButtonCell *cell = _button->cell()) {
        cell->setTarget(this);
        // The action is given by name, so this text must change together with the method
        // iconButtonClicked.
        cell->setAction(QByteArrayLiteral("iconButtonClicked"));
    }
    _button->show();

    setPlainName(_deviceNameTF, device);
    setPlainName(_volumeNameTF, volume); // a null text is the empty one

    // Without this, a second call would leave the earlier connection in place and one choice would
    // emit volumeChosen twice.
    _popup->disconnect(this);
    _popup->clear();
    _popup->setFont(helvetica(11));
    _popup->addItems(popupItems);
    // activated fires only on a user's choice, so filling the pop-up or setting its index from
    // code does not report a volume.
    connect(_popup, &QComboBox::activated, this, [this](int index) {
        emit volumeChosen(this, _popup->itemText(index));
    });
    _popup->show();
}

// A null record clears the identifier but leaves the dictionaries and visible gauges as they were.
// The dictionaries are bound by the first record and kept, so later records must belong to the
// same drive.
void EcoSystemItemController::setIdentifier(DriveRecordPtr record)
{
    _identifier.reset();
    if (!record)
        return;
    _identifier = std::move(record);
    const QString driveKey = driveKeyOf(*_identifier);
    GaugeRegistry &sources = GaugeRegistry::sharedDictOfSourceGaugeViews();
    GaugeRegistry &destinations = GaugeRegistry::sharedDictOfDestinationGaugeViews();

    if (!_dictOfSourceGauges) {
        QStringList titles;
        if (_popup)
            for (int i = 0; i < _popup->count(); ++i)
                titles.append(_popup->itemText(i));
        _dictOfSourceGauges = sources.dictionary(driveKey);
        // A dictionary already registered for the drive is used as it stands; the titles only fill
        // a new one.
        if (!_dictOfSourceGauges) {
            _dictOfSourceGauges = std::make_shared<GaugeDictionary>();
            for (const QString &title : titles) {
                auto gauge = GaugeRegistry::makeGauge(false);
                gauge->setVolumePath(QStringLiteral("/"));
                _dictOfSourceGauges->insert(title, std::move(gauge));
            }
            sources.setDictionary(driveKey, _dictOfSourceGauges);
        }
        _dictOfDestinationGauges = destinations.dictionary(driveKey);
        if (!_dictOfDestinationGauges) {
            _dictOfDestinationGauges = std::make_shared<GaugeDictionary>();
            for (const QString &title : titles) {
                auto gauge = GaugeRegistry::makeGauge(true);
                // The gauge's readers take the path as the volume's mount path.
                QString path = _popupMountPoints.value(title);
                // With no mount point listed, only the record's own volume can be resolved. For
                // titles Music and Photos, an empty map and a record for Photos at /media/p,
                // Photos gets /media/p and Music gets "unknown".
                if (path.isEmpty() && _identifier->contains(RecordKey::volume())
                    && _identifier->string(RecordKey::volume()) == title)
                    path = _identifier->string(RecordKey::mountpoint());
                gauge->setVolumePath(path.isEmpty() ? QStringLiteral("unknown") : path);
                _dictOfDestinationGauges->insert(title, std::move(gauge));
            }
            destinations.setDictionary(driveKey, _dictOfDestinationGauges);
        }
    }

    const bool hasVolume = _identifier->contains(RecordKey::volume());
    // A drive without a volume files its gauge under its serial: a record with serial HVSIM2 and
    // no volume uses HVSIM2 as both drive key and volume key.
    const QString volumeKey = hasVolume ? _identifier->string(RecordKey::volume()) : _identifier->string(RecordKey::serial());

    if (!sources.dictionary(driveKey)) {
        KLOG_ERROR(QStringLiteral("<EcoSystemController setIdentifier> error: dictOfSourceGauges does not exist in the shared list but should"));
    } else if (GaugeView *gauge = sources.gauge(driveKey, volumeKey)) {
        _visibleSourceGauge = gauge;
    } else {
        auto made = GaugeRegistry::makeGauge(false);
        made->setVolumePath(QStringLiteral("/"));
        // The plain pointer must be taken before the move on the next line empties made.
        _visibleSourceGauge = made.get();
        _dictOfSourceGauges->insert(volumeKey, std::move(made));
    }

    if (!destinations.dictionary(driveKey)) {
        KLOG_ERROR(QStringLiteral("<EcoSystemController setIdentifier> error: dictOfDestinationGauges does not exist in the shared list but should"));
    } else if (GaugeView *gauge = destinations.gauge(driveKey, volumeKey)) {
        _visibleDestinationGauge = gauge;
    } else {
        auto made = GaugeRegistry::makeGauge(true);
        // The gauge's readers take the path as the volume's mount path.
        const QString mountPoint = _identifier->string(RecordKey::mountpoint());
        made->setVolumePath(hasVolume && !mountPoint.isEmpty() ? mountPoint : QStringLiteral("unknown"));
        _visibleDestinationGauge = made.get();
        _dictOfDestinationGauges->insert(volumeKey, std::move(made));
    }
}

// Other items of the same drive share these gauges, so theirs are hidden too unless listed in
// keep. An empty list hides them all, and an item that never had a record does nothing.
void EcoSystemItemController::hideGauges(const QList<const GaugeView *> &keep)
{
    for (const GaugeDictionaryPtr &dictionary : {_dictOfSourceGauges, _dictOfDestinationGauges})
        if (dictionary)
            for (GaugeView *gauge : dictionary->gauges())
                if (!keep.contains(gauge))
                    gauge->hide();
}

void EcoSystemItemController::setUILocationIDOfAllGauges(int locationId)
{
    for (const GaugeDictionaryPtr &dictionary : {_dictOfSourceGauges, _dictOfDestinationGauges})
        if (dictionary)
            for (GaugeView *gauge : dictionary->gauges())
                gauge->setUILocationID(locationId);
}

// Finds the gauge's title in one dictionary and returns the gauge under the same title in the
// other, so the source gauge of Photos gives the destination gauge of Photos and the reverse. The
// result is null for a gauge in neither dictionary or without a counterpart.
GaugeView *EcoSystemItemController::findAssociatedGaugeView(const GaugeView *gauge) const
{
    if (!gauge)
        return nullptr;
    if (_dictOfSourceGauges)
        if (const auto key = _dictOfSourceGauges->keyOf(gauge))
            return _dictOfDestinationGauges ? _dictOfDestinationGauges->gauge(*key) : nullptr;
    if (_dictOfDestinationGauges)
        if (const auto key = _dictOfDestinationGauges->keyOf(gauge))
            return _dictOfSourceGauges ? _dictOfSourceGauges->gauge(*key) : nullptr;
    return nullptr;
}

// Compares as case-sensitive text, not as numbers: HVSIM10 sorts before HVSIM2. A missing record
// or serial counts as empty, so it sorts first and equals another missing one.
int EcoSystemItemController::compareBySerialNumber(const EcoSystemItemController &other) const
{
    const QString mine = _identifier ? _identifier->string(RecordKey::serial()) : QString();
    const QString theirs = other._identifier ? other._identifier->string(RecordKey::serial()) : QString();
    return QString::compare(mine, theirs);
}

void EcoSystemItemController::iconButtonClicked(QObject *sender)
{
    auto *button = qobject_cast<hvui::GradButton *>(sender);
    // A sender that is not a GradButton, null included, is replaced by the item's own button.
    emit iconClicked(button ? button : _button);
}

} // namespace hvapp
