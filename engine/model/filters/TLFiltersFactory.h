#pragma once

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/filters/TLBackupFilter.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The process's registry of filter classes by class identifier, which rebuilds a filter from
// its stored dictionary. Each filter class registers itself when its library (or plug-in) is
// loaded, with one TL_REGISTER_FILTER_CLASS line in its .cpp; nothing here names a class.
// knownFilters() lists the registered classes in the order of kTLFilterRegistryOrder
// (TLFilterClassIds.h), classes not in that table after them in registration order.
//
// One instance per process, made on first use and never destroyed. Thread-safe: one mutex
// guards the registry; look-ups copy what they need and build outside the lock.
class TLFiltersFactory {
public:
    struct FilterClass {
        QString className;
        QString classId; // null for the base class, which no identifier matches
        std::function<std::unique_ptr<TLBackupFilter>()> make;
        std::function<std::unique_ptr<TLBackupFilter>(const QVariantMap &)> makeWithDictionary;
    };

    static TLFiltersFactory &sharedInstance();

    // The registered classes, in registry order.
    std::vector<FilterClass> knownFilters() const;
    // A new filter of the class whose identifier equals classId exactly (case included), made
    // as its default constructor makes it; nullptr when none matches.
    std::unique_ptr<TLBackupFilter> instanceForFilterClassId(const QString &classId) const;
    // A new filter of the class named by the dictionary's "classId", read from the whole
    // dictionary; nullptr when "classId" is missing or matches no class. Raises what the
    // class's reading raises on a dictionary that breaks its contract.
    std::unique_ptr<TLBackupFilter> instanceFromDictionary(const QVariantMap &dictionary) const;
    std::optional<FilterClass> classForFilterClassId(const QString &classId) const;

    // Adds a class; false (and nothing changed) when its class name is taken or its
    // identifier is already registered by another class.
    bool registerFilterClass(FilterClass filterClass);
    void unregisterFilterClass(const QString &className);

private:
    TLFiltersFactory() = default;

    mutable std::mutex _mutex;
    std::vector<FilterClass> _classes; // guarded by _mutex; registry order
};

// Registers T with the filters factory and the coder's class registry for the lifetime of the
// registrar. T needs classId(), a default constructor and constructors from a QVariantMap and
// a TLCoder. Use through TL_REGISTER_FILTER_CLASS.
template <class T>
class TLFilterClassRegistrar {
public:
    explicit TLFilterClassRegistrar(const QString &className) : _className(className), _coding(className)
    {
        _registered = TLFiltersFactory::sharedInstance().registerFilterClass(
            {className, T::classId(), [] { return std::unique_ptr<TLBackupFilter>(new T()); },
             [](const QVariantMap &dictionary) { return std::unique_ptr<TLBackupFilter>(new T(dictionary)); }});
    }
    ~TLFilterClassRegistrar()
    {
        if (_registered)
            TLFiltersFactory::sharedInstance().unregisterFilterClass(_className);
    }
    TLFilterClassRegistrar(const TLFilterClassRegistrar &) = delete;
    TLFilterClassRegistrar &operator=(const TLFilterClassRegistrar &) = delete;

private:
    QString _className;
    TLClassRegistrar<T> _coding;
    bool _registered = false;
};

// In the filter class's .cpp, at namespace scope: TL_REGISTER_FILTER_CLASS(TLDirectoryFilter)
#define TL_REGISTER_FILTER_CLASS(Class)                                                            \
    namespace {                                                                                    \
    const TLFilterClassRegistrar<Class> tlFilterClassRegistrar_##Class{QString(QLatin1StringView(#Class))}; \
    }
