/*
 * Checks the engine's exception type from raising to handling: its names, the formatting of its
 * reason, the error record it can carry, and what is logged or recorded once it is caught. Tests
 * raise through the static functions and inspect the result in the catch block, where the current
 * exception is still available to the logging macros and to errorInfoForCaught. The parameter
 * assertions at the end throw the same type, so callers can handle them in the same way.
 */
#include "engine/model/base/TLException.h"

#include "testsupport/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(TLException, EveryExportedNameIsItsConstantWithoutTheLeadingK)
{
// The macro takes the spelling and the value from one token, so the two columns cannot drift apart
// through a typing error.
#define NAME_ROW(constant) {#constant, constant}
    const struct {
        const char *constant;
        QLatin1StringView value;
    } table[] = {
        NAME_ROW(kTLSetFileAttributesException), NAME_ROW(kTLUnableToCreateFolder),
        NAME_ROW(kTLCopyFailedException), NAME_ROW(kTLDestinationDoesnExistException),
        NAME_ROW(kTLFileModifiedException), NAME_ROW(kTLUnlockFailedException),
        NAME_ROW(kTLDeleteFailedException), NAME_ROW(kTLRenameFailedException),
        NAME_ROW(kTLDestinationFolderDoesntExistException), NAME_ROW(kTLSourceFileDoesntExistException),
        NAME_ROW(kTLFilePathTooLargeException), NAME_ROW(kTLFileNameTooLargeException),
        NAME_ROW(kTLFileSizeTooLargeException), NAME_ROW(kTLFileAlreadyExistsException),
        NAME_ROW(kTLMetadataFileUpdateException), NAME_ROW(kTLUpdateTableStructureException),
        NAME_ROW(kTLUpdateInTableException), NAME_ROW(kTLUnableToUpdateTableException),
        NAME_ROW(kTLUnableToCreateTableException), NAME_ROW(kTLInternalException),
        NAME_ROW(kTLAbortedException), NAME_ROW(kTLKeychainAPIException),
        NAME_ROW(kTLRemoveFromKeychainException), NAME_ROW(kTLFetchFromKeychainException),
        NAME_ROW(kTLAddToKeychainException), NAME_ROW(kTLUnlockKeychainException),
        NAME_ROW(kTLLockKeychainException), NAME_ROW(kTLOpenKeychainException),
        NAME_ROW(kTLCreateKeychainException), NAME_ROW(kFSWatcherPluginSetupException),
    };
#undef NAME_ROW
    // Adding 1 to the pointer skips the first letter: "kTLCopyFailedException" is compared as
    // "TLCopyFailedException".
    for (const auto &row : table)
        EXPECT_EQ(QString(row.value), QString::fromLatin1(row.constant + 1)) << row.constant;
    // These two do not follow the naming rule and stay out of the table. The second is the key for
    // the record in the user info, not an exception name.
    EXPECT_EQ(QString(kAppleDoubleExceptionName), QStringLiteral("AppleDouble Exception"));
    EXPECT_EQ(QString(TLErrorInfoKey), QStringLiteral("ErrorInfo"));
}

TEST(TLException, RaiseWithFormattedReasonOrNone)
{
    try {
        // Here "%d" is formatted as well as "%@", unlike in an error record's message, where "%d"
        // stays plain text.
        TLException::raiseFormat(kTLInternalException, QStringLiteral("Cannot open %@ (error %d)"), QStringLiteral("db"), -36);
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), QStringLiteral("TLInternalException"));
        EXPECT_EQ(e.reason(), QStringLiteral("Cannot open db (error -36)"));
        EXPECT_TRUE(e.userInfo().isEmpty());
        EXPECT_FALSE(e.errorInfo());
        EXPECT_STREQ(e.what(), "TLInternalException: Cannot open db (error -36)");
    }
    try {
        // A null format means no reason at all: the reason stays null, and what() is the bare name
        // without the colon.
        TLException::raiseFormat(kTLAbortedException, QString());
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), QStringLiteral("TLAbortedException"));
        EXPECT_TRUE(e.reason().isNull());
        EXPECT_STREQ(e.what(), "TLAbortedException");
    }
    EXPECT_THROW(TLException::raiseFormatArguments(kTLAbortedException, QStringLiteral("%d"), {1}), TLException);
}

TEST(TLException, CarriesTheErrorRecordAlone)
{
    const TLErrorInfo record = TLErrorInfo::errorInfoWithPath(QStringLiteral("/src/a"), QStringLiteral("Cannot copy %@"),
                                                              QStringLiteral("a"));
    try {
        TLException::raiseErrInfoReason(kTLCopyFailedException, record, QStringLiteral("errno 5 /src/a -> /dst/a"));
    } catch (const std::exception &caught) {
        // Catching by the standard base class shows that the type derives from it and that the
        // raise throws the full type. A sliced object would make this cast null.
        const auto *e = dynamic_cast<const TLException *>(&caught);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->userInfo().keys(), QStringList{QStringLiteral("ErrorInfo")});
        ASSERT_TRUE(e->errorInfo());
        // The two texts stay separate: the record expands to a message about the file, while the
        // reason keeps the technical detail.
        EXPECT_EQ(e->errorInfo()->expandedMessage(), QStringLiteral("Cannot copy a"));
        EXPECT_EQ(e->errorInfo()->timestamp(), record.timestamp());
        EXPECT_EQ(e->reason(), QStringLiteral("errno 5 /src/a -> /dst/a"));
    }
    try {
        // Without a record no key is added, so the user info is empty rather than holding a blank
        // record.
        TLException::raiseErrInfo(kTLRenameFailedException, std::nullopt);
    } catch (const TLException &e) {
        EXPECT_TRUE(e.userInfo().isEmpty());
        EXPECT_FALSE(e.errorInfo());
        EXPECT_TRUE(e.reason().isNull());
    }
    // Something else under the key is not a record.
    const TLException other = TLException::exceptionWithName(QStringLiteral("X"), QStringLiteral("r"),
                                                             {{QStringLiteral("ErrorInfo"), QStringLiteral("text")}});
    EXPECT_FALSE(other.errorInfo());
}

// Raising from a separate function lets the logging test tell the throwing function from the
// catching one. The logged method name is expected to be that of the test, where the exception was
// caught.
void failingOperation()
{
    TLException::raiseFormat(kTLCopyFailedException, QStringLiteral("boom"));
}

TEST(TLException, CaughtExceptionsAreLoggedAtErrorLevel)
{
    testsupport::CaptureLogSink log;
    try {
        failingOperation();
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    try {
        throw std::runtime_error("disk gone");
    } catch (...) {
        // The given context takes the place of the leading "Exception caught." and the rest of the
        // line keeps its form.
        TL_LOG_CAUGHT_CONTEXT(QStringLiteral("Scan stopped."));
    }
    try {
        // A thrown int has neither name nor message, so the log line falls back to "unknown
        // exception" with nothing after "reason:".
        throw 42;
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    const auto records = log.records();
    // The size is asserted before indexing, since a missing record would make the accesses below
    // run past the end.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, platform::LogLevel::Error);
    EXPECT_EQ(records[0].text, QStringLiteral("Exception caught. Exception name:TLCopyFailedException reason:boom"));
    EXPECT_TRUE(records[0].methodName.contains(QStringLiteral("CaughtExceptionsAreLoggedAtErrorLevel")));
    // For a standard exception the name is that of its concrete type, and the reason is its what()
    // text.
    EXPECT_EQ(records[1].text, QStringLiteral("Scan stopped. Exception name:std::runtime_error reason:disk gone"));
    EXPECT_EQ(records[2].text, QStringLiteral("Exception caught. Exception name:unknown exception reason:"));
}

TEST(TLException, RecordOfACaughtFailure)
{
    // The path differs from the "/src/b" passed below, so the result shows which source won.
    const TLErrorInfo carried = TLErrorInfo::errorInfoWithPath(QStringLiteral("/src/a"), QStringLiteral("Disk full"));
    try {
        TLException::raiseErrInfoReason(kTLCopyFailedException, carried, QStringLiteral("errno 28"));
    } catch (...) {
        const TLErrorInfo record = TLException::errorInfoForCaught(std::current_exception(), QStringLiteral("/src/b"),
                                                                   QStringLiteral("Unable to back up"));
        // The carried record takes precedence over the path and message given. Comparing whole
        // dictionaries includes the time, so a newly built record would not match.
        EXPECT_EQ(record.toDictionary(false), carried.toDictionary(false));
    }
    // The unary plus turns each lambda into a plain function pointer. The lambdas have different
    // types otherwise, and the list could not be deduced.
    for (auto raise : {+[] { TLException::raiseFormat(kTLInternalException, QStringLiteral("db locked")); },
                       +[] { throw std::runtime_error("x"); }}) {
        try {
            raise();
        } catch (...) {
            const TLErrorInfo record = TLException::errorInfoForCaught(std::current_exception(), QStringLiteral("/src/b"),
                                                                       QStringLiteral("Unable to back up"));
            // With no record to carry over, one is built from the arguments. The exception's own
            // text, such as "db locked", does not enter the message.
            EXPECT_EQ(record.path(), QStringLiteral("/src/b"));
            EXPECT_EQ(record.expandedMessage(), QStringLiteral("Unable to back up"));
        }
    }
}

int checkedCount(int count)
{
    // The macro puts the source text of the condition into the reason, so rewording the expression
    // changes the text that the test expects.
    TL_PARAMETER_ASSERT(count > 0);
    return count;
}

void setFileName(const QString &fileName)
{
    // This variant gives the reason its own wording, independent of the condition actually
    // evaluated.
    TL_PARAMETER_ASSERT_TEXT(!fileName.isEmpty(), "fileName != nil");
}

TEST(TLException, ParameterAssertion)
{
    EXPECT_EQ(checkedCount(3), 3);
    try {
        checkedCount(0);
        // Reaching this line means nothing was thrown; without it the test would pass by skipping
        // the catch block.
        FAIL() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), QString(kTLInvalidParameterException));
        EXPECT_EQ(e.reason(), QStringLiteral("Invalid parameter not satisfying: count > 0"));
    }
    try {
        setFileName(QString());
        FAIL() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Invalid parameter not satisfying: fileName != nil"));
    }
    EXPECT_NO_THROW(setFileName(QStringLiteral("a")));
}

} // namespace
