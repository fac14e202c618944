#pragma once

#include "plugins/setup/common/TLPanelController.h"

#include <QString>

class QCheckBox;
class QLineEdit;

// The base controller of both local-disk panels (external and internal drive): a folder chosen
// through a folder chooser, the mount point of its volume, the versions and secure settings, and
// the checks that the folder exists, lies on the right kind of disk and can be written and read
// (the probe file ".TolvaneTmp"). The panels' own classes pick the kind, the role and the checks.
// Main thread only; the probe runs on a worker while the window keeps painting.
class TLLocalDiskController : public TLPanelController {
    Q_OBJECT
public:
    enum class Disk { External, Internal };
    enum class Role { Add, Change, Reattach };

    QVariantMap deviceSettings() const override;
    void setDeviceSettings(const QVariantMap &settings) override;
    bool validateSettings() override;

    // The probe: ".TolvaneTmp" in folder opened for writing (created, truncated, 0700, never
    // through a link), closed, opened for reading, closed, then removed while the name is still
    // that file. false after the write or read alert.
    bool checkReadableWritable(const QString &folder);

    // The chooser's end: on code 1 the folder field takes path and the mount point follows it.
    void openPanelDidEnd(int returnCode, const QString &path);

    QString mountPath() const { return _mountPath; }

public slots:
    // The choose buttons of the Add, Change and Reattach views: a window-modal folder chooser.
    void onBackupFilesTo();
    void onChange();
    void onReattachFrom();

protected:
    TLLocalDiskController(const TLPanelBundle &bundle, Disk disk, Role role);
    void connectOutlets(QWidget *view) override;
    // The internal drive's default folder: "Tolvane Backups" in the home folder, made when missing.
    Q_INVOKABLE void awakeFromNib();

private:
    bool checkBase();
    bool checkExistenceAndDisk(bool allowDiskImage);
    bool runsFullChecks() const;
    void openChooser();

    const Disk _disk;
    const Role _role;
    QLineEdit *_destinationFolder = nullptr;
    QCheckBox *_keepUpVersions = nullptr;
    QLineEdit *_numberOfVersions = nullptr;
    QCheckBox *_isSecure = nullptr;
    QString _mountPath;
    QString _deviceGUID;
};
