// Performs the typical request in the real window and writes what the display shows to a PNG,
// for tools/screenshot-request.sh: a folder of sample files is picked with "Select", a pair is
// typed, "Replace by table" is unticked and "Replace!" pressed, so that `Log` lists the files
// that changed. Usage: strovix_request_shot out.png
#include <cstdio>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <unistd.h>

#include "CodePage.h"
#include "Main.h"
#include "SignalDispositions.h"
#include "TypicalRequest.h"

using namespace strovix;
using namespace strovix::test;

int main(int argc, char** argv) {
    SetSignalDispositions();
    if (argc != 2) return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir home(QDir::tempPath() + "/strovix-shot-XXXXXX");
    const std::string start = home.path().toStdString(), work = start + "/Letters";
    WriteSampleLetters(work);
    if (::chdir(start.c_str()) != 0) return 2;

    Application->Initialize();
    Application->SetTitle(SystemText("Стровикс Текста"));
    Application->CreateForm(Form1);
    Form1->Show();
    Settle();

    MakeTypicalRequest(work);

    QScreen* screen = QGuiApplication::primaryScreen();
    const bool saved = screen && screen->grabWindow(0).save(out, "PNG");
    std::printf("%s", Form1->Log->Text().c_str());
    delete Form1;
    return saved ? 0 : 1;
}
