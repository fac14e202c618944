#pragma once

#include <QString>

// The application's own rows of the layout are in neither component archive: the running
// application stages them itself, as its user, into the staging tree "Application" (the install
// pairs of Side::Application): a copy of its bundle and of its privileged file tool. Staged even
// when it runs from its installed place, so the first run's removals never take away the bundle it
// installs from. Any thread.
namespace installer {

// Copies bundleFolder to "<staging>/Application/HV Kestrove.app" and the tool to
// "<staging>/Application/brannock", keeping the execute bits; links and special files are left out
// (the tool refuses them) and logged. False, with what was staged removed again, when either copy
// failed or bundleFolder is no folder.
bool stageApplication(const QString &staging, const QString &bundleFolder, const QString &toolSource);

// The bundle the application runs from, found from its Resources folder
// ("<bundle>/Contents/Resources"); empty when that folder is not in a bundle.
QString bundleOfResources(const QString &resourcesFolder);

} // namespace installer
