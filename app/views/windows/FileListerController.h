#pragma once

#include "engine/model/base/TLErrorInfo.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QTableView;

namespace hvui {
class GradButton;
class HVFramelessWindow;
} // namespace hvui

namespace hvapp {

class FileListerModel;

// The file list window's content: the window background, the title divider (when asked), the
// buttons row's divider and a grey band under the list, where the selected file's path shows.
class FileListerView : public QWidget {
    Q_OBJECT
public:
    explicit FileListerView(QWidget *parent = nullptr);

    bool drawTopDivider() const { return _drawTopDivider; }
    // No redisplay.
    void setDrawTopDivider(bool flag) { _drawTopDivider = flag; }
    QTableView *table() const { return _table; }
    void setTable(QTableView *table) { _table = table; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _drawTopDivider = false;
    QTableView *_table = nullptr;
};

// A window listing files with a problem, one row per error record: the file's name, its size on
// disk now, the record's date and its reason; the selected file's full path below the list; a
// guidance text, a Close button and an info button. Every text is plain text. The caller fills it
// and runs it modally (platform::ui::ModalSession); Close stops the innermost modal session.
// Main thread only.
class FileListerController : public QObject {
    Q_OBJECT
public:
    // The window of the "FileLister" interface, shown in front as the key window; null when the
    // interface cannot be loaded.
    static std::unique_ptr<FileListerController> create();
    ~FileListerController() override;

    // Rows in the order of the map's keys; a new map replaces every row.
    void setDataDictionary(const QMap<QString, TLErrorInfo> &records);
    QMap<QString, TLErrorInfo> dataDictionary() const { return _dataDictionary; }
    QStringList arrayOfKeys() const { return _arrayOfKeys; }
    // In the kit's text grey, left aligned, whatever the field showed before.
    void setNotification(const QString &text);
    void setPathTFStringValue(const QString &text);

    // 1 once Close was pressed.
    int fButtonValue() const { return _fButtonValue; }
    Q_INVOKABLE void doClose(QObject *sender);
    Q_INVOKABLE void doInfo(QObject *sender);

    hvui::HVFramelessWindow *window() const { return _window; }
    FileListerView *fFramelessDialogViewWBG() const { return _fileListerView; }
    QLabel *fWindowTitleTF() const { return _fWindowTitleTF; }
    hvui::GradButton *fButton1() const { return _fButton1; }
    hvui::GradButton *fInfoButton() const { return _fInfoButton; }
    QLabel *guidanceText() const { return _guidanceText; }
    QLabel *pathTF() const { return _pathTF; }
    QTableView *tableView() const { return _tableView; }

    // The cell texts of the four columns ("name", "size", "date", "reason"); any other identifier
    // gives the empty text.
    static QString cellText(const TLErrorInfo &record, const QString &identifier);

    friend struct FileListerOutlets;

private:
    FileListerController();
    void awakeFromNib();
    void tableViewSelectionDidChange();

    hvui::HVFramelessWindow *_window = nullptr;
    FileListerView *_fileListerView = nullptr;
    QLabel *_fWindowTitleTF = nullptr;
    hvui::GradButton *_fButton1 = nullptr;
    hvui::GradButton *_fInfoButton = nullptr;
    QLabel *_guidanceText = nullptr;
    QLabel *_pathTF = nullptr;
    QTableView *_tableView = nullptr;
    FileListerModel *_model = nullptr;
    int _fButtonValue = 0;
    QMap<QString, TLErrorInfo> _dataDictionary;
    QStringList _arrayOfKeys;
};

} // namespace hvapp
