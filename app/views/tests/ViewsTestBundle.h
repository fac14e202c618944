#pragma once

#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"

namespace views_tests {

// The application's string table of this build (<build>/app/Resources), in English.
inline void useApplicationBundle()
{
    testsupport::ensureWidgetApplication();
    platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
}

} // namespace views_tests
