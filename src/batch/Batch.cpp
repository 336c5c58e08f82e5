#include "batch/Batch.h"

#include "batch/OutputPath.h"
#include "batch/Pipeline.h"
#include "batch/ProcessSettings.h"
#include "batch/Subfolders.h"
#include "encode/Encoder.h"
#include "save/OutputFile.h"
#include "save/SharedBlocks.h"
#include "save/TemporaryFiles.h"

#include <algorithm>
#include <optional>

namespace pelvaro::batch {

namespace {

// More workers than this only hold more pictures in memory.
constexpr int kMostWorkers = 64;

// The same error with a very long file path shown shortened.
save::FileError withShownPath(const save::FileError& error) {
    if (error.step() == save::FileStep::Folder)
        return error;
    return error.shownAs(shownPath(error.path()));
}

} // namespace

std::optional<InputFile> inputFile(InputFile::Role role, const std::string& path) {
    system::SystemError error;
    const system::EntryInfo info = system::entryInfo(system::currentFolder(), path, true, error);
    if (error)
        return std::nullopt;
    return InputFile{role, path, info.identity};
}

std::optional<InputFile> inputFile(InputFile::Role role, const std::string& path,
                                   system::Stream stream) {
    system::SystemError error;
    const system::EntryInfo info = system::streamInfo(stream, error);
    if (error)
        return std::nullopt;
    return InputFile{role, path, info.identity};
}

const InputFile* sameFileAs(const system::FileIdentity& identity,
                            const std::vector<InputFile>& inputs) {
    for (const InputFile& input : inputs)
        if (input.identity == identity)
            return &input;
    return nullptr;
}

PreparedBatch::PreparedBatch(const BatchRequest& request,
                             std::shared_ptr<const system::Folder> opened)
    : folder_(request.outFolder), opened_(std::move(opened)), base_(request.base),
      format_(request.format), font_(request.font), jobs_(std::max(1, request.jobs)),
      written_(request.written), manifest_(request.manifest), shareBlocks_(request.shareBlocks),
      inputs_(request.inputs) {
    const long nameLimit = system::nameLimit(*opened_);
    names_.reserve(std::size_t(request.names.size()));
    lines_.reserve(std::size_t(request.names.size()));
    impossible_.reserve(std::size_t(request.names.size()));
    for (const names::ListedName& name : request.names) {
        names_.push_back(name.text);
        lines_.push_back(name.line);
        impossible_.push_back(impossibleNameError(folder_, name.text, format_, nameLimit));
    }
}

std::string PreparedBatch::relativeFile(std::size_t index) const {
    return relativeOutputFile(names_[index], format_);
}

std::variant<BatchOutcome, PreparedBatch> prepareBatch(const BatchRequest& request) {
    if (request.outFolder.empty())
        return BatchOutcome::FolderNotFound;
    system::SystemError error;
    auto opened = std::make_shared<system::Folder>(
        system::openFolder(system::currentFolder(), request.outFolder, error));
    if (error)
        return BatchOutcome::FolderNotFound;
    if (request.base == nullptr)
        return BatchOutcome::NoPicture;
    return PreparedBatch(request, std::move(opened));
}

qsizetype PreparedBatch::lineWriting(const system::FileIdentity& folder,
                                     const std::string& leaf) const {
    names::NamesList own;
    for (std::size_t i = 0; i < names_.size(); ++i)
        own.append(lines_[i], names_[i]);
    return lineWriting(folder, leaf, own);
}

qsizetype PreparedBatch::lineWriting(const system::FileIdentity& folder, const std::string& leaf,
                                     const names::NamesList& names) const {
    Subfolders subfolders(*opened_, folder_);
    const long nameLimit = system::nameLimit(*opened_);
    for (const names::ListedName& name : names) {
        const std::string file = relativeOutputFile(name.text, format_);
        std::string part, last;
        system::splitPath(file, part, last);
        // Only a name whose file ends like `leaf` is worth a look at its folder.
        if (last != leaf || impossibleNameError(folder_, name.text, format_, nameLimit))
            continue;
        FilePlace place;
        if (subfolders.findPlace(file, place) && place.folderIdentity == folder)
            return name.line;
    }
    return 0;
}

names::FileFactsFn PreparedBatch::fileFacts() const {
    return fileFactsIn(opened_, folder_, format_);
}

BatchOutcome PreparedBatch::run(const ProgressFn& progress) const {
    applyProcessSettings();
    if (names_.empty())
        return BatchOutcome::Done;
    const auto report = [&](BatchStage stage, qsizetype written) {
        return !progress || progress(stage, written, total());
    };
    const auto impossible = [this](std::size_t index) {
        return save::FileError(save::FileStep::Create, outputFile(folder_, names_[index], format_),
                               impossible_[index],
                               shownOutputPath(folder_, names_[index], format_));
    };
    const auto pathOf = [this](std::size_t index) {
        return outputFile(folder_, names_[index], format_);
    };

    // Each subfolder is opened once, without following a link, the first time a
    // name writes into it: a link met stops the run at that name.
    Subfolders subfolders(*opened_, folder_);
    const auto placeOf = [&](std::size_t index) {
        return subfolders.placeOf(relativeFile(index), pathOf(index));
    };

    // Whatever way the file would be written (renamed over, or in place), an
    // input at its name is refused: the outcome does not hang on the folder's rights.
    const auto refuseInput = [this](std::size_t index, const FilePlace& place) {
        if (inputs_.empty())
            return;
        system::SystemError error;
        const system::EntryInfo info = system::entryInfo(*place.folder, place.leaf, false, error);
        if (error)
            return;
        if (const InputFile* input = sameFileAs(info.identity, inputs_)) {
            const std::string path = outputFile(folder_, names_[index], format_);
            throw save::FileError(save::FileStep::Create, path,
                                  system::errorOfKind(system::ErrorKind::Busy), shownPath(path),
                                  sameAsInputReason(*input));
        }
    };

    // A first file that cannot be made stops the run before the set-up, with
    // the message and the files (none) its write would have left.
    if (impossible_[0])
        throw impossible(0);
    const FilePlace first = placeOf(0);
    refuseInput(0, first);
    try {
        save::probeNewFile(*first.folder, first.leaf, pathOf(0));
    } catch (const save::FileError& error) {
        throw withShownPath(error);
    }

    if (!report(BatchStage::Preparing, 0))
        return BatchOutcome::Cancelled;
    std::unique_ptr<encode::EncoderSetup> encoders;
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
        std::string folder = folder_;
        if (!folder.empty() && !folder.ends_with('/'))
            folder += '/';
        shared.emplace(*opened_, std::move(folder), encoders->templateBytes());
    }

    // Leftovers of earlier runs go once per folder of the run, however its
    // names spell it.
    save::SweptFolders swept;

    // A name whose path can never be created is not even drawn.
    const auto encode = [this](encode::EncoderWorker& encoder, std::size_t index) {
        return impossible_[index] ? save::FilePieces{} : encoder.encode(names_[index]);
    };
    bool cancelled = false;
    const auto write = [&](std::size_t index, save::FilePieces pieces) {
        if (impossible_[index])
            throw impossible(index);
        const std::string path = pathOf(index);
        const FilePlace place = placeOf(index);
        refuseInput(index, place);
        try {
            save::writeFileAtomically(*place.folder, place.leaf, path, pieces,
                                      shared ? &*shared : nullptr, &swept);
        } catch (const save::FileError& error) {
            throw withShownPath(error);
        }
        if (manifest_)
            manifest_->record(lines_[index], names_[index], path, pieces, place.folderIdentity);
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

BatchOutcome prepareAndRun(const BatchRequest& request, const RunPrepared& run) {
    const auto prepared = prepareBatch(request);
    if (const BatchOutcome* outcome = std::get_if<BatchOutcome>(&prepared))
        return *outcome;
    return run(std::get<PreparedBatch>(prepared));
}

BatchOutcome runBatch(const BatchRequest& request, const ProgressFn& progress) {
    return prepareAndRun(request, [&](const PreparedBatch& batch) { return batch.run(progress); });
}

} // namespace pelvaro::batch
