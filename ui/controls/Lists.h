// List boxes: the plain list (items in the order added) and the file list (items sorted by the
// locale-aware case-insensitive comparison, read from a folder through a mask).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>

#include "Chunked.h"
#include "Component.h"

namespace strovix {

// Qt's side of a list: rows given by callbacks, so that no copy of the items is kept.
class ListModel : public QAbstractListModel {
  public:
    std::function<int()> RowCount;
    std::function<QVariant(int row, int role)> RowData;

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void BeginInsert(int row) { beginInsertRows({}, row, row); }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(int row) { beginRemoveRows({}, row, row); }
    void EndRemove() { endRemoveRows(); }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
};

// A list view that keeps its selection when the user clicks below the last item, and tells
// which selection changes the user made with the mouse.
class ListView : public QListView {
  public:
    std::function<void(bool changed)> ItemPressed; // after a press on an item
    std::function<void()> KeySelected;             // the keyboard moved the selection
    std::function<void(int row)> Activated;        // double click or Enter on an item
    bool Pressing() const { return pressing_; }
    void NoteChange() { changedInPress_ = true; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool pressing_ = false;
    bool changedInPress_ = false;
};

class TCustomListBox;

// The items of a list box.
class TListItems {
  public:
    explicit TListItems(TCustomListBox& list) : list_(list) {}
    int Count() const;
    // Raises EListError ("List index out of bounds (%d)") for an index that names no item,
    // -1 (no item selected) included.
    strovix::Text Strings(int index) const;
    // Inserts at the sorted place in a sorted list, else at the end; gives the item's index.
    int Add(const strovix::Text& text);
    // Deletes nothing when the index names no item.
    void Delete(int index);
    void Clear();

  private:
    TCustomListBox& list_;
};

class TCustomListBox : public TControl {
  public:
    explicit TCustomListBox(TComponent* owner);
    ~TCustomListBox() override;

    TListItems& Items() { return items_; }
    const TListItems& Items() const { return items_; }
    // The selected item's position, or -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    void Apply(const TSettings& settings) override;
    void Clear() { items_.Clear(); }

  protected:
    friend class TListItems;
    struct Entry {
        strovix::Text text;
        std::string key; // sort key, sorted lists only
    };
    // Replaces every item; a sorted list sorts them.
    void SetEntries(std::vector<strovix::Text> texts);
    // A selection the user made: with the mouse (also on the item already selected) or the keys.
    virtual void UserSelected(bool changed, bool byMouse) = 0;
    ListView* View() const { return view_; }

  private:
    void Selected();

    ListView* view_;
    ListModel* model_;
    TListItems items_{*this};
    Chunked<Entry> entries_;
    bool sorted_ = false;
    int itemHeight_ = 13;
    bool programmatic_ = false;
};

// A list of texts in the order added. `OnClick` is raised whenever the user picks an item,
// with the mouse (also the item already selected) or the keyboard.
class TListBox : public TCustomListBox {
  public:
    explicit TListBox(TComponent* owner) : TCustomListBox(owner) {}
    TNotifyEvent* Event(TEventKind kind) override;
    TNotifyEvent OnClick;

  protected:
    void UserSelected(bool changed, bool byMouse) override;
};

// The ordinary files of a folder that match a mask, sorted. At construction the folder is the
// process's current directory; the first display reads it.
class TFileListBox : public TCustomListBox {
  public:
    explicit TFileListBox(TComponent* owner);

    const strovix::Text& Directory() const { return directory_; }
    const strovix::Text& Mask() const { return mask_; }
    // A mask that differs byte for byte from the one in force is stored and read.
    void SetMask(const strovix::Text& mask);
    // Makes the folder the list's folder; a folder that differs from it is read.
    void ApplyFilePath(const strovix::Text& path);
    // Re-reads: every item goes, then each piece of the mask adds the names it matches, and
    // `OnChange` is raised. A folder that cannot be read leaves the list empty and raises
    // FileError.
    void Update();

    void Apply(const TSettings& settings) override;
    TNotifyEvent* Event(TEventKind kind) override;
    // Raised at the end of every re-read and when the user selects another item.
    TNotifyEvent OnChange;

  protected:
    void CreateWnd() override { Update(); }
    void UserSelected(bool changed, bool byMouse) override;

  private:
    strovix::Text directory_;
    strovix::Text mask_ = "*.*";
};

} // namespace strovix
