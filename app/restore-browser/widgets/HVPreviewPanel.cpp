/*
 * Reads one path and shows it on one of three stacked pages: text, picture or summary. showPath
 * examines and opens the path, then passes folders to showFolder, file contents to showFileData
 * and whatever it cannot or will not open to showSummary. Each outcome sets _kind together with
 * the current page, and the text getters and resizeEvent rely on _kind to tell which content is
 * current. The widgets keep old content after a switch, so a new outcome must update both.
 */
#include "app/restore-browser/widgets/HVPreviewPanel.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hvapp {

namespace {

// The image formats the panel decodes, known by their content.
bool isPreviewImageFormat(const QByteArray &format)
{
    return format == "png" || format == "jpeg" || format == "jpg" || format == "gif" || format == "bmp";
}

QString previewDate(qint64 seconds)
{
    // The C locale keeps the digits the same under any user locale; the time shown is local time.
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(seconds), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString previewKindOfMode(mode_t mode)
{
    // This can be true only for a mode taken with lstat, since stat would report the link's
    // target.
    if (S_ISLNK(mode))
        return QStringLiteral("Symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("Named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("Socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("Device");
    if (S_ISDIR(mode))
        return QStringLiteral("Folder");
    return QStringLiteral("Document");
}

// Text when the bytes are UTF-8 without a NUL; a sequence cut at the read limit is not an error.
bool previewLooksLikeText(const QByteArray &data, QString *text)
{
    // A NUL is valid UTF-8, so the decoder alone would accept such data as text.
    if (data.contains('\0'))
        return false;
    // A stateless decoder counts an unfinished sequence at the end as an error instead of holding
    // it for a next call. That is why a tail cut by the read limit has to be removed first.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    qsizetype end = data.size();
    if (end == HVPreviewPanel::kMaximumReadBytes) {
        // Leave out a last sequence that the limit may have cut.
        qsizetype start = end;
        // Steps back over continuation bytes (10xxxxxx). If the data ends in E2 82, start moves
        // before 82, the byte in front of it is the lead byte E2, and end is set just before E2.
        // After a final ASCII byte nothing is removed.
        while (start > 0 && end - start < 4 && (quint8(data[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0 && quint8(data[start - 1]) >= 0xC0)
            end = start - 1;
    }
    *text = decoder.decode(QByteArrayView(data.constData(), end));
    return !decoder.hasError();
}

// The text as shown: a line longer than kPreviewLineLimit characters is shown in pieces of that
// length, since laying out one huge line (a minified file, a log without breaks) takes the
// window's thread minutes.
constexpr qsizetype kPreviewLineLimit = 1000;
QString previewDisplayText(const QString &text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / kPreviewLineLimit + 1);
    qsizetype run = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('\n')) {
            run = 0;
        } else if (run == kPreviewLineLimit) {
            // The break is added only when a further character follows the 1000th, so a line of
            // exactly 1000 stays whole and one of 2500 becomes 1000, 1000 and 500.
            shown.append(QLatin1Char('\n'));
            run = 0;
        }
        if (c != QLatin1Char('\n'))
            ++run;
        shown.append(c);
    }
    return shown;
}

} // namespace

// The image allocation limit belongs to the whole process, so it is only ever tightened here: it
// changes when it is 0, meaning unlimited, or above the panel's own value.
HVPreviewPanel::HVPreviewPanel(QWidget *parent)
    : QWidget(parent, Qt::Window), _title(new QLabel(this)), _pages(new QStackedWidget(this)),
      _text(new QPlainTextEdit(_pages)), _picture(new QLabel(_pages)), _summary(new QLabel(_pages))
{
    setWindowTitle(QStringLiteral("Preview"));
    // A decoder never allocates more than this for one image, whatever the file declares.
    if (QImageReader::allocationLimit() == 0 || QImageReader::allocationLimit() > kImageAllocationLimitMiB)
        QImageReader::setAllocationLimit(kImageAllocationLimitMiB);
    // By default a QLabel guesses the format, and a file name containing tags would be rendered as
    // markup.
    for (QLabel *label : {_title, _picture, _summary})
        label->setTextFormat(Qt::PlainText);
    _title->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    _text->setReadOnly(true);
    _text->setUndoRedoEnabled(false);
    _text->setLineWrapMode(QPlainTextEdit::NoWrap);
    _picture->setAlignment(Qt::AlignCenter);
    _summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _summary->setWordWrap(true);
    _summary->setMargin(8);
    _pages->addWidget(_text);
    _pages->addWidget(_picture);
    _pages->addWidget(_summary);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(_title);
    layout->addWidget(_pages, 1);
    resize(480, 360);
}

HVPreviewPanel::~HVPreviewPanel() = default;

HVPreviewPanel *HVPreviewPanel::sharedPreviewPanel()
{
    // The panel has no parent and is never deleted, so no widget destructor runs during static
    // cleanup, after the application object is gone. The first call needs a running QApplication.
    static HVPreviewPanel *panel = new HVPreviewPanel();
    return panel;
}

void HVPreviewPanel::setURLs(const QStringList &paths, int currentIndex)
{
    _paths = paths;
    _currentIndex = currentIndex;
    // An index outside the list, such as 0 with an empty list, is stored, but the panel keeps
    // showing what it showed before.
    if (currentIndex >= 0 && currentIndex < paths.size())
        showPath(paths.at(currentIndex));
}

void HVPreviewPanel::makeKeyAndOrderFrontWithEffect(int)
{
    // The start frame gives the position and at least 320 by 240 in size: a 100 by 20 frame opens
    // as 320 by 240 at the same corner. Without a valid frame the geometry is left alone.
    if (_startFrame.isValid())
        setGeometry(QRect(_startFrame.topLeft(), _startFrame.size().expandedTo(QSize(320, 240))));
    show();
    raise();
    activateWindow();
}

QString HVPreviewPanel::titleText() const
{
    return _title->text();
}

QString HVPreviewPanel::shownText() const
{
    // _shownSource outlives a switch to other content, hence the check of _kind. It holds the text
    // without the breaks added for display.
    return _kind == Kind::Text ? _shownSource : QString();
}

QString HVPreviewPanel::summaryText() const
{
    return _kind == Kind::Summary || _kind == Kind::Folder ? _summary->text() : QString();
}

void HVPreviewPanel::showPath(const QString &path)
{
    // shownImage does not check _kind, so the old picture is dropped before anything else is
    // shown.
    _image = QImage();
    _title->setText(QFileInfo(path).fileName());
    const QByteArray encoded = QFile::encodeName(path);
    struct stat before {};
    if (::lstat(encoded.constData(), &before) != 0) {
        _kind = Kind::Summary;
        _summary->setText(QFileInfo(path).fileName() + QStringLiteral("\nCannot be read: ") +
                          QString::fromLocal8Bit(std::strerror(errno)));
        _pages->setCurrentWidget(_summary);
        return;
    }
    // Only a regular file or a folder is opened: a link, a FIFO or a device is described as it is.
    if (!S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode)) {
        showSummary(path, previewKindOfMode(before.st_mode));
        return;
    }
    // The path may change after lstat. O_NOFOLLOW makes the open fail if it has become a link, and
    // O_NONBLOCK keeps it from waiting if it has become a FIFO.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        showSummary(path, previewKindOfMode(before.st_mode));
        return;
    }
    struct stat opened {};
    // What was opened must be what was looked at (nothing swapped in between).
    if (::fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
        ::close(fd);
        showSummary(path, QStringLiteral("Changed while opening"));
        return;
    }
    if (S_ISDIR(opened.st_mode)) {
        // showFolder takes over the descriptor and closes it, so it must not be closed here.
        showFolder(path, fd);
        return;
    }
    QByteArray data;
    // The size comes from the opened file and is capped: a 3 MiB file gets a 1 MiB buffer, a
    // 10-byte file gets 10 bytes.
    data.resize(qsizetype(std::min<qint64>(opened.st_size, kMaximumReadBytes)));
    qsizetype got = 0;
    // One read may return less than asked for, so it repeats until the buffer is full. An
    // interrupted call is retried; end of file or another error stops the loop, keeping what has
    // arrived.
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    // If the file shrank meanwhile, the unfilled tail of the buffer holds undefined bytes and must
    // go.
    data.truncate(got);
    showFileData(path, data, qint64(opened.st_size));
}

void HVPreviewPanel::showFileData(const QString &path, const QByteArray &data, qint64 fileSize)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (isPreviewImageFormat(format)) {
        buffer.seek(0);
        QImageReader reader(&buffer, format);
        // Keeps the reader to the format that passed the check above instead of letting it detect
        // one again.
        reader.setDecideFormatFromContent(false);
        const QSize declared = reader.size();
        // The declared size is checked before decoding, multiplied in 64 bits because two large
        // ints could overflow. 4000 × 4000 = 16,000,000 is under the cap of 16,777,216; 5000 ×
        // 4000 is not.
        const bool fits = declared.isValid() && qint64(declared.width()) * declared.height() <= kMaximumImagePixels;
        // When the file is larger than the read limit, data holds only its beginning, so decoding
        // is not tried.
        if (fits && fileSize <= kMaximumReadBytes) {
            const QImage image = reader.read();
            if (!image.isNull()) {
                _image = image;
                _kind = Kind::Image;
                _pages->setCurrentWidget(_picture);
                showScaledImage();
                return;
            }
        }
        const QString what = QString::fromLatin1(format.toUpper()) + QStringLiteral(" image");
        showSummary(path, declared.isValid() ? what + QStringLiteral(" of %1 × %2 pixels, not shown")
                                                          .arg(declared.width())
                                                          .arg(declared.height())
                                             : what + QStringLiteral(", not readable"));
        return;
    }
    // An empty file also ends up here: it has no image format and no NUL, and is shown as empty
    // text.
    QString text;
    if (previewLooksLikeText(data, &text)) {
        _kind = Kind::Text;
        _shownSource = text;
        _text->setPlainText(previewDisplayText(text));
        _pages->setCurrentWidget(_text);
        return;
    }
    showSummary(path, QStringLiteral("Document"));
}

void HVPreviewPanel::showSummary(const QString &path, const QString &kindText)
{
    struct stat info {};
    // The details are looked up afresh with lstat, so for a link they are the link's own. If that
    // fails, only the name and kind are listed.
    const bool known = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    QStringList lines{QFileInfo(path).fileName(), QStringLiteral("Kind: ") + kindText};
    if (known) {
        lines << QStringLiteral("Size: %1 bytes").arg(qint64(info.st_size));
        lines << QStringLiteral("Modified: ") + previewDate(info.st_mtim.tv_sec);
        lines << QStringLiteral("Changed: ") + previewDate(info.st_ctim.tv_sec);
    }
    _kind = Kind::Summary;
    _summary->setText(lines.join(QLatin1Char('\n')));
    _pages->setCurrentWidget(_summary);
}

void HVPreviewPanel::showFolder(const QString &path, int descriptor)
{
    int entries = 0;
    // On success the directory stream owns the descriptor and closedir closes it; if fdopendir
    // fails, it is still ours to close.
    if (DIR *dir = ::fdopendir(descriptor)) {
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                ++entries;
        }
        ::closedir(dir);
    } else {
        ::close(descriptor);
    }
    _kind = Kind::Folder;
    _summary->setText(QFileInfo(path).fileName() + QLatin1Char('\n') +
                      (entries == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(entries)));
    _pages->setCurrentWidget(_summary);
}

void HVPreviewPanel::showScaledImage()
{
    if (_image.isNull())
        return;
    // A picture is shrunk but never enlarged: 2000 × 1000 in a 400 × 300 area becomes 400 × 200.
    // The minimum of 1 × 1 avoids scaling to an empty size. Scaling starts from the full _image
    // each time, so repeated resizing loses no detail.
    const QSize area = _pages->size().boundedTo(_image.size());
    _picture->setPixmap(QPixmap::fromImage(_image.scaled(area.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation)));
}

void HVPreviewPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_kind == Kind::Image)
        showScaledImage();
}

} // namespace hvapp
