#include "daemon/backup/restore/TLRestoreBatch.h"

#include "daemon/backup/restore/TLRestoreFolders.h"
#include "daemon/backup/restore/TLRestoreOperation.h"

#include <gtest/gtest.h>

#include <QSet>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A batch whose stored paths repeat, with an empty place among them, run with and without helpers:
// files of different paths run side by side, a path's second file never starts before its first
// ended, every file is prepared before it begins, and the caller hears of each in order. The hook
// leaves every operation unrun, so only the batch's own rules are at work.
TEST(TLRestoreBatchTest, FilesOfOnePathNeverRunAtOnceAndEachIsToldInOrder)
{
    const std::vector<const char *> stored = {"/a", "/b", "/c", "/a", nullptr, "/d", "/b", "/e", "/a"};
    for (const int helpers : {0, 4}) {
        SCOPED_TRACE(helpers);
        std::vector<std::unique_ptr<TLRestoreOperation>> owned;
        std::vector<TLRestoreOperation *> operations;
        for (const char *path : stored) {
            owned.push_back(path ? std::make_unique<TLRestoreOperation>(QString::fromLatin1(path), QString::fromLatin1(path))
                                 : nullptr);
            operations.push_back(owned.back().get());
        }

        std::mutex lock;
        QSet<QString> running;
        QSet<TLRestoreOperation *> prepared;
        std::vector<std::size_t> begun;
        std::map<std::thread::id, TLRestoreFolders *> foldersOfThread;
        int atOnce = 0;
        int mostAtOnce = 0;
        std::vector<std::size_t> told;
        TLRestoreBatch::Hooks hooks;
        hooks.prepare = [&](TLRestoreOperation &operation) {
            std::lock_guard guard(lock);
            prepared.insert(&operation);
        };
        hooks.begin = [&](std::size_t index, TLRestoreFolders &folders) {
            const QString path = operations[index]->storedPath();
            {
                std::lock_guard guard(lock);
                EXPECT_TRUE(prepared.contains(operations[index])) << index << " begun unprepared";
                EXPECT_FALSE(running.contains(path)) << path.toStdString() << " twice at once";
                running.insert(path);
                begun.push_back(index);
                mostAtOnce = std::max(mostAtOnce, ++atOnce);
                // A runner keeps its folders for the whole batch.
                const auto [known, added] = foldersOfThread.emplace(std::this_thread::get_id(), &folders);
                EXPECT_EQ(known->second, &folders);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard guard(lock);
            running.remove(path);
            --atOnce;
            return false;
        };
        hooks.ended = [&](std::size_t index, bool ran) {
            EXPECT_FALSE(ran);
            told.push_back(index);
        };
        TLRestoreBatch(helpers).run(operations, hooks);

        std::vector<std::size_t> order(stored.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        EXPECT_EQ(told, order);
        EXPECT_EQ(begun.size(), stored.size() - 1) << "the empty place never begins";
        QSet<TLRestoreFolders *> distinct;
        for (const auto &[thread, folders] : foldersOfThread)
            distinct.insert(folders);
        EXPECT_EQ(distinct.size(), qsizetype(foldersOfThread.size())) << "each runner has folders of its own";
        if (helpers > 1)
            EXPECT_GT(mostAtOnce, 1) << "files of different paths ran side by side";
        else
            EXPECT_EQ(mostAtOnce, 1);
    }
}

// A batch started while the one before still runs its slow last file: with no stored path in
// common its files begin before that file ends; with a path in common they wait for it, so that
// one path's files never run at once across batches either. Each is told in its run's order.
TEST(TLRestoreBatchTest, ABatchStartedBehindARunningOneWaitsOnlyForAPathItShares)
{
    struct Case {
        std::vector<const char *> second;
        bool overlapsInTime;
    };
    const std::vector<Case> cases = {{{"/d", "/e", "/f"}, true}, {{"/d", "/slow", "/f"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second[1]);
        const std::vector<const char *> first = {"/a", "/b", "/slow"};
        std::vector<std::unique_ptr<TLRestoreOperation>> owned;
        const auto operationsOf = [&](const std::vector<const char *> &paths) {
            std::vector<TLRestoreOperation *> operations;
            for (const char *path : paths) {
                owned.push_back(std::make_unique<TLRestoreOperation>(QString::fromLatin1(path), QString::fromLatin1(path)));
                operations.push_back(owned.back().get());
            }
            return operations;
        };
        const std::vector<TLRestoreOperation *> firstOperations = operationsOf(first);
        const std::vector<TLRestoreOperation *> secondOperations = operationsOf(c.second);

        std::mutex lock;
        QSet<QString> running;
        bool slowEnded = false;
        bool secondBegunBeforeSlowEnded = false;
        const auto hooksOf = [&](const std::vector<TLRestoreOperation *> &operations, bool isSecond,
                                 std::vector<std::size_t> &told) {
            TLRestoreBatch::Hooks hooks;
            hooks.begin = [&, isSecond, operations](std::size_t index, TLRestoreFolders &) {
                const QString path = operations[index]->storedPath();
                {
                    std::lock_guard guard(lock);
                    EXPECT_FALSE(running.contains(path)) << path.toStdString() << " twice at once";
                    running.insert(path);
                    if (isSecond && !slowEnded)
                        secondBegunBeforeSlowEnded = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(path == u"/slow" ? 300 : 5));
                std::lock_guard guard(lock);
                running.remove(path);
                if (!isSecond && path == u"/slow")
                    slowEnded = true;
                return false;
            };
            hooks.ended = [&told](std::size_t index, bool) { told.push_back(index); };
            return hooks;
        };
        std::vector<std::size_t> firstTold;
        std::vector<std::size_t> secondTold;
        TLRestoreBatch batch(4);
        const std::unique_ptr<TLRestoreBatch::Run> one = batch.start(firstOperations, hooksOf(firstOperations, false, firstTold));
        const std::unique_ptr<TLRestoreBatch::Run> two = batch.start(secondOperations, hooksOf(secondOperations, true, secondTold));
        two->wait();
        one->wait();
        EXPECT_EQ(firstTold, (std::vector<std::size_t>{0, 1, 2}));
        EXPECT_EQ(secondTold, (std::vector<std::size_t>{0, 1, 2}));
        EXPECT_EQ(secondBegunBeforeSlowEnded, c.overlapsInTime);
    }
}
