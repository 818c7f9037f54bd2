#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <string>

class QVBoxLayout;
struct QrCode;

// The code as black and white pixels, scale pixels a module, with a quiet
// zone of four modules; a null image for a code of no modules.
QImage QrImage(const QrCode& code, int scale);

// "휴대폰으로 듣기": the folder's main feed address (its key made when
// missing), its QR code and a button that copies the address; with the feed
// off, or no key to give, a text that says why and how to turn it on.
class CPhoneDlg : public QDialog {
    Q_OBJECT
public:
    CPhoneDlg(const std::string& dir, QWidget* parent);

private:
    // The feed's main address, or "" with *why.
    static QString FeedAddress(const std::string& dir, QString* why);
    void AddAddress(QVBoxLayout* layout, const QString& address);
};
