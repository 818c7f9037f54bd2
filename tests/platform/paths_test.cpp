// Paths joined, split and made absolute, and the program's own folder.

#include "paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Tables of paths pin down how folder and name are joined and taken apart, and the later tests
// build on JoinPath for what they expect. A folder of "." or "" adds nothing to the name, so a
// bare name survives being split and joined. The absolute forms are compared with the working
// directory, and the program's own path with the file system.
TEST(Paths, JoinPath)
{
    const struct {
        const char* dir;
        const char* name;
        const char* want;
    } cases[] = {
        {".", "a.mp3", "a.mp3"},
        {"", "a.mp3", "a.mp3"},
        {"/srv/rec", "a.mp3", "/srv/rec/a.mp3"},
        {"/srv/rec/", "a.mp3", "/srv/rec/a.mp3"},
        {"/", "a.mp3", "/a.mp3"},
        {"rec", "a.mp3", "rec/a.mp3"},
        {"./rec", "a.mp3", "./rec/a.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
    }
}

// FolderOf and SplitPath take the same folder, and joining the two parts
// again gives the path (a bare name stays bare).
TEST(Paths, FolderOfAndSplitPath)
{
    const struct {
        const char* path;
        const char* dir;
        const char* name;
    } cases[] = {
        {"a.mp3", ".", "a.mp3"},
        {"/a.mp3", "/", "a.mp3"},
        {"/srv/rec/a.mp3", "/srv/rec", "a.mp3"},
        {"rec/a.mp3", "rec", "a.mp3"},
        {"rec/", "rec", ""},
        {"", ".", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderOf(c.path), c.dir) << c.path;
        std::string dir;
        std::string name;
        SplitPath(c.path, &dir, &name);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        // "rec/" and "" have no name part, so only the other rows are joined back. "a.mp3" splits
        // into "." and "a.mp3" and joins to "a.mp3" again, not "./a.mp3".
        if (!name.empty()) {
            EXPECT_EQ(JoinPath(dir, name), c.path) << c.path;
        }
    }
}

TEST(Paths, AbsolutePath)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    EXPECT_EQ(AbsolutePath("/srv/a.mp3"), "/srv/a.mp3");
    EXPECT_EQ(AbsolutePath("a.mp3"), JoinPath(here, "a.mp3"));
    // Every leading "./" goes, not just the first.
    EXPECT_EQ(AbsolutePath("./././a.mp3"), JoinPath(here, "a.mp3"));
    EXPECT_EQ(AbsolutePath("rec/a.mp3"), JoinPath(here, "rec/a.mp3"));
}

TEST(Paths, OwnPathAndFolder)
{
    const std::string own = OwnPath();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own[0], '/');
    EXPECT_EQ(OwnFolder(), FolderOf(own));
    EXPECT_EQ(access(own.c_str(), X_OK), 0) << own;
}

}  // namespace
