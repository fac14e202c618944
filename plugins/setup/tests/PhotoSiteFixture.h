#pragma once

#include "engine/destinations/photosharing/tests/PhotoSiteServer.h"
#include "testsupport/TempDirTest.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include <sys/types.h>

namespace setuptest {

// A test of the photo-site panels: the display, the local photo-site server, the photo-site
// settings file pointing at it (root's, 0644, in the test's system settings folder) and the
// engine's settings with the landing host "landing.example".
class PhotoSiteFixture : public testsupport::TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The settings file's mode.
    void setSettingsMode(mode_t mode) const;

    std::unique_ptr<PhotoSiteServer> server;
};

// The window as the screen shows it, saved as "<build>/test-images/setup-<name>.png"; the path.
QString screenshotOf(QWidget *window, const QString &name);

} // namespace setuptest

// Addresses handed to the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Watches, while it lives, for a modal window of that object name and hands it, once shown, to
// the handler, which must end it.
class ModalWatch : public QObject {
    Q_OBJECT
public:
    ModalWatch(const QString &objectName, std::function<void(QWidget *)> handler);
    bool seen() const { return _seen; }

private:
    QString _objectName;
    std::function<void(QWidget *)> _handler;
    QTimer _timer;
    bool _seen = false;
};
