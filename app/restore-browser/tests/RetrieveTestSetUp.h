#pragma once

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/restore-browser/items/HVFileSystemItem.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/Paths.h"

namespace retrievetests {

// The application's side of a retrieve test against the daemon: the bundle's texts in English, no
// name filter, the defaults kept in `defaultsFile` and registered, the category filter tables
// made afresh.
inline void prepareApplicationSide(const QString &defaultsFile)
{
    platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
    hvapp::HVFileSystemItem::setFilter(QString());
    platform::ui::UserDefaults::standard().setStorePath(defaultsFile);
    hvapp::BWCCat_Tolvane::registerUserDefaults();
    hvapp::BWCCat_Tolvane::sharedInclusions().clear();
    hvapp::BWCCat_Tolvane::sharedExclusions().clear();
    hvapp::BWCCat_Tolvane::fillStartupFilterTables();
}

} // namespace retrievetests
