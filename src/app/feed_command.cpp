#include "feed_command.h"

#include "session.h"
#include "text_columns.h"
#include "feed_key.h"
#include "qr_code.h"
#include "platform/paths.h"
#include "platform/text_escape.h"
#include "schedule/schedule_item.h"
#include "schedule/schedule_store.h"
#include "schedule/settings.h"

#include <cstdio>
#include <unistd.h>

namespace {

std::vector<ScheduleFeed> ScheduleFeeds(const std::string& dir)
{
    StoreConfig config;
    config.dir = dir;
    config.on_problem = PrintProblem;
    config.start_scheduler = false;
    config.read_only = true;
    CScheduleStore store(config);
    store.Load();
    std::vector<ScheduleFeed> feeds;
    for (int i = 0; i < store.Count(); ++i) {
        feeds.push_back({i + 1, TitleUtf8(store.At(i))});
    }
    return feeds;
}

}  // namespace

std::string FeedAddressesText(const std::vector<std::string>& urls, const std::vector<ScheduleFeed>& schedules,
                              const std::string& qr_text)
{
    const std::string& base = urls[1];  // the page's address is the feeds' folder
    std::vector<std::vector<std::string>> rows = {{"all recordings", urls[0]}, {"page", urls[1]}};
    for (const ScheduleFeed& s : schedules) {
        rows.push_back({std::to_string(s.id) + " " + EscapeText(s.title), base + "feed/" + std::to_string(s.id) + ".xml"});
    }
    rows.push_back({"record", base + "feed/record.xml"});
    return AlignedColumns(rows) + qr_text;
}

int RunFeed(const CommandLine& cl)
{
    std::string why;
    if (!CheckFolder(cl.dir, &why)) {
        PrintProblem(why);
        return 1;
    }
    std::string problems;
    const Settings settings = ReadSettings(cl.dir, &problems);
    if (FeedUrls(settings, "").empty()) {  // no address, or none the server could listen on
        PrintProblem("the feed is off: set feed_address = ADDRESS:PORT in " +
                     EscapeText(JoinPath(ShownFolder(cl.dir), kSettingsFileName)) +
                     " (feed_address = 127.0.0.1:8080 serves this machine only)");
        return 1;
    }
    std::string key;
    if (!FeedKey(cl.dir, cl.new_key ? FeedKeyUse::kReplace : FeedKeyUse::kMakeWhenMissing, &key, &why)) {
        PrintProblem(EscapeText(why));
        return 1;
    }
    if (cl.new_key) {
        printf("a new key: the addresses with the old one no longer work\n");
    }
    const std::vector<std::string> urls = FeedUrls(settings, key);
    const std::string qr = isatty(STDOUT_FILENO) ? "\n" + QrTerminalText(MakeQrCode(urls[0])) : "";
    fputs(FeedAddressesText(urls, ScheduleFeeds(cl.dir), qr).c_str(), stdout);
    return 0;
}
