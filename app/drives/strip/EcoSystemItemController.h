#pragma once

#include "app/drives/strip/DriveRecord.h"
#include "app/drives/strip/GaugeRegistry.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QComboBox;
class QLabel;

namespace hvui {
class GradButton;
}

namespace hvapp {

class EcoSystemItemView;
class GaugeView;

// One icon of the drive strip: the source (this computer) or one destination drive shown with one
// of its volumes. It holds the drive record it stands for (the identifier), the controls of the
// interface "EcoSystemItem" (its item view, the icon button, the two name fields and the volume
// pop-up) and the drive's gauge dictionaries, shared with the process-wide registries so that
// every item made for one drive finds the same gauges. A click on the icon goes out as
// iconClicked() and a pop-up choice as volumeChosen(); the inventory connects them. The item owns
// its view unless the strip took it. Main thread only.
class EcoSystemItemController : public QObject {
    Q_OBJECT
public:
    enum class Side { Source, Destination };

    // The interface's name in platform/ui's InterfaceRegistry; built in code and registered by
    // this class.
    static QString interfaceName() { return QStringLiteral("EcoSystemItem"); }
    // Registers the interface's builder again (it is registered at start-up).
    static void registerInterface();
    // The item view's size as the interface lays it out.
    static constexpr int kViewWidth = 160;
    static constexpr int kViewHeight = 140;

    // Loads the interface with the item as owner and hides its four controls. When the interface
    // cannot be loaded, logs "EcoSystemItem.xib not loaded!" and answers null.
    static std::unique_ptr<EcoSystemItemController> create(QObject *parent = nullptr);
    // An item made as create() does, then given its side and its record (setIdentifier). Throws
    // std::runtime_error when the interface cannot be loaded.
    EcoSystemItemController(DriveRecordPtr record, Side side, QObject *parent = nullptr);
    ~EcoSystemItemController() override;

    // Prepares and shows the controls: the icon, the two names (plain text) and the pop-up's
    // titles. A null volume name counts as the empty text. `mountPoints` gives the "mountpoint" of
    // the drive's record whose "volume" is a title: the path of that title's destination gauge
    // ("unknown" for a title without one).
    void prepareDestination(bool destination, const QImage &image, const QString &device, const QString &volume,
                            const QStringList &popupItems, const QMap<QString, QString> &mountPoints = {});

    DriveRecordPtr identifier() const { return _identifier; }
    // Sets the record and finds or makes its gauges (the first record also files one gauge pair
    // per pop-up title). A null record leaves the item without one.
    void setIdentifier(DriveRecordPtr record);
    Side side() const { return _side; }

    EcoSystemItemView *ecoSystemItemView() const;
    QWidget *view() const;
    hvui::GradButton *deviceImageButton() const { return _button; }
    hvui::GradButton *fEcoItemButton() const { return _button; }
    QLabel *deviceNameTF() const { return _deviceNameTF; }
    QLabel *volumeNameTF() const { return _volumeNameTF; }
    QComboBox *popupVolumeButton() const { return _popup; }

    GaugeDictionaryPtr dictOfSourceGauges() const { return _dictOfSourceGauges; }
    GaugeDictionaryPtr dictOfDestinationGauges() const { return _dictOfDestinationGauges; }
    void setDictOfSourceGauges(GaugeDictionaryPtr dictionary) { _dictOfSourceGauges = std::move(dictionary); }
    void setDictOfDestinationGauges(GaugeDictionaryPtr dictionary) { _dictOfDestinationGauges = std::move(dictionary); }
    GaugeView *visibleSourceGauge() const { return _visibleSourceGauge; }
    GaugeView *visibleDestinationGauge() const { return _visibleDestinationGauge; }
    void setVisibleSourceGauge(GaugeView *gauge) { _visibleSourceGauge = gauge; }
    void setVisibleDestinationGauge(GaugeView *gauge) { _visibleDestinationGauge = gauge; }

    // Hides every gauge of the source dictionary, then of the destination dictionary, but those in
    // keep (a strip that shows them again at once would otherwise paint for ever).
    void hideGauges(const QList<const GaugeView *> &keep = {});
    // Gives every gauge of both dictionaries, source first, the interface location id.
    void setUILocationIDOfAllGauges(int locationId);
    // The partner of one of this item's gauges (same volume key, other dictionary); null when the
    // gauge is not one of this item's.
    GaugeView *findAssociatedGaugeView(const GaugeView *gauge) const;
    // Orders by the records' "deviceSerialNumber" text: negative, 0 or positive.
    int compareBySerialNumber(const EcoSystemItemController &other) const;

    // The icon button's action.
    Q_INVOKABLE void iconButtonClicked(QObject *sender);

    // The interface's builder connects these.
    void connectOutlets(EcoSystemItemView *view, hvui::GradButton *button, QLabel *deviceName, QLabel *volumeName,
                        QComboBox *popup);

signals:
    void iconClicked(hvui::GradButton *button);
    // A destination item's pop-up choice (the inventory re-targets the item) or the source's.
    void volumeChosen(hvapp::EcoSystemItemController *item, const QString &title);

private:
    explicit EcoSystemItemController(QObject *parent);
    bool loadInterface();

    Side _side = Side::Destination;
    QPointer<EcoSystemItemView> _view;
    hvui::GradButton *_button = nullptr; // children of _view
    QLabel *_deviceNameTF = nullptr;
    QLabel *_volumeNameTF = nullptr;
    QComboBox *_popup = nullptr;
    QMap<QString, QString> _popupMountPoints;
    DriveRecordPtr _identifier;
    GaugeDictionaryPtr _dictOfSourceGauges;
    GaugeDictionaryPtr _dictOfDestinationGauges;
    GaugeView *_visibleSourceGauge = nullptr;      // owned by the dictionaries
    GaugeView *_visibleDestinationGauge = nullptr; // owned by the dictionaries
};

} // namespace hvapp
