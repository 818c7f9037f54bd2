#pragma once

// For scripts/window-check only. That check drives the real window from
// outside, through the X server, and cannot read the cells of a list view or
// the text of a label from there. So when MMS_WINDOW_ROWS names a file, the
// window writes the rows its schedule list shows into it, one line per row
// with the cells tab-separated, once the list has been painted on screen, and
// again after every paint that shows different rows. When MMS_WINDOW_STATUS
// names a file, the window writes its status line into it whenever that
// changes (an empty file when it is cleared). Without the variables this does
// nothing; the program never sets them.

class CMmsSchedulerDlg;

void InstallWindowCheckHook(CMmsSchedulerDlg* dlg);
