#include "phone_dlg.h"

#include "ui_common.h"
#include "feed_key.h"
#include "qr_code.h"
#include "platform/paths.h"
#include "schedule/settings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

QImage QrImage(const QrCode& code, int scale)
{
    constexpr int kQuiet = 4;
    if (code.size == 0) {
        return QImage();
    }
    const int side = (code.size + 2 * kQuiet) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int mx = x / scale - kQuiet;
            const int my = y / scale - kQuiet;
            if (mx >= 0 && my >= 0 && mx < code.size && my < code.size && code.Dark(mx, my)) {
                image.setPixel(x, y, qRgb(0, 0, 0));
            }
        }
    }
    return image;
}

CPhoneDlg::CPhoneDlg(const std::string& dir, QWidget* parent) : QDialog(parent)
{
    setObjectName("CPhoneDlg");
    setWindowTitle(QStringLiteral("휴대폰으로 듣기"));
    setWindowFlags(kModalDialogFlags);
    auto* layout = new QVBoxLayout(this);
    QString why;
    const QString address = FeedAddress(dir, &why);
    if (address.isEmpty()) {
        auto* off = new QLabel(why, this);
        off->setObjectName("phoneOff");
        off->setWordWrap(true);
        off->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(off);
    } else {
        AddAddress(layout, address);
    }
    auto* close = new QPushButton(QStringLiteral("닫기"), this);
    close->setObjectName("phoneClose");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

QString CPhoneDlg::FeedAddress(const std::string& dir, QString* why)
{
    Settings settings;
    std::string problems;
    LoadSettings(JoinPath(dir, kSettingsFileName), &settings, &problems);
    if (FeedUrls(settings, "").empty()) {  // no address, or none the server could listen on
        *why = QStringLiteral("피드가 꺼져 있습니다. 설정...에서 feed_address(MmsScheduler.conf)를 "
                              "주소:포트로 정하면 켜집니다. 예: 127.0.0.1:8080 (이 컴퓨터에서만 들을 때), "
                              "휴대폰에서는 이 컴퓨터의 네트워크 주소.");
        return QString();
    }
    std::string key;
    std::string problem;
    if (!FeedKey(dir, FeedKeyUse::kMakeWhenMissing, &key, &problem)) {
        *why = QStringLiteral("피드의 키가 없습니다: ") + QString::fromStdString(problem);
        return QString();
    }
    return QString::fromStdString(FeedUrls(settings, key)[0]);
}

void CPhoneDlg::AddAddress(QVBoxLayout* layout, const QString& address)
{
    layout->addWidget(new QLabel(QStringLiteral("팟캐스트 앱에서 이 주소를 구독하세요"), this));
    auto* field = new QLineEdit(address, this);
    field->setObjectName("phoneAddress");
    field->setReadOnly(true);
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(address) + 16);
    layout->addWidget(field);
    auto* code = new QLabel(this);
    code->setObjectName("phoneCode");
    code->setPixmap(QPixmap::fromImage(QrImage(MakeQrCode(address.toStdString()), 4)));
    code->setAlignment(Qt::AlignCenter);
    layout->addWidget(code);
    auto* copy = new QPushButton(QStringLiteral("주소 복사"), this);
    copy->setObjectName("phoneCopy");
    connect(copy, &QPushButton::clicked, this, [address] { QGuiApplication::clipboard()->setText(address); });
    layout->addWidget(copy);
}
