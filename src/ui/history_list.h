#pragma once

#include "schedule/history.h"

#include <QString>
#include <QUrl>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

// A recording as the recorded-files box shows it.
struct ShownRecording {
    HistoryEntry entry;
    bool running = false;  // no end line yet, and its file is still being recorded
};

// The outcome in the window's words: 완료, 일부만: reason, 실패: reason, 중단,
// 받은 내용 없음 (and its reason when there is one), 녹화 중, or 비정상 종료 for
// a recording without its end that nothing records.
QString OutcomeText(const ShownRecording& r);
// The outcome with its reason (a failed after-recording command's too) and
// every break and gap the history notes, for a line's tooltip; for a
// recording whose file retention removed, (삭제됨: why) after it.
QString OutcomeTip(const ShownRecording& r);
// The title a notification gives a recording: the schedule's title, after
// "다시 받기: " for a catch-up and "늦게 시작: " for a late start.
QString NoticeTitle(const ShownRecording& r);
// One line of the box: date and time, title, size (삭제됨 once retention
// removed the file), outcome.
QString RecordingLine(const ShownRecording& r);

// The history file of a folder, read again only when its size or time changed.
class CHistoryFollower {
public:
    explicit CHistoryFollower(std::string dir) : m_dir(std::move(dir)) {}
    // True when the file changed since the last read and was read again, or
    // a recording without its end started or stopped being recorded (its
    // process died); *why is set when it could not be read (the recordings
    // then stay).
    bool Follow(std::string* why);
    // Oldest first.
    const std::vector<ShownRecording>& Recordings() const { return m_recordings; }

private:
    bool FollowRunning();

    std::string m_dir;
    bool m_read = false;
    off_t m_size = -1;
    timespec m_mtime{};
    std::vector<ShownRecording> m_recordings;
};

// The file a history line names, checked: a regular file, not a link, in the
// working folder itself (by device and inode), named with one of
// RecordingExtensions(). The URL
// is built from the folder and the file's name; invalid when refused.
QUrl RecordedFileUrl(const QString& dir, const std::string& recorded_path);

// Every file and folder the window opens goes through here, so tests can take
// the URL instead of starting a player. The default hands it to the
// desktop's opener; false when that could not be started, with *why set
// when there is none (the package that brings one).
using FileOpener = std::function<bool(const QUrl& url)>;
bool OpenWithDesktop(const QUrl& url, QString* why);
// Installs an opener (empty: the desktop's again); gives the one it replaced.
FileOpener SetFileOpener(FileOpener opener);
