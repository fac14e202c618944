#pragma once

#include <QByteArrayView>
#include <QVariant>

#include <optional>

// A quick reader of XML property lists in the layout the writer gives (and libplist gave before
// it): the writer's header, then only <dict>, <array>, <key>, <string>, <integer> in decimal,
// <date>, <true/> and <false/>, white space between elements, and in text the references the
// writer makes ("&amp;", "&lt;", "&gt;", "&#13;") or "&quot;" and "&apos;". A version list is
// read on every restore of a file, and going through a tree of libplist nodes cost more than
// the rest of the file's restore.
//
// It answers a value only where the general reader (the scan, then libplist) would answer the
// same value; for anything else (another header, comments, CDATA, <real> or <data>, another
// reference, a carriage return, text that is not UTF-8 or holds NUL, leading zeros, deep
// nesting or many objects) it answers nullopt, and the general reader decides, errors
// included. Thread-safe (no shared state).
namespace platform::plist::detail {

std::optional<QVariant> readOwnLayout(QByteArrayView bytes);

} // namespace platform::plist::detail
