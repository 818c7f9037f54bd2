// What the browser test needs of the program's own code:
//   feed_page_fixture page OUT.html FILE TITLE
//     the page of one recording as the feed server gives it, for the test's
//     own small server; FILE's name is the recording's address below files/
//   feed_page_fixture history DIR FILE TITLE
//     a complete recording of FILE (directly in DIR) in DIR's history, as a
//     job writes it, for the program's feed server to list

#include "feed_page.h"
#include "schedule/history.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace {

int WritePage(const char* out_path, const std::string& file, const char* title, const struct stat& st)
{
    const std::string name = file.substr(file.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    FeedItem item;
    item.id = name.substr(0, dot);
    item.extension = name.substr(dot);
    item.title = title;
    item.date = "2026-12-25";
    item.start = st.st_mtime;
    item.bytes = st.st_size;
    item.outcome = "complete";
    const std::string html = FeedPageHtml({item}, {"http://fixture/k/feed.xml", "http://fixture/k/"}, true);
    FILE* out = fopen(out_path, "w");
    if (out == nullptr || fputs(html.c_str(), out) < 0 || fclose(out) != 0) {
        perror(out_path);
        return 1;
    }
    return 0;
}

int WriteHistory(const char* dir, const std::string& file, const char* title, const struct stat& st)
{
    const time_t end = st.st_mtime;
    HistoryRecord r;
    r.id = NewHistoryId(end - 20);
    r.kind = "record";
    r.title = title;
    r.type = 3;
    r.date = "2026-12-25";
    r.source = "http://127.0.0.1/live.mp3";
    r.file = file;
    r.start = IsoLocalTime(end - 20);
    RecordingHistory history(dir);
    std::string why;
    if (!history.Started(r, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    r.end = IsoLocalTime(end);
    r.bytes = st.st_size;
    r.outcome = "complete";
    if (!history.Ended(r, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool page = argc == 5 && strcmp(argv[1], "page") == 0;
    if (!page && !(argc == 5 && strcmp(argv[1], "history") == 0)) {
        fprintf(stderr, "usage: feed_page_fixture page OUT.html FILE TITLE | history DIR FILE TITLE\n");
        return 2;
    }
    struct stat st {};
    if (stat(argv[3], &st) != 0) {
        perror(argv[3]);
        return 1;
    }
    return page ? WritePage(argv[2], argv[3], argv[4], st) : WriteHistory(argv[2], argv[3], argv[4], st);
}
