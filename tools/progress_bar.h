// A one-line progress bar on standard error, drawn only when standard error is a terminal.
#ifndef QB_TOOLS_PROGRESS_BAR_H
#define QB_TOOLS_PROGRESS_BAR_H

#include <stdint.h>

namespace qb::tool {

class ProgressBar {
public:
    // `total` 0 means unknown: the bar then shows the count only.
    explicit ProgressBar(uint64_t total);
    ~ProgressBar();
    void Update(uint64_t done);
    // Clears the line.
    void Finish();

private:
    bool enabled_;
    bool drawn_ = false;
    uint64_t total_;
    int lastShown_ = -1;
};

}  // namespace qb::tool

#endif  // QB_TOOLS_PROGRESS_BAR_H
