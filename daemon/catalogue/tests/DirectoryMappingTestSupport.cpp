#include "DirectoryMappingTestSupport.h"

#include "daemon/catalogue/TLDirectoryNode.h"
#include "engine/model/files/crc64.h"

#include <gtest/gtest.h>

#include <bitset>
#include <vector>

namespace mappingtest {

std::unique_ptr<TLDirectoryMapping> mappingAt(const QString &path, int *pauses)
{
    TLDirectoryMappingDBManager::PagePause pause;
    if (pauses)
        pause = [pauses] { ++*pauses; };
    return std::make_unique<TLDirectoryMapping>(std::make_unique<TLDirectoryMappingDBManager>(path, pause, 50));
}

std::set<quint64> cachedIds(TLDirectoryMapping &mapping)
{
    std::set<quint64> ids;
    mapping.beginIteration();
    while (const TLDirectoryNode *node = mapping.fetchCachedDirectory())
        ids.insert(node->directoryId());
    mapping.endIteration();
    return ids;
}

QString collidingPath(const QString &path)
{
    QByteArray bytes = path.toUtf8();
    const qsizetype nameStart = bytes.lastIndexOf('/') + 1;
    const quint64 target = crc_64(bytes.constData());

    // One unknown per low bit (0-3) of each name byte: flipping those keeps '`'..'o' in range.
    struct Unknown {
        qsizetype position;
        char mask;
    };
    std::vector<Unknown> unknowns;
    for (qsizetype i = nameStart; i < bytes.size(); ++i)
        for (int bit = 0; bit < 4; ++bit)
            unknowns.push_back({i, static_cast<char>(1 << bit)});
    EXPECT_GE(unknowns.size(), 72u) << "the last component is too short";
    EXPECT_LE(unknowns.size(), 128u) << "the last component is too long";

    // Rows: the image of each unknown (a 64-bit vector) with the set of unknowns it combines.
    struct Row {
        quint64 image;
        std::bitset<128> combination;
    };
    std::vector<Row> rows;
    for (std::size_t j = 0; j < unknowns.size(); ++j) {
        QByteArray flipped = bytes;
        flipped[unknowns[j].position] = static_cast<char>(flipped[unknowns[j].position] ^ unknowns[j].mask);
        Row row{crc_64(flipped.constData()) ^ target, {}};
        row.combination.set(j);
        rows.push_back(row);
    }
    // Elimination: reduce each row by the pivots so far; the first row reduced to zero is a
    // non-empty combination whose images cancel.
    std::vector<Row> pivots;
    for (Row row : rows) {
        for (const Row &pivot : pivots) {
            const int bit = 63 - __builtin_clzll(pivot.image);
            if (row.image >> bit & 1) {
                row.image ^= pivot.image;
                row.combination ^= pivot.combination;
            }
        }
        if (row.image == 0) {
            for (std::size_t j = 0; j < unknowns.size(); ++j) {
                if (row.combination.test(j))
                    bytes[unknowns[j].position] = static_cast<char>(bytes[unknowns[j].position] ^ unknowns[j].mask);
            }
            const QString answer = QString::fromUtf8(bytes);
            EXPECT_EQ(crc_64(bytes.constData()), target);
            EXPECT_NE(answer, path);
            return answer;
        }
        // Keep pivots with distinct leading bits, sorted from the highest, so reduction is exact.
        const int lead = 63 - __builtin_clzll(row.image);
        auto place = pivots.begin();
        while (place != pivots.end() && 63 - __builtin_clzll(place->image) > lead)
            ++place;
        pivots.insert(place, row);
    }
    ADD_FAILURE() << "no colliding path found";
    return QString();
}

} // namespace mappingtest
