// The list of files a run wrote, with their sizes and SHA-256, as CSV.
#pragma once

#include "save/OutputFile.h"

#include <QString>
#include <cstdint>
#include <mutex>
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
};

// Collects one row per file written. record() may be called from several
// threads at once: each caller hashes its own pieces, only the append is locked.
class Manifest {
public:
    // Call once the file is in place (after save::writeFileAtomically returned).
    void record(qsizetype line, const QString& name, const std::string& path,
                save::FilePieces pieces);

    // The rows in line order, one per file written. Lines whose names write the
    // same file (names::fileKey: "A", "./A", "sub/../A") give one row: the last
    // line's, whose bytes replaced the earlier ones on disk.
    std::vector<ManifestRow> rows() const;

    // UTF-8, LF line ends, the header "line,name,path,bytes,sha256", then rows().
    std::string csv() const;

    // Writes csv() to `path` through save::writeFileAtomically; throws save::FileError.
    void write(const std::string& path) const;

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
