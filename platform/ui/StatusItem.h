#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace platform::ui {

// One item in the session's status area (the tray): an image and a menu. Main thread.
class StatusItem {
public:
    // The status area's thickness: the tray's icon size.
    static constexpr int kThickness = 22;

    virtual ~StatusItem();
    // Shows the item with that image and menu (the caller keeps the menu alive while shown).
    virtual void show(const QImage &image, QMenu *menu) = 0;
    virtual bool isShown() const = 0;
};

// A QSystemTrayIcon: a StatusNotifierItem with its menu on the session bus when the session has a
// watcher, the X tray otherwise. Needs a QApplication.
class SystemTrayStatusItem final : public StatusItem {
public:
    SystemTrayStatusItem();
    ~SystemTrayStatusItem() override;
    void show(const QImage &image, QMenu *menu) override;
    bool isShown() const override;

private:
    std::unique_ptr<QSystemTrayIcon> _icon;
};

// Keeps what it was given, for tests.
class RecordingStatusItem final : public StatusItem {
public:
    void show(const QImage &image, QMenu *menu) override
    {
        _image = image;
        _menu = menu;
        _shown = true;
        ++_shows;
    }
    bool isShown() const override { return _shown; }
    QImage image() const { return _image; }
    QMenu *menu() const { return _menu; }
    int shows() const { return _shows; }

private:
    QImage _image;
    QMenu *_menu = nullptr;
    bool _shown = false;
    int _shows = 0;
};

} // namespace platform::ui
