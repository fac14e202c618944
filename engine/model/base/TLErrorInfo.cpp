/*
 * Holds a failure's time, message template, arguments and path, and moves them between members,
 * dictionary and coder form. The text is kept unexpanded: arguments are matched to the "%@"
 * markers when the record is made from a message, and merged in only when the expanded text is
 * requested. A separate flag tells arguments that were set but empty from arguments that were not
 * set, and both the dictionary and the coder code consult it.
 */
#include "engine/model/base/TLErrorInfo.h"

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLInfoFieldForms.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "platform/core/Clock.h"
#include "platform/core/PathAlgebra.h"

// The registered name must equal what className() returns, because that string tags the form and
// is what decoding looks up.
TL_REGISTER_CODING_CLASS(TLErrorInfo)

using TLInfoFieldForms::formValue;
using TLInfoFieldForms::insertFormValue;

namespace {

const QString kPlaceholder = QStringLiteral("%@");

} // namespace

TLErrorInfo::TLErrorInfo() : _timestamp(platform::systemClock().now().toUTC()) {}

TLErrorInfo::TLErrorInfo(const QVariantMap &dictionary)
    : TLInfoObject(dictionary),
      _timestamp(TLPropertyListValues::dateValue(dictionary.value(ERRORINFO_TIMESTAMP))),
      _message(TLPropertyListValues::stringValue(dictionary.value(ERRORINFO_MESSAGE))),
      _args(TLPropertyListValues::stringArrayValue(dictionary.value(ERRORINFO_ARGS))),
      _hasArgs(dictionary.contains(ERRORINFO_ARGS)),
      _path(TLPropertyListValues::stringValue(dictionary.value(ERRORINFO_PATH)))
{
}

TLErrorInfo::TLErrorInfo(TLCoder &coder) : TLInfoObject(coder)
{
    // Members are read in the coder's order: timestamp, message, args, path.
    _timestamp = TLPropertyListValues::dateValue(coder.decodeSafeField(ERRORINFO_TIMESTAMP));
    _message = TLPropertyListValues::stringValue(coder.decodeSafeField(ERRORINFO_MESSAGE));
    const QVariant args = coder.decodeSafeField(ERRORINFO_ARGS);
    // decodeSafeField() has already turned the null placeholder into an invalid value, so validity
    // alone tells whether arguments were present.
    _hasArgs = args.isValid();
    _args = TLPropertyListValues::stringArrayValue(args);
    _path = TLPropertyListValues::stringValue(coder.decodeSafeField(ERRORINFO_PATH));
}

TLErrorInfo TLErrorInfo::errorInfoWithMessageArgs(const QString &message, const QStringList &args)
{
    TLErrorInfo info;
    info._message = message;
    info._hasArgs = true;
    qsizetype position = 0;
    qsizetype index = 0;
    // The argument count is tested first, so the search stops once they run out. For "%@ in %@"
    // with a, b and c, two are kept and c is dropped.
    while (index < args.size() && (position = message.indexOf(kPlaceholder, position)) >= 0) {
        info._args.append(args.at(index++));
        position += kPlaceholder.size();
    }
    return info;
}

QString TLErrorInfo::className() const
{
    return QStringLiteral("TLErrorInfo");
}

void TLErrorInfo::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    coder.encodeField(ERRORINFO_TIMESTAMP, formValue(_timestamp));
    coder.encodeField(ERRORINFO_MESSAGE, formValue(_message));
    coder.encodeField(ERRORINFO_ARGS, _hasArgs ? QVariant(_args) : QVariant());
    coder.encodeField(ERRORINFO_PATH, formValue(_path));
}

QVariantMap TLErrorInfo::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLInfoObject::toDictionary(mask);
    insertFormValue(dictionary, ERRORINFO_TIMESTAMP, formValue(_timestamp));
    insertFormValue(dictionary, ERRORINFO_MESSAGE, formValue(_message));
    if (_hasArgs)
        dictionary.insert(ERRORINFO_ARGS, _args);
    insertFormValue(dictionary, ERRORINFO_PATH, formValue(_path));
    return dictionary;
}

std::unique_ptr<TLInfoObject> TLErrorInfo::copy() const
{
    // The default constructor stamps the current time, which the next assignment replaces, even
    // when the source's timestamp is null.
    auto info = std::make_unique<TLErrorInfo>();
    info->_timestamp = _timestamp;
    info->_message = _message;
    info->_args = _args;
    info->_hasArgs = _hasArgs;
    info->_path = _path;
    return info;
}

void TLErrorInfo::setTimestamp(const QDateTime &timestamp)
{
    _timestamp = timestamp.isValid() ? timestamp.toUTC() : QDateTime();
}

void TLErrorInfo::setArgs(const QStringList &args)
{
    _args = args;
    _hasArgs = true;
}

QString TLErrorInfo::fileName() const
{
    return platform::path::lastPathComponent(_path);
}

QString TLErrorInfo::filePath() const
{
    return platform::path::stringByDeletingLastPathComponent(_path);
}

QString TLErrorInfo::expandedMessage() const
{
    QString out;
    out.reserve(_message.size() + 32 * _args.size());
    qsizetype position = 0;
    qsizetype index = 0;
    qsizetype found;
    // Only the message is searched, not the text put in, so an argument that itself contains "%@"
    // stays as it is. With "%@ of %@" and the single argument A, the second pass finds index 1
    // past the end and the result is "A of %@".
    while ((found = _message.indexOf(kPlaceholder, position)) >= 0) {
        out.append(QStringView(_message).mid(position, found - position));
        out.append(index < _args.size() ? _args.at(index) : kPlaceholder);
        ++index;
        position = found + kPlaceholder.size();
    }
    out.append(QStringView(_message).mid(position));
    return out;
}
