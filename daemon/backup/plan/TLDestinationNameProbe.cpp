/*
 * Finds out which file names a destination takes by writing small files there and looking for them
 * again. Both public measurements go through inScratchFolder, which creates a randomly named
 * folder, hands its path to a lambda and then removes the folder. The lambdas call the probe
 * helpers, which build their paths below that folder and share only the file manager with each
 * other. A full measurement takes length first, then characters, then case.
 */
#include "daemon/backup/plan/TLDestinationNameProbe.h"

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"

#include <functional>

namespace {

const QByteArray kProbeContent = QByteArrayLiteral("Test file");
constexpr qsizetype kLongestProbe = 511;
constexpr qsizetype kShortestProbe = 7;

// A plan-folder path for a probe name inside the scratch folder.
QString probePath(const QString &scratch, const QString &name)
{
    return scratch + u'/' + name;
}

bool probeCaseFolding(TLDeviceFileManagement &fileManager, const QString &scratch)
{
    const QString written = probePath(scratch, QStringLiteral("tkcase"));
    // Only the lower-case file is written, so the upper-case name can be found only where the
    // destination matches names without regard to case. When the write fails, the second name is
    // not looked up and the answer is false.
    const bool folds = fileManager.createFile(written, kProbeContent) &&
                       fileManager.existsFile(probePath(scratch, QStringLiteral("TKCASE")));
    fileManager.removeFile(written);
    return folds;
}

qint32 probeLength(TLDeviceFileManagement &fileManager, const QString &scratch)
{
    qint32 limit = TLDestinationNameMapping::kNoLengthWorked;
    // Each step goes to one less than half the next power of two: (511 + 1) / 2 - 1 = 255, then
    // 127, down to 7; the next value, 3, ends the loop. The first length that works makes limit
    // positive and ends it too, so a destination that takes 200 characters is measured as 127.
    for (qsizetype length = kLongestProbe; length >= kShortestProbe && limit < 0; length = (length + 1) / 2 - 1) {
        const QString path = probePath(scratch, QString(length, u't'));
        if (fileManager.createFile(path, kProbeContent) && fileManager.existsFile(path))
            limit = qint32(length);
        // Runs after a failed attempt as well, since a file may have been written and then not
        // found.
        fileManager.removeFile(path);
    }
    return limit;
}

QString probeCharacters(TLDeviceFileManagement &fileManager, const QString &scratch)
{
    QString refused;
    for (const QChar candidate : TLDestinationNameProbe::candidateCharacters()) {
        // The candidate list holds the four brackets "]}[{" twice; this keeps a refused one from
        // being added a second time.
        if (refused.contains(candidate))
            continue;
        const QString path = probePath(scratch, QStringLiteral("test") + candidate + QStringLiteral("test"));
        try {
            if (fileManager.existsFile(path) || fileManager.createFile(path, kProbeContent))
                fileManager.removeFile(path);
            else
                refused += candidate;
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    return refused;
}

// Runs `measure` in a new scratch folder, removed afterwards whatever happens.
template <class Result>
std::optional<Result> inScratchFolder(TLDeviceFileManagement &fileManager,
                                      const std::function<Result(const QString &)> &measure)
{
    const QString scratch =
        QString(TLDestinationNameMapping::kProbeFolderPrefix) + QString::fromLatin1(platform::secureRandomBytes(6).toHex());
    try {
        // A folder that already exists is never used, because the removal at the end would take
        // its contents with it.
        if (fileManager.existsFile(scratch) || fileManager.existsDirectory(scratch) ||
            !fileManager.createDirectoryAtPath(scratch)) {
            KLOG_WARN(QStringLiteral("The destination's names could not be measured: no scratch folder"));
            return std::nullopt;
        }
    } catch (...) {
        TL_LOG_CAUGHT();
        return std::nullopt;
    }
    // Stays empty when measure raises, so the caller gets a complete result or none.
    std::optional<Result> result;
    try {
        result = measure(scratch);
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    // Has its own try block, so that a failed removal costs a log line but not the result already
    // measured.
    try {
        if (!fileManager.removeDirectory(scratch))
            KLOG_WARN(QStringLiteral("The name probe folder %1 could not be removed").arg(scratch));
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    return result;
}

} // namespace

QString TLDestinationNameProbe::candidateCharacters()
{
    return QStringLiteral("`~!@#$%^&*()-=+]}[{\\|]}[{'\";:/?.>,<");
}

std::optional<TLDestinationNameMapping::Limits> TLDestinationNameProbe::measure(TLDeviceFileManagement &fileManager)
{
    // The result type is written out because it cannot be deduced from a lambda through the
    // std::function parameter.
    return inScratchFolder<TLDestinationNameMapping::Limits>(fileManager, [&](const QString &scratch) {
        TLDestinationNameMapping::Limits limits;
        limits.maxFilenameLength = probeLength(fileManager, scratch);
        limits.invalidFilenameCharacters = probeCharacters(fileManager, scratch);
        limits.foldsCase = probeCaseFolding(fileManager, scratch);
        limits.foldsCaseKnown = true;
        return limits;
    });
}

std::optional<bool> TLDestinationNameProbe::measureCaseFolding(TLDeviceFileManagement &fileManager)
{
    return inScratchFolder<bool>(fileManager, [&](const QString &scratch) { return probeCaseFolding(fileManager, scratch); });
}
