// Support for the window tests: a fresh folder per test, a working-directory switch, and a
// stand-in for the person at modal dialogs that records what each one showed.
#pragma once

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "CodePage.h"
#include "controls/Dialogs.h"

namespace strovix::test {

class Folder {
  public:
    Folder() : dir_(QDir::tempPath() + "/strovix-ui-XXXXXX") {}
    std::string Path() const { return dir_.path().toStdString(); }
    std::string operator/(const std::string& name) const { return Path() + "/" + name; }
    void Put(const std::string& name, const std::string& bytes = "x") const {
        std::ofstream(*this / name, std::ios::binary) << bytes;
    }
    void MakeFolder(const std::string& name) const {
        QDir().mkpath(QString::fromStdString(*this / name));
    }

  private:
    QTemporaryDir dir_;
};

// Works in a folder for one test and goes back afterwards.
class InFolder {
  public:
    explicit InFolder(const std::string& path) : back_(::open(".", O_RDONLY | O_DIRECTORY)) {
        if (::chdir(path.c_str()) != 0) qFatal("cannot enter %s", path.c_str());
    }
    ~InFolder() {
        if (back_ >= 0 && ::fchdir(back_) != 0) qWarning("cannot go back");
        if (back_ >= 0) ::close(back_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    int back_;
};

// What a message box showed.
struct BoxSeen {
    QString caption, text;
    QMessageBox::Icon icon;
};

// Answers every modal dialog while it lives: message boxes are recorded and get `answerBox`,
// which by default confirms, other dialogs get `answer`, which by default cancels.
class Person {
  public:
    std::vector<BoxSeen> boxes;
    int dialogs = 0;
    std::function<int(QDialog&)> answer = [](QDialog&) { return int(QDialog::Rejected); };
    std::function<int(QMessageBox&)> answerBox = [](QMessageBox&) {
        return int(QDialog::Accepted);
    };

    Person() {
        SetModalAnswerer([this](QDialog& d) {
            if (auto* box = qobject_cast<QMessageBox*>(&d)) {
                boxes.push_back({box->windowTitle(), box->text(), box->icon()});
                return answerBox(*box);
            }
            ++dialogs;
            return answer(d);
        });
    }
    ~Person() { SetModalAnswerer({}); }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;
};

// Switches the locale (and the code page with it) for one test, back to C.UTF-8 afterwards. The
// build makes ru_RU.CP1251, ru_RU.KOI8-R, ru_RU.UTF-8 and C.UTF-8 in the folder LOCPATH names.
class Locale {
  public:
    explicit Locale(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {
        InitCodePage();
    }
    ~Locale() {
        std::setlocale(LC_ALL, "C.UTF-8");
        InitCodePage();
    }
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;
    bool Ok() const { return ok_; }

  private:
    bool ok_;
};

// Types each character as a key of its own, as a keyboard layout or an input method gives it
// (QTest's key clicks take Latin-1 only).
inline void TypeText(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, n);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
        i += n - 1;
    }
}

inline QString Qs(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace strovix::test
