#pragma once

#include "command_line.h"

#include <string>
#include <vector>

// One schedule's own feed, as the feed command lists it.
struct ScheduleFeed {
    int id = 0;  // as list numbers the schedules
    std::string title;
};

// The lines of the feed command: the main feed and the page (urls as
// FeedUrls gives them), each schedule's feed and the one of `record`, and
// with qr_text (a terminal's QR code of the main feed) after them.
std::string FeedAddressesText(const std::vector<std::string>& urls, const std::vector<ScheduleFeed>& schedules,
                              const std::string& qr_text);

// `feed [--new-key]`: the addresses to subscribe to, with the key made when
// missing or, with --new-key, replaced. Exit 1 when the feed is off (with how
// to turn it on) or there is no key to give. Gives the exit status.
int RunFeed(const CommandLine& cl);
