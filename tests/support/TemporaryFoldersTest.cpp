// The temporary folders the test programs make and remove: made where TMPDIR says, and removed with
// every kind of file in them without reaching through a link to what lies outside.
#include "support/TemporaryFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace
{
/** A folder made in the temporary directory, removed at the end of its scope however the test ends. */
struct MadeFolder
{
    // An empty path (when mkdtemp fails) is kept as is, and removeTree returns false for it, so
    // the destructor does nothing then.
    explicit MadeFolder (const char* prefix) : path (vyrtest::makeTemporaryFolder (prefix)) {}
    ~MadeFolder() { vyrtest::removeTree (path); }
    MadeFolder (const MadeFolder&) = delete;
    MadeFolder& operator= (const MadeFolder&) = delete;

    const std::string path;
};

// Uses lstat rather than stat, so a symbolic link, even a dangling one, counts as existing rather
// than whatever it points to.
bool exists (const std::string& path)
{
    struct stat info
    {
    };
    return lstat (path.c_str(), &info) == 0;
}

bool writeText (const std::string& path)
{
    // Returns false when the file could not be opened or the write failed, since the stream's
    // state is checked after writing.
    std::ofstream out (path);
    out << "kept";
    return static_cast<bool> (out);
}
} // namespace

TEST (TemporaryFolders, AreMadeInTmpdirWhenItIsSetAndNotEmptyAndInTmpOtherwise)
{
    const MadeFolder tmpdirFolder ("vyr-tmpdir-");
    const auto& elsewhere = tmpdirFolder.path;
    ASSERT_FALSE (elsewhere.empty());
    struct Row
    {
        const char* name;
        const char* tmpdir; // nullptr = unset
        std::string expectedParent;
    };
    // The first row points TMPDIR at another freshly made folder, so its expected parent is that
    // folder rather than /tmp.
    const Row rows[] = {
        { "TMPDIR set", elsewhere.c_str(), elsewhere },
        { "TMPDIR empty", "", "/tmp" },
        { "TMPDIR unset", nullptr, "/tmp" },
    };
    for (const auto& row : rows)
    {
        const vyrtest::ScopedEnvironmentVariable tmpdir ("TMPDIR", row.tmpdir);
        const MadeFolder made ("vyr-made-");
        const auto& folder = made.path;
        struct stat info
        {
        };
        ASSERT_EQ (stat (folder.c_str(), &info), 0) << row.name << ": " << folder;
        EXPECT_TRUE (S_ISDIR (info.st_mode)) << row.name;
        // mkdtemp creates the folder with mode 0700, which this checks.
        EXPECT_EQ (info.st_mode & 0777, 0700u) << row.name << ": only its user may enter it";
        // The parent is the path cut at its last slash: "/tmp/vyr-made-Ab3xQ9" gives "/tmp".
        EXPECT_EQ (folder.substr (0, folder.rfind ('/')), row.expectedParent) << row.name;
    }
}

TEST (TemporaryFolders, RemovalTakesEveryKindOfFileAndLeavesWhatALinkPointsTo)
{
    const MadeFolder outsideFolder ("vyr-outside-"), removedFolder ("vyr-removed-");
    const auto &outside = outsideFolder.path, &folder = removedFolder.path;
    ASSERT_FALSE (outside.empty());
    ASSERT_FALSE (folder.empty());
    ASSERT_TRUE (writeText (outside + "/file"));

    ASSERT_TRUE (writeText (folder + "/file"));
    ASSERT_EQ (mkdir ((folder + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE (writeText (folder + "/sub/file"));
    ASSERT_TRUE (vyrtest::makeSocketFile (folder + "/sub/socket"));
    ASSERT_EQ (mkfifo ((folder + "/fifo").c_str(), 0644), 0);
    // Both links point into the other folder, so following either during removal would delete or
    // empty outside's contents.
    ASSERT_EQ (symlink ((outside + "/file").c_str(), (folder + "/link to a file").c_str()), 0);
    ASSERT_EQ (symlink (outside.c_str(), (folder + "/link to a folder").c_str()), 0);

    EXPECT_TRUE (vyrtest::removeTree (folder));
    // Checked with lstat, so a link or special file left behind would still keep the folder
    // present and fail this.
    EXPECT_FALSE (exists (folder)) << "a socket, a FIFO, links, files and folders are all removed";
    EXPECT_TRUE (exists (outside + "/file")) << "no link is followed";
}
