#include "engine/destinations/http/TLHTTPTransfer.h"

#include "testsupport/HttpsTestServer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

class HTTPTransferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    QString address(const QString &path) const { return QStringLiteral("https://") + server.host() + path; }

    static TLHTTPTransfer::Options trusting()
    {
        TLHTTPTransfer::Options options;
        options.httpsOnly = true;
        options.certificateAuthorityFile = testsupport::HttpsTestServer::certificateAuthorityFile();
        return options;
    }

    testsupport::HttpsTestServer server;
};

// The server's certificate is trusted only through the authority file of the options.
TEST_F(HTTPTransferTest, TrustsTheServerOnlyThroughTheAuthorityFile)
{
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("hello")});
    TLHTTPTransfer untrusting;
    untrusting.setOptions({.httpsOnly = true});
    EXPECT_FALSE(untrusting.get(address(QStringLiteral("/a")), 30));
    EXPECT_FALSE(untrusting.errorText().isEmpty());

    TLHTTPTransfer transfer;
    transfer.setOptions(trusting());
    const std::optional<QByteArray> body = transfer.get(address(QStringLiteral("/a")), 30);
    ASSERT_TRUE(body) << transfer.errorText().toStdString();
    EXPECT_EQ(*body, "hello");
    EXPECT_EQ(transfer.responseCode(), 200);
}

// With https only, a plain http address fails before anything reaches a server.
TEST_F(HTTPTransferTest, HttpsOnlyRefusesAPlainAddressWithoutConnecting)
{
    TLHTTPTransfer transfer;
    transfer.setOptions(trusting());
    EXPECT_FALSE(transfer.get(QStringLiteral("http://") + server.host() + QStringLiteral("/plain"), 30));
    EXPECT_FALSE(transfer.errorText().isEmpty());
    EXPECT_FALSE(transfer.get(QStringLiteral("ftp://") + server.host() + QStringLiteral("/file"), 30));
    EXPECT_TRUE(server.requests().isEmpty());
}

// A redirect answer is the answer: the address it names is never fetched.
TEST_F(HTTPTransferTest, FollowsNoRedirect)
{
    server.answer(QStringLiteral("/moved"), {.status = 302, .body = QStringLiteral("moved"), .location = address(QStringLiteral("/elsewhere"))});
    TLHTTPTransfer transfer;
    transfer.setOptions(trusting());
    const std::optional<QByteArray> body = transfer.get(address(QStringLiteral("/moved")), 30);
    ASSERT_TRUE(body) << transfer.errorText().toStdString();
    EXPECT_EQ(transfer.responseCode(), 302);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0).value(QStringLiteral("path")).toString(), QStringLiteral("/moved"));
}

// The reply cap: a body at the cap arrives whole; one byte more, or a body of 10 MB, fails and
// keeps nothing of it.
TEST_F(HTTPTransferTest, RepliesLargerThanTheCapFail)
{
    const struct {
        qint64 size;
        bool arrives;
    } rows[] = {{4096, true}, {4097, false}, {10 * 1024 * 1024, false}};
    for (const auto &row : rows) {
        server.answer(QStringLiteral("default"), {.fill = row.size});
        TLHTTPTransfer transfer;
        TLHTTPTransfer::Options options = trusting();
        options.maxReplyBytes = 4096;
        transfer.setOptions(options);
        const std::optional<QByteArray> body = transfer.get(address(QStringLiteral("/big")), 30);
        EXPECT_EQ(body.has_value(), row.arrives) << row.size;
        if (body)
            EXPECT_EQ(body->size(), row.size);
        else
            EXPECT_TRUE(transfer.errorText().contains(QStringLiteral("larger"))) << transfer.errorText().toStdString();
    }
}

// The total time-out ends a server that answers too late, long before it would have answered.
TEST_F(HTTPTransferTest, TheTotalTimeoutEndsAStalledReply)
{
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("late"), .stallSeconds = 60});
    TLHTTPTransfer transfer;
    TLHTTPTransfer::Options options = trusting();
    options.totalTimeoutSeconds = 1;
    transfer.setOptions(options);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(transfer.get(address(QStringLiteral("/slow")), 30));
    EXPECT_LT(clock.elapsed(), 50000);
    EXPECT_FALSE(transfer.errorText().isEmpty());
}

} // namespace
