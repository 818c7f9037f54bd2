#include "ui_common.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

MessageHook& Hook()
{
    static MessageHook hook;
    return hook;
}

QuestionHook& Question()
{
    static QuestionHook hook;
    return hook;
}

bool RealQuestionBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName("questionBox");
    box.button(QMessageBox::Yes)->setText(QStringLiteral("예"));
    box.button(QMessageBox::No)->setText(QStringLiteral("아니요"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void RealMessageBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setObjectName("messageBox");
    box.button(QMessageBox::Ok)->setText(QStringLiteral("확인"));
    box.exec();
}

// A round dial in a blue tile with a red record dot: "recorder on a clock".
QPixmap DrawIcon(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, size > 16);
    const qreal s = size;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);
    QLinearGradient sky(0, 0, 0, s);
    sky.setColorAt(0, QColor(0x3d, 0x7b, 0xd9));
    sky.setColorAt(1, QColor(0x1b, 0x3f, 0x8b));
    p.fillPath(tile, sky);
    p.setPen(QPen(QColor(0x10, 0x24, 0x55), s > 16 ? 1.0 : 0.0));
    p.drawPath(tile);

    const QPointF centre(s * 0.44, s * 0.47);
    const qreal r = s * 0.32;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf4, 0xf6, 0xfa));
    p.drawEllipse(centre, r, r);
    QPen hand(QColor(0x1b, 0x2a, 0x44), qMax(1.0, s / 14.0), Qt::SolidLine, Qt::RoundCap);
    p.setPen(hand);
    p.drawLine(centre, centre + QPointF(0, -r * 0.72));
    p.drawLine(centre, centre + QPointF(r * 0.55, 0));

    const QPointF dot(s * 0.74, s * 0.74);
    const qreal dr = s * 0.17;
    p.setPen(QPen(Qt::white, qMax(1.0, s / 24.0)));
    p.setBrush(QColor(0xe0, 0x2b, 0x2b));
    p.drawEllipse(dot, dr, dr);
    return pm;
}

}  // namespace

QString WindowTitle()
{
    return QStringLiteral("QXR레코더 V1.0.1");
}

void ShowWarning(QWidget* parent, const QString& text)
{
    const QString caption = WindowTitle();
    if (Hook()) {
        Hook()(parent, caption, text);
    } else {
        RealMessageBox(parent, caption, text);
    }
}

MessageHook SetMessageHook(MessageHook hook)
{
    MessageHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

bool AskQuestion(QWidget* parent, const QString& text)
{
    const QString caption = WindowTitle();
    return Question() ? Question()(parent, caption, text) : RealQuestionBox(parent, caption, text);
}

QuestionHook SetQuestionHook(QuestionHook hook)
{
    QuestionHook old = std::move(Question());
    Question() = std::move(hook);
    return old;
}

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Rounded average width of the 52 letters, as dialog templates expect.
    m_base_x = qMax(1, (fm.horizontalAdvance(kAlphabet) / 26 + 1) / 2);
    m_base_y = qMax(1, fm.height());
}

int DialogUnits::X(int units) const
{
    return (units * m_base_x + 2) / 4;
}

int DialogUnits::Y(int units) const
{
    return (units * m_base_y + 4) / 8;
}

QRect DialogUnits::Rect(int x, int y, int w, int h) const
{
    return QRect(X(x), Y(y), X(w), Y(h));
}

QFont DialogFont()
{
    QFont font(QStringLiteral("NanumGothic"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    return font;
}

DialogUnits SetUpDialog(QDialog* dialog, const char* name, const QString& caption, Qt::WindowFlags flags, int width,
                        int height)
{
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowFlags(flags);
    dialog->setWindowTitle(caption);
    dialog->setFont(DialogFont());
    const DialogUnits du(dialog->font());
    dialog->setFixedSize(du.X(width), du.Y(height));
    return du;
}

QPushButton* AddPushButton(QWidget* dialog, const DialogUnits& du, const QString& text, const char* name, int x, int y,
                           int w, int h)
{
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(du.Rect(x, y, w, h));
    return button;
}

QLabel* AddLabel(QWidget* dialog, const DialogUnits& du, const QString& text, int x, int y, int w, int h)
{
    auto* label = new QLabel(text, dialog);
    label->setGeometry(du.Rect(x, y, w, h));
    return label;
}

bool HandleEnterKey(QDialog* dialog, QKeyEvent* event)
{
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) ||
        (event->modifiers() & ~Qt::KeypadModifier) != 0) {
        return false;
    }
    if (auto* button = qobject_cast<QPushButton*>(dialog->focusWidget())) {
        button->click();
    } else {
        dialog->accept();
    }
    return true;
}

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48}) {
        icon.addPixmap(DrawIcon(size));
    }
    return icon;
}
