#include "autostart.h"

#include "session.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text_escape.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kEntryName = "mmsscheduler.desktop";

// An argument with a blank or a character a desktop's launcher treats
// specially goes in double quotes, with " ` $ and \ escaped inside them.
std::string QuotedExecArgument(const std::string& arg)
{
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    for (char c : arg) {
        if (c == '%') {
            out += '%';  // a literal percent sign is doubled in Exec
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    return quote ? '"' + out + '"' : out;
}

// The escapes of a desktop entry's string values, over the whole Exec value.
std::string EscapedValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string ThisProgram()
{
    const std::string own = OwnPath();
    return own.empty() ? std::string("MmsScheduler") : own;
}

// Makes each missing folder of path's parent, as the desktop makes its own
// configuration folders (0700).
bool MakeParentFolders(const std::string& path, std::string* why)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot make the folder " + folder + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

// The entry's path; empty, with *why, when neither XDG_CONFIG_HOME nor HOME
// gives one.
std::string AutostartEntryPath(std::string* why)
{
    // A relative XDG_CONFIG_HOME is to be ignored, as if it were not set.
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/autostart/" + kEntryName;
    }
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/autostart/" + kEntryName;
    }
    *why = "neither XDG_CONFIG_HOME nor HOME names a folder for the autostart entry";
    return std::string();
}

// The entry: program (an absolute path) with the folder options, each argument
// quoted and escaped as desktop entries want it.
std::string AutostartEntryText(const std::string& program, const std::vector<std::string>& folder_args)
{
    std::string exec = QuotedExecArgument(program);
    for (const std::string& arg : folder_args) {
        exec += ' ' + QuotedExecArgument(arg);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=MmsScheduler\n"
           "Comment=Opens the broadcast recorder's window at login\n"
           "Comment[ko]=로그인할 때 방송 예약 녹음기 창을 엽니다\n"
           "Exec=" +
           EscapedValue(exec) +
           "\n"
           "Icon=mmsscheduler\n"
           "Terminal=false\n";
}

}  // namespace

bool AutostartEntry::Installed() const
{
    std::string why;
    const std::string path = AutostartEntryPath(&why);
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool AutostartEntry::Set(bool on)
{
    m_why.clear();
    m_done.clear();
    const std::string path = AutostartEntryPath(&m_why);
    if (path.empty()) {
        return false;
    }
    return on ? Install(path) : Remove(path);
}

bool AutostartEntry::Install(const std::string& path)
{
    // The user folder is every command's default: the entry names no folder,
    // as the desktop entry and the service name none.
    std::vector<std::string> folder_args;
    std::string folder = m_cl.dir;
    if (!m_cl.user_dir) {
        char resolved[PATH_MAX];
        if (realpath(m_cl.dir.c_str(), resolved) == nullptr) {
            m_why = "the folder " + m_cl.dir + ": " + strerror(errno);
            return false;
        }
        folder = resolved;
        folder_args = {"--dir", folder};
    }
    const std::string program = ThisProgram();
    // The desktop ignores an entry that is not UTF-8 throughout.
    std::vector<std::string> names = folder_args;
    names.push_back(program);
    for (const std::string& name : names) {
        if (!IsValidUtf8(name)) {
            m_why = "cannot write an autostart entry: " + EscapeText(name) +
                    " is not named in UTF-8, and the desktop refuses an entry that is not";
            return false;
        }
    }
    if (!MakeParentFolders(path, &m_why)) {
        return false;
    }
    const std::string text = AutostartEntryText(program, folder_args);
    const int error = WriteFileAtomically(path, path + ".tmp", std::vector<uint8_t>(text.begin(), text.end()), 0644);
    if (error != 0) {
        m_why = "cannot write " + path + ": " + strerror(error);
        return false;
    }
    m_done = "autostart entry written: " + path + " (the window opens on " + folder + " at login)";
    return true;
}

bool AutostartEntry::Remove(const std::string& path)
{
    if (unlink(path.c_str()) == 0) {
        m_done = "autostart entry removed: " + path;
        return true;
    }
    if (errno == ENOENT) {
        m_done = "no autostart entry to remove: " + path;
        return true;
    }
    m_why = "cannot remove " + path + ": " + strerror(errno);
    return false;
}

int RunAutostart(const CommandLine& cl)
{
    AutostartEntry autostart(cl);
    if (!autostart.Set(cl.mode == CommandLine::kInstallAutostart)) {
        PrintProblem(autostart.Why());
        return 1;
    }
    printf("%s\n", autostart.Done().c_str());
    return 0;
}
