// The standard controls of the window: label, edit box, button, tick box, progress bar, memo.
#pragma once

#include <chrono>
#include <vector>

#include <QString>

#include "Component.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace strovix {

// A caption that sizes itself to its text, as a label does. A new caption is painted at once,
// so a run shows its progress while it works. The control a label stands for (`FocusControl`)
// takes the caption as its accessible name.
class TLabel : public TControl {
  public:
    explicit TLabel(TComponent* owner);
    const strovix::Text& Caption() const { return caption_; }
    void SetCaption(const strovix::Text& caption) override;
    bool TabStop() const override { return false; }
    TControl* FocusControl() const { return focusControl_; }
    void SetFocusControl(TControl* control);

  private:
    QLabel* label_;
    strovix::Text caption_;
    TControl* focusControl_ = nullptr;
};

// A single-line edit box. It keeps the bytes it was given (line breaks included) and gives
// them back unchanged; `OnChange` is raised only when the text really changes, whether typed
// or set by the program. A typed or pasted character that the code page lacks shows at once as
// what it becomes in the text (its transliteration, or "?").
class TEdit : public TControl {
  public:
    explicit TEdit(TComponent* owner);
    const strovix::Text& Text() const { return text_; }
    void SetText(const strovix::Text& text);
    void SetCaption(const strovix::Text& text) override { SetText(text); }
    void Apply(const TSettings& settings) override;
    TNotifyEvent* Event(TEventKind kind) override;
    TNotifyEvent OnChange;

  private:
    void Show();
    QLineEdit* edit_;
    strovix::Text text_;
    bool programmatic_ = false;
};

class TButton : public TControl {
  public:
    explicit TButton(TComponent* owner);
    void SetCaption(const strovix::Text& caption) override;
    void Apply(const TSettings& settings) override;
    TNotifyEvent* Event(TEventKind kind) override;
    TNotifyEvent OnClick;

  private:
    QPushButton* button_;
};

class TCheckBox : public TControl {
  public:
    explicit TCheckBox(TComponent* owner);
    bool Checked() const;
    void SetChecked(bool checked);
    void SetCaption(const strovix::Text& caption) override;
    void Apply(const TSettings& settings) override;

  private:
    QCheckBox* box_;
};

// Min, Max, Step and Position as set; Position stays within Min..Max. Every change is painted
// at once.
class TProgressBar : public TControl {
  public:
    explicit TProgressBar(TComponent* owner);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Step() const { return step_; }
    int Position() const { return position_; }
    void SetMin(int value);
    void SetMax(int value);
    void SetStep(int value) { step_ = value; }
    void SetPosition(int value);
    void Apply(const TSettings& settings) override;
    bool TabStop() const override { return false; }

  private:
    void Show();
    QProgressBar* bar_;
    int min_ = 0, max_ = 100, step_ = 10, position_ = 0;
    int paintedFilled_ = -1; // the filled width last painted, in pixels
    std::chrono::steady_clock::time_point paintedAt_;
};

class TMemo;

// The lines of a memo: its text divided at each CR LF, where a last line that is empty does
// not count.
class TMemoLines {
  public:
    explicit TMemoLines(TMemo& memo) : memo_(memo) {}
    int Count() const;
    strovix::Text Strings(int index) const; // raises EListError for an index that names no line
    // Appends a line (which may hold CR LF itself) after the last line.
    void Add(const strovix::Text& line);
    void Clear();

  private:
    TMemo& memo_;
};

// A multi-line text. It keeps the bytes it was given, every byte value included: a lone CR or
// LF and a zero byte show as the symbols ␍, ␊ and ␀ and turn back into their bytes when the user
// has edited the text. Until the user edits it, the text is given back exactly as it was set. A
// typed or pasted character that the code page lacks shows at once as what it becomes.
class TMemo : public TControl {
  public:
    explicit TMemo(TComponent* owner);
    strovix::Text Text() const;
    void SetText(const strovix::Text& text);
    void SetCaption(const strovix::Text& text) override { SetText(text); }
    void Clear() { SetText({}); }
    TMemoLines& Lines() { return lines_; }
    const TMemoLines& Lines() const { return lines_; }
    bool ReadOnly() const;
    bool WordWrap() const;
    void Apply(const TSettings& settings) override;

  private:
    friend class TMemoLines;
    void Append(const strovix::Text& bytes);
    void ShowPending();
    void ShowPendingInTurn();
    const std::vector<strovix::Text>& Split() const;
    void TakeUserText() const;

    QPlainTextEdit* edit_;
    TMemoLines lines_{*this};
    mutable strovix::Text text_;
    mutable bool userEdited_ = false;
    mutable bool splitValid_ = false;
    mutable std::vector<strovix::Text> split_;
    bool programmatic_ = false;
    QString pending_; // lines added but not yet shown
    bool flushQueued_ = false;
    std::chrono::steady_clock::time_point shownAt_; // when added lines were last shown
};

} // namespace strovix
