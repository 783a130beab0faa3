#include "orv/tool/progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;

// Short runs say nothing; long ones are redrawn often enough to look alive.
constexpr auto kQuietStart = std::chrono::milliseconds(1000);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

/// How long a run stays quiet: a second, or the milliseconds ORV_PROGRESS_DELAY gives.
Clock::duration quietStart() {
    const char* setting = std::getenv("ORV_PROGRESS_DELAY");
    if (setting == nullptr || *setting == '\0') return kQuietStart;
    char* end = nullptr;
    const long milliseconds = std::strtol(setting, &end, 10);
    if (*end != '\0' || milliseconds < 0) return kQuietStart;
    return std::chrono::milliseconds(milliseconds);
}

}  // namespace

TNProgressLine::TNProgressLine(std::ostream& out, std::string_view program, bool enabled)
    : out_(out),
      program_(program),
      enabled_(enabled),
      start_(Clock::now()),
      phaseStart_(start_),
      quietStart_(quietStart()) {}

TNProgressLine::~TNProgressLine() {
    try {
        finish();
    } catch (...) {
        // A line end that cannot be written is no reason to end the program.
    }
}

bool TNProgressLine::standardErrorIsTerminal() noexcept {
    return ::isatty(STDERR_FILENO) == 1;
}

void TNProgressLine::phase(std::string_view unit) {
    unit_ = unit;
    done_ = 0;
    lastLook_ = 0;
    phaseStart_ = Clock::now();
}

void TNProgressLine::look() {
    lastLook_ = done_;
    const Clock::time_point now = Clock::now();
    if (now - start_ < quietStart_) return;
    if (shown_ && now - lastDraw_ < kRedrawEvery) return;
    draw(now);
}

void TNProgressLine::draw(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - phaseStart_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %llu %s (%.0f/s)", program_.c_str(),
                  static_cast<unsigned long long>(done_), unit_.c_str(), rate);
    std::string line = "\r";
    line += text;
    const std::size_t width = line.size() - 1;
    // Blanks over what a longer line before left.
    if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');
    drawnWidth_ = width;
    out_ << line << std::flush;
    shown_ = true;
    lastDraw_ = now;
}

void TNProgressLine::finish() {
    if (!shown_) return;
    draw(Clock::now());
    out_ << '\n' << std::flush;
    shown_ = false;
    drawnWidth_ = 0;
}

}  // namespace orv
