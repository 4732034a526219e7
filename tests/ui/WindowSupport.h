// Support for driving the main window as a person does: clicks, typing, picking list items and
// answering its dialogs, and reading files and lists back whole.
#pragma once

#include <string>
#include <vector>

#include <QFileDialog>
#include <QListView>
#include <QTest>

#include "Main.h"
#include "UiSupport.h"

namespace strovix::test {

inline void Click(TControl* control) {
    QTest::mouseClick(control->Widget(), Qt::LeftButton);
}

inline void Type(TEdit* box, const QString& typed) {
    QTest::keyClicks(box->Widget(), typed);
}

// A mouse click on the item of a list that shows this text.
inline void Pick(TCustomListBox* list, const Text& item) {
    auto* view = static_cast<QListView*>(list->Widget());
    for (int i = 0; i < list->Items().Count(); ++i)
        if (list->Items().Strings(i) == item) {
            const QModelIndex index = view->model()->index(i, 0);
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(index).center());
            return;
        }
    QFAIL(("no item " + item).c_str());
}

inline std::vector<Text> ItemsOf(const TCustomListBox& list) {
    std::vector<Text> items;
    for (int i = 0; i < list.Items().Count(); ++i)
        items.push_back(list.Items().Strings(i));
    return items;
}

inline Text GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return Text(std::istreambuf_iterator<char>(in), {});
}

inline QByteArray Bytes(const Text& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// An answer that chooses this path in a file dialog (or folder browser).
inline std::function<int(QDialog&)> Choose(const std::string& path) {
    return [path](QDialog& d) {
        static_cast<QFileDialog&>(d).selectFile(Qs(path));
        return int(QDialog::Accepted);
    };
}

inline int Cancel(QDialog&) {
    return QDialog::Rejected;
}

// The main window as the entry point creates and shows it, in the folder the test works in.
inline void OpenWindow() {
    Application->CreateForm(Form1);
    Form1->Show();
}

} // namespace strovix::test
