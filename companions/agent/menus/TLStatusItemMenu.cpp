/*
 * Builds menus from title tables and routes the chosen entry to one callback. An entry's tag is
 * its table position, so the order of the titles and the StatusItemTag values must change
 * together.
 */
#include "companions/agent/menus/TLStatusItemMenu.h"

#include "platform/ui/MainBundle.h"

#include <QAction>
#include <QMenu>

#include <initializer_list>

namespace tlagent {

QString localized(const QString &english)
{
    const QString text = platform::ui::MainBundle::localizedString(english);
    return text.isEmpty() ? english : text;
}

QAction *itemWithTag(const QMenu &menu, int tag)
{
    // Separators are skipped explicitly, or a search for -1 would return one.
    for (QAction *action : menu.actions())
        if (!action->isSeparator() && tagOf(*action) == tag)
            return action;
    return nullptr;
}

int tagOf(const QAction &action)
{
    // A separator's data is unset and would read as 0, the tag of the first entry.
    return action.isSeparator() ? -1 : action.data().toInt();
}

namespace {

QMenu *buildMenu(QObject *parent, std::initializer_list<const char *> titles, const MenuAction &action)
{
    auto *menu = new QMenu();
    // The parent is a plain QObject and cannot own a widget, so the menu's deletion is tied to its
    // destroyed signal. Without a parent the caller has to delete the menu.
    if (parent)
        QObject::connect(parent, &QObject::destroyed, menu, &QObject::deleteLater);
    int position = 0;
    for (const char *title : titles) {
        const QString english = QString::fromLatin1(title);
        if (english == QLatin1StringView("-")) {
            menu->addSeparator();
        } else {
            QAction *item = menu->addAction(localized(english));
            item->setData(position);
            // Qt flips a checkable entry before it emits triggered, so the callback sees the new
            // state.
            QObject::connect(item, &QAction::triggered, menu, [item, action] {
                if (action)
                    action(item);
            });
        }
        // Separators count too: "Restore Files" is 1, the separator 2 and "Disable Notifications"
        // 3.
        ++position;
    }
    return menu;
}

} // namespace
} // namespace tlagent

QMenu *TLStatusItemMenu::statusItemMenu(QObject *parent, tlagent::MenuAction action)
{
    QMenu *menu = tlagent::buildMenu(parent,
                                     {"Start Background Service", "Restore Files", "-", "Disable Notifications",
                                      "Auto Delete", "Pause All Backups", "-", "Open Tolvane Backup"},
                                     action);
    tlagent::itemWithTag(*menu, tlagent::kTagAutoDelete)->setCheckable(true);
    return menu;
}

QMenu *TLDesktopNoticeAlertsMenu::noticeMenu(QObject *parent, tlagent::MenuAction action)
{
    return tlagent::buildMenu(parent,
                              {"A file fails to be backed up", "A file fails to be restored", "Safeguarding files",
                               "A file was restored"},
                              action);
}
