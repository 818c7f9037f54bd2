#pragma once

#include "history_list.h"
#include "schedule/schedule_item.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

class DialogUnits;
class QLabel;
class QListWidget;
class QPoint;
class QWidget;

// The "녹화된 파일들" box (control 1022) of the list window: the folder's
// history, newest first, and the files it names opened from there (Enter,
// a double click, or its menu).
class CRecordedFilesBox : public QObject {
public:
    // tell hears of each recording that started or ended since the first read.
    CRecordedFilesBox(QWidget* owner, const DialogUnits& du, std::function<void(const ShownRecording&)> tell);
    ~CRecordedFilesBox() override;

    // Follows the history of this folder (its name's bytes, UTF-8 or not) from now on.
    void Follow(const std::string& dir);
    // Reads the history again when it changed and draws the box from it;
    // true when it did. Else the running recordings' sizes are brought up
    // to date.
    bool Redraw();
    // True when the history shows a recording of this schedule's title and
    // type still running.
    bool Records(const ScheduleItem& item) const;
    // Places the box for a window grown past its template's size: its label
    // and list `lower` pixels down, the list `wider` and `taller`.
    void Stretch(int wider, int lower, int taller);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TellRecordings();
    // The lines of the recordings still running, with their files' sizes now.
    void ShowRunningSizes();
    void OpenRecordedFile(int row);
    void OpenFolder();
    // what could not be opened, and why when the opener said.
    void ShowCannotOpen(const QString& what, const QString& why);
    void ShowMenu(const QPoint& pos);

    QWidget* m_owner;
    QListWidget* m_list;
    QLabel* m_label;
    QRect m_labelAtSeed;  // in the template's size
    QRect m_listAtSeed;
    std::function<void(const ShownRecording&)> m_tell;
    QString m_dir;  // for opening files and the folder
    std::unique_ptr<CHistoryFollower> m_history;
    // Each recording shown, by id, and whether its end was seen.
    std::map<std::string, bool> m_toldRecordings;
    bool m_bHistoryTold = false;  // what the first read finds is not news
};
