// files_test.cpp - where kestro's outputs may go (the folder rule, the root folder among them), and
// file identity, by which no output may name an input or another output.
#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Both kinds of slash and drive letters are split alike on any platform. A root keeps its slash,
// since "C:" without it means the drive's current folder, not its top.
TEST(Files, FolderOfEveryShapeOfPath)
{
    const struct {
        const char *path, *folder;
    } cases[] = {
        {"bus.vcd", "."},       {"a/bus.vcd", "a"},     {"a/b/bus.vcd", "a/b"}, {"/bus.vcd", "/"},
        {"/a/bus.vcd", "/a"},   {"a\\bus.vcd", "a"},    {"\\bus.vcd", "\\"},    {"C:\\bus.vcd", "C:\\"},
        {"C:/bus.vcd", "C:/"},  {"C:\\a\\bus.vcd", "C:\\a"}, {"C:bus.vcd", "C:"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(files::folder_of(c.path), c.folder) << c.path;
}

// A path that is there is judged by its own kind, one that is not by its folder. The cases cover
// both, with a folder and a device as things that are there but are no regular files.
TEST(Files, PlaceIsJudgedByItsFolder)
{
    // An array and not a pointer to a literal: mkdtemp writes the name it chose over the X's.
    char scratch[] = "/tmp/kestro-files-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    std::FILE *f = std::fopen((dir + "/there.vcd").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const struct {
        std::string path, refusal; // "" where it may be written
    } cases[] = {
        {"/kestro-place-test.vcd", ""}, // the root folder is a folder
        {dir + "/new.vcd", ""},
        {dir + "/there.vcd", ""},
        {dir + "/sub/new.vcd", ""},
        {dir + "/sub", "--vcd " + dir + "/sub: not a regular file; why"},
        {"/dev/null", "--vcd /dev/null: not a regular file; why"},
        {dir + "/none/new.vcd", "--vcd " + dir + "/none/new.vcd: there is no folder " + dir + "/none to write it in"},
        {dir + "/there.vcd/x.vcd", "--vcd " + dir + "/there.vcd/x.vcd: there is no folder " + dir +
                                       "/there.vcd to write it in"},
    };
    // Only the judgement is asked for, so no case creates its file, not even the one in the root
    // folder.
    for (const auto &c : cases)
        EXPECT_EQ(files::check_place("--vcd", c.path, "why"), c.refusal) << c.path;
    // Contents go first, because rmdir removes only an empty folder.
    std::remove((dir + "/there.vcd").c_str());
    rmdir((dir + "/sub").c_str());
    rmdir(scratch);
}

// Covers both ways identity is told: by device and inode for files that are there, by resolved
// name for those that are not.
TEST(Files, IdentityFollowsLinksAndNames)
{
    char scratch[] = "/tmp/kestro-files-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    for (const char *name : {"/a.device", "/b.device"}) {
        std::FILE *f = std::fopen((dir + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(symlink((dir + "/a.device").c_str(), (dir + "/link.vcd").c_str()), 0);
    ASSERT_EQ(link((dir + "/a.device").c_str(), (dir + "/hard.vcd").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir + "/sub").c_str(), (dir + "/sublink").c_str()), 0);
    // Compares whole identities, as a check of one output against another would. A file that is
    // there never equals one that is not, whatever their names.
    const auto same = [&](const std::string &a, const std::string &b) {
        return files::identify(dir + a) == files::identify(dir + b);
    };
    EXPECT_TRUE(same("/a.device", "/a.device"));
    EXPECT_TRUE(same("/a.device", "/link.vcd")) << "a symlink is the file it names";
    EXPECT_TRUE(same("/a.device", "/hard.vcd")) << "a hard link is the same file";
    EXPECT_TRUE(same("/a.device", "/sub/../a.device"));
    EXPECT_FALSE(same("/a.device", "/b.device"));
    EXPECT_FALSE(same("/a.device", "/new.vcd")) << "a file not there is not one that is";
    EXPECT_TRUE(same("/new.vcd", "/./new.vcd")) << "files not yet there: by their resolved name";
    EXPECT_TRUE(same("/sub/new.vcd", "/sublink/new.vcd"));
    EXPECT_FALSE(same("/new.vcd", "/new.gtkw"));
    EXPECT_FALSE(files::identify(dir + "/new.vcd").exists);
    // Removing sublink takes away the link alone; the folder it points to is left for the rmdir
    // below. The links can go after a.device, as removing a link doesn't need its target.
    for (const char *name : {"/a.device", "/b.device", "/link.vcd", "/hard.vcd", "/sublink"})
        std::remove((dir + name).c_str());
    rmdir((dir + "/sub").c_str());
    rmdir(scratch);
}

// Checks that the cut keeps the same file: a copy put in its place would have the right size but
// another inode.
TEST(Files, TruncateCutsInPlace)
{
    char path[] = "/tmp/kestro-cut-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Three lines of 10 bytes each, newline included, so cutting to 20 leaves "recording" and the
    // first entry whole.
    ASSERT_EQ(write(fd, "recording\nentry one\nentry two\n", 30), 30);
    struct stat before;
    ASSERT_EQ(fstat(fd, &before), 0);
    close(fd);
    ASSERT_TRUE(files::truncate_to(path, 20));
    struct stat after;
    ASSERT_EQ(stat(path, &after), 0);
    EXPECT_EQ(after.st_size, 20);
    EXPECT_EQ(after.st_ino, before.st_ino) << "cut in place, not written anew";
    // A file that can't be opened gives false; the cut doesn't make one.
    EXPECT_FALSE(files::truncate_to("/nonexistent/kestro.device", 0));
    std::remove(path);
}
