#pragma once

#include "platform/ui/StatusItem.h"

#include <QImage>

#include <functional>
#include <memory>

class QMenu;

// Owns the agent's one status item. Items come from a factory (the tray's by default; tests give
// a recording one). Main thread.
class TLStatusItemController {
public:
    using Factory = std::function<std::unique_ptr<platform::ui::StatusItem>()>;

    static TLStatusItemController &sharedInstance();
    void setFactory(Factory factory) { _factory = std::move(factory); }

    // Shows the item with the image sized for the status area and the menu; nothing when one is
    // shown already (not even a new image).
    void setUpStatusItemWithImage(const QImage &image, QMenu *menu);
    // Removes the item; nothing when none is shown.
    void destroyStatusItem();
    platform::ui::StatusItem *statusItem() const { return _statusItem.get(); }

    // The image drawn at 18 x 18 in the middle of a square of the status area's thickness.
    static QImage resizeImageForStatusItem(const QImage &image);

private:
    TLStatusItemController();
    Factory _factory;
    std::unique_ptr<platform::ui::StatusItem> _statusItem;
};
