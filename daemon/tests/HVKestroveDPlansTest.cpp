// The daemon program's running backup plans as a client meets them on a private bus: a plan added
// with a folder destination of the internal-disk plug-in, announced, listed and removed with its
// catalogue; a plan paused by request across a kill and a global resume; global pause and resume.

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommands.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include "daemon/tests/DaemonPlanForms.h"
#include "daemon/tests/DaemonPlansTest.h"
#include "testsupport/CoreApplication.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Used as the lookup keys of the signal log together with a plan id. The argument after the id is
// read from an entry as param2: a bool for added and removed, a dictionary for changed properties.
const QString kPlanAdded = QStringLiteral("addBackupPlanNotification:succeeded:");
const QString kPlanRemoved = QStringLiteral("removeBackupPlanNotification:succeeded:");
const QString kPlanPropertiesChanged = QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:");

// A plan's catalogue below the daemon's root (the test's paths table points at the same root).
QString planCatalogue(const QString &planId)
{
    return NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + planId + QStringLiteral(".db");
}

// Gives the tests three ways to send: answer() wants a value, errorOf() hands back the error name
// for the caller to check, and command() wants only that a one-way request is not refused. An
// accepted command says nothing about when it takes effect, so the tests follow it with a polled
// wait.
class HVKestroveDPlansTest : public DaemonPlansTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the client is built on *connection.
        DaemonPlansTest::SetUp();
        client = std::make_unique<TLDaemonCommandsClient>(*connection);
    }

    void TearDown() override
    {
        // The client was given *connection, so it is let go before the base tears its own parts
        // down.
        client.reset();
        DaemonPlansTest::TearDown();
    }

    // The daemon's answer to a command that has one; a failure when it answers an error.
    QVariant answer(const char *member, const QVariantList &arguments = {}) const
    {
        // EXPECT and not ASSERT, since gtest's fatal assertions need a function returning void.
        // After an error the failure is recorded and the caller goes on with whatever value()
        // holds.
        const TLDaemonCommandsClient::CallResult result = client->callMember(QString::fromLatin1(member), arguments);
        EXPECT_FALSE(result.isError()) << member << ": " << result.errorName().toStdString() << " "
                                       << result.errorMessage().toStdString();
        return result.value();
    }

    // The error a command answers; empty when it answers a value.
    QString errorOf(const char *member, const QVariantList &arguments = {}) const
    {
        // A command that wrongly answers a value gives an empty string here, so comparing with the
        // expected error name fails as it should.
        return client->callMember(QString::fromLatin1(member), arguments).errorName();
    }

    // A one-way command, sent so that a refusal comes back; a failure when the daemon refuses it.
    void command(const char *member, const QVariantList &arguments = {}) const
    {
        // An empty string means the command was taken; anything else is the refusal, shown in the
        // failure text.
        const QString refused = daemonplans::callForReply(*connection, QString::fromLatin1(member), arguments);
        EXPECT_TRUE(refused.isEmpty()) << member << ": " << refused.toStdString();
    }

    // With an id, isPaused_ asks about one plan; isPaused without the underscore and argument asks
    // about the whole daemon.
    bool isPlanPaused(const QString &planId) const { return answer("isPaused_", {planId}).toBool(); }

    std::unique_ptr<TLDaemonCommandsClient> client;
};

TEST_F(HVKestroveDPlansTest, AnAddedPlanIsAnnouncedListedAndAnsweredForWithItsCatalogue)
{
    const TLBackupPlanInfo plan = newFolderPlan(QStringLiteral("Documents"));
    // A fatal failure inside a helper only returns from that helper; this wrapper ends the test as
    // well, so nothing below runs on a plan that was not added.
    ASSERT_NO_FATAL_FAILURE(addPlanAsRoot(plan));

    // Its properties follow the announcement.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(kPlanPropertiesChanged, plan.id()).isEmpty(); }, 30000))
        << log->summary().toStdString();
    const QVariantMap properties = log->of(kPlanPropertiesChanged, plan.id()).first();
    // Order is judged by position in the one list of everything heard: an added entry at 3 and a
    // properties entry at 5 pass, the reverse fails.
    EXPECT_LT(log->heard().indexOf(log->of(kPlanAdded, plan.id()).first()), log->heard().indexOf(properties))
        << log->summary().toStdString();
    EXPECT_EQ(properties.value(QStringLiteral("param2")).typeId(), QMetaType::QVariantMap);

    // Equality with a one-element list also rules out leftovers of another plan and the same plan
    // listed twice.
    EXPECT_EQ(daemonplans::planIdsIn(answer("registeredBackupPlans")), QStringList{plan.id()});
    EXPECT_EQ(daemonplans::planIdsIn(answer("allBackupPlanProperties")), QStringList{plan.id()});
    const std::unique_ptr<TLBackupPlanInfo> stored =
        TLCoder::decodeAs<TLBackupPlanInfo>(answer("backupPlanInfoForId_", {plan.id()}).toMap());
    // Fatal, because the checks below dereference the decoded plan.
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->id(), plan.id());
    EXPECT_EQ(stored->name(), plan.name());
    EXPECT_EQ(stored->uid(), 0u);
    EXPECT_EQ(stored->deviceInfo().value(QString(TLDeviceDestinationDirectory)),
              plan.deviceInfo().value(QString(TLDeviceDestinationDirectory)));
    EXPECT_EQ(stored->inclusionFilters().size(), 1);
    EXPECT_EQ(answer("backupPlanPropertiesForId_", {plan.id()}).typeId(), QMetaType::QVariantMap);
    // Compared with QVariant(false) and not through toBool(), which would also turn an invalid,
    // empty answer into false and let it pass.
    EXPECT_EQ(answer("isPaused_", {plan.id()}), QVariant(false));
    EXPECT_EQ(answer("numberOfFailedFilesNoRetry_", {plan.id()}), QVariant(0u));
    // Polled because the destination may be found connected only some time after the add. Each
    // poll goes through answer(), so an error reply during the wait fails the test even if a later
    // poll gives true.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return answer("isDestinationConnectedForPlanId_", {plan.id()}) == QVariant(true); }, 30000))
        << "its folder is on a mounted disk";

    EXPECT_TRUE(testsupport::spinUntil([&] { return QFileInfo::exists(planCatalogue(plan.id())); }, 30000))
        << planCatalogue(plan.id()).toStdString();
    // A plan that was never added is unknown.
    EXPECT_EQ(errorOf("backupPlanInfoForId_", {QStringLiteral("Kestrove_Nothing_000000")}),
              QString(TLDaemonCommands::kUnknownBackupPlanError));
}

TEST_F(HVKestroveDPlansTest, APlanWhoseDeviceCannotFindItsDestinationIsRefusedNamingTheMissingKey)
{
    // Each a key the folder destination's device finds its destination by, taken away or left empty.
    const struct {
        QLatin1StringView key;
        // True puts an empty string under the key, false removes the key. The instance id is tried
        // both ways because a check for mere presence would let the empty value through.
        bool empty;
    } cases[] = {{TLDeviceInstanceId, false},
                 {TLDeviceInstanceId, true},
                 {TLDeviceMountPath, false},
                 {TLDeviceDestinationDirectory, false}};
    for (const auto &c : cases) {
        const QString key(c.key);
        SCOPED_TRACE(QString(key + (c.empty ? QStringLiteral(" empty") : QStringLiteral(" absent"))).toStdString());
        // The log is not cleared between cases, so the wait and first() below rely on an id that
        // no earlier case used.
        TLBackupPlanInfo plan = newFolderPlan(QStringLiteral("Documents"));
        QVariantMap device = plan.deviceInfo();
        if (c.empty)
            device.insert(key, QString());
        else
            device.remove(key);
        plan.setDeviceInfo(device);

        // The whole reply is kept, since both the error's name and its text are checked.
        const QDBusMessage reply =
            daemonplans::replyTo(*connection, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(plan)});
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage) << daemon->logText().toStdString();
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        // The quotes make the match exact: without them a key would also be found inside a longer
        // key's name.
        EXPECT_TRUE(reply.errorMessage().contains(u'"' + key + u'"')) << reply.errorMessage().toStdString();
        // The owner hears the plan refused, and no plan is registered.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(kPlanAdded, plan.id()).isEmpty(); }, 30000))
            << log->summary().toStdString();
        EXPECT_EQ(log->of(kPlanAdded, plan.id()).first().value(QStringLiteral("param2")), QVariant(false));
        EXPECT_TRUE(daemonplans::planIdsIn(answer("registeredBackupPlans")).isEmpty());
        EXPECT_EQ(errorOf("backupPlanInfoForId_", {plan.id()}), QString(TLDaemonCommands::kUnknownBackupPlanError));
    }
    // A whole dictionary is still taken.
    ASSERT_NO_FATAL_FAILURE(addPlanAsRoot(newFolderPlan(QStringLiteral("Music"))));
}

TEST_F(HVKestroveDPlansTest, ARemovedPlanIsAnnouncedForgottenAndItsCatalogueDeleted)
{
    const TLBackupPlanInfo kept = newFolderPlan(QStringLiteral("Music"));
    const TLBackupPlanInfo removed = newFolderPlan(QStringLiteral("Pictures"));
    ASSERT_NO_FATAL_FAILURE(addPlanAsRoot(kept));
    ASSERT_NO_FATAL_FAILURE(addPlanAsRoot(removed));
    // The catalogue has to exist before the removal; otherwise the later wait for its absence
    // would pass at once on a file that was never made.
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFileInfo::exists(planCatalogue(removed.id())); }, 30000));

    command("removeBackupPlan_", {removed.id()});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(kPlanRemoved, removed.id()).isEmpty(); }, 60000))
        << log->summary().toStdString();
    // The same announcement carries success or failure, so hearing it is not enough.
    EXPECT_EQ(log->of(kPlanRemoved, removed.id()).first().value(QStringLiteral("param2")), QVariant(true));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(planCatalogue(removed.id())); }, 30000))
        << planCatalogue(removed.id()).toStdString();

    EXPECT_EQ(daemonplans::planIdsIn(answer("registeredBackupPlans")), QStringList{kept.id()});
    EXPECT_EQ(daemonplans::planIdsIn(answer("allBackupPlanProperties")), QStringList{kept.id()});
    // A forgotten plan must give an error on each of these, not a default such as "not paused" or
    // a count of zero.
    for (const char *member : {"backupPlanInfoForId_", "isPaused_", "getTotalTipNotDeletedCount_"})
        EXPECT_EQ(errorOf(member, {removed.id()}), QString(TLDaemonCommands::kUnknownBackupPlanError)) << member;
    EXPECT_TRUE(QFileInfo::exists(planCatalogue(kept.id()))) << "the other plan keeps its catalogue";

    // The removal is kept: a new daemon on the same state loads only the other plan.
    EXPECT_EQ(daemon->stop(), 0);
    ASSERT_TRUE(daemon->start());
    // The list is asked only once start-up is over. The same client still serves, as it is bound
    // to the bus connection and not to the daemon process.
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    EXPECT_EQ(daemonplans::planIdsIn(answer("registeredBackupPlans")), QStringList{kept.id()});
}

TEST_F(HVKestroveDPlansTest, APlanPausedByRequestStaysPausedAfterAKillAndAGlobalResume)
{
    const TLBackupPlanInfo paused = newFolderPlan(QStringLiteral("Projects"));
    const TLBackupPlanInfo running = newFolderPlan(QStringLiteral("Mail"));
    ASSERT_NO_FATAL_FAILURE(addPlanAsRoot(paused));
    ASSERT_NO_FATAL_FAILURE(addPlanAsRoot(running));

    command("pause_", {paused.id()});
    // This wait also makes sure the daemon has acted on the request before it is killed below.
    ASSERT_TRUE(testsupport::spinUntil([&] { return isPlanPaused(paused.id()); }, 30000));
    EXPECT_FALSE(isPlanPaused(running.id()));
    EXPECT_EQ(answer("isPaused"), QVariant(false)) << "one plan's pause is not the daemon's";

    // SIGKILL cannot be caught, so no shutdown code runs and only what was stored beforehand can
    // survive.
    daemon->kill9();
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    QStringList both{paused.id(), running.id()};
    // The lists are compared in order, so the expected ids are sorted to match the order planIdsIn
    // gives, whichever plan was added first.
    both.sort();
    EXPECT_EQ(daemonplans::planIdsIn(answer("registeredBackupPlans")), both);
    EXPECT_TRUE(isPlanPaused(paused.id())) << "the request outlives the daemon";
    EXPECT_FALSE(isPlanPaused(running.id()));

    // A global pause and resume leave the requested pause alone.
    command("pause");
    // Waiting for true first matters: the daemon was not paused before, so without it the wait for
    // false after the resume could pass on the old state.
    EXPECT_TRUE(testsupport::spinUntil([&] { return answer("isPaused") == QVariant(true); }, 30000));
    command("resume");
    EXPECT_TRUE(testsupport::spinUntil([&] { return answer("isPaused") == QVariant(false); }, 30000));
    EXPECT_TRUE(isPlanPaused(paused.id())) << "only resume: of the plan resumes it";
    EXPECT_FALSE(isPlanPaused(running.id()));

    command("resume_", {paused.id()});
    EXPECT_TRUE(testsupport::spinUntil([&] { return !isPlanPaused(paused.id()); }, 30000));
}

TEST_F(HVKestroveDPlansTest, GlobalPauseAndResumeWithNoPlansAreAnsweredAndAnnounced)
{
    ASSERT_TRUE(daemonplans::planIdsIn(answer("registeredBackupPlans")).isEmpty());
    EXPECT_EQ(answer("isPaused"), QVariant(false));

    struct Step {
        const char *member;
        bool pausedAfter;
        QString announced;
    };
    // The pair runs twice, so that pausing again after a resume is covered too.
    const QList<Step> steps = {
        {"pause", true, QStringLiteral("pausedNotification")},
        {"resume", false, QStringLiteral("resumedNotification")},
        {"pause", true, QStringLiteral("pausedNotification")},
        {"resume", false, QStringLiteral("resumedNotification")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.member);
        // Counted before the command is sent; counted after, a quick announcement would already be
        // included and the wait would run out. At the third step it is 1, so a second
        // pausedNotification is needed.
        const qsizetype heardBefore = log->of(step.announced).size();
        command(step.member);
        EXPECT_TRUE(testsupport::spinUntil([&] { return log->of(step.announced).size() > heardBefore; }, 30000))
            << log->summary().toStdString();
        // Asked once without polling: the state must already have changed when the announcement is
        // heard.
        EXPECT_EQ(answer("isPaused"), QVariant(step.pausedAfter));
    }
    // Each wait above only proves at least one new announcement; the total, 2 paused and 2 resumed
    // for 4 steps, catches any extra heard by now.
    EXPECT_EQ(log->of(QStringLiteral("pausedNotification")).size() + log->of(QStringLiteral("resumedNotification")).size(),
              steps.size())
        << "one announcement a step: " << log->summary().toStdString();
}

} // namespace
