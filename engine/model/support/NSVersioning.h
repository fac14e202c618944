#pragma once

#include <QString>

// String-class extension answering the framework's build and version; a namespace of free
// functions that ask TLBundleSettings the same question. Thread-safe.
namespace NSVersioning {

QString build();    // TLBundleSettings::build()
QString version();  // TLBundleSettings::version()

} // namespace NSVersioning
