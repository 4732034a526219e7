// The runs' window for strovix-cli.
#include "Console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <nlohmann/json.hpp>

#include "CodePage.h"
#include "Folders.h"
#include "Paths.h"

namespace strovix::cli {

namespace {
int reportError = 0; // the errno of the report's first failed write
} // namespace

void WriteBytes(std::FILE* stream, std::string_view bytes) {
    if (stream != stdout) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        return;
    }
    if (reportError) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        reportError = errno ? errno : EIO;
}

void WriteBytes(std::FILE* stream, const Text& bytes) {
    WriteBytes(stream, std::string_view(bytes));
}

int FlushReport() {
    if (!reportError && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        reportError = errno ? errno : EIO;
    return reportError;
}

void Complain(const Text& message) {
    std::fputs("strovix-cli: ", stderr);
    WriteBytes(stderr, message);
    std::fputc('\n', stderr);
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

bool IsUtf8(const Text& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        unsigned long code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c < 0xe0) {
            more = 1;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c < 0xf0) {
            more = 2;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c < 0xf5) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= text.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d >> 6) != 2) return false;
            code = code << 6 | (d & 0x3f);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((more == 2 && (code < 0x800 || (code >= 0xd800 && code < 0xe000))) ||
            (more == 3 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        i += more + 1;
    }
    return true;
}

std::string Base64(const Text& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned long v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// A path as rg --json gives one: {"text": ...} where it is UTF-8, else {"bytes": base64}.
nlohmann::ordered_json PathValue(const Text& path) {
    if (IsUtf8(path)) return {{"text", path}};
    return {{"bytes", Base64(path)}};
}

} // namespace

Console::Console(const CliOptions& options, Text directory, std::vector<Text> files)
    : options_(options), directory_(std::move(directory)), files_(std::move(files)),
      progress_(::isatty(STDERR_FILENO) == 1), lineByLine_(::isatty(STDOUT_FILENO) == 1) {}

Console::~Console() {
    if (!held_.empty()) WriteBytes(stdout, held_);
}

void Console::SetLblProgressCaption(const Text& caption) {
    if (caption == "Completed %)") {
        EndEntry();
        completed_ = true;
    }
}

void Console::EndEntry() {
    if (!options_.json || current_ < 0 || completed_) return;
    const Text& item = files_[static_cast<std::size_t>(current_)];
    nlohmann::ordered_json record = {{"type", "file"}};
    record["path"] =
        PathValue(options_.command == Command::Search ? item : EntryPath(directory_, item));
    const char* status = "unchanged";
    if (entry_.failed) {
        status = "failed";
        ++failedFiles_;
    } else if (options_.command == Command::Search) {
        status = entry_.found ? "found" : "not found";
    } else if (options_.command == Command::Rename) {
        if (entry_.newPath) {
            status = "renamed";
            ++changedFiles_;
        }
    } else if (entry_.changed) {
        status = "changed";
        ++changedFiles_;
    }
    record["status"] = status;
    if (options_.command == Command::Replace) {
        record["replacements"] = entry_.changed ? entry_.replacements : 0;
        if (entry_.changed) replacements_ += entry_.replacements;
    }
    if (entry_.newPath) record["new_path"] = PathValue(*entry_.newPath);
    if (entry_.failed) record["message"] = entry_.message;
    JsonLine(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    entry_ = EntryState();
}

void Console::JsonLine(const std::string& line) {
    ClearProgress();
    held_ += line;
    held_ += '\n';
    if (lineByLine_ || held_.size() >= HeldBack) Flush();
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
    if (value >= 1 && value - 1 != current_) {
        EndEntry();
        current_ = value - 1;
    }
    // The header reaches a reader before the first file is touched.
    if (value == 1) Flush();
    if (progress_.Show(value)) ++shown_;
}

void Console::LogAdd(const Text& line) {
    // Between a content run's header and its end, each line is a changed file's path.
    const bool path = options_.command == Command::Replace && logLines_ >= 3 && !completed_;
    ++logLines_;
    if (options_.json) {
        if (path) entry_.changed = true;
        return;
    }
    if (options_.dryRun || options_.diff) return;
    if (path) {
        OutPath(line, "", "");
    } else {
        Out(line);
    }
}

void Console::LogFailure(const Text& line) {
    if (!options_.json) return Failure(line);
    failed_ = true;
    if (current_ >= 0 && !completed_) {
        entry_.failed = true;
        entry_.message = line;
    } else {
        JsonLine(nlohmann::ordered_json({{"type", "error"}, {"message", line}})
                     .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

void Console::FoundAdd(const Text& entry) {
    ++found_;
    if (options_.json) {
        entry_.found = true;
        return;
    }
    OutPath(entry, "", "");
}

void Console::OutPath(const Text& path, const Text& separator, const Text& rest) {
    if (!options_.nulls) return Out(path + separator + rest);
    ClearProgress();
    held_ += path;
    held_ += '\0';
    if (!rest.empty()) held_ += rest + "\n";
    ++linesOut_;
    if (lineByLine_ || held_.size() >= HeldBack) Flush();
}

void Console::Out(const Text& line) {
    ClearProgress();
    held_ += line;
    held_ += '\n';
    ++linesOut_;
    if (lineByLine_ || held_.size() >= HeldBack) Flush();
}

void Console::OutBytes(std::string_view bytes) {
    ClearProgress();
    if (held_.size() + bytes.size() < HeldBack) {
        held_ += bytes;
        if (lineByLine_) Flush();
        return;
    }
    // A large block goes out as it is, never copied.
    Flush();
    WriteBytes(stdout, bytes);
    ++shown_;
}

void Console::Failure(const Text& line) {
    failed_ = true;
    ClearProgress();
    Flush();
    Complain(line);
    ++shown_;
}

void Console::Finish() {
    EndEntry();
    if (options_.json && !summarized_) {
        summarized_ = true;
        static const char* const names[] = {"replace", "rename", "search"};
        nlohmann::ordered_json summary = {{"type", "summary"},
                                          {"command", names[static_cast<int>(options_.command)]},
                                          {"files", files_.size()}};
        if (options_.command != Command::Search) summary["dry_run"] = options_.dryRun;
        if (options_.command == Command::Replace) {
            summary["changed"] = changedFiles_;
            summary["replacements"] = replacements_;
        } else if (options_.command == Command::Rename) {
            summary["renamed"] = changedFiles_;
        } else {
            summary["found"] = found_;
        }
        summary["failed"] = failedFiles_;
        JsonLine(summary.dump());
    }
    Flush();
    ClearProgress();
}

void Console::Flush() {
    if (!held_.empty()) WriteBytes(stdout, held_);
    held_.clear();
    FlushReport();
    // Counted once written: a reader may act on it from now on.
    ++shown_;
}

void Console::ClearProgress() {
    if (progress_.Clear()) ++shown_;
}

} // namespace strovix::cli
