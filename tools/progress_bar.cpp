// Progress bar for long exports.
#include "progress_bar.h"

#include <stdio.h>
#include <unistd.h>

namespace qb::tool {

namespace {
// Update redraws one line in place by starting it with a carriage return, and Finish blanks it,
// also from the destructor, so the line goes away when an export ends early.
constexpr int kWidth = 40;
}

ProgressBar::ProgressBar(uint64_t total) : enabled_(isatty(STDERR_FILENO) == 1), total_(total) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(uint64_t done) {
    if (!enabled_) return;
    // Redrawing goes by thousandths: with a total of 2000, 500 and 501 both give 250, so the
    // second draws nothing. With no total, each new count redraws.
    const int shown = total_ > 0 ? static_cast<int>(done * 1000 / total_) : static_cast<int>(done % 1000);
    if (shown == lastShown_) return;
    lastShown_ = shown;
    if (total_ > 0) {
        const int filled = static_cast<int>(done * kWidth / total_);
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = 0;
        fprintf(stderr, "\r[%s] %llu/%llu frames", bar, static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total_));
    } else {
        fprintf(stderr, "\r%llu frames", static_cast<unsigned long long>(done));
    }
    fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (!drawn_) return;
    fprintf(stderr, "\r%*s\r", kWidth + 30, "");
    fflush(stderr);
    drawn_ = false;
}

}  // namespace qb::tool
