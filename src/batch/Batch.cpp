#include "batch/Batch.h"

#include "batch/OutputPath.h"
#include "batch/Pipeline.h"
#include "batch/ProcessSettings.h"
#include "encode/Encoder.h"
#include "save/OutputFile.h"
#include "save/SharedBlocks.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace pelvaro::batch {

namespace {

// More workers than this only hold more pictures in memory.
constexpr int kMostWorkers = 64;

// The same error with a very long path shown shortened.
save::FileError withShownPath(const save::FileError& error, const std::string& path) {
    std::string text = error.what();
    const std::string shown = shownPath(path);
    if (shown != path)
        for (std::size_t at = text.find(path); at != std::string::npos;
             at = text.find(path, at + shown.size()))
            text.replace(at, path.size(), shown);
    return save::FileError(text);
}

} // namespace

std::optional<InputFile> inputFile(InputFile::Role role, const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return InputFile{role, path, info.st_dev, info.st_ino};
}

std::optional<InputFile> inputFile(InputFile::Role role, const std::string& path, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return InputFile{role, path, info.st_dev, info.st_ino};
}

const InputFile* sameFileAs(const struct stat& info, const std::vector<InputFile>& inputs) {
    for (const InputFile& input : inputs)
        if (input.device == info.st_dev && input.inode == info.st_ino)
            return &input;
    return nullptr;
}

std::string sameAsInputErrorText(const std::string& path, const InputFile& input) {
    return "ファイル " + path + " を作成できません。 " +
           (input.role == InputFile::Role::Picture ? "画像 " : "名前リスト ") + input.path +
           " と同じファイルです。 ";
}

PreparedBatch::PreparedBatch(const BatchRequest& request)
    : folder_(request.outFolder), base_(request.base), format_(request.format), font_(request.font),
      jobs_(std::max(1, request.jobs)), written_(request.written),
      shareBlocks_(request.shareBlocks), inputs_(request.inputs) {
    const long nameLimit = fileNameLimit(folder_);
    names_.reserve(std::size_t(request.names.size()));
    lines_.reserve(std::size_t(request.names.size()));
    impossible_.reserve(std::size_t(request.names.size()));
    for (const names::ListedName& name : request.names) {
        names_.push_back(name.text);
        lines_.push_back(name.line);
        impossible_.push_back(impossibleNameError(folder_, name.text, format_, nameLimit));
    }
}

std::variant<BatchOutcome, PreparedBatch> prepareBatch(const BatchRequest& request) {
    if (!isExistingFolder(request.outFolder))
        return BatchOutcome::FolderNotFound;
    if (request.base == nullptr)
        return BatchOutcome::NoPicture;
    return PreparedBatch(request);
}

BatchOutcome PreparedBatch::run(const ProgressFn& progress) const {
    applyProcessSettings();
    if (names_.empty())
        return BatchOutcome::Done;
    const auto report = [&](BatchStage stage, qsizetype written) {
        return !progress || progress(stage, written, total());
    };
    const auto impossible = [this](std::size_t index) {
        return save::FileError(save::createErrorText(
            shownOutputPath(folder_, names_[index], format_), impossible_[index]));
    };
    const auto pathOf = [this](std::size_t index) {
        return nativePath(outputPath(folder_, names_[index], format_));
    };
    // Whatever way the file would be written (renamed over, or in place), an
    // input at its path is refused: the outcome does not hang on the folder's rights.
    const auto refuseInput = [this](const std::string& path) {
        struct stat info {};
        if (!inputs_.empty() && ::lstat(path.c_str(), &info) == 0)
            if (const InputFile* input = sameFileAs(info, inputs_))
                throw withShownPath(save::FileError(sameAsInputErrorText(path, *input)), path);
    };

    // A first file that cannot be made stops the run before the set-up, with
    // the message and the files (none) its write would have left.
    if (impossible_[0] != 0)
        throw impossible(0);
    refuseInput(pathOf(0));
    try {
        save::probeNewFile(pathOf(0));
    } catch (const save::FileError& error) {
        throw withShownPath(error, pathOf(0));
    }

    if (!report(BatchStage::Preparing, 0))
        return BatchOutcome::Cancelled;
    std::unique_ptr<encode::EncoderRun> encoders;
    try {
        encoders = encode::makeSpliceEncoders(*base_, font_, format_, jobs_,
                                              [&] { return report(BatchStage::Preparing, 0); });
    } catch (const encode::SetupStopped&) {
        return BatchOutcome::Cancelled;
    }
    // A stop asked for at the end of the set-up still writes nothing.
    if (!report(BatchStage::Preparing, 0))
        return BatchOutcome::Cancelled;

    // Files share the template's blocks where the folder's file system clones;
    // its file goes with this scope, however the run ends.
    std::optional<save::SharedTemplate> shared;
    if (shareBlocks_ && !encoders->templateBytes().empty()) {
        std::string folder = nativePath(folder_);
        if (!folder.empty() && !folder.ends_with('/'))
            folder += '/';
        shared.emplace(std::move(folder), encoders->templateBytes());
    }

    // A name whose path can never be created is not even drawn.
    const auto encode = [this](encode::EncoderWorker& encoder, std::size_t index) {
        return impossible_[index] != 0 ? save::FilePieces{} : encoder.encode(names_[index]);
    };
    bool cancelled = false;
    const auto write = [&](std::size_t index, save::FilePieces pieces) {
        if (impossible_[index] != 0)
            throw impossible(index);
        const std::string path = pathOf(index);
        refuseInput(path);
        try {
            save::writeFileAtomically(path, pieces, shared ? &*shared : nullptr);
        } catch (const save::FileError& error) {
            throw withShownPath(error, path);
        }
        if (written_)
            written_(lines_[index], names_[index], path, pieces);
        const qsizetype written = qsizetype(index) + 1;
        if (!report(BatchStage::Writing, written) && written < total()) {
            cancelled = true;
            return false;
        }
        return true;
    };
    const int workers = int(std::min<qsizetype>({jobs_, total(), kMostWorkers}));
    encodeInOrder(*encoders, names_.size(), workers, encode, write);
    return cancelled ? BatchOutcome::Cancelled : BatchOutcome::Done;
}

BatchOutcome runBatch(const BatchRequest& request, const ProgressFn& progress) {
    const auto prepared = prepareBatch(request);
    if (const BatchOutcome* outcome = std::get_if<BatchOutcome>(&prepared))
        return *outcome;
    return std::get<PreparedBatch>(prepared).run(progress);
}

} // namespace pelvaro::batch
