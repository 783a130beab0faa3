#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace orv {

/// A line on standard error that tells how far a long run has come: nothing during its first
/// second (or the milliseconds the environment's ORV_PROGRESS_DELAY gives), then "PROGRAM: N UNIT
/// (R UNIT/s)" redrawn in place a few times a second, and a line end once the run is over.
///
/// Counting is cheap: `advance` looks at the clock only every 1024 steps, so it may be called
/// once per line or record.
class TNProgressLine {
public:
    TNProgressLine(std::ostream& out, std::string_view program, bool enabled);
    /// Ends the line if one was shown.
    ~TNProgressLine();
    TNProgressLine(const TNProgressLine&) = delete;
    TNProgressLine& operator=(const TNProgressLine&) = delete;

    /// Starts a phase of the run counted in `unit` ("lines read", "records read", "bytes
    /// written"), from 0.
    void phase(std::string_view unit);
    /// One step more of the phase.
    void advance(std::uint64_t steps = 1) {
        done_ += steps;
        if (!enabled_ || (done_ - lastLook_) < kStepsBetweenLooks) return;
        look();
    }
    /// The phase has come to `done` steps.
    void reach(std::uint64_t done) { advance(done > done_ ? done - done_ : 0); }
    /// Ends the line now, if one was shown.
    void finish();
    bool enabled() const noexcept { return enabled_; }

    /// Whether the line is shown by default: when standard error is a terminal.
    static bool standardErrorIsTerminal() noexcept;

private:
    static constexpr std::uint64_t kStepsBetweenLooks = 1024;
    void look();
    void draw(std::chrono::steady_clock::time_point now);

    std::ostream& out_;
    std::string program_;
    std::string unit_;
    bool enabled_;
    bool shown_ = false;
    std::uint64_t done_ = 0;
    std::uint64_t lastLook_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point phaseStart_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::chrono::steady_clock::duration quietStart_;
    std::size_t drawnWidth_ = 0;
};

}  // namespace orv
