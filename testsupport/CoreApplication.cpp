#include "testsupport/CoreApplication.h"

#include <QCoreApplication>

namespace testsupport {

QCoreApplication *coreApplication()
{
    if (QCoreApplication *existing = QCoreApplication::instance())
        return existing;
    static int argc = 1;
    static char name[] = "kestrove_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *application = new QCoreApplication(argc, argv);
    return application;
}

} // namespace testsupport
