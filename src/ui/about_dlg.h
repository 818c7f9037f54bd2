#pragma once

#include <QDialog>

// The about box: the program's icon and "확인".
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
};
