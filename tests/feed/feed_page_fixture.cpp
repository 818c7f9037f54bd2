// Writes the page of one recording as the feed server gives it, for the
// browser test's own small server: feed_page_fixture OUT.html FILE TITLE.
// FILE's name is the recording's address below files/.

#include "feed_page.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: feed_page_fixture OUT.html FILE TITLE\n");
        return 2;
    }
    struct stat st {};
    if (stat(argv[2], &st) != 0) {
        perror(argv[2]);
        return 1;
    }
    const std::string name = std::string(argv[2]).substr(std::string(argv[2]).rfind('/') + 1);
    const size_t dot = name.rfind('.');
    FeedItem item;
    item.id = name.substr(0, dot);
    item.extension = name.substr(dot);
    item.title = argv[3];
    item.date = "2026-12-25";
    item.start = time(nullptr);
    item.bytes = st.st_size;
    item.outcome = "complete";
    const std::string html = FeedPageHtml({item}, {"http://fixture/k/feed.xml", "http://fixture/k/"}, true);
    FILE* out = fopen(argv[1], "w");
    if (out == nullptr || fputs(html.c_str(), out) < 0 || fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
