#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TLCoder;
class TLCoding;

// The process's table of classes that can be rebuilt from their coder form, by class name.
// Every value object and filter class registers itself when its library is loaded (one
// TL_REGISTER_CODING_CLASS line in its .cpp); a plug-in's classes register when the plug-in
// is loaded and leave the table when it is unloaded. TLCoder::decode() looks classes up here.
//
// One instance per process, never destroyed. Thread-safe (one mutex guards the table).
class TLClassRegistry {
public:
    // Builds an object from a coder positioned after the class tag. May throw (TLException)
    // when the form is malformed; TLCoder::decode() turns that into an error answer.
    using Factory = std::function<std::unique_ptr<TLCoding>(TLCoder &)>;

    static TLClassRegistry &instance();

    // Adds a class. The first registration of a name wins: answers false (and changes
    // nothing) when the name is taken or empty.
    bool registerClass(const QString &className, Factory factory);
    void unregisterClass(const QString &className);
    // The factory of a class, or an empty function when the name is not registered.
    Factory factoryFor(const QString &className) const;
    bool isRegistered(const QString &className) const;
    QStringList classNames() const;

private:
    TLClassRegistry() = default;

    mutable std::mutex _mutex;
    std::map<QString, Factory> _factories; // guarded by _mutex
};

// Registers T under a name for the lifetime of the registrar object; T needs a constructor
// `explicit T(TLCoder &)`. Use through TL_REGISTER_CODING_CLASS.
template <class T>
class TLClassRegistrar {
public:
    explicit TLClassRegistrar(const QString &className) : _className(className)
    {
        _registered = TLClassRegistry::instance().registerClass(
            className, [](TLCoder &coder) -> std::unique_ptr<TLCoding> { return std::make_unique<T>(coder); });
    }
    ~TLClassRegistrar()
    {
        if (_registered)
            TLClassRegistry::instance().unregisterClass(_className);
    }
    TLClassRegistrar(const TLClassRegistrar &) = delete;
    TLClassRegistrar &operator=(const TLClassRegistrar &) = delete;

private:
    QString _className;
    bool _registered = false;
};

// In the class's .cpp, at namespace scope: TL_REGISTER_CODING_CLASS(TLErrorInfo)
#define TL_REGISTER_CODING_CLASS(Class)                                                            \
    namespace {                                                                                    \
    const TLClassRegistrar<Class> tlClassRegistrar_##Class{QString(QLatin1StringView(#Class))};    \
    }
