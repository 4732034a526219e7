// The runs' typed events: what each run tells a window that reads events rather than `Log`,
// on the workers' path as on the run's own thread, and the window's log rendered from them.
#include <sys/stat.h>

#include "FileError.h"
#include "FileReplace.h"
#include "RunOptions.h"
#include "RunRename.h"
#include "RunReplace.h"
#include "RunSearch.h"
#include "Support.h"

namespace strovix::test {
namespace {

// Records each event as a line, and renders `Log` as the window does.
struct EventWindow : FakeWindow {
    // Set before the run starts, since FileChanged below holds the run to this same answer.
    bool wantsTexts = false;
    std::vector<std::string> seen;
    std::vector<std::pair<Text, Text>> texts; // each changed file's old and new text

    bool WantsTexts() const override { return wantsTexts; }
    void RunBegins(const RunBegin& b) override {
        seen.push_back("begin " + std::to_string(b.files) + " " + b.header);
        // Each override records its line and then hands the event to the base, which renders it;
        // without that call `log` would lack the event's lines and the log checks would fail.
        RunWindow::RunBegins(b);
    }
    void FileChanged(const FileChange& c) override {
        std::string line = "changed " + std::to_string(c.index) + " " + c.path;
        if (c.newPath) {
            line += " -> " + *c.newPath;
        } else {
            line += " x" + std::to_string(c.replacements);
        }
        seen.push_back(line);
        // Copied into owned strings, so the comparison after the run does not depend on how long
        // the event's texts live.
        if (c.texts) texts.emplace_back(c.texts->before, c.texts->after);
        // Texts come exactly when asked for, and a rename carries none even then.
        EXPECT_EQ(c.texts != nullptr, wantsTexts && !c.newPath) << c.path;
        RunWindow::FileChanged(c);
    }
    void FileFailed(const FileFailure& f) override {
        seen.push_back("failed " + std::to_string(f.index) + " " + f.error.Action() + " " +
                       f.error.Path() + " " + std::to_string(f.error.ErrorCode()));
        RunWindow::FileFailed(f);
    }
    void FileFound(const FileHit& h) override {
        seen.push_back("found " + std::to_string(h.index) + " " + h.entry + " " + h.path);
        RunWindow::FileFound(h);
    }
    void RunEnded(const RunEnd& e) override {
        seen.push_back("end " + std::to_string(e.files) + " " + std::to_string(e.changed));
        RunWindow::RunEnded(e);
    }
};

// Both folders are new for each test. The content test uses only the folders and makes its own
// windows, because its two rounds must not share recorded events.
struct RunEvents : ::testing::Test {
    TempDir set, start;
    EventWindow w;
    void SetUp() override {
        w.directory = set.Path();
        w.startDir = start.Path();
    }
};

// Enough files that the content run reads and computes them on its workers, and one large
// enough that it stays on the run's thread.
TEST_F(RunEvents, ContentRunTellsEachChangeWithItsCountAndTexts) {
    for (const bool wantsTexts : {false, true}) {
        SCOPED_TRACE(wantsTexts ? "with texts" : "without texts");
        EventWindow fresh;
        fresh.directory = set.Path();
        fresh.startDir = start.Path();
        fresh.wantsTexts = wantsTexts;
        fresh.from = "ab";
        fresh.to = "xyz";
        fresh.matchCase = true;
        // 41 is the 40 small files and z.txt, counted whether or not they change.
        std::vector<std::string> expected{"begin 41 From \"ab\" to \"xyz\":"};
        std::vector<Text> log{"-------------", "From \"ab\" to \"xyz\":", ""};
        std::vector<std::pair<Text, Text>> texts;
        // Of 0 to 39, 26 numbers are not multiples of 3; without the failed file 7 that leaves 25,
        // and z.txt makes 26, so the run ends with "end 41 26".
        int changed = 0;
        for (int i = 0; i < 40; ++i) {
            const std::string name = "f" + std::to_string(100 + i) + ".txt";
            // For any i that is not a multiple of 3 there are three occurrences: one at each end,
            // and one where the run of i letters "a" meets the "b". So i = 2 gives "ab aab ab" and
            // the event says x3.
            const Text before = i % 3 ? "ab " + std::string(std::size_t(i), 'a') + "b ab" : "none";
            PutFile(set / name, before);
            ::chmod((set / name).c_str(), 0644);
            fresh.files.push_back(name);
            // 7 % 3 is 1, so this file holds occurrences and the run gets as far as writing it.
            // Being refused, it must be missing from the changes, the texts and the count.
            if (i == 7) {
                ::chmod((set / name).c_str(), 0444);
                expected.push_back("failed 7 write " + set / name + " 13");
                log.push_back("Cannot write \"" + set / name + "\": File access denied");
                continue;
            }
            // A file without an occurrence gives no event at all, so its index is simply skipped
            // in the expected lines.
            if (i % 3 == 0) continue;
            expected.push_back("changed " + std::to_string(i) + " " + set / name + " x3");
            log.push_back(set / name);
            Text after = before;
            // The search resumes 3 bytes on, past the "xyz" just put in: "ab ab ab" becomes "xyz
            // ab ab" and the next find starts at the space.
            for (std::size_t at = after.find("ab"); at != Text::npos; at = after.find("ab", at + 3))
                after.replace(at, 2, "xyz");
            texts.emplace_back(before, after);
            ++changed;
        }
        // Past the size that is replaced in pieces, unless the texts are wanted.
        const Text large = "ab" + std::string(std::size_t(9) << 20, '.') + "ab";
        // The occurrences sit at the very start and the very end, 9 MiB apart, so a replacement in
        // pieces must get both its first and its last piece right to report x2.
        PutFile(set / "z.txt", large);
        fresh.files.push_back("z.txt");
        expected.push_back("changed 40 " + set / "z.txt" + " x2");
        log.push_back(set / "z.txt");
        texts.emplace_back(large, "xyz" + std::string(std::size_t(9) << 20, '.') + "xyz");
        ++changed;
        expected.push_back("end 41 " + std::to_string(changed));
        log.push_back("Всего файлов:");
        log.push_back(std::to_string(changed));

        RunReplace(fresh);
        // Compared as whole lists, so events must arrive in the order of the file list, whichever
        // worker finishes first.
        EXPECT_EQ(fresh.seen, expected);
        EXPECT_EQ(fresh.log, log) << "the window's lines, rendered from the events";
        if (wantsTexts) {
            EXPECT_EQ(fresh.texts, texts);
        } else {
            EXPECT_TRUE(fresh.texts.empty());
        }
        // The folder is emptied, read-only file included, so that the second round can create the
        // same names again.
        for (const Text& name : fresh.files)
            ::chmod((set / name).c_str(), 0644);
        for (const Text& name : fresh.files)
            ::unlink((set / name).c_str());
    }
}

TEST_F(RunEvents, RenameTellsEachNewNameAndEachRefusal) {
    PutFile(set / "a1.txt", "1");
    PutFile(set / "b.txt", "2");
    PutFile(set / "a2.txt", "3");
    PutFile(set / "c2.txt", "taken");
    // "b.txt" has no "a" to replace, so index 2 gives no event, while a2.txt would become the
    // existing c2.txt and is refused.
    w.files = {"a1.txt", "a2.txt", "b.txt"};
    w.from = "a";
    w.to = "c";
    RunRename(w);
    EXPECT_EQ(w.seen, (std::vector<std::string>{
                          "begin 3 ", "changed 0 " + set / "a1.txt" + " -> " + set / "c1.txt",
                          "failed 1 rename " + set / "a2.txt" + " 17", "end 3 1"}));
    // Only the refusal leaves a line in the log; the rename that worked is told by its event
    // alone.
    EXPECT_EQ(w.log, (std::vector<Text>{"Cannot rename \"" + set / "a2.txt" + "\" to \"" +
                                        set / "c2.txt" + "\": File exists"}));
}

TEST_F(RunEvents, SearchTellsEachHitByEntryAndPath) {
    PutFile(set / "a.txt", "needle");
    PutFile(set / "b.txt", "hay");
    PutFile(start / "c.txt", "NEEDLE");
    ::mkfifo((set / "p.txt").c_str(), 0644);
    // The third entry is a full path outside the window's folder, so its entry and path are the
    // same text. The FIFO must be refused as a read failure, not waited on.
    w.files = {"a.txt", "b.txt", start / "c.txt", "p.txt"};
    w.from = "needle";
    RunSearch(w);
    EXPECT_EQ(w.seen,
              (std::vector<std::string>{"begin 4 ", "found 0 a.txt " + set / "a.txt",
                                        "found 2 " + start / "c.txt" + " " + start / "c.txt",
                                        "failed 3 read " + set / "p.txt" + " 22", "end 4 2"}));
    EXPECT_EQ(w.found, (std::vector<Text>{"a.txt", start / "c.txt"}));
}

} // namespace
} // namespace strovix::test
