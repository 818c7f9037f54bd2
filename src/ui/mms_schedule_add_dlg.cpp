#include "mms_schedule_add_dlg.h"

#include "ui_common.h"
#include "schedule/schedule_checks.h"
#include "schedule/source_types.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstring>

namespace {

// The template's height, and how much the URL row adds to it.
constexpr int kDialogHeight = 185;
constexpr int kGroupHeight = 148;
constexpr int kButtonsY = 160;
constexpr int kUrlRowY = 149;
constexpr int kUrlRowHeight = 21;

}  // namespace

bool ParseMinutes(const QString& text, int32_t* out)
{
    const QByteArray a = text.toLatin1();
    size_t i = 0;
    while (i < static_cast<size_t>(a.size()) && (a[i] == ' ' || (a[i] >= '\t' && a[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < static_cast<size_t>(a.size()) && (a[i] == '+' || a[i] == '-')) {
        negative = a[i] == '-';
        ++i;
    }
    int64_t v = 0;
    for (; i < static_cast<size_t>(a.size()) && a[i] >= '0' && a[i] <= '9'; ++i) {
        v = v * 10 + (a[i] - '0');
        if (v > static_cast<int64_t>(INT32_MAX) + 1) {
            return false;
        }
    }
    if (negative) {
        v = -v;
    }
    if (v > INT32_MAX || v < INT32_MIN) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

CMmsScheduleAddDlg::CMmsScheduleAddDlg(QWidget* parent) : QDialog(parent)
{
    Build();
    OnInitDialog();
}

CMmsScheduleAddDlg::CMmsScheduleAddDlg(const ScheduleItem& item, QWidget* parent) : QDialog(parent), m_bEditMode(1)
{
    memcpy(&m_item, &item, sizeof m_item);
    Build();
    OnInitDialog();
}

CMmsScheduleAddDlg::~CMmsScheduleAddDlg() = default;

void CMmsScheduleAddDlg::Build()
{
    const DialogUnits du =
        SetUpDialog(this, "CMmsScheduleAddDlg", QStringLiteral("스케쥴 설정"), kModalDialogFlags, 211, 185);
    m_startTime = QDateTime::currentDateTime();

    m_group = new QGroupBox(QStringLiteral("설정"), this);
    m_group->setGeometry(du.Rect(6, 7, 202, kGroupHeight));
    BuildTypeAndTitle(du);
    BuildDays(du);
    BuildTimeLengthEnabled(du);
    BuildUrl(du);
    QPushButton* save = AddPushButton(this, du, QStringLiteral("저장"), "control1034", 49, kButtonsY, 48, 20);
    save->setAutoDefault(false);
    QPushButton* cancel = AddPushButton(this, du, QStringLiteral("취소"), "control1035", 101, kButtonsY, 48, 20);
    cancel->setAutoDefault(false);
    m_save = save;
    m_cancel = cancel;
    m_group->lower();

    // Tab order of the template: title first; the URL after the fields it follows.
    QWidget* order[] = {m_editTitle, m_dayBoxes[0], m_dayBoxes[1], m_dayBoxes[2], m_dayBoxes[3], m_dayBoxes[4],
                        m_dayBoxes[5], m_dayBoxes[6], m_timePicker, m_editMinutes, m_enabledBox, m_editUrl, save,
                        cancel, m_typeCombo};
    for (size_t i = 0; i + 1 < sizeof order / sizeof order[0]; ++i) {
        setTabOrder(order[i], order[i + 1]);
    }

    connect(save, &QPushButton::clicked, this, &CMmsScheduleAddDlg::OnSave);
    // "취소" is the user's own choice to throw the changes away: no question.
    connect(cancel, &QPushButton::clicked, this, [this] { QDialog::reject(); });
    connect(m_typeCombo, &QComboBox::currentIndexChanged, this, &CMmsScheduleAddDlg::ShowUrlRowForType);
    connect(m_typeCombo, &QComboBox::editTextChanged, this, &CMmsScheduleAddDlg::ShowUrlRowForType);
}

void CMmsScheduleAddDlg::BuildUrl(const DialogUnits& du)
{
    m_urlRow = new QWidget(this);
    m_urlRow->setGeometry(du.Rect(0, kUrlRowY, 211, 17));
    AddLabel(m_urlRow, du, QStringLiteral("URL"), 12, 3, 19, 11);
    m_editUrl = new QLineEdit(m_urlRow);
    m_editUrl->setObjectName("m_editUrl");
    m_editUrl->setMaxLength(static_cast<int>(kLargestUrlBytes) + 1);  // one more, so a long one is refused, not cut
    m_editUrl->setGeometry(du.Rect(36, 0, 160, 17));
    m_urlRow->hide();
}

void CMmsScheduleAddDlg::ShowUrlRowForType()
{
    const bool shown = TypeKeepsUrl(SelectedType());
    const int grown = shown ? kUrlRowHeight : 0;
    const DialogUnits du(font());
    m_urlRow->setVisible(shown);
    m_group->setGeometry(du.Rect(6, 7, 202, kGroupHeight + grown));
    m_save->setGeometry(du.Rect(49, kButtonsY + grown, 48, 20));
    m_cancel->setGeometry(du.Rect(101, kButtonsY + grown, 48, 20));
    setFixedSize(du.X(211), du.Y(kDialogHeight + grown));
}

void CMmsScheduleAddDlg::BuildTypeAndTitle(const DialogUnits& du)
{
    m_typeCombo = new QComboBox(this);
    m_typeCombo->setObjectName("control1036");
    m_typeCombo->setEditable(true);
    m_typeCombo->setInsertPolicy(QComboBox::NoInsert);
    m_typeCombo->setCompleter(nullptr);
    m_typeCombo->setGeometry(du.Rect(36, 23, 97, 14));
    AddLabel(this, du, QStringLiteral("타입"), 13, 26, 19, 11);

    m_editTitle = new QLineEdit(this);
    m_editTitle->setObjectName("m_editTitle");
    m_editTitle->setGeometry(du.Rect(36, 43, 160, 17));
    AddLabel(this, du, QStringLiteral("제목"), 13, 48, 19, 11);
}

void CMmsScheduleAddDlg::BuildDays(const DialogUnits& du)
{
    AddLabel(this, du, QStringLiteral("요일"), 12, 69, 19, 11);
    static const int kDayX[7] = {36, 56, 76, 97, 118, 139, 160};
    for (int d = 0; d < 7; ++d) {
        m_dayBoxes[d] = new QCheckBox(QString::fromUtf8(kDayLetters[d]), this);
        m_dayBoxes[d]->setObjectName(QStringLiteral("control%1").arg(1024 + d));
        m_dayBoxes[d]->setGeometry(du.Rect(kDayX[d], 69, 18, 9).adjusted(0, -2, 4, 2));
    }
}

void CMmsScheduleAddDlg::BuildTimeLengthEnabled(const DialogUnits& du)
{
    AddLabel(this, du, QStringLiteral("시작"), 12, 89, 19, 11);
    m_timePicker = new QTimeEdit(this);
    m_timePicker->setObjectName("control1031");
    m_timePicker->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
    m_timePicker->setGeometry(du.Rect(36, 86, 69, 14));

    AddLabel(this, du, QStringLiteral("분량"), 12, 110, 19, 11);
    m_editMinutes = new QLineEdit(this);
    m_editMinutes->setObjectName("m_editMinutes");
    m_editMinutes->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    m_editMinutes->setGeometry(du.Rect(36, 107, 36, 17));
    AddLabel(this, du, QStringLiteral("분"), 77, 110, 19, 11);

    AddLabel(this, du, QStringLiteral("활성"), 12, 131, 19, 11);
    m_enabledBox = new QCheckBox(QStringLiteral("동작하기"), this);
    m_enabledBox->setObjectName("control1033");
    m_enabledBox->setGeometry(du.Rect(36, 131, 47, 9).adjusted(0, -2, 4, 2));
}

void CMmsScheduleAddDlg::OnInitDialog()
{
    DoDataExchange(false);
    InitControls();
    m_editTitle->setFocus();
    ShowUrlRowForType();
    m_openedForm = FormState();
}

QString CMmsScheduleAddDlg::FormState() const
{
    QStringList state{m_typeCombo->currentText(), m_editTitle->text(), m_timePicker->time().toString(),
                      m_editMinutes->text(), m_enabledBox->isChecked() ? "1" : "0", m_editUrl->text()};
    for (const QCheckBox* day : m_dayBoxes) {
        state << (day->isChecked() ? "1" : "0");
    }
    return state.join(QLatin1Char('\n'));
}

bool CMmsScheduleAddDlg::MayClose()
{
    return m_bSaved != 0 || FormState() == m_openedForm ||
           AskQuestion(this, QStringLiteral("바뀐 내용을 버릴까요?"));
}

void CMmsScheduleAddDlg::InitControls()
{
    for (const SourceType& row : SourceTypes()) {
        m_typeCombo->addItem(QString::fromUtf8(row.label), row.number);
    }
    m_typeCombo->setCurrentIndex(m_typeCombo->findData(m_bEditMode ? m_item.type : SourceTypes()[0].number));
    if (!m_bEditMode) {
        return;
    }
    const std::string title = TitleUtf8(m_item);
    if (!title.empty()) {
        m_editTitle->setText(QString::fromStdString(title));
    }
    for (int d = 0; d < 7; ++d) {
        m_dayBoxes[d]->setChecked(m_item.weekday[d] != 0);
    }
    // A time no clock can show (only a damaged file holds one) starts the
    // picker at 00:00; saving stores what the picker shows.
    const bool formable = m_item.hour >= 0 && m_item.hour <= 23 && m_item.minute >= 0 && m_item.minute <= 59;
    m_timePicker->setTime(formable ? QTime(m_item.hour, m_item.minute, 0) : QTime(0, 0, 0));
    m_enabledBox->setChecked(m_item.enabled != 0);
    m_editMinutes->setText(QString::number(m_item.duration_min));
    if (TypeKeepsUrl(m_item.type)) {
        m_editUrl->setText(QString::fromStdString(ScheduleUrl(m_item)));
    }
    DoDataExchange(true);
}

void CMmsScheduleAddDlg::DoDataExchange(bool save)
{
    if (save) {
        for (int d = 0; d < 7; ++d) {
            m_weekdayChecks[d] = m_dayBoxes[d]->isChecked() ? 1 : 0;
        }
        m_enabledCheck = m_enabledBox->isChecked() ? 1 : 0;
        m_startTime = QDateTime(m_startTime.date().isValid() ? m_startTime.date() : QDate(2010, 1, 1),
                                m_timePicker->time());
        m_strMinutes = m_editMinutes->text();
        m_strType = m_typeCombo->currentText();
        m_strUrl = m_editUrl->text();
    } else {
        for (int d = 0; d < 7; ++d) {
            m_dayBoxes[d]->setChecked(m_weekdayChecks[d] != 0);
        }
        m_enabledBox->setChecked(m_enabledCheck != 0);
        m_timePicker->setTime(m_startTime.isValid() ? m_startTime.time() : QTime(0, 0));
        m_editMinutes->setText(m_strMinutes);
        m_typeCombo->setEditText(m_strType);
        m_editUrl->setText(m_strUrl);
    }
}

// The type of the entry the user picked, or -1 once the field's text no longer
// is that entry.
int CMmsScheduleAddDlg::SelectedType() const
{
    const int index = m_typeCombo->currentIndex();
    if (index < 0 || m_typeCombo->currentText() != m_typeCombo->itemText(index)) {
        return -1;
    }
    return m_typeCombo->itemData(index).toInt();
}

void CMmsScheduleAddDlg::OnSave()
{
    DoDataExchange(true);
    ScheduleFields fields;
    fields.title = m_editTitle->text().toStdString();
    fields.weekday.emplace();
    std::copy(std::begin(m_weekdayChecks), std::end(m_weekdayChecks), fields.weekday->begin());
    const bool valid = m_startTime.isValid() && m_startTime.time().isValid();
    fields.start = valid ? ClockTime{m_startTime.time().hour(), m_startTime.time().minute()} : ClockTime{};
    int32_t minutes = 0;  // a length past 32 bits is refused as 0 is
    fields.minutes = ParseMinutes(m_strMinutes, &minutes) ? minutes : 0;
    fields.type = SelectedType();
    if (TypeKeepsUrl(*fields.type)) {
        fields.url = m_strUrl.toStdString();
    }
    const ScheduleRefusal refusal = ApplyScheduleFields(fields, TitleFit::kCut, &m_item);
    if (refusal != ScheduleRefusal::kNone) {
        ShowWarning(this, QString::fromUtf8(RefusalKorean(refusal)));
        return;
    }
    m_item.enabled = m_enabledCheck;
    m_bSaved = 1;
    accept();
}

void CMmsScheduleAddDlg::accept()
{
    if (!MayClose()) {
        return;
    }
    DoDataExchange(true);
    QDialog::accept();
}

void CMmsScheduleAddDlg::reject()
{
    if (MayClose()) {
        QDialog::reject();
    }
}

void CMmsScheduleAddDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter away from a push button runs the OK action: it closes the
    // editor without saving.
    if (HandleEnterKey(this, event)) {
        return;
    }
    QDialog::keyPressEvent(event);
}
