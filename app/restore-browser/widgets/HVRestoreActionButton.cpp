/*
 * Titles and styles a retrieve button by its tag; the constructor only stores the tag, so look and
 * title come with awakeFromNib, which has to be called separately.
 */
#include "app/restore-browser/widgets/HVRestoreActionButton.h"

#include "platform/ui/MainBundle.h"
#include "uikit/HVStaticMethods.h"

namespace hvapp {

HVRestoreActionButton::HVRestoreActionButton(int tag, QWidget *parent) : GradButton(parent)
{
    setTag(tag);
}

HVRestoreActionButton::~HVRestoreActionButton() = default;

void HVRestoreActionButton::awakeFromNib()
{
    hvui::HVStaticMethods::prepareButton(this);
    QString title = QStringLiteral("?");
    if (tag() == 0)
        title = platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_BUTTON_CANCELRETRIEVING"));
    else if (tag() == 1)
        title = platform::ui::MainBundle::localizedString(QStringLiteral("RETRIEVE_BUTTON_STARTRETRIEVING"));
    // The title goes to the widget's text and also to the cell when there is one; title() reads
    // the cell first, so the two have to stay alike.
    setText(title);
    if (cell())
        cell()->setTitle(title);
    enableRolloverState(true);
    if (cell()) {
        cell()->setFShadowFlag(true);
        cell()->setFScheme(3);
    }
    update();
}

QString HVRestoreActionButton::title() const
{
    return cell() ? cell()->title() : text();
}

} // namespace hvapp
