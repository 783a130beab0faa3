// A file written so that what stood at its path is never destroyed: a regular file is replaced
// whole or not at all, a link stays a link, a FIFO stays a FIFO, and nothing is left behind.

#include "orv/store/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "orv/core/atom_ptr.h"
#include "orv/database/database.h"
#include "orv/store/store_reader.h"
#include "tests/support/file_faults.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/shape_atoms.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// Written straight to the sink, so the line end is already spelled out and has to arrive as it
// stands.
constexpr std::string_view kBytes = "BEGIN_DATA  6\r\nEND_DATA";

// Returns the count the sink took, which is 0 for an output that could not be opened.
std::size_t put(GOutputFile& output, std::string_view bytes) {
    return output.sink().write(bytes.size(), bytes.data());
}

TEST(OutputFileTest, ReplacesARegularFileOnCommitAndLeavesNothingOtherwise) {
    ScratchDir dir;
    dir.write("out.dat", "old");
    const std::string target = (dir / "out.dat").string();
    {
        // The inner scope ends without a commit, so the destructor has to drop the temporary file
        // and leave "old" in place.
        GOutputFile abandoned(target, "wb");
        ASSERT_EQ(abandoned.error(), 0);
        EXPECT_EQ(abandoned.kind(), GOutputFile::Kind::replaced);
        EXPECT_FALSE(abandoned.temporaryPath().empty());
        put(abandoned, kBytes);
    }
    EXPECT_EQ(dir.listing(), "out.dat");
    EXPECT_EQ(dir.read("out.dat"), "old");

    GOutputFile output(target, "wb");
    ASSERT_EQ(output.error(), 0);
    EXPECT_EQ(put(output, kBytes), kBytes.size());
    EXPECT_EQ(dir.read("out.dat"), "old") << "the old file stays until the commit";
    EXPECT_EQ(output.commit(), 0);
    EXPECT_TRUE(output.temporaryPath().empty());
    EXPECT_EQ(dir.listing(), "out.dat");
    EXPECT_EQ(dir.read("out.dat"), kBytes);
}

TEST(OutputFileTest, TheSinkHoldsFlushesBackButReportsAFailedFile) {
    ScratchDir dir;
    GOutputFile output((dir / "out.dat").string(), "wb");
    ASSERT_EQ(output.error(), 0);
    // The injector is made after the output has opened, so only later file calls can meet the
    // fault.
    FileFaultInjector faults;

    faults.arm(FileFault::flushFails, 1);
    put(output, kBytes);
    // The flush reports success although a failing one is armed, because it is held back and does
    // not touch the file. The fault is left for the commit to run into.
    EXPECT_TRUE(output.sink().flush());
    EXPECT_FALSE(faults.fired()) << "a held flush reached the file";
    EXPECT_NE(output.commit(), 0) << "committing syncs, which flushes for good";
    EXPECT_TRUE(faults.fired());
    EXPECT_FALSE(output.sink().flush()) << "the file failed";
    EXPECT_EQ(output.sink().error(), fileFaultError(FileFault::flushFails));
    // There was no file at the path before, and a failed commit must not leave a partial one.
    EXPECT_FALSE(dir.exists("out.dat"));
}

TEST(OutputFileTest, AFileKeepsItsModeAndEveryLinkedNameSeesWhatItShould) {
    ScratchDir dir;
    dir.write("out.dat", "old");
    const std::string target = (dir / "out.dat").string();
    // The replacement is a different file from the old one, so these permission bits survive only
    // if they are carried over to it.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A hard link is a second name for the old file: after the replacement it still shows the
    // old contents, while the path shows the new ones.
    ASSERT_EQ(::link(target.c_str(), (dir / "other.dat").c_str()), 0);
    GOutputFile output(target, "wb");
    put(output, kBytes);
    ASSERT_EQ(output.commit(), 0);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.read("out.dat"), kBytes);
    EXPECT_EQ(dir.read("other.dat"), "old");
}

TEST(OutputFileTest, ALinkIsFollowedAndStaysALink) {
    ScratchDir dir;
    fs::create_directory(dir / "real");
    dir.write("real/store.dat", "old");
    // Two links in a chain, the first relative.
    fs::create_symlink("real/store.dat", dir / "first");
    // This link holds the full path of the first one, while the first is relative and has to be
    // resolved from the directory it lies in.
    fs::create_symlink(dir / "first", dir / "second");
    GOutputFile output((dir / "second").string(), "wb");
    ASSERT_EQ(output.error(), 0);
    // The target is the end of the chain. Replacing the file at "second" itself would turn the
    // link into a regular file.
    EXPECT_EQ(fs::path(output.target()), dir / "real/store.dat");
    put(output, kBytes);
    ASSERT_EQ(output.commit(), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "second"));
    EXPECT_TRUE(fs::is_symlink(dir / "first"));
    EXPECT_EQ(dir.read("real/store.dat"), kBytes);
    EXPECT_EQ(dir.listing(), "first real second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1)
        << "no temporary file left beside the target";
    EXPECT_EQ(removeOutputFile((dir / "second").string()), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "second")) << "removing goes to the target, not the link";
    EXPECT_FALSE(dir.exists("real/store.dat"));
    // A link to nothing yet: the file is made where it points.
    GOutputFile dangling((dir / "second").string(), "wb");
    put(dangling, kBytes);
    ASSERT_EQ(dangling.commit(), 0);
    EXPECT_EQ(dir.read("real/store.dat"), kBytes);
}

TEST(OutputFileTest, AFifoIsWrittenInPlace) {
    ScratchDir dir;
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for reading normally blocks until a writer opens it, and the other way round,
    // so the reader needs a thread of its own.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buffer[256];
        // The loop ends when read returns 0, which happens once no writer holds the FIFO open, or
        // on an error.
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    });
    {
        // The output lives in an inner scope so that it is gone before the join; a writer still
        // open would keep the reader waiting forever.
        GOutputFile output(fifo, "wb");
        ASSERT_EQ(output.error(), 0);
        EXPECT_EQ(output.kind(), GOutputFile::Kind::inPlace);
        put(output, kBytes);
        EXPECT_EQ(output.commit(), 0);
    }
    reader.join();
    EXPECT_EQ(received, kBytes);
    struct stat status {};
    // lstat looks at the path itself without following a link, so this shows that the FIFO was not
    // replaced by something else.
    ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(removeOutputFile(fifo), 0);
    EXPECT_TRUE(dir.exists("pipe")) << "a FIFO is not removed";
}

TEST(OutputFileTest, WhatCannotBeWrittenSaysWhy) {
    ScratchDir dir;
    fs::create_directory(dir / "folder");
    // The link points to its own name, so following it never reaches a file and ends in ELOOP.
    fs::create_symlink("loop", dir / "loop");
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {(dir / "folder").string(), EISDIR},
        {(dir / "missing/out.dat").string(), ENOENT},
        {(dir / "loop").string(), ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        GOutputFile output(c.path, "wb");
        EXPECT_EQ(output.error(), c.error);
        // The error from opening stays with the object: a commit returns it again, and the sink
        // takes no bytes.
        EXPECT_EQ(output.commit(), c.error);
        EXPECT_EQ(put(output, kBytes), 0u);
    }
    // The failed attempts must not create the missing directory or leave a temporary file behind.
    EXPECT_EQ(dir.listing(), "folder loop");
}

TEST_F(ShapeTest, WriteStoreFileWritesEitherStoreByTheSameProtocol) {
    ScratchDir dir;
    GDatabase database;
    GAtomPtr shape(new ShapeAtom(5));
    database.add(shape.get());
    const std::string path = (dir / "store.dat").string();
    ASSERT_EQ(writeStoreFile(database, path, "w"), 0);
    // The text store reaches the disk with two-byte line ends, and the read below shows that the
    // reader accepts them.
    EXPECT_NE(dir.read("store.dat").find("\r\n"), std::string::npos);
    GDatabase text;
    GStoreReader(GStoreFile{path}).read(text);
    EXPECT_EQ(text.members().count(), 1u);
    // The second write goes to the path that already holds the text store, so the binary store has
    // to replace it whole.
    ASSERT_EQ(writeStoreFile(database, path, "wb"), 0);
    EXPECT_EQ(dir.read("store.dat").substr(0, 10), "BEGIN_ORVA");
    EXPECT_EQ(dir.listing(), "store.dat");
    // The directory "no" does not exist, so the error from opening comes back as the result.
    EXPECT_EQ(writeStoreFile(database, (dir / "no/store.dat").string()), ENOENT);
}

}  // namespace
}  // namespace orv::testing
