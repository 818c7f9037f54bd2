#pragma once

// What the window tests share. They run under Qt's offscreen platform, find
// controls by object name (window_controls.h), take every message box,
// question and opened file through the window's hooks, and give the window a
// fake notification area.

#include "clock.h"
#include "history.h"
#include "mms_scheduler_dlg.h"
#include "schedule_item.h"
#include "support/temp_dir.h"
#include "tray_icon.h"
#include "window_controls.h"

#include <QList>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class CScheduleStore;
class CStoreHandle;
class IRunnable;

namespace window_test {

// A clock that always reads the same local time (once SetPast is called,
// another one for the minutes before this one).
class FixedClock : public IClock {
public:
    time_t Now() override { return 1700000000; }
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    bool LocalTime(time_t t, struct tm* out) override
    {
        *out = m_has_past && t < Now() / 60 * 60 ? m_past : m_tm;
        return true;
    }
    void SleepMs(int) override {}
    void Set(int wday, int hour, int minute);
    void SetPast(int wday, int hour, int minute);

private:
    struct tm m_tm {};
    struct tm m_past {};
    bool m_has_past = false;
};

class FakeArea : public INotificationArea {
public:
    bool IsAvailable() override { return available; }
    bool Add(const QIcon&, const QString& t) override;
    void Remove() override { shown = false; }
    void SetEventHandler(std::function<void(TrayEvent)> h) override { handler = std::move(h); }
    void ShowMessage(const QString& title, const QString& text) override { messages << title + ": " + text; }
    void Send(TrayEvent event) { handler(event); }

    bool available = true;
    bool shown = false;
    int adds = 0;
    QString tip;
    QStringList messages;  // "title: text"
    std::function<void(TrayEvent)> handler;
};

ScheduleItem Item(const char* title, int hour, int minute, int duration, std::initializer_list<int> days);

// A working folder with a real store in it. Jobs the scheduler starts are
// held, not run, so an entry stays "recording" until the rig ends them.
class Rig {
public:
    Rig();
    ~Rig();
    std::string Dir() const { return m_dir.Path(); }
    std::string CfgPath() const;

    void WriteCfg(const std::vector<ScheduleItem>& items);
    std::string ReadCfg() const;
    ino_t CfgInode() const;
    ScheduleItem FileRecord(int index) const;

    CMmsSchedulerDlg* Open();
    // The scheduler's pass at Monday hh:mm: starts (and holds) the due entries.
    void StartRecordings(int hour, int minute);
    // Before Open: the program last ran two minutes ago, and the minute
    // before this one was Monday hh:mm, so the first pass catches up what
    // came due then.
    void MissMinuteBefore(int hour, int minute);
    CScheduleStore& Store() { return *m_store; }

    FakeArea area;
    bool count_follows = false;  // the store's follow op counts its calls in g_follows
    static inline int g_follows = 0;

private:
    test_support::TempDir m_dir;
    FixedClock m_clock;
    std::vector<IRunnable*> m_held;
    std::unique_ptr<CScheduleStore> m_store;
    std::unique_ptr<CStoreHandle> m_handle;
    std::unique_ptr<CMmsSchedulerDlg> m_dlg;
};

// Runs act on the modal dialog once it is up (polled, a bounded number of times).
void WhenModal(std::function<void(QWidget*)> act, int tries = 400);

template <class T>
T* Child(QWidget* parent, const char* name)
{
    T* w = parent->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) {
        qFatal("no control %s", name);
    }
    return w;
}

void Click(QWidget* parent, const char* name);
void SelectRow(CMmsSchedulerDlg* dlg, int row);
// One cell of every row the list shows.
QStringList Column(CMmsSchedulerDlg* dlg, int column);

// A recording of the folder's history, written by the history's own writer.
HistoryRecord Recording(const std::string& dir, const char* id, const char* title, const char* name);
void EndRecording(RecordingHistory* history, HistoryRecord r, const char* outcome, const char* reason, int64_t bytes,
                  const char* notes = "");

// Holds a file's lock as a running recording does.
class LockedFile {
public:
    explicit LockedFile(const std::string& path);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

private:
    int m_fd;
};

struct Message {
    QString caption;
    QString text;
};

// The base of every window test class: each test starts with the message
// boxes, questions and file opens taken by the fixture and ends with the
// window's own again.
class WindowTestBase : public QObject {
    Q_OBJECT
protected:
    QStringList Texts() const;

    std::vector<Message> m_messages;
    QStringList m_questions;
    QStringList m_questionCaptions;  // one for each of m_questions
    bool m_answer = true;  // to every question
    QList<QUrl> m_opened;
    bool m_openerWorks = true;

private slots:
    // Run by Qt Test around every test of the derived classes.
    void init();
    void cleanup();
};

}  // namespace window_test
