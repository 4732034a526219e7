// Performs the typical request in the real window and writes what the display shows to a PNG,
// for tools/screenshot-request.sh: a folder of sample files is picked with "Select", a pair is
// typed, "Replace by table" is unticked and "Replace!" pressed, so that `Log` lists the files
// that changed. Usage: strovix_request_shot out.png
#include <cstdio>

#include <QApplication>
#include <QFileDialog>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <unistd.h>

#include "CodePage.h"
#include "Main.h"
#include "SignalDispositions.h"
#include "controls/Dialogs.h"

using namespace strovix;

namespace {

void Settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QTest::qWait(25);
    }
}

} // namespace

int main(int argc, char** argv) {
    SetSignalDispositions();
    if (argc != 2) return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir home(QDir::tempPath() + "/strovix-shot-XXXXXX");
    const std::string start = home.path().toStdString(), work = start + "/Letters";
    QDir().mkpath(QString::fromStdString(work));
    const std::pair<const char*, const char*> files[] = {
        {"to Anna.txt", "Dear Anna,\r\nthe colour samples are ready.\r\n"},
        {"to Boris.txt", "Dear Boris,\r\nno news this week.\r\n"},
        {"to Clara.txt", "Dear Clara,\r\nwhich colour do you like?\r\n"},
        {"notes.txt", "Colour: blue\r\nColour: green\r\n"},
        {"draft.doc", "colour"}};
    for (const auto& [name, text] : files)
        std::ofstream(work + "/" + name, std::ios::binary) << text;
    if (::chdir(start.c_str()) != 0) return 2;

    Application->Initialize();
    Application->SetTitle(SystemText("Стровикс Текста"));
    Application->CreateForm(Form1);
    Form1->Show();
    Settle();

    SetModalAnswerer([&](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(QString::fromStdString(work));
        return int(QDialog::Accepted);
    });
    QTest::mouseClick(Form1->Btn_SelFolder->Widget(), Qt::LeftButton);
    SetModalAnswerer({});
    QTest::keyClicks(Form1->rFrom->Widget(), "colour");
    QTest::keyClicks(Form1->rTo->Widget(), "color");
    QTest::mouseClick(Form1->ReplType->Widget(), Qt::LeftButton);
    QTest::mouseClick(Form1->Btn_Replace->Widget(), Qt::LeftButton);
    Settle();

    QScreen* screen = QGuiApplication::primaryScreen();
    const bool saved = screen && screen->grabWindow(0).save(out, "PNG");
    std::printf("%s", Form1->Log->Text().c_str());
    delete Form1;
    return saved ? 0 : 1;
}
