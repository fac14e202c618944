#pragma once

#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace e2e {

// What a program's accessibility tree says a person sees, read over the accessibility bus
// (org.a11y.atspi): each element's name, role, text and place on the screen. The reader asks the
// program's own connection, found by the program's process id, so no registry needs to run.
class AccessibleTree {
public:
    struct Element {
        QString service;
        QString path;
        QString name;
        QString roleName; // "push button", "label", "frame", ...
        QString text;     // the Text interface's whole text, where it has one
        QRect extents;    // on the screen
        bool showing = false;
    };

    // bus: a connection to the accessibility bus; pid: the program's.
    AccessibleTree(const QDBusConnection &bus, qint64 pid);

    // The program's connection on the bus that serves its tree's root; false while there is none.
    bool find();
    // Every element under the root, depth first, the hidden ones left out (and what is under them).
    QList<Element> showing();
    // The first showing element that matches; nullopt when none does.
    std::optional<Element> first(const std::function<bool(const Element &)> &matches);
    // The first showing element that matches, waited for up to timeoutMs; nullopt after.
    std::optional<Element> waitFor(const std::function<bool(const Element &)> &matches, int timeoutMs = 60000);
    // The first showing element of that name, waited for up to timeoutMs.
    std::optional<Element> waitFor(const QString &name, int timeoutMs = 60000);
    // All the showing names and texts, one a line: what a failure prints.
    QString describe();

private:
    void walk(const QString &path, int depth, QList<Element> &into);
    Element read(const QString &path);

    QDBusConnection _bus;
    qint64 _pid;
    QString _service;
};

} // namespace e2e
