#include "nand_flash.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "media_test_util.h"
#include "temp_player.h"

namespace vlyn::emu {
namespace {

using test::FileBytes;
using test::Pattern;
using test::TempPlayer;

constexpr uint32_t kPages = 8;  // pages per block
constexpr uint32_t kBlocks = 16;
constexpr uint32_t kPage = NandFlash::kPageBytes;
constexpr size_t kImageBytes = size_t{kPages} * kBlocks * kPage;

size_t MemoryPage() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What the accesses of the cut test have done: in memory shared with a
// forked child.
struct Outcomes {
  std::atomic<int> failed, done;
};

// Waits, up to 20 ms, until `count` has moved on from `from`.
void AwaitChange(const std::atomic<int>& count, int from) {
  const timespec pause = {0, 100 * 1000};
  for (int i = 0; i < 200 && count == from; ++i) ::nanosleep(&pause, nullptr);
}

// Cuts the file at `path` to half of `full` bytes and sets it back to its
// length, `rounds` times, each time until an access has failed, then until one
// has succeeded (or a short while). Only async-signal-safe calls: it also runs
// in a child forked from a process with threads.
void CutAndRestore(const char* path, off_t full, int rounds, const Outcomes& outcomes) {
  for (int i = 0; i < rounds; ++i) {
    const int failed = outcomes.failed;
    if (::truncate(path, full / 2) != 0) return;
    AwaitChange(outcomes.failed, failed);
    const int done = outcomes.done;
    if (::truncate(path, full) != 0) return;
    AwaitChange(outcomes.done, done);
  }
}

class NandFlashTest : public ::testing::Test {
 protected:
  std::filesystem::path image() const { return player_.file("flash.img"); }

  std::unique_ptr<NandFlash> open(std::vector<uint32_t> bad = {},
                                  std::vector<uint32_t> eraseFail = {},
                                  std::vector<uint32_t> programFail = {}) const {
    return std::make_unique<NandFlash>(image(), kPages, kBlocks, std::move(bad),
                                       std::move(eraseFail), std::move(programFail));
  }

  static std::vector<uint8_t> readPage(const NandFlash& flash, uint32_t page) {
    std::vector<uint8_t> bytes(kPage);
    EXPECT_TRUE(flash.read(page, 0, bytes.data(), kPage));
    return bytes;
  }

  TempPlayer player_;
};

TEST_F(NandFlashTest, CreatedErasedWithFactoryBadBlocksMarked) {
  // Block 99 is beyond this flash and is ignored.
  auto flash = open({3, 15, 99});
  EXPECT_EQ(flash->pageCount(), kPages * kBlocks);

  std::vector<uint8_t> expected(kImageBytes, 0xFF);
  for (uint32_t block : {3u, 15u}) expected[size_t{block} * kPages * kPage + 512 + 5] = 0x00;
  EXPECT_EQ(FileBytes(image()), expected);

  // Only the image itself is left in the directory (no temporary file).
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(player_.dir())) {
    files += entry.path().filename() != "player.json";
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(NandFlashTest, ProgramClearsBitsOnlyAndEraseRestoresTheBlock) {
  auto flash = open();
  const uint8_t first[] = {0xF0, 0x0F, 0xAA, 0xFF};
  const uint8_t second[] = {0x3C, 0x3C, 0x55, 0xFF};
  ASSERT_TRUE(flash->program(9, 100, first, 4));
  ASSERT_TRUE(flash->program(9, 100, second, 4));
  uint8_t got[6];
  ASSERT_TRUE(flash->read(9, 99, got, 6));
  const uint8_t anded[] = {0xFF, 0x30, 0x0C, 0x00, 0xFF, 0xFF};
  EXPECT_TRUE(std::equal(got, got + 6, anded));

  // Re-programming 0xFF over programmed bits cannot set them again.
  const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(flash->program(9, 101, ones, 4));
  ASSERT_TRUE(flash->read(9, 99, got, 6));
  EXPECT_TRUE(std::equal(got, got + 6, anded));

  // Erasing block 1 (pages 8..15) sets it back; its neighbours keep their data.
  auto data = Pattern(kPage, 1);
  ASSERT_TRUE(flash->program(7, 0, data.data(), kPage));
  ASSERT_TRUE(flash->program(16, 0, data.data(), kPage));
  ASSERT_TRUE(flash->program(15, 0, data.data(), kPage));
  ASSERT_TRUE(flash->erase(1));
  for (uint32_t page = 8; page < 16; ++page) {
    EXPECT_EQ(readPage(*flash, page), std::vector<uint8_t>(kPage, 0xFF)) << "page " << page;
  }
  EXPECT_EQ(readPage(*flash, 7), data);
  EXPECT_EQ(readPage(*flash, 16), data);
}

TEST_F(NandFlashTest, ChangesPersistAsExactFileBytes) {
  auto data = Pattern(kPage, 7);
  auto spare = Pattern(16, 8);
  {
    auto flash = open({2});
    ASSERT_TRUE(flash->program(21, 0, data.data(), 512));
    ASSERT_TRUE(flash->program(21, 512, spare.data(), 16));
    ASSERT_TRUE(flash->program(kPages * kBlocks - 1, 0, data.data(), kPage));
  }
  std::vector<uint8_t> expected(kImageBytes, 0xFF);
  expected[2 * kPages * kPage + 517] = 0x00;
  std::copy(data.begin(), data.begin() + 512, expected.begin() + 21 * kPage);
  std::copy(spare.begin(), spare.end(), expected.begin() + 21 * kPage + 512);
  std::copy(data.begin(), data.end(), expected.end() - kPage);
  EXPECT_EQ(FileBytes(image()), expected);

  // A new object on the same image sees the same bytes and does not re-create
  // the image, whatever bad-block list it is given.
  auto reopened = open({5});
  auto page21 = readPage(*reopened, 21);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, page21.begin()));
  EXPECT_TRUE(std::equal(spare.begin(), spare.end(), page21.begin() + 512));
  EXPECT_EQ(FileBytes(image()), expected);
}

TEST_F(NandFlashTest, ObjectsOnOneImageShareItAndPlayersAreIndependent) {
  TempPlayer other;
  auto a = open();
  auto b = open();
  NandFlash elsewhere(other.file("flash.img"), kPages, kBlocks, {}, {}, {});
  const uint8_t zero = 0x00;
  ASSERT_TRUE(a->program(3, 10, &zero, 1));
  uint8_t got = 0xEE;
  ASSERT_TRUE(b->read(3, 10, &got, 1));
  EXPECT_EQ(got, 0x00);
  ASSERT_TRUE(elsewhere.read(3, 10, &got, 1));
  EXPECT_EQ(got, 0xFF);
}

TEST_F(NandFlashTest, ImageOfAnotherGeometryIsKeptAsideAndReplaced) {
  std::vector<uint8_t> foreign = Pattern(kImageBytes / 2, 3);
  test::WriteBytes(image(), foreign);
  auto flash = open({1});
  EXPECT_EQ(FileBytes(player_.file("flash.img.old")), foreign);
  auto bytes = FileBytes(image());
  ASSERT_EQ(bytes.size(), kImageBytes);
  EXPECT_EQ(bytes[kPages * kPage + 517], 0x00);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), static_cast<long>(kImageBytes - 1));
}

TEST_F(NandFlashTest, EraseFailBlockReportsFailureAndKeepsItsData) {
  auto flash = open({}, {4});
  auto data = Pattern(kPage, 11);
  ASSERT_TRUE(flash->program(4 * kPages + 2, 0, data.data(), kPage));
  ASSERT_TRUE(flash->program(5 * kPages, 0, data.data(), kPage));
  auto before = FileBytes(image());

  EXPECT_FALSE(flash->erase(4));
  EXPECT_EQ(FileBytes(image()), before);
  EXPECT_EQ(readPage(*flash, 4 * kPages + 2), data);

  EXPECT_TRUE(flash->erase(5));
  EXPECT_EQ(readPage(*flash, 5 * kPages), std::vector<uint8_t>(kPage, 0xFF));
}

TEST_F(NandFlashTest, ProgramFailBlockLosesDataBitsButTakesTheSpareArea) {
  auto flash = open({}, {}, {6});
  std::vector<uint8_t> zeros(kPage, 0x00);
  const uint32_t page = 6 * kPages + 3;
  ASSERT_TRUE(flash->program(page, 0, zeros.data(), kPage));
  auto got = readPage(*flash, page);
  // Every data byte keeps one bit set; the spare area is programmed as asked.
  for (uint32_t i = 0; i < 512; ++i) {
    ASSERT_NE(got[i], 0x00) << "data byte " << i;
    ASSERT_EQ(__builtin_popcount(got[i]), 1) << "data byte " << i;
  }
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 512, got.end()), std::vector<uint8_t>(16, 0x00));

  // Uniform and random patterns do not read back either, and the fault is the
  // same on a second flash (deterministic).
  TempPlayer other;
  NandFlash twin(other.file("flash.img"), kPages, kBlocks, {}, {}, {6});
  for (uint32_t seed : {0u, 1u, 2u}) {
    auto data = seed == 0 ? std::vector<uint8_t>(512, 0x55) : Pattern(512, seed);
    const uint32_t target = 6 * kPages + seed;
    ASSERT_TRUE(flash->program(target, 0, data.data(), 512));
    ASSERT_TRUE(twin.program(target, 0, data.data(), 512));
    auto read = readPage(*flash, target);
    EXPECT_FALSE(std::equal(data.begin(), data.end(), read.begin())) << "seed " << seed;
    EXPECT_EQ(read, readPage(twin, target));
    // What did stick still obeys the AND rule: no bit is set that the data clears
    // and the old content did not have.
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(read[i] & data[i], data[i]);
  }

  // Other blocks program normally, and the failing block still erases.
  ASSERT_TRUE(flash->program(7 * kPages, 0, zeros.data(), kPage));
  EXPECT_EQ(readPage(*flash, 7 * kPages), zeros);
  ASSERT_TRUE(flash->erase(6));
  EXPECT_EQ(readPage(*flash, page), std::vector<uint8_t>(kPage, 0xFF));
}

TEST_F(NandFlashTest, RequestsOutsideThePageOrFlashChangeNothing) {
  auto flash = open();
  auto before = FileBytes(image());
  std::vector<uint8_t> zeros(64, 0x00);
  struct Case {
    uint32_t page, offset, count;
  };
  const Case cases[] = {
      {kPages * kBlocks, 0, 1},  // first page past the end
      {0, 520, 9},               // runs past the spare area
      {0, 0xFFFFFFF0u, 32},      // offset + count wraps in 32 bits
      {0xFFFFFFFFu, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(flash->program(c.page, c.offset, zeros.data(), c.count))
        << c.page << "/" << c.offset;
    std::vector<uint8_t> out(c.count, 0x12);
    EXPECT_FALSE(flash->read(c.page, c.offset, out.data(), c.count));
    EXPECT_EQ(out, std::vector<uint8_t>(c.count, 0xFF));
  }
  EXPECT_FALSE(flash->erase(kBlocks));
  EXPECT_EQ(FileBytes(image()), before);

  EXPECT_THROW(NandFlash(player_.file("zero.img"), 0, 10, {}, {}, {}), std::invalid_argument);
  EXPECT_THROW(NandFlash(player_.file("wrap.img"), 0x10000, 0x10000, {}, {}, {}),
               std::invalid_argument);
}

// Whole-page transfers give what page-by-page reads and programs give: on a
// healthy block, on one that loses data bits, across a block boundary; and
// outside the flash or on an image cut short they fail changing nothing.
TEST_F(NandFlashTest, PageRunsMatchPageByPageAccess) {
  auto runs = open({}, {}, {6});
  TempPlayer other;
  NandFlash single(other.file("flash.img"), kPages, kBlocks, {}, {}, {6});
  struct Case {
    uint32_t first, count;
  };
  const Case cases[] = {{0, kPages}, {6 * kPages, kPages}, {5 * kPages + 5, 6}, {3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    const auto data = Pattern(size_t{c.count} * kPage, c.first + 1);
    ASSERT_TRUE(runs->programPages(c.first, c.count, data.data()));
    for (uint32_t i = 0; i < c.count; ++i) {
      ASSERT_TRUE(single.program(c.first + i, 0, data.data() + size_t{i} * kPage, kPage));
    }
    std::vector<uint8_t> run(3, 0x12);
    ASSERT_TRUE(runs->readPages(c.first, c.count, &run));
    ASSERT_EQ(run.size(), size_t{c.count} * kPage);
    // The raw-pointer form reads the same bytes and writes nothing past them.
    std::vector<uint8_t> raw(size_t{c.count} * kPage + 1, 0x12);
    ASSERT_TRUE(runs->readPages(c.first, c.count, raw.data()));
    EXPECT_EQ(raw.back(), 0x12);
    raw.pop_back();
    EXPECT_EQ(raw, run);
    for (uint32_t i = 0; i < c.count; ++i) {
      ASSERT_TRUE(std::equal(run.begin() + size_t{i} * kPage, run.begin() + size_t{i + 1} * kPage,
                             readPage(single, c.first + i).begin()))
          << "page " << c.first + i;
    }
  }
  EXPECT_EQ(FileBytes(image()), FileBytes(other.file("flash.img")));

  const auto before = FileBytes(image());
  const std::vector<uint8_t> zeros(size_t{kPages} * kPage, 0x00);
  std::vector<uint8_t> out;
  for (const Case& c :
       {Case{kPages * kBlocks, 1}, Case{kPages * kBlocks - 1, 2}, Case{1, 0xFFFFFFFFu}}) {
    EXPECT_FALSE(runs->programPages(c.first, c.count, zeros.data()));
    EXPECT_FALSE(runs->readPages(c.first, c.count, &out));
    std::vector<uint8_t> raw(16, 0x12);
    EXPECT_FALSE(runs->readPages(c.first, c.count, raw.data()));
    EXPECT_EQ(raw, std::vector<uint8_t>(16, 0x12));
  }
  EXPECT_EQ(FileBytes(image()), before);

  // Cut to its first memory page: runs over the part that is gone fail.
  std::filesystem::resize_file(image(), MemoryPage());
  const uint32_t last = kPages * kBlocks - 1;
  EXPECT_FALSE(runs->programPages(last, 1, zeros.data()));
  EXPECT_FALSE(runs->readPages(last, 1, &out));
  std::vector<uint8_t> raw(kPage);
  EXPECT_FALSE(runs->readPages(last, 1, raw.data()));
  EXPECT_EQ(std::filesystem::file_size(image()), MemoryPage());
}

// An image cut short while it is mapped: every access that touches the part
// that is gone fails, and those that change the image change nothing; the
// process lives on, the file does not grow back, and the part still there
// goes on working.
TEST_F(NandFlashTest, ImageCutShortFailsAccessesToThePartThatIsGone) {
  auto flash = open();
  const auto data = Pattern(size_t{kPages} * kPage, 5);
  ASSERT_TRUE(flash->programPages(0, kPages, data.data()));
  // Keep whole memory pages covering blocks 0 and 1 and part of block 2.
  const size_t kept = (2 * kPages * kPage + kPage + MemoryPage() - 1) / MemoryPage() * MemoryPage();
  ASSERT_LT(kept, size_t{3} * kPages * kPage);
  std::filesystem::resize_file(image(), kept);
  const auto before = FileBytes(image());

  struct Case {
    const char* what;
    uint32_t first, count;  // pages
    bool inside;            // wholly in the part that is kept
  };
  const Case cases[] = {
      {"block 0", 0, kPages, true},
      {"block 1", kPages, kPages, true},
      {"across the cut", 2 * kPages, kPages, false},
      {"last page of the flash", kPages * kBlocks - 1, 1, false},
  };
  const std::vector<uint8_t> ones(size_t{kPages} * kPage, 0xFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t bytes = size_t{c.count} * kPage;
    std::vector<uint8_t> out(3, 0x12);
    EXPECT_EQ(flash->readPages(c.first, c.count, &out), c.inside);
    EXPECT_EQ(out.size(), c.inside ? bytes : 0u);
    std::vector<uint8_t> raw(bytes);
    EXPECT_EQ(flash->readPages(c.first, c.count, raw.data()), c.inside);
    std::vector<uint8_t> page(kPage, 0x12);
    const uint32_t lastPage = c.first + c.count - 1;
    EXPECT_EQ(flash->read(lastPage, 0, page.data(), kPage), c.inside);
    if (!c.inside) {
      EXPECT_EQ(page, std::vector<uint8_t>(kPage, 0xFF));
    }
    // Programming all ones and erasing a block already erased or programmed
    // with these bytes leave a healthy part as it was.
    EXPECT_EQ(flash->programPages(c.first, c.count, ones.data()), c.inside);
    EXPECT_EQ(flash->program(lastPage, 0, ones.data(), kPage), c.inside);
    if (c.count == kPages && c.first != 0) {
      EXPECT_EQ(flash->erase(c.first / kPages), c.inside);
    }
  }
  EXPECT_FALSE(flash->erase(kBlocks - 1));
  EXPECT_FALSE(flash->eraseFails(kBlocks - 1));  // so the false says the image is cut
  EXPECT_FALSE(flash->intact());
  // Nothing changed, nothing grew: the part across the cut was left alone
  // although its first pages are still there.
  EXPECT_EQ(FileBytes(image()), before);

  // The part still there is read and changed as usual.
  std::vector<uint8_t> back;
  ASSERT_TRUE(flash->readPages(0, kPages, &back));
  EXPECT_EQ(back, data);
  ASSERT_TRUE(flash->erase(0));
  ASSERT_TRUE(flash->readPages(0, kPages, &back));
  EXPECT_EQ(back, ones);
}

// The image cut (and set back to its length) by another thread or process
// while two threads erase, program and read its last blocks: the accesses
// fail while it is short, the process lives on, and once the image is whole
// again a block cycle works.
TEST_F(NandFlashTest, CutWhileAccessesRunFailsThemAndTheProcessLivesOn) {
  constexpr int kRounds = 60;
  for (bool byProcess : {false, true}) {
    SCOPED_TRACE(byProcess ? "cut by another process" : "cut by another thread");
    auto flash = open();
    const std::string path = image().string();
    std::atomic<bool> cutting{true};
    void* shared = ::mmap(nullptr, sizeof(Outcomes), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Outcomes& outcomes = *new (shared) Outcomes{};
    std::thread cutter([&] {
      if (byProcess) {
        const pid_t child = ::fork();
        if (child == 0) {
          CutAndRestore(path.c_str(), kImageBytes, kRounds, outcomes);
          ::_exit(0);
        }
        int status = 0;
        if (child > 0) ::waitpid(child, &status, 0);
      } else {
        CutAndRestore(path.c_str(), kImageBytes, kRounds, outcomes);
      }
      cutting = false;
    });
    auto cycles = [&](uint32_t block) {
      const auto data = Pattern(size_t{kPages} * kPage, block);
      std::vector<uint8_t> back(data.size());
      const uint32_t first = block * kPages;
      while (cutting) {
        // All three run whatever the others gave.
        const bool erased = flash->erase(block);
        const bool programmed = flash->programPages(first, kPages, data.data());
        const bool read = flash->readPages(first, kPages, back.data());
        const bool whole = erased && programmed && read;
        ++(whole ? outcomes.done : outcomes.failed);
      }
    };
    std::thread other(cycles, kBlocks - 2);
    cycles(kBlocks - 1);
    other.join();
    cutter.join();
    EXPECT_GT(outcomes.failed, 0);
    EXPECT_GT(outcomes.done, 0);
    ::munmap(shared, sizeof(Outcomes));

    ASSERT_EQ(std::filesystem::file_size(image()), kImageBytes);
    const auto data = Pattern(size_t{kPages} * kPage, 77);
    std::vector<uint8_t> back;
    ASSERT_TRUE(flash->erase(kBlocks - 1));
    ASSERT_TRUE(flash->programPages((kBlocks - 1) * kPages, kPages, data.data()));
    ASSERT_TRUE(flash->readPages((kBlocks - 1) * kPages, kPages, &back));
    EXPECT_EQ(back, data);
  }
}

// A cut inside a memory page does not fault: the rest of that page stays
// readable (as zeros past the end of the file), and what is programmed there
// is not kept; the file does not grow back.
TEST_F(NandFlashTest, ImageCutInsideAMemoryPageLeavesThatPageReadable) {
  auto flash = open();
  const uint32_t last = kPages * kBlocks - 1;
  const auto data = Pattern(kPage, 9);
  std::filesystem::resize_file(image(), kImageBytes - 1);
  std::vector<uint8_t> page(kPage, 0x12);
  ASSERT_TRUE(flash->program(last, 0, data.data(), kPage));
  ASSERT_TRUE(flash->read(last, 0, page.data(), kPage));
  EXPECT_TRUE(std::equal(page.begin(), page.end() - 1, data.begin()));
  EXPECT_EQ(std::filesystem::file_size(image()), kImageBytes - 1);
  auto bytes = FileBytes(image());
  EXPECT_TRUE(std::equal(bytes.end() - (kPage - 1), bytes.end(), data.begin()));
  EXPECT_FALSE(flash->intact());
}

}  // namespace
}  // namespace vlyn::emu
