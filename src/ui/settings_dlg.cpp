#include "settings_dlg.h"

#include "ui_common.h"
#include "platform/paths.h"
#include "schedule/settings.h"
#include "schedule/settings_file.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CSettingsDlg::CSettingsDlg(const std::string& dir, QWidget* parent) : QDialog(parent), m_dir(dir)
{
    setObjectName("CSettingsDlg");
    setWindowTitle(QStringLiteral("설정"));
    setWindowFlags(kModalDialogFlags);
    // The values in use: a line the reader refuses leaves its key as built in.
    Settings settings;
    std::string problems;
    LoadSettings(JoinPath(m_dir, kSettingsFileName), &settings, &problems);

    auto* form = new QFormLayout;
    for (const SettingKey& key : SettingKeys()) {
        auto* field = new QLineEdit(QString::fromStdString(key.text(settings)), this);
        field->setObjectName(QString::fromLatin1(key.key));
        field->setMinimumWidth(fontMetrics().averageCharWidth() * 48);
        form->addRow(QString::fromLatin1(key.key), field);
        m_fields.push_back(field);
        m_shown.push_back(field->text());
    }
    auto* save = new QPushButton(QStringLiteral("저장"), this);
    save->setObjectName("settingsSave");
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("취소"), this);
    cancel->setObjectName("settingsCancel");
    connect(save, &QPushButton::clicked, this, &CSettingsDlg::OnSave);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

void CSettingsDlg::OnSave()
{
    std::vector<SettingChange> changes;
    const auto keys = SettingKeys();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i]->text() != m_shown[i]) {
            changes.push_back({keys[i].key, m_fields[i]->text().toStdString()});
        }
    }
    if (!changes.empty()) {
        if (const std::string why = SaveSettingsChanges(m_dir, changes); !why.empty()) {
            ShowWarning(this, QString::fromStdString(why));
            return;
        }
    }
    accept();
}
