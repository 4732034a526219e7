// strovix-cli's window from inside: the progress line's pace under a clock the test moves, and
// which runs go through the engine's workers.
#include <cstdio>
#include <cstdlib>

#include "Console.h"
#include "Steps.h"
#include "Support.h"

namespace strovix::test {
namespace {

using namespace std::chrono_literals;
using cli::ProgressLine;

// Fault: every report line erased the progress line, and an erased line was drawn again at
// once, so a 20,000-file run redrew it once a file (4,823 times, 236 KB to the terminal).
TEST(ProgressLine, AtMostFiveDrawingsASecondWhateverIsWrittenBetween) {
    struct Pace {
        const char* name;
        std::chrono::microseconds perFile;
        bool erasedEachFile; // a report line (or a JSON record) after every file
    };
    for (const Pace& pace :
         {Pace{"a line after each file", 1000us, true},
          Pace{"nothing written between", 1000us, false}, Pace{"slow files", 300ms, true}}) {
        SCOPED_TRACE(pace.name);
        char* bytes = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&bytes, &size);
        ASSERT_NE(out, nullptr);
        ProgressLine::Clock::time_point now{};
        ProgressLine line(true, out, [&now] { return now; });
        constexpr int Files = 20000;
        line.Start(Files);
        int drawn = 0;
        for (int i = 1; i <= Files; ++i) {
            now += pace.perFile;
            if (line.Show(i)) ++drawn;
            if (pace.erasedEachFile) line.Clear();
        }
        line.Clear();
        std::fclose(out);
        const Text written(bytes, size);
        std::free(bytes);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            now - ProgressLine::Clock::time_point{});
        // Nothing in the first second; then one drawing at most every 200 ms.
        const long most = (took.count() - 1000) / 200 + 1;
        EXPECT_LE(drawn, most);
        const long afterFirstSecond = Files - static_cast<long>(1s / pace.perFile);
        EXPECT_GE(drawn, std::min(most, afterFirstSecond) - 1) << "the line still moves";
        std::size_t drawings = 0;
        for (std::size_t at = written.find(" files ("); at != Text::npos;
             at = written.find(" files (", at + 1))
            ++drawings;
        EXPECT_EQ(drawings, static_cast<std::size_t>(drawn));
    }
}

TEST(ProgressLine, NothingOffATerminal) {
    ProgressLine::Clock::time_point now{};
    ProgressLine line(false, stderr, [&now] { return now; });
    line.Start(10);
    now += 5s;
    EXPECT_FALSE(line.Show(5));
    EXPECT_FALSE(line.Clear());
}

// Fault: --json and --diff made the run go through the command line's own step, on one
// thread, for want of each file's count and texts; so did every dry run.
TEST(CliSteps, EveryRunGoesThroughTheEnginesWorkers) {
    struct Row {
        const char* name;
        bool json, diff, dryRun;
    };
    for (const Row& row : {Row{"plain", false, false, false}, Row{"--json", true, false, false},
                           Row{"--diff", false, true, false}, Row{"-n", false, false, true},
                           Row{"-n --diff", false, true, true}}) {
        SCOPED_TRACE(row.name);
        cli::CliOptions options;
        options.json = row.json;
        options.diff = row.diff;
        options.dryRun = row.dryRun;
        cli::CliSteps steps(options);
        EXPECT_TRUE(steps.ReplacesAsTheEngine());
        EXPECT_EQ(steps.Writes(), !row.dryRun);
        const cli::Console console(options, Text(), {});
        EXPECT_EQ(console.WantsTexts(), row.diff);
    }
}

} // namespace
} // namespace strovix::test
