#pragma once

#include <QWidget>

class QLineEdit;

namespace hvapp {

class ClickableTextField;

// The retrieve-folder page's view: whenever it is drawn, its clickable label shows
// "RETRIEVE_LABEL_CURRENTRETRIEVEFOLDER", the stored retrieve folder ("~" expanded) and
// "RETRIEVE_LABEL_CHANGEFOLDER", as plain text; a click on the label transfers that folder into
// the field.
class SettingsSpecifyRestoreFolderView final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    void setRecoverFolderLabelTF(ClickableTextField *label) { _label = label; }
    void setRestorePathTF(QLineEdit *field) { _field = field; }
    ClickableTextField *recoverFolderLabelTF() const { return _label; }
    QLineEdit *restorePathTF() const { return _field; }
    // The label's text now.
    static QString labelText();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ClickableTextField *_label = nullptr;
    QLineEdit *_field = nullptr;
};

} // namespace hvapp
