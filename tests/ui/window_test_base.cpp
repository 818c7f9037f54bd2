#include "window_test_base.h"

#include "history_list.h"
#include "missed_recordings.h"
#include "schedule_store.h"
#include "store_handle.h"
#include "store_ops.h"
#include "support/file_bytes.h"
#include "support/schedule_file.h"
#include "ui_common.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace window_test {

namespace {

// Bumped after every test, so a poller left over from one never acts in the next.
int g_generation = 0;

}  // namespace

void FixedClock::Set(int wday, int hour, int minute)
{
    m_tm = {};
    m_tm.tm_year = 126;
    m_tm.tm_mon = 2;
    m_tm.tm_mday = 2;
    m_tm.tm_wday = wday;
    m_tm.tm_hour = hour;
    m_tm.tm_min = minute;
}

void FixedClock::SetPast(int wday, int hour, int minute)
{
    const struct tm now = m_tm;
    Set(wday, hour, minute);
    m_past = m_tm;
    m_tm = now;
    m_has_past = true;
}

bool FakeArea::Add(const QIcon&, const QString& t)
{
    ++adds;
    if (shown) {
        return false;
    }
    shown = true;
    tip = t;
    return true;
}

ScheduleItem Item(const char* title, int hour, int minute, int duration, std::initializer_list<int> days)
{
    ScheduleItem item{};
    strncpy(item.title, title, sizeof item.title - 1);
    item.hour = hour;
    item.minute = minute;
    item.duration_min = duration;
    item.enabled = 1;
    for (int d : days) {
        item.weekday[d] = 1;
    }
    return item;
}

Rig::Rig()
{
    QVERIFY(!m_dir.Path().empty());
}

Rig::~Rig()
{
    for (IRunnable* job : m_held) {
        job->Run();  // no recorder: ends at once and clears the flag
    }
    m_store.reset();
}

std::string Rig::CfgPath() const
{
    return Dir() + "/" + kConfigFileName;
}

void Rig::WriteCfg(const std::vector<ScheduleItem>& items)
{
    test_support::WriteBytes(CfgPath(), test_support::ScheduleFileBytes(items));
}

std::string Rig::ReadCfg() const
{
    return test_support::ReadText(CfgPath());
}

ino_t Rig::CfgInode() const
{
    struct stat st {};
    return stat(CfgPath().c_str(), &st) == 0 ? st.st_ino : 0;
}

ScheduleItem Rig::FileRecord(int index) const
{
    const std::string bytes = ReadCfg();
    ScheduleItem item{};
    DecodeScheduleItem(reinterpret_cast<const uint8_t*>(bytes.data()) + kConfigHeaderSize +
                           static_cast<size_t>(index) * kScheduleItemSize,
                       &item);
    return item;
}

CMmsSchedulerDlg* Rig::Open()
{
    StoreConfig config;
    config.dir = Dir();
    config.clock = &m_clock;
    config.start_scheduler = false;
    config.start_thread = [this](IRunnable* job) {
        m_held.push_back(job);
        return 0;
    };
    m_store = std::make_unique<CScheduleStore>(config);
    m_store->Load();
    MmsStoreOps ops = MakeStoreOps(m_store.get());
    if (count_follows) {
        ops.follow = [](void*) { ++g_follows; };
    }
    m_handle = std::make_unique<CStoreHandle>(ops);
    m_dlg = std::make_unique<CMmsSchedulerDlg>(m_handle.get(), &area);
    return m_dlg.get();
}

void Rig::StartRecordings(int hour, int minute)
{
    m_clock.Set(1, hour, minute);
    m_store->RunPass();
}

void Rig::MissMinuteBefore(int hour, int minute)
{
    m_clock.SetPast(1, hour, minute);
    QVERIFY(WriteLastRun(Dir(), m_clock.Now() - 120));
}

void WhenModal(std::function<void(QWidget*)> act, int tries)
{
    const int generation = g_generation;
    QTimer::singleShot(5, [act, tries, generation] {
        if (generation != g_generation) {
            return;
        }
        QWidget* w = QApplication::activeModalWidget();
        if (w != nullptr && w->isVisible()) {
            act(w);
        } else if (tries > 0) {
            WhenModal(act, tries - 1);
        }
    });
}

void Click(QWidget* parent, const char* name)
{
    QTest::mouseClick(Child<QPushButton>(parent, name), Qt::LeftButton);
}

void SelectRow(CMmsSchedulerDlg* dlg, int row)
{
    auto* list = Child<QTreeWidget>(dlg, controls::kScheduleList);
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

QStringList Column(CMmsSchedulerDlg* dlg, int column)
{
    QStringList out;
    for (const QString& row : dlg->RowTexts()) {
        out << row.split('\t').value(column);
    }
    return out;
}

HistoryRecord Recording(const std::string& dir, const char* id, const char* title, const char* name)
{
    HistoryRecord r;
    r.id = id;
    r.kind = "scheduled";
    r.title = title;
    r.date = "2026-03-02";
    r.source = "127.0.0.10";
    r.file = dir + "/" + name;
    r.start = "2026-03-02T05:40:00+09:00";
    return r;
}

void EndRecording(RecordingHistory* history, HistoryRecord r, const char* outcome, const char* reason, int64_t bytes,
                  const char* notes)
{
    r.end = "2026-03-02T06:00:00+09:00";
    r.outcome = outcome;
    r.reason = reason;
    r.notes = notes;
    r.bytes = bytes;
    QVERIFY(history->Ended(r, nullptr));
}

LockedFile::LockedFile(const std::string& path) : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
{
    QVERIFY(m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0);
}

LockedFile::~LockedFile()
{
    close(m_fd);
}

QStringList WindowTestBase::Texts() const
{
    QStringList out;
    for (const Message& m : m_messages) {
        out << m.text;
    }
    return out;
}

void WindowTestBase::init()
{
    m_messages.clear();
    SetMessageHook([this](QWidget*, const QString& caption, const QString& text) {
        m_messages.push_back({caption, text});
    });
    m_questions.clear();
    m_questionCaptions.clear();
    m_answer = true;
    SetQuestionHook([this](QWidget*, const QString& caption, const QString& text) {
        m_questions << text;
        m_questionCaptions << caption;
        return m_answer;
    });
    m_opened.clear();
    m_openerWorks = true;
    SetFileOpener([this](const QUrl& url) {
        m_opened << url;
        return m_openerWorks;
    });
}

void WindowTestBase::cleanup()
{
    ++g_generation;
    SetMessageHook({});
    SetQuestionHook({});
    SetFileOpener({});
}

}  // namespace window_test
