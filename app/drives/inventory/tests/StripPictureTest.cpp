// The strip's pictures as the rebuild takes them: decoded once per file name, each the same
// picture a fresh decode of its file gives, and a drive's normal and selected pictures apart.

#include "app/drives/inventory/EcoSystemController.h"
#include "uikit/DriveModelTable.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

TEST(StripPictureTest, EachNameAndStateIsDecodedOnceAndShowsItsOwnFile)
{
    const QStringList products = hvui::DriveModelTable::built().keys();
    ASSERT_FALSE(products.isEmpty());
    QStringList names = {QStringLiteral("ecosystem-arrow.png")};
    for (const QString &product : products + QStringList{QStringLiteral("0000")})
        for (int state : {0x20, 0x40})
            names << EcoSystemController::ecoSystemDiskImageNameWithPID(product, state);
    names.removeDuplicates();
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage first = EcoSystemController::stripPicture(name);
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(first, QImage(QStringLiteral(":/inventory/") + name));
        // Kept: the second answer shares the first one's pixels.
        EXPECT_EQ(EcoSystemController::stripPicture(name).cacheKey(), first.cacheKey());
    }
    // The state is part of what is kept: a drive's selected picture is not its normal one.
    QString product;
    for (const QString &candidate : products)
        if (product.isEmpty() && EcoSystemController::ecoSystemDiskImageNameWithPID(candidate, 0x20).endsWith(QStringLiteral("138x105.png")))
            product = candidate;
    ASSERT_FALSE(product.isEmpty()) << "no maker drive with pictures of its own";
    EXPECT_NE(EcoSystemController::ecoSystemDiskImageWithPID(product, 0x20), EcoSystemController::ecoSystemDiskImageWithPID(product, 0x40));
    EXPECT_EQ(EcoSystemController::ecoSystemDiskImageWithPID(product, 0x40),
              QImage(QStringLiteral(":/inventory/") + EcoSystemController::ecoSystemDiskImageNameWithPID(product, 0x40)));
    EXPECT_TRUE(EcoSystemController::stripPicture(QStringLiteral("no-such-picture.png")).isNull());
}

} // namespace
