// List boxes over a QListView with a model that reads the items in place.
#include "Lists.h"

#include <algorithm>

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include "CodePage.h"
#include "Folders.h"
#include "Paths.h"

namespace strovix {

// An item has no rows beneath it, so a valid parent gives 0, as does a model whose callback is not
// set yet.
int ListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !RowCount ? 0 : RowCount();
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !RowData) return {};
    return RowData(index.row(), role);
}

// A press below the last item never reaches QListView, which would drop the selection there; the
// list only takes the focus.
void ListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (!hit.isValid()) {
        setFocus(Qt::MouseFocusReason);
        return;
    }
    // Selection signals that arrive while the base class handles the press find this flag up and
    // are only noted. The press is then reported once, even when it hit the item already selected
    // and changed nothing.
    pressing_ = true;
    changedInPress_ = false;
    QListView::mousePressEvent(event);
    pressing_ = false;
    if (ItemPressed) ItemPressed(changedInPress_);
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex hit = indexAt(event->position().toPoint());
    QListView::mouseDoubleClickEvent(event);
    if (hit.isValid() && Activated) Activated(hit.row());
}

void ListView::keyPressEvent(QKeyEvent* event) {
    // With a handler set, Enter is consumed even when no item is current.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && Activated) {
        if (currentIndex().isValid()) Activated(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

// ---- TListItems

int TListItems::Count() const {
    return static_cast<int>(list_.entries_.size());
}

strovix::Text TListItems::Strings(int index) const {
    if (index < 0 || index >= Count()) throw EListError(index);
    return list_.entries_[static_cast<std::size_t>(index)].text;
}

int TListItems::Add(const strovix::Text& text) {
    auto& entries = list_.entries_;
    TCustomListBox::Entry entry{text, list_.sorted_ ? SortKey(text) : std::string()};
    // After the items that compare equal, so equal items keep their order.
    const std::size_t at = list_.sorted_
                               ? entries.UpperBound(entry,
                                                    [](const auto& a, const auto& b) {
                                                        // With keys a, b, b, c, a new b goes in at row 3,
                                                        // before c.
                                                        return CompareSortKeys(a.key, b.key) < 0;
                                                    })
                               : entries.size();
    const int row = static_cast<int>(at);
    // The flag stays up until the model has finished, so that a selection change caused by the
    // program is not taken for the user's. The model reads the entries in place, so the insertion
    // must fall between its begin and end calls.
    list_.programmatic_ = true;
    list_.model_->BeginInsert(row);
    entries.Insert(at, std::move(entry));
    list_.model_->EndInsert();
    list_.programmatic_ = false;
    return row;
}

void TListItems::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    // Removing the selected row changes the selection, and the flag keeps that from raising an
    // event.
    list_.programmatic_ = true;
    list_.model_->BeginRemove(index);
    list_.entries_.Erase(static_cast<std::size_t>(index));
    list_.model_->EndRemove();
    list_.programmatic_ = false;
}

void TListItems::Clear() {
    list_.SetEntries({});
}

// ---- TCustomListBox

TCustomListBox::TCustomListBox(TComponent* owner)
    : TControl(owner, new ListView), view_(static_cast<ListView*>(Widget())),
      model_(new ListModel) {
    model_->setParent(view_);
    model_->RowCount = [this] { return static_cast<int>(entries_.size()); };
    model_->RowData = [this](int row, int role) -> QVariant {
        if (row < 0 || row >= static_cast<int>(entries_.size())) return {};
        if (role == Qt::DisplayRole) return ToQt(entries_[static_cast<std::size_t>(row)].text);
        if (role == Qt::SizeHintRole) return QSize(1, itemHeight_);
        return {};
    };
    view_->setModel(model_);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setUniformItemSizes(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setTextElideMode(Qt::ElideNone);
    // Connected after setModel, because that call gives the view a new selection model.
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, view_,
                     [this] { Selected(); });
    view_->ItemPressed = [this](bool changed) { UserSelected(changed, true); };
}

TCustomListBox::~TCustomListBox() {
    // The derived part is already gone and UserSelected is pure virtual in this class, so no
    // selection signal may reach Selected from here on.
    view_->selectionModel()->blockSignals(true);
}

// Sorts selection changes by their source: the program's are dropped, those within a mouse press
// are left for ItemPressed to report, and others, such as an arrow key's, are reported at once.
void TCustomListBox::Selected() {
    if (programmatic_) return;
    if (view_->Pressing()) {
        view_->NoteChange();
        return;
    }
    UserSelected(true, false);
}

int TCustomListBox::ItemIndex() const {
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// An index that names no item, such as -1, removes the selection. No event is raised either way.
void TCustomListBox::SetItemIndex(int index) {
    programmatic_ = true;
    if (index >= 0 && index < static_cast<int>(entries_.size())) {
        view_->selectionModel()->setCurrentIndex(model_->index(index),
                                                 QItemSelectionModel::ClearAndSelect);
    } else {
        view_->selectionModel()->clearSelection();
        // The current item is separate from the selection; left in place, it would still be what
        // Enter activates.
        view_->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
    programmatic_ = false;
}

void TCustomListBox::SetEntries(std::vector<strovix::Text> texts) {
    std::vector<Entry> entries;
    entries.reserve(texts.size());
    for (auto& t : texts) {
        // The key is made before the text is moved away, and once per item rather than at every
        // comparison.
        std::string key = sorted_ ? SortKey(t) : std::string();
        entries.push_back({std::move(t), std::move(key)});
    }
    if (sorted_)
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            const int c = CompareSortKeys(a.key, b.key);
            // Texts with equal keys are ordered by the texts themselves, so the result does not
            // depend on the order they came in.
            return c != 0 ? c < 0 : a.text < b.text;
        });
    programmatic_ = true;
    // The reset leaves nothing selected, so ItemIndex gives -1 afterwards.
    model_->BeginReset();
    entries_.Assign(std::move(entries));
    model_->EndReset();
    programmatic_ = false;
}

void TCustomListBox::SetSorted(bool sorted) {
    if (sorted == sorted_) return;
    sorted_ = sorted;
    // Entries added while unsorted carry empty keys, so the list is rebuilt from its texts to get
    // keys and order. Turning sorting off leaves the items where they are.
    if (sorted_) {
        std::vector<strovix::Text> texts;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            texts.push_back(entries_[i].text);
        SetEntries(std::move(texts));
    }
}

void TCustomListBox::Apply(const TSettings& settings) {
    SetSorted(settings.Sorted);
    if (settings.ItemHeight > 0) itemHeight_ = settings.ItemHeight;
    SetCursor(settings.Cursor);
}

// ---- TListBox

TNotifyEvent* TListBox::Event(TEventKind kind) {
    return kind == TEventKind::OnClick ? &OnClick : nullptr;
}

void TListBox::UserSelected(bool changed, bool byMouse) {
    if (changed || byMouse) RaiseEvent(OnClick, this);
}

// ---- TFileListBox

TFileListBox::TFileListBox(TComponent* owner)
    : TCustomListBox(owner), directory_(CurrentDirectory()) {
    SetSorted(true);
}

void TFileListBox::SetMask(const strovix::Text& mask) {
    if (mask == mask_) return;
    mask_ = mask;
    // Before the window exists the mask is only stored; CreateWnd does the first read.
    if (HandleAllocated()) Update();
}

void TFileListBox::ApplyFilePath(const strovix::Text& path) {
    // Two spellings of a Linux path that differ in letter case name two folders.
    const strovix::Text folder = AbsolutePath(path);
    if (folder == directory_) return;
    directory_ = folder;
    if (HandleAllocated()) Update();
}

void TFileListBox::Update() {
    std::vector<strovix::Text> names;
    try {
        names = ReadFileNames(directory_, mask_);
    } catch (...) {
        // On failure the old folder's names must not stay on show; the exception goes on to the
        // caller and OnChange is not raised.
        SetEntries({});
        throw;
    }
    SetEntries(std::move(names));
    RaiseEvent(OnChange, this);
}

void TFileListBox::Apply(const TSettings& settings) {
    TCustomListBox::Apply(settings);
    // The base class has just applied the setting's own value, which may have turned sorting off.
    SetSorted(true); // a file list is always sorted
    if (settings.Mask) mask_ = SystemText(settings.Mask);
}

TNotifyEvent* TFileListBox::Event(TEventKind kind) {
    return kind == TEventKind::OnChange ? &OnChange : nullptr;
}

// Unlike TListBox, a press on the item already selected raises nothing.
void TFileListBox::UserSelected(bool changed, bool /*byMouse*/) {
    if (changed) RaiseEvent(OnChange, this);
}

} // namespace strovix
