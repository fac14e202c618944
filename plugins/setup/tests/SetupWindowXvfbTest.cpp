// The set-up window as a person sees and uses it: the four add views typed into and confirmed
// with the mouse, an alert on its window, each kept as a screenshot.
#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "engine/model/support/TLBundleSettings.h"
#include "testsupport/ImageExpectations.h"

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using setuptest::Kind;
using Sequence = TLDeviceSetupWindow::Sequence;

namespace {

// Every label and button shows its whole text: its size is at least what its text needs.
void expectNothingClipped(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap())
            continue;
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << qPrintable(label->text());
    }
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->isVisible())
            EXPECT_GE(button->width(), button->sizeHint().width() - 2) << qPrintable(button->text());
    }
    // Fields do not overlap one another.
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *a : widgets) {
        for (QWidget *b : widgets) {
            if (a >= b || !a->isVisible() || !b->isVisible() || a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            if (a->parentWidget() != b->parentWidget() || qobject_cast<QMessageBox *>(a) || qobject_cast<QMessageBox *>(b))
                continue;
            EXPECT_FALSE(a->geometry().intersects(b->geometry())) << qPrintable(a->objectName() + u" / "_s + b->objectName());
        }
    }
}

} // namespace

TEST(SetupWindowXvfbTest, TheFourAddViewsAreFilledWithTheKeyboardAndConfirmedWithTheMouse)
{
    if (!setuptest::hasDisplay())
        GTEST_SKIP() << "no X server";
    const QString folder = QDir::homePath() + u"/Tolvane Backups"_s;
    struct Case { Kind kind; QList<std::pair<const char *, QString>> typed; QString title; QVariantMap fresh; };
    // Controllers are kept and reused: the window is given the values of a fresh add view.
    const QVariantMap versions{{u"keepUpVersions"_s, 1}, {u"numberOfVersions"_s, 2}, {u"isSecure"_s, 0}};
    const auto with = [&](const QVariantMap &more) {
        QVariantMap all = versions;
        all.insert(more);
        return all;
    };
    const Case cases[] = {
        {Kind::External, {{"folderField", u"/media/ann/Drive <b>Backups</b>"_s}}, u"External Drive"_s, versions},
        {Kind::Internal, {}, u"Internal Drive"_s, with({{u"destinationDirectory"_s, folder}})},
        {Kind::Ftp, {{"hostField", u"127.0.0.1:1"_s}, {"userNameField", u"ann"_s}, {"passwordField", u"s3cret"_s}}, u"FTP Server"_s,
         with({{u"destinationDirectory"_s, u"Tolvane Backups"_s}})},
        {Kind::Online, {{"userNameField", u"ann"_s}, {"passwordField", u"s3cret"_s}}, u"Online Disk"_s,
         with({{u"destinationDirectory"_s, u"Tolvane Backups"_s}, {u"host"_s, u""_s}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(setuptest::kindName(c.kind)));
        setuptest::ShownWindow shown(setuptest::panel(c.kind), Sequence::Add, c.fresh);
        EXPECT_EQ(shown.window().findChild<QLabel *>(u"kindName"_s)->text(), c.title);
        for (const auto &[name, text] : c.typed) {
            QLineEdit *field = shown.field(name);
            ASSERT_NE(field, nullptr) << name;
            QTest::mouseClick(field, Qt::LeftButton);
            field->selectAll();
            QTest::keyClicks(field, text);
            EXPECT_EQ(field->text(), text);
        }
        // The keep-versions box toggled off and on again with the space bar.
        QCheckBox *keep = shown.field<QCheckBox>("keepUpVersionsBox");
        keep->setFocus();
        QTest::keyClick(keep, Qt::Key_Space);
        EXPECT_FALSE(keep->isChecked());
        QTest::keyClick(keep, Qt::Key_Space);
        EXPECT_TRUE(keep->isChecked());
        // The password is never shown.
        if (QLineEdit *password = shown.field("passwordField"))
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        expectNothingClipped(&shown.window());
        shown.screenshot(u"add-"_s + setuptest::kindName(c.kind));

        // OK with the mouse: the internal drive's default folder passes at once; the others show
        // their alert (no such folder, a closed port, no host from the engine) on the window.
        QTest::mouseClick(shown.window().okButton(), Qt::LeftButton);
        if (c.kind == Kind::Internal) {
            // The default folder's disk is the machine's own; it may or may not be internal.
            const QString alert = shown.takeAlert();
            EXPECT_TRUE(alert.isEmpty() || alert.startsWith(u"The selected destination is invalid."_s)) << qPrintable(alert);
            if (alert.isEmpty())
                EXPECT_EQ(shown.window().deviceSettings().value(u"destinationDirectory"_s), folder);
            continue;
        }
        QMessageBox *alert = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            alert = shown.window().findChild<QMessageBox *>(u"alert"_s);
            return alert && alert->isVisible();
        }));
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(shown.window().isVisible());
        EXPECT_TRUE(shown.window().deviceSettings().isEmpty());
        if (c.kind == Kind::Ftp) {
            QTest::qWait(100);
            const QRect frame = alert->frameGeometry().united(shown.window().frameGeometry());
            QGuiApplication::primaryScreen()
                ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                .save(testsupport::imageOutputFolder() + u"/setup-alert-ftp.png"_s);
            EXPECT_EQ(alert->text(), u"Selected host doesn't respond to ping."_s);
        }
        // Closed with its OK button, by the keyboard.
        QTest::keyClick(alert, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !alert || !alert->isVisible(); }));
        // Cancel with the mouse closes the window without a dictionary.
        QTest::mouseClick(shown.window().cancelButton(), Qt::LeftButton);
        EXPECT_EQ(shown.window().result(), QDialog::Rejected);
        EXPECT_TRUE(shown.window().deviceSettings().isEmpty());
    }
}
