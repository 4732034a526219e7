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

bool ProgressLine::Show(int done) {
    if (!terminal_ || total_ <= 0) return false;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1)) return false;
    // Redrawn a few times a second and at the end: a terminal that draws slowly never slows
    // the run down.
    if (width_ && done != total_ && now - drawn_ < std::chrono::milliseconds(200)) return false;
    drawn_ = now;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%d/%d files (%lld%%)", done, total_,
                                100LL * done / total_);
    const std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    const int pad = length < width_ ? static_cast<int>(width_ - length) : 0;
    std::fprintf(stderr, "\r%s%*s", line, pad, "");
    width_ = std::max(width_, length);
    std::fflush(stderr);
    return true;
}

bool ProgressLine::Clear() {
    if (!width_) return false;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
    return true;
}

namespace {

// Long enough that a report of many lines costs few writes.
constexpr std::size_t HeldBack = std::size_t(32) << 10;

} // namespace

Console::Console(const CliOptions& options, Text directory, std::vector<Text> files)
    : options_(options), directory_(std::move(directory)), files_(std::move(files)),
      progress_(::isatty(STDERR_FILENO) == 1), lineByLine_(::isatty(STDOUT_FILENO) == 1) {}

Console::~Console() {
    if (!held_.empty()) WriteBytes(stdout, held_);
}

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
    if (value == 1) Flush();
    if (progress_.Show(value)) ++shown_;
}

void Console::LogAdd(const Text& line) {
    if (!options_.dryRun && !options_.diff) Out(line);
}

void Console::FoundAdd(const Text& entry) {
    ++found_;
    Out(entry);
}

void Console::Out(const Text& line) {
    ClearProgress();
    held_ += line;
    held_ += '\n';
    ++linesOut_;
    if (lineByLine_ || held_.size() >= HeldBack) Flush();
}

void Console::OutBytes(const Text& bytes) {
    ClearProgress();
    held_ += bytes;
    if (lineByLine_ || held_.size() >= HeldBack) Flush();
}

void Console::Failure(const Text& line) {
    failed_ = true;
    ClearProgress();
    Flush();
    WriteBytes(stderr, line);
    std::fputc('\n', stderr);
    ++shown_;
}

void Console::Finish() {
    Flush();
    ClearProgress();
}

void Console::Flush() {
    if (!held_.empty()) WriteBytes(stdout, held_);
    held_.clear();
    std::fflush(stdout);
    // Counted once written: a reader may act on it from now on.
    ++shown_;
}

void Console::ClearProgress() {
    if (progress_.Clear()) ++shown_;
}

} // namespace strovix::cli
