// Files whose unchanged pieces point into the run's template bytes: on XFS and
// btrfs their whole aligned blocks are cloned from the template file, elsewhere
// written; either way the bytes are those of a plain write, and no template
// file is left behind.
#include "save/SharedBlocks.h"
#include "save/TemporaryFiles.h"
#include "support/LoopMount.h"
#include "support/Processes.h"
#include "support/TestData.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pelvaro::save;
using pelvaro::test::entriesOf;
using pelvaro::test::FileSystemKind;
using pelvaro::test::fileSystemName;
using pelvaro::test::heldByAnother;
using pelvaro::test::isTemporaryFileName;
using pelvaro::test::LoopMount;
using pelvaro::test::readBytes;
using pelvaro::test::sharedBytes;
using pelvaro::test::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Piece = std::span<const std::uint8_t>;

Bytes noise(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    return bytes;
}

Bytes joined(const std::vector<Piece>& pieces) {
    Bytes bytes;
    for (const auto& piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

// Writes one file the way the safe writer will: create, write the pieces, close.
void writeFile(const std::string& path, const std::vector<Piece>& pieces, SharedTemplate* shared) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const int error = writePiecesSharing(pelvaro::system::File(fd), pieces, shared).code;
    ASSERT_EQ(error, 0) << path << ": " << std::strerror(error);
}

// A run's template and the pieces of its k-th file. Sizes are chosen so that no
// edge falls on a block boundary by chance.
struct Layout {
    const char* name;
    Bytes base;             // the template bytes
    std::vector<Bytes> own; // per file: the bytes that are not the template's
    std::vector<Piece> (*pieces)(const Bytes& base, const Bytes& own, std::size_t file);
    std::uint64_t clonedPerFile; // whole blocks that must be shared
    std::uint64_t clonesPerFile;
};

constexpr std::size_t kBaseSize = 3'000'000;
constexpr std::size_t kBand = 200'000;
constexpr std::size_t kPngTail = 40'960; // the template's tail starts on a block

// BMP, bottom-up: header and unchanged rows, then the band at the end.
std::vector<Piece> bandAtEnd(const Bytes& base, const Bytes& own, std::size_t) {
    return {Piece(base).first(kBaseSize - kBand), Piece(own)};
}

// BMP, top-down: the header, the band, then the unchanged rows.
std::vector<Piece> bandAtStart(const Bytes& base, const Bytes& own, std::size_t) {
    return {Piece(base).first(54), Piece(own), Piece(base).subspan(54 + kBand)};
}

// A piece of its own right after the template's last byte must not be taken
// for more of the template.
std::vector<Piece> trailerAfterTemplateEnd(const Bytes& base, const Bytes& own, std::size_t) {
    return {Piece(base).first(54), Piece(own), Piece(base).subspan(54 + kBand),
            Piece(own).first(100)};
}

// PNG: a head whose length differs per file, padded up to a block, then the
// template's tail in several pieces that continue one another.
std::vector<Piece> paddedHead(const Bytes& base, const Bytes& own, std::size_t) {
    const Piece tail = Piece(base).subspan(kPngTail);
    return {Piece(own), tail.first(1000), tail.subspan(1000, 0), tail.subspan(1000, 70'000),
            tail.subspan(71'000)};
}

// The same without the padding: the tail is off the block grid, so it is written.
std::vector<Piece> unpaddedHead(const Bytes& base, const Bytes& own, std::size_t) {
    return {Piece(own), Piece(base).subspan(kPngTail)};
}

Layout makeLayout(int which) {
    Layout layout;
    layout.base = noise(kBaseSize, 1);
    for (std::size_t file = 0; file < 3; ++file) {
        // PNG heads: 1000, 6000 and 11000 bytes, padded with zeros to 4096, 8192, 12288.
        const std::size_t head = 1000 + 5000 * file;
        Bytes own = noise(which == 2 || which == 3 ? head : kBand, std::uint32_t(10 + file));
        if (which == 2)
            own.resize((head + 4095) / 4096 * 4096, 0);
        layout.own.push_back(std::move(own));
    }
    switch (which) {
    case 0:
        layout = {"BmpBandAtEnd", layout.base, layout.own, bandAtEnd, 2'797'568, 1};
        break;
    case 1:
        layout = {"BmpBandAtStart", layout.base, layout.own, bandAtStart, 2'797'568, 1};
        break;
    case 2:
        layout = {"PngPaddedHead", layout.base, layout.own, paddedHead, 2'957'312, 1};
        break;
    case 3:
        layout = {"PngUnpaddedHead", layout.base, layout.own, unpaddedHead, 0, 0};
        break;
    default:
        layout = {"TrailerAfterTemplateEnd", layout.base, layout.own,
                  trailerAfterTemplateEnd,   2'797'568,   1};
        break;
    }
    return layout;
}

// ---- Cloning file systems -------------------------------------------------

class SharedBlocksCloning : public testing::TestWithParam<std::tuple<FileSystemKind, int>> {
protected:
    void SetUp() override {
        mount_ = std::make_unique<LoopMount>(std::get<0>(GetParam()), 320 << 20);
        if (!mount_->mounted())
            GTEST_SKIP() << mount_->whyNot();
        layout_ = makeLayout(std::get<1>(GetParam()));
    }

    // Writes the three files of the layout; returns their paths.
    std::vector<std::string> writeFiles(SharedTemplate& shared) {
        std::vector<std::string> paths;
        for (std::size_t file = 0; file < layout_.own.size(); ++file) {
            paths.push_back(mount_->folder() + "file" + std::to_string(file));
            writeFile(paths.back(), layout_.pieces(layout_.base, layout_.own[file], file), &shared);
        }
        return paths;
    }

    Bytes expected(std::size_t file) const {
        return joined(layout_.pieces(layout_.base, layout_.own[file], file));
    }

    std::unique_ptr<LoopMount> mount_;
    Layout layout_;
};

TEST_P(SharedBlocksCloning, FilesAreThoseOfAPlainWriteAndShareTheirWholeBlocks) {
    SharedTemplate shared(mount_->folder(), layout_.base);
    const auto paths = writeFiles(shared);
    for (std::size_t file = 0; file < paths.size(); ++file) {
        EXPECT_EQ(readBytes(paths[file]), expected(file)) << paths[file];
        EXPECT_EQ(sharedBytes(paths[file]), layout_.clonedPerFile) << paths[file];
    }
    const SharingCounts counts = shared.counts();
    EXPECT_EQ(counts.clones, 3 * layout_.clonesPerFile);
    EXPECT_EQ(counts.clonedBytes, 3 * layout_.clonedPerFile);
    EXPECT_TRUE(shared.cloning());
}

TEST_P(SharedBlocksCloning, WritingIntoOneFileChangesNoOtherNorTheTemplate) {
    SharedTemplate shared(mount_->folder(), layout_.base);
    const auto paths = writeFiles(shared);
    const Bytes scribble(3 * 4096, 0xAA);
    const int fd = ::open(paths[0].c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, scribble.data(), scribble.size(), 1'000'000), ssize_t(scribble.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);

    Bytes first = expected(0);
    std::copy(scribble.begin(), scribble.end(), first.begin() + 1'000'000);
    EXPECT_EQ(readBytes(paths[0]), first);
    for (std::size_t file = 1; file < paths.size(); ++file)
        EXPECT_EQ(readBytes(paths[file]), expected(file)) << paths[file];
    if (layout_.clonesPerFile > 0) {
        ASSERT_NE(shared.createdPath(), nullptr);
        EXPECT_EQ(readBytes(shared.createdPath()), layout_.base);
    }
}

TEST_P(SharedBlocksCloning, TemplateIsRemovedWhenTheRunEndsOrFails) {
    std::string templatePath;
    {
        SharedTemplate shared(mount_->folder(), layout_.base);
        writeFiles(shared);
        if (layout_.clonesPerFile > 0) {
            ASSERT_NE(shared.createdPath(), nullptr);
            templatePath = shared.createdPath();
            // Named and held as every temporary file of this process, so that a
            // later run's sweep takes it only once this run is gone.
            const std::string name = std::filesystem::path(templatePath).filename();
            EXPECT_TRUE(isTemporaryFileName(name)) << name;
            EXPECT_NE(name.find("-" + std::to_string(::getpid()) + "-"), std::string::npos) << name;
            EXPECT_TRUE(std::filesystem::exists(templatePath));
            EXPECT_TRUE(heldByAnother(templatePath));
        }
    }
    EXPECT_EQ(entriesOf(mount_->folder()), (std::vector<std::string>{"file0", "file1", "file2"}));

    try {
        SharedTemplate shared(mount_->folder(), layout_.base);
        writeFiles(shared);
        throw std::runtime_error("stopped");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(entriesOf(mount_->folder()), (std::vector<std::string>{"file0", "file1", "file2"}));
}

// Two runs share a folder: the sweep the second starts with must take the live
// template of the first for what it is, and the first keeps cloning from it.
TEST_P(SharedBlocksCloning, AnotherRunsSweepKeepsTheTemplateBeingHeld) {
    if (layout_.clonesPerFile == 0)
        GTEST_SKIP() << "this layout makes no template";
    SharedTemplate shared(mount_->folder(), layout_.base);
    writeFiles(shared);
    ASSERT_NE(shared.createdPath(), nullptr);
    const std::string templatePath = shared.createdPath();

    pelvaro::system::SystemError error;
    const pelvaro::system::Folder other =
        pelvaro::system::openFolder(pelvaro::system::currentFolder(), mount_->folder(), error);
    ASSERT_FALSE(error);
    removeStaleTemporaries(other);
    EXPECT_TRUE(std::filesystem::exists(templatePath));
    EXPECT_TRUE(heldByAnother(templatePath));

    const std::string later = mount_->folder() + "later";
    writeFile(later, layout_.pieces(layout_.base, layout_.own[0], 0), &shared);
    EXPECT_EQ(readBytes(later), expected(0));
    EXPECT_EQ(sharedBytes(later), layout_.clonedPerFile);
}

INSTANTIATE_TEST_SUITE_P(, SharedBlocksCloning,
                         testing::Combine(testing::Values(FileSystemKind::Xfs,
                                                          FileSystemKind::Btrfs),
                                          testing::Values(0, 1, 2, 3, 4)),
                         [](const auto& row) {
                             return fileSystemName(std::get<0>(row.param)) + "_" +
                                    makeLayout(std::get<1>(row.param)).name;
                         });

// Fifty files of 4 MB from two workers cost about their bands, not 200 MB.
class SharedBlocksSpace : public testing::TestWithParam<FileSystemKind> {};

TEST_P(SharedBlocksSpace, FiftyFilesUseAboutTheirBands) {
    LoopMount mount(GetParam(), 320 << 20);
    if (!mount.mounted())
        GTEST_SKIP() << mount.whyNot();
    constexpr std::size_t kSize = 4 << 20, kBandBytes = 64 << 10, kFiles = 50;
    const Bytes base = noise(kSize, 2);
    std::vector<Bytes> bands;
    for (std::size_t file = 0; file < kFiles; ++file)
        bands.push_back(noise(kBandBytes, std::uint32_t(100 + file)));

    const std::uint64_t before = mount.usedBytes();
    SharedTemplate shared(mount.folder(), base);
    const auto worker = [&](std::size_t first) {
        for (std::size_t file = first; file < kFiles; file += 2)
            writeFile(mount.folder() + "name" + std::to_string(file),
                      {Piece(base).first(kSize - kBandBytes - 5000), Piece(bands[file]),
                       Piece(base).last(5000)},
                      &shared);
    };
    std::thread other(worker, 1);
    worker(0);
    other.join();
    const std::uint64_t grown = mount.usedBytes() - before;

    // The template, then per file its band and two edge blocks; 1 MB for metadata.
    EXPECT_LE(grown, kSize + kFiles * (kBandBytes + 2 * 4096) + (1 << 20))
        << "grew by " << grown << " bytes";
    EXPECT_EQ(shared.counts().clones, 2 * kFiles);
    for (std::size_t file : {std::size_t(0), std::size_t(49)}) {
        Bytes expected(base.begin(), base.end());
        std::copy(bands[file].begin(), bands[file].end(), expected.end() - 5000 - kBandBytes);
        EXPECT_EQ(readBytes(mount.folder() + "name" + std::to_string(file)), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(, SharedBlocksSpace,
                         testing::Values(FileSystemKind::Xfs, FileSystemKind::Btrfs),
                         [](const auto& row) { return fileSystemName(row.param); });

// ---- File systems that do not clone ---------------------------------------

class SharedBlocksRefused : public testing::TestWithParam<std::tuple<FileSystemKind, int>> {};

TEST_P(SharedBlocksRefused, FilesAreThoseOfAPlainWriteWithNoTemplateLeft) {
    LoopMount mount(std::get<0>(GetParam()), 64 << 20);
    if (!mount.mounted())
        GTEST_SKIP() << mount.whyNot();
    const Layout layout = makeLayout(std::get<1>(GetParam()));
    SharedTemplate shared(mount.folder(), layout.base);
    for (std::size_t file = 0; file < layout.own.size(); ++file) {
        const std::string path = mount.folder() + "file" + std::to_string(file);
        writeFile(path, layout.pieces(layout.base, layout.own[file], file), &shared);
        EXPECT_EQ(readBytes(path), joined(layout.pieces(layout.base, layout.own[file], file)));
        // The probe found out on the first file, and took its template with it.
        EXPECT_EQ(shared.createdPath(), nullptr);
    }
    EXPECT_EQ(shared.cloning(), layout.clonesPerFile == 0);
    EXPECT_EQ(shared.counts().clonedBytes, 0u);
    EXPECT_EQ(entriesOf(mount.folder()).size(),
              3u + (std::get<0>(GetParam()) == FileSystemKind::Ext4)); // lost+found
}

INSTANTIATE_TEST_SUITE_P(, SharedBlocksRefused,
                         testing::Combine(testing::Values(FileSystemKind::Tmpfs,
                                                          FileSystemKind::Ext4),
                                          testing::Values(0, 1, 2, 3, 4)),
                         [](const auto& row) {
                             return fileSystemName(std::get<0>(row.param)) + "_" +
                                    makeLayout(std::get<1>(row.param)).name;
                         });

// ---- The plain writer -----------------------------------------------------

TEST(SharedBlocksPlainWriter, WritesEveryPieceInOrderPastTheVectorLimit) {
    TempDir folder;
    std::vector<Bytes> storage;
    for (std::size_t i = 0; i < 3000; ++i)
        storage.push_back(noise(i % 7 == 0 ? 0 : i % 50 + 1, std::uint32_t(i)));
    std::vector<Piece> pieces(storage.begin(), storage.end());
    writeFile((folder / "out").string(), pieces, nullptr);
    EXPECT_EQ(readBytes(folder / "out"), joined(pieces));
}

TEST(SharedBlocksPlainWriter, ReportsTheWriteError) {
    const Bytes bytes = noise(10, 3);
    const std::vector<Piece> pieces{Piece(bytes)};
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ::close(pipe[0]);
    const int closed = pipe[0];
    // A descriptor that is closed, and a pipe with no reader.
    EXPECT_EQ(writePiecesSharing(pelvaro::system::File(closed), pieces, nullptr).code, EBADF);
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(writePiecesSharing(pelvaro::system::File(pipe[1]), pieces, nullptr).code, EPIPE);
}

TEST(SharedBlocksPlainWriter, TemplateBelowOneBlockMakesNoFile) {
    TempDir folder;
    const Bytes base = noise(4095, 4);
    SharedTemplate shared(folder.path().string() + "/", base);
    EXPECT_FALSE(shared.cloning());
    writeFile((folder / "out").string(), {Piece(base)}, &shared);
    EXPECT_EQ(readBytes(folder / "out"), base);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out"});
}

} // namespace
