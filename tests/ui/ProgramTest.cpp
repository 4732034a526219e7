// The program as a process: it ends with exit code 0 whether it closes normally, is ended by the
// session, fails while the window is created, or finds no display.
#include <csignal>
#include <fstream>

#include <QProcess>
#include <QTest>

#include "UiSupport.h"

using namespace strovix::test;

namespace {

// True once the process catches SIGTERM, which it does from the start of the application object.
bool CatchesTerm(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

    static QProcessEnvironment Env(bool display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        if (display) env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    // Starts the program in a folder, ends its session with SIGTERM once it listens for it.
    static void RunAndEnd(const QString& folder) {
        QProcess program;
        program.setProcessEnvironment(Env(true));
        program.setWorkingDirectory(folder);
        program.start(STROVIX_PROGRAM, {});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(CatchesTerm(program.processId()), 20000);
        QTest::qWait(300); // into the window's (or the error box's) message loop
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

  private slots:
    void endsWithZeroWhenTheSessionEnds() {
        Folder dir;
        dir.Put("a.txt");
        RunAndEnd(Qs(dir.Path()));
    }

    // The window cannot be created without a working directory: the error box shows, and the
    // program still ends with 0.
    void endsWithZeroAfterAFailedStart() {
        auto* gone = new Folder;
        const QString path = Qs(gone->Path());
        QProcess program;
        program.setProcessEnvironment(Env(true));
        program.setWorkingDirectory(path);
        // The folder goes while the program starts: the shell enters it, then it is removed.
        program.start("/bin/sh", {"-c", "rmdir \"$PWD\" && exec \"$0\"", STROVIX_PROGRAM});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(CatchesTerm(program.processId()), 20000);
        QTest::qWait(300);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        delete gone;
    }

    void saysSoWithoutADisplay() {
        QProcess program;
        program.setProcessEnvironment(Env(false));
        program.start(STROVIX_PROGRAM, {});
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        const QString said = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(said.contains("no display") && said.contains("xvfb-run"), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
