// The progress line of a video on a terminal.
#pragma once

#include <chrono>
#include <cstdio>

namespace tessapint {

class Progress {
public:
    Progress(bool shown, long long total) : shown_(shown), total_(total) {}
    void frame_done()
    {
        ++frames_;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most once per 200 ms; calls in between only raise the count.
        if (shown_ && now - last_shown_ > std::chrono::milliseconds(200)) {
            last_shown_ = now;
            show();
        }
    }
    void finish()
    {
        // A last redraw shows the final count. Nothing is printed when hidden or when no frame was
        // done.
        if (shown_ && frames_ > 0) {
            show();
            end_line();
        }
    }
    // A failure's message starts on a line of its own.
    ~Progress() { end_line(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

private:
    void end_line()
    {
        if (line_open_)
            std::fputc('\n', stderr);
        line_open_ = false;
    }
    void show()
    {
        // Marked open first, so that finish or the destructor ends the line this draw leaves
        // without a newline.
        line_open_ = true;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // Frames divided by time since construction: 120 frames in 4.0 s gives 30.0 fps. Zero
        // elapsed time gives 0 instead of a division.
        const double fps = seconds > 0 ? frames_ / seconds : 0;
        // A total of zero or less means the count is unknown, so only the frames done are shown.
        if (total_ > 0)
            std::fprintf(stderr, "\rtessapint: %lld/%lld frames, %.1f fps ", frames_, total_, fps);
        else
            std::fprintf(stderr, "\rtessapint: %lld frames, %.1f fps ", frames_, fps);
        std::fflush(stderr);
    }

    bool shown_;
    long long total_;
    long long frames_ = 0;
    bool line_open_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_shown_{};
};

} // namespace tessapint
