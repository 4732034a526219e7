// The modal dialogs: open and save dialogs, the folder browser and the message box. Each is
// shown through ExecModal, where a test can stand in for the person.
#pragma once

#include <functional>
#include <vector>

#include "Component.h"
#include "StringList.h"

class QDialog;

namespace strovix {

// Stands in for the person at a modal dialog: it gets the real dialog, set up as it would be
// shown, may choose in it (select files, read its texts) and gives the dialog's result
// (QDialog::Accepted or QDialog::Rejected). Set it empty to show dialogs to the person again.
using ModalAnswerer = std::function<int(QDialog& dialog)>;
void SetModalAnswerer(ModalAnswerer answerer);
int ExecModal(QDialog& dialog);

// The open and the save dialog. `Filter` is "description|patterns|description|patterns...",
// patterns joined by ";"; `FilterIndex` counts the choices from 1.
class TFileDialog : public TComponent {
  public:
    // Shows the dialog modally; true when the user confirmed a choice. `Files` is emptied at the
    // start; after a confirmation `FileName` is the full path of the (first) chosen file and
    // `Files` holds every chosen one; a cancel leaves `FileName` and `FilterIndex` as they were.
    // An open dialog opens in `InitialDir` when that is a folder, else in the process's current
    // directory (the folder the directory list shows), never in a folder of an earlier showing;
    // `FileName`'s name is in the name box when the file lies in that folder. A save dialog
    // opens where `FileName` lies, with its name in the name box, once a name has been chosen
    // (and its folder is still there); before that, as an open dialog.
    bool Execute();
    const strovix::Text& InitialDir() const { return initialDir_; }
    void SetInitialDir(const strovix::Text& folder) { initialDir_ = folder; }

    const strovix::Text& FileName() const { return fileName_; }
    const TStringList& Files() const { return files_; }
    const strovix::Text& Filter() const { return filter_; }
    void SetFilter(const strovix::Text& filter) { filter_ = filter; }
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int index) { filterIndex_ = index; }
    unsigned Options() const { return options_; }
    void SetOptions(unsigned options) { options_ = options; }

    void Apply(const TSettings& settings) override;

  protected:
    TFileDialog(TComponent* owner, bool save) : TComponent(owner), save_(save) {}

  private:
    bool save_;
    strovix::Text initialDir_;
    strovix::Text fileName_;
    TStringList files_;
    strovix::Text filter_;
    int filterIndex_ = 1;
    unsigned options_ = ofHideReadOnly | ofEnableSizing;
};

class TOpenDialog : public TFileDialog {
  public:
    explicit TOpenDialog(TComponent* owner) : TFileDialog(owner, false) {}
};

// Does not ask before overwriting an existing file.
class TSaveDialog : public TFileDialog {
  public:
    explicit TSaveDialog(TComponent* owner) : TFileDialog(owner, true) {}
};

// The folder browser, with the caption as its prompt, starting at the folder that root names
// (the whole tree from "/" when it names none). A directory that comes in naming a folder is
// pre-selected. On confirmation it returns true and puts the chosen folder's full path into
// directory; on cancel it returns false and leaves directory as it was.
bool SelectDirectory(const strovix::Text& caption, const strovix::Text& root,
                     strovix::Text& directory);

// A modal box captioned with the application title, with no icon and one OK button; each CR LF
// of the text starts a new line.
void ShowMessage(const strovix::Text& text);

// A modal question box captioned with the application title, with the question icon and two
// buttons: true where the person chose `yes`; `no` is the default, and closing the box says no.
bool AskQuestion(const strovix::Text& text, const strovix::Text& yes, const strovix::Text& no);

// The absolute path of the folder that holds the ordinary file at this path (a relative path
// is taken from the current directory), or the empty text when it names no such file.
strovix::Text FolderOfFile(const strovix::Text& path);

// The parent of a modal dialog: the active window, else the main window.
QWidget* DialogParent();

// A code-page text for a Qt box, its CR LF line breaks as Qt's.
QString ShownText(const strovix::Text& text);

} // namespace strovix
