#include "settings_source.h"

CSettingsSource::CSettingsSource(std::string path, const Settings& fixed) : m_path(std::move(path)), m_settings(fixed)
{
}

Settings CSettingsSource::Current() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_settings;
}

std::string CSettingsSource::Follow()
{
    if (m_path.empty()) {
        return "";
    }
    const FileStamp stamp = StampOf(m_path);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_read && stamp == m_stamp) {
        return "";
    }
    // A key the file no longer sets goes back to its built-in value.
    Settings settings;
    std::string problems;
    LoadSettings(m_path, &settings, &problems);
    m_settings = settings;
    m_read = true;
    // Stamped as it was before the read: a file changed during the read is
    // read again at the next call.
    m_stamp = stamp;
    return problems;
}
