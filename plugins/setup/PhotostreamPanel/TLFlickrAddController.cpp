/*
 * Drives the first step of adding a photo account: the user picks a saved account from a grid or
 * goes on to authorize a new one. awakeFromNib reads the saved list and starts a worker thread,
 * which fetches the accounts' pictures and queues them to the main thread, where the grid is
 * filled again. _users and _pictures run in parallel, _pictures with one more entry for the
 * closing "Other..." item. leaveUsersTab turns the chosen row into a session or into the
 * authorization tab. The worker uses copies and leaves the controller's members to the main
 * thread.
 */
#include "plugins/setup/PhotostreamPanel/TLFlickrBaseController.h"

#include "plugins/setup/PhotostreamPanel/TLFlickrTokenKeyring.h"
#include "plugins/setup/PhotostreamPanel/TLFlickrUsersList.h"

#include "engine/destinations/http/TLHTTPTransfer.h"
#include "engine/destinations/photosharing/TLFlickrAPICall.h"
#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QProgressBar>
#include <QStandardItemModel>

namespace {

constexpr qint64 kMaxInfoBytes = 256 * 1024;
constexpr int kFetchSeconds = 20;

// Called on the worker thread; each request makes its own transfer, so the threads share none.
std::optional<QByteArray> fetch(const QString &url, qint64 cap)
{
    TLHTTPTransfer transfer;
    TLHTTPTransfer::Options options;
    options.totalTimeoutSeconds = kFetchSeconds;
    options.maxReplyBytes = cap;
    transfer.setOptions(options);
    return transfer.get(url, kFetchSeconds);
}

} // namespace

TLFlickrAddController::TLFlickrAddController(const TLPanelBundle &bundle) : TLFlickrBaseController(bundle, true)
{
    _createPhotoset = true;
}

TLFlickrAddController::~TLFlickrAddController()
{
    // The thread has to be joined before its std::thread member is destroyed, or the program
    // terminates.
    stopFetchingPictures();
}

void TLFlickrAddController::awakeFromNib()
{
    _grid = outlet<QListView>("accountsGrid");
    _userConnectingIndicator = outlet<QProgressBar>("userConnectingIndicator");
    _userConnectingText = outlet<QLabel>("userConnectingText");
    _users = TLFlickrUsersList::read().value_or(QList<QVariantMap>());
    _defaultPicture = QImage(bundle().resourcePath() + QStringLiteral("/GenericBuddyIcon.png"));
    _pictures.clear();
    // Runs one past the users: two accounts have pictures 0 and 1, and picture 2 belongs to
    // "Other...".
    for (qsizetype i = 0; i <= _users.size(); ++i)
        _pictures.append(_defaultPicture);
    if (_grid) {
        _model = new QStandardItemModel(_grid);
        _grid->setModel(_model);
        _grid->setViewMode(QListView::IconMode);
        _grid->setFlow(QListView::LeftToRight);
        _grid->setWrapping(false);
        _grid->setMovement(QListView::Static);
        _grid->setGridSize(QSize(100, 80));
        _grid->setIconSize(QSize(48, 48));
        _grid->setSelectionMode(QAbstractItemView::SingleSelection);
        _grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        _grid->setFrameShape(QFrame::NoFrame);
        _grid->viewport()->setAutoFillBackground(false);
        _grid->setUniformItemSizes(true);
    }
    fillGrid();
    if (!_users.isEmpty()) {
        startFetchingPictures();
        selectTab("users");
    } else {
        selectTab("authentication");
    }
}

void TLFlickrAddController::fillGrid()
{
    if (!_model)
        return;
    // Read before clear(), which drops the current index along with the items; otherwise each
    // picture that arrives would throw the user back to the first row.
    const int selected = _grid->currentIndex().isValid() ? _grid->currentIndex().row() : -1;
    _model->clear();
    for (qsizetype i = 0; i <= _users.size(); ++i) {
        const QString title = i < _users.size() ? _users[i].value(QStringLiteral("UserName")).toString()
                                                : bundle().localizedString(QStringLiteral("Other..."));
        auto *item = new QStandardItem(QIcon(QPixmap::fromImage(_pictures.value(i))), title);
        item->setEditable(false);
        item->setTextAlignment(Qt::AlignHCenter);
        _model->appendRow(item);
    }
    // No empty selection: the first item until the user picks another.
    _grid->setCurrentIndex(_model->index(selected >= 0 ? selected : 0, 0));
}

void TLFlickrAddController::startFetchingPictures()
{
    // Assigning to _fetcher while it still holds a joinable thread would terminate the program.
    stopFetchingPictures();
    struct Account {
        QString userID;
        QString token;
    };
    std::vector<Account> accounts;
    for (const QVariantMap &entry : _users)
        accounts.push_back({entry.value(QStringLiteral("UserID")).toString(), TLFlickrUsersList::tokenOf(entry)});
    // Each run has its own flag, shared with the calls it queues. Once set it stays set, so a
    // picture queued by a stopped run is dropped even if a new run has begun or the controller is
    // gone.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    _stopFetching = stop;
    QPointer<TLFlickrAddController> self(this);
    const TLFlickrContext context = _context;
    // One request at a time; each picture is handed to the main thread as it comes.
    _fetcher = std::thread([accounts, stop, self, context] {
        for (size_t i = 0; i < accounts.size() && !*stop; ++i) {
            const std::optional<QByteArray> info =
                fetch(TLFlickrSession::queryForUserInfo(accounts[i].userID, context, accounts[i].token), kMaxInfoBytes);
            // An account whose request fails is skipped and keeps the default picture; when stop
            // is set, the loop condition then ends the run.
            if (!info || *stop)
                continue;
            const std::optional<QVariantMap> answer = TLFlickrAPICall::dictionaryFromXML(*info);
            if (!answer)
                continue;
            std::unique_ptr<TLFlickrUserInfo> user = TLFlickrUserInfo::flickrUserInfoFromResponse(*answer);
            user->setUserID(accounts[i].userID);
            const QString address = user->buddyIconUrl(context);
            if (!isFetchableAddress(address))
                continue;
            const std::optional<QByteArray> bytes = fetch(address, 1024 * 1024);
            if (!bytes || *stop)
                continue;
            // Decoded as a QImage, because a QPixmap belongs to the GUI thread; fillGrid makes the
            // pixmap there.
            const QImage picture = decodePicture(*bytes);
            if (picture.isNull())
                continue;
            const int index = static_cast<int>(i);
            QMetaObject::invokeMethod(
                qApp,
                [self, stop, index, picture] {
                    if (*stop || !self)
                        return;
                    self->_pictures[index] = picture;
                    self->fillGrid();
                    emit self->pictureFetched(index);
                },
                Qt::QueuedConnection);
        }
        // An index of -1 says that the run is over. It is queued after the pictures, so it arrives
        // last, and a stopped run sends none.
        QMetaObject::invokeMethod(
            qApp,
            [self, stop] {
                if (!*stop && self)
                    emit self->pictureFetched(-1);
            },
            Qt::QueuedConnection);
    });
}

void TLFlickrAddController::stopFetchingPictures()
{
    // The flag comes first, then the join: the worker looks at it between requests, so the caller
    // waits for about one request and not for the whole list.
    if (_stopFetching)
        *_stopFetching = true;
    if (_fetcher.joinable())
        _fetcher.join();
}

void TLFlickrAddController::selectFirstTab()
{
    if (_users.isEmpty())
        selectAuthorizationTab();
    else
        selectUsersTab();
}

void TLFlickrAddController::selectUsersTab()
{
    _session.reset();
    _token.clear();
    selectTab("users");
}

void TLFlickrAddController::selectAuthorizationTab()
{
    _session.reset();
    _token.clear();
    _frob.clear();
    selectTab("authentication");
}

void TLFlickrAddController::leaveUsersTab()
{
    const int index = _grid && _grid->currentIndex().isValid() ? _grid->currentIndex().row() : -1;
    if (index < 0)
        return;
    // The row after the last user is "Other...": with two accounts, row 2.
    if (index >= _users.size()) {
        selectAuthorizationTab();
        return;
    }
    showBusy(_userConnectingIndicator, _userConnectingText, true);
    _userInfo = TLFlickrUserInfo::flickrUserInfo();
    newSession();
    const QVariantMap &entry = _users[index];
    _userInfo->setUserName(entry.value(QStringLiteral("UserName")).toString());
    _token = TLFlickrUsersList::tokenOf(entry);
    readAccount(entry.value(QStringLiteral("UserID")).toString(), true);
    showBusy(_userConnectingIndicator, _userConnectingText, false);
    selectPropertiesTab();
}

void TLFlickrAddController::saveExistingUsersList()
{
    // Nothing is saved until both the id and the name are known. A failed save is logged, but the
    // caller is not told.
    if (!_userInfo || _userInfo->userID().isEmpty() || _userInfo->userName().isEmpty())
        return;
    QString why;
    if (!TLFlickrUsersList::save(_users, _userInfo->userID(), _userInfo->userName(), _token, &why))
        KLOG_ERROR(QStringLiteral("error when saving existing Flickr users list"));
}

void TLFlickrAddController::authorizeDone()
{
    // The delegate may lack this slot. indexOfMethod needs the signature with its parentheses,
    // invokeMethod the bare name; the direct connection runs the slot before this method returns.
    if (_delegate && _delegate->metaObject()->indexOfMethod("authorizeClicked()") >= 0)
        QMetaObject::invokeMethod(_delegate, "authorizeClicked", Qt::DirectConnection);
}
