// The feed command: the addresses to subscribe to, the key it makes or
// replaces, and how it says that the feed is off.

#include "feed_command.h"
#include "feed_key.h"
#include "support/file_bytes.h"
#include "support/process.h"
#include "schedule_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using test_support::ReadText;
using test_support::RunOnTerminal;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::WriteBytes;

using namespace fixtures;

namespace {

const std::string kProgram = MMS_PROGRAM;

class FeedCommand : public ::testing::Test {
protected:
    void SetFeedAddress(const std::string& line)
    {
        ASSERT_TRUE(WriteBytes(work.File("MmsScheduler.conf"), {line.begin(), line.end()}));
    }
    RunResult Feed(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {kProgram, "--dir", work.Path(), "feed"};
        args.insert(args.end(), more.begin(), more.end());
        test_support::RunOptions options;
        options.bound_s = 30;
        return RunProgram(args, logs.File("run" + std::to_string(runs++)), options);
    }
    std::string Key() { return ReadText(work.File(kFeedKeyFileName)).substr(0, kFeedKeyLength); }

    TempDir work;
    TempDir logs;
    int runs = 0;
};

}  // namespace

TEST(FeedAddresses, EveryFeedOnALineWithItsName)
{
    const std::vector<std::string> urls = {"http://h:8080/k/feed.xml", "http://h:8080/k/"};
    const std::string text = FeedAddressesText(urls, {{1, "Ketrim"}, {2, "뉴스\x1b"}}, "QR\n");
    EXPECT_EQ(text,
              "all recordings  http://h:8080/k/feed.xml\n"
              "page            http://h:8080/k/\n"
              "1 Ketrim        http://h:8080/k/feed/1.xml\n"
              "2 뉴스\\x1b      http://h:8080/k/feed/2.xml\n"
              "record          http://h:8080/k/feed/record.xml\n"
              "QR\n");
}

TEST_F(FeedCommand, OffSaysHowToTurnItOnAndMakesNoKey)
{
    for (const std::string& conf : {std::string(), std::string("feed_address =\n")}) {
        SetFeedAddress(conf);
        const RunResult run = Feed();
        EXPECT_EQ(run.status, 1) << conf;
        EXPECT_NE(run.err.find("the feed is off: set feed_address = ADDRESS:PORT in "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("MmsScheduler.conf"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(Exists(work.File(kFeedKeyFileName)));
    }
}

TEST_F(FeedCommand, MakesTheKeyOnceAndNewKeyReplacesIt)
{
    SetFeedAddress("feed_address = 127.0.0.1:8080\n");
    const RunResult first = Feed();
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string key = Key();
    ASSERT_TRUE(IsFeedKey(key, key)) << key;
    struct stat st {};
    ASSERT_EQ(stat(work.File(kFeedKeyFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string base = "http://127.0.0.1:8080/" + key + "/";
    for (const std::string& line : {"all recordings  " + base + "feed.xml\n", "page            " + base + "\n",
                                    "1 Orvan_Drill   " + base + "feed/1.xml\n", base + "feed/4.xml\n",
                                    "record          " + base + "feed/record.xml\n"}) {
        EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out;
    }
    EXPECT_EQ(first.out.find("\u2588"), std::string::npos) << "a QR code in a file:\n" << first.out;

    const RunResult again = Feed();
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(Key(), key);

    const RunResult renewed = Feed({"--new-key"});
    ASSERT_EQ(renewed.status, 0) << renewed.err;
    EXPECT_NE(Key(), key);
    EXPECT_EQ(renewed.out.rfind("a new key: the addresses with the old one no longer work\n", 0), 0u) << renewed.out;
    EXPECT_NE(renewed.out.find("/" + Key() + "/feed.xml"), std::string::npos) << renewed.out;
    EXPECT_EQ(renewed.out.find(key), std::string::npos) << renewed.out;
}

TEST_F(FeedCommand, ATerminalGetsTheQrCodeOfTheMainFeed)
{
    SetFeedAddress("feed_address = 127.0.0.1:8080\n");
    const auto run = RunOnTerminal({kProgram, "--dir", work.Path(), "feed"}, 30);
    ASSERT_EQ(run.status, 0) << run.text;
    const size_t qr = run.text.find("\u2588");
    ASSERT_NE(qr, std::string::npos) << run.text;
    EXPECT_LT(run.text.find("feed/record.xml"), qr) << run.text;
}

TEST_F(FeedCommand, AKeyFileThatIsNoKeyIsSaidAndKept)
{
    SetFeedAddress("feed_address = 127.0.0.1:8080\n");
    const std::string junk = "not a key\n";
    ASSERT_TRUE(WriteBytes(work.File(kFeedKeyFileName), {junk.begin(), junk.end()}));
    const RunResult run = Feed();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is not a feed key; 'MmsScheduler feed --new-key' makes a new one"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadText(work.File(kFeedKeyFileName)), junk);
    EXPECT_EQ(Feed({"--new-key"}).status, 0);
    EXPECT_NE(ReadText(work.File(kFeedKeyFileName)), junk);
}
