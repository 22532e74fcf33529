#include "formats/recode.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <vector>

#include "formats/first_failure.h"
#include "formats/helper_thread.h"
#include "formats/image.h"
#include "formats/palette.h"
#include "formats/png_read.h"
#include "formats/png_write.h"

namespace tessapint {
namespace {

// The stages of recode, each following the one before row by row:
// decoding (one row at a time), the caller's work on the rows
// with the palette indices of each worked row written into the raw PNG
// rows, and the deflate bands, each compressed once its rows are indexed.
// Decoding and the work are serial by nature (the inflate stream and the
// serpentine diffusion both carry state from row to row), so each has a
// thread; the bands take whatever threads are left, and the threads that
// finish a serial stage join them.
class RecodePipeline {
public:
    RecodePipeline(RowSource &source, const RowWork &work, const PngCompression &compression)
        : source_(source), work_(work), compression_(compression),
          width_(source.width()), height_(source.height()),
          row_bytes_(1 + static_cast<size_t>(width_)),
          plan_(plan_bands(static_cast<size_t>(height_), row_bytes_, compression))
    {
        image_.width = width_;
        image_.height = height_;
        image_.rgb.resize(static_cast<size_t>(width_) * 3 * static_cast<size_t>(height_));
        raw_.resize(row_bytes_ * static_cast<size_t>(height_));
        stream_ = start_banded_stream(compression, plan_.bands);
    }

    void run(const PngSink &sink)
    {
        const int threads = std::max(1, compression_.threads);
        {
            std::vector<HelperThread> helpers;
            bool work_inline = threads == 1;
            if (!work_inline) {
                try {
                    helpers.emplace_back([this] { guarded([this] { work_as_decoded(); compress_bands(); }); });
                } catch (const std::system_error &) {
                    work_inline = true;
                }
            }
            const int band_helpers = std::min(threads - 2, static_cast<int>(plan_.bands));
            for (int i = 0; i < band_helpers; ++i) {
                try {
                    helpers.emplace_back([this] { guarded([this] { compress_bands(); }); });
                } catch (const std::system_error &) {
                    break;
                }
            }
            guarded([&] {
                decode(work_inline);
                compress_bands();
            });
        }
        failure_.rethrow();
        if (index_overflow_ || !depth_settled_) {
            // Too many colours for a palette, or few enough for fewer bits an
            // index: the writer's own choice, from the worked picture.
            encode_png(image_, compression_, true, sink);
            return;
        }
        put_adler(stream_, raw_);
        write_palette_png(sink, width_, height_, 8, indexer_.palette(), stream_);
    }

private:
    static constexpr int rows_a_wake = 16;

    // Runs a stage; a failure stops every stage, waking all that wait.
    template <class Stage>
    void guarded(Stage &&stage)
    {
        try {
            stage();
        } catch (...) {
            failure_.keep();
            stop_ = true;
            decoded_ = -1;
            decoded_.notify_all();
            worked_ = -1;
            worked_.notify_all();
        }
    }

    void decode(bool work_inline)
    {
        const size_t row_size = static_cast<size_t>(width_) * 3;
        for (int y = 0; y < height_; ++y) {
            source_.read_row(&image_.rgb[static_cast<size_t>(y) * row_size]);
            if (stop_)
                return;
            if (work_inline) {
                work_rows(y + 1);
            } else {
                // The worker is woken every few rows, not for each: a wake-up
                // costs more than the row it would bring.
                decoded_ = y + 1;
                if ((y + 1) % rows_a_wake == 0 || y + 1 == height_)
                    decoded_.notify_all();
            }
        }
        source_.finish();
    }

    void work_as_decoded()
    {
        while (worked_rows_ < height_) {
            const int decoded = decoded_;
            if (stop_)
                return;
            work_rows(decoded);
            if (worked_rows_ < height_)
                decoded_.wait(decoded);
        }
    }

    // Works and indexes the rows whose every row below in reach is decoded.
    void work_rows(int decoded)
    {
        const int end = decoded == height_ ? height_ : decoded - work_.rows_below;
        if (end <= worked_rows_)
            return;
        work_.run(image_.rgb.data(), width_, height_, worked_rows_, end);
        const auto first = static_cast<size_t>(worked_rows_);
        const auto rows = static_cast<size_t>(end - worked_rows_);
        const bool was_settled = depth_settled_;
        if (!index_overflow_) {
            uint8_t *raw = &raw_[first * row_bytes_];
            for (size_t y = 0; y < rows; ++y)
                raw[y * row_bytes_] = 0; // filter type None
            if (!indexer_.add_rows(&image_.rgb[first * static_cast<size_t>(width_) * 3], nullptr,
                                   static_cast<size_t>(width_), rows, raw + 1, row_bytes_))
                index_overflow_ = true;
            else if (indexer_.size() > 16)
                depth_settled_ = true; // 8 bits an index from here on
        }
        // The band stages wait for whole bands: woken only when one is ready.
        const bool band_ready = end == height_ || depth_settled_ != was_settled ||
                                first / plan_.rows_per_band != static_cast<size_t>(end) / plan_.rows_per_band;
        worked_rows_ = end;
        worked_ = end;
        if (band_ready)
            worked_.notify_all();
    }

    void compress_bands()
    {
        for (size_t band; (band = next_band_++) < plan_.bands;) {
            const auto end = static_cast<int>(plan_.end_row(band, static_cast<size_t>(height_)));
            for (;;) {
                const int worked = worked_;
                if (stop_)
                    return;
                if (worked >= end && (depth_settled_ || worked == height_))
                    break;
                worked_.wait(worked);
            }
            if (!depth_settled_ || index_overflow_)
                return; // run() writes the picture some other way
            const size_t first = plan_.first_row(band);
            compress_band(compression_.level,
                          std::span<const uint8_t>(raw_).subspan(first * row_bytes_,
                                                                 (static_cast<size_t>(end) - first) * row_bytes_),
                          band + 1 == plan_.bands, stream_.bands[band]);
        }
    }

    RowSource &source_;
    const RowWork &work_;
    const PngCompression &compression_;
    const int width_, height_;
    const size_t row_bytes_;
    const BandPlan plan_;
    Image image_;
    Bytes raw_;
    BandedStream stream_;
    PaletteIndexer indexer_;
    int worked_rows_ = 0; // the work stage's own count
    std::atomic<int> decoded_{0}, worked_{0};
    std::atomic<bool> depth_settled_{false}, index_overflow_{false}, stop_{false};
    std::atomic<size_t> next_band_{0};
    FirstFailure failure_;
};

} // namespace

void recode(RowSource &source, const RowWork &work, const PngCompression &compression,
            const PngSink &sink)
{
    RecodePipeline(source, work, compression).run(sink);
}

bool recode_png(std::span<const uint8_t> file, const RowWork &work,
                const PngCompression &compression, const PngSink &sink)
{
    const std::unique_ptr<RowSource> rows = png_rows(file);
    if (!rows)
        return false;
    recode(*rows, work, compression, sink);
    return true;
}

} // namespace tessapint
