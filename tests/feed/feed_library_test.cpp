// What the feed server finds in its folder: only the history's recordings
// whose files are regular files in the folder itself, opened without
// following a link even when one replaces a listed file.

#include "feed_key.h"
#include "feed_library.h"
#include "feed_test_files.h"
#include "schedule/history.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using feed_test::WriteCompleteRecording;
using feed_test::WriteText;
using test_support::TempDir;

TEST(FeedLibrary, TheFolderCheckTakesOnlyRegularFilesDirectlyInIt)
{
    TempDir dir;
    TempDir elsewhere;
    ASSERT_TRUE(WriteText(dir.File("plain.mp3"), "12345"));
    ASSERT_TRUE(WriteText(elsewhere.File("outside.mp3"), "x"));
    ASSERT_EQ(symlink(dir.File("plain.mp3").c_str(), dir.File("link.mp3").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("below").c_str(), 0700), 0);
    ASSERT_TRUE(WriteText(dir.File("below/inner.mp3"), "x"));
    ASSERT_EQ(mkfifo(dir.File("pipe.mp3").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.Path().c_str(), elsewhere.File("folder").c_str()), 0);
    struct stat folder {};
    ASSERT_EQ(stat(dir.Path().c_str(), &folder), 0);

    const std::pair<std::string, bool> cases[] = {
        {dir.File("plain.mp3"), true},
        {elsewhere.File("folder/plain.mp3"), true},  // the folder itself, by another name
        {dir.File("link.mp3"), false},
        {dir.File("below/inner.mp3"), false},
        {dir.File("below/../plain.mp3"), true},  // still the folder's own file, opened by its name there
        {dir.File("pipe.mp3"), false},
        {dir.File("missing.mp3"), false},
        {elsewhere.File("outside.mp3"), false},
        {dir.Path(), false},
    };
    for (const auto& [path, servable] : cases) {
        int64_t bytes = -1;
        EXPECT_EQ(IsRegularFileIn(folder, path, &bytes), servable) << path;
        if (servable) {
            EXPECT_EQ(bytes, 5) << path;
        }
    }
}

TEST(FeedLibrary, AFileReplacedByALinkAfterItWasListedIsNotOpened)
{
    TempDir dir;
    ASSERT_TRUE(WriteText(dir.File("a.mp3"), "recorded"));
    ASSERT_TRUE(WriteText(dir.File("secret"), "secret"));
    WriteCompleteRecording(dir.Path(), "1-1-1", dir.File("a.mp3"));
    FeedLibrary library(dir.Path());
    std::string why;
    ASSERT_TRUE(library.Open(&why)) << why;
    const std::shared_ptr<const FeedSnapshot> snapshot = library.Current();
    ASSERT_EQ(snapshot->items.size(), 1u);
    EXPECT_EQ(snapshot->items[0].bytes, 8);

    struct stat st {};
    const int fd = library.OpenFile(*snapshot, "1-1-1", ".mp3", &st);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(st.st_size, 8);
    close(fd);
    EXPECT_LT(library.OpenFile(*snapshot, "1-1-1", ".ogg", &st), 0) << "another extension";
    EXPECT_LT(library.OpenFile(*snapshot, "1-1-2", ".mp3", &st), 0) << "an id not listed";

    ASSERT_EQ(unlink(dir.File("a.mp3").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("secret").c_str(), dir.File("a.mp3").c_str()), 0);
    EXPECT_LT(library.OpenFile(*snapshot, "1-1-1", ".mp3", &st), 0);
    ASSERT_EQ(unlink(dir.File("a.mp3").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("a.mp3").c_str(), 0600), 0);
    EXPECT_LT(library.OpenFile(*snapshot, "1-1-1", ".mp3", &st), 0) << "never blocks on a pipe";
}

TEST(FeedLibrary, TheHistoryAndTheKeyAreFollowedByTheirFiles)
{
    TempDir dir;
    FeedLibrary library(dir.Path());
    std::string why;
    ASSERT_TRUE(library.Open(&why)) << why;
    const std::shared_ptr<const FeedSnapshot> first = library.Current();
    EXPECT_EQ(first->key.size(), kFeedKeyLength) << "made at the first start";
    EXPECT_TRUE(first->items.empty());
    EXPECT_EQ(library.Current(), first) << "nothing changed: nothing read again";

    ASSERT_TRUE(WriteText(dir.File("a.mp3"), "x"));
    WriteCompleteRecording(dir.Path(), "1-1-1", dir.File("a.mp3"));
    std::string key;
    ASSERT_TRUE(FeedKey(dir.Path(), FeedKeyUse::kReplace, &key, &why)) << why;
    const std::shared_ptr<const FeedSnapshot> next = library.Current();
    EXPECT_EQ(next->items.size(), 1u);
    EXPECT_EQ(next->key, key);
    EXPECT_NE(next->key, first->key);

    ASSERT_EQ(unlink(dir.File(kFeedKeyFileName).c_str()), 0);
    EXPECT_EQ(library.Current()->key, key) << "a key file gone keeps the last key";
}

}  // namespace
