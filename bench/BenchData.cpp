// Makes the benchmark's workloads, the same bytes on every machine for the same seed: text files
// with a needle in some of them, one large file, a table with its sed script, a set of names.
//
//   BenchData files DIR COUNT SIZE SEED NEEDLE PERCENT (exact|mixed)
//   BenchData lines DIR COUNT SIZE SEED PERCENT
//   BenchData big FILE SIZE SEED NEEDLE EVERY
//   BenchData table DIR COUNT SIZE SEED ENTRIES HITS TABLEFILE SEDFILE
//   BenchData names DIR COUNT SEED PART
//   BenchData words DIR COUNT WORDS SEED ENTRIES (empty|term) TABLEFILE PERLFILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// mt19937_64's sequence is fixed by the standard; the distributions are not, so none is used.
class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }

  private:
    std::mt19937_64 engine_;
};

// Words of ordinary prose: Latin pseudo-words and Cyrillic ones (UTF-8), no digits, so that a
// needle holding a digit occurs only where it is put.
class Prose {
  public:
    explicit Prose(std::uint64_t seed) : random_(seed) {
        static const char* const syllables[] = {"ka", "lo",  "re", "mi",  "tu", "san", "ver",
                                                "do", "pla", "ne", "sti", "or", "qua", "fe"};
        static const char* const cyrillic[] = {"при", "вет", "ко", "ма", "ни", "ста",
                                               "ро",  "да",  "жи", "лу", "щё", "эн"};
        for (int i = 0; i < 400; ++i) {
            std::string word;
            std::size_t parts = 1 + random_.Below(3);
            bool russian = i % 5 == 0;
            for (std::size_t p = 0; p < parts; ++p)
                word += russian ? cyrillic[random_.Below(std::size(cyrillic))]
                                : syllables[random_.Below(std::size(syllables))];
            words_.push_back(word);
        }
    }

    // size bytes of text in CR LF lines of about 70 bytes.
    std::string Make(std::size_t size) {
        std::string text;
        text.reserve(size + 80);
        std::size_t lineStart = 0;
        while (text.size() < size) {
            const std::string& w = words_[random_.Below(words_.size())];
            if (text.size() > lineStart) text += random_.Below(12) == 0 ? ", " : " ";
            if (random_.Below(10) == 0 && w[0] >= 'a' && w[0] <= 'z') {
                text += static_cast<char>(w[0] - 32);
                text.append(w, 1);
            } else {
                text += w;
            }
            if (text.size() - lineStart > 70) {
                text += ".\r\n";
                lineStart = text.size();
            }
        }
        // Cut at a character boundary and end with a line break.
        text.resize(size - 2);
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.back() = ' ';
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.back() = ' ';
        text += "\r\n";
        return text;
    }

    Random& Rng() { return random_; }

  private:
    Random random_;
    std::vector<std::string> words_;
};

std::string CaseVariant(const std::string& s, Random& random) {
    std::string out = s;
    for (char& c : out) {
        if (random.Below(2) == 0) continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return out;
}

// Puts word over the text at pos, moved forward to the next blank so that no character is cut.
void PutWord(std::string& text, std::size_t pos, const std::string& word) {
    while (pos < text.size() && text[pos] != ' ')
        ++pos;
    if (pos + 1 + word.size() + 2 >= text.size()) return;
    text.replace(pos + 1, word.size(), word);
    // The overwritten bytes may have cut a character: blank the rest of it.
    for (std::size_t i = pos + 1 + word.size();
         i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; ++i)
        text[i] = ' ';
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

std::string FileName(std::size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05zu.txt", i);
    return name;
}

// Which count * percent / 100 of the count files get the needle.
std::vector<bool> Chosen(std::size_t count, std::size_t percent, Random& random) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    for (std::size_t i = count; i > 1; --i)
        std::swap(order[i - 1], order[random.Below(i)]);
    std::vector<bool> chosen(count, false);
    for (std::size_t i = 0; i < count * percent / 100; ++i)
        chosen[order[i]] = true;
    return chosen;
}

void MakeFiles(const std::string& dir, std::size_t count, std::size_t size, std::uint64_t seed,
               const std::string& needle, std::size_t percent, bool mixed) {
    Prose prose(seed);
    Random& random = prose.Rng();
    std::vector<bool> chosen = Chosen(count, percent, random);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = prose.Make(size);
        if (chosen[i]) {
            std::size_t hits = 1 + random.Below(3);
            for (std::size_t h = 0; h < hits; ++h)
                PutWord(text, random.Below(size - 64),
                        mixed ? CaseVariant(needle, random) : needle);
        }
        WriteFile(dir + "/" + FileName(i), text);
    }
}

void MakeBig(const std::string& path, std::size_t size, std::uint64_t seed,
             const std::string& needle, std::size_t every) {
    Prose prose(seed);
    Random& random = prose.Rng();
    // One block of prose repeated with fresh needles, so that generating stays quick.
    const std::size_t block = 1 << 20;
    std::string base = prose.Make(block);
    std::string text;
    text.reserve(size);
    while (text.size() < size) {
        std::string chunk = base;
        for (std::size_t pos = random.Below(every); pos + 64 < chunk.size();
             pos += every / 2 + random.Below(every))
            PutWord(chunk, pos, CaseVariant(needle, random));
        text += chunk;
    }
    text.resize(size - 2);
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.back() = ' ';
    if (static_cast<unsigned char>(text.back()) >= 0xC0) text.back() = ' ';
    text += "\r\n";
    WriteFile(path, text);
}

// sed's basic regular expression for a literal text.
std::string SedPattern(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::string("\\/.*[]^$").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string SedReplacement(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '/' || c == '&') out += '\\';
        out += c;
    }
    return out;
}

void MakeTable(const std::string& dir, std::size_t count, std::size_t size, std::uint64_t seed,
               std::size_t entries, std::size_t hits, const std::string& tablePath,
               const std::string& sedPath) {
    Prose prose(seed);
    Random& random = prose.Rng();
    std::vector<std::string> from, to;
    std::string table, sed;
    for (std::size_t j = 0; j < entries; ++j) {
        // Same length and distinct, so no entry is part of another; digits keep them out of
        // the prose. Some hold a regular-expression byte, which sed must take literally.
        char key[32], value[32];
        std::snprintf(key, sizeof key, "%c%c%03zu%s", static_cast<char>('a' + random.Below(26)),
                      static_cast<char>('a' + random.Below(26)), j, j % 7 == 0 ? ".x" : "qz");
        std::snprintf(value, sizeof value, "Term_%03zu-%c", j,
                      static_cast<char>('A' + random.Below(26)));
        from.push_back(key);
        to.push_back(value);
        table += from.back() + "=" + to.back() + "\r\n";
        sed += "s/" + SedPattern(from.back()) + "/" + SedReplacement(to.back()) + "/gI\n";
    }
    WriteFile(tablePath, table);
    WriteFile(sedPath, sed);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = prose.Make(size);
        for (std::size_t h = 0; h < hits; ++h)
            PutWord(text, random.Below(size - 64),
                    CaseVariant(from[random.Below(entries)], random));
        WriteFile(dir + "/" + FileName(i), text);
    }
}

// Files of random 8-letter words, 8 to a CR LF line, and a table whose keys are such words:
// while slots remain, every key is dealt into some file once, so that each one applies; the
// other slots draw from the keys and 1,000 words that no entry holds. The entries go to the
// empty text or to a term of digits that no key can match. PERLFILE chains the same entries as
// perl substitutions, in table order.
void MakeWords(const std::string& dir, std::size_t count, std::size_t words, std::uint64_t seed,
               std::size_t entries, bool empty, const std::string& tablePath,
               const std::string& perlPath) {
    Random random(seed);
    std::set<std::string> seen;
    std::vector<std::string> vocabulary;
    const std::size_t filler = 1000;
    while (vocabulary.size() < entries + filler) {
        std::string w(8, 'a');
        for (char& c : w)
            c = static_cast<char>('a' + random.Below(26));
        if (seen.insert(w).second) vocabulary.push_back(w);
    }
    std::string table, perl;
    table.reserve(entries * 20);
    for (std::size_t j = 0; j < entries; ++j) {
        char term[32] = "";
        if (!empty) std::snprintf(term, sizeof term, "%07zu", j);
        table += vocabulary[j] + "=" + term + "\r\n";
        perl += "s/" + vocabulary[j] + "/" + term + "/g;\n";
    }
    WriteFile(tablePath, table);
    WriteFile(perlPath, perl);
    std::size_t dealt = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::size_t> slots(words);
        for (std::size_t& w : slots)
            w = dealt < entries ? dealt++ : random.Below(vocabulary.size());
        for (std::size_t k = words; k > 1; --k)
            std::swap(slots[k - 1], slots[random.Below(k)]);
        std::string text;
        text.reserve(words * 9 + words / 4);
        for (std::size_t k = 0; k < words; ++k) {
            text += vocabulary[slots[k]];
            text += (k % 8 == 7 || k + 1 == words) ? "\r\n" : " ";
        }
        WriteFile(dir + "/" + FileName(i), text);
    }
}

void MakeNames(const std::string& dir, std::size_t count, std::uint64_t seed,
               const std::string& part) {
    Random random(seed);
    static const char* const kinds[] = {"report", "letter", "notes", "invoice", "minutes"};
    for (std::size_t i = 0; i < count; ++i) {
        char name[128];
        std::snprintf(name, sizeof name, "%s_%s_%05zu.txt", kinds[random.Below(std::size(kinds))],
                      part.c_str(), i);
        WriteFile(dir + "/" + name, std::string(name) + "\r\n");
    }
}

// For the patterns: LF lines of prose; in the chosen files "foo" as a whole word three times and
// blanks at the ends of three lines, in the others "foobar" once (a \bfoo\b that is no word).
void MakeLines(const std::string& dir, std::size_t count, std::size_t size, std::uint64_t seed,
               std::size_t percent) {
    Prose prose(seed);
    Random& random = prose.Rng();
    std::vector<bool> chosen = Chosen(count, percent, random);
    for (std::size_t i = 0; i < count; ++i) {
        std::string crlf = prose.Make(size), text;
        text.reserve(crlf.size());
        for (const char c : crlf)
            if (c != '\r') text += c;
        if (chosen[i]) {
            for (int k = 0; k < 3; ++k) {
                PutWord(text, random.Below(text.size()), "foo ");
                const std::size_t at = text.find('\n', random.Below(text.size()));
                if (at != std::string::npos) text.insert(at, " \t ");
            }
        } else {
            PutWord(text, random.Below(text.size()), "foobar ");
        }
        WriteFile(dir + "/" + FileName(i), text);
    }
}

std::size_t Number(const char* s) {
    return static_cast<std::size_t>(std::strtoull(s, nullptr, 10));
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string what = argc > 1 ? argv[1] : "";
        if (what == "files" && argc == 9) {
            MakeFiles(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]), argv[6],
                      Number(argv[7]), std::string(argv[8]) == "mixed");
        } else if (what == "lines" && argc == 7) {
            MakeLines(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]), Number(argv[6]));
        } else if (what == "big" && argc == 7) {
            MakeBig(argv[2], Number(argv[3]), Number(argv[4]), argv[5], Number(argv[6]));
        } else if (what == "table" && argc == 10) {
            MakeTable(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]), Number(argv[6]),
                      Number(argv[7]), argv[8], argv[9]);
        } else if (what == "words" && argc == 10) {
            MakeWords(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]), Number(argv[6]),
                      std::string(argv[7]) == "empty", argv[8], argv[9]);
        } else if (what == "names" && argc == 6) {
            MakeNames(argv[2], Number(argv[3]), Number(argv[4]), argv[5]);
        } else {
            std::fputs("usage: see the head of bench/BenchData.cpp\n", stderr);
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "BenchData: %s\n", e.what());
        return 1;
    }
    return 0;
}
