#include "save/SharedBlocks.h"

#include "save/TemporaryFiles.h"
#include "system/BlockSharing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pelvaro::save {

using system::SystemError;

namespace {

// Collects bytes to write and writes them with as few calls as it can.
class PlainWriter {
public:
    explicit PlainWriter(const system::File& file) : file_(file) {}

    void add(const std::uint8_t* data, std::size_t size) {
        if (size > 0)
            pieces_.emplace_back(data, size);
    }

    SystemError flush() {
        const SystemError error = system::writeAll(file_, pieces_);
        pieces_.clear();
        return error;
    }

private:
    const system::File& file_;
    std::vector<std::span<const std::uint8_t>> pieces_;
};

system::Folder openedFolder(const std::string& folderPath) {
    SystemError ignored; // a folder that cannot be opened refuses cloning at first use
    return system::openFolder(system::currentFolder(), folderPath.empty() ? "." : folderPath,
                              ignored);
}

} // namespace

SharedTemplate::SharedTemplate(const system::Folder& folder, std::string folderPath,
                               std::span<const std::uint8_t> bytes)
    : folder_(folder), folderPath_(std::move(folderPath)), bytes_(bytes) {
    // Nothing to share below one whole block, nor where the build cannot clone.
    if (bytes_.size() < kShareBlock || !system::blockSharingBuilt())
        refuse();
}

SharedTemplate::SharedTemplate(std::string folderPath, std::span<const std::uint8_t> bytes)
    : owned_(openedFolder(folderPath)), folder_(owned_), folderPath_(std::move(folderPath)),
      bytes_(bytes) {
    if (bytes_.size() < kShareBlock || !system::blockSharingBuilt() || owned_.isCurrent())
        refuse();
}

SharedTemplate::~SharedTemplate() {
    ready_.store(false);
    source_.close();
    removeFile();
}

void SharedTemplate::removeFile() noexcept {
    if (created_.exchange(nullptr))
        system::removeEntry(folder_, name_);
    unregisterTemporary(handle_);
    handle_ = -1;
}

void SharedTemplate::counted(std::uint64_t bytes) noexcept {
    clones_.fetch_add(1);
    clonedBytes_.fetch_add(bytes);
}

const system::File* SharedTemplate::source() {
    if (refused_.load())
        return nullptr;
    if (ready_.load())
        return &source_;
    std::lock_guard lock(mutex_);
    if (refused_.load())
        return nullptr;
    if (ready_.load())
        return &source_;
    // A temporary file like every other, so an interrupt removes it too and a
    // later run's sweep removes one left by a killed process.
    installInterruptCleanup();
    SystemError error;
    system::File file = createTemporary(folder_, true, name_, handle_, error);
    if (error) {
        refuse();
        return nullptr;
    }
    path_ = folderPath_ + name_;
    created_.store(path_.c_str());
    // The probe clones the first block onto the second of the template itself,
    // so a file system that cannot clone costs one block, not a whole file.
    // Any failure here only turns sharing off: the files are written in full,
    // and a real write fault shows there.
    const bool ready = !system::writeAllAt(file, bytes_.first(kShareBlock), 0) &&
                       !system::cloneRange(file, 0, kShareBlock, file, kShareBlock) &&
                       !system::truncateTo(file, kShareBlock) &&
                       !system::writeAllAt(file, bytes_.subspan(kShareBlock), kShareBlock);
    // Reopened, and the writer closed: the close lets XFS trim the blocks it
    // reserved past the end while the file grew, which would otherwise stay for
    // the run. The same file, or none; the new handle takes up the lock before
    // the writer lets go of its own.
    system::File source;
    if (ready)
        source = system::openForWriting(folder_, name_, true, error);
    const auto sameFile = [&] {
        SystemError looked;
        const system::EntryInfo written = system::fileInfo(file, looked);
        if (looked)
            return false;
        const system::EntryInfo reopened = system::fileInfo(source, looked);
        return !looked && written.identity == reopened.identity;
    };
    if (source.isOpen() && (!sameFile() || holdTemporary(source, 1)))
        source.close();
    file.close();
    if (!source.isOpen()) {
        removeFile();
        refuse();
        return nullptr;
    }
    source_ = std::move(source);
    ready_.store(true);
    return &source_;
}

SystemError writePiecesSharing(const system::File& file, FilePieces pieces,
                               SharedTemplate* shared) {
    PlainWriter out(file);
    std::uint64_t offset = 0;
    if (shared && shared->cloning()) {
        SystemError unknown;
        offset = system::positionOf(file, unknown);
        if (unknown)
            shared = nullptr;
    } else {
        shared = nullptr;
    }
    const auto base = shared ? reinterpret_cast<std::uintptr_t>(shared->bytes().data()) : 0;
    const std::size_t templateSize = shared ? shared->bytes().size() : 0;
    constexpr std::size_t kNotInTemplate = SIZE_MAX;
    // The piece's offset in the template, or kNotInTemplate.
    const auto templateOffset = [&](std::span<const std::uint8_t> piece) {
        const auto at = reinterpret_cast<std::uintptr_t>(piece.data());
        if (!shared || piece.empty() || at < base || at - base > templateSize ||
            piece.size() > templateSize - (at - base))
            return kNotInTemplate;
        return std::size_t(at - base);
    };

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t from = templateOffset(pieces[i]);
        if (from == kNotInTemplate) {
            out.add(pieces[i].data(), pieces[i].size());
            offset += pieces[i].size();
            continue;
        }
        // The run of pieces that continue one another in the template.
        std::size_t length = pieces[i].size();
        while (i + 1 < pieces.size() &&
               (pieces[i + 1].empty() || templateOffset(pieces[i + 1]) == from + length)) {
            length += pieces[++i].size();
        }
        const std::uint8_t* bytes = shared->bytes().data() + from;
        const std::uint64_t end = offset + length;
        const std::uint64_t cloneBegin = (offset + kShareBlock - 1) / kShareBlock * kShareBlock;
        const std::uint64_t cloneEnd = end / kShareBlock * kShareBlock;
        const bool aligned = (offset - from) % kShareBlock == 0;
        // Bytes from `written` on are still to be queued.
        std::uint64_t written = offset;
        if (aligned && cloneBegin < cloneEnd && shared->cloning()) {
            out.add(bytes, std::size_t(cloneBegin - offset));
            written = cloneBegin;
            if (const SystemError error = out.flush())
                return error;
            if (const system::File* source = shared->source()) {
                const std::uint64_t cloneLength = cloneEnd - cloneBegin;
                const SystemError error = system::cloneRange(*source, from + (cloneBegin - offset),
                                                             cloneLength, file, cloneBegin);
                if (!error) {
                    if (const SystemError moved = system::seekTo(file, cloneEnd))
                        return moved;
                    shared->counted(cloneLength);
                    written = cloneEnd;
                } else if (system::cloneRefused(error)) {
                    shared->refuse();
                } else {
                    return error;
                }
            }
        }
        out.add(bytes + (written - offset), std::size_t(end - written));
        offset = end;
    }
    return out.flush();
}

} // namespace pelvaro::save
