#include "formats/av_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "colour/y4m_rgb.h"
#include "colour/ycbcr.h"
#include "formats/failure.h"
#include "formats/frame_times.h"
#include "formats/picture_ends.h"
#include "formats/rotate.h"
#include "formats/size_limits.h"

namespace tessapint {

const char *const readable_formats =
    "PNG, JPEG, WebP, GIF, APNG, BMP, TIFF, AVIF and other still images; MP4, MOV, MKV, WebM, "
    "AVI, MPEG-TS, Ogg and Y4M videos";

namespace {

// Demuxers this tool may open: picture and video containers only. Playlists
// and references to other files or URLs (concat, HLS, image sequences named
// by pattern) are left out on purpose.
constexpr const char *allowed_demuxers =
    "mov,matroska,avi,flv,mpegts,mpeg,ogg,ivf,asf,nut,gif,apng,yuv4mpegpipe,h264,hevc,m4v,obu,"
    "mjpeg,jpeg_pipe,jpegls_pipe,jpegxl_pipe,png_pipe,webp_pipe,bmp_pipe,tiff_pipe,gif_pipe,"
    "qoi_pipe,pam_pipe,pbm_pipe,pgm_pipe,ppm_pipe,pgx_pipe,j2k_pipe,psd_pipe,sgi_pipe,"
    "sunrast_pipe,xbm_pipe,xpm_pipe,xwd_pipe,dds_pipe,exr_pipe,hdr_pipe,photocd_pipe,dpx_pipe";

std::string av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// What a decoder of ours met that made an error, told from libavcodec's
// threads: the codec context's opaque points here.
struct DecoderReports {
    // A frame size refused against max_pixels, as width << 32 | height.
    std::atomic<uint64_t> refused_size{0};
    std::atomic<bool> allocation_failed{false};
};

// What a decoder refused while the streams were probed on this thread (the
// probe's decoders run on the thread that asks, and are not ours to tag).
thread_local uint64_t refused_while_probing = 0;

// Frame buffers for a decoder, from pools of our own for the layouts that
// have planes only. FFmpeg's default pools zero each buffer they make, and
// the decoder then writes it whole; the rare damaged frame that leaves part
// of a buffer unwritten shows an older frame's pixels there, as it does from
// a reused buffer of FFmpeg's pools.
class FramePool {
public:
    FramePool() = default;
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;
    ~FramePool() { release(); }

    // As get_buffer2; `declined` for a frame to take from FFmpeg's own pools.
    static constexpr int declined = 1;
    int get(AVCodecContext *codec, AVFrame *frame)
    {
        const AVPixFmtDescriptor *desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        constexpr uint64_t not_planes =
            AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM;
        if ((codec->codec->capabilities & AV_CODEC_CAP_DR1) == 0 || desc == nullptr ||
            (desc->flags & not_planes) != 0 || frame->width <= 0 || frame->height <= 0)
            return declined;
        if (frame->format != format_ || frame->width != width_ || frame->height != height_) {
            const int result = remake(codec, frame);
            if (result < 0)
                return result;
        }
        for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
            frame->data[i] = nullptr;
            frame->linesize[i] = 0;
        }
        for (int i = 0; i < 4 && pools_[i] != nullptr; ++i) {
            frame->buf[i] = av_buffer_pool_get(pools_[i]);
            if (frame->buf[i] == nullptr) {
                av_frame_unref(frame);
                return AVERROR(ENOMEM);
            }
            frame->data[i] = frame->buf[i]->data;
            frame->linesize[i] = linesizes_[i];
        }
        frame->extended_data = frame->data;
        return 0;
    }

private:
    // The sizes avcodec_default_get_buffer2 gives: the picture padded as the
    // decoder asks, rows aligned for its vector code.
    int remake(AVCodecContext *codec, const AVFrame *frame)
    {
        release();
        const auto format = static_cast<AVPixelFormat>(frame->format);
        int width = frame->width, height = frame->height;
        int align[AV_NUM_DATA_POINTERS] = {};
        avcodec_align_dimensions2(codec, &width, &height, align);
        for (bool aligned = false; !aligned;) {
            const int result = av_image_fill_linesizes(linesizes_, format, width);
            if (result < 0)
                return result;
            aligned = true;
            for (int i = 0; i < 4; ++i)
                aligned = aligned && (align[i] == 0 || linesizes_[i] % align[i] == 0);
            width += width & ~(width - 1); // the lowest bit set, doubled each try
        }
        ptrdiff_t linesizes[4];
        for (int i = 0; i < 4; ++i)
            linesizes[i] = linesizes_[i];
        size_t sizes[4] = {};
        const int result = av_image_fill_plane_sizes(sizes, format, height, linesizes);
        if (result < 0)
            return result;
        // Room past the end for reads of a whole vector from the last row.
        const size_t padding = 16 + static_cast<size_t>(std::max(align[0], 1)) - 1;
        for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
            pools_[i] = av_buffer_pool_init(sizes[i] + padding, av_buffer_alloc);
            if (pools_[i] == nullptr)
                return AVERROR(ENOMEM);
        }
        format_ = frame->format;
        width_ = frame->width;
        height_ = frame->height;
        return 0;
    }

    // Buffers still held stay valid: a pool is freed with its last buffer.
    void release()
    {
        for (AVBufferPool *&pool : pools_)
            av_buffer_pool_uninit(&pool);
        format_ = -1;
    }

    AVBufferPool *pools_[4] = {};
    int linesizes_[4] = {};
    int format_ = -1, width_ = 0, height_ = 0;
};

// What a decoder of ours reaches through its codec context's opaque.
struct DecoderSide {
    DecoderReports reports;
    FramePool pool;
};

DecoderReports *reports_of(void *codec_context)
{
    if (codec_context == nullptr)
        return nullptr;
    const AVClass *kind = *static_cast<const AVClass *const *>(codec_context);
    if (kind == nullptr || std::string_view(kind->class_name) != "AVCodecContext")
        return nullptr;
    auto *side = static_cast<DecoderSide *>(static_cast<AVCodecContext *>(codec_context)->opaque);
    return side != nullptr ? &side->reports : nullptr;
}

// libav* report to stderr by default; this tool's messages are its own
// lines. The one report kept is the size of a frame refused over
// max_pixels, so that the refusal can say it.
void on_libav_log(void *context, int, const char *format, va_list arguments)
{
    constexpr std::string_view refused = "Picture size %ux%u";
    if (context == nullptr || std::string_view(format).substr(0, refused.size()) != refused)
        return;
    va_list copy;
    va_copy(copy, arguments);
    const unsigned width = va_arg(copy, unsigned);
    const unsigned height = va_arg(copy, unsigned);
    va_end(copy);
    const uint64_t size = uint64_t{width} << 32 | height;
    // The report comes from a helper whose parent is the codec context.
    const AVClass *helper = *static_cast<const AVClass *const *>(context);
    void *parent = nullptr;
    if (helper != nullptr && helper->parent_log_context_offset != 0)
        parent = *reinterpret_cast<void **>(static_cast<uint8_t *>(context) +
                                            helper->parent_log_context_offset);
    if (DecoderReports *ours = reports_of(parent))
        ours->refused_size = size;
    else
        refused_while_probing = size;
}

void silence_libav()
{
    static const bool silenced = [] {
        av_log_set_callback(on_libav_log);
        return true;
    }();
    (void)silenced;
}

// The matrix a stream is tagged with; nullopt where untagged, or tagged with
// one FFmpeg's scaler does not know either (it takes those as BT.601).
std::optional<Matrix> matrix_tag(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return Matrix::bt601;
    case AVCOL_SPC_BT709: return Matrix::bt709;
    case AVCOL_SPC_FCC: return Matrix::fcc;
    case AVCOL_SPC_SMPTE240M: return Matrix::smpte240m;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return Matrix::bt2020;
    default: return std::nullopt;
    }
}

int scaler_matrix(Matrix matrix)
{
    switch (matrix) {
    case Matrix::bt709: return SWS_CS_ITU709;
    case Matrix::bt2020: return SWS_CS_BT2020;
    case Matrix::fcc: return SWS_CS_FCC;
    case Matrix::smpte240m: return SWS_CS_SMPTE240M;
    case Matrix::bt601: break;
    }
    return SWS_CS_ITU601;
}

// The JPEG variants of the Y'CbCr layouts are the plain ones at full range.
AVPixelFormat without_jpeg_range(AVPixelFormat format, bool &full_range)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: full_range = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: full_range = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: full_range = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: full_range = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: full_range = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

// What a frame's samples are: its layout (the JPEG variants as the plain
// ones), and their matrix and range from its tags.
struct FrameColour {
    AVPixelFormat layout = AV_PIX_FMT_NONE;
    const AVPixFmtDescriptor *desc = nullptr;
    bool ycbcr = false;
    SampleMeaning meaning;
    bool range_tagged = false;
};

FrameColour colour_of(const AVFrame *frame)
{
    std::optional<bool> range_tag;
    if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
        range_tag = frame->color_range == AVCOL_RANGE_JPEG;
    bool jpeg_range = false;
    FrameColour colour;
    colour.layout = without_jpeg_range(static_cast<AVPixelFormat>(frame->format), jpeg_range);
    if (jpeg_range)
        range_tag = true;
    colour.desc = av_pix_fmt_desc_get(colour.layout);
    colour.ycbcr = colour.desc != nullptr && (colour.desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 &&
                   colour.desc->nb_components > 2;
    colour.meaning = meaning_from_tags(matrix_tag(frame->colorspace), range_tag, colour.ycbcr);
    colour.range_tagged = range_tag.has_value();
    return colour;
}

// The chroma layout of the 8-bit Y'CbCr that the tool's own tables convert.
std::optional<Chroma> table_chroma(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P: return Chroma::c420;
    case AV_PIX_FMT_YUV422P: return Chroma::c422;
    case AV_PIX_FMT_YUV444P: return Chroma::c444;
    default: return std::nullopt;
    }
}

bool format_has_alpha(int format)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return desc != nullptr && (desc->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL)) != 0;
}

// Clockwise degrees, a multiple of 90, of a display matrix (which holds the
// counter-clockwise angle).
int clockwise_rotation(const uint8_t *matrix)
{
    if (matrix == nullptr)
        return 0;
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (std::isnan(angle))
        return 0;
    const long quarter = std::lround(angle / 90);
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// Rotates packed pixels of `bytes` bytes each clockwise by `degrees`.
void rotate_in_place(Bytes &pixels, int width, int height, int bytes, int degrees)
{
    if (degrees == 0 || pixels.empty())
        return;
    Bytes turned(pixels.size());
    rotate_pixels(pixels.data(), width, height, bytes, degrees, turned.data());
    pixels.swap(turned);
}

// A scaler and its buffer, one per thread that converts frames.
struct Scaler {
    SwsContext *sws = nullptr;
    // What sws was made for: source layout, sizes, target layout, flags,
    // matrix and range.
    std::array<int, 9> made_for{};
    Bytes converted; // written whole by each frame
    ~Scaler() { sws_freeContext(sws); }
};

} // namespace

struct DecodedFrame {
    AVFrame *frame = nullptr;
    ~DecodedFrame() { av_frame_free(&frame); }
};

struct AvInput::State {
    DecoderSide decoder_side;
    DecoderReports &reports = decoder_side.reports;
    // Bytes read from a pipe since the last frame came out.
    long long bytes_since_frame = 0;
    bool over_picture_bytes = false;
    int64_t last_packet_end = -1; // of the video stream's packets
    long long packets_sent = 0;
    int64_t bytes_piped = 0; // all read from a pipe

    // Where the bytes come from: a file (after `prefix`), or memory.
    std::FILE *file = nullptr;
    std::vector<uint8_t> prefix;
    size_t prefix_used = 0;
    bool seekable = false;
    std::span<const uint8_t> memory;
    bool from_memory = false;
    int64_t memory_position = 0;
    std::string name;
    int threads = 1;

    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVStream *stream = nullptr;
    std::deque<AVFrame *> decoded; // ahead of what read() returned
    bool draining = false;
    bool ended = false;


    bool animated = false;
    bool alpha = false;
    std::optional<StreamColour> colour; // of the first frame
    int rotation = 0;
    int width = 0, height = 0;               // displayed, before scaling
    int output_width = 0, output_height = 0; // displayed, after scaling
    std::optional<FrameTimes> frame_times;

    ~State()
    {
        for (AVFrame *frame : decoded)
            av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format != nullptr)
            avformat_close_input(&format);
        else
            avformat_free_context(format);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Fails with `what`, unless the error that led here has a cause of its
    // own: memory refused, a frame over the size limit, a pipe over the
    // bytes of one picture.
    [[noreturn]] void fail(const std::string &what,
                           FailureKind kind = FailureKind::input_corrupt) const
    {
        if (reports.allocation_failed)
            throw out_of_memory();
        if (over_picture_bytes)
            throw tessapint::over_picture_bytes();
        if (const uint64_t size = reports.refused_size)
            check_dimensions(static_cast<long long>(size >> 32),
                             static_cast<long long>(size & 0xFFFFFFFF), "picture");
        throw Failure(kind, what);
    }

    Failure over_picture_bytes_failure() const { return tessapint::over_picture_bytes(); }

    // A libav* error code, which may be memory refused.
    [[noreturn]] void fail(const std::string &what, int code) const
    {
        if (code == AVERROR(ENOMEM))
            throw out_of_memory();
        fail(what + " (" + av_error_text(code) + ")");
    }

    static int get_buffer(AVCodecContext *codec, AVFrame *frame, int flags)
    {
        auto *side = static_cast<DecoderSide *>(codec->opaque);
        int result = side->pool.get(codec, frame);
        if (result == FramePool::declined)
            result = avcodec_default_get_buffer2(codec, frame, flags);
        if (result == AVERROR(ENOMEM))
            side->reports.allocation_failed = true;
        return result;
    }

    static int read_bytes(void *opaque, uint8_t *buffer, int size)
    {
        auto *state = static_cast<State *>(opaque);
        const size_t wanted = static_cast<size_t>(size);
        if (state->from_memory) {
            const size_t left = state->memory.size() - static_cast<size_t>(state->memory_position);
            const size_t given = std::min(wanted, left);
            if (given == 0)
                return AVERROR_EOF;
            std::memcpy(buffer, state->memory.data() + state->memory_position, given);
            state->memory_position += static_cast<int64_t>(given);
            return static_cast<int>(given);
        }
        size_t given = 0;
        if (state->prefix_used < state->prefix.size()) {
            given = std::min(wanted, state->prefix.size() - state->prefix_used);
            std::memcpy(buffer, state->prefix.data() + state->prefix_used, given);
            state->prefix_used += given;
        }
        given += std::fread(buffer + given, 1, wanted - given, state->file);
        if (given == 0)
            return std::ferror(state->file) ? AVERROR(EIO) : AVERROR_EOF;
        // A regular file ends; a pipe may not.
        if (!state->seekable) {
            state->bytes_piped += static_cast<int64_t>(given);
            state->bytes_since_frame += static_cast<long long>(given);
            if (state->bytes_since_frame > max_picture_bytes) {
                state->over_picture_bytes = true;
                return AVERROR(EFBIG);
            }
        }
        return static_cast<int>(given);
    }

    static int64_t seek_bytes(void *opaque, int64_t offset, int whence)
    {
        auto *state = static_cast<State *>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (state->from_memory) {
            const auto size = static_cast<int64_t>(state->memory.size());
            if (whence == AVSEEK_SIZE)
                return size;
            int64_t to = offset;
            if (whence == SEEK_CUR)
                to += state->memory_position;
            else if (whence == SEEK_END)
                to += size;
            if (to < 0 || to > size)
                return AVERROR(EINVAL);
            return state->memory_position = to;
        }
        if (whence == AVSEEK_SIZE) {
            struct stat st;
            return ::fstat(fileno(state->file), &st) == 0 ? st.st_size : -1;
        }
        if (fseeko(state->file, offset, whence) != 0)
            return AVERROR(errno);
        return ftello(state->file);
    }

    // Decodes one more frame into `decoded`; false at the end of the stream.
    bool decode_one()
    {
        while (!ended) {
            AVFrame *frame = av_frame_alloc();
            if (frame == nullptr)
                throw out_of_memory();
            int result = avcodec_receive_frame(codec, frame);
            if (result == 0) {
                bytes_since_frame = 0;
                check_dimensions(frame->width, frame->height, "picture");
                decoded.push_back(frame);
                return true;
            }
            av_frame_free(&frame);
            if (result == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (result != AVERROR(EAGAIN))
                fail("corrupt picture data", result);
            result = av_read_frame(format, packet);
            if (result == AVERROR_EOF) {
                check_last_frame_whole();
                draining = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // A reader may also stop at the end with an error of its own.
            if (result < 0 && avio_feof(format->pb))
                check_indexed_frames_read();
            if (result < 0)
                fail("cannot read the stream (" + av_error_text(result) + ")" +
                     (seekable ? ""
                               : ": an MP4 or MOV whose index is at its end cannot be read "
                                 "from a pipe; give the file's name"));
            if (packet->stream_index == stream->index) {
                check_packet_whole();
                ++packets_sent;
                if (packet->pos >= 0)
                    last_packet_end = packet->pos + packet->size;
                result = avcodec_send_packet(codec, packet);
            }
            av_packet_unref(packet);
            if (result < 0 && result != AVERROR(EAGAIN))
                fail("corrupt picture data", result);
        }
        return false;
    }

    // JPEG and GIF decoders take a picture cut short as it is.
    void check_packet_whole() const
    {
        const std::span<const uint8_t> bytes(packet->data, static_cast<size_t>(packet->size));
        const std::string demuxer = format->iformat->name;
        if (codec->codec_id == AV_CODEC_ID_MJPEG && demuxer == "jpeg_pipe" &&
            !jpeg_reaches_its_end(bytes))
            fail("truncated JPEG: the picture data ends before the end-of-image marker");
        if (codec->codec_id == AV_CODEC_ID_GIF && !gif_blocks_complete(bytes))
            fail("truncated GIF: frame " + std::to_string(packets_sent + 1) +
                 " ends inside its data");
    }

    // FFmpeg's Y4M and GIF readers drop a last frame cut short without a
    // word, having read it: at the end, nothing but a GIF's one-byte trailer
    // may have been read past the last frame.
    void check_last_frame_whole() const
    {
        check_indexed_frames_read();
        const std::string demuxer = format->iformat->name;
        if (last_packet_end < 0 || (demuxer != "yuv4mpegpipe" && demuxer != "gif"))
            return;
        const bool gif = demuxer == "gif";
        if (avio_tell(format->pb) > last_packet_end + (gif ? 1 : 0))
            fail(gif ? "truncated GIF: frame " + std::to_string(packets_sent + 1) +
                           " ends inside its data"
                     : "Y4M frame " + std::to_string(packets_sent + 1) + " is truncated");
    }

    // A video whose index comes first (an MP4 made for streaming, Matroska
    // with its cues first), cut short, ends early as if whole: FFmpeg's MP4
    // reader only logs "partial file". Every frame the index lists must lie
    // within the bytes there were.
    void check_indexed_frames_read() const
    {
        const int listed = avformat_index_get_entries_count(stream);
        if (listed <= 0)
            return;
        // A pipe has ended here; what came through it is all there was.
        const int64_t end = seekable ? avio_size(format->pb) : bytes_piped;
        if (end < 0)
            return;
        int missing = 0;
        for (int i = 0; i < listed; ++i) {
            const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
            if (entry != nullptr && entry->pos + entry->size > end)
                ++missing;
        }
        if (missing > 0)
            fail("truncated video: " + std::to_string(missing) + " of the " +
                 std::to_string(listed) + " frames its index lists lie past its end");
    }

    AVRational nominal_rate() const
    {
        return stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0
                   ? stream->avg_frame_rate
                   : stream->r_frame_rate;
    }

    // The frames' times, in the stream's time base, made on the first
    // frame read.
    FrameTimes &times()
    {
        if (!frame_times) {
            const AVRational rate = nominal_rate();
            std::optional<Ratio> nominal;
            if (rate.num > 0 && rate.den > 0)
                nominal = Ratio{rate.num, rate.den};
            frame_times.emplace(Ratio{stream->time_base.num, stream->time_base.den}, nominal);
        }
        return *frame_times;
    }

    void convert(const AVFrame *frame, Image &image) const
    {
        const FrameColour colour = colour_of(frame);
        if (colour.desc == nullptr)
            fail("unknown pixel layout");
        const AVPixelFormat source = colour.layout;
        const SampleMeaning meaning = colour.meaning;

        const bool sideways = rotation == 90 || rotation == 270;
        const int width_out = sideways ? output_height : output_width;
        const int height_out = sideways ? output_width : output_height;
        const bool scaled = width_out != frame->width || height_out != frame->height;
        const std::optional<Chroma> chroma = table_chroma(source);
        if (!scaled && !alpha && chroma)
            convert_by_tables(frame, {frame->width, frame->height, *chroma, meaning.full_range,
                                      meaning.matrix},
                              image);
        else
            convert_by_scaler(frame, source, meaning, width_out, height_out, image);
        rotate_in_place(image.rgb, width_out, height_out, 3, rotation);
        rotate_in_place(image.alpha, width_out, height_out, 1, rotation);
        image.width = output_width;
        image.height = output_height;
    }

    // As the Y4M reader's frames: the same tables, so that a BT.601 frame
    // gives the same bytes whichever reads it.
    static void convert_by_tables(const AVFrame *frame, const YcbcrLayout &layout, Image &image)
    {
        const size_t width = static_cast<size_t>(layout.width);
        image.has_alpha = false;
        image.rgb.resize(width * static_cast<size_t>(layout.height) * 3);
        image.alpha.clear();
        const int y_shift = layout.chroma == Chroma::c420 ? 1 : 0;
        const auto row_of = [frame](int plane, int y) {
            return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
        };
        for (int y = 0; y < layout.height; ++y)
            ycbcr_row_to_rgb(layout,
                             {row_of(0, y), row_of(1, y >> y_shift), row_of(2, y >> y_shift)},
                             width, image.rgb.data() + static_cast<size_t>(y) * width * 3);
    }

    // Scaled frames, and every other layout (more than 8 bits, grey,
    // palette, RGB, alpha): libswscale, with the stream's matrix and range.
    void convert_by_scaler(const AVFrame *frame, AVPixelFormat source, SampleMeaning meaning,
                           int width_out, int height_out, Image &image) const
    {
        thread_local Scaler scaler;
        SwsContext *&sws = scaler.sws;
        Bytes &converted = scaler.converted;
        const bool scaled = width_out != frame->width || height_out != frame->height;
        const int flags = (scaled ? SWS_LANCZOS : SWS_BICUBIC) | SWS_ACCURATE_RND |
                          SWS_FULL_CHR_H_INT;
        const AVPixelFormat target = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
        const int matrix = scaler_matrix(meaning.matrix);
        const std::array<int, 9> wanted = {source,    frame->width, frame->height,
                                           target,    width_out,    height_out,
                                           flags,     matrix,       meaning.full_range ? 1 : 0};
        if (sws == nullptr || wanted != scaler.made_for) {
            sws_freeContext(sws);
            sws = sws_getContext(frame->width, frame->height, source, width_out, height_out,
                                 target, flags, nullptr, nullptr, nullptr);
            if (sws == nullptr)
                fail(std::string("cannot convert pixels of layout ") +
                     av_get_pix_fmt_name(source));
            sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), meaning.full_range ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                     1 << 16);
            scaler.made_for = wanted;
        }

        const int bytes = alpha ? 4 : 3;
        const size_t row = static_cast<size_t>(width_out) * bytes;
        const size_t stride = (row + 63) & ~size_t{63};
        converted.resize(stride * static_cast<size_t>(height_out) + 64);
        uint8_t *planes[4] = {converted.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(stride), 0, 0, 0};
        if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) !=
            height_out)
            fail("cannot convert a frame to RGB");

        const size_t pixels = static_cast<size_t>(width_out) * static_cast<size_t>(height_out);
        image.has_alpha = alpha;
        image.rgb.resize(pixels * 3);
        image.alpha.resize(alpha ? pixels : 0);
        for (int y = 0; y < height_out; ++y) {
            const uint8_t *from = &converted[static_cast<size_t>(y) * stride];
            uint8_t *rgb = &image.rgb[static_cast<size_t>(y) * width_out * 3];
            if (!alpha) {
                std::memcpy(rgb, from, row);
                continue;
            }
            uint8_t *a = &image.alpha[static_cast<size_t>(y) * width_out];
            for (int x = 0; x < width_out; ++x) {
                rgb[3 * x] = from[4 * x];
                rgb[3 * x + 1] = from[4 * x + 1];
                rgb[3 * x + 2] = from[4 * x + 2];
                a[x] = from[4 * x + 3];
            }
        }
    }
};

AvInput::AvInput(std::FILE *file, std::vector<uint8_t> prefix, bool seekable, std::string name,
                 int decoder_threads)
    : state_(std::make_unique<State>())
{
    state_->file = file;
    state_->seekable = seekable;
    state_->name = std::move(name);
    state_->threads = decoder_threads;
    // A regular file is read again from its start; only a pipe needs the
    // bytes already taken from it.
    if (seekable && fseeko(file, 0, SEEK_SET) == 0)
        prefix.clear();
    state_->prefix = std::move(prefix);
    open();
}

AvInput::AvInput(std::span<const uint8_t> bytes, std::string name)
    : state_(std::make_unique<State>())
{
    state_->memory = bytes;
    state_->from_memory = true;
    state_->seekable = true;
    state_->name = std::move(name);
    open();
}

AvInput::~AvInput() = default;

void AvInput::open()
{
    silence_libav();
    State &s = *state_;
    s.format = avformat_alloc_context();
    constexpr int buffer_size = 1 << 16;
    auto *buffer = static_cast<uint8_t *>(av_malloc(buffer_size));
    if (s.format == nullptr || buffer == nullptr) {
        av_free(buffer);
        throw out_of_memory();
    }
    s.io = avio_alloc_context(buffer, buffer_size, 0, &s, State::read_bytes, nullptr,
                              s.seekable ? State::seek_bytes : nullptr);
    if (s.io == nullptr) {
        av_free(buffer);
        throw out_of_memory();
    }
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->format_whitelist = av_strdup(allowed_demuxers);
    s.format->protocol_whitelist = av_strdup("none"); // no other file or URL is opened
    // The format is told from the content alone: no name goes in.
    const AVInputFormat *demuxer = nullptr;
    if (av_probe_input_buffer2(s.io, &demuxer, "", nullptr, 0, 0) < 0 || demuxer == nullptr ||
        av_match_list(demuxer->name, allowed_demuxers, ',') <= 0)
        s.fail(std::string("not a picture or video this tool reads (it reads ") + readable_formats +
                   ")",
               FailureKind::input_unknown);
    int result = avformat_open_input(&s.format, "", demuxer, nullptr);
    if (result < 0) {
        // avformat_open_input frees the context on failure.
        s.format = nullptr;
        s.fail(std::string("damaged or truncated ") + demuxer->long_name + " file (" +
               av_error_text(result) + ")");
    }
    // Probing decodes a frame of each stream: its decoders get the same
    // size limit as the tool's own, so a huge frame is refused before it is
    // allocated.
    std::vector<AVDictionary *> probe_options(s.format->nb_streams, nullptr);
    for (AVDictionary *&options : probe_options)
        av_dict_set_int(&options, "max_pixels", max_pixels, 0);
    refused_while_probing = 0;
    result = avformat_find_stream_info(s.format, probe_options.data());
    for (AVDictionary *&options : probe_options)
        av_dict_free(&options);
    if (result < 0)
        s.fail("cannot read the streams", result);
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr)
        s.fail(index == AVERROR_DECODER_NOT_FOUND
                   ? "no decoder for its pictures"
                   : std::string("holds no picture or video (this tool reads ") +
                         readable_formats + ")");
    s.stream = s.format->streams[index];
    const AVCodecParameters *parameters = s.stream->codecpar;
    if (parameters->width > 0 || parameters->height > 0)
        check_dimensions(parameters->width, parameters->height, "picture");
    else if (refused_while_probing != 0)
        check_dimensions(static_cast<long long>(refused_while_probing >> 32),
                         static_cast<long long>(refused_while_probing & 0xFFFFFFFF),
                         "picture");

    s.codec = avcodec_alloc_context3(decoder);
    s.packet = av_packet_alloc();
    if (s.codec == nullptr || s.packet == nullptr)
        throw out_of_memory();
    if (avcodec_parameters_to_context(s.codec, parameters) < 0)
        s.fail("cannot set up the decoder");
    s.codec->pkt_timebase = s.stream->time_base;
    s.codec->thread_count = std::max(1, s.threads);
    s.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    s.codec->max_pixels = max_pixels;
    s.codec->opaque = &s.decoder_side;
    s.codec->get_buffer2 = State::get_buffer;
    // A damaged picture is an error, as with the tool's own readers, rather
    // than one patched up by the decoder. Only for these decoders: others
    // (TIFF) also refuse harmless unknown tags, and video decoders hide a
    // damaged frame as players do.
    const std::string codec_name = decoder->name;
    if (codec_name == "mjpeg" || codec_name == "png" || codec_name == "apng" ||
        codec_name == "webp" || codec_name == "gif" || codec_name == "bmp")
        s.codec->err_recognition |= AV_EF_EXPLODE;
    result = avcodec_open2(s.codec, decoder, nullptr);
    if (result < 0)
        s.fail("cannot open the " + std::string(decoder->name) + " decoder", result);

    // Two frames tell a video or an animation from a still picture.
    if (!s.decode_one())
        s.fail(std::string(s.format->iformat->name) == "webp_pipe"
                   ? "holds no picture this FFmpeg decodes (an animated WebP? anim_dump, in "
                     "Debian's webp package, writes its frames as PNG)"
                   : "holds no picture");
    s.animated = s.decode_one();

    const AVFrame *first = s.decoded.front();
    s.alpha = format_has_alpha(first->format);
    const FrameColour colour = colour_of(first);
    if (colour.ycbcr)
        s.colour = StreamColour{colour.meaning, colour.range_tagged};
    const AVFrameSideData *side = av_frame_get_side_data(first, AV_FRAME_DATA_DISPLAYMATRIX);
    if (side != nullptr && side->size >= 9 * 4) {
        s.rotation = clockwise_rotation(side->data);
    } else {
#if LIBAVFORMAT_VERSION_MAJOR < 61
        size_t size = 0;
        const uint8_t *matrix = av_stream_get_side_data(s.stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        s.rotation = size >= 9 * 4 ? clockwise_rotation(matrix) : 0;
#else
        const AVPacketSideData *data =
            av_packet_side_data_get(parameters->coded_side_data, parameters->nb_coded_side_data,
                                    AV_PKT_DATA_DISPLAYMATRIX);
        s.rotation = data != nullptr && data->size >= 9 * 4 ? clockwise_rotation(data->data) : 0;
#endif
    }
    const bool sideways = s.rotation == 90 || s.rotation == 270;
    s.width = sideways ? first->height : first->width;
    s.height = sideways ? first->width : first->height;
    s.output_width = s.width;
    s.output_height = s.height;
}

bool AvInput::animated() const { return state_->animated; }
int AvInput::width() const { return state_->width; }
int AvInput::height() const { return state_->height; }
int AvInput::rotation() const { return state_->rotation; }

std::optional<StreamColour> AvInput::colour() const
{
    return state_->colour;
}

std::pair<int, int> AvInput::frame_rate() const
{
    const AVRational rate = state_->nominal_rate();
    if (rate.num > 0 && rate.den > 0)
        return {rate.num, rate.den};
    return {0, 1};
}

long long AvInput::frame_count() const
{
    return state_->stream->nb_frames > 0 ? state_->stream->nb_frames : -1;
}

int AvInput::output_width() const { return state_->output_width; }
int AvInput::output_height() const { return state_->output_height; }

void AvInput::set_output_size(int width, int height)
{
    check_dimensions(width, height, "scaled picture");
    state_->output_width = width;
    state_->output_height = height;
}

std::shared_ptr<const DecodedFrame> AvInput::next(FrameTime &time)
{
    State &s = *state_;
    if (s.decoded.empty())
        return nullptr;
    auto next = std::make_shared<DecodedFrame>();
    next->frame = s.decoded.front();
    s.decoded.pop_front();
    if (s.decoded.empty())
        s.decode_one();
    const auto pts_of = [](const AVFrame *frame) -> std::optional<long long> {
        if (frame->best_effort_timestamp == AV_NOPTS_VALUE)
            return std::nullopt;
        return frame->best_effort_timestamp;
    };
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    const int64_t duration = next->frame->duration;
#else
    const int64_t duration = next->frame->pkt_duration;
#endif
    time = s.times().next(pts_of(next->frame), duration,
                          s.decoded.empty() ? std::nullopt : pts_of(s.decoded.front()));
    return next;
}

void AvInput::convert(const DecodedFrame &decoded, Image &frame) const
{
    state_->convert(decoded.frame, frame);
}

bool AvInput::read(Image &frame, FrameTime &time)
{
    const std::shared_ptr<const DecodedFrame> decoded = next(time);
    if (!decoded)
        return false;
    convert(*decoded, frame);
    return true;
}

void scale_image(Image &image, int width, int height)
{
    check_dimensions(width, height, "scaled picture");
    silence_libav();
    const int bytes = image.has_alpha ? 4 : 3;
    const AVPixelFormat layout = image.has_alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    const size_t pixels_in = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    std::vector<uint8_t> packed(pixels_in * bytes);
    for (size_t i = 0; i < pixels_in; ++i) {
        std::memcpy(&packed[i * bytes], &image.rgb[i * 3], 3);
        if (image.has_alpha)
            packed[i * 4 + 3] = image.alpha[i];
    }
    SwsContext *context =
        sws_getContext(image.width, image.height, layout, width, height, layout,
                       SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (context == nullptr)
        throw Failure(FailureKind::internal, "cannot scale the picture to " +
                                                 std::to_string(width) + "x" +
                                                 std::to_string(height));
    const size_t pixels_out = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> scaled(pixels_out * bytes);
    const uint8_t *source[4] = {packed.data(), nullptr, nullptr, nullptr};
    const int source_stride[4] = {image.width * bytes, 0, 0, 0};
    uint8_t *target[4] = {scaled.data(), nullptr, nullptr, nullptr};
    const int target_stride[4] = {width * bytes, 0, 0, 0};
    sws_scale(context, source, source_stride, 0, image.height, target, target_stride);
    sws_freeContext(context);
    image.width = width;
    image.height = height;
    image.rgb.resize(pixels_out * 3);
    image.alpha.resize(image.has_alpha ? pixels_out : 0);
    for (size_t i = 0; i < pixels_out; ++i) {
        std::memcpy(&image.rgb[i * 3], &scaled[i * bytes], 3);
        if (image.has_alpha)
            image.alpha[i] = scaled[i * 4 + 3];
    }
}

} // namespace tessapint
