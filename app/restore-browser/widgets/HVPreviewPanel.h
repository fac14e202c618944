#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace hvapp {

// A read-only preview of a backed-up file, in a window of this process. The file is outside
// input: it is opened with O_RDONLY|O_NOFOLLOW|O_NONBLOCK, only a regular file is read, and at most
// 1 MiB of it. A PNG, JPEG, GIF or BMP (known by its content) is decoded by Qt's readers within a
// pixel cap and an allocation limit and shown scaled; UTF-8 text is shown as plain text (never as
// HTML or rich text); anything else (a link, a FIFO, a device, a larger image, binary data) as its
// name, kind, size and dates; a folder as its name and entry count. Nothing is handed to another
// program and nothing runs. Main thread only.
class HVPreviewPanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { None, Text, Image, Summary, Folder };

    static constexpr qint64 kMaximumReadBytes = 1 << 20;
    static constexpr qint64 kMaximumImagePixels = 4096LL * 4096LL;
    static constexpr int kImageAllocationLimitMiB = 128;

    explicit HVPreviewPanel(QWidget *parent = nullptr);
    ~HVPreviewPanel() override;

    // The panel of the process, made on first use and kept until the end.
    static HVPreviewPanel *sharedPreviewPanel();

    // The files to preview and the one shown; the shown one is read at once.
    void setURLs(const QStringList &paths, int currentIndex);
    QStringList urls() const { return _paths; }
    int currentIndex() const { return _currentIndex; }
    // Where the panel appears: the zoom rectangle of the view it previews for (screen coordinates).
    void setStartFrame(const QRect &frame) { _startFrame = frame; }
    QRect startFrame() const { return _startFrame; }
    // Shows the panel at its start frame and brings it to the front; the effect is not animated.
    void makeKeyAndOrderFrontWithEffect(int effect);

    // What the panel shows now; the text is the file's text as read (the window breaks lines
    // longer than 1,000 characters into pieces).
    Kind kind() const { return _kind; }
    QString titleText() const;
    QString shownText() const;
    QImage shownImage() const { return _image; }
    QString summaryText() const;

    // Reads `path` and shows it (the setURLs of one path).
    void showPath(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSummary(const QString &path, const QString &kindText);
    void showFolder(const QString &path, int descriptor);
    void showFileData(const QString &path, const QByteArray &data, qint64 fileSize);
    void showScaledImage();

    QStringList _paths;
    int _currentIndex = 0;
    QRect _startFrame;
    Kind _kind = Kind::None;
    QImage _image;
    QString _shownSource;
    QLabel *_title;
    QStackedWidget *_pages;
    QPlainTextEdit *_text;
    QLabel *_picture;
    QLabel *_summary;
};

} // namespace hvapp
