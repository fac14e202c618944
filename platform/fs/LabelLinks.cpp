/*
 * Turns a folder of symbolic links into a map from device name to label. readLabelLinks takes the
 * key from the last component of a link's target and passes the link's own name through
 * decodeLabelLinkName for the value.
 */
#include "platform/fs/LabelLinks.h"

#include <QDir>
#include <QFileInfo>

namespace platform::fs {

QString decodeLabelLinkName(const QString &linkName)
{
    const QByteArray name = linkName.toUtf8();
    QByteArray label;
    label.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        // In "My\x20Disk" this holds at i = 2; the byte 0x20 is appended and i moves to the "0",
        // so ++i goes on to "D".
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            bool ok = false;
            const int byte = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                label.append(char(byte));
                i += 3;
                continue;
            }
        }
        label.append(name[i]);
    }
    // Converted only once complete, since one character may span several escapes, as "\xc3\xa9"
    // does.
    return QString::fromUtf8(label);
}

QHash<QString, QString> readLabelLinks(const QString &folder)
{
    QHash<QString, QString> labels;
    const QFileInfoList links = QDir(folder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &link : links) {
        if (!link.isSymLink())
            continue;
        const QString device = QFileInfo(link.symLinkTarget()).fileName();
        if (!device.isEmpty())
            labels.insert(device, decodeLabelLinkName(link.fileName()));
    }
    return labels;
}

} // namespace platform::fs
