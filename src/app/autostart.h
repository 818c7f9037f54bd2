#pragma once

// The desktop's autostart entry that opens the window at login:
// $XDG_CONFIG_HOME/autostart/mmsscheduler.desktop (~/.config when
// XDG_CONFIG_HOME is not set). --install-autostart, --remove-autostart and the
// window's tray item all go through here.

#include "command_line.h"

#include <string>

// The installed entry opens the window on the folder cl works in: --user-dir
// as it is, any other folder by its absolute path.
class AutostartEntry {
public:
    explicit AutostartEntry(const CommandLine& cl) : m_cl(cl) {}
    bool Installed() const;
    // Writes (on) or removes the entry: false with Why() when it could not.
    // A removal of an entry that is not there is done.
    bool Set(bool on);
    const std::string& Why() const { return m_why; }
    // What the last Set did, one line: the path and, once written, the folder.
    const std::string& Done() const { return m_done; }

private:
    bool Install(const std::string& path);
    bool Remove(const std::string& path);

    const CommandLine& m_cl;
    std::string m_why;
    std::string m_done;
};

// --install-autostart and --remove-autostart: one line on standard output
// saying what was done (standard error when it could not be); gives the exit
// status.
int RunAutostart(const CommandLine& cl);
