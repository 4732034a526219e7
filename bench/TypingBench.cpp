// Benchmark: typing into the editor in a single-byte locale, offscreen. A character the code
// page lacks is converted where it is put in, so a keystroke must cost the same whether the
// editor holds 1 MiB or 32 MiB, and about what a keystroke of a letter the code page holds costs.
// Usage: TypingBench [locale]   (default ru_RU.CP1251; LOCPATH may name the test locales)
// Exit code 1 when a keystroke in the large text costs over twice as much as in the small one.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include "CodePage.h"
#include "controls/Controls.h"
#include "controls/Forms.h"

using namespace strovix;

namespace {

// The best of three rounds, in seconds per call of work.
double PerCall(int calls, const std::function<void()>& work) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            work();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count() / calls);
    }
    return best;
}

void Key(QWidget* widget, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// Lines of about 70 bytes, one word in five Cyrillic, in the code page.
Text Lines(std::size_t bytes) {
    const Text line =
        SystemText("Lorem ipsum dolor sit amet, текст consectetur adipiscing elit ") + "sed do\r\n";
    Text text;
    while (text.size() < bytes)
        text += line;
    return text;
}

struct Figures {
    double held, lost, heldPaste, lostPaste; // seconds per keystroke, per paste
};

Figures Measure(TMemo& memo, std::size_t bytes) {
    memo.SetText(Lines(bytes));
    auto* edit = static_cast<QPlainTextEdit*>(memo.Widget());
    edit->setFocus();
    QTextCursor middle(edit->document());
    middle.setPosition(edit->document()->characterCount() / 2);
    edit->setTextCursor(middle);
    Figures f{};
    int n = 0;
    f.held = PerCall(400, [&] { Key(edit, QString::fromUtf8(++n % 2 ? "ж" : "e")); });
    f.lost = PerCall(400, [&] { Key(edit, QString::fromUtf8(++n % 2 ? "é" : "→")); });
    const auto paste = [&](const char* line) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(line).repeated(200));
        return PerCall(1, [&] {
            QKeyEvent keys(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
            QApplication::sendEvent(edit, &keys);
        });
    };
    f.heldPaste = paste("un cafe -> ж noir\n");
    f.lostPaste = paste("un café → ½ noir\n");
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* locale = argc > 1 ? argv[1] : "ru_RU.CP1251";
    if (!std::setlocale(LC_ALL, locale)) {
        std::fprintf(stderr, "locale %s missing (LOCPATH=build/locales names the tests' own)\n",
                     locale);
        return 2;
    }
    InitCodePage();
    std::setlocale(LC_NUMERIC, "C");
    TForm host(nullptr);
    host.SetClientSize(400, 300);
    auto* memo = new TMemo(&host);
    memo->SetBounds(0, 0, 400, 300);
    host.Show();
    const Figures small = Measure(*memo, 1 << 20), large = Measure(*memo, 32 << 20);
    for (const auto& [what, f] : {std::pair{"1 MiB", small}, std::pair{"32 MiB", large}})
        std::printf("%s in %s: per key %.1f us for a held letter, %.1f us for a lacking one; "
                    "a paste of 200 lines %.2f ms held, %.2f ms with 600 lacking\n",
                    what, locale, f.held * 1e6, f.lost * 1e6, f.heldPaste * 1e3, f.lostPaste * 1e3);
    const double ratio = large.lost / small.lost;
    std::printf("lacking character, 32 MiB / 1 MiB: %.2f (target 2)\n", ratio);
    return ratio <= 2 ? 0 : 1;
}
