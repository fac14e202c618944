/*
 * Runs the drive label page: typed text passes through one LabelFormatter, appears letter by
 * letter in a preview row, and is written by Save to the block store and then to the drive. The
 * constructor ties the window's named widgets to this object, and prepare() fills them from the
 * current target. Every edit or toggle of the invert box comes back to updatePreview(), which
 * reads the widgets again instead of keeping a copy. The formatter's product id decides the label
 * length, so prepare() and doSaveLabel() set it before they use that length.
 */
#include "app/settings/LabelPage.h"

#include "app/settings/DiagnosticsPage.h"
#include "app/settings/DrivePageHelpers.h"
#include "app/settings/DriveSettingsClient.h"
#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/SettingsHost.h"
#include "app/views/controls/InkLetterView.h"
#include "platform/core/Logger.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace hvapp {

using namespace drivepages;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

// The step from one letter to the next includes a gap of 2, which updatePreview() takes off once
// for the last letter.
constexpr int kLetterStep = InkLetterView::kWidth + 2;
constexpr int kRowMargin = 4;
constexpr int kMaxLetters = 16; // the display command carries 16 positions

QColor rowBackground(bool inverted) { return inverted ? QColor(0x20, 0x20, 0x20) : QColor(0xE4, 0xE4, 0xDC); }
QColor rowInk(bool inverted) { return inverted ? QColor(0xF0, 0xF0, 0xE8) : QColor(0x18, 0x18, 0x18); }

} // namespace

LabelPage::LabelPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client, Window kind,
                     std::function<void()> saved)
    : _host(host), _window(window), _client(client), _kind(kind), _saved(std::move(saved))
{
    for (const char *name : {"fEnterLabelTextField", "fEnterLabelTextField2"})
        if (QLineEdit *entry = field(name))
            _formatter.attach(entry);
    // The action is given as a string, so a renamed doSaveLabel has to be changed here too; the
    // compiler will not notice.
    if (auto *save = outletOf<hvui::GradButton>(_window, "_saveLabelButton"); save && save->cell()) {
        save->cell()->setTarget(this);
        save->cell()->setAction("doSaveLabel");
    }
    // The preview row under the field: one letter view per display position.
    if (QWidget *page = _host.settingsPageView(SettingsPage::Label)) {
        _row = new QWidget(page);
        _row->setObjectName(QStringLiteral("fLabelPreviewView"));
        _row->setAutoFillBackground(true);
        // All 16 views are made once as children of the row, which owns them; updatePreview() then
        // shows as many as the model's length needs.
        for (int i = 0; i < kMaxLetters; ++i)
            _letters.append(new InkLetterView(QRect(kRowMargin + i * kLetterStep, kRowMargin, 0, 0), _row));
    }
    if (QLineEdit *entry = field("fEnterLabelTextField"))
        connect(entry, &QLineEdit::textChanged, this, &LabelPage::updatePreview);
    if (auto *invert = outletOf<QAbstractButton>(_window, "_invertLabelCB"))
        connect(invert, &QAbstractButton::toggled, this, &LabelPage::updatePreview);
    layOut();
    updatePreview();
}

LabelPage::~LabelPage() = default;

QLineEdit *LabelPage::field(const char *name) const { return outletOf<QLineEdit>(_window, name); }

// Frames are y-up, so a larger y is higher: the title at 418 is on top and Save at 194 at the
// bottom. The gap between the fields (344) and the second info line (270 to 290) is kept for the
// preview row, which updatePreview() puts at 296.
void LabelPage::layOut()
{
    const struct {
        const char *name;
        CGRect frame;
    } frames[] = {{"fLabelTitleTextField", CGRect(10, 418, 630, 22)},
                  {"fLabelInfoTextField", CGRect(10, 378, 630, 36)},
                  {"fEnterLabelTextField", CGRect(10, 344, 320, 26)},
                  {"fEnterLabelTextField2", CGRect(340, 344, 290, 26)},
                  {"fLabelInfoTextField2", CGRect(10, 270, 630, 20)},
                  {"_invertLabelCB", CGRect(10, 242, 320, 22)},
                  {"_saveLabelButton", CGRect(10, 194, 200, 36)}};
    for (const auto &entry : frames)
        if (QWidget *widget = _window.settingsOutlet(QString::fromLatin1(entry.name)))
            YUpGeometry::setFrame(widget, entry.frame);
}

QString LabelPage::previewText() const
{
    // Cut first, then pad, so the result has exactly this length. With a length of 11, "Photos"
    // gets five trailing spaces; a length of 0 gives an empty string, which hides the row.
    const int length = std::min(_formatter.labelLength(), kMaxLetters);
    const QLineEdit *entry = field("fEnterLabelTextField");
    return (entry ? entry->text() : QString()).left(length).leftJustified(length, u' ');
}

void LabelPage::updatePreview()
{
    // The row is missing when the host has no label page, and the QPointer turns null if the page
    // destroys it. The raw pointers in _letters die with the row, so they must not be touched
    // then.
    if (!_row)
        return;
    const QString text = previewText();
    const auto *invert = outletOf<QAbstractButton>(_window, "_invertLabelCB");
    const bool inverted = invert && invert->isChecked();
    QPalette palette = _row->palette();
    palette.setColor(QPalette::Window, rowBackground(inverted));
    _row->setPalette(palette);
    for (int i = 0; i < _letters.size(); ++i) {
        _letters[i]->setFColor(rowInk(inverted));
        _letters[i]->setFLetter(i < text.size() ? char(text.at(i).toLatin1()) : ' ');
        _letters[i]->setVisible(i < text.size());
    }
    // Both margins plus the letters, less the gap after the last one: 11 letters give 8 + 11 steps
    // - 2.
    const int width = 2 * kRowMargin + int(text.size()) * kLetterStep - 2;
    YUpGeometry::setFrame(_row, CGRect(10, 296, width, InkLetterView::kHeight + 2 * kRowMargin));
    _row->setVisible(!text.isEmpty());
    _row->update();
}

void LabelPage::prepare()
{
    _window.pickDiskImage();
    _formatter.setFPid(_window.productId());
    const QString serial = DiagnosticsPage::runnerKey(_window.targetSerialNumber());
    QString label;
    // The result is not checked; if the call leaves the label untouched, the field is simply
    // emptied.
    _client.getStoredLabel(serial, label);
    if (QLineEdit *entry = field("fEnterLabelTextField")) {
        // The drive's text may hold what cannot be typed: the field gets what the display can show.
        entry->setText(_formatter.fitted(label));
        entry->selectAll();
    }
    int invert = 0;
    QVariantMap error;
    _client.getDisplayMode(serial, invert, error);
    if (auto *box = outletOf<QAbstractButton>(_window, "_invertLabelCB"))
        box->setChecked(invert != 0);
    // Called directly because textChanged and toggled fire on a change alone: the same text on a
    // model with another length would otherwise keep the old row.
    updatePreview();
}

void LabelPage::doSaveLabel(QObject *)
{
    QLineEdit *entry = field("fEnterLabelTextField");
    if (!entry)
        return;
    _formatter.setFPid(_window.productId());
    const int length = _formatter.labelLength();
    const QString text = entry->text();
    const QString padded = text.left(length).leftJustified(length, u' ');
    const QLineEdit *second = field("fEnterLabelTextField2");
    const auto *invert = outletOf<QAbstractButton>(_window, "_invertLabelCB");
    const QString serial = DiagnosticsPage::runnerKey(_window.targetSerialNumber());

    QString failure;
    const int stored = _client.setStoredLabel(serial, _kind == Window::FirstRun ? padded : text);
    if (stored != 0) {
        failure = QStringLiteral("the block store answered %1").arg(stored);
    } else {
        QVariantMap modeError;
        const int mode = _client.setDisplayMode(serial, invert && invert->isChecked(), modeError);
        QVariantMap labelError;
        // Sent even when the display mode was refused; the checks below then report the mode's
        // failure first.
        const int sent = _client.setDriveLabel(serial, padded, second ? second->text() : QString(), labelError);
        if (!driveAccepted(mode, modeError))
            failure = QStringLiteral("the display mode answered %1 (%2)").arg(mode).arg(errorText(modeError));
        else if (!driveAccepted(sent, labelError))
            failure = QStringLiteral("the label answered %1 (%2)").arg(sent).arg(errorText(labelError));
        else if (!_client.driveAttached(serial))
            failure = QStringLiteral("the drive is no longer attached");
    }
    if (failure.isEmpty()) {
        _host.setGuidanceText(localized("SETTINGS_NOTIFICATION_LABELSAVED"));
        // Runs last because the first-run callback reopens this page, which calls prepare() and
        // replaces the field's text, before it moves on.
        if (_saved)
            _saved();
        return;
    }
    KLOG_ERROR(QStringLiteral("<LabelPage> doSaveLabel> the label was not saved: %1").arg(failure));
    platform::ui::SystemSound::play(QStringLiteral("Basso"));
    _host.setGuidanceText(localized("SETTINGS_ERROR_LABELNOTSAVED"));
}

} // namespace hvapp
