#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

bool ParseCount(const std::string& text, int64_t max, int64_t* out)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v <= 0 || v > max) {
        return false;
    }
    *out = v;
    return true;
}

int ParseRecord(const std::vector<std::string>& args, size_t i, CommandLine* cl, std::string* why)
{
    if (i + 1 >= args.size() || (args[i] != "radio" && args[i] != "mms")) {
        *why = "record needs 'radio ADDRESS' or 'mms URL'";
        return 2;
    }
    cl->record_kind = args[i];
    cl->source = args[i + 1];
    bool length_given = false;
    for (i += 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--minutes" || a == "--seconds") && i + 1 < args.size() && !length_given) {
            int64_t n = 0;
            const int64_t per = a == "--minutes" ? 60 : 1;
            if (!ParseCount(args[i + 1], INT32_MAX, &n)) {
                *why = a + " needs a whole number above 0";
                return 2;
            }
            cl->seconds = n * per;
            length_given = true;
            ++i;
        } else if (a == "-o" && i + 1 < args.size() && cl->output.empty() && !args[i + 1].empty()) {
            cl->output = args[++i];
        } else {
            *why = "unexpected argument: " + a;
            return 2;
        }
    }
    if (!length_given) {
        *why = "record needs --minutes N or --seconds N";
        return 2;
    }
    return 0;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, CommandLine* cl, std::string* why)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool headless = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            cl->mode = CommandLine::kHelp;
            return 0;
        }
        if (a == "--version") {
            cl->mode = CommandLine::kVersion;
            return 0;
        }
        if (a == "--dir") {
            if (i + 1 >= args.size() || args[i + 1].empty() || cl->dir_given) {
                *why = "--dir needs one folder";
                return 2;
            }
            cl->dir = args[++i];
            cl->dir_given = true;
        } else if (a == "--user-dir") {
            const char* home = getenv("HOME");
            if (home == nullptr || *home == '\0' || cl->dir_given) {
                *why = cl->dir_given ? "--user-dir and --dir exclude each other" : "--user-dir needs HOME to be set";
                return 2;
            }
            cl->dir = std::string(home) + "/MmsScheduler";
            cl->dir_given = true;
            cl->create_dir = true;
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "list" && !headless) {
            if (i + 1 != args.size()) {
                *why = "unexpected argument: " + args[i + 1];
                return 2;
            }
            cl->mode = CommandLine::kList;
            return 0;
        } else if (a == "record" && !headless) {
            cl->mode = CommandLine::kRecord;
            return ParseRecord(args, i + 1, cl, why);
        } else {
            *why = "unexpected argument: " + a;
            return 2;
        }
    }
    cl->mode = headless ? CommandLine::kHeadless : CommandLine::kWindow;
    return 0;
}

const char* UsageText()
{
    return "Usage:\n"
           "  MmsScheduler                       the window; with no display it says so and runs headless\n"
           "  MmsScheduler --headless            the schedules and the scheduler without a window,\n"
           "                                     until SIGINT or SIGTERM\n"
           "  MmsScheduler --dir DIR ...         DIR is the working folder (schedules, settings, recordings);\n"
           "                                     the default is the current folder\n"
           "  MmsScheduler --user-dir ...        the working folder is ~/MmsScheduler, made when missing\n"
           "  MmsScheduler list                  print the schedules as the window lists them\n"
           "  MmsScheduler record radio ADDRESS (--minutes N | --seconds N) [-o PATH]\n"
           "  MmsScheduler record mms URL (--minutes N | --seconds N) [-o PATH]\n"
           "                                     one recording now, with the recorder a schedule uses;\n"
           "                                     exit 0 when the file holds data, 1 when it does not\n"
           "  MmsScheduler --help | --version\n"
           "\n"
           "Files in the working folder: MmsScheduler.cfg (the schedules), MmsScheduler.conf (optional\n"
           "settings: radio_server_address, mms_url_template_1, mms_url_template_2,\n"
           "radio_client_identification), and the recordings.\n";
}
