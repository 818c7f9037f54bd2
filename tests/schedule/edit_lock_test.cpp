// The edit lock that every writer of the schedule file takes for one edit.

#include "edit_lock.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using test_support::TempDir;

TEST(EditLock, OneWriterAtATimeAndTheNextOnceItIsLetGo)
{
    TempDir dir;
    std::string why;
    EditLock first;
    ASSERT_EQ(first.Acquire(dir.Path(), 0, &why), 0) << why;
    EditLock second;
    EXPECT_EQ(second.Acquire(dir.Path(), 50, &why), -1);
    EXPECT_NE(why.find("another editor"), std::string::npos) << why;
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Acquire(dir.Path(), 50, &why), 0) << why;
    EXPECT_TRUE(second.Held());
}

TEST(EditLock, NeverThroughALinkNorOnWhatIsNoFile)
{
    struct Case {
        const char* name;
        bool link;  // a symbolic link to a file outside the folder; else a folder
    };
    for (const Case& c : {Case{"a link", true}, Case{"a folder", false}}) {
        TempDir dir;
        TempDir outside;
        const std::string lock = dir.File(kEditLockFileName);
        const std::string target = outside.File("target");
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
        }
        EditLock l;
        std::string why;
        EXPECT_EQ(l.Acquire(dir.Path(), 50, &why), -1) << c.name;
        EXPECT_NE(why.find(kEditLockFileName), std::string::npos) << c.name << ": " << why;
        struct stat st {};
        EXPECT_NE(lstat(target.c_str(), &st), 0) << c.name << ": a file was made outside the folder";
    }
}
