#pragma once

#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/sidepanel/GaugeSideDetailView.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTextDocument>

namespace retrievetests {

// A side panel as a person reads it, drawn first: its shown texts from the top down, the
// picture by its name in brackets.
inline QStringList shownSidePanel(hvapp::GaugeSideDetailController &controller)
{
    hvapp::GaugeSideDetailView *panel = controller.gaugeDetailSideView();
    if (!panel)
        return {};
    panel->grab();
    const auto plain = [](const QLabel *field) {
        QTextDocument document;
        document.setHtml(field->text());
        return document.toPlainText();
    };
    QStringList shown{plain(panel->headingTF()), plain(panel->backedUpFilesTF())};
    if (!panel->warningImage()->isHidden())
        shown << u'[' + panel->warningImageName() + u']';
    if (!panel->notBackedUpFilesTF()->isHidden())
        shown << plain(panel->notBackedUpFilesTF());
    if (!panel->viewFilesButton()->isHidden())
        shown << panel->viewFilesButton()->text();
    return shown;
}

} // namespace retrievetests
