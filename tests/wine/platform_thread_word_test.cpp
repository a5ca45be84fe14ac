// platform::ThreadWord on Windows: the first 64 TLS indexes are read and
// written in the thread environment block in place, later ones through
// TlsGetValue/TlsSetValue. Either way the word must be the one Windows keeps
// for the index, and each thread's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace {

using vantor::platform::ThreadWord;

uint64_t WindowsValue(const ThreadWord& word) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(::TlsGetValue(word.index())));
}

TEST(WineThreadWord, EveryIndexHoldsTheValueWindowsKeepsForIt) {
  // Enough words to pass the 64 slots of the thread block (the process has
  // taken some indexes already).
  std::vector<std::unique_ptr<ThreadWord>> words;
  for (int i = 0; i < 96; ++i) words.push_back(std::make_unique<ThreadWord>());
  ASSERT_LT(words.front()->index(), 64u);
  ASSERT_GE(words.back()->index(), 64u);
  for (size_t i = 0; i < words.size(); ++i) {
    ThreadWord& word = *words[i];
    EXPECT_EQ(word.Get(), 0u) << "index " << word.index();
    const uint64_t value = 0x1234567890abcdefULL ^ (uint64_t{i} << 32);
    word.Set(value);
    EXPECT_EQ(WindowsValue(word), value) << "index " << word.index();
    ::TlsSetValue(word.index(), reinterpret_cast<void*>(static_cast<uintptr_t>(value + 1)));
    EXPECT_EQ(word.Get(), value + 1) << "index " << word.index();
  }
  for (size_t i = 0; i < words.size(); ++i) {  // no write landed on another index
    EXPECT_EQ(words[i]->Get(), (0x1234567890abcdefULL ^ (uint64_t{i} << 32)) + 1) << "index " << words[i]->index();
  }
}

TEST(WineThreadWord, EachThreadHasItsOwnWord) {
  ThreadWord word;
  ASSERT_LT(word.index(), 64u);
  word.Set(7);
  uint64_t seen_by_other = 99, other_after_set = 0;
  std::thread other([&] {
    seen_by_other = word.Get();
    word.Set(11);
    other_after_set = WindowsValue(word);
  });
  other.join();
  EXPECT_EQ(seen_by_other, 0u);
  EXPECT_EQ(other_after_set, 11u);
  EXPECT_EQ(word.Get(), 7u);
}

}  // namespace
