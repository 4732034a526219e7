// The modal dialogs over QFileDialog and QMessageBox.
#include "Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "CodePage.h"
#include "Forms.h"

namespace strovix {
namespace {

// Built on first use, so code that runs during static initialisation can already set it.
// SetModalAnswerer and ExecModal share this one object, which stays empty until set.
ModalAnswerer& Answerer() {
    static ModalAnswerer answerer;
    return answerer;
}

// Paths cross to and from Qt in the file name encoding, while captions and filters go through
// ToQt; mixing the two could change the bytes of a name and so miss the file.
strovix::Text PathText(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return strovix::Text(bytes.constData(), std::size_t(bytes.size()));
}

QString PathQt(const strovix::Text& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// "Replace Tables|*.txt|All files|*" as Qt's "Replace Tables (*.txt)", "All files (*)".
QStringList NameFilters(const strovix::Text& filter) {
    // For example "Logs|*.txt;*.log|All|*" splits into four parts and gives "Logs (*.txt *.log)"
    // and "All (*)".
    QStringList parts = ToQt(filter).split(QChar('|'));
    QStringList filters;
    // Takes the parts in pairs, so a last description without patterns is dropped. An empty filter
    // splits into a single part and gives no filters at all.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + parts[i + 1].split(QChar(';')).join(QChar(' ')) + ")";
    return filters;
}

} // namespace

void SetModalAnswerer(ModalAnswerer answerer) {
    Answerer() = std::move(answerer);
}

int ExecModal(QDialog& dialog) {
    dialog.setModal(true);
    // With an answerer set, exec() is not called and the returned number passes to the caller
    // unchecked.
    if (Answerer()) return Answerer()(dialog);
    return dialog.exec();
}

// A link to an ordinary file counts as one, and the result is then the folder of the link, not
// that of its target: "/data/run/a.txt" gives "/data/run".
strovix::Text FolderOfFile(const strovix::Text& path) {
    if (path.empty()) return {};
    const QFileInfo file(PathQt(path));
    return file.isFile() ? PathText(file.absolutePath()) : strovix::Text();
}

QWidget* DialogParent() {
    // Qt reports no active window while another program has the focus; the main form then keeps
    // the dialog tied to this program. With neither, the dialog has no parent.
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (Application->MainForm()) return Application->MainForm()->Widget();
    return nullptr;
}

QString ShownText(const strovix::Text& text) {
    QString shown = ToQt(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

bool TFileDialog::Execute() {
    files_.Clear();
    QFileDialog dialog(DialogParent());
    dialog.setObjectName(QString::fromStdString(Name())); // found by its layout name while shown
    dialog.setAcceptMode(save_ ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile also accepts a name that does not exist, so after a single choice the caller must be
    // ready for a missing file.
    dialog.setFileMode(save_                             ? QFileDialog::AnyFile
                       : (options_ & ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                         : QFileDialog::AnyFile);
    // The layout never asks before an overwrite.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    const QStringList filters = NameFilters(filter_);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The index counts from 1, so 2 selects filters[1]. An index out of range leaves Qt's own
        // choice standing.
        if (filterIndex_ >= 1 && filterIndex_ <= filters.size())
            dialog.selectNameFilter(filters[filterIndex_ - 1]);
    }
    // Set explicitly: Qt would open in the folder of its last dialog, whatever that was. A
    // save dialog keeps the file name last chosen in it, in its folder.
    const QFileInfo last(PathQt(fileName_));
    // Each remembered folder is tested again here because it may have been removed since it was
    // set.
    const QString start =
        save_ && !fileName_.empty() && QFileInfo(last.absolutePath()).isDir() ? last.absolutePath()
        : !initialDir_.empty() && QFileInfo(PathQt(initialDir_)).isDir()      ? PathQt(initialDir_)
                                                                              : QDir::currentPath();
    dialog.setDirectory(start);
    // The name is offered only if it belongs to the folder shown: "/data/a.txt" puts "a.txt" in
    // the box when the dialog starts in "/data", and nothing when it starts elsewhere.
    if (!fileName_.empty() && QDir(last.absolutePath()) == QDir(start))
        dialog.selectFile(last.fileName());
    if (ExecModal(dialog) != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    for (const QString& path : chosen)
        files_.Add(PathText(path));
    // Safe to index because an empty choice has already returned.
    fileName_ = files_.Strings(0);
    // Turns the chosen filter back into a count from 1; a filter that is not in the list leaves
    // the old index.
    if (!filters.isEmpty()) {
        const qsizetype index = filters.indexOf(dialog.selectedNameFilter());
        if (index >= 0) filterIndex_ = static_cast<int>(index) + 1;
    }
    return true;
}

void TFileDialog::Apply(const TSettings& settings) {
    // A missing filter keeps the current one, but the options are replaced as a whole, the
    // defaults of the class included.
    if (settings.Filter) filter_ = SystemText(settings.Filter);
    options_ = settings.Options;
}

bool SelectDirectory(const strovix::Text& caption, const strovix::Text& root,
                     strovix::Text& directory) {
    QFileDialog dialog(DialogParent(), ShownText(caption));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    const QString given = PathQt(directory);
    const QString start = PathQt(root);
    // The incoming directory goes before root, which is only a starting point: nothing here stops
    // the person from leaving it.
    if (!directory.empty() && QFileInfo(given).isDir())
        dialog.setDirectory(given);
    else
        dialog.setDirectory(!root.empty() && QFileInfo(start).isDir() ? start
                                                                      : QStringLiteral("/"));
    if (ExecModal(dialog) != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    directory = PathText(QFileInfo(chosen.first()).absoluteFilePath());
    return true;
}

void ShowMessage(const strovix::Text& text) {
    QMessageBox box(QMessageBox::NoIcon, ToQt(Application->Title()), ShownText(text),
                    QMessageBox::Ok, DialogParent());
    // Without this Qt guesses the format, and a text holding something like "<b>" would be shown
    // as markup.
    box.setTextFormat(Qt::PlainText);
    ExecModal(box);
}

bool AskQuestion(const strovix::Text& text, const strovix::Text& yes, const strovix::Text& no) {
    QMessageBox box(QMessageBox::Question, ToQt(Application->Title()), ShownText(text),
                    QMessageBox::NoButton, DialogParent());
    box.setTextFormat(Qt::PlainText);
    QPushButton* agreed = box.addButton(ToQt(yes), QMessageBox::AcceptRole);
    QPushButton* refused = box.addButton(ToQt(no), QMessageBox::RejectRole);
    // Both Enter and Escape now lead to the refusing button, so a hasty key press never agrees.
    box.setDefaultButton(refused);
    box.setEscapeButton(refused);
    // With buttons of its own, the box's exec() returns a value that is not a plain Accepted or
    // Rejected. The clicked button is therefore asked first, and the result counts only when there
    // is none.
    const int result = ExecModal(box);
    // Answered by a button, or by a stand-in for the person that accepts or rejects the box.
    if (box.clickedButton()) return box.clickedButton() == agreed;
    return result == QDialog::Accepted;
}

} // namespace strovix
