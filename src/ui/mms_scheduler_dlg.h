#pragma once

#include "window_events.h"

#include <QDialog>
#include <QIcon>
#include <QStringList>

class CStoreHandle;
class CTrayIcon;
class DialogUnits;
class INotificationArea;
class QTreeWidget;
class QPushButton;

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

public slots:
    void OnAddSchedule();
    void OnDeleteSchedule();
    void OnEditSchedule();
    // Window-menu commands: the about box here, the rest to the tray icon.
    void OnSysCommand(WindowCommand command);
    void OnTrayNotify(TrayEvent event);
    void OnTrayOpen();
    void OnTrayExit();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildControls(const DialogUnits& du);
    void OnInitDialog();
    void CreateTrayIcon();
    void SetUpColumns();
    void TrackSelection();
    // Draws every row again from the store.
    void RedrawList();
    // After an edit of the store: draws the change when the store holds the
    // rows the window shows with it (rows_after of them), or the whole list
    // when another editor's changes came with it; says when it was refused.
    template <class Draw>
    void ShowEdit(int result, int rows_after, Draw draw_change);
    // A change of the rows that is the program's, not the user's choice:
    // the selection mark stays as it is.
    template <class Change>
    void DrawRows(Change change)
    {
        m_bDrawingRows = true;
        change();
        m_bDrawingRows = false;
    }

    CTrayIcon* m_pTrayIcon = nullptr;
    QIcon m_hIcon;
    CStoreHandle* m_pStore;
    INotificationArea* m_area;
    QTreeWidget* m_scheduleList = nullptr;
    int m_nSelectionMark = -1;
    bool m_bDrawingRows = false;
};
