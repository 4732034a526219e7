// The typical request, as a person makes it in the window: a folder of sample letters picked
// with "Select", "colour" typed into "Replace from:" and "color" into "Replace to:", "Replace by
// table" unticked, "Replace!" pressed. For the request screenshot and the Wayland test.
#pragma once

#include <fstream>
#include <string>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTest>

#include "Main.h"
#include "controls/Dialogs.h"

namespace strovix::test {

// The letters, and what "Replace!" makes of those that change (the mask is "*.txt").
struct SampleLetter {
    const char* Name;
    const char* Text;
    const char* Replaced;
};
inline const SampleLetter SampleLetters[] = {
    {"to Anna.txt", "Dear Anna,\r\nthe colour samples are ready.\r\n",
     "Dear Anna,\r\nthe color samples are ready.\r\n"},
    {"to Boris.txt", "Dear Boris,\r\nno news this week.\r\n", nullptr},
    {"to Clara.txt", "Dear Clara,\r\nwhich colour do you like?\r\n",
     "Dear Clara,\r\nwhich color do you like?\r\n"},
    {"notes.txt", "Colour: blue\r\nColour: green\r\n", "color: blue\r\ncolor: green\r\n"},
    {"draft.doc", "colour", nullptr}};

inline void WriteSampleLetters(const std::string& folder) {
    QDir().mkpath(QString::fromStdString(folder));
    for (const SampleLetter& letter : SampleLetters)
        std::ofstream(folder + "/" + letter.Name, std::ios::binary) << letter.Text;
}

// Lets the window system and Qt finish what the last input started: paints, the compositor's
// frame.
inline void Settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QTest::qWait(25);
    }
}

inline void MakeTypicalRequest(const std::string& folder) {
    SetModalAnswerer([&](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(QString::fromStdString(folder));
        return int(QDialog::Accepted);
    });
    QTest::mouseClick(Form1->Btn_SelFolder->Widget(), Qt::LeftButton);
    SetModalAnswerer({});
    QTest::keyClicks(Form1->rFrom->Widget(), "colour");
    QTest::keyClicks(Form1->rTo->Widget(), "color");
    QTest::mouseClick(Form1->ReplType->Widget(), Qt::LeftButton);
    QTest::mouseClick(Form1->Btn_Replace->Widget(), Qt::LeftButton);
    Settle();
}

} // namespace strovix::test
