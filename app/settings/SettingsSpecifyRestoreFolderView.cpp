#include "app/settings/SettingsSpecifyRestoreFolderView.h"

#include "app/settings/ClickableTextField.h"
#include "app/settings/SoftwareSettingsPages.h"

#include "platform/ui/MainBundle.h"

namespace hvapp {

QString SettingsSpecifyRestoreFolderView::labelText()
{
    using platform::ui::MainBundle;
    return MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_CURRENTRETRIEVEFOLDER")) + u'\n' +
           SoftwareSettingsPages::expandedRestoreFolder() + QStringLiteral("\n\n") +
           MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_CHANGEFOLDER"));
}

void SettingsSpecifyRestoreFolderView::paintEvent(QPaintEvent *)
{
    // QLabel repaints only when the text changed, so this settles after one pass.
    if (_label)
        _label->setText(labelText());
}

} // namespace hvapp
