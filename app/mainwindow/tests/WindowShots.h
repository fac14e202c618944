#pragma once

// Screenshots of a window in the screen tests: the window as the person sees it on the screen, kept as
// <name>.png in the build folder's test-images, and, where asked, matched with the window's own
// rendering (the difference kept as <name>-rendered).

#include "testsupport/ImageExpectations.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

namespace mainwindowtest {

inline QImage shootWindow(QWidget *top, const QString &name)
{
    QTest::qWait(400);
    const QImage shot = top->screen()->grabWindow(0, top->x(), top->y(), top->width(), top->height()).toImage()
                            .convertToFormat(QImage::Format_RGB32);
    shot.save(testsupport::imageOutputFolder() + QStringLiteral("/%1.png").arg(name));
    return shot;
}

inline void shootAndMatchWindow(QWidget *top, const QString &name)
{
    const QImage shot = shootWindow(top, name);
    const QImage rendered = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(testsupport::imagesMatch(shot, rendered, 8, shot.width() * shot.height() / 50,
                                         QStringLiteral("%1-rendered").arg(name)));
}

} // namespace mainwindowtest
