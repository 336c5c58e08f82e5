// The whole path a picture takes: decode, stamp a name, encode, with the plain
// and the splice encoders. Input: byte 0 picks the decoder, byte 1 the output
// format, byte 2 the name; the rest is the picture file.
#include "batch/Batch.h"
#include "encode/Encoder.h"
#include "picture/Load.h"
#include "picture/PictureError.h"
#include "picture/Png.h"
#include "support/Pictures.h"

#include <QGuiApplication>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace pelvaro;
using pelvaro::test::joined;

namespace {

// Larger pictures only make executions slow; the reader targets cover them.
constexpr std::uint64_t kMaxFuzzPixels = 1u << 20;

// The file for `name`, or nothing when the encoder refuses the picture.
std::optional<std::vector<std::uint8_t>> encodeOnce(encode::EncoderSetup& encoders,
                                                    const QString& name) {
    try {
        return joined(encoders.makeWorker()->encode(name));
    } catch (const picture::PictureError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Stamping needs fonts, so a Gui application lives for the whole run.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    static const std::array<picture::Decoder, 3> decoders = {
        picture::Decoder::Bmp, picture::Decoder::Png, picture::Decoder::Jpeg};
    static const std::array<encode::OutputFormat, 3> formats = {
        encode::OutputFormat::Bmp, encode::OutputFormat::Png, encode::OutputFormat::Jpeg};
    static const std::array<QString, 4> names = {QStringLiteral("A"), QStringLiteral("Pelvaro"),
                                                 QStringLiteral("日本語の名前"),
                                                 QStringLiteral(" ")};
    const picture::Decoder decoder = decoders[data[0] % decoders.size()];
    const encode::OutputFormat format = formats[data[1] % formats.size()];
    const QString& name = names[data[2] % names.size()];

    picture::Bitmap base;
    try {
        base = picture::decodePicture(decoder, std::vector<std::uint8_t>(data + 3, data + size));
    } catch (const picture::PictureError&) {
        return 0;
    }
    if (std::uint64_t{base.width()} * base.height() > kMaxFuzzPixels)
        return 0;

    const stamp::TextFont font;
    auto plain = encode::makePlainEncoders(base, font, format);
    const auto plainFile = encodeOnce(*plain, name);
    // The splice encoders may refuse a picture in their set-up already (a JPEG
    // taller than the format allows), where the plain ones refuse its file.
    std::unique_ptr<encode::EncoderSetup> spliced;
    try {
        spliced = encode::makeSpliceEncoders(base, font, format, 1);
    } catch (const picture::PictureError&) {
    }
    const auto splicedFile = spliced ? encodeOnce(*spliced, name) : std::nullopt;
    // Both refuse the same pictures; BMP and JPEG files are the same bytes,
    // PNG files the same pixels.
    if (plainFile.has_value() != splicedFile.has_value())
        std::abort();
    if (!plainFile)
        return 0;
    if (format == encode::OutputFormat::Png) {
        if (picture::readPng(*plainFile) != picture::readPng(*splicedFile))
            std::abort();
    } else if (*plainFile != *splicedFile) {
        std::abort();
    }
    return 0;
}

// fontconfig keeps its caches until exit, and Qt never frees them; not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
