#pragma once

#include "platform/ui/CGGeometry.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>

namespace hvui {
class GradButton;
}

namespace hvapp {

// The main window's background panel: a rounded panel with one raised tab carrying the selected
// screen's title, the window's fixed dividers, an optional rule between two settings halves and an
// optional highlight behind the category table. It also places the four tab buttons along its top
// edge: the other screens' buttons in a row beside the raised tab, the selected one out of view.
// Drawn y-up. Main thread only.
class TabView : public QWidget {
    Q_OBJECT
public:
    enum Tab { kHomeTab = 0, kBackupTab = 1, kRetrieveTab = 2, kSettingsTab = 3 };

    explicit TabView(QWidget *parent = nullptr);
    ~TabView() override;

    // Selecting a tab places the buttons but does not redisplay the view.
    int fSelectedTab() const { return _selectedTab; }
    void setFSelectedTab(int tab);
    QString fTabTitle() const { return _tabTitle; }
    void setFTabTitle(const QString &title) { _tabTitle = title; }
    // The owner's tab label frame (y-up): its y and width place the title. Redisplays the view.
    platform::ui::CGRect fTabRect() const { return _tabRect; }
    void setFTabRect(const platform::ui::CGRect &rect);
    bool drawVerticalRule() const { return _drawVerticalRule; }
    void setDrawVerticalRule(bool flag) { _drawVerticalRule = flag; }
    bool drawGroupingHighlight() const { return _drawGroupingHighlight; }
    void setDrawGroupingHighlight(bool flag) { _drawGroupingHighlight = flag; }

    // The tab buttons of screens 0 to 3, owned by the window's widget tree; placed at once.
    void setTabButton(int tab, hvui::GradButton *button);
    hvui::GradButton *tabButton(int tab) const;

    // The raised tab's offset from the panel body's left edge, and a tab button's frame in this
    // view's y-up coordinates, for the selected tab given.
    static double raisedTabOffset(int selectedTab);
    static platform::ui::CGRect tabButtonFrame(int button, int selectedTab, double viewHeight);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Moves the buttons where the selected tab puts them. Never called from painting: moving child
    // widgets while painting re-enters Qt's painting.
    void placeTabButtons();

    bool _drawVerticalRule = false;
    bool _drawGroupingHighlight = false;
    int _selectedTab = 0;
    QString _tabTitle;
    platform::ui::CGRect _tabRect;
    std::array<QPointer<hvui::GradButton>, 4> _buttons;
};

} // namespace hvapp
