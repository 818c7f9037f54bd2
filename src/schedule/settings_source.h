#pragma once

#include "settings.h"
#include "platform/files.h"

#include <mutex>
#include <string>

// The settings in use, followed from their file: a changed file (another
// stamp) is read again from the built-in values, and each version's problems
// are given once. Readers take a copy, so a recording keeps the settings it
// started with.
class CSettingsSource {
public:
    // path "": the settings stay `fixed`.
    CSettingsSource(std::string path, const Settings& fixed);
    CSettingsSource(const CSettingsSource&) = delete;
    CSettingsSource& operator=(const CSettingsSource&) = delete;

    Settings Current() const;
    // Reads the file when its stamp differs from the last read's (the first
    // call always reads it). Gives that read's problems, a line each ending
    // in a newline; "" when the file was not read again or had none.
    std::string Follow();

private:
    const std::string m_path;
    mutable std::mutex m_lock;
    Settings m_settings;
    bool m_read = false;
    FileStamp m_stamp;
};
