// The label fields' formatter, alone and on real fields typed into, and the label page's save on
// the hub's window and drive client of the test's own.

#include "app/settings/tests/DrivePagesFixture.h"

#include "app/settings/LabelFormatter.h"
#include "app/settings/LabelPage.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/InkLetterView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

using namespace hvapp;
using namespace hvapp::testing;

namespace {

// Each character as the keyboard sends it, accented ones too.
void typeInto(QWidget *widget, const QString &text)
{
    // The string is walked in UTF-16 units, so a character outside the Basic Multilingual Plane
    // would arrive as two key presses.
    for (const QChar c : text) {
        // Qt's key codes for ASCII letters and digits equal the upper-case character code, so "a"
        // becomes 0x41, Qt::Key_A. Other characters have no such code here and travel in the
        // event's text alone.
        QKeyEvent press(QEvent::KeyPress, c.isLetterOrNumber() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown,
                        Qt::NoModifier, QString(c));
        // sendEvent delivers at once, so the event can live on the stack and the widget has
        // handled one character before the next comes.
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// gtest builds a new fixture object for each test, so no product id carries over from one test to
// another; inside a test it stays until set again.
class LabelFormatterTest : public DrivePagesTest {
protected:
    LabelFormatter formatter;
};

// The inserted part of an edit lies between the cursor before it and the cursor after it. For
// "ABCD" with the cursor at 1 becoming "AqD" with the cursor at 2, that is the one character "q",
// which took the place of "BC".
TEST_F(LabelFormatterTest, EachEditIsCheckedTheWayTheDisplayCanShowIt)
{
    using E = LabelFormatter::Edit;
    const QString kInvalid = QStringLiteral("Invalid characters in registration key");
    const QString kTooLong = QStringLiteral("Label too long");
    const struct {
        const char *pid;
        QString proposed;
        // The cursor after the edit. When it is not beyond originalStart, the row is a deletion.
        int proposedStart;
        QString original;
        int originalStart;
        // Accept leaves the proposed text as it is and Replace puts a rebuilt one in its place. In
        // the Reject rows the returned text is still the proposed one, so a caller must look at
        // the result before using the text.
        E::Result result;
        QString text; // the field's text after the edit
        bool beeps;
        QString error;
    } cases[] = {
        {"0A02", QStringLiteral("a"), 1, {}, 0, E::Replace, QStringLiteral("A"), false, {}},
        {"0A02", QStringLiteral("ABc"), 3, QStringLiteral("AB"), 2, E::Replace, QStringLiteral("ABC"), false, {}},
        {"0A02", QStringLiteral("A-_,><Z/\\+ *|`'9"), 16, {}, 0, E::Reject, QStringLiteral("A-_,><Z/\\+ *|`'9"), true, kTooLong},
        {"0A02", QStringLiteral("A-_,></\\+ *|"), 12, {}, 0, E::Accept, QStringLiteral("A-_,></\\+ *|"), false, {}},
        {"0A02", QStringLiteral("AB\u00e9"), 3, QStringLiteral("AB"), 2, E::Reject, QStringLiteral("AB\u00e9"), true, kInvalid},
        {"0A02", QStringLiteral("AB."), 3, QStringLiteral("AB"), 2, E::Reject, QStringLiteral("AB."), true, kInvalid},
        // A paste holding one bad character is refused as a whole.
        {"0A02", QStringLiteral("ABxy.z"), 6, QStringLiteral("AB"), 2, E::Reject, QStringLiteral("ABxy.z"), true, kInvalid},
        // A selection replaced: the inserted part starts at the selection's start.
        {"0A02", QStringLiteral("AqD"), 2, QStringLiteral("ABCD"), 1, E::Replace, QStringLiteral("AQD"), false, {}},
        {"0A02", QStringLiteral("ABCDEFGHIJKLM"), 13, QStringLiteral("ABCDEFGHIJKL"), 12, E::Reject, QStringLiteral("ABCDEFGHIJKLM"),
         true, kTooLong},
        {"0A02", QStringLiteral("ABCDEFGHIJKL"), 12, QStringLiteral("ABCDEFGHIJK"), 11, E::Accept, QStringLiteral("ABCDEFGHIJKL"), false, {}},
        // No display, an unknown model, no product id: every character is too long.
        {"0A01", QStringLiteral("a"), 1, {}, 0, E::Reject, QStringLiteral("a"), true, kTooLong},
        {"ZZZZ", QStringLiteral("7"), 1, {}, 0, E::Reject, QStringLiteral("7"), true, kTooLong},
        {"", QStringLiteral(" "), 1, {}, 0, E::Reject, QStringLiteral(" "), true, kTooLong},
        // Deletions never beep; what stays is rebuilt, a character outside the set dropped.
        {"0A02", QStringLiteral("AC"), 1, QStringLiteral("ABC"), 2, E::Accept, QStringLiteral("AC"), false, {}},
        {"0A02", QStringLiteral("a.c"), 1, QStringLiteral("ab.c"), 2, E::Replace, QStringLiteral("AC"), false, {}},
        {"0A01", QStringLiteral(""), 0, QStringLiteral("ABC"), 3, E::Accept, QString(), false, {}},
        {"0A02", QStringLiteral("A\u00e9C"), 1, QStringLiteral("AB\u00e9C"), 1, E::Replace, QStringLiteral("AC"), false, {}},
    };
    for (const auto &c : cases) {
        formatter.setFPid(QString::fromLatin1(c.pid));
        // One formatter and one sound list serve all rows, so the list is emptied to count this
        // row's beeps alone.
        sounds.clear();
        const E edit = formatter.isPartialStringValid(c.proposed, c.proposedStart, c.original, c.originalStart);
        const std::string name = c.pid + std::string(" ") + c.proposed.toStdString();
        EXPECT_EQ(edit.result, c.result) << name;
        // Qt treats a null and an empty QString as equal, so the rows may write either for an
        // empty text or no error.
        EXPECT_EQ(edit.text, c.text) << name;
        EXPECT_EQ(edit.error, c.error) << name;
        // The beep is recorded as a sound with an empty name: a list holding one empty string
        // means one beep, an empty list means silence.
        EXPECT_EQ(sounds, c.beeps ? QStringList{QString()} : QStringList{}) << name;
        // A rebuilt text can be shorter than the proposed one, as "a.c" becoming "AC", so a cursor
        // carried over unchanged could point past its end.
        if (c.result == E::Replace)
            EXPECT_LE(edit.cursor, edit.text.size()) << name;
    }
    formatter.setFPid(QStringLiteral("0A02"));
    // The result is cut at 12 characters, "<B>" and "MY DRIVE" with its two spaces, so the "&" in
    // thirteenth place is never reached.
    EXPECT_EQ(formatter.fitted(QStringLiteral("<b>my drive & more</b>")), QStringLiteral("<B>MY DRIVE "));
}

TEST_F(LabelFormatterTest, TypingIntoTheFieldShowsUpperCaseAndRefusedEditsChangeNothing)
{
    // The field is local to the test and is destroyed before the formatter, which belongs to the
    // fixture.
    QLineEdit field;
    formatter.setFPid(QStringLiteral("0A02"));
    formatter.attach(&field);
    field.show();
    QTest::keyClicks(&field, QStringLiteral("abc"));
    EXPECT_EQ(field.text(), QStringLiteral("ABC"));
    EXPECT_TRUE(sounds.isEmpty());
    typeInto(&field, QStringLiteral("\u00e9."));
    EXPECT_EQ(field.text(), QStringLiteral("ABC"));
    // Two refused characters give two beeps, one for each key press.
    EXPECT_EQ(sounds, (QStringList{QString(), QString()}));
    sounds.clear();
    // A paste with one bad character is refused whole; a good one goes in, in upper case.
    field.insert(QStringLiteral("de.f"));
    EXPECT_EQ(field.text(), QStringLiteral("ABC"));
    field.insert(QStringLiteral("de f"));
    EXPECT_EQ(field.text(), QStringLiteral("ABCDE F"));
    // Two pastes but one beep: the refused one made it, the good one was silent.
    EXPECT_EQ(sounds, QStringList{QString()});
    sounds.clear();
    // The 13th character beeps; deleting never does; a selection typed over starts the check there.
    QTest::keyClicks(&field, QStringLiteral("ghijkl"));
    // Seven characters were there, so "ghijk" fills the field to 12 and the "l" is refused with
    // the one beep.
    EXPECT_EQ(field.text(), QStringLiteral("ABCDE FGHIJK"));
    EXPECT_EQ(sounds, QStringList{QString()});
    sounds.clear();
    // Backspace at the end takes the "K"; after Home, Delete takes the "A" in front of the cursor.
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_Delete);
    EXPECT_EQ(field.text(), QStringLiteral("BCDE FGHIJ"));
    EXPECT_TRUE(sounds.isEmpty());
    // Selects "CDE", so the "z" lands between "B" and " FGHIJ".
    field.setSelection(1, 3);
    QTest::keyClicks(&field, QStringLiteral("z"));
    EXPECT_EQ(field.text(), QStringLiteral("BZ FGHIJ"));
    // A model without a display takes nothing.
    formatter.setFPid(QStringLiteral("0A01"));
    field.clear();
    QTest::keyClicks(&field, QStringLiteral("a"));
    EXPECT_EQ(field.text(), QString());
    // The list was last emptied before the deletions, so this also shows that the typed-over
    // selection and clear() made no sound.
    EXPECT_EQ(sounds, QStringList{QString()});
}

class LabelPageTest : public DrivePagesTest {
protected:
    // The base fixture is set up before the page is opened, and the records are emptied last, so
    // that a test sees what its own actions cause and not what opening the page left behind.
    void SetUp() override
    {
        DrivePagesTest::SetUp();
        open(kFPARLOR_SETTINGS_SCREEN_LABEL);
        client.requests.clear();
        window.texts.clear();
        sounds.clear();
    }
    // Goes through key presses rather than setText, so the text passes the formatter as a user's
    // typing would: "hello" ends up as "HELLO".
    void type(const QString &text)
    {
        window.labelField->clear();
        window.labelField->setFocus();
        QTest::keyClicks(window.labelField, text);
    }
};

// The block store gets the label as typed, while the drive's label request gets the first line
// padded to 12 characters: "HELLO" and seven spaces. The second line goes unpadded.
TEST_F(LabelPageTest, SavingSendsTheLabelAndTheDisplayModeAndSaysSoOnlyWhenAllWereAccepted)
{
    type(QStringLiteral("hello"));
    window.labelField2->setText(QStringLiteral("LINE2"));
    window.invert->setChecked(true);
    hub->label().doSaveLabel();
    EXPECT_EQ(client.requests, (QStringList{QStringLiteral("HSWR SN1 [HELLO]"), QStringLiteral("SDMO SN1 1"),
                                            QStringLiteral("DLBL SN1 [HELLO       ] [LINE2]"), QStringLiteral("ADSK SN1")}));
    EXPECT_TRUE(client.freshErrors);
    EXPECT_EQ(window.texts, QStringList{text("SETTINGS_NOTIFICATION_LABELSAVED")});
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_EQ(window.labelField->text(), QStringLiteral("HELLO"));
}

TEST_F(LabelPageTest, EveryFailedRequestPlaysBassoShowsTheErrorAndKeepsTheText)
{
    const struct {
        const char *what;
        std::function<void(FakeDriveClient &)> arrange;
        // How far the save gets. A refused HSWR ends it at once; a failed SDMO does not hold back
        // DLBL; ADSK goes out only when the three before it were accepted.
        QStringList requests;
    } cases[] = {
        {"block store refused", [](FakeDriveClient &c) { c.results[QStringLiteral("HSWR")] = -1; },
         {QStringLiteral("HSWR SN1 [ABC]")}},
        {"display mode without the service", [](FakeDriveClient &c) { c.results[QStringLiteral("SDMO")] = -1; },
         {QStringLiteral("HSWR SN1 [ABC]"), QStringLiteral("SDMO SN1 0"), QStringLiteral("DLBL SN1 [ABC         ] []")}},
        {"display mode exchange failed", [](FakeDriveClient &c) { c.results[QStringLiteral("SDMO")] = -2; },
         {QStringLiteral("HSWR SN1 [ABC]"), QStringLiteral("SDMO SN1 0"), QStringLiteral("DLBL SN1 [ABC         ] []")}},
        {"label refused by the drive", [](FakeDriveClient &c) { c.refusals[QStringLiteral("DLBL")] = {2, 0x24, 0}; },
         {QStringLiteral("HSWR SN1 [ABC]"), QStringLiteral("SDMO SN1 0"), QStringLiteral("DLBL SN1 [ABC         ] []")}},
        {"drive gone", [](FakeDriveClient &c) { c.attached = false; },
         {QStringLiteral("HSWR SN1 [ABC]"), QStringLiteral("SDMO SN1 0"), QStringLiteral("DLBL SN1 [ABC         ] []"),
          QStringLiteral("ADSK SN1")}},
    };
    for (const auto &c : cases) {
        // Assigning a new client clears the requests, results and refusals of the row before. It
        // has to come before arrange, which sets this row's failure on it.
        client = FakeDriveClient();
        c.arrange(client);
        type(QStringLiteral("abc"));
        window.invert->setChecked(false);
        window.texts.clear();
        sounds.clear();
        hub->label().doSaveLabel();
        // The requests were last emptied before the typing, so an exact match also shows that
        // typing and the invert box send nothing by themselves.
        EXPECT_EQ(client.requests, c.requests) << c.what;
        EXPECT_EQ(window.texts, QStringList{text("SETTINGS_ERROR_LABELNOTSAVED")}) << c.what;
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")}) << c.what;
        EXPECT_EQ(window.labelField->text(), QStringLiteral("ABC")) << c.what;
    }
}

TEST_F(LabelPageTest, TheFirstRunScreenStoresThePaddedLabelAndMovesOnOnlyAfterASuccess)
{
    // Counts the calls of the page's callback, which captures it by reference, so it is declared
    // before the page and outlives it.
    int saved = 0;
    LabelPage firstRun(window, window, client, LabelPage::Window::FirstRun, [&] { ++saved; });
    firstRun.prepare();
    type(QStringLiteral("abcde"));
    client.requests.clear();
    firstRun.doSaveLabel();
    // Unlike the hub's page, this one pads the label for the block store too. value() yields an
    // empty string for an index out of range, so a missing request fails the comparison instead of
    // crashing.
    EXPECT_EQ(client.requests.value(0), QStringLiteral("HSWR SN1 [ABCDE       ]"));
    EXPECT_EQ(client.requests.value(2), QStringLiteral("DLBL SN1 [ABCDE       ] []"));
    EXPECT_EQ(saved, 1);
    client.results[QStringLiteral("HSWR")] = -1;
    firstRun.doSaveLabel();
    // The count stays at 1: the refused second save did not call the callback.
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(window.labelField->text(), QStringLiteral("ABCDE"));
}

// The preview text has the full 12 places: the four characters of "AB-1" and eight spaces.
TEST_F(LabelPageTest, ThePreviewShowsTheLabelAsTheDisplayWill)
{
    QWidget *row = hub->label().previewRow();
    ASSERT_NE(row, nullptr);
    type(QStringLiteral("ab-1"));
    EXPECT_EQ(hub->label().previewText(), QStringLiteral("AB-1        "));
    EXPECT_TRUE(row->isVisible());
    const QList<InkLetterView *> letters = row->findChildren<InkLetterView *>();
    // An assertion rather than an expectation, since the lines below index into the list.
    ASSERT_GE(letters.size(), 12);
    EXPECT_EQ(letters[0]->fLetter(), 'A');
    EXPECT_EQ(letters[3]->fLetter(), '1');
    EXPECT_EQ(letters[4]->fLetter(), ' ');
    // Twelve letters at 26 pixels each, with 4 and 2 added, make 318 pixels.
    EXPECT_EQ(row->width(), 4 + 12 * 26 + 2);
    // Inverted: light segments on a dark row.
    const QColor normalInk = letters[0]->fColor();
    window.invert->setChecked(true);
    // Lightness runs from 0 to 255, so below 80 means clearly dark without tying the test to one
    // exact colour.
    EXPECT_LT(row->palette().color(QPalette::Window).lightness(), 80);
    EXPECT_GT(letters[0]->fColor().lightness(), normalInk.lightness());
    // A model without a display shows no row, and its stored label does not come into the field.
    window.pid = QStringLiteral("0A01");
    client.storedLabel = QStringLiteral("OLD");
    // Leaving for another page and coming back makes the label page open again with the new
    // product id and stored label.
    open(kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME);
    open(kFPARLOR_SETTINGS_SCREEN_LABEL);
    EXPECT_EQ(window.labelField->text(), QString());
    EXPECT_FALSE(row->isVisible());
}

} // namespace
