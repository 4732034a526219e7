// The program's entry point: the application object, its title, the main window, the message
// loop. It reads nothing from its command line and ends with exit code 0 in every case.
#include "CodePage.h"
#include "Main.h"
#include "SignalDispositions.h"
#include "StandardDescriptors.h"

using namespace strovix;

int main(int, char**) {
    OpenStandardDescriptors();
    SetSignalDispositions();
    try {
        Application->Initialize();
        Application->SetTitle(SystemText("Стровикс Текста"));
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const std::exception& failure) {
        Application->ShowException(failure);
    } catch (...) {
        Application->ShowException(Exception(""));
    }
    return 0;
}
