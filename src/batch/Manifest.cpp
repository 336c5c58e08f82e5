#include "batch/Manifest.h"

#include "batch/OutputPath.h"
#include "names/NamesCheck.h"

#include <QCryptographicHash>
#include <algorithm>
#include <map>
#include <tuple>

namespace pelvaro::batch {

std::string sha256Hex(save::FilePieces pieces) {
    // Feeding the pieces one after another gives the digest of their joined bytes, without
    // building one large buffer.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto piece : pieces)
        hash.addData(QByteArrayView(piece.data(), qsizetype(piece.size())));
    return hash.result().toHex().toStdString();
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    // Example: a"b,c becomes "a""b,c", outer quotes included.
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void Manifest::record(qsizetype line, const QString& name, const std::string& path,
                      save::FilePieces pieces, std::optional<system::FileIdentity> folder) {
    ManifestRow row{line, name, path, 0, sha256Hex(pieces), folder};
    for (const auto piece : pieces)
        row.bytes += piece.size();
    const std::lock_guard lock(mutex_);
    rows_.push_back(std::move(row));
}

std::vector<ManifestRow> Manifest::rows() const {
    std::vector<ManifestRow> sorted;
    {
        const std::lock_guard lock(mutex_);
        sorted = rows_;
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ManifestRow& a, const ManifestRow& b) { return a.line < b.line; });
    // The folder and the last part where the folder is known; otherwise every
    // row of a run has the same folder and extension, so the names decide.
    // No folder is device 0 and file 0, so the two kinds of key never meet.
    using FileKey = std::tuple<system::FileIdentity, std::string, QString>;
    std::vector<FileKey> keys;
    keys.reserve(sorted.size());
    std::map<FileKey, std::size_t> lastByFile;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const ManifestRow& row = sorted[i];
        if (row.folder) {
            std::string folder, leaf;
            system::splitPath(row.path, folder, leaf);
            keys.emplace_back(*row.folder, std::move(leaf), QString());
        } else {
            keys.emplace_back(system::FileIdentity{}, std::string(), names::fileKey(row.name));
        }
        lastByFile[keys.back()] = i;
    }
    std::vector<ManifestRow> kept;
    kept.reserve(lastByFile.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (lastByFile[keys[i]] == i)
            kept.push_back(std::move(sorted[i]));
    }
    return kept;
}

std::string Manifest::csv() const {
    std::string text = "line,name,path,bytes,sha256\n";
    for (const ManifestRow& row : rows()) {
        text += std::to_string(row.line);
        text += ',';
        text += csvField(row.name.toStdString());
        text += ',';
        text += csvField(row.path);
        text += ',';
        text += std::to_string(row.bytes);
        text += ',';
        text += row.sha256;
        text += '\n';
    }
    return text;
}

void Manifest::write(const std::string& path) const {
    write(system::currentFolder(), path, path);
}

void Manifest::write(const system::Folder& folder, const std::string& leaf,
                     const std::string& path) const {
    const std::string text = csv();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    try {
        save::writeFileAtomically(folder, leaf, path, save::FilePieces(&bytes, 1));
    } catch (const save::FileError& error) {
        // A folder that takes no new file is told by its folder; the manifest is
        // one file the user named, so it is told by its name, with the same reason.
        if (error.step() != save::FileStep::Folder)
            throw;
        throw save::FileError(save::FileStep::Create, path, error.error(), shownPath(path));
    }
}

} // namespace pelvaro::batch
