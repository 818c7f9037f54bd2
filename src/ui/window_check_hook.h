#pragma once

// For scripts/window-check only. That check drives the real window from
// outside, through the X server, and cannot read the cells of a list view
// from there. So when MMS_WINDOW_ROWS names a file, the window writes the rows
// its schedule list shows into it, one line per row with the cells
// tab-separated, as soon as the list has been painted on screen for the first
// time. Without the variable this does nothing; the program never sets it.

class CMmsSchedulerDlg;

void InstallWindowCheckHook(CMmsSchedulerDlg* dlg);
