#include "history_list.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "schedule/output_names.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>

namespace {

FileOpener& Opener()
{
    static FileOpener opener;
    return opener;
}

QString SizeText(int64_t bytes)
{
    if (bytes < 1024 * 1024) {
        return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
    }
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}


// The window's word for the outcome; *with_reason when its line gives the reason too.
QString OutcomeWord(const ShownRecording& r, bool* with_reason)
{
    *with_reason = false;
    if (r.running) {
        return QStringLiteral("녹화 중");
    }
    const HistoryRecord& h = r.entry.record;
    if (!r.entry.ended) {
        return QStringLiteral("비정상 종료");  // the recording died: no process holds its file
    }
    if (h.outcome == "complete") {
        return QStringLiteral("완료");
    }
    if (h.outcome == "stopped") {
        return QStringLiteral("중단");
    }
    if (h.outcome == "nothing received") {
        // The reason says what the server sent instead, if it answered.
        const QString nothing = QStringLiteral("받은 내용 없음");
        return h.reason.empty() ? nothing : nothing + QStringLiteral(": ") + QString::fromStdString(h.reason);
    }
    *with_reason = true;
    return h.outcome == "partial" ? QStringLiteral("일부만") : QStringLiteral("실패");
}

}  // namespace

QString OutcomeText(const ShownRecording& r)
{
    bool with_reason = false;
    const QString word = OutcomeWord(r, &with_reason);
    return with_reason ? word + QStringLiteral(": ") + QString::fromStdString(r.entry.record.reason) : word;
}

QString OutcomeTip(const ShownRecording& r)
{
    bool with_reason = false;
    const QString word = OutcomeWord(r, &with_reason);
    const HistoryRecord& h = r.entry.record;
    // A complete or stopped recording has a reason only when its after-recording command failed.
    const bool tell_reason = with_reason || h.outcome == "complete" || h.outcome == "stopped";
    const std::string told = ReasonAndNotes(tell_reason ? h.reason : "", r.entry.ended ? h.notes : "");
    const QString tip = told.empty() ? word : word + QStringLiteral(": ") + QString::fromStdString(told);
    if (!r.entry.removed) {
        return tip;
    }
    return tip + QStringLiteral(" (삭제됨: ") + QString::fromStdString(r.entry.removed_reason) + QLatin1Char(')');
}

QString NoticeTitle(const ShownRecording& r)
{
    const HistoryRecord& h = r.entry.record;
    const QString title = QString::fromStdString(h.title);
    if (h.kind == "catch-up") {
        return QStringLiteral("다시 받기: ") + title;
    }
    if (h.kind == "late") {
        return QStringLiteral("늦게 시작: ") + title;
    }
    return title;
}

QString RecordingLine(const ShownRecording& r)
{
    const HistoryRecord& h = r.entry.record;
    const QDateTime start = QDateTime::fromString(QString::fromStdString(h.start), Qt::ISODate);
    const QString when = start.isValid() ? start.toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                         : QString::fromStdString(h.start);
    const QString size = r.entry.removed ? QStringLiteral("삭제됨") : SizeText(RecordedBytes(r.entry));
    return QStringList{when, QString::fromStdString(h.title), size, OutcomeText(r)}.join(QStringLiteral("  "));
}

bool CHistoryFollower::Follow(std::string* why)
{
    struct stat st {};
    const std::string path = JoinPath(m_dir, kHistoryFileName);
    const bool exists = stat(path.c_str(), &st) == 0;
    const off_t size = exists ? st.st_size : -1;
    if (m_read && size == m_size && st.st_mtim.tv_sec == m_mtime.tv_sec && st.st_mtim.tv_nsec == m_mtime.tv_nsec) {
        return FollowRunning();
    }
    std::vector<HistoryEntry> entries;
    if (!ReadHistory(m_dir, &entries, why)) {
        return false;
    }
    m_read = true;
    m_size = size;
    m_mtime = st.st_mtim;
    m_recordings.clear();
    for (HistoryEntry& e : entries) {
        const bool running = !e.ended && FileIsBeingRecorded(e.record.file);
        m_recordings.push_back(ShownRecording{std::move(e), running});
    }
    return true;
}

bool CHistoryFollower::FollowRunning()
{
    bool changed = false;
    for (ShownRecording& r : m_recordings) {
        const bool running = !r.entry.ended && FileIsBeingRecorded(r.entry.record.file);
        changed = changed || running != r.running;
        r.running = running;
    }
    return changed;
}

QUrl RecordedFileUrl(const QString& dir, const std::string& recorded_path)
{
    const QString recorded = QString::fromStdString(recorded_path);
    const QString name = QFileInfo(recorded).fileName();
    if (RecordingExtensionOfName(QFile::encodeName(name).toStdString()) == nullptr) {
        return QUrl();
    }
    const QString folder = QDir(dir).absolutePath();
    struct stat folder_st {};
    int64_t bytes = 0;
    const QString built = folder + QLatin1Char('/') + name;
    if (stat(QFile::encodeName(folder).constData(), &folder_st) != 0 ||
        !IsRegularFileIn(folder_st, QFile::encodeName(QFileInfo(recorded).absoluteFilePath()).toStdString(), &bytes)) {
        return QUrl();
    }
    return QUrl::fromLocalFile(built);
}

bool OpenWithDesktop(const QUrl& url, QString* why)
{
    if (Opener()) {
        return Opener()(url);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        *why = QStringLiteral("파일을 여는 프로그램(xdg-open)이 없습니다: xdg-utils를 설치해 주세요.");
        return false;
    }
    // The program ignores SIGPIPE and SIGXFSZ; a player should not inherit that.
    auto* opener = new QProcess;
    opener->setChildProcessModifier([] {
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
    });
    QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    QObject::connect(opener, &QProcess::errorOccurred, opener, &QObject::deleteLater);
    opener->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    return opener->waitForStarted(5000);
}

FileOpener SetFileOpener(FileOpener opener)
{
    FileOpener old = std::move(Opener());
    Opener() = std::move(opener);
    return old;
}
