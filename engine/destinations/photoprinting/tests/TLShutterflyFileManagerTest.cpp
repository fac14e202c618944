/*
 * Drives the photo-printing file manager against a PhotoSiteServer that is told what to answer for
 * each path and keeps the requests it received. Each test starts with a new server and a
 * signed-out manager from the fixture, so signIn() has to come before any upload that should reach
 * the server. Sign-in and upload answers are checked both through the static parsers and through
 * whole calls. The last test leaves the manager aside and checks which settings files are
 * accepted; it changes file owners, so it has to run as root.
 */
#include "engine/destinations/photoprinting/TLShutterflyFileManager.h"

#include "engine/destinations/photosharing/TLPhotoSiteSettings.h"
#include "engine/destinations/photosharing/tests/PhotoSiteServer.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Answers every progress report with a fixed value.
class PrintingProgress : public TLCopyCallbacks {
public:
    explicit PrintingProgress(qint32 answer) : _answer(answer) {}
    // Keeps only the latest report, so after an upload the two fields hold the final one. The
    // tests answer 0 to let the transfer go on and -1 to make it fail.
    qint32 copyProgress(quint64 copied, quint64 total) override
    {
        lastCopied = copied;
        lastTotal = total;
        return _answer;
    }
    // Hands back the caller's own buffer, so the bytes sent are those of the file.
    void preWrite(const void *in, quint32 size, const void **out, quint32 *outSize) override
    {
        *out = in;
        *outSize = size;
    }
    quint64 lastCopied = 0;
    quint64 lastTotal = 0;

private:
    qint32 _answer;
};

// The blank, "&" and "=" would split or alter a form pair if sent unescaped, so getting this text
// back whole proves the escaping.
const QString kPassword = u"p@ss word&=1"_s;

} // namespace

class TLShutterflyFileManagerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The settings are built in memory with the test server's address, so no settings file is
        // needed here.
        manager = std::make_unique<TLShutterflyFileManager>(TLPhotoSiteSettings(
            {{u"ShutterflyUploadAddress"_s, server.address()}, {u"ShutterflyPartnerID"_s, u"PRT"_s}, {u"ShutterflyPartnerSubID"_s, u"SUB"_s}}));
        manager->setEmail(u"ann@example.com"_s);
        manager->setPassword(kPassword);
        // Replaces the default of 20 seconds, so that a transfer that stalls is given up quickly.
        manager->setLowSpeedSeconds(2);
    }
    void signIn()
    {
        // "Ticket=" is seven characters long, so the ticket read from the eighth character on is
        // "T-123".
        server.answer(u"/GetAuthenticationTicket"_s, u"Result=OK\nUser=ann\nTicket=T-123\n"_s);
        manager->connect();
        // A failed assertion here only leaves this helper; the calling test goes on.
        ASSERT_TRUE(manager->isConnected());
    }
    // Declared before the manager, so it is destroyed after it and outlives its user.
    PhotoSiteServer server;
    std::unique_ptr<TLShutterflyFileManager> manager;
};

TEST_F(TLShutterflyFileManagerTest, TicketAnswers)
{
    struct Case {
        const char *body;
        const char *ticket; // null: none
    };
    // The text is taken by position, not by key: "Result:OK" passes and "1234567XYZ" gives "XYZ".
    // Empty lines count when finding the second line after the result. "short" ends before the
    // eighth character, and "OK " with a trailing blank is not "OK", so neither gives a ticket.
    const Case cases[] = {
        {"Result=OK\nanything\nTicket=ABC", "ABC"},
        {"Header\nResult:OK\n\n1234567XYZ\n", "XYZ"},
        {"Result=OK\nonly one line", nullptr},
        {"Result=OK\nx\nshort", nullptr},
        {"Result=FAILED\nx\nTicket=ABC", nullptr},
        {"Result=OK \nx\nTicket=ABC", nullptr},
        {"Result\nx\nTicket=ABC", nullptr},
        {"Ticket=ABC", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const QString ticket = TLShutterflyFileManager::ticketFromAnswer(c.body);
        EXPECT_EQ(ticket, c.ticket ? QString::fromUtf8(c.ticket) : QString()) << c.body;
        // A null and an empty QString compare equal, so the comparison above cannot tell them
        // apart and null is checked on its own.
        EXPECT_EQ(ticket.isNull(), c.ticket == nullptr) << c.body;
    }

    // Signing in sends the four pairs, each escaped; a refused sign-in leaves it signed out.
    signIn();
    EXPECT_EQ(manager->ticket(), u"T-123"_s);
    const auto pairs = PhotoSiteServer::pairs(server.requests().back());
    // Comparing vectors checks the order and number of the pairs as well as their values.
    const std::vector<std::pair<QString, QString>> expected{
        {u"username"_s, u"ann@example.com"_s}, {u"password"_s, kPassword}, {u"partnerid"_s, u"PRT"_s}, {u"partnersubid"_s, u"SUB"_s}};
    EXPECT_EQ(pairs, expected);
    // The manager still holds the ticket of the sign-in above, so this shows that a refusal does
    // not leave the old one in use.
    server.answer(u"/GetAuthenticationTicket"_s, u"Result=Invalid\n"_s);
    manager->connect();
    EXPECT_FALSE(manager->isConnected());
    // Signs in again so that disconnect() has a ticket to drop.
    signIn();
    manager->disconnect();
    EXPECT_FALSE(manager->isConnected());
}

TEST_F(TLShutterflyFileManagerTest, UploadAnswersDecideByTheirSuccessLine)
{
    // "ErrMsg=" comes twice and the later value is expected; the last line has no line end and
    // must still be read.
    const auto parsed = TLShutterflyFileManager::parseHTTPRequestResponse("ErrCode=12\nErrMsg=first\nErrMsg=Bad image\nSuccess=0\nFailed=1");
    EXPECT_EQ(parsed.errorCode, u"12"_s);
    EXPECT_EQ(parsed.errorMessage, u"Bad image"_s);
    EXPECT_EQ(parsed.success, u"0"_s);
    EXPECT_EQ(parsed.failed, u"1"_s);
    EXPECT_TRUE(TLShutterflyFileManager::parseHTTPRequestResponse("nothing").success.isNull());

    signIn();
    const QString file = writeFile(u"IMG_1.png"_s, QByteArray(50000, 'p'));
    struct Case {
        const char *body;
        bool succeeds;
        const char *logged;
    };
    // The whole value must be "1", so "10" fails, and so does an answer without a "Success=" line.
    // The message may come before or after that line, and "none" is logged when there is none.
    const Case cases[] = {
        {"ErrMsg=ignored\nSuccess=1\n", true, nullptr},
        {"Success=0\nErrMsg=Quota reached\n", false, "Error message: Quota reached"},
        {"Success=10\n", false, "Error message: none"},
        {"ErrMsg=x\n", false, "Error message: x"},
    };
    for (const Case &c : cases) {
        // A new sink for each case, so a line logged by an earlier case cannot satisfy this one.
        testsupport::CaptureLogSink logs;
        server.answer(u"/UploadImage"_s, QString::fromUtf8(c.body));
        try {
            manager->upload(file, u"ignored/path"_s, nullptr);
            // Reached only when nothing was raised; together with the opposite check in the
            // handler, each case is tested both ways.
            EXPECT_TRUE(c.succeeds) << c.body;
        } catch (const TLException &e) {
            EXPECT_FALSE(c.succeeds) << c.body;
            EXPECT_EQ(e.name(), kTLShutterflyFileManagerException);
            EXPECT_EQ(e.reason(), u"Unable to upload file to Shutterfly"_s);
            // Stops the test here, because the next line would dereference a missing record.
            ASSERT_TRUE(e.errorInfo());
            EXPECT_EQ(e.errorInfo()->path(), file);
            EXPECT_TRUE(logs.contains(u"File "_s + file + u" failed to be uploded to Shutterfly. "_s + QString::fromUtf8(c.logged)));
        }
        // Checked after successes and failures alike, since both paths handle the secrets.
        EXPECT_FALSE(logs.contains(kPassword));
        EXPECT_FALSE(logs.contains(u"T-123"_s));
    }
}

TEST_F(TLShutterflyFileManagerTest, TheImageIsPostedWithItsFields)
{
    signIn();
    // The file lies in a subfolder, so the expected title "IMG_1.png" shows that only the last
    // path component is sent.
    const QString file = writeFile(u"Album/IMG_1.png"_s, QByteArray(120000, 'p'));
    server.answer(u"/UploadImage"_s, u"Success=1\n"_s);
    manager->setDeviceRootPath(u"Summer 2026"_s);
    PrintingProgress progress(0);
    manager->upload(file, QString(), &progress);
    // The total is the size of the file, 120000, so the form fields around the image are not
    // counted.
    EXPECT_EQ(progress.lastTotal, 120000u);
    EXPECT_EQ(progress.lastCopied, 120000u);

    const QJsonObject request = server.requests().back();
    EXPECT_EQ(request.value(u"path"_s).toString(), u"/UploadImage"_s);
    // The order of the fields is checked too. The image part has an empty value in this list; its
    // name, type and size are checked below.
    const std::vector<std::pair<QString, QString>> expected{{u"ProtocolVersion"_s, u"1"_s}, {u"AuthenticationID"_s, u"T-123"_s},
                                                            {u"PartnerID"_s, u"PRT"_s},     {u"PartnerSubID"_s, u"SUB"_s},
                                                            {u"Image.AlbumName"_s, u"Summer 2026"_s}, {u"Image.Title"_s, u"IMG_1.png"_s},
                                                            {u"Image.Data"_s, QString()}};
    EXPECT_EQ(PhotoSiteServer::pairs(request), expected);
    const QJsonObject image = request.value(u"parts"_s).toArray().last().toObject();
    EXPECT_EQ(image.value(u"filename"_s).toString(), u"IMG_1.png"_s);
    EXPECT_EQ(image.value(u"content_type"_s).toString(), u"image/pjpeg"_s);
    EXPECT_EQ(image.value(u"size"_s).toInt(), 120000);

    // No album: no album field.
    manager->setAlbumName(QString());
    // Also shows that an upload works without a progress delegate.
    manager->upload(file, QString(), nullptr);
    for (const auto &[name, value] : PhotoSiteServer::pairs(server.requests().back()))
        EXPECT_NE(name, u"Image.AlbumName"_s);
}

TEST_F(TLShutterflyFileManagerTest, UploadsThatCannotBeCompletedRaise)
{
    const QString file = writeFile(u"b.jpg"_s, QByteArray(300000, 'b'));
    server.answer(u"/UploadImage"_s, u"Success=1\n"_s);
    // Not signed in: nothing is sent.
    EXPECT_THROW(manager->upload(file, QString(), nullptr), TLException);
    // Must come before signIn(), which itself sends a request.
    EXPECT_TRUE(server.requests().isEmpty());

    signIn();
    // The server would answer with success, so the failure can only come from the delegate.
    PrintingProgress refusing(-1);
    EXPECT_THROW(manager->upload(file, QString(), &refusing), TLException);
    server.answer(u"/UploadImage"_s, u"busy"_s, 500);
    EXPECT_THROW(manager->upload(file, QString(), nullptr), TLException);
    // Body and status are those of a success here, so only the last argument can make this upload
    // fail.
    server.answer(u"/UploadImage"_s, u"Success=1\n"_s, 200, 10);
    EXPECT_THROW(manager->upload(file, QString(), nullptr), TLException);
    EXPECT_THROW(manager->upload(tempPath(u"missing.jpg"_s), QString(), nullptr), TLException);

    // The protocol's other answers: a destination that takes everything and holds nothing.
    EXPECT_TRUE(manager->canUploadFile(file));
    EXPECT_FALSE(manager->existsFile(u"b.jpg"_s));
    EXPECT_FALSE(manager->removeFile(u"b.jpg"_s));
    EXPECT_TRUE(manager->renameFile(u"a"_s, u"b"_s));
    EXPECT_EQ(manager->fileSize(u"b.jpg"_s), 0u);
    manager->setMaxFilePathLength(255);
    EXPECT_EQ(manager->maxFilePathLength(), 255u);
}

TEST_F(TLShutterflyFileManagerTest, SettingsComeOnlyFromAFileOnlyRootMayChange)
{
    const QString path = tempPath(u"PhotoSites.plist"_s);
    ASSERT_TRUE(platform::plist::writeFile(path, QVariantMap{{u"FlickrAPIKey"_s, u"k"_s},
                                                            {u"FlickrSharedSecret"_s, u"s"_s},
                                                            {u"FlickrAPIAddress"_s, u"api.example.com"_s},
                                                            {u"FlickrWebAddress"_s, u"http://127.0.0.1:8080"_s},
                                                            {u"ShutterflyUploadAddress"_s, u"up.example.com"_s},
                                                            {u"ShutterflyPartnerID"_s, u"PRT"_s}}));
    struct Case {
        const char *what;
        mode_t mode;
        uid_t owner;
        const char *reason; // null: accepted
    };
    // Reading by everyone is accepted, while a write bit for the group (0620) or for others (0606)
    // is refused. The last case has a mode that root's own file may have, so only its owner can be
    // the reason.
    const Case cases[] = {
        {"root, 0600", 0600, 0, nullptr},
        {"root, 0400", 0400, 0, nullptr},
        {"readable by all", 0644, 0, nullptr},
        {"writable by others", 0606, 0, "its group or others may change it"},
        {"writable by the group", 0620, 0, "its group or others may change it"},
        {"another owner", 0600, 65534, "not owned by root"},
    };
    for (const Case &c : cases) {
        // Giving a file to another owner needs root, so without it the test stops here.
        ASSERT_EQ(::chown(path.toUtf8().constData(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(path.toUtf8().constData(), c.mode), 0);
        QString why;
        const auto settings = TLPhotoSiteSettings::read(path, &why);
        EXPECT_EQ(settings.has_value(), c.reason == nullptr) << c.what;
        if (c.reason) {
            EXPECT_EQ(why, QString::fromUtf8(c.reason)) << c.what;
        } else {
            ASSERT_TRUE(settings);
            const TLFlickrContext context = settings->flickrContext();
            EXPECT_EQ(context.apiKey(), u"k"_s);
            EXPECT_EQ(context.RESTEndPointURL(), u"https://api.example.com/services/rest/"_s);
            EXPECT_EQ(context.loginURL(), u"http://127.0.0.1:8080/services/auth/"_s);
            EXPECT_EQ(settings->shutterflyUploadAddress(), u"https://up.example.com"_s);
            EXPECT_TRUE(settings->shutterflyPartnerSubID().isNull());
        }
    }
    ::chown(path.toUtf8().constData(), 0, 0);
    // The file is back in root's hands and still has mode 0600 from the last case, so it would be
    // accepted by itself and only the link is refused.
    ASSERT_EQ(::symlink(path.toUtf8().constData(), tempPath(u"link.plist"_s).toUtf8().constData()), 0);
    QString why;
    EXPECT_FALSE(TLPhotoSiteSettings::read(tempPath(u"link.plist"_s), &why));
    EXPECT_EQ(why, u"not a regular file"_s);
    // The reason argument may be left out.
    EXPECT_FALSE(TLPhotoSiteSettings::read(tempPath(u"none.plist"_s)));
    EXPECT_TRUE(TLPhotoSiteSettings::settingsFilePath().endsWith(u"/PhotoSites.plist"_s));
}
