// The matcher through PCRE2.
#include "Pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "CodePage.h"

namespace strovix {
namespace {

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// The character tables of a single-byte locale, made once under its LC_CTYPE.
class Tables {
  public:
    Tables() : tables_(pcre2_maketables(nullptr)) {}
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
    ~Tables() { pcre2_maketables_free(nullptr, tables_); }
    const unsigned char* Get() const { return tables_; }

  private:
    const unsigned char* tables_;
};

// The part of a text that is matched: up to its first zero byte, as for the texts.
std::size_t MatchedLength(const Text& text) {
    const void* zero = std::memchr(text.data(), '\0', text.size());
    return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data())
                : text.size();
}

// A literal text as a pattern that matches exactly its bytes.
Text Escaped(const Text& text) {
    Text out = "\\Q";
    const std::string_view rest(text.data(), MatchedLength(text));
    for (std::size_t at = 0; at < rest.size();) {
        const std::size_t end = rest.find("\\E", at);
        if (end == std::string_view::npos) {
            out += rest.substr(at);
            break;
        }
        out += rest.substr(at, end - at);
        out += "\\E\\\\E\\Q";
        at = end + 2;
    }
    return out + "\\E";
}

Text Quoted(const Text& text) {
    return "\"" + text + "\"";
}

Text ErrorMessage(int code) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n < 0 ? "error " + std::to_string(code) : Text(reinterpret_cast<char*>(buffer), n);
}

// A to-text as it is put in: literal pieces and the groups named in it.
struct Piece {
    Text literal;
    int group = -1; // none: the literal alone
};

std::vector<Piece> ParseTemplate(const Text& to, const pcre2_code* code, const Text& from) {
    std::vector<Piece> pieces(1);
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    const auto fail = [&](const Text& why) {
        throw PatternProblem("to-text " + Quoted(to) + ": " + why + " (in pattern " + Quoted(from) +
                             ")");
    };
    const auto group = [&](int number) {
        if (number < 0 || static_cast<std::uint32_t>(number) > groups)
            fail("no group " + std::to_string(number) + " (write $$ for a dollar sign)");
        pieces.push_back(Piece{Text(), number});
        pieces.push_back(Piece());
    };
    const auto digits = [](std::string_view s) {
        if (s.empty() || s.size() > 5) return -1;
        int n = 0;
        for (const char c : s) {
            if (c < '0' || c > '9') return -1;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    for (std::size_t i = 0; i < to.size(); ++i) {
        const char c = to[i];
        if (c != '$' || i + 1 == to.size()) {
            pieces.back().literal += c;
            continue;
        }
        const char next = to[i + 1];
        if (next == '$') {
            pieces.back().literal += '$';
            ++i;
        } else if (next >= '0' && next <= '9') {
            std::size_t end = i + 1;
            while (end < to.size() && to[end] >= '0' && to[end] <= '9')
                ++end;
            group(digits(std::string_view(to).substr(i + 1, end - i - 1)));
            i = end - 1;
        } else if (next == '{') {
            const std::size_t close = to.find('}', i + 2);
            if (close == Text::npos) fail("\"${\" without its \"}\"");
            const Text name = to.substr(i + 2, close - i - 2);
            int number = digits(name);
            if (number < 0) {
                number = pcre2_substring_number_from_name(
                    code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
                if (number == PCRE2_ERROR_NOUNIQUESUBSTRING)
                    fail("more than one group is named " + Quoted(name));
                if (number < 0) fail("no group is named " + Quoted(name));
            }
            group(number);
            i = close;
        } else {
            // A dollar sign before anything else stands for itself.
            pieces.back().literal += c;
        }
    }
    return pieces;
}

// One pair as it is matched: its compiled pattern and its to-text's pieces.
struct Entry {
    Code code;
    std::vector<Piece> pieces;
};

// Each thread's stack for the compiled patterns, which grows as a pattern needs it up to a bound.
pcre2_jit_stack* ThreadJitStack() {
    thread_local std::unique_ptr<pcre2_jit_stack, JitStackFree> stack(
        pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr));
    return stack.get();
}

class PatternMatcher : public Matcher {
  public:
    PatternMatcher(const std::vector<Pair>& pairs, const PatternRules& rules, PatternLimits limits)
        : limits_(limits) {
        utf_ = CodePageIsUtf8();
        std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
            pcre2_compile_context_create(nullptr));
        if (!context) throw std::bad_alloc();
        // A line ends at LF, CR LF or CR: `$` comes before the CR of a CR LF line.
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
        std::uint32_t options = PCRE2_MULTILINE;
        if (rules.matchCase == MatchCase::Ignore) options |= PCRE2_CASELESS;
        if (utf_) {
            options |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
        } else {
            tables_ = std::make_unique<Tables>();
            if (!tables_->Get()) throw std::bad_alloc();
            pcre2_set_character_tables(context.get(), tables_->Get());
        }
        for (const Pair& pair : pairs) {
            const Text& from = pair.pattern;
            Text source = rules.patterns ? from : Escaped(from);
            if (rules.patterns) Compile(source, from, true, options, context.get());
            // grep's rule for whole words: the match neither follows nor precedes a word
            // character, whatever the pattern's own ends are.
            if (rules.words) source = "(?<!\\w)(?:" + source + ")(?!\\w)";
            Entry entry;
            entry.code = Compile(source, from, rules.patterns, options, context.get());
            if (pcre2_jit_compile(entry.code.get(), PCRE2_JIT_COMPLETE) == 0) jitted_ = true;
            if (rules.patterns) {
                entry.pieces = ParseTemplate(pair.replacement, entry.code.get(), from);
            } else {
                entry.pieces.push_back(Piece{pair.replacement, -1});
            }
            std::uint32_t groups = 0;
            pcre2_pattern_info(entry.code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
            groups_ = std::max(groups_, groups + 1);
            // An empty from-text matches nothing, as for the texts: a table's empty entries
            // would otherwise match at every place.
            if (MatchedLength(from) == 0) entry.code.reset();
            entries_.push_back(std::move(entry));
        }
    }

    Applied ApplyInto(const Text& text, Text& out) const override {
        Matching m(*this);
        return ApplyInChain(text, out, entries_,
                            [&](const Entry& entry, const Text& current, Text& next, std::size_t& n,
                                bool& differs) {
                                if (!entry.code ||
                                    !ReplaceWith(m, entry, current, next, n, differs))
                                    return false;
                                // Matches of other lengths can make the text again ("x*" to
                                // "x" over "xx": "x" for "xx", then "x" for the empty match).
                                if (differs && next.size() == current.size())
                                    differs = next != current;
                                return true;
                            });
    }

    bool Found(const Text& text) const override {
        if (entries_.empty() || !entries_[0].code) return false;
        Matching m(*this);
        return m.Match(entries_[0].code.get(), text.data(), MatchedLength(text), 0, 0);
    }

    bool FoundAny(const Text& text) const override {
        // The chain's first entry that matches meets the text itself: if none matches it, none
        // meets another.
        Matching m(*this);
        for (const Entry& entry : entries_)
            if (entry.code && m.Match(entry.code.get(), text.data(), MatchedLength(text), 0, 0))
                return true;
        return false;
    }

  private:
    Code Compile(const Text& source, const Text& from, bool patterns, std::uint32_t options,
                 pcre2_compile_context* context) const {
        int error = 0;
        PCRE2_SIZE offset = 0;
        Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                                &error, &offset, context));
        if (!code) {
            // A literal text's offset is one in its escaped form, of no use to the user.
            if (!patterns)
                throw PatternProblem("text " + Quoted(from) + ": " + ErrorMessage(error));
            throw PatternProblem("pattern " + Quoted(from) + ": " + ErrorMessage(error) +
                                 " at offset " + std::to_string(offset));
        }
        return code;
    }

    // One text's matching on the calling thread: its match data and limits.
    class Matching {
      public:
        explicit Matching(const PatternMatcher& matcher)
            : data_(pcre2_match_data_create(matcher.groups_, nullptr)),
              context_(pcre2_match_context_create(nullptr)) {
            if (!data_ || !context_) throw std::bad_alloc();
            pcre2_set_match_limit(context_.get(), matcher.limits_.match);
            pcre2_set_depth_limit(context_.get(), matcher.limits_.depth);
            if (matcher.jitted_) pcre2_jit_stack_assign(context_.get(), nullptr, ThreadJitStack());
        }

        // Whether the pattern matches at or after `at`; raises TooMuchWork.
        bool Match(const pcre2_code* code, const char* subject, std::size_t size, std::size_t at,
                   std::uint32_t options) {
            const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), size, at,
                                       options, data_.get(), context_.get());
            if (rc >= 0) return true;
            if (rc == PCRE2_ERROR_NOMATCH) return false;
            if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
            // The limits, and anything else PCRE2 gives up on, fail this text alone.
            throw TooMuchWork();
        }
        const PCRE2_SIZE* Ovector() const { return pcre2_get_ovector_pointer(data_.get()); }

      private:
        std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
        std::unique_ptr<pcre2_match_context, MatchContextFree> context_;
    };

    // Where the next match may begin after an empty one at `at` that had no longer one: one
    // character on, and past both bytes of a CR LF.
    std::size_t StepOver(const char* s, std::size_t size, std::size_t at) const {
        if (s[at] == '\r' && at + 1 < size && s[at + 1] == '\n') return at + 2;
        ++at;
        if (utf_)
            while (at < size && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
                ++at;
        return at;
    }

    // Every match of the entry in the text, left to right and never overlapping, replaced as
    // perl's s///g replaces: after an empty match, a longer one at the same place, else the
    // next character. Gives false where nothing matched, leaving out alone.
    bool ReplaceWith(Matching& m, const Entry& entry, const Text& text, Text& out,
                     std::size_t& count, bool& differs) const {
        const char* s = text.data();
        const std::size_t size = MatchedLength(text);
        std::size_t at = 0, kept = 0;
        std::uint32_t options = 0;
        bool any = false;
        while (at <= size) {
            if (!m.Match(entry.code.get(), s, size, at, options)) {
                if (options == 0 || at >= size) break;
                at = StepOver(s, size, at);
                options = 0;
                continue;
            }
            const PCRE2_SIZE* ov = m.Ovector();
            const std::size_t start = ov[0], end = std::max(ov[0], ov[1]);
            if (!any) {
                out.clear();
                out.reserve(text.size());
                any = true;
            }
            out.append(s + kept, start - kept);
            const std::size_t before = out.size();
            for (const Piece& piece : entry.pieces) {
                out += piece.literal;
                if (piece.group >= 0) {
                    const PCRE2_SIZE from = ov[2 * piece.group], to = ov[2 * piece.group + 1];
                    if (from != PCRE2_UNSET && to > from) out.append(s + from, to - from);
                }
            }
            if (!differs && (out.size() - before != end - start ||
                             std::memcmp(out.data() + before, s + start, end - start) != 0))
                differs = true;
            ++count;
            kept = end;
            at = end;
            options = start == end ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        }
        if (!any) return false;
        out.append(s + kept, text.size() - kept);
        return true;
    }

    PatternLimits limits_;
    bool utf_ = false;
    bool jitted_ = false;
    std::uint32_t groups_ = 1;
    std::unique_ptr<Tables> tables_;
    std::vector<Entry> entries_;
};

} // namespace

std::shared_ptr<const Matcher> MakePatternMatcher(const std::vector<Pair>& pairs,
                                                  const PatternRules& rules, PatternLimits limits) {
    return std::make_shared<PatternMatcher>(pairs, rules, limits);
}

} // namespace strovix
