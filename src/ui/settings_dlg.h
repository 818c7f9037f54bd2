#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QLineEdit;

// The "설정" dialog: a field for each key of MmsScheduler.conf that the
// reader knows (named after its key), filled with the value in use. Saving
// writes only the keys whose fields changed, with the reader's checks; a
// refused value is said in the reader's words and nothing is written.
class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    CSettingsDlg(const std::string& dir, QWidget* parent);

private:
    void OnSave();

    std::string m_dir;
    std::vector<QLineEdit*> m_fields;  // in the order of SettingKeys()
    std::vector<QString> m_shown;      // what each field held when the dialog opened
};
