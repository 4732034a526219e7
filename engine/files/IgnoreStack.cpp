// The ignore files a walk honours, folder by folder.
#include "IgnoreStack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileCalls.h"
#include "FileError.h"
#include "LinkRule.h"

namespace strovix {
namespace {

Text Join(const Text& folder, std::string_view name) {
    Text path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// A small file's whole text, reached from `folder` under the link rule (LinkRule.h): with
// LastLink::Keep a link in its place is not followed. No FIFO or device put in its place is
// ever opened: in a folder only the user and root can change it is looked at by name and then
// opened without following a link; elsewhere it is checked on a descriptor that opens nothing
// and then that very file is opened. nullopt with errno where it cannot be read.
std::optional<Text> ReadSmall(int folder, const char* name, LastLink last) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    auto refused = [](const struct stat& st) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return std::nullopt;
    };
    struct stat st {};
    Fd fd(-1);
    struct stat dir {};
    const bool ours = last == LastLink::Keep && ::fstat(folder, &dir) == 0 &&
                      (dir.st_uid == 0 || dir.st_uid == ::geteuid()) &&
                      (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (ours) {
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (!S_ISREG(st.st_mode)) return refused(st);
        fd.Reset(::openat(folder, name, flags | O_NOFOLLOW));
    } else {
        const Fd reached(ReachAt(ThreadFd{folder}, name, last, st));
        if (reached.Get() < 0) return std::nullopt;
        if (!S_ISREG(st.st_mode)) return refused(st);
        fd.Reset(OpenReached(reached.Get(), ThreadFd{folder}, name, flags));
    }
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return refused(st);
    Text text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The git folder of the work tree whose top is open as `top`, where its config and
// info/exclude are: `.git` itself, or the folder a linked work tree's `.git` file names, and
// then the one its `commondir` names. -1 where there is none.
int OpenGitFolder(int top) {
    Fd git(::openat(top, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto trimmed = [](Text t) {
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
            t.pop_back();
        while (!t.empty() && t.front() == ' ')
            t.erase(0, 1);
        return t;
    };
    if (git.Get() < 0) {
        const std::optional<Text> link = ReadSmall(top, ".git", LastLink::Keep);
        if (!link || link->rfind("gitdir:", 0) != 0) return -1;
        git.Reset(
            ::openat(top, trimmed(link->substr(7)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (git.Get() < 0) return -1;
    }
    if (const std::optional<Text> common = ReadSmall(git.Get(), "commondir", LastLink::Follow)) {
        const int fd =
            ::openat(git.Get(), trimmed(*common).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) git.Reset(fd);
    }
    return git.Release();
}

Text WhyUnread(int code) {
    if (code == ELOOP) return "Link not followed";
    if (code == EISDIR) return "Is a directory";
    if (code == ENXIO) return "Not a regular file";
    return ErrorText(code);
}

Text Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? Text(value) : Text();
}

bool IsSet(const char* name) {
    return std::getenv(name) != nullptr;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The last core.excludesFile of one git config file's text, as git reads a value: quotes,
// backslash escapes, `#` and `;` comments, a backslash at a line's end going on to the next.
void ExcludesFileIn(std::string_view text, std::optional<Text>& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool inCore = false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n) {
        while (i < n && (blank(text[i]) || text[i] == '\n' || text[i] == '\r'))
            ++i;
        if (i == n) break;
        if (text[i] == '#' || text[i] == ';') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        if (text[i] == '[') {
            Text section;
            ++i;
            while (i < n && text[i] != ']' && text[i] != '\n' && !blank(text[i]))
                section += Lower(text[i++]);
            // `[core "x"]` is a section of its own.
            inCore = section == "core" && i < n && text[i] == ']';
            while (i < n && text[i] != ']' && text[i] != '\n')
                ++i;
            if (i < n && text[i] == ']') ++i;
            continue;
        }
        Text key;
        while (i < n && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z') ||
                         (text[i] >= '0' && text[i] <= '9') || text[i] == '-'))
            key += Lower(text[i++]);
        while (i < n && blank(text[i]))
            ++i;
        if (i >= n || text[i] != '=') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        ++i;
        while (i < n && blank(text[i]))
            ++i;
        Text v;
        std::size_t kept = 0; // v's length up to its last character that is not an open blank
        bool quoted = false;
        for (; i < n; ++i) {
            const char c = text[i];
            if (c == '\n' && !quoted) break;
            if (!quoted && (c == '#' || c == ';')) {
                while (i < n && text[i] != '\n')
                    ++i;
                break;
            }
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (c == '\\' && i + 1 < n) {
                const char e = text[++i];
                if (e == '\n') continue;
                if (e == '\r' && i + 1 < n && text[i + 1] == '\n') {
                    ++i;
                    continue;
                }
                v += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
                kept = v.size();
                continue;
            }
            if (c == '\r' && !quoted && i + 1 < n && text[i + 1] == '\n') continue;
            v += c;
            if (quoted || !blank(c)) kept = v.size();
        }
        v.resize(kept);
        if (inCore && key == "excludesfile") value = v;
    }
}

} // namespace

IgnoreStack::IgnoreStack(std::function<void(const Text&)> trouble, IgnoreMemory& memory)
    : trouble_(std::move(trouble)), memory_(memory) {}

void IgnoreStack::Say(const Text& message) {
    if (memory_.said.insert(message).second) trouble_(message);
}

IgnoreRules IgnoreStack::ReadAt(int folder, const char* name, const Text& shown, LastLink last) {
    const std::optional<Text> text = ReadSmall(folder, name, last);
    if (text) return IgnoreRules::Parse(*text);
    if (!Missing(errno)) Say("Cannot read ignore file \"" + shown + "\": " + WhyUnread(errno));
    return IgnoreRules();
}

// The excludes file of the work tree whose top is open as `top`: core.excludesFile from the
// system's, the user's and the repository's config, the last one set, else git's default.
const IgnoreRules* IgnoreStack::Global(int top, const Text& shown) {
    std::optional<Text> value;
    const Text home = Environment("HOME");
    const Text xdg = Environment("XDG_CONFIG_HOME");
    const Text config = !xdg.empty() ? xdg : home.empty() ? Text() : home + "/.config";
    auto readFile = [&](const Text& path) {
        if (path.empty()) return;
        const std::optional<Text> text = ReadSmall(AT_FDCWD, path.c_str(), LastLink::Follow);
        if (text)
            ExcludesFileIn(*text, value);
        else if (!Missing(errno))
            Say("Cannot read git config \"" + path + "\": " + WhyUnread(errno));
    };
    const Text noSystem = Environment("GIT_CONFIG_NOSYSTEM");
    if (noSystem.empty() || noSystem == "0" || noSystem == "false" || noSystem == "no")
        readFile(IsSet("GIT_CONFIG_SYSTEM") ? Environment("GIT_CONFIG_SYSTEM") : "/etc/gitconfig");
    if (IsSet("GIT_CONFIG_GLOBAL")) {
        readFile(Environment("GIT_CONFIG_GLOBAL"));
    } else {
        if (!config.empty()) readFile(config + "/git/config");
        if (!home.empty()) readFile(home + "/.gitconfig");
    }
    // The repository's own config.
    const Fd git(OpenGitFolder(top));
    if (git.Get() >= 0)
        if (std::optional<Text> text = ReadSmall(git.Get(), "config", LastLink::Follow))
            ExcludesFileIn(*text, value);
    Text path;
    if (!value) {
        if (!config.empty()) path = config + "/git/ignore";
    } else if (value->rfind("~/", 0) == 0) {
        path = home + value->substr(1);
    } else if (!value->empty() && (*value)[0] == '~') {
        const std::size_t slash = value->find('/');
        const Text user = value->substr(1, slash == Text::npos ? Text::npos : slash - 1);
        if (const passwd* pw = ::getpwnam(user.c_str()))
            path = pw->pw_dir + (slash == Text::npos ? Text() : value->substr(slash));
    } else if (!value->empty() && (*value)[0] != '/') {
        path = Join(shown, *value); // git reads it from the work tree's top
    } else {
        path = *value;
    }
    if (path.empty()) return nullptr;
    const auto known = memory_.excludesFiles.find(path);
    if (known != memory_.excludesFiles.end()) return &known->second;
    IgnoreRules rules;
    // A relative value is git's from the work tree's top, reached here from its descriptor.
    const bool relative = value && !value->empty() && (*value)[0] != '/' && (*value)[0] != '~';
    const std::optional<Text> text = ReadSmall(
        relative ? top : AT_FDCWD, relative ? value->c_str() : path.c_str(), LastLink::Follow);
    if (text)
        rules = IgnoreRules::Parse(*text);
    else if (!Missing(errno))
        Say("Cannot read ignore file \"" + path + "\": " + WhyUnread(errno));
    return &memory_.excludesFiles.emplace(path, std::move(rules)).first->second;
}

void IgnoreStack::Push(int fd, std::string_view name, const Text& path,
                       const IgnoreFilesSeen& seen) {
    Frame frame;
    if (!name.empty()) {
        path_.append(name);
        path_ += '/';
    }
    frame.offset = path_.size();
    const int index = static_cast<int>(frames_.size());
    frame.repo = frames_.empty() ? -1 : frames_.back().repo;
    if (seen.git) {
        frame.repo = index;
        const Fd git(OpenGitFolder(fd));
        const Fd info(
            git.Get() >= 0 ? ::openat(git.Get(), "info", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
        if (info.Get() >= 0)
            frame.exclude =
                ReadAt(info.Get(), "exclude", Join(path, ".git/info/exclude"), LastLink::Follow);
        frame.global = Global(fd, path);
    }
    if (seen.ignore) frame.ignore = ReadAt(fd, ".ignore", Join(path, ".ignore"), LastLink::Keep);
    if (seen.gitignore && frame.repo >= 0)
        frame.gitignore = ReadAt(fd, ".gitignore", Join(path, ".gitignore"), LastLink::Keep);
    if (!frame.ignore.Empty()) withIgnore_.push_back(index);
    if (!frame.gitignore.Empty()) withGitignore_.push_back(index);
    frames_.push_back(std::move(frame));
}

void IgnoreStack::Start(int fd, const Text& path) {
    // The folders above, by their names in the start's own path as the kernel has it.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    Text real(4096, '\0');
    const ssize_t n = ::readlink(link, real.data(), real.size());
    real.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::vector<Text> names;
    if (!real.empty() && real[0] == '/' && static_cast<std::size_t>(n) < 4096) {
        for (std::size_t at = 1; at < real.size();) {
            std::size_t next = real.find('/', at);
            if (next == Text::npos) next = real.size();
            if (next > at) names.push_back(real.substr(at, next - at));
            at = next + 1;
        }
    }
    std::vector<int> above; // above[0] the start's parent, on up to "/"
    int at = fd;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const int up = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) break;
        above.push_back(up);
        at = up;
    }
    auto seenAt = [](int folder) {
        IgnoreFilesSeen seen;
        struct stat st {};
        seen.gitignore = ::fstatat(folder, ".gitignore", &st, AT_SYMLINK_NOFOLLOW) == 0;
        seen.ignore = ::fstatat(folder, ".ignore", &st, AT_SYMLINK_NOFOLLOW) == 0;
        seen.git = ::fstatat(folder, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0;
        return seen;
    };
    // above[j] holds the first k - 1 - j names; where not all the way up could be opened,
    // the highest folder reached is the outermost.
    const std::size_t k = names.size(), reached = above.size();
    for (std::size_t j = reached; j-- > 0;) {
        const std::size_t depth = k - 1 - j;
        Text shown = "/";
        for (std::size_t d = 0; d < depth; ++d)
            shown = Join(shown, names[d]);
        const std::string_view name =
            j == reached - 1 ? std::string_view() : std::string_view(names[depth - 1]);
        Push(above[j], name, shown, seenAt(above[j]));
        ::close(above[j]);
    }
    Push(fd, reached == 0 ? std::string_view() : std::string_view(names[k - 1]), path, seenAt(fd));
}

void IgnoreStack::Enter(int fd, std::string_view name, const Text& path,
                        const IgnoreFilesSeen& seen) {
    Push(fd, name, path, seen);
}

void IgnoreStack::Leave() {
    const int index = static_cast<int>(frames_.size()) - 1;
    if (!withIgnore_.empty() && withIgnore_.back() == index) withIgnore_.pop_back();
    if (!withGitignore_.empty() && withGitignore_.back() == index) withGitignore_.pop_back();
    frames_.pop_back();
    path_.resize(frames_.empty() ? 0 : frames_.back().offset);
}

bool IgnoreStack::Ignored(std::string_view name, EntryType type) const {
    if (frames_.empty()) return false;
    const int repo = frames_.back().repo;
    const Frame* top = repo >= 0 ? &frames_[static_cast<std::size_t>(repo)] : nullptr;
    if (withIgnore_.empty() && withGitignore_.empty() &&
        (!top || (top->exclude.Empty() && (!top->global || top->global->Empty()))))
        return false;
    probe_.assign(path_).append(name);
    const std::string_view all = probe_;
    auto decide = [&](const IgnoreRules& rules, std::size_t offset, bool& ignored) {
        const IgnoreVerdict v = rules.Match(all.substr(offset), name, type);
        ignored = v == IgnoreVerdict::Ignored;
        return v != IgnoreVerdict::None;
    };
    bool ignored = false;
    for (auto i = withIgnore_.rbegin(); i != withIgnore_.rend(); ++i) {
        const Frame& f = frames_[static_cast<std::size_t>(*i)];
        if (decide(f.ignore, f.offset, ignored)) return ignored;
    }
    if (!top) return false;
    for (auto i = withGitignore_.rbegin(); i != withGitignore_.rend() && *i >= repo; ++i) {
        const Frame& f = frames_[static_cast<std::size_t>(*i)];
        if (decide(f.gitignore, f.offset, ignored)) return ignored;
    }
    if (decide(top->exclude, top->offset, ignored)) return ignored;
    if (top->global && decide(*top->global, top->offset, ignored)) return ignored;
    return false;
}

} // namespace strovix
