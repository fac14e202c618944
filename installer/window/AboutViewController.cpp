/*
 * Builds a 360 by 240 About window entirely in code and keeps it for repeated use. The constructor
 * makes the frameless window, fills it with the background view and places the labels, link
 * buttons and window buttons on that view at fixed coordinates, with texts from the main bundle.
 * Nothing is visible until showWindow is called. Closing hides the window without deleting it, and
 * the destructor deletes it together with the child widgets.
 */
#include "installer/window/AboutViewController.h"

#include "installer/window/FramelessBackgroundView.h"
#include "installer/window/HVWindowButtonsControl.h"
#include "platform/ui/MainBundle.h"
#include "uikit/HVFramelessWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace installer {

namespace {

QString text(const char *key)
{
    return platform::ui::MainBundle::localizedString(QString::fromLatin1(key));
}

// A borderless link button: its one text underlined, in the colour, aligned as asked.
QPushButton *linkButton(QWidget *parent, const QString &title, const QColor &colour, Qt::Alignment alignment)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setUnderline(true);
    button->setFont(font);
    // The alignment is reduced to two cases: with the AlignRight bit the text goes right, and
    // anything else, centred included, goes left.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; text-align: %2; padding: 0; }")
                              .arg(colour.name(), alignment & Qt::AlignRight ? QStringLiteral("right") : QStringLiteral("left")));
    return button;
}

} // namespace

AboutViewController::AboutViewController(QObject *parent) : BaseWindowController(parent)
{
    _window = new hvui::HVFramelessWindow(QRect(0, 0, 360, 240));
    // With this off, a close only hides the window, so a later showWindow can bring back the same
    // object.
    _window->setAttribute(Qt::WA_DeleteOnClose, false);
    setFFramelessWindow(_window);
    _aboutView = new AboutView(_window);
    auto *layout = new QVBoxLayout(_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_aboutView);
    new HVWindowButtonsControl(QRect(8, 6, 64, 21), _aboutView);

    auto *name = new QLabel(_aboutView);
    // Plain text keeps Qt from reading a bundle string that looks like markup as rich text.
    name->setTextFormat(Qt::PlainText);
    name->setText(platform::ui::MainBundle::infoString(QStringLiteral("CFBundleName")));
    name->setAlignment(Qt::AlignCenter);
    QFont bold = name->font();
    bold.setBold(true);
    
    name->setFont(bold);
    // Centred in the window, 76 + 208 + 76 = 360, and clear of the window buttons, which end at 8
    // + 64 = 72.
    name->setGeometry(76, 8, 208, 24);
    QPalette namePalette = name->palette();
    namePalette.setColor(QPalette::WindowText, Qt::white);
    name->setPalette(namePalette);
    auto *version = new QLabel(_aboutView);
    version->setTextFormat(Qt::PlainText);
    version->setText(platform::ui::MainBundle::infoString(QStringLiteral("CFBundleShortVersionString")));
    version->setAlignment(Qt::AlignCenter);
    version->setGeometry(20, 54, 320, 20);
    auto *copyright = new QLabel(_aboutView);
    copyright->setTextFormat(Qt::PlainText);
    copyright->setText(text("ABOUT_LABEL_COPYRIGHT"));
    copyright->setAlignment(Qt::AlignCenter);
    copyright->setWordWrap(true);
    copyright->setGeometry(20, 100, 320, 40);

    _licence = linkButton(_aboutView, text("INFO_HYPERLINK_ABOUT"), shared70GrayTextColor(), Qt::AlignRight);
    // The two links face each other across the middle: this one ends at 20 + 150 = 170 and the
    // other starts at 190.
    _licence->setGeometry(20, 160, 150, 20);
    _privacy = linkButton(_aboutView, text("INFO_HYPERLINK_SUPPORT"), sharedBlueTextColor(), Qt::AlignLeft);
    _privacy->setGeometry(190, 160, 150, 20);
    connect(_licence, &QPushButton::clicked, this, &AboutViewController::doLicenseAgreement);
    connect(_privacy, &QPushButton::clicked, this, &AboutViewController::doPrivacyPolicy);
}

AboutViewController::~AboutViewController()
{
    // The QPointer turns null if the window has already been deleted elsewhere, and deleting null
    // does nothing.
    delete _window.data();
}

void AboutViewController::showWindow()
{
    _window->show();
    // Showing a window that is already visible does not bring it forward, so it is raised and
    // activated as well.
    _window->raise();
    _window->activateWindow();
}

} // namespace installer
