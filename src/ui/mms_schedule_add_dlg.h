#pragma once

#include "schedule/schedule_item.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

class DialogUnits;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;

// The editor of one schedule: add mode starts from an empty record, edit
// mode from a copy of the entry. It never touches the store.
class CMmsScheduleAddDlg : public QDialog {
    Q_OBJECT
public:
    explicit CMmsScheduleAddDlg(QWidget* parent);
    CMmsScheduleAddDlg(const ScheduleItem& item, QWidget* parent);
    ~CMmsScheduleAddDlg() override;

    // The saved record, or null when the dialog closed without a save.
    const ScheduleItem* GetSavedItem() const { return m_bSaved ? &m_item : nullptr; }

public slots:
    void OnSave();
    // The OK action: read the controls, then close (no save).
    void accept() override;
    // Esc and the close box; both ask first when the form was changed.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Build();
    void BuildTypeAndTitle(const DialogUnits& du);
    void BuildDays(const DialogUnits& du);
    void BuildTimeLengthEnabled(const DialogUnits& du);
    void BuildUrl(const DialogUnits& du);
    // The URL row is there only for an internet radio; the dialog grows by
    // it below the other fields.
    void ShowUrlRowForType();
    void OnInitDialog();
    void InitControls();
    void DoDataExchange(bool save);
    int SelectedType() const;
    // The controls' contents, to tell whether the user changed the form.
    QString FormState() const;
    // True when nothing would be lost, or the user chose to lose it.
    bool MayClose();

    ScheduleItem m_item{};
    int m_bEditMode = 0;
    int m_bSaved = 0;
    QLineEdit* m_editTitle = nullptr;
    int m_weekdayChecks[7] = {};
    QLineEdit* m_editMinutes = nullptr;
    int m_enabledCheck = 0;
    QDateTime m_startTime;
    QString m_strMinutes;
    QString m_strType;
    QString m_strUrl;
    QString m_openedForm;

    QCheckBox* m_dayBoxes[7] = {};
    QCheckBox* m_enabledBox = nullptr;
    QTimeEdit* m_timePicker = nullptr;
    QComboBox* m_typeCombo = nullptr;
    QWidget* m_urlRow = nullptr;
    QLineEdit* m_editUrl = nullptr;
    QGroupBox* m_group = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The length field as atoi reads it: leading digits. False when the number
// does not fit a 32-bit int.
bool ParseMinutes(const QString& text, int32_t* out);
