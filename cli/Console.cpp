// The runs' window for strovix-cli.
#include "Console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <nlohmann/json.hpp>

#include "CodePage.h"
#include "FileError.h"
#include "FileReplace.h"
#include "Folders.h"
#include "Messages.h"
#include "Paths.h"
#include "UnifiedDiff.h"

namespace strovix::cli {

namespace {
// Once nonzero it stays so: WriteBytes then skips stdout for good, and FlushReport keeps returning
// this first cause.
int reportError = 0; // the errno of the report's first failed write
} // namespace

// Only stdout carries the report, so only its failures are recorded; a failed write to another
// stream, such as stderr, is ignored.
void WriteBytes(std::FILE* stream, std::string_view bytes) {
    if (stream != stdout) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        return;
    }
    // After one failure nothing more is written, so the report ends at a single point instead of
    // going on after a gap.
    if (reportError) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        reportError = errno ? errno : EIO;
}

void WriteBytes(std::FILE* stream, const Text& bytes) {
    WriteBytes(stream, std::string_view(bytes));
}

int FlushReport() {
    // ferror also catches a failure the stream recorded earlier. errno may be 0 by then, so EIO
    // stands in: zero must keep meaning that the report was written.
    if (!reportError && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        reportError = errno ? errno : EIO;
    return reportError;
}

void Complain(const Text& message) {
    std::fputs("strovix-cli: ", stderr);
    WriteBytes(stderr, message);
    std::fputc('\n', stderr);
}

// width_ is left alone on purpose: a line of an earlier count may still be on the screen, and Show
// or Clear needs its width to cover it.
void ProgressLine::Start(int total) {
    total_ = total;
    start_ = now_();
    drawn_.reset();
}

// Returns true only when a line was really drawn, which is what SetPBPosition counts. The check
// for total_ <= 0 also keeps the percentage below from dividing by zero.
bool ProgressLine::Show(int done) {
    if (!terminal_ || total_ <= 0) return false;
    const auto now = now_();
    // A run that ends within its first second never draws a progress line.
    if (now - start_ < std::chrono::seconds(1)) return false;
    // Redrawn a few times a second, also where output erased it in between: a terminal that
    // draws slowly never slows the run down, and a run that reports every file never floods it.
    if (drawn_ && now - *drawn_ < Between) return false;
    drawn_ = now;
    char line[96];
    // 50 of 200 gives "50/200 files (25%)". The long long factor matters: in int, 100 * done would
    // overflow from 21,474,837 files on.
    const int n = std::snprintf(line, sizeof line, "%d/%d files (%lld%%)", done, total_,
                                100LL * done / total_);
    const std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    // The carriage return overwrites but does not erase, so a shorter line is padded with blanks.
    // After "900/1000 files (90%)", 20 characters, the 15 of "5/80 files (6%)" get a pad of 5.
    const int pad = length < width_ ? static_cast<int>(width_ - length) : 0;
    std::fprintf(out_, "\r%s%*s", line, pad, "");
    width_ = std::max(width_, length);
    std::fflush(out_);
    return true;
}

// A nonzero width_ means that a line is on the screen. drawn_ is kept, so the next redraw still
// waits out its interval after an erasure.
bool ProgressLine::Clear() {
    if (!width_) return false;
    std::fprintf(out_, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(out_);
    width_ = 0;
    return true;
}

namespace {

// Long enough that a report of many lines costs few writes.
constexpr std::size_t HeldBack = std::size_t(32) << 10;

// Reads one sequence at a time: the lead byte gives the number of bytes to follow and the first
// bits of the code point, and each following byte adds six bits. Empty text counts as UTF-8.
bool IsUtf8(const Text& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        unsigned long code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c < 0xe0) {
            // Leads 0xC0 and 0xC1 could only begin overlong forms and are refused by the range
            // above, which is why the check after the loop has no case for one following byte.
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
        // i + more is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before anything past it is read.
        if (i + more >= text.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d >> 6) != 2) return false;
            // For the bytes C3 A9 the lead leaves 0x03, and 0x03 << 6 | 0x29 gives 0xE9.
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

// The file a path leads to, every link followed, as a full path; empty where none.
Text RealPath(const Text& path) {
    // With a null buffer realpath allocates the result itself, so it has to be freed here once
    // copied.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return Text();
    Text out = real;
    std::free(real);
    return out;
}

// Packs three bytes into 24 bits and writes them as four digits, with '=' for the digits that
// missing bytes would have filled. The single byte "M" (0x4D) gives 19 and 16, thus "TQ==".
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

Console::Console(const CliOptions& options, Text directory, PathList files)
    : options_(options), directory_(std::move(directory)), files_(std::move(files)),
      progress_(::isatty(STDERR_FILENO) == 1), lineByLine_(::isatty(STDOUT_FILENO) == 1) {}

// Covers a Console that goes away without Finish: the lines still held are handed to stdout, but
// no summary is written.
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
    if (progress_.Show(value)) ++shown_;
}

// Only a plain content run gets a header. With NUL-separated output it goes through Aside to
// stderr, so that stdout holds nothing but paths.
void Console::RunBegins(const RunBegin& begin) {
    if (begin.kind == RunKind::Content && !options_.json && !options_.dryRun && !options_.diff) {
        // The header shows the two texts in their places whatever --reverse says.
        const Text header = options_.useTable
                                ? Format(_("Table \"%s\" used:"), {options_.table})
                                : Format(_("From \"%s\" to \"%s\":"), {options_.from, options_.to});
        for (const Text& line : {Text("-------------"), header, Text()})
            options_.nulls ? Aside(line) : Out(line);
    }
    // The header reaches a reader before the first file is touched.
    Flush();
}

// The first form that applies wins: JSON, then a rename, a diff, the dry run's count, and last the
// bare path. The totals are raised before any of the returns, since RunEnded and Finish report
// them in several forms.
void Console::FileChanged(const FileChange& change) {
    ++changedFiles_;
    replacements_ += change.replacements;
    if (options_.json) {
        SkipTo(change.index);
        JsonFile(change.index, change.newPath ? "renamed" : "changed", change.replacements,
                 change.newPath);
        return;
    }
    // A new path marks a rename. A real rename without NUL-separated output or JSON prints nothing
    // here.
    if (change.newPath) {
        if (options_.nulls) return OutPath(*change.newPath);
        if (options_.dryRun) Out(change.path + " -> " + *change.newPath);
        return;
    }
    if (options_.diff) return Diff(change);
    if (options_.dryRun && !options_.nulls) {
        const Text count = Format(P_("%s replacement", "%s replacements", change.replacements),
                                  {std::to_string(change.replacements)});
        return Out(change.path + ": " + count);
    }
    OutPath(change.path);
}

// Both forms set failed_, the plain one inside Failure. In JSON a failure with a negative index
// belongs to no listed file, so it becomes an "error" record and does not count in failedFiles_.
void Console::FileFailed(const FileFailure& failure) {
    const Text message = FailureText(failure.error);
    if (!options_.json) return Failure(message);
    failed_ = true;
    if (failure.index >= 0) {
        SkipTo(failure.index);
        ++failedFiles_;
        JsonFile(failure.index, "failed", 0, nullptr, &message);
    } else {
        // dump throws on text that is not UTF-8 unless told otherwise; a message can quote a file
        // name in any encoding, so bad bytes are replaced.
        JsonLine(nlohmann::ordered_json({{"type", "error"}, {"message", message}})
                     .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

void Console::FileFound(const FileHit& hit) {
    ++found_;
    if (!options_.json) return OutPath(hit.path);
    SkipTo(hit.index);
    JsonFile(hit.index, "found");
}

// For JSON this writes the records of the files left after the last reported one; the totals wait
// for Finish. A real rename leaves lines empty and so prints no total.
void Console::RunEnded(const RunEnd& end) {
    if (options_.json) return SkipTo(end.files);
    if (options_.diff || end.kind == RunKind::Search) return;
    std::vector<Text> lines;
    if (!options_.dryRun) {
        if (end.kind == RunKind::Content) lines = {_("Total files:"), std::to_string(end.changed)};
    } else {
        const Text files =
            Format(P_("%s file", "%s files", changedFiles_), {std::to_string(changedFiles_)});
        if (end.kind == RunKind::Rename) {
            lines = {Format(_("Total: %s to rename"), {files})};
        } else {
            lines = {Format(_("Total: %s in %s"),
                            {Format(P_("%s replacement", "%s replacements", replacements_),
                                    {std::to_string(replacements_)}),
                             files})};
        }
    }
    for (const Text& line : lines)
        options_.nulls ? Aside(line) : Out(line);
}

// Keeps one record per file in list order, though the run reports only files where something
// happened. With next_ at 2 and index 5, files 2, 3 and 4 are written as unchanged and next_
// becomes 6, because the caller writes 5 itself. An index already passed changes nothing.
void Console::SkipTo(int index) {
    for (; next_ < index; ++next_)
        JsonFile(next_, options_.command == Command::Search ? "not found" : "unchanged");
    if (next_ == index) ++next_;
}

// The path is rebuilt from the file list, so index must lie within files_. Fields appear in the
// order they are set here, because the record is an ordered_json.
void Console::JsonFile(int index, const char* status, std::size_t replacements, const Text* newPath,
                       const Text* message) {
    nlohmann::ordered_json record = {{"type", "file"}};
    record["path"] = PathValue(EntryPath(directory_, files_.At(static_cast<std::size_t>(index))));
    record["status"] = status;
    if (options_.command == Command::Replace) record["replacements"] = replacements;
    if (newPath) record["new_path"] = PathValue(*newPath);
    if (message) record["message"] = *message;
    JsonLine(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Console::JsonLine(const std::string& line) {
    ClearProgress();
    held_ += line;
    held_ += '\n';
    if (lineByLine_ || held_.size() >= HeldBack) Flush();
}

// Names the file so that patch, run in the base folder, finds it: relative where the file lies
// below that folder, else by a full path. lstat is used because stat would follow the link and
// never show that there is one.
Text Console::DiffName(const Text& path) {
    // The folder the names are taken from: the one folder, or where the program runs.
    const Text base = directory_.empty() ? Text(".") : directory_;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link is never what is written: its target is, and patch refuses a link.
        const Text target = RealPath(path), folder = RealPath(base);
        // The closing slash keeps "/ab/x" from passing as a file below "/a". The root already ends
        // in one, and "//" would match nothing.
        const Text below = folder == "/" ? folder : folder + "/";
        if (!target.empty() && !folder.empty() && target.compare(0, below.size(), below) == 0)
            return target.substr(below.size());
        if (!target.empty()) {
            Complain(Format(_("%s: a link to \"%s\", outside \"%s\": the diff names the file "
                              "written by its full path"),
                            {path, target, base}));
            return target;
        }
    }
    // Each path as it was reached, from where the program runs.
    if (directory_.empty()) return path;
    const Text prefix = directory_ + "/";
    // Only a direct child of the folder is shortened here: with "src", "src/a.txt" becomes
    // "a.txt". A path with a further slash, such as "src/../b.txt", goes on to the comparison of
    // full paths.
    if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == Text::npos)
        return path.substr(prefix.size());
    // An added file below the folder by its path from there (patch refuses a full path).
    const Text full = AbsolutePath(path), folder = AbsolutePath(directory_);
    const Text below = folder == "/" ? folder : folder + "/";
    if (full.compare(0, below.size(), below) == 0) return full.substr(below.size());
    return full;
}

// A dry run writes no file, so the new side carries the present time; otherwise it carries the
// time the changed file now has.
void Console::Diff(const FileChange& change) {
    if (!change.texts) return;
    DiffSide from, to;
    from.time = change.texts->modified;
    if (options_.dryRun) {
        ::clock_gettime(CLOCK_REALTIME, &to.time);
    } else if (struct stat st{}; ::stat(change.path.c_str(), &st) == 0) {
        to.time = st.st_mtim;
    }
    // Comes before DiffName, which may complain on stderr and would otherwise write onto the end
    // of the progress line.
    ClearProgress();
    from.name = to.name = DiffName(change.path);
    WriteUnifiedDiff(change.texts->before, change.texts->after, from, to,
                     [this](std::string_view piece) { OutBytes(piece); });
}

// A path may contain a newline but never a NUL, so with that option the NUL is the one separator a
// reader can rely on.
void Console::OutPath(const Text& path) {
    if (!options_.nulls) return Out(path);
    ClearProgress();
    held_ += path;
    held_ += '\0';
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

// Takes pieces of a diff, which need not be whole lines, so linesOut_ is not raised. With 30 KiB
// held, a piece of 1 KiB is appended, while one of 2 KiB reaches the limit and is written
// directly.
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

// The held lines are flushed first, so that on a terminal showing both streams this line appears
// after the output that preceded it.
void Console::Aside(const Text& line) {
    if (!options_.verbose) return;
    ClearProgress();
    Flush();
    WriteBytes(stderr, line + "\n");
    ++shown_;
}

void Console::Failure(const Text& line) {
    failed_ = true;
    ClearProgress();
    Flush();
    Complain(line);
    ++shown_;
}

// summarized_ lets a repeated call flush again without writing a second summary.
void Console::Finish() {
    if (options_.json && !summarized_) {
        summarized_ = true;
        // Indexed by the value of options_.command, so the order must follow that of the Command
        // enumeration.
        static const char* const names[] = {"replace", "rename", "search"};
        nlohmann::ordered_json summary = {{"type", "summary"},
                                          {"command", names[static_cast<int>(options_.command)]},
                                          {"files", files_.Size()}};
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

// The held bytes are dropped even when the write fails: the error stays in reportError, and they
// are not tried again.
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
