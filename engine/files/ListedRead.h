// A file that a folder's listing has just shown as a regular file, read the quick way for a
// search that only asks whether it holds a text.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "Descriptors.h"
#include "FileCalls.h"
#include "Text.h"

namespace strovix {

// Files smaller than this are read into the calling thread's own buffer, which its next read
// reuses; a larger one into the caller's text, so that no thread keeps a large one.
inline constexpr std::size_t ThreadBufferBytes = std::size_t(1) << 20;

// Only for a file in a folder that no one but the user and root can change, as no one else
// can put anything in its place after the listing; a link is not followed. Whatever goes
// wrong, the file is not read: the careful reader then reads it and says why.
class ListedFile {
  public:
    // Opens the file and looks at it.
    ListedFile(ThreadFd folder, const char* name);
    // Whether it was opened, and is an ordinary file.
    bool Ordinary() const { return ordinary_; }
    std::size_t Size() const { return size_; }
    // Its bytes, read in one call where it is small, or where its first 4 KiB hold a zero byte
    // (a compressed file, an image), only those: nothing from the first zero byte on is
    // searched. False where it could not be read, or was cut or grew while it was read.
    bool Read(Text& text);
    // The same into the thread's own buffer, valid until the thread's next read into it; null
    // where it was not read. Only for a file smaller than ThreadBufferBytes.
    const Text* Read();
    // Or read piece by piece: the next bytes, at most n; 0 at the end or on a failure.
    std::size_t ReadSome(char* into, std::size_t n);
    // Whether what ReadSome gave is the file as it was looked at: no failure, and where the end
    // was met, it was at the file's size.
    bool ReadAsLooked() const { return !failed_ && (!ended_ || done_ == size_); }
    // The thread's own buffer, which Read() reads into, for pieces.
    static Text& ThreadBuffer();

  private:
    Fd fd_;
    std::size_t size_ = 0;
    std::size_t done_ = 0;
    bool ordinary_ = false;
    bool failed_ = false, ended_ = false;
};

// The texts that large files were read into, kept for the next large files of a run (each
// freshly allocated would cost the kernel a cleared page for every 4 KiB read), up to a bound.
// Any thread.
class SpareTexts {
  public:
    explicit SpareTexts(std::size_t mostBytes) : mostBytes_(mostBytes) {}
    // One that holds at least `bytes` without growing, where there is one; else an empty one.
    Text Take(std::size_t bytes);
    // Kept for another, where the bound leaves room; else let go of.
    void GiveBack(Text text);

  private:
    const std::size_t mostBytes_;
    std::mutex lock_;
    std::vector<Text> texts_; // under the lock, as bytes_
    std::size_t bytes_ = 0;   // their capacities
};

} // namespace strovix
