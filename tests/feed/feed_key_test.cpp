// The feed's key and addresses, and the QR code that carries them.

#include "feed_key.h"
#include "qr_code.h"
#include "schedule/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using test_support::TempDir;

TEST(FeedKey, IsMadeOnceKeptPrivateAndReplacedOnRequest)
{
    TempDir dir;
    std::string key;
    std::string why;
    EXPECT_FALSE(FeedKey(dir.Path(), FeedKeyUse::kRead, &key, &why));
    EXPECT_NE(why.find("no feed key yet"), std::string::npos) << why;

    ASSERT_TRUE(FeedKey(dir.Path(), FeedKeyUse::kMakeWhenMissing, &key, &why)) << why;
    EXPECT_EQ(key.size(), kFeedKeyLength);
    struct stat st {};
    ASSERT_EQ(stat(dir.File(kFeedKeyFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string again;
    ASSERT_TRUE(FeedKey(dir.Path(), FeedKeyUse::kMakeWhenMissing, &again, &why)) << why;
    EXPECT_EQ(again, key) << "a restart keeps the addresses";

    chmod(dir.File(kFeedKeyFileName).c_str(), 0644);
    std::string replaced;
    ASSERT_TRUE(FeedKey(dir.Path(), FeedKeyUse::kReplace, &replaced, &why)) << why;
    EXPECT_NE(replaced, key);
    ASSERT_EQ(stat(dir.File(kFeedKeyFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new key is private whatever the old file's mode";
}

TEST(FeedKey, AFileThatIsNoKeyOrALinkIsRefused)
{
    TempDir dir;
    std::string key;
    std::string why;
    std::ofstream(dir.File(kFeedKeyFileName)) << "not a key\n";
    EXPECT_FALSE(FeedKey(dir.Path(), FeedKeyUse::kMakeWhenMissing, &key, &why));
    EXPECT_NE(why.find("--new-key"), std::string::npos) << why;

    TempDir other;
    std::ofstream(other.File("planted")) << "0123456789abcdef0123456789abcdef\n";
    ASSERT_EQ(symlink(other.File("planted").c_str(), dir.File("linked").c_str()), 0);
    unlink(dir.File(kFeedKeyFileName).c_str());
    ASSERT_EQ(rename(dir.File("linked").c_str(), dir.File(kFeedKeyFileName).c_str()), 0);
    EXPECT_FALSE(FeedKey(dir.Path(), FeedKeyUse::kRead, &key, &why)) << "a planted link is no key";
}

TEST(FeedKey, OnlyTheWholeKeyMatches)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(IsFeedKey(key, key));
    for (const std::string& wrong : {std::string(), key.substr(0, 31), key + "0", std::string("1") + key.substr(1),
                                     key.substr(0, 31) + "e", std::string(32, '\0')}) {
        EXPECT_FALSE(IsFeedKey(wrong, key)) << wrong;
    }
    EXPECT_FALSE(IsFeedKey("", "")) << "no key lets nobody in";
}

TEST(FeedKey, AddressesFollowTheSetting)
{
    Settings settings;
    EXPECT_TRUE(FeedUrls(settings, "k").empty()) << "off by default";
    settings.feed_address = "127.0.0.1:8080";
    EXPECT_EQ(FeedUrls(settings, "KEY"),
              (std::vector<std::string>{"http://127.0.0.1:8080/KEY/feed.xml", "http://127.0.0.1:8080/KEY/"}));
    settings.feed_address = "[::1]:81";
    EXPECT_EQ(FeedUrls(settings, "KEY").front(), "http://[::1]:81/KEY/feed.xml");
    settings.feed_address = "0.0.0.0:81";
    EXPECT_EQ(FeedUrls(settings, "KEY").front().find("0.0.0.0"), std::string::npos);
}

TEST(QrCode, CarriesTheAddressInEveryForm)
{
    const QrCode code = MakeQrCode("http://127.0.0.1:8080/0123456789abcdef0123456789abcdef/feed.xml");
    ASSERT_GE(code.size, 21);
    EXPECT_TRUE(code.Dark(0, 0) && code.Dark(6, 6)) << "the finder pattern's corners";
    EXPECT_FALSE(code.Dark(7, 7)) << "the finder pattern's separator";
    const std::string svg = QrSvg(code);
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_EQ(svg.find("href"), std::string::npos) << "an inline image loads nothing";
    const std::string text = QrTerminalText(code);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), (code.size + 4 + 1) / 2);
    EXPECT_EQ(MakeQrCode(std::string(8000, 'x')).size, 0) << "too long for any code";
}
