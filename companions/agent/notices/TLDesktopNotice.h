#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// One kind of desktop notice: its name (the registry key) and the title, text, icon (TIFF), priority,
// sticky flag, click context and identifier of its next posting. A value type.
class TLDesktopNotice {
public:
    TLDesktopNotice() = default;
    explicit TLDesktopNotice(const QString &name) : _name(name) {}
    // Every field from the dictionary form; a missing priority or sticky entry gives 0 and NO.
    explicit TLDesktopNotice(const QVariantMap &dictionary);

    // The dictionary form: one entry per field that is set.
    QVariantMap toDictionary() const;

    QString name() const { return _name; }
    QString title() const { return _title; }
    QString description() const { return _description; }
    QByteArray iconData() const { return _iconData; }
    qint32 priority() const { return _priority; }
    bool isSticky() const { return _isSticky; }
    QVariant clickContext() const { return _clickContext; }
    QString identifier() const { return _identifier; }

    void setName(const QString &name) { _name = name; }
    void setTitle(const QString &title) { _title = title; }
    void setDescription(const QString &description) { _description = description; }
    void setIconData(const QByteArray &iconData) { _iconData = iconData; }
    void setPriority(qint32 priority) { _priority = priority; }
    void setIsSticky(bool sticky) { _isSticky = sticky; }
    void setClickContext(const QVariant &context) { _clickContext = context; }
    void setIdentifier(const QString &identifier) { _identifier = identifier; }

    bool operator==(const TLDesktopNotice &) const = default;

private:
    QString _name;
    QString _title;
    QString _description;
    QByteArray _iconData;
    qint32 _priority = 0;
    bool _isSticky = false;
    QVariant _clickContext;
    QString _identifier;
};

inline constexpr QLatin1StringView TLDesktopNotice_Name{"TLDesktopNotice_Name"};
inline constexpr QLatin1StringView TLDesktopNotice_Title{"TLDesktopNotice_Title"};
inline constexpr QLatin1StringView TLDesktopNotice_Description{"TLDesktopNotice_Description"};
inline constexpr QLatin1StringView TLDesktopNotice_IconData{"TLDesktopNotice_IconData"};
inline constexpr QLatin1StringView TLDesktopNotice_Priority{"TLDesktopNotice_Priority"};
inline constexpr QLatin1StringView TLDesktopNotice_IsSticky{"TLDesktopNotice_IsSticky"};
inline constexpr QLatin1StringView TLDesktopNotice_ClickContext{"TLDesktopNotice_ClickContext"};
inline constexpr QLatin1StringView TLDesktopNotice_Identifier{"TLDesktopNotice_Identifier"};
