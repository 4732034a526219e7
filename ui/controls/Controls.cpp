// The standard controls over Qt's label, line edit, push button, check box, progress bar and
// plain text edit.
#include "Controls.h"

#include <chrono>
#include <climits>

#include <QCheckBox>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QValidator>

#include "CodePage.h"
#include "Forms.h"

namespace strovix {
namespace {

// The bytes a Qt text line cannot hold as typed (a zero byte, a lone CR or LF) show as symbols.
constexpr char16_t ShownNul = 0x2400, ShownCr = 0x240D, ShownLf = 0x240A;

QString ShowLine(const Text& line) {
    QString shown;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        char c = i < line.size() ? line[i] : '\0';
        if (i < line.size() && c != '\0' && c != '\r' && c != '\n') continue;
        shown += ToQt(line.substr(start, i - start));
        if (i < line.size()) shown += QChar(c == '\0' ? ShownNul : c == '\r' ? ShownCr : ShownLf);
        start = i + 1;
    }
    return shown;
}

// The bytes of a line shown by ShowLine, after the user's edit; a line separator the user typed
// (Shift+Enter) is a line break.
Text TakeLine(const QString& shown) {
    Text text;
    QString run;
    for (QChar ch : shown) {
        const char16_t u = ch.unicode();
        if (u != ShownNul && u != ShownCr && u != ShownLf && u != 0x2028) {
            run += ch;
            continue;
        }
        text += FromQt(run);
        run.clear();
        text += u == ShownNul ? Text(1, '\0') : u == ShownCr ? "\r" : u == ShownLf ? "\n" : "\r\n";
    }
    return text + FromQt(run);
}

// A character shown in a box that taking the box's text keeps: the code page holds it, or it
// stands for a byte or a line break.
bool Kept(char32_t u) {
    return u == ShownNul || u == ShownCr || u == ShownLf || u == 0x2028 || u == 0x2029 ||
           CodePageHolds(u);
}

// The runs [first, last) of shown text whose characters the code page lacks.
std::vector<std::pair<qsizetype, qsizetype>> LostRuns(QStringView shown) {
    std::vector<std::pair<qsizetype, qsizetype>> runs;
    qsizetype i = 0;
    while (i < shown.size()) {
        char32_t u = shown[i].unicode();
        qsizetype next = i + 1;
        if (QChar::isHighSurrogate(u) && next < shown.size() && shown[next].isLowSurrogate())
            u = QChar::surrogateToUcs4(shown[i], shown[next++]);
        if (!Kept(u)) {
            if (!runs.empty() && runs.back().second == i)
                runs.back().second = next;
            else
                runs.emplace_back(i, next);
        }
        i = next;
    }
    return runs;
}

// What a run of characters the code page lacks becomes, as shown: the text the program takes.
QString HeldForm(QStringView lost) {
    return ShowLine(FromQt(lost.toString()));
}

// The shown text with each character the code page lacks replaced by what it becomes.
QString HeldText(QStringView shown) {
    QString held;
    qsizetype done = 0;
    for (const auto& [first, last] : LostRuns(shown)) {
        held += shown.sliced(done, first - done);
        held += HeldForm(shown.sliced(first, last - first));
        done = last;
    }
    held += shown.sliced(done);
    return held;
}

// Shows at once what a typed or pasted character the code page lacks becomes, keeping the caret
// where it was; never for a text the program sets, which is shown byte for byte.
class HeldTextValidator : public QValidator {
  public:
    HeldTextValidator(QObject* parent, const bool& programmatic)
        : QValidator(parent), programmatic_(programmatic) {}
    State validate(QString& input, int& pos) const override {
        if (programmatic_ || CodePageIsUtf8() || LostRuns(input).empty()) return Acceptable;
        pos = static_cast<int>(HeldText(QStringView(input).first(pos)).size());
        input = HeldText(input);
        return Acceptable;
    }

  private:
    const bool& programmatic_;
};

// Gives a box what a typed key or an input method's text becomes before the box inserts it, so
// that the box never holds, nor brings back with an undo, a character the code page lacks.
class HeldInput : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (CodePageIsUtf8() || LostRuns(key->text()).empty()) return false;
            QKeyEvent held(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(),
                           key->nativeVirtualKey(), key->nativeModifiers(), HeldText(key->text()),
                           key->isAutoRepeat(), key->count());
            QCoreApplication::sendEvent(target, &held);
            return true;
        }
        if (event->type() == QEvent::InputMethod) {
            auto* input = static_cast<QInputMethodEvent*>(event);
            if (CodePageIsUtf8() || LostRuns(input->commitString()).empty()) return false;
            QInputMethodEvent held(input->preeditString(), input->attributes());
            held.setCommitString(HeldText(input->commitString()), input->replacementStart(),
                                 input->replacementLength());
            QCoreApplication::sendEvent(target, &held);
            return true;
        }
        return false;
    }
};

// A plain text edit whose pasted and dropped text arrives as what it becomes in the code page.
class HeldPlainTextEdit : public QPlainTextEdit {
  protected:
    void insertFromMimeData(const QMimeData* source) override {
        if (CodePageIsUtf8() || !source->hasText() || LostRuns(source->text()).empty())
            return QPlainTextEdit::insertFromMimeData(source);
        QMimeData held;
        held.setText(HeldText(source->text()));
        QPlainTextEdit::insertFromMimeData(&held);
    }
};

} // namespace

// ---- TLabel

TLabel::TLabel(TComponent* owner)
    : TControl(owner, new QLabel), label_(static_cast<QLabel*>(Widget())) {
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::SetCaption(const strovix::Text& caption) {
    if (caption == caption_ && !label_->text().isEmpty()) return; // nothing to paint again
    caption_ = caption;
    const QRect before = label_->geometry();
    label_->setText(ToQt(caption_));
    const int width = label_->fontMetrics().horizontalAdvance(label_->text());
    label_->resize(width > 0 ? width : 1, label_->height());
    // Paint now: a run does not give the message loop a turn until it ends.
    if (QWidget* parent = label_->parentWidget())
        parent->repaint(before.united(label_->geometry()));
    else
        label_->repaint();
    if (focusControl_) focusControl_->SetAccessibleName(caption_);
}

void TLabel::SetFocusControl(TControl* control) {
    focusControl_ = control;
    label_->setBuddy(control ? control->Widget() : nullptr);
    if (control) control->SetAccessibleName(caption_);
}

// ---- TEdit

TEdit::TEdit(TComponent* owner)
    : TControl(owner, new QLineEdit), edit_(static_cast<QLineEdit*>(Widget())) {
    edit_->setMaxLength(INT_MAX);
    edit_->installEventFilter(new HeldInput(edit_));
    edit_->setValidator(new HeldTextValidator(edit_, programmatic_));
    QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this](const QString& typed) {
        Dispatch([&] {
            strovix::Text text = TakeLine(typed);
            if (text == text_) return;
            text_ = std::move(text);
            RaiseEvent(OnChange, this);
        });
    });
}

void TEdit::SetText(const strovix::Text& text) {
    if (text == text_) return;
    text_ = text;
    Show();
    RaiseEvent(OnChange, this);
}

void TEdit::Show() {
    programmatic_ = true;
    edit_->setText(ShowLine(text_));
    programmatic_ = false;
    edit_->setCursorPosition(0);
}

void TEdit::Apply(const TSettings& settings) {
    edit_->setReadOnly(settings.ReadOnly);
    SetCursor(settings.Cursor);
}

TNotifyEvent* TEdit::Event(TEventKind kind) {
    return kind == TEventKind::OnChange ? &OnChange : nullptr;
}

// ---- TButton

namespace {

// Enter (either key) on a focused button presses it, as Space does.
class PushButton : public QPushButton {
  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (enter && modifiers == Qt::NoModifier) {
            if (!event->isAutoRepeat()) click();
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

} // namespace

TButton::TButton(TComponent* owner)
    : TControl(owner, new PushButton), button_(static_cast<QPushButton*>(Widget())) {
    button_->setAutoDefault(false);
    button_->setDefault(false);
    QObject::connect(button_, &QPushButton::clicked, button_,
                     [this] { RaiseEvent(OnClick, this); });
}

void TButton::SetCaption(const strovix::Text& caption) {
    button_->setText(ToQt(caption));
}

void TButton::Apply(const TSettings& settings) {
    SetCursor(settings.Cursor);
}

TNotifyEvent* TButton::Event(TEventKind kind) {
    return kind == TEventKind::OnClick ? &OnClick : nullptr;
}

// ---- TCheckBox

TCheckBox::TCheckBox(TComponent* owner)
    : TControl(owner, new QCheckBox), box_(static_cast<QCheckBox*>(Widget())) {}

bool TCheckBox::Checked() const {
    return box_->isChecked();
}

void TCheckBox::SetChecked(bool checked) {
    box_->setChecked(checked);
    box_->repaint();
}

void TCheckBox::SetCaption(const strovix::Text& caption) {
    box_->setText(ToQt(caption));
}

void TCheckBox::Apply(const TSettings& settings) {
    box_->setChecked(settings.Checked);
    SetCursor(settings.Cursor);
}

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent* owner)
    : TControl(owner, new QProgressBar), bar_(static_cast<QProgressBar*>(Widget())) {
    bar_->setTextVisible(false);
    bar_->setFocusPolicy(Qt::NoFocus);
    Show();
}

void TProgressBar::SetMin(int value) {
    min_ = value;
    if (max_ < min_) max_ = min_;
    SetPosition(position_);
}

void TProgressBar::SetMax(int value) {
    max_ = value;
    if (min_ > max_) min_ = max_;
    SetPosition(position_);
}

void TProgressBar::SetPosition(int value) {
    position_ = value < min_ ? min_ : value > max_ ? max_ : value;
    Show();
}

void TProgressBar::Show() {
    // Painting the bar costs far more than a step of a run over small files, so a run's steps
    // are painted when the filled part grows or shrinks by a pixel, at most about sixty times a
    // second, and always at either end; the loop's next turn paints what was left.
    const int filled = max_ > min_ ? static_cast<int>(static_cast<long long>(position_ - min_) *
                                                      bar_->width() / (max_ - min_))
                                   : 0;
    bar_->setUpdatesEnabled(false); // QProgressBar would paint at once itself
    // Qt draws an equal minimum and maximum as a busy indicator; an empty range is an empty bar.
    if (max_ > min_) {
        bar_->setRange(min_, max_);
        bar_->setValue(position_);
    } else {
        bar_->setRange(0, 1);
        bar_->setValue(0);
    }
    bar_->setUpdatesEnabled(true);
    const auto now = std::chrono::steady_clock::now();
    const bool atAnEnd = position_ == min_ || position_ == max_;
    if (filled != paintedFilled_ &&
        (atAnEnd || now - paintedAt_ >= std::chrono::milliseconds(16))) {
        bar_->repaint();
        paintedFilled_ = filled;
        paintedAt_ = now;
    }
}

void TProgressBar::Apply(const TSettings& settings) {
    min_ = settings.Min;
    max_ = settings.Max;
    step_ = settings.Step;
    SetPosition(settings.Position);
}

// ---- TMemo

namespace {

// Calls back before any input reaches the widget it watches.
class InputWatch : public QObject {
  public:
    InputWatch(QObject* parent, std::function<void()> before)
        : QObject(parent), before_(std::move(before)) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::DragEnter:
        case QEvent::Drop:
            before_();
            break;
        default:
            break;
        }
        return false;
    }

  private:
    std::function<void()> before_;
};

// The lines of a text divided at each CR LF.
std::vector<Text> SplitAtLineBreaks(const Text& text) {
    std::vector<Text> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t br = text.find("\r\n", start);
        if (br == Text::npos) break;
        lines.push_back(text.substr(start, br - start));
        start = br + 2;
    }
    lines.push_back(text.substr(start));
    return lines;
}

} // namespace

TMemo::TMemo(TComponent* owner)
    : TControl(owner, new HeldPlainTextEdit), edit_(static_cast<QPlainTextEdit*>(Widget())) {
    edit_->setTabChangesFocus(true);
    edit_->installEventFilter(new HeldInput(edit_));
    // The person edits the lines as shown, so every line added is shown first.
    auto* showFirst = new InputWatch(edit_, [this] { ShowPending(); });
    edit_->installEventFilter(showFirst);
    edit_->viewport()->installEventFilter(showFirst);
    QObject::connect(edit_->document(), &QTextDocument::contentsChanged, edit_, [this] {
        if (programmatic_) return;
        userEdited_ = true;
        splitValid_ = false;
    });
}

void TMemo::TakeUserText() const {
    if (!userEdited_) return;
    strovix::Text text;
    bool first = true;
    for (QTextBlock block = edit_->document()->begin(); block.isValid(); block = block.next()) {
        if (!first) text += "\r\n";
        first = false;
        text += TakeLine(block.text());
    }
    text_ = std::move(text);
    userEdited_ = false;
    splitValid_ = false;
}

strovix::Text TMemo::Text() const {
    TakeUserText();
    return text_;
}

void TMemo::SetText(const strovix::Text& text) {
    text_ = text;
    userEdited_ = false;
    splitValid_ = false;
    pending_.clear();
    QString shown;
    bool first = true;
    for (const strovix::Text& line : SplitAtLineBreaks(text_)) {
        if (!first) shown += QChar('\n');
        first = false;
        shown += ShowLine(line);
    }
    programmatic_ = true;
    edit_->setPlainText(shown);
    programmatic_ = false;
}

void TMemo::Append(const strovix::Text& bytes) {
    TakeUserText();
    if (!text_.empty() && text_.back() == '\r' && !bytes.empty() && bytes.front() == '\n') {
        SetText(text_ + bytes); // the lone CR shown before becomes half of a line break
        return;
    }
    text_ += bytes;
    splitValid_ = false;
    bool first = true;
    for (const strovix::Text& piece : SplitAtLineBreaks(bytes)) {
        if (!first) pending_ += QChar('\n');
        first = false;
        pending_ += ShowLine(piece);
    }
    // Qt lays out lines inserted one at a time far more slowly than the same lines inserted at
    // once, so a run's lines are shown together when the message loop next has a turn.
    if (!flushQueued_) {
        flushQueued_ = true;
        QTimer::singleShot(0, edit_, [this] { ShowPendingInTurn(); });
    }
}

// During a run the loop has a turn about every 50 ms to paint; showing the added lines costs
// several times a turn's painting, so a run shows them about four times a second.
void TMemo::ShowPendingInTurn() {
    if (SynchronousRun::Active() &&
        std::chrono::steady_clock::now() - shownAt_ < std::chrono::milliseconds(250)) {
        flushQueued_ = false; // the next line added asks again
        return;
    }
    ShowPending();
}

void TMemo::ShowPending() {
    flushQueued_ = false;
    shownAt_ = std::chrono::steady_clock::now();
    if (pending_.isEmpty()) return;
    programmatic_ = true;
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(pending_);
    pending_.clear();
    programmatic_ = false;
    edit_->setTextCursor(cursor);
}

const std::vector<strovix::Text>& TMemo::Split() const {
    TakeUserText();
    if (!splitValid_) {
        split_ = SplitAtLineBreaks(text_);
        if (split_.back().empty()) split_.pop_back();
        splitValid_ = true;
    }
    return split_;
}

bool TMemo::ReadOnly() const {
    return edit_->isReadOnly();
}

bool TMemo::WordWrap() const {
    return edit_->lineWrapMode() != QPlainTextEdit::NoWrap;
}

void TMemo::Apply(const TSettings& settings) {
    edit_->setReadOnly(settings.ReadOnly);
    edit_->setUndoRedoEnabled(!settings.ReadOnly); // a long log keeps no history of its lines
    edit_->setLineWrapMode(settings.WordWrap ? QPlainTextEdit::WidgetWidth
                                             : QPlainTextEdit::NoWrap);
    const bool vertical = settings.ScrollBars != TScrollStyle::ssNone;
    const bool horizontal = settings.ScrollBars == TScrollStyle::ssBoth;
    edit_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                   : Qt::ScrollBarAlwaysOff);
    SetCursor(settings.Cursor);
}

int TMemoLines::Count() const {
    return static_cast<int>(memo_.Split().size());
}

strovix::Text TMemoLines::Strings(int index) const {
    const auto& lines = memo_.Split();
    if (index < 0 || index >= static_cast<int>(lines.size())) throw EListError(index);
    return lines[static_cast<std::size_t>(index)];
}

void TMemoLines::Add(const strovix::Text& line) {
    memo_.TakeUserText();
    const strovix::Text& text = memo_.text_;
    const bool open =
        text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    memo_.Append(open ? line + "\r\n" : "\r\n" + line);
}

void TMemoLines::Clear() {
    memo_.Clear();
}

} // namespace strovix
