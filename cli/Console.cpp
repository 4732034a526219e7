// The runs' window for strovix-cli.
#include "Console.h"

#include <unistd.h>

#include <algorithm>

#include "Folders.h"
#include "Paths.h"

namespace strovix::cli {

void WriteBytes(std::FILE* stream, const Text& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

void ProgressLine::Start(int total) {
    total_ = total;
    start_ = Clock::now();
    drawn_ = {};
}

void ProgressLine::Show(int done) {
    if (!terminal_ || total_ <= 0) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    // Redrawn a few times a second and at the end: a terminal that draws slowly never slows
    // the run down.
    if (width_ && done != total_ && now - drawn_ < std::chrono::milliseconds(200)) return;
    drawn_ = now;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%d/%d files (%lld%%)", done, total_,
                                100LL * done / total_);
    const std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    const int pad = length < width_ ? static_cast<int>(width_ - length) : 0;
    std::fprintf(stderr, "\r%s%*s", line, pad, "");
    width_ = std::max(width_, length);
    std::fflush(stderr);
}

void ProgressLine::Clear() {
    if (!width_) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
}

Console::Console(const CliOptions& options, Text directory, std::vector<Text> files)
    : options_(options), directory_(std::move(directory)), files_(std::move(files)),
      progress_(::isatty(STDERR_FILENO) == 1) {}

Text Console::StartDir() const {
    return CurrentDirectory();
}

Text Console::ResultFilePath() const {
    return options_.resultFile.value_or(Text());
}

void Console::SetPBMax(int value) {
    progress_.Start(value);
}

void Console::SetPBPosition(int value) {
    // The header reaches a reader before the first file is touched.
    if (value == 1) std::fflush(stdout);
    progress_.Show(value);
}

void Console::LogAdd(const Text& line) {
    if (!options_.dryRun && !options_.diff) Out(line);
}

void Console::FoundAdd(const Text& entry) {
    ++found_;
    Out(entry);
}

void Console::Out(const Text& line) {
    progress_.Clear();
    WriteBytes(stdout, line);
    std::fputc('\n', stdout);
    ++linesOut_;
}

void Console::OutBytes(const Text& bytes) {
    progress_.Clear();
    WriteBytes(stdout, bytes);
}

void Console::Failure(const Text& line) {
    failed_ = true;
    progress_.Clear();
    std::fflush(stdout);
    WriteBytes(stderr, line);
    std::fputc('\n', stderr);
}

} // namespace strovix::cli
