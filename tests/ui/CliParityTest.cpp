// The window and strovix-cli on the same folder: the same request made in the window (through
// its controls and dialogs, offscreen) and on the command line leaves the same bytes in every
// file and the same report, line for line, and the same "Result.txt" block.
#include <sys/stat.h>

#include <QProcess>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "WindowSupport.h"

using namespace strovix;
using namespace strovix::test;

namespace {

// Every file under a folder with its bytes, hidden ones too.
std::map<std::string, Text> Tree(const std::string& root) {
    // The map sorts by relative path, so the order in which the directory is walked does not
    // matter to a comparison. An empty directory leaves no entry.
    std::map<std::string, Text> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[e.path().lexically_relative(root).string()] = GetFile(e.path());
    return tree;
}

// Splits at each terminator and drops it. "a\n\nb\n" gives "a", "" and "b": a terminator at the
// very end adds no empty line. The terminator must not be empty, or the position would never
// advance.
std::vector<Text> Lines(const Text& text, const Text& end) {
    std::vector<Text> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t next = text.find(end, at);
        // A last line without a terminator runs to the end of the text; the position then passes
        // the size and the loop stops.
        if (next == Text::npos) next = text.size();
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

// Searching backwards from position 0 can match only at the start, so "Cannot " further into a
// line does not count.
bool IsFailure(const Text& line) {
    return line.rfind("Cannot ", 0) == 0;
}

} // namespace

class CliParityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Folder> start_, work_, other_;

    // The same files before each side's run; b.txt is read-only and two names meet in the
    // rename, so both sides report a failure.
    void PutFiles() {
        // Only the contents go, and the folders keep their paths. Deleting b.txt also lets it be
        // written anew after the chmod of the previous call.
        for (const Folder* f : {work_.get(), other_.get()})
            for (const auto& e : std::filesystem::directory_iterator(f->Path()))
                std::filesystem::remove_all(e.path());
        // Without this the second side could find the first one's block. A missing file is no
        // error here.
        std::filesystem::remove(*start_ / "Result.txt");
        work_->Put("a.txt", "Hello world\r\nhello\r\n");
        work_->Put("b.txt", "hello, read-only");
        ::chmod((*work_ / "b.txt").c_str(), 0444);
        work_->Put("c.md", "HELLO hello hELLo");
        work_->Put("d.txt", "nothing, ciao");
        work_->Put("e.log", "hello, not in the mask");
        work_->Put(".f.txt", "hello, hidden");
        // Replacing "hello" with "bye" in this name gives the name of the next file, which is the
        // clash the rename has to report.
        work_->Put("hello one.txt", "");
        work_->Put("bye one.txt", "");
        work_->Put("\xd0\x96 hello.txt", "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2 hello");
        other_->Put("added.txt", "hello from elsewhere");
        // "bye" is the result of the first row and the source of the last, so a difference in how
        // the two sides order or chain rows can show in the bytes. The blank line and the spaces
        // around the first "=" test the parsing.
        other_->Put("t.txt", "hello = bye\r\n\r\n\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82="
                             "\xd0\xbc\xd0\xb8\xd1\x80\r\nbye=ciao");
    }

    struct Outcome {
        std::map<std::string, Text> work, other;
        std::vector<Text> report, failures;
        Text result;
    };

    // Reads the disk at the moment of the call, so it has to run after a side has finished and
    // before PutFiles restores the files.
    Outcome Take(std::vector<Text> report, std::vector<Text> failures) const {
        return {Tree(work_->Path()), Tree(other_->Path()), std::move(report), std::move(failures),
                GetFile(*start_ / "Result.txt")};
    }

  private slots:
    void initTestCase() { Application->SetTitle(SystemText("Стровикс Текста")); }

    // Each row runs the test once. The values follow the order of the columns, and QFETCH finds
    // them by these names.
    void sameBytesSameReport_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("table");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("reverse");
        QTest::newRow("replace by a pair") << "replace" << false << false << false;
        QTest::newRow("replace by a pair, case matched") << "replace" << false << true << false;
        QTest::newRow("replace by a table, reversed") << "replace" << true << false << true;
        QTest::newRow("rename by a table") << "rename" << true << false << false;
        QTest::newRow("rename by a pair, case matched") << "rename" << false << true << false;
        QTest::newRow("search") << "search" << false << false << false;
    }

    void sameBytesSameReport() {
        QFETCH(QString, command);
        QFETCH(bool, table);
        QFETCH(bool, matchCase);
        QFETCH(bool, reverse);
        start_ = std::make_unique<Folder>();
        work_ = std::make_unique<Folder>();
        other_ = std::make_unique<Folder>();
        const std::string mask = "*.txt;*.md", tablePath = *other_ / "t.txt";

        // The window, as a person works it.
        PutFiles();
        Outcome window;
        {
            InFolder in(start_->Path());
            Person person;
            OpenWindow();
            person.answer = Choose(work_->Path());
            Click(Form1->Btn_SelFolder);
            Form1->Ext->SetText(mask);
            Click(Form1->Btn_Apply_Mask);
            person.answer = Choose(*other_ / "added.txt");
            Click(Form1->Btn_AddFiles);
            person.answer = Cancel;
            Form1->rFrom->SetText("hello");
            Form1->rTo->SetText("bye");
            Form1->TablePath->SetText(tablePath);
            if (Form1->ReplType->Checked() != table) Click(Form1->ReplType);
            if (Form1->Case->Checked() != matchCase) Click(Form1->Case);
            if (Form1->Reverse->Checked() != reverse) Click(Form1->Reverse);
            QVERIFY(Form1->SaveLog->Checked());
            Click(command == "replace"  ? Form1->Btn_Replace
                  : command == "rename" ? Form1->Btn_Rename
                                        : Form1->Btn_Find);
            QCOMPARE(person.boxes.size(), std::size_t(0));
            std::vector<Text> report, failures;
            for (const Text& line : Lines(Form1->Log->Text(), "\r\n"))
                (IsFailure(line) ? failures : report).push_back(line);
            if (command == "search") report = ItemsOf(*Form1->Found);
            window = Take(report, failures);
            delete Form1;
        }

        // The command line, on the same files.
        PutFiles();
        QStringList args{command,  Qs(work_->Path()), "--mask",
                         Qs(mask), "--file",          Qs(*other_ / "added.txt")};
        if (command == "search") {
            args << "--text"
                 << "hello";
        } else {
            args << (table ? QStringList{"--table", Qs(tablePath)}
                           : QStringList{"--from", "hello", "--to", "bye"});
            if (reverse) args << "--reverse";
        }
        // The window's case rule said outright: the command line matches case by default, and
        // the window's search always ignores it.
        args << (matchCase ? "--match-case" : "-i");
        if (command == "replace") args << "--result-file" << Qs(*start_ / "Result.txt");
        QProcess cli;
        cli.setWorkingDirectory(Qs(start_->Path()));
        cli.start(STROVIX_CLI, args);
        QVERIFY(cli.waitForFinished(60000));
        const Text out = cli.readAllStandardOutput().toStdString();
        const Text err = cli.readAllStandardError().toStdString();
        // Each failure line of the command line begins with the program's name.
        std::vector<Text> failures;
        for (const Text& l : Lines(err, "\n"))
            failures.push_back(l.rfind("strovix-cli: ", 0) == 0 ? l.substr(13) : l);
        // strovix-cli words its report in its own language (the system's words for an errno,
        // each hit by the path it was reached by): told here in the window's words, line for
        // line, so that the two compare.
        std::vector<Text> report = Lines(out, "\n");
        const Text folder = work_->Path() + "/";
        for (Text& l : report) {
            if (l == "Total files:") l = SystemText("Всего файлов:");
            if (command == "search" && l.rfind(folder, 0) == 0) l = l.substr(folder.size());
        }
        const Text denied = std::strerror(EACCES);
        for (Text& l : failures)
            if (l.size() > denied.size() &&
                l.compare(l.size() - denied.size(), Text::npos, denied) == 0)
                l = l.substr(0, l.size() - denied.size()) + "File access denied";
        const Outcome line = Take(report, failures);

        QCOMPARE(line.work, window.work);
        QCOMPARE(line.other, window.other);
        QCOMPARE(line.report, window.report);
        QCOMPARE(line.failures, window.failures);
        QCOMPARE(line.result, window.result);
        QCOMPARE(cli.exitCode(), window.failures.empty() ? 0 : 1);
        // The fixture exercises what it is meant to.
        if (command == "replace") QVERIFY(window.report.size() > 5);
        if (command == "replace" && !table) QCOMPARE(window.failures.size(), std::size_t(1));
        if (command == "search") QVERIFY(window.report.size() >= 4);
        if (command == "rename") QCOMPARE(window.failures.size(), std::size_t(1));
        start_.reset();
        work_.reset();
        other_.reset();
    }
};

QTEST_MAIN(CliParityTest)
#include "CliParityTest.moc"
