// The batch in two steps: prepareBatch() checks the inputs, then run() writes
// the files. Shared by the window and pelvaro-batch.
#pragma once

#include "batch/Manifest.h"
#include "batch/OutputPath.h"
#include "names/Names.h"
#include "names/NamesCheck.h"
#include "picture/Bitmap.h"
#include "save/OutputFile.h"
#include "stamp/TextFont.h"
#include "system/Files.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelvaro::batch {

// Told on the writing thread right after each file is in place: the 1-based
// line of its name in the names list (empty lines counted), the name, the
// path as written and the file's bytes. Not told of a file that failed.
using WrittenFn = std::function<void(qsizetype line, const QString& name, const std::string& path,
                                     save::FilePieces pieces)>;

// A file the run reads, which no output may be: writing in place (where the
// folder refuses new files) would overwrite it, and a rename would take its name.
struct InputFile {
    enum class Role { Picture, NamesList };
    Role role;
    std::string path; // as messages show it
    system::FileIdentity identity;
};

// The file at `path` (links followed), or open as `stream`; nullopt where it
// cannot be looked at, which then protects nothing.
std::optional<InputFile> inputFile(InputFile::Role role, const std::string& path);
std::optional<InputFile> inputFile(InputFile::Role role, const std::string& path,
                                   system::Stream stream);

// The input that the file `identity` is, or nullptr.
const InputFile* sameFileAs(const system::FileIdentity& identity,
                            const std::vector<InputFile>& inputs);

// Why an output that is `input` is refused: "画像 <picture> と同じファイルです。", or
// the names list's; the message is then "ファイル <path> を作成できません。 <why> ".
std::string sameAsInputReason(const InputFile& input);

struct BatchRequest {
    std::string outFolder; // as the file system takes it (bytes; nativePath() of a text)
    const picture::Bitmap* base = nullptr; // null while no picture is loaded
    names::NamesList names;                // the non-empty names with their lines
    OutputFormat format = OutputFormat::Bmp;
    stamp::TextFont font;
    int jobs = 1;                 // names prepared at once; files are still written in list order
    WrittenFn written;            // may be empty
    Manifest* manifest = nullptr; // where given, each file written gets its row
    bool shareBlocks = true; // clone unchanged blocks from a run template where the file system can
    std::vector<InputFile> inputs; // no output may be one of these; each is refused
};

enum class BatchOutcome { Done, FolderNotFound, NoPicture, Cancelled };

// What a run is doing when it reports.
enum class BatchStage {
    Preparing, // setting up the encoders from the picture; nothing written yet
    Writing,   // `written` files of `total` are written
};

// Told Preparing before the set-up and now and then during it (written 0), then
// Writing after each file. Returning false stops the run: during the set-up with
// nothing written, otherwise after that file.
using ProgressFn = std::function<bool(BatchStage stage, qsizetype written, qsizetype total)>;

// A batch whose inputs passed the checks. The base picture must outlive it.
class PreparedBatch {
public:
    // The count of non-empty names: the files a complete run writes.
    qsizetype total() const { return qsizetype(names_.size()); }

    // Writes the files in list order: Done, or Cancelled when `progress` said
    // stop. A file that cannot be created or written throws save::FileError; memory
    // exhaustion throws std::bad_alloc. Either way the files written for
    // earlier names stay and no later name is processed.
    BatchOutcome run(const ProgressFn& progress = {}) const;

    // The 1-based line (in the request's list) of the first name whose file is
    // `leaf` in the folder `folder`, compared as the file system sees it from
    // the run's folder; 0 when none.
    qsizetype lineWriting(const system::FileIdentity& folder, const std::string& leaf) const;
    // The same among `names` (a sharded run's whole list, say), as this run
    // would write them.
    qsizetype lineWriting(const system::FileIdentity& folder, const std::string& leaf,
                          const names::NamesList& names) const;

    // What the file system says of each name's file from the run's folder, for
    // the names check (batch::fileFactsIn).
    names::FileFactsFn fileFacts() const;

private:
    friend std::variant<BatchOutcome, PreparedBatch> prepareBatch(const BatchRequest& request);
    PreparedBatch(const BatchRequest& request, std::shared_ptr<const system::Folder> opened);
    // The name's file relative to the output folder.
    std::string relativeFile(std::size_t index) const;

    std::string folder_;
    // The output folder, opened once when the batch was prepared: every file is
    // written relative to it, so moving its path meanwhile moves nothing.
    std::shared_ptr<const system::Folder> opened_;
    const picture::Bitmap* base_;
    OutputFormat format_;
    stamp::TextFont font_;
    int jobs_;
    WrittenFn written_;
    Manifest* manifest_;
    bool shareBlocks_;
    std::vector<InputFile> inputs_;
    std::vector<QString> names_;
    std::vector<qsizetype> lines_;                // per name: its 1-based line in the names list
    std::vector<system::SystemError> impossible_; // per name: the error its path must fail with
};

// The checks, in this order: the folder (FolderNotFound; it is opened here,
// once, for the whole run), then the picture (NoPicture). Otherwise the batch,
// ready to run.
std::variant<BatchOutcome, PreparedBatch> prepareBatch(const BatchRequest& request);

// Both steps at once, for callers that need neither the total nor the set-up.
BatchOutcome runBatch(const BatchRequest& request, const ProgressFn& progress = {});

} // namespace pelvaro::batch
