#include "command_line.h"

#include "schedule/source_types.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Mode = CommandLine::Mode;

constexpr unsigned Bit(Mode mode)
{
    return 1u << mode;
}

constexpr unsigned kAnyMode = ~0u;
constexpr unsigned kIdModes = Bit(Mode::kShow) | Bit(Mode::kEdit) | Bit(Mode::kRemove) | Bit(Mode::kEnable) |
                              Bit(Mode::kDisable);
constexpr unsigned kFieldModes = Bit(Mode::kAdd) | Bit(Mode::kEdit);

struct OptionSpec {
    const char* name;
    bool takes_value;
    unsigned modes;  // the modes it goes with
};

const OptionSpec kOptions[] = {
    {"--help", false, kAnyMode},
    {"-h", false, kAnyMode},
    {"--version", false, kAnyMode},
    {"-V", false, kAnyMode},
    {"--dir", true, kAnyMode},
    {"--user-dir", false, kAnyMode},
    {"--verbose", false, kAnyMode},
    {"--headless", false, Bit(Mode::kHeadless)},
    {"--json", false, Bit(Mode::kList) | Bit(Mode::kHistory)},
    {"--wide", false, Bit(Mode::kHistory)},
    {"--last", true, Bit(Mode::kHistory)},
    {"--title", true, kIdModes | Bit(Mode::kAdd)},
    {"--if-title", true, Bit(Mode::kEdit)},
    {"--type", true, kFieldModes},
    {"--url", true, kFieldModes},
    {"--days", true, kFieldModes},
    {"--start", true, kFieldModes},
    {"--minutes", true, kFieldModes | Bit(Mode::kRecord)},
    {"--seconds", true, Bit(Mode::kRecord)},
    {"--enabled", false, Bit(Mode::kEdit)},
    {"--disabled", false, kFieldModes},
    {"-o", true, Bit(Mode::kRecord)},
    {"--install-autostart", false, Bit(Mode::kInstallAutostart)},
    {"--remove-autostart", false, Bit(Mode::kRemoveAutostart)},
    {"--new-key", false, Bit(Mode::kFeed)},
};

struct CommandSpec {
    const char* name;
    Mode mode;
};

const CommandSpec kCommands[] = {
    {"list", Mode::kList},     {"show", Mode::kShow},     {"add", Mode::kAdd},         {"edit", Mode::kEdit},
    {"remove", Mode::kRemove}, {"enable", Mode::kEnable}, {"disable", Mode::kDisable}, {"record", Mode::kRecord},
    {"history", Mode::kHistory}, {"feed", Mode::kFeed},
};

const char* ModeName(Mode mode)
{
    for (const CommandSpec& c : kCommands) {
        if (c.mode == mode) {
            return c.name;
        }
    }
    switch (mode) {
    case Mode::kHeadless:
        return "--headless";
    case Mode::kInstallAutostart:
        return "--install-autostart";
    case Mode::kRemoveAutostart:
        return "--remove-autostart";
    default:
        return "the window";
    }
}

struct Given {
    const OptionSpec* rule;
    std::string value;
};

struct Split {
    std::vector<std::string> positionals;
    std::vector<Given> options;
    bool help = false;
    bool version = false;
    std::string problem;  // the first one met
};

const OptionSpec* FindOption(const std::string& name)
{
    for (const OptionSpec& o : kOptions) {
        if (name == o.name) {
            return &o;
        }
    }
    return nullptr;
}

// Options and their values apart from the other arguments; "--" ends the options.
Split SplitArguments(const std::vector<std::string>& args)
{
    Split split;
    auto note = [&split](const std::string& problem) {
        if (split.problem.empty()) {
            split.problem = problem;
        }
    };
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_ended || a.size() < 2 || a[0] != '-') {
            split.positionals.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, eq);
        const OptionSpec* rule = FindOption(name);
        if (rule == nullptr) {
            note("unknown option: " + name);
            continue;
        }
        Given given{rule, ""};
        if (eq != std::string::npos) {
            given.value = a.substr(eq + 1);
            if (!rule->takes_value) {
                note(name + " takes no value");
            }
        } else if (rule->takes_value) {
            if (i + 1 >= args.size()) {
                note(name + ": a value is missing");
                continue;
            }
            given.value = args[++i];
        }
        split.help = split.help || name == "--help" || name == "-h";
        split.version = split.version || name == "--version" || name == "-V";
        split.options.push_back(given);
    }
    return split;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Digits to a number, held at INT64_MAX when it is larger.
int64_t DigitsValue(const std::string& digits)
{
    int64_t v = 0;
    for (char c : digits) {
        v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (c - '0');
    }
    return v;
}

bool ParseRecordLength(const std::string& name, const std::string& text, int64_t* seconds, std::string* why)
{
    const int64_t n = AllDigits(text) ? DigitsValue(text) : 0;
    if (n <= 0) {
        *why = name + " needs a whole number above 0";
        return false;
    }
    if (n > INT32_MAX) {
        *why = name + ": the largest is " + std::to_string(INT32_MAX);
        return false;
    }
    *seconds = name == "--minutes" ? n * 60 : n;
    return true;
}

bool ParseType(const std::string& text, int32_t* type)
{
    const SourceType* row = SourceTypeNamed(text);
    if (row == nullptr) {
        return false;
    }
    *type = row->number;
    return true;
}

int DayIndex(const std::string& name)
{
    for (int d = 0; d < 7; ++d) {
        if (strcasecmp(name.c_str(), kDayNames[d]) == 0) {
            return d;
        }
    }
    return -1;
}

// One item of a --days list: a day, a range such as mon-fri (also across
// Sunday, fri-mon) or a word for a set of days.
bool AddDays(const std::string& item, std::array<int32_t, 7>* days)
{
    if (item == "daily" || item == "weekdays" || item == "weekend") {
        const int first = item == "weekend" ? 5 : 0;
        const int last = item == "weekdays" ? 4 : 6;
        for (int d = first; d <= last; ++d) {
            (*days)[d] = 1;
        }
        return true;
    }
    const size_t dash = item.find('-');
    const int first = DayIndex(item.substr(0, dash));
    const int last = dash == std::string::npos ? first : DayIndex(item.substr(dash + 1));
    if (first < 0 || last < 0) {
        return false;
    }
    for (int d = first;; d = (d + 1) % 7) {
        (*days)[d] = 1;
        if (d == last) {
            return true;
        }
    }
}

// Korean day letters, each three bytes of UTF-8, in any order.
bool AddKoreanDays(const std::string& text, std::array<int32_t, 7>* days)
{
    for (size_t i = 0; i < text.size(); i += 3) {
        int found = -1;
        for (int d = 0; d < 7 && found < 0; ++d) {
            found = text.compare(i, 3, kDayLetters[d]) == 0 ? d : -1;
        }
        if (found < 0) {
            return false;
        }
        (*days)[found] = 1;
    }
    return true;
}

// An empty text gives no day, which the checks refuse.
bool ParseDays(const std::string& text, std::array<int32_t, 7>* days)
{
    *days = {};
    if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) {
        return AddKoreanDays(text, days);
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        comma = comma == std::string::npos ? text.size() : comma;
        if (!AddDays(text.substr(start, comma - start), days)) {
            return false;
        }
        start = comma + 1;
    }
    return true;
}

// H:MM or HH:MM; anything else is a time no clock has, which the checks refuse.
ClockTime ParseClock(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 1 || colon > 2 || text.size() != colon + 3) {
        return ClockTime{};
    }
    const std::string hour = text.substr(0, colon);
    const std::string minute = text.substr(colon + 1);
    if (!AllDigits(hour) || !AllDigits(minute)) {
        return ClockTime{};
    }
    return ClockTime{atoi(hour.c_str()), atoi(minute.c_str())};
}

bool TakeUserDir(CommandLine* cl, std::string* why)
{
    cl->dir = UserFolder();
    if (cl->dir.empty()) {
        *why = "the user folder needs HOME to be set; give --dir DIR";
        return false;
    }
    cl->user_dir = true;
    return true;
}

// Without --dir or --user-dir: MMS_DIR when it is set, else the user folder.
bool TakeDefaultDir(CommandLine* cl, std::string* why)
{
    const char* chosen = getenv("MMS_DIR");
    if (chosen != nullptr && *chosen != '\0') {
        cl->dir = chosen;
        return true;
    }
    return TakeUserDir(cl, why);
}

bool TakeFieldOption(const std::string& name, const std::string& value, CommandLine* cl, std::string* why)
{
    if (name == "--type" && !ParseType(value, &cl->type.emplace())) {
        *why = "--type: unknown type '" + value + "' (radio, mms1, mms2 or url)";
        return false;
    }
    if (name == "--url") {
        cl->fields.url = value;
    }
    if (name == "--days" && !ParseDays(value, &cl->fields.weekday.emplace())) {
        *why = "--days: '" + value + "' is not a set of days (mon-sat, mon,wed,fri, daily, weekdays, weekend or 월화수)";
        return false;
    }
    if (name == "--start") {
        cl->fields.start = ParseClock(value);
    }
    if (name == "--minutes") {
        if (!AllDigits(value)) {
            *why = "--minutes needs a whole number";
            return false;
        }
        cl->fields.minutes = DigitsValue(value);
    }
    return true;
}

bool TakeOption(const Given& given, CommandLine* cl, std::string* why)
{
    const std::string name = given.rule->name;
    const std::string& value = given.value;
    if (name == "--dir") {
        if (value.empty()) {
            *why = "--dir: the folder name is empty";
            return false;
        }
        cl->dir = value;
    } else if (name == "--user-dir") {
        return TakeUserDir(cl, why);
    } else if (name == "--verbose") {
        cl->verbose = true;
    } else if (name == "--json") {
        cl->json = true;
    } else if (name == "--wide") {
        cl->wide = true;
    } else if (name == "--new-key") {
        cl->new_key = true;
    } else if (name == "--last") {
        const int64_t n = AllDigits(value) ? DigitsValue(value) : 0;
        if (n <= 0) {
            *why = "--last needs a whole number above 0";
            return false;
        }
        cl->last = n;
    } else if (name == "--title") {
        (cl->mode == Mode::kAdd || cl->mode == Mode::kEdit ? cl->fields.title : cl->guard_title) = value;
    } else if (name == "--if-title") {
        cl->guard_title = value;
    } else if (name == "--enabled" || name == "--disabled") {
        cl->enabled = name == "--enabled";
    } else if (cl->mode == Mode::kRecord && (name == "--minutes" || name == "--seconds")) {
        return ParseRecordLength(name, value, &cl->seconds, why);
    } else if (name == "-o") {
        if (value.empty()) {
            *why = "-o: the file name is empty";
            return false;
        }
        cl->output = value;
    } else {
        return TakeFieldOption(name, value, cl, why);
    }
    return true;
}

bool HasOption(const std::vector<Given>& options, const char* name)
{
    for (const Given& g : options) {
        if (strcmp(g.rule->name, name) == 0) {
            return true;
        }
    }
    return false;
}

// Each option once, the ones that exclude each other not together, and only
// with the modes it goes with.
bool CheckOptions(const std::vector<Given>& options, Mode mode, std::string* why)
{
    static const char* const kExclusive[][2] = {
        {"--dir", "--user-dir"}, {"--enabled", "--disabled"}, {"--minutes", "--seconds"}, {"--wide", "--json"}};
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string name = options[i].rule->name;
        if ((options[i].rule->modes & Bit(mode)) == 0) {
            *why = name + " does not go with " + ModeName(mode);
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (options[j].rule == options[i].rule) {
                *why = name + " is given twice";
                return false;
            }
        }
    }
    for (const auto& pair : kExclusive) {
        if (HasOption(options, pair[0]) && HasOption(options, pair[1])) {
            *why = std::string(pair[0]) + " and " + pair[1] + " exclude each other";
            return false;
        }
    }
    return true;
}

bool ParseId(const std::string& command, const std::vector<std::string>& positionals, int* id, std::string* why)
{
    if (positionals.size() < 2) {
        *why = command + ": the ID is missing";
        return false;
    }
    const int64_t n = AllDigits(positionals[1]) ? DigitsValue(positionals[1]) : 0;
    if (n < 1 || n > INT32_MAX) {
        *why = command + ": '" + positionals[1] + "' is not an ID (the number list shows)";
        return false;
    }
    *id = static_cast<int>(n);
    return true;
}

bool ParseRecordSource(const std::vector<std::string>& positionals, CommandLine* cl, std::string* why)
{
    if (positionals.size() < 2) {
        *why = "record: say radio ADDRESS, mms URL or url URL";
        return false;
    }
    const SourceType* row = RecordSourceType(positionals[1]);
    if (row == nullptr) {
        *why = "record: unknown source '" + positionals[1] + "' (radio, mms or url)";
        return false;
    }
    if (positionals.size() < 3) {
        *why = "record " + positionals[1] + ": the " + (row->kind == SourceKind::kRadio ? "address" : "URL") +
               " is missing";
        return false;
    }
    cl->record_kind = positionals[1];
    cl->record_type = row->number;
    cl->source = positionals[2];
    const ScheduleRefusal refusal =
        row->kind == SourceKind::kWeb ? CheckWebAddress(cl->source) : ScheduleRefusal::kNone;
    if (refusal != ScheduleRefusal::kNone) {
        *why = "record url: " + RefusalEnglish(refusal);
        return false;
    }
    return true;
}

// The arguments after the command, and the options a command cannot do without.
bool CheckCommand(const Split& split, CommandLine* cl, std::string* why)
{
    const std::string command = ModeName(cl->mode);
    size_t expected = 1;
    if (cl->mode == Mode::kRecord) {
        if (!ParseRecordSource(split.positionals, cl, why)) {
            return false;
        }
        expected = 3;
    } else if ((kIdModes & Bit(cl->mode)) != 0) {
        if (!ParseId(command, split.positionals, &cl->id, why)) {
            return false;
        }
        expected = 2;
    }
    if (cl->mode == Mode::kWindow || cl->mode == Mode::kHeadless) {
        expected = 0;
    }
    if (split.positionals.size() > expected) {
        *why = "unexpected argument: " + split.positionals[expected];
        return false;
    }
    if (cl->mode == Mode::kRecord && !HasOption(split.options, "--minutes") && !HasOption(split.options, "--seconds")) {
        *why = "record needs --minutes N or --seconds N";
        return false;
    }
    if (cl->mode == Mode::kAdd) {
        for (const char* name : {"--title", "--type", "--days", "--start", "--minutes"}) {
            if (!HasOption(split.options, name)) {
                *why = std::string("add: ") + name + " is missing";
                return false;
            }
        }
    }
    const ScheduleFields& f = cl->fields;
    if (cl->mode == Mode::kEdit && !f.title && !f.weekday && !f.start && !f.minutes && !cl->type && !f.url &&
        !cl->enabled) {
        *why = "edit: nothing to change (--title, --type, --url, --days, --start, --minutes, --enabled or --disabled)";
        return false;
    }
    return true;
}

bool FindMode(const Split& split, Mode* mode, std::string* why)
{
    if (split.positionals.empty()) {
        // The options that stand for a mode of their own.
        *mode = Mode::kWindow;
        for (Mode m : {Mode::kHeadless, Mode::kInstallAutostart, Mode::kRemoveAutostart}) {
            if (HasOption(split.options, ModeName(m))) {
                *mode = m;
                break;
            }
        }
        return true;
    }
    for (const CommandSpec& c : kCommands) {
        if (split.positionals[0] == c.name) {
            *mode = c.mode;
            return true;
        }
    }
    *why = "unknown command: " + split.positionals[0];
    return false;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, CommandLine* cl, std::string* why)
{
    const Split split = SplitArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (split.help || split.version) {
        cl->mode = split.help ? Mode::kHelp : Mode::kVersion;
        TakeDefaultDir(cl, why);  // the help names it; none is no problem here
        why->clear();
        return 0;
    }
    if (!split.problem.empty()) {
        *why = split.problem;
        return 2;
    }
    if (!FindMode(split, &cl->mode, why) || !CheckOptions(split.options, cl->mode, why)) {
        return 2;
    }
    for (const Given& given : split.options) {
        if (!TakeOption(given, cl, why)) {
            return 2;
        }
    }
    if (cl->dir.empty() && !TakeDefaultDir(cl, why)) {
        return 2;
    }
    return CheckCommand(split, cl, why) ? 0 : 2;
}

std::string UserFolder()
{
    const char* home = getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/MmsScheduler" : std::string();
}

std::string UsageText(const std::string& folder)
{
    return "Usage: MmsScheduler [COMMAND] [OPTIONS]\n"
           "\n"
           "  (no command)         the window; with no display it says so and runs headless\n"
           "  --headless           the scheduler without a window, until SIGINT or SIGTERM\n"
           "  list [--json]        the schedules, with each one's type and source\n"
           "  show ID              one schedule; ID is the number list shows\n"
           "  add --title T --type radio|mms1|mms2|url [--url URL] --days DAYS\n"
           "      --start HH:MM --minutes N [--disabled]\n"
           "                       a new schedule, enabled unless --disabled\n"
           "  edit ID [--title T] [--type TYPE] [--url URL] [--days DAYS] [--start HH:MM]\n"
           "      [--minutes N] [--enabled | --disabled] [--if-title T]\n"
           "                       change the given fields of one schedule\n"
           "  remove ID | enable ID | disable ID [--title T]\n"
           "  record radio ADDRESS (--minutes N | --seconds N) [-o PATH | -o -]\n"
           "  record mms URL (--minutes N | --seconds N) [-o PATH | -o -]\n"
           "  record url URL (--minutes N | --seconds N) [-o PATH | -o -]\n"
           "                       one recording now, with the recorder a schedule uses;\n"
           "                       exit 0 when complete, 3 when partial, 1 otherwise;\n"
           "                       -o FILE, or the usual name in -o FOLDER, or -o - for\n"
           "                       standard output (every line then goes to standard error)\n"
           "  history [--wide | --json] [--last N]\n"
           "                       the recordings made in the folder, newest first: date,\n"
           "                       title, outcome, size and reason cut to 80 columns;\n"
           "                       --wide or --json gives every field\n"
           "  feed [--new-key]     the addresses a podcast app or a browser subscribes to\n"
           "                       (and a QR code of the main feed in a terminal); on when\n"
           "                       MmsScheduler.conf sets feed_address; --new-key replaces\n"
           "                       the key, and the old addresses stop working\n"
           "  --install-autostart | --remove-autostart\n"
           "                       open the window on the folder at login, or no more\n"
           "  --help, -h | --version, -V\n"
           "\n"
           "Options go before or after the command, also as --opt=value; -- ends them.\n"
           "  --dir DIR            the working folder (schedules, settings, recordings);\n"
           "                       --dir . is the current folder\n"
           "  --user-dir           the user folder ~/MmsScheduler, made when missing\n"
           "                       (the default; MMS_DIR in the environment names another)\n"
           "  --verbose            every line of the recorders' protocol steps; without it\n"
           "                       only errors are printed, repeats summarised\n"
           "  --title T            with show, remove, enable, disable: act only when the\n"
           "                       schedule at ID has the title T (--if-title T with edit)\n"
           "DAYS is mon-sat, mon,wed,fri, daily, weekdays, weekend or Korean day letters\n"
           "such as 월수금; TYPE is radio (0), mms1 (1), mms2 (2) or url (3, internet radio\n"
           "over HTTP or HLS, which needs --url). A title fits in 19 bytes of CP949; a\n"
           "length is from 1 to 2147483647 minutes.\n"
           "A schedule's URL is http://HOST/... or https://HOST/..., at most 511 bytes:\n"
           "a live stream, or with exactly two %02d (no other %) an on-demand programme,\n"
           "the two filled with the month and the day of the recording. record url takes\n"
           "any http:// or https:// URL as it is.\n"
           "\n"
           "Files in the working folder: MmsScheduler.cfg (the schedules), MmsScheduler.conf\n"
           "(optional settings: radio_server_address, mms_url_template_1,\n"
           "mms_url_template_2, radio_client_identification, catch_up = yes|no and\n"
           "late_start = yes|no: record missed on-demand programmes, start a live one late;\n"
           "min_free_mb = N: stop a recording when its folder has less free space (MB);\n"
           "max_kbit_per_s = N: a web recording holds at most its length times this;\n"
           "feed_address = ADDRESS:PORT: serve the recordings as podcast feeds there;\n"
           "tidy_files = yes|no: remux each web recording into a clean file;\n"
           "keep_days = N, keep_per_schedule = N: remove the program's own older\n"
           "recordings, never a schedule's newest complete one (0: keep all);\n"
           "after_recording = PROGRAM ARG...: run after each recording, no shell, with\n"
           "{file} {title} {date} {outcome} replaced; after_recording_minutes = N),\n"
           "MmsScheduler.history (two lines per recording) and the recordings.\n"
           "Exit status: 0 done, 1 a problem with the files or the folder, 2 a usage error\n"
           "or a schedule the checks refuse, 3 a partial recording (record).\n"
           "\n"
           "The working folder here: " +
           (folder.empty() ? std::string("none (HOME is not set: give --dir DIR)") : folder) + "\n";
}
