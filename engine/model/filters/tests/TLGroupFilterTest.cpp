/*
 * Checks how a group filter turns the answers of its children into one answer for a file or a
 * folder, into tallies and into a list of root directories. An answer is 1 for yes, 0 for no and
 * -1 for no opinion. Many tests fill a group with stubs through addChild, which takes ownership
 * and hands back a plain pointer to the child, so a test can watch a stub that the group owns for
 * as long as the group lives. Where roots or a whole plan matter, real directory, file name and
 * hidden filters take the place of the stubs.
 */
#include "engine/model/filters/TLGroupFilter.h"

#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFileNameFilter.h"
#include "engine/model/filters/TLHiddenFilter.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace {

// A member with fixed answers, counting how often it is asked.
class FixedFilter : public TLBackupFilter {
public:
    // A stub made with two arguments has no opinion on folders, which is enough for tests that ask
    // about files.
    FixedFilter(bool inclusion, TLFilterAnswer file, TLFilterAnswer folder = kTLFilterNoOpinion)
        : _file(file), _folder(folder)
    {
        setIsInclusion(inclusion);
    }
    TLFilterAnswer acceptsItem(const TLBackupFilterItem &) const override
    {
        ++asked;
        return _file;
    }
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &, bool shallow) const override
    {
        ++asked;
        lastShallow = shallow;
        return _folder;
    }
    // Copy construction takes the counters along, so a copy of a stub that was already asked does
    // not start at 0.
    std::unique_ptr<TLBackupFilter> copy() const override { return std::make_unique<FixedFilter>(*this); }

    // Counts file and folder questions together; mutable because both questions are const.
    mutable int asked = 0;
    mutable bool lastShallow = false;

private:
    TLFilterAnswer _file;
    TLFilterAnswer _folder;
};

// A new item counts as a file until told otherwise, so nothing has to be set for acceptsItem to
// take it. The size matters to the tally tests.
TLBackupFilterItem fileItem(qulonglong size = 100)
{
    TLBackupFilterItem item;
    item.setParent(u"/home/a"_s);
    item.setName(u"f.txt"_s);
    item.setFileSize(size);
    return item;
}

TLBackupFilterItem folderItem()
{
    TLBackupFilterItem item;
    item.setParent(u"/home"_s);
    item.setName(u"a"_s);
    // Without this the item would still be a file and mayScanFolder would throw.
    item.setIsFile(false);
    return item;
}

// Gives each member the same answer for files and folders, so one table format serves both
// questions. The flag in a pair is the member's own role; the role of the group stays as created.
std::unique_ptr<TLGroupFilter> group(bool isAnd, std::initializer_list<std::pair<bool, TLFilterAnswer>> members)
{
    auto g = TLGroupFilter::groupFilter();
    g->setIsAndFilter(isAnd);
    for (const auto &[inclusion, answer] : members)
        g->addChild(std::make_unique<FixedFilter>(inclusion, answer, answer));
    return g;
}

constexpr bool In = true;
constexpr bool Ex = false;

} // namespace

// Exclusions come first: a single 0 among them settles the answer at 0, and their other answers
// are ignored. Then the inclusions decide. OR gives 1 if one says 1, and 0 if they all say 0; AND
// gives 0 if one says 0, and 1 if they all say 1; the rest is -1. So OR (-1, 0) is -1, but AND
// (-1, 0, 1) is 0.
TEST(TLGroupFilterTest, FileAnswersCombineExclusionsFirstThenAndOrOverInclusions)
{
    struct Case {
        const char *what;
        bool isAnd;
        // The arrays behind these lists live as long as the table because the rows are aggregates.
        // With a constructor in Case the lists would dangle once the table is built.
        std::initializer_list<std::pair<bool, TLFilterAnswer>> members;
        TLFilterAnswer expected;
    };
    const Case cases[] = {
        {"empty group", false, {}, -1},
        {"exclusions only, one says 0", false, {{Ex, -1}, {Ex, 0}}, 0},
        {"exclusions only, none says 0", false, {{Ex, 1}, {Ex, -1}}, -1},
        {"OR (-1, 0)", false, {{In, -1}, {In, 0}}, -1},
        {"OR (0, 0)", false, {{In, 0}, {In, 0}}, 0},
        {"OR (0, 1, -1)", false, {{In, 0}, {In, 1}, {In, -1}}, 1},
        {"AND (1, -1)", true, {{In, 1}, {In, -1}}, -1},
        {"AND (-1, 0, 1)", true, {{In, -1}, {In, 0}, {In, 1}}, 0},
        {"AND (1, 1)", true, {{In, 1}, {In, 1}}, 1},
        {"exclusion 0 beats inclusion 1", false, {{In, 1}, {Ex, 0}}, 0},
        {"an exclusion's 1 never includes", false, {{Ex, 1}, {In, -1}}, -1},
        {"an exclusion's 1 and an inclusion's 0", false, {{Ex, 1}, {In, 0}}, 0},
    };
    for (const Case &c : cases) {
        auto g = group(c.isAnd, c.members);
        EXPECT_EQ(g->acceptsItem(fileItem()), c.expected) << c.what;
    }
}

// For a folder the question is whether the walk may go in, so one inclusion that says 1 is enough
// even in an AND group: (0, 1, -1) gives 1. An exclusion's 0 still wins, while zeros from
// inclusions alone end as -1.
TEST(TLGroupFilterTest, FolderAnswersIgnoreAndOrAndAnInclusionZeroDoesNotClose)
{
    struct Case {
        const char *what;
        bool isAnd;
        std::initializer_list<std::pair<bool, TLFilterAnswer>> members;
        TLFilterAnswer expected;
    };
    const Case cases[] = {
        {"empty group", false, {}, -1},
        {"exclusion closes", true, {{In, 1}, {Ex, 0}}, 0},
        {"exclusions only", false, {{Ex, 1}}, -1},
        {"AND opens on one inclusion", true, {{In, 0}, {In, 1}, {In, -1}}, 1},
        {"OR opens on one inclusion", false, {{In, -1}, {In, 1}}, 1},
        {"inclusion 0 gives no opinion", true, {{In, 0}, {In, 0}}, -1},
    };
    for (const Case &c : cases) {
        auto g = group(c.isAnd, c.members);
        EXPECT_EQ(g->mayScanFolder(folderItem(), false), c.expected) << c.what;
    }
}

TEST(TLGroupFilterTest, ExclusionShortCutsAndTheShallowFlagIsPassedOn)
{
    auto g = TLGroupFilter::groupFilter();
    // addChild returns the base type; the cast holds because the group keeps the very object it
    // was given.
    auto *excluding = static_cast<FixedFilter *>(g->addChild(std::make_unique<FixedFilter>(Ex, 0, 0)));
    // Would say 0 as well, so the result cannot show that it was skipped; its count can.
    auto *later = static_cast<FixedFilter *>(g->addChild(std::make_unique<FixedFilter>(Ex, 0, 0)));
    auto *inclusion = static_cast<FixedFilter *>(g->addChild(std::make_unique<FixedFilter>(In, 1, 1)));
    EXPECT_EQ(g->acceptsItem(fileItem()), 0);
    EXPECT_EQ(excluding->asked, 1);
    EXPECT_EQ(later->asked, 0);
    EXPECT_EQ(inclusion->asked, 0);

    // This group has no exclusion that could end the question before it reaches the member.
    auto opener = TLGroupFilter::groupFilter();
    auto *member = static_cast<FixedFilter *>(opener->addChild(std::make_unique<FixedFilter>(In, 1, 1)));
    // The flag starts as false, so true has to be asked first to prove that it arrives.
    opener->mayScanFolder(folderItem(), true);
    EXPECT_TRUE(member->lastShallow);
    opener->mayScanFolder(folderItem(), false);
    EXPECT_FALSE(member->lastShallow);
}

// The kind of item is a precondition, checked even when the group has no children to ask.
TEST(TLGroupFilterTest, WrongKindOfItemIsACallersError)
{
    auto g = TLGroupFilter::groupFilter();
    try {
        g->acceptsItem(folderItem());
        // FAIL also returns from the test, so a missing exception cannot slip through.
        FAIL() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), kTLInvalidParameterException);
        EXPECT_EQ(e.reason(), u"Invalid parameter not satisfying: [filterItem isFile] == YES"_s);
    }
    try {
        g->mayScanFolder(fileItem(), false);
        FAIL() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.reason(), u"Invalid parameter not satisfying: [filterItem isFile] == NO"_s);
    }
    EXPECT_THROW(g->fileTallyAcceptsItem(folderItem()), TLException);
}

// Two files of 1000 and 24 bytes give the first child 2 files and 1024 bytes. In an OR group the
// second child gets the same, so the group's sum counts each file twice: 4 files and 2048 bytes.
TEST(TLGroupFilterTest, TallyCreditsEveryAcceptingChildOfAnOrGroupButOnlyTheFirstOfAnAndGroup)
{
    for (const bool isAnd : {false, true}) {
        auto g = TLGroupFilter::groupFilter();
        g->setIsAndFilter(isAnd);
        auto *first = g->addChild(std::make_unique<FixedFilter>(In, 1));
        auto *second = g->addChild(std::make_unique<FixedFilter>(In, 1));
        EXPECT_EQ(g->fileTallyAcceptsItem(fileItem(1000)), 1);
        EXPECT_EQ(g->fileTallyAcceptsItem(fileItem(24)), 1);
        EXPECT_EQ(first->fileTallyNoOfFiles(), 2);
        EXPECT_EQ(first->fileTallyTotalSize(), 1024);
        EXPECT_EQ(second->fileTallyNoOfFiles(), isAnd ? 0 : 2) << isAnd;
        EXPECT_EQ(g->fileTallyNoOfFiles(), isAnd ? 2 : 4);
        EXPECT_EQ(g->fileTallyTotalSize(), isAnd ? 1024 : 2048);

        // The reset reaches down to the children, where the figures are kept.
        g->fileTallyReset();
        EXPECT_EQ(first->fileTallyNoOfFiles(), 0);
        EXPECT_EQ(g->fileTallyTotalSize(), 0);
    }
}

TEST(TLGroupFilterTest, TallyCreditsNothingWhenAnExclusionSaysNoOrTheAnswerIsNotOne)
{
    auto g = TLGroupFilter::groupFilter();
    // Added before the exclusion and saying 1, yet it gets no credit: the exclusion's 0 is known
    // before credit is given.
    auto *in = g->addChild(std::make_unique<FixedFilter>(In, 1));
    g->addChild(std::make_unique<FixedFilter>(Ex, 0));
    EXPECT_EQ(g->fileTallyAcceptsItem(fileItem()), 0);
    EXPECT_EQ(in->fileTallyNoOfFiles(), 0);

    // The first child says 1, but 1 AND -1 is -1, and credit depends on the answer of the group.
    auto undecided = group(true, {{In, 1}, {In, -1}});
    EXPECT_EQ(undecided->fileTallyAcceptsItem(fileItem()), -1);
    EXPECT_EQ(undecided->children().front()->fileTallyNoOfFiles(), 0);

    EXPECT_EQ(group(false, {{Ex, -1}})->fileTallyAcceptsItem(fileItem()), -1);
}

// A nested group credits its own children when the tally question is passed on to it. The outer
// exclusion neither prevents that nor takes it back, unlike the plain child in the test before,
// which got nothing.
TEST(TLGroupFilterTest, NestedGroupsCreditTheirChildrenEvenWhenAnOuterExclusionSaysNo)
{
    auto outer = TLGroupFilter::groupFilter();
    auto *inner = static_cast<TLGroupFilter *>(outer->addChild(TLGroupFilter::groupFilter()));
    auto *leaf = inner->addChild(std::make_unique<FixedFilter>(In, 1));
    outer->addChild(std::make_unique<FixedFilter>(Ex, 0));
    EXPECT_EQ(outer->fileTallyAcceptsItem(fileItem(7)), 0);
    EXPECT_EQ(leaf->fileTallyNoOfFiles(), 1);
    EXPECT_EQ(inner->fileTallyNoOfFiles(), 1);
}

TEST(TLGroupFilterTest, SumsSkipInactiveAndExclusionChildrenAndAnExclusionGroupSumsToZero)
{
    auto g = TLGroupFilter::groupFilter();
    auto *active = g->addChild(std::make_unique<FixedFilter>(In, 1));
    auto *inactive = g->addChild(std::make_unique<FixedFilter>(In, 0));
    inactive->setIsActive(false);
    auto *exclusion = g->addChild(std::make_unique<FixedFilter>(Ex, -1));
    // All three get equal figures by hand, so a sum of 1 file and 10 bytes shows that one child
    // was counted.
    for (auto *child : {active, inactive, exclusion}) {
        child->fileTallyIncrementNoOfFiles();
        child->fileTallyIncreaseTotalSize(10);
    }
    EXPECT_EQ(g->fileTallyNoOfFiles(), 1);
    EXPECT_EQ(g->fileTallyTotalSize(), 10);
    // The inactive child still answers: it makes this AND group say 0.
    g->setIsAndFilter(true);
    EXPECT_EQ(g->acceptsItem(fileItem()), 0);

    // The children keep their figures; the group's own role alone brings the sums to 0.
    g->setIsInclusion(false);
    EXPECT_EQ(g->fileTallyNoOfFiles(), 0);
    EXPECT_EQ(g->fileTallyTotalSize(), 0);
}

// A root inside another one is dropped, whatever the order of adding: "/HOME/A" comes second and
// still absorbs "/home/a/Docs". The file filter's root "/srv/x" falls under "/srv", and the
// exclusion on "/var" adds none.
TEST(TLGroupFilterTest, RootsAreTheCaseInsensitiveUnionOfTheChildrensRoots)
{
    auto g = TLGroupFilter::groupFilter();
    g->addChild(TLDirectoryFilter::directoryFilterWithDirectory(u"/home/a/Docs"_s));
    g->addChild(TLDirectoryFilter::directoryFilterWithDirectory(u"/HOME/A"_s));
    g->addChild(TLDirectoryFilter::directoryFilterWithDirectory(u"/srv"_s));
    auto excluded = TLDirectoryFilter::directoryFilterWithDirectory(u"/var"_s);
    excluded->setIsInclusion(false);
    g->addChild(std::move(excluded));
    g->addChild(TLFileNameFilter::fileNameFilterWithFileName(u"/srv/x/file"_s));
    EXPECT_EQ(g->rootDirectories(), (QStringList{u"/HOME/A"_s, u"/srv"_s}));

    g->setIsInclusion(false);
    EXPECT_TRUE(g->rootDirectories().isEmpty());
}

TEST(TLGroupFilterTest, ChildrenAreSplitByTheirOwnFlagAndKnowTheirGroup)
{
    auto g = group(false, {{In, 1}, {Ex, 0}, {In, -1}});
    const auto inclusions = g->allInclusionFilters();
    const auto exclusions = g->allExclusionFilters();
    // ASSERT ends the test here, as the indexing below would run past a shorter list.
    ASSERT_EQ(inclusions.size(), 2u);
    ASSERT_EQ(exclusions.size(), 1u);
    EXPECT_EQ(inclusions[0], g->children()[0].get());
    EXPECT_EQ(inclusions[1], g->children()[2].get());
    EXPECT_EQ(exclusions[0], g->children()[1].get());
    for (const auto &child : g->children())
        EXPECT_EQ(child->parent(), g.get());

    // A child that changes its role moves to the other list at the next call.
    g->children()[1]->setIsInclusion(true);
    EXPECT_EQ(g->allInclusionFilters().size(), 3u);

    // A copy is deep and its children point at the copy.
    auto copy = g->copy();
    ASSERT_EQ(copy->children().size(), 3u);
    EXPECT_EQ(copy->children()[0]->parent(), copy.get());
    EXPECT_NE(copy->children()[0].get(), g->children()[0].get());
    // Equality must not look at addresses or parents, since both differ between the two groups.
    EXPECT_TRUE(copy->isEqual(*g));
}

TEST(TLGroupFilterTest, APlanGroupKeepsTheDestinationOutOfItsOwnBackup)
{
    // As the daemon assembles a plan: exclusions, inclusions, then the destination folder.
    auto plan = TLGroupFilter::groupFilter();
    auto hidden = std::make_unique<TLHiddenFilter>();
    hidden->setIsInclusion(false);
    plan->addChild(std::move(hidden));
    plan->addChild(TLDirectoryFilter::directoryFilterWithDirectory(u"/home/a"_s));
    // Lies inside the included folder, so without this exclusion its files would answer 1 like
    // those in "work".
    auto destination = TLDirectoryFilter::directoryFilterWithDirectory(u"/home/a/Backups"_s);
    destination->setIsInclusion(false);
    plan->addChild(std::move(destination));

    TLBackupFilterItem item;
    item.setParent(u"/home/a/Backups"_s);
    item.setName(u"x"_s);
    EXPECT_EQ(plan->acceptsItem(item), 0);
    item.setParent(u"/home/a/work"_s);
    EXPECT_EQ(plan->acceptsItem(item), 1);
    item.setParent(u"/home/a/.cache"_s);
    EXPECT_EQ(plan->acceptsItem(item), 0);
    item.setIsFile(false);
    item.setParent(u"/"_s);
    item.setName(u"home"_s);
    // "/home" is above the included folder, so a deep walk must pass through it. A shallow one
    // would not get down to "/home/a", hence -1 below.
    EXPECT_EQ(plan->mayScanFolder(item, false), 1);
    EXPECT_EQ(plan->mayScanFolder(item, true), -1);
    EXPECT_EQ(plan->rootDirectories(), QStringList{u"/home/a"_s});
}
