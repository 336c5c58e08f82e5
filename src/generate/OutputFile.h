// Safe writing of one output file.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace pelvaro::generate {

// A file that could not be created or written; the text names the path and the
// system's reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string createErrorText(const std::string& path, int error);
std::string writeErrorText(const std::string& path, int error);

// The bytes of one file, as pieces written in order.
using FilePieces = std::span<const std::span<const std::uint8_t>>;

// Writes `path` through a temporary file in the same folder, renamed into place
// when complete. On any failure the temporary file is removed, an older file of
// that name is left as it was, and FileError is thrown. An existing file that is
// read-only is refused rather than replaced, and a replaced file keeps its mode;
// a new file gets the mode a plain create would give it.
void writeFileAtomically(const std::string& path, FilePieces pieces);

} // namespace pelvaro::generate
