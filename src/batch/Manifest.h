// The list of files a run wrote, with their sizes and SHA-256, as CSV.
#pragma once

#include "save/OutputFile.h"

#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelvaro::batch {

struct ManifestRow {
    qsizetype line = 0; // 1-based line of the names list
    QString name;       // the name as typed
    std::string path;   // the path as given to save::writeFileAtomically
    std::uint64_t bytes = 0;
    std::string sha256; // 64 lower-case hex digits
    // The folder the file went into, as the file system knows it, where told.
    std::optional<system::FileIdentity> folder;
};

// Collects one row per file written. record() may be called from several
// threads at once: each caller hashes its own pieces, only the append is locked.
class Manifest {
public:
    // Call once the file is in place (after save::writeFileAtomically returned).
    // `folder` is the folder the file went into, as the file system knows it.
    void record(qsizetype line, const QString& name, const std::string& path,
                save::FilePieces pieces, std::optional<system::FileIdentity> folder = {});

    // The rows in line order, one per file written. Lines that wrote the same
    // file give one row: the last line's, whose bytes replaced the earlier ones
    // on disk. The same file is the same folder and last part where the folder
    // was told ("A", "./A", "../out/A" in the folder out), else the same
    // names::fileKey ("A", "./A", "sub/../A").
    std::vector<ManifestRow> rows() const;

    // UTF-8, LF line ends, the header "line,name,path,bytes,sha256", then rows().
    std::string csv() const;

    // Writes csv() to `path` through save::writeFileAtomically; throws save::FileError.
    void write(const std::string& path) const;
    // The same as the file `leaf` in `folder`, opened before; `path` names it.
    void write(const system::Folder& folder, const std::string& leaf,
               const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::vector<ManifestRow> rows_;
};

// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF,
// with each quote doubled; a tab or any other character is kept as it is.
std::string csvField(std::string_view text);

// Lower-case hex SHA-256 of the pieces, in order.
std::string sha256Hex(save::FilePieces pieces);

} // namespace pelvaro::batch
