#pragma once

#include <QString>

#include <functional>

class QAction;
class QMenu;

// The agent's status-item menu and the alert-choice menu, built from fixed tables. Each entry is a
// QAction whose data is its tag (its position in the table); separators carry no tag. Titles are
// looked up in the bundle's string table with the English title as key; an untranslated key shows
// as itself. Choosing an entry calls `action` with it. Main thread.
namespace tlagent {

enum StatusItemTag : int {
    kTagStartStopService = 0,
    kTagRestoreFiles = 1,
    kTagNotices = 3,
    kTagAutoDelete = 4,
    kTagPauseAll = 5,
    kTagOpenClient = 7,
};

using MenuAction = std::function<void(QAction *)>;

// The translated text of an English key, the key itself when the table has none.
QString localized(const QString &english);

// The entry tagged `tag`, or null. A separator is never found.
QAction *itemWithTag(const QMenu &menu, int tag);
// The tag of an entry, -1 for a separator.
int tagOf(const QAction &action);

} // namespace tlagent

class TLStatusItemMenu {
public:
    static QMenu *statusItemMenu(QObject *parent, tlagent::MenuAction action);
};

class TLDesktopNoticeAlertsMenu {
public:
    static QMenu *noticeMenu(QObject *parent, tlagent::MenuAction action);
};
