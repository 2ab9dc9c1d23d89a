#include "platform/ReplacementFile.h"
#include "support/ScopedFileAttribute.h"
#include "support/TemporaryFolders.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <fcntl.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

// The file writer's answers to file systems that refuse what it asks of them: chmod (a desktop's network
// share, FAT through FUSE) and files without a name. Each case runs in a child process that refuses those
// calls as such a file system does (a seccomp filter), then the test reads what the folder holds.

namespace
{
using platform::ReplacementFile;

constexpr auto kOldBytes = "the old file", kNewBytes = "the new file, which is longer";

/** The outcome of one write in the child, as its exit status. */
enum Outcome
{
    written = 0,
    failedAtCommit = 1,
    refusedBeforeWriting = 2
};

#if defined(__x86_64__)
/** Installs a seccomp filter of `rules` (which load the call's number first) for this process's x86-64
    calls; every other call is let through. */
bool installFilter (std::vector<sock_filter> rules)
{
    std::vector<sock_filter> filter{
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    filter.insert (filter.end(), rules.begin(), rules.end());
    sock_fprog program{ static_cast<unsigned short> (filter.size()), filter.data() };
    return prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

/** Every chmod of this process answers `error`. */
bool refuseChmod (int error)
{
    return installFilter ({
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 3, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 2, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned> (error) & SECCOMP_RET_DATA)),
    });
}

/** Every open of a file without a name (O_TMPFILE) answers EOPNOTSUPP, as most FUSE file systems do. */
bool refuseNamelessFiles()
{
    constexpr auto flagsOf = [] (int argument)
    { return static_cast<unsigned> (offsetof (seccomp_data, args) + 8 * static_cast<size_t> (argument)); };
    return installFilter ({
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 2, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 3, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, flagsOf (1)),
        BPF_STMT (BPF_JMP | BPF_JA, 1),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, flagsOf (2)),
        BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, __O_TMPFILE, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}
#endif

/** What the file system under the child refuses. */
struct Refusals
{
    int chmodError = 0;        // 0: chmod works
    bool namelessFiles = true; // false: no file without a name can be made
};

/** For a child process of a test: writes kNewBytes over `target` under `refusals` and ends with the
    Outcome. */
[[noreturn]] void endAfterWriting (const juce::File& target, const Refusals& refusals,
                                   ReplacementFile::Keeper keeper = ReplacementFile::Keeper::user)
{
#if defined(__x86_64__)
    if ((refusals.chmodError != 0 && !refuseChmod (refusals.chmodError)) ||
        (!refusals.namelessFiles && !refuseNamelessFiles()))
        std::_Exit (3);
#endif
    ReplacementFile file (target, ReplacementFile::Delivery::replaceFile, -1, keeper);
    const auto out = file.createOutputStream();
    if (out == nullptr)
        std::_Exit (refusedBeforeWriting);
    const juce::String bytes (kNewBytes);
    std::_Exit (out->write (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8()) && file.commit() ? written : failedAtCommit);
}

mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : 0;
}

/** The names in `folder`, sorted, one line each. */
std::string namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names.joinIntoString ("\n").toStdString();
}

std::string bytesOf (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

class ReplacementFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if !defined(__x86_64__)
        GTEST_SKIP() << "the refusals are made by a seccomp filter written for x86-64";
#endif
        path = vyrtest::makeTemporaryFolder ("vyr-replacement-");
        ASSERT_FALSE (path.empty());
        folder = juce::File (path);
        target = folder.getChildFile ("out.wav");
    }

    void TearDown() override
    {
        vyrtest::removeTree (path);
    }

    /** Makes the old file, or none for mode 0. */
    void makeOldFile (mode_t mode)
    {
        if (mode == 0)
            return;
        ASSERT_TRUE (target.replaceWithText (kOldBytes));
        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), mode), 0);
    }

    std::string path;
    juce::File folder, target;
};

TEST_F (ReplacementFileTest, WhereTheFileSystemSetsNoModesTheModeItGivesStandsUnlessItIsChmodsOtherRefusal)
{
    // The file the writer makes is 0600 before its mode is set: that is the mode such a file system gives
    // it here. It is never more open than the old file, so every such write goes through.
    struct Row
    {
        const char* name;
        int chmodError;
        bool namelessFiles;
        mode_t oldMode; // 0: no old file
        ReplacementFile::Keeper keeper;
        Outcome outcome;
        mode_t mode; // afterwards
    };
    constexpr auto user = ReplacementFile::Keeper::user, program = ReplacementFile::Keeper::program;
    const Row rows[] = {
        { "not supported (a network share), a new file", EOPNOTSUPP, false, 0, user, written, 0600 },
        { "not supported, over a 0644 file", EOPNOTSUPP, false, 0644, user, written, 0600 },
        { "not implemented (FAT through FUSE), over a 0600 file", ENOSYS, false, 0600, user, written, 0600 },
        { "not permitted on the writer's own file (bindfs), over a 0640 file", EPERM, false, 0640, user, written,
          0600 },
        { "not supported, a preset over a 0644 one", EOPNOTSUPP, true, 0644, program, written, 0600 },
        { "not supported, with nameless files, a new file", EOPNOTSUPP, true, 0, user, written, 0600 },
        { "no permission, which is no answer of that kind", EACCES, true, 0644, user, failedAtCommit, 0644 },
        { "chmod works, without nameless files, over a 0640 file", 0, false, 0640, user, written, 0640 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        target.deleteFile();
        makeOldFile (row.oldMode);
        EXPECT_EXIT (endAfterWriting (target, { row.chmodError, row.namelessFiles }, row.keeper),
                     ::testing::ExitedWithCode (row.outcome), "");
        EXPECT_EQ (bytesOf (target), row.outcome == written ? kNewBytes : kOldBytes);
        EXPECT_EQ (modeOf (target), row.mode) << std::oct << "modes in octal";
        EXPECT_EQ (namesIn (folder), "out.wav") << "nothing is left beside it";
    }
}

TEST_F (ReplacementFileTest, InAnAppendOnlyFolderANewFileTakesItsNameInOneStepOrNothingIsMadeAndNoNameIsLeft)
{
    struct Row
    {
        const char* name;
        bool namelessFiles;
        bool oldFile;
        ReplacementFile::Keeper keeper;
        Outcome outcome;
    };
    const Row rows[] = {
        { "a new file", true, false, ReplacementFile::Keeper::user, written },
        { "a new preset", true, false, ReplacementFile::Keeper::program, written },
        { "a replacement, which the folder keeps from being renamed over", true, true, ReplacementFile::Keeper::program,
          refusedBeforeWriting },
        { "a new file where no nameless file can be made", false, false, ReplacementFile::Keeper::user,
          refusedBeforeWriting },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto sub = folder.getChildFile (juce::String (&row - rows));
        ASSERT_TRUE (sub.createDirectory().wasOk());
        target = sub.getChildFile ("out.wav");
        makeOldFile (row.oldFile ? 0644 : 0);
        const vyrtest::ScopedFileAttribute appendOnly (sub, "+a");
        if (!appendOnly.isSet())
            GTEST_SKIP() << "chattr +a is not taken here (it needs root and a file system that keeps the attribute)";
        EXPECT_EXIT (endAfterWriting (target, { 0, row.namelessFiles }, row.keeper),
                     ::testing::ExitedWithCode (row.outcome), "");
        EXPECT_EQ (bytesOf (target), row.outcome == written ? kNewBytes : row.oldFile ? kOldBytes : "");
        EXPECT_EQ (namesIn (sub), row.outcome == written || row.oldFile ? "out.wav" : "")
            << "no name is left that the folder would keep";
    }
}

TEST_F (ReplacementFileTest, AReplacementRefusedInAnAppendOnlyFolderSaysSoBeforeAnythingIsWritten)
{
    makeOldFile (0644);
    const vyrtest::ScopedFileAttribute appendOnly (folder, "+a");
    if (!appendOnly.isSet())
        GTEST_SKIP() << "chattr +a is not taken here (it needs root and a file system that keeps the attribute)";
    const ReplacementFile file (target);
    EXPECT_FALSE (file.isOpen());
    EXPECT_TRUE (file.getError().contains ("append-only (chattr +a)")) << file.getError();
}
} // namespace
