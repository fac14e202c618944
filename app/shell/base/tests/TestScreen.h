/*
 * Gives the tests a real controller with real widgets behind its outlets, without the
 * application's own window descriptions. The first construction registers a builder under one
 * name, and each construction then loads that name with itself as owner. The builder makes the
 * widgets, stores them in that owner's outlets and hands it the window last, so a test can use the
 * elements as soon as the constructor returns.
 */
#pragma once

#include "app/shell/base/BaseWindowController.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/YUpGeometry.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

// A small screen of the tests: its window description "BaseTestScreen" (registered once) builds a
// 1000 x 600 window with the guidance line, the three progress pairs and the last-updated line,
// and connects them to the screen's outlets.
class TestScreen final : public hvapp::BaseWindowController {
public:
    TestScreen()
    {
        // A function-local static is initialised once per process, so the many screens a test
        // makes share one registration. The builder captures nothing and reaches its screen
        // through the owner argument.
        static const bool registered = [] {
            platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("BaseTestScreen"), [](QObject *owner) {
                // The cast is unchecked: this name may only be loaded with a TestScreen as owner.
                auto *screen = static_cast<TestScreen *>(owner);
                auto *window = new QWidget;
                window->resize(1000, 600);
                const auto label = [window](const platform::ui::CGRect &frame) {
                    auto *field = new QLabel(window);
                    platform::ui::YUpGeometry::setFrame(field, frame);
                    // An explicit hide keeps a child hidden when its window is shown; without it
                    // the tests would find each element visible from the start.
                    field->hide();
                    return field;
                };
                const auto bar = [window](const platform::ui::CGRect &frame) {
                    auto *indicator = new QProgressBar(window);
                    platform::ui::YUpGeometry::setFrame(indicator, frame);
                    indicator->hide();
                    return indicator;
                };
                screen->_guidanceText = label({40, 540, 500, 22});
                screen->_progTextHome = label({17, 100, 300, 17});
                screen->_progTextBackup = label({17, 80, 300, 17});
                screen->_progTextRestore = label({17, 60, 300, 17});
                screen->_lastViewUpdate = label({600, 20, 300, 14});
                screen->_progBarHome = bar({330, 100, 200, 12});
                screen->_progBarBackup = bar({330, 80, 200, 12});
                screen->_progBarRestore = bar({330, 60, 200, 12});
                screen->setWindow(window);
            });
            return true;
        }();
        (void)registered;
        platform::ui::InterfaceRegistry::instance().load(QStringLiteral("BaseTestScreen"), this);
    }
};
