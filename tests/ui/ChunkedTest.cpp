// The chunked sequence under the list boxes against a plain vector, over random inserts,
// removals and reads, long enough that chunks split and empty.
#include <random>
#include <vector>

#include <QTest>

#include "controls/Chunked.h"

using strovix::Chunked;

class ChunkedTest : public QObject {
    Q_OBJECT

  private slots:
    void behavesAsAVector() {
        std::mt19937 random(5);
        Chunked<int> chunked;
        std::vector<int> plain;
        auto check = [&] {
            QCOMPARE(chunked.size(), plain.size());
            for (std::size_t i = 0; i < plain.size(); ++i)
                if (chunked[i] != plain[i]) QFAIL(qPrintable(QString("differs at %1").arg(i)));
        };
        const auto less = [](int a, int b) { return a / 4 < b / 4; }; // equal runs
        for (int round = 0; round < 4; ++round) {
            for (int step = 0; step < 3000; ++step) {
                const int value = int(random() % 2000);
                if (plain.empty() || random() % 3 != 0) {
                    const std::size_t at = chunked.UpperBound(value, less);
                    QCOMPARE(at,
                             std::size_t(std::upper_bound(plain.begin(), plain.end(), value, less) -
                                         plain.begin()));
                    chunked.Insert(at, value);
                    plain.insert(plain.begin() + std::ptrdiff_t(at), value);
                } else {
                    const std::size_t at = random() % plain.size();
                    QCOMPARE(chunked[at], plain[at]); // a read out of order, then the removal
                    chunked.Erase(at);
                    plain.erase(plain.begin() + std::ptrdiff_t(at));
                }
            }
            check();
            if (round == 1) {
                chunked.Assign(plain);
                check();
            }
        }
        while (!plain.empty()) { // to empty, from the front
            chunked.Erase(0);
            plain.erase(plain.begin());
        }
        check();
        chunked.Insert(0, 7); // an emptied sequence takes items again
        QCOMPARE(chunked[0], 7);
    }
};

QTEST_APPLESS_MAIN(ChunkedTest)
#include "ChunkedTest.moc"
