// The encoders of every format that splices: BandStamper stamps the name onto
// the band, and the format's splice in picture/ makes the file from it.
#pragma once

#include "encode/BandStamper.h"
#include "encode/Encoder.h"

#include <memory>
#include <utility>

namespace pelvaro::encode {

template <class Template, class Worker> class SpliceEncoderWorker;

// Run-wide (…Setup, holding the format's …Template): made on the set-up thread, then only read;
// makeWorker() may be called from any thread.
template <class Template, class Worker> class SpliceEncoderSetup final : public EncoderSetup {
public:
    template <class... TemplateArguments>
    SpliceEncoderSetup(const picture::Bitmap& base, const stamp::TextFont& font,
                       TemplateArguments&&... arguments)
        : font_(font), template_(base, std::forward<TemplateArguments>(arguments)...) {}

    std::unique_ptr<EncoderWorker> makeWorker() override {
        return std::make_unique<SpliceEncoderWorker<Template, Worker>>(*this);
    }
    // The band and its text, and the splice's own buffers: the band's rows
    // once more as filtered rows, coefficients or deflated bytes, and the
    // band's part of the file.
    std::size_t workerBytes() const override {
        const picture::Bitmap& base = template_.base();
        return BandStamper::workBytes(base, font_) +
               2 * base.stride() * BandStamper::rowsFor(base, font_) + (std::size_t(1) << 20);
    }
    std::span<const std::uint8_t> templateBytes() const override {
        if constexpr (requires { template_.templateBytes(); })
            return template_.templateBytes();
        else
            return {};
    }
    const stamp::TextFont& font() const { return font_; }
    const Template& spliceTemplate() const { return template_; }

private:
    const stamp::TextFont font_;
    const Template template_;
};

// Per worker (…Worker): used by one thread at a time, file after file.
template <class Template, class Worker> class SpliceEncoderWorker final : public EncoderWorker {
public:
    explicit SpliceEncoderWorker(const SpliceEncoderSetup<Template, Worker>& setup)
        : band_(setup.spliceTemplate().base(), setup.font()), worker_(setup.spliceTemplate()) {}

    save::FilePieces encode(const QString& name) override {
        const picture::InkRect ink = band_.stamp(name);
        return worker_.splice(band_.band(), ink);
    }

private:
    BandStamper band_;
    Worker worker_;
};

} // namespace pelvaro::encode
