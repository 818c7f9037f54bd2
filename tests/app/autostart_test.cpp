// --install-autostart and --remove-autostart through the program, with the
// desktop's configuration folder in a temporary home.

#include "support/process.h"
#include "schedule_fixtures.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using test_support::ChildProcess;

using namespace fixtures;

namespace {

const std::string kProgram = MMS_PROGRAM;

// The expected texts hold full paths, so symbolic links in the temporary folder's path are
// resolved first; otherwise they could differ from what the program prints for the same folder. A
// path that cannot be resolved is used as it is.
std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Every name below stands for a path in the case's temporary folder: {T} is
// that folder, {P} the program.
std::string Filled(std::string text, const std::string& temp)
{
    for (const auto& [mark, value] : std::map<std::string, std::string>{{"{T}", temp}, {"{P}", RealPath(kProgram)}}) {
        // The search goes on behind the inserted value, so a value that held the mark itself could
        // not make this loop endless.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// One run of the program and what it must leave behind. Standard output is compared whole and
// standard error only searched, as it may say more. The entry's path serves twice: an old entry is
// put there first when the case asks for one, and the result is read from there.
struct Case {
    const char* name;
    std::optional<std::string> xdg_config_home;  // unset when none
    std::vector<std::string> args;
    bool entry_before;  // an entry is there when the program starts
    int status;
    std::string out;         // the line on standard output ("" for none)
    std::string err;         // a part of standard error ("" for none at all)
    std::string entry;       // where the entry is expected
    std::string exec;        // its Exec line; "" when there must be none
};

// Must stay above kCases, whose texts are built from it when the program starts: within one file
// such objects are set up in the order they are defined.
const std::string kEntry = "/autostart/mmsscheduler.desktop";

// Status 0 includes a removal that found nothing, 1 is for a folder that cannot be used and 2 for
// options that do not go together. In the quoted case "%" is doubled because a single one starts a
// field code in an Exec line. The "$" needs a backslash inside quotes, and that backslash is
// itself escaped in a desktop file, so the file holds two and the C++ text four.
const Case kCases[] = {
    {"install on the user folder, XDG_CONFIG_HOME set", "{T}/config", {"--install-autostart", "--user-dir"}, false, 0,
     "autostart entry written: {T}/config" + kEntry + " (the window opens on {T}/home/MmsScheduler at login)\n", "",
     "{T}/config" + kEntry, "Exec={P}"},
    {"install on a folder, ~/.config when XDG_CONFIG_HOME is unset", std::nullopt,
     {"--dir", "{T}/work", "--install-autostart"}, false, 0,
     "autostart entry written: {T}/home/.config" + kEntry + " (the window opens on {T}/work at login)\n", "",
     "{T}/home/.config" + kEntry, "Exec={P} --dir {T}/work"},
    {"a relative XDG_CONFIG_HOME counts as unset", "relative", {"--install-autostart", "--user-dir"}, false, 0,
     "autostart entry written: {T}/home/.config" + kEntry + " (the window opens on {T}/home/MmsScheduler at login)\n",
     "", "{T}/home/.config" + kEntry, "Exec={P}"},
    {"the default folder is the user folder, which the entry need not name", "{T}/config", {"--install-autostart"},
     false, 0,
     "autostart entry written: {T}/config" + kEntry + " (the window opens on {T}/home/MmsScheduler at login)\n", "",
     "{T}/config" + kEntry, "Exec={P}"},
    {"the current folder by its absolute path", "{T}/config", {"--install-autostart", "--dir", "."}, false, 0,
     "autostart entry written: {T}/config" + kEntry + " (the window opens on {T}/work at login)\n", "",
     "{T}/config" + kEntry, "Exec={P} --dir {T}/work"},
    {"a folder name a launcher would split is quoted", "{T}/config",
     {"--install-autostart", "--dir", "{T}/work/odd name 100%$x"}, false, 0,
     "autostart entry written: {T}/config" + kEntry + " (the window opens on {T}/work/odd name 100%$x at login)\n",
     "", "{T}/config" + kEntry, "Exec={P} --dir \"{T}/work/odd name 100%%\\\\$x\""},
    {"an entry already there is replaced", "{T}/config", {"--install-autostart", "--user-dir"}, true, 0,
     "autostart entry written: {T}/config" + kEntry + " (the window opens on {T}/home/MmsScheduler at login)\n", "",
     "{T}/config" + kEntry, "Exec={P}"},
    {"remove", "{T}/config", {"--remove-autostart"}, true, 0, "autostart entry removed: {T}/config" + kEntry + "\n",
     "", "{T}/config" + kEntry, ""},
    {"remove with nothing there", "{T}/config", {"--remove-autostart"}, false, 0,
     "no autostart entry to remove: {T}/config" + kEntry + "\n", "", "{T}/config" + kEntry, ""},
    {"the configuration folder is a file", "{T}/work/a_file", {"--install-autostart"}, false, 1, "",
     "MmsScheduler: cannot make the folder {T}/work/a_file/autostart: Not a directory", "{T}/work/a_file" + kEntry, ""},
    {"a folder that does not exist", "{T}/config", {"--install-autostart", "--dir", "{T}/missing"}, false, 1, "",
     "MmsScheduler: the folder {T}/missing: No such file or directory", "{T}/config" + kEntry, ""},
    {"a folder not named in UTF-8 is refused", "{T}/config", {"--install-autostart", "--dir", "{T}/work/\xb3\xec"},
     false, 1, "",
     "MmsScheduler: cannot write an autostart entry: {T}/work/\\xb3\\xec is not named in UTF-8, and the desktop "
     "refuses an entry that is not\n",
     "{T}/config" + kEntry, ""},
    {"not with a command", "{T}/config", {"list", "--install-autostart"}, false, 2, "",
     "MmsScheduler: --install-autostart does not go with list\n", "{T}/config" + kEntry, ""},
    {"not both", "{T}/config", {"--install-autostart", "--remove-autostart"}, false, 2, "",
     "MmsScheduler: --remove-autostart does not go with --install-autostart\n", "{T}/config" + kEntry, ""},
};

// The line of text that begins with key, or "".
std::string LineWith(const std::string& text, const std::string& key)
{
    // The newline in front keeps "Exec=" from matching inside "TryExec=", but also means that a
    // key on the very first line is not found. In "[Desktop Entry]\nExec=a\n" the match is at 15
    // and the next newline at 22, so 22 - 15 - 1 = 6 characters are taken.
    const size_t at = text.rfind("\n" + key);
    if (at == std::string::npos) {
        return "";
    }
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

}  // namespace

TEST(Autostart, CommandsWriteAndRemoveTheEntry)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no entry written by one is seen by the next.
        TempDir temp;
        const std::string t = RealPath(temp.Path());
        // A failed ASSERT ends the whole test with the cases still to come, while the EXPECT
        // checks further down let the next case run.
        ASSERT_EQ(mkdir((t + "/home").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((t + "/work").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((t + "/work/odd name 100%$x").c_str(), 0755), 0);
        // The first byte is a continuation byte with no lead byte before it, so the name cannot be
        // UTF-8.
        ASSERT_EQ(mkdir((t + "/work/\xb3\xec").c_str(), 0755), 0);  // in CP949
        ASSERT_TRUE(WriteBytes(t + "/work/a_file", {'x'}));
        const std::string entry = Filled(c.entry, t);
        if (c.entry_before) {
            ASSERT_EQ(system(("mkdir -p '" + entry.substr(0, entry.rfind('/')) + "'").c_str()), 0);
            // The old content has no Exec line, so the case that replaces it passes only if the
            // program really wrote the file anew.
            ASSERT_TRUE(WriteBytes(entry, {'o', 'l', 'd'}));
        }
        std::vector<std::string> args{kProgram};
        for (const std::string& a : c.args) {
            args.push_back(Filled(a, t));
        }
        // Unset and set are kept apart up to the child, since the program must treat a missing
        // variable and a relative one alike but by different paths.
        const std::optional<std::string> xdg =
            c.xdg_config_home ? std::optional<std::string>(Filled(*c.xdg_config_home, t)) : std::nullopt;
        ChildProcess child(t + "/run", [&] {
            setenv("HOME", (t + "/home").c_str(), 1);
            // Removed, not just left alone: the variable may be set for whoever runs the tests,
            // and the entry would then land outside the temporary home.
            xdg ? setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
            // The current folder is what "--dir ." stands for in its case, so the program must
            // start in the work folder.
            if (chdir((t + "/work").c_str()) != 0) {
                return 126;
            }
            std::vector<char*> argv;
            for (const auto& a : args) {
                // execv takes pointers to non-const char but does not change the texts; they
                // belong to args, which lives longer than this array.
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. Like the 126 above it is a status no case expects, so
            // a program that never started cannot pass for one that refused.
            return 127;
        });
        EXPECT_EQ(child.WaitExit(30000), c.status) << child.Err();
        EXPECT_EQ(child.Out(), Filled(c.out, t));
        // A case without an expected message demands silence on standard error, so an unexpected
        // warning fails it too.
        if (c.err.empty()) {
            EXPECT_EQ(child.Err(), "");
        } else {
            EXPECT_NE(child.Err().find(Filled(c.err, t)), std::string::npos) << child.Err();
        }
        const std::string text = test_support::ReadText(entry);
        if (c.exec.empty()) {
            // An entry may remain only if the command failed and one was there before. No case in
            // the table has both, so for now this asks that there is none.
            EXPECT_EQ(Exists(entry), c.status != 0 && c.entry_before) << text;
        } else {
            EXPECT_EQ(LineWith(text, "Exec="), Filled(c.exec, t)) << text;
            // The group header must be the very first line: rfind from position 0 matches only at
            // the start of the text.
            EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
            // No temporary file may stay beside the finished entry.
            EXPECT_FALSE(Exists(entry + ".tmp"));
        }
    }
}
