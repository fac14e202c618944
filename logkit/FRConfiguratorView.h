#pragma once

#include <QString>
#include <QVariantList>
#include <QWidget>

class QTableView;

namespace ferrow {

class RuleTableModel;

// An editor of the logger's silence rules, each a class pattern, a selector pattern and a level,
// kept in "FerrowLog.plist" in a folder the caller sets. Every change reaches the logger at once
// (its rules are replaced by the editor's, in order; a rule the logger refuses is left out there)
// and is written to the archive atomically when a folder is set. The archive is read as outside
// input: only an array of dictionaries with a string "class", a string "selector" and an integer
// "level" is taken. Its interface comes from the kit's "Configurator" interface file. GUI thread.
class FRConfiguratorView : public QWidget {
    Q_OBJECT
public:
    explicit FRConfiguratorView(QWidget *parent = nullptr);
    ~FRConfiguratorView() override;

    static QString archiveFilename();
    // The bundle name the kit's interface files are registered under, and their registration
    // (made when the kit is loaded).
    static QString bundleName();
    static void registerInterfaces();

    // Makes the folder (0700) when it is missing; a folder that cannot be made is not taken. Then
    // reads the archive (the rules reach the logger with the next change). Answers whether taken.
    bool setApplicationSupportSubfolder(const QString &folder);
    QString applicationSupportSubfolder() const { return _applicationSupportSubfolder; }
    bool archive() const;
    bool unarchive();
    void updateLogger();

    void addExpression();
    void removeSelectedExpression();
    int numberOfRows() const { return int(_rows.size()); }
    QVariant objectValue(int row, const QString &identifier) const;
    // Stores an edited value and updates the logger; a level that is not an integer is refused.
    bool setObjectValue(const QVariant &value, const QString &identifier, int row);
    QVariantList rows() const { return _rows; }
    QTableView *tableView() const { return _tableView; }

    // Outlets the interface file connects.
    QWidget *rootView = nullptr;
    QTableView *_tableView = nullptr;

private:
    friend class RuleTableModel;
    QVariantList _rows;
    QString _applicationSupportSubfolder;
    RuleTableModel *_model;
};

} // namespace ferrow
