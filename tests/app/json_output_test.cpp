// list --json and history --json in a folder named in CP949, with a template
// and a stored URL that are not UTF-8: the output is UTF-8 throughout, each
// byte that is not shown as U+FFFD, and the exact bytes of a file or an
// address are there beside it as hexadecimal digits.

#include "history.h"
#include "support/process.h"
#include "schedule_fixtures.h"
#include "text_escape.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace fixtures;
using test_support::ChildProcess;

namespace {

const std::string kProgram = MMS_PROGRAM;
const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kFolderName = "\xB3\xEC\xC0\xBD";  // 녹음 in CP949: four bytes that are not UTF-8
const std::string kShownFolderName = kReplacement + kReplacement + kReplacement + kReplacement;

std::string Hex(const std::string& bytes)
{
    std::string out;
    char buf[3];
    for (const char c : bytes) {
        snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

class JsonOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkdir(folder.c_str(), 0755), 0); }
    std::string Run(const std::vector<std::string>& command)
    {
        std::vector<std::string> args = {kProgram, "--dir", folder};
        args.insert(args.end(), command.begin(), command.end());
        ChildProcess child = ChildProcess::Exec(logs.File("run" + std::to_string(runs++)), args);
        EXPECT_EQ(child.WaitExit(30000), 0) << child.Err();
        const std::string out = child.Out();
        EXPECT_TRUE(IsValidUtf8(out)) << EscapeBytes(out);
        return out;
    }

    TempDir work;
    TempDir logs;
    const std::string folder = work.File(kFolderName);
    int runs = 0;
};

TEST_F(JsonOutput, ListShowsATemplateAndAStoredUrlThatAreNotUtf8)
{
    const std::string conf = "mms_url_template_1 = mms://127.0.0.19/\xB9\xE6_%02d%02d.asf\n";
    ASSERT_TRUE(WriteBytes(folder + "/MmsScheduler.conf", std::vector<uint8_t>(conf.begin(), conf.end())));
    const std::string url = "http://127.0.0.19/\xC0\xBD.mp3";
    ScheduleItem web = Entry("Web", 3, 7, 0, 60, {0});
    memcpy(web.reserved, url.c_str(), url.size());
    ASSERT_TRUE(WriteBytes(folder + "/MmsScheduler.cfg", ScheduleFileBytes({Entry("Od", 1, 6, 0, 30, {0}), web})));

    const std::string out = Run({"list", "--json"});
    const time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    char date[32];
    snprintf(date, sizeof date, "%02d%02d", today.tm_mon + 1, today.tm_mday);
    const std::string filled = "mms://127.0.0.19/\xB9\xE6_" + std::string(date) + ".asf";
    EXPECT_NE(out.find("\"title\": \"Od\", "), std::string::npos) << out;
    EXPECT_NE(out.find("\"source\": \"mms://127.0.0.19/" + kReplacement + kReplacement + "_" + date +
                       ".asf\", \"source_bytes\": \"" + Hex(filled) + "\"}"),
              std::string::npos)
        << out;
    const std::string shown_url = "http://127.0.0.19/" + kReplacement + kReplacement + ".mp3";
    // A stored URL the checks refuse has no source, but the stored bytes are still shown.
    EXPECT_NE(out.find("\"source\": \"\", \"url\": \"" + shown_url + "\", \"url_bytes\": \"" + Hex(url) + "\"}"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("title_bytes"), std::string::npos) << out;
}

TEST_F(JsonOutput, HistoryShowsAFileInAFolderThatIsNotUtf8)
{
    HistoryRecord r;
    r.id = "one";
    r.kind = "record";
    r.title = "새벽";
    r.date = "2026-12-25";
    r.source = "http://127.0.0.19/live.mp3";
    r.file = folder + "/new.mp3";
    r.start = "2026-12-25T05:00:00+09:00";
    r.end = "2026-12-25T05:10:00+09:00";
    r.bytes = 3;
    r.outcome = "complete";
    RecordingHistory history(folder);
    std::string why;
    ASSERT_TRUE(history.Started(r, &why)) << why;
    ASSERT_TRUE(history.Ended(r, &why)) << why;

    const std::string out = Run({"history", "--json"});
    EXPECT_NE(out.find("\"title\": \"새벽\", "), std::string::npos) << out;
    EXPECT_NE(out.find("\"source\": \"http://127.0.0.19/live.mp3\", \"file\": \"" + work.Path() + "/" +
                       kShownFolderName + "/new.mp3\", \"file_bytes\": \"" + Hex(r.file) + "\", \"started\": "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("source_bytes"), std::string::npos) << out;
}

}  // namespace
