#pragma once

#include "take_over_poller.h"
#include "window_events.h"
#include "schedule/schedule_item.h"

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct AutostartSwitch;
class CRecordedFilesBox;
class CStoreHandle;
struct ShownRecording;
class CTrayIcon;
class DialogUnits;
class INotificationArea;
class QLabel;
class QTreeWidget;
class QTimer;

// The schedule list window: one row per schedule, and the add, delete and
// edit commands.
class CMmsSchedulerDlg : public QDialog {
    Q_OBJECT
public:
    CMmsSchedulerDlg(CStoreHandle* store, INotificationArea* area, QWidget* parent = nullptr);
    ~CMmsSchedulerDlg() override;

    void InsertScheduleRow(int index);
    void RedrawScheduleRow(int index);
    // The row the user most recently selected; -1 when none.
    int SelectionMark() const { return m_nSelectionMark; }
    // The cells of every row, tab-separated, for checks of what is shown.
    QStringList RowTexts() const;
    // The line under the lists; empty when there is nothing to say.
    QString StatusText() const;
    // Another scheduler records in this folder: the window only edits the
    // list, following the file, and calls take_over about once a second (as
    // MmsWindowStart's take_over gives) until its own scheduler runs.
    void EditBesideScheduler(std::function<int()> take_over);
    // Fills the recorded-files box from the folder's history and follows it
    // on the store's timer; the settings dialog edits that folder's settings.
    void FollowHistory(const std::string& dir);
    // The tray menu's autostart item works through this.
    void SetAutostart(const AutostartSwitch& autostart);
    // Says in the status line when no installed font has Hangul, since every
    // label would then be a row of boxes.
    void CheckHangulFont();
    // Ends the window's run; asks first while its own scheduler records.
    void done(int result) override;

signals:
    void StatusTextChanged(const QString& text);

public slots:
    void OnAddSchedule();
    void OnDeleteSchedule();
    void OnEditSchedule();
    // Window-menu commands: the about box here, the rest to the tray icon.
    void OnSysCommand(WindowCommand command);
    void OnTrayNotify(TrayEvent event);
    void OnTrayOpen();
    void OnTrayAutostart();
    void OnTrayExit();
    // The "설정" dialog, from the window menu or the tray's.
    void OnSettings();
    // "휴대폰으로 듣기", from the tray menu: the feed's address and its code.
    void OnPhone();
    // Another window start on this folder asked for this one.
    void ShowFromElsewhere();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls(const DialogUnits& du);
    void OnInitDialog();
    void CreateTrayIcon();
    void SetUpColumns();
    void TrackSelection();
    // Draws every row again for a list another editor changed; the selection
    // mark is cleared, since its row may now be another schedule.
    void RedrawList();
    // After an edit of the store: draws the change when the store holds the
    // rows the window shows with it (rows_after of them), or the whole list
    // when another editor's changes came with it; says when it was refused.
    template <class Draw>
    void ShowEdit(int result, int rows_after, Draw draw_change);
    void SetStatusText(const QString& text);
    // Places the controls for the window's size: as the template has them
    // at the least size, the lists grown and the buttons moved beyond it.
    void LayOutControls();
    // The store moved (a job started or ended, the file was loaded again):
    // every row is drawn again from it.
    void FollowStore();
    void RedrawAllRows();
    // The other scheduler let the folder go: the window is no longer only an
    // editor, whether or not its own scheduler could start.
    void TookOver();
    bool EditingOnly() const { return m_takeOver->Polling(); }
    // Entry index of the store with the recording mark the window shows.
    ScheduleItem ShownEntry(int index);
    // True when the window may end: nothing of its own scheduler records, or
    // the user chose to cut it.
    bool ConfirmEnd();
    void RedrawHistory();
    // A recording started or ended: a message beside the tray icon while the
    // window is minimised, else the status line.
    void TellRecording(const ShownRecording& r);
    // A draw of one change of the window's own leaves the store's generation
    // at most one step past the drawn one; anything more is someone else's,
    // for FollowStore to draw.
    void NoteDrawnChange();
    // A change of the rows that is the program's, not the user's choice:
    // the selection mark stays as it is.
    template <class Change>
    void DrawRows(Change change)
    {
        m_bDrawingRows = true;
        change();
        m_bDrawingRows = false;
        NoteDrawnChange();
    }

    CTrayIcon* m_pTrayIcon = nullptr;
    QIcon m_hIcon;
    CStoreHandle* m_pStore;
    INotificationArea* m_area;
    QTreeWidget* m_scheduleList = nullptr;
    CRecordedFilesBox* m_files = nullptr;
    std::string m_strDir = ".";  // the working folder, as its bytes
    bool m_bEndConfirmed = false;
    int m_nSelectionMark = -1;
    bool m_bDrawingRows = false;
    QLabel* m_statusText = nullptr;
    QSize m_plainSize;
    std::vector<QWidget*> m_upperGrows;  // the schedule list and its frame
    std::vector<QWidget*> m_upperMoves;  // the buttons under it
    std::map<QWidget*, QRect> m_seedPlaces;  // in the template's size
    QSize m_withStatusSize;
    QTimer* m_followTimer = nullptr;
    CTakeOverPoller* m_takeOver = nullptr;
    int64_t m_nDrawnGeneration = 0;
    bool m_bRedrawingAll = false;
};
