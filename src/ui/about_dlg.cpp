#include "about_dlg.h"

#include "ui_common.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    const DialogUnits du = SetUpDialog(this, "CAboutDlg", QStringLiteral("Vaultcaster 정보"), kModalDialogFlags, 235, 88);

    auto* icon = new QLabel(this);
    icon->setObjectName("aboutIcon");
    const QRect r = du.Rect(11, 17, 20, 20);
    icon->setGeometry(r);
    icon->setPixmap(AppIcon().pixmap(qMin(r.width(), r.height()) >= 32 ? 32 : 16));

    QPushButton* ok = AddPushButton(this, du, QStringLiteral("확인"), "control1", 178, 7, 50, 16);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}
