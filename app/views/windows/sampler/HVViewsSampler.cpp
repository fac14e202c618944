// A developer tool: opens the button catalogue and the views sample for checking the artwork.
// Built beside the views, never installed.
#include "app/views/windows/BoilerplateButtons.h"
#include "app/views/windows/BoilerplateViews.h"

#include "platform/ui/MainBundle.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    // The application's string table of the build tree: <build>/app, this program's parent folder.
    const QString bundle = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    platform::ui::MainBundle::setFolder(bundle);
    auto buttons = hvapp::BoilerplateButtons::create();
    auto views = hvapp::BoilerplateViews::create();
    if (!buttons || !views) {
        std::fprintf(stderr, "HVViewsSampler: the sample windows could not be loaded\n");
        return 1;
    }
    return application.exec();
}
