// Program media from outside: statuses, phases 5 and 4, the blocks it writes
// into the system area byte for byte, version stamps, retirement.
#include "conformance.h"

namespace conform {
namespace {

// 1024 KiB at 16 KiB a block gives 64 blocks, and 1024 − 64 = 960 puts the first system block
// exactly where kFirstSystem says.
constexpr uint32_t kReservedKib = 1024;  // 64 blocks of 16 KiB on type 4
constexpr uint32_t kFirstSystem = 960;

// A type-4 flash whose last 64 blocks carry the system marking.
FlashImage MarkedFlash() {
  FlashImage flash = FlashImage::Erased(4);
  for (uint32_t b = kFirstSystem; b < 1024; ++b) flash.MarkSystem(b, 0xFF);
  // After MarkSystem, spare byte 6 of page 1 in every system block is forced to 0xFF, whatever the
  // marking wrote there. That is the byte where a programmed block later carries 'M'.
  for (uint32_t b = kFirstSystem; b < 1024; ++b) flash.spare(b, 1)[6] = 0xFF;
  return flash;
}

// Bundles the file bytes with the parallel pointer and length arrays that VlynProgramKestMedia
// takes. images points into the buffers of files, so an instance has to be moved rather than
// copied: a vector move hands over its buffer unchanged, but a copy would leave images aimed at
// the source's buffers.
struct FileSetInput {
  std::vector<Bytes> files;
  std::vector<unsigned char*> images, prefixes;
  std::vector<unsigned long> lengths, prefixLengths;
  BinaryFilesInformation info;

  // Each file gets a null prefix of length zero. Its isSRecord slot is set from the one srecord
  // flag, so a single instance cannot mix kinds. BootFileLetterPAndOnePageSRecordFile sets one
  // slot afterwards by hand for that reason.
  FileSetInput(const std::string& letters, std::vector<Bytes> data, bool srecord = false)
      : files(std::move(data)), info(FileSet(letters)) {
    for (size_t i = 0; i < files.size(); ++i) {
      images.push_back(files[i].data());
      lengths.push_back(files[i].size());
      prefixes.push_back(nullptr);
      prefixLengths.push_back(0);
      info.isSRecord[i] = srecord ? 1 : 0;
    }
  }
};

// Version words stamped into spare bytes 6 and 7 of pages 2-5 of a file's first block, low byte
// then high byte. Word 1 becomes s6 = 1, s7 = 0.
const uint16_t kVersionA[4] = {1, 2, 3, 4};
const uint16_t kVersionB[4] = {5, 6, 7, 8};

// File A packs to 40 sectors, which is one full 32-page block plus 8 pages of a second block. File
// B packs to two pages.
FileSetInput TwoFiles() {
  return FileSetInput("AB", {TaggedBinary(20000, 3, kVersionA), TaggedBinary(1000, 9, kVersionB)});
}

PROGRAM_MEDIA_STATUS Program(FileSetInput& set, int type = 4, unsigned char drive = 0,
                             void* event = nullptr) {
  // Both type entries get the same flash type, so a test can only vary the type of the whole call.
  unsigned long types[2] = {static_cast<unsigned long>(type), static_cast<unsigned long>(type)};
  return VlynProgramKestMedia(types, drive, set.images.data(), set.lengths.data(),
                              set.prefixes.data(), set.prefixLengths.data(), &set.info, event);
}

PROGRAM_MEDIA_STATUS Scan(BinaryFilesInformation* info, int type = 4) {
  unsigned long types[1] = {static_cast<unsigned long>(type)};
  // Builds the block status map that Program depends on. Without it, or after
  // VlynFreeMemoryDevice, Program returns 9, as Statuses shows.
  return VlynBuildBlockStatus(types, 0, 0, info, nullptr);
}

struct ConformProgram : ::testing::Test {
  // The map is released before and after each test, and TearDown resets the phase to 0. This keeps
  // a scan or a progress value from one test from leaking into the next.
  void SetUp() override { VlynFreeMemoryDevice(0); }
  void TearDown() override {
    VlynFreeMemoryDevice(0);
    VlynSetPhase(0, 0.0, nullptr);
  }
};

// Spare bytes 0-7 of a system page: FF x4, 00, 00, then the marking.
void ExpectSystemSpare(const uint8_t* spare, uint8_t s6, uint8_t s7) {
  const uint8_t want[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, s6, s7};
  EXPECT_EQ(Bytes(spare, spare + 8), Bytes(want, want + 8));
}

// Pages [0, pages) of `block` hold image bytes from `offset` in system form
// for `letter`; `words` stamped on pages 2-5 when given; the rest erased.
void ExpectFileBlock(const FlashImage& flash, uint32_t block, const Bytes& image, size_t offset,
                     uint32_t pages, uint8_t letter, const uint16_t* words) {
  SCOPED_TRACE("block " + std::to_string(block));
  for (uint32_t p = 0; p < 32; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    if (p >= pages) {
      EXPECT_TRUE(flash.PageIs(block, p, 0xFF));
      continue;
    }
    // want starts as zeros and only the image bytes that exist are copied in. A page running past
    // the end of the image is therefore expected to be zero-padded.
    Bytes want(512, 0);
    size_t at = offset + size_t(p) * 512;
    if (at < image.size())
      std::copy_n(image.begin() + at, std::min<size_t>(512, image.size() - at), want.begin());
    EXPECT_EQ(Bytes(flash.page(block, p), flash.page(block, p) + 512), want);
    uint8_t s6 = 0xFF, s7 = 0xFF;
    // Page 0 carries the magic pair and page 1 carries 'M' plus the letter. With words given,
    // pages 2-5 carry one version word each, low byte in s6 and high byte in s7. All later pages
    // keep 0xFF.
    if (p == 0) s6 = kMagic0, s7 = kMagic1;
    if (p == 1) s6 = 'M', s7 = letter;
    if (words && p >= 2 && p <= 5) s6 = uint8_t(words[p - 2]), s7 = uint8_t(words[p - 2] >> 8);
    ExpectSystemSpare(flash.spare(block, p), s6, s7);
  }
}

TEST_F(ConformProgram, WritesStampsAndFillsTheSystemArea) {
  TempPlayer player(PlayerConfig(4));
  FlashImage before = MarkedFlash();
  before.Save(player);
  player.setReservedKilobytes(kReservedKib);
  Connection c;
  ASSERT_TRUE(c.ok());
  FileSetInput set = TwoFiles();
  // The scan must succeed with this exact info before Program, otherwise Program returns 9.
  ASSERT_EQ(Scan(&set.info), 0);
  {
    ProgressWatcher watcher;
    ASSERT_EQ(Program(set, 4, 0, watcher.event()), 0);
    watcher.Stop();
    // Phase 5 and then phase 4 must each open at 0 and close at 100, with nothing in between
    // counted as a boundary.
    EXPECT_EQ(watcher.boundaries(),
              (ProgressWatcher::Marks{{5, 0.0}, {5, 100.0}, {4, 0.0}, {4, 100.0}}));
    for (auto [phase, progress] : watcher.seen()) {
      EXPECT_GE(progress, 0.0) << "phase " << phase;
      EXPECT_LE(progress, 100.0) << "phase " << phase;
    }
  }
  EXPECT_EQ(Progress(), std::make_pair(4ul, 100.0));

  // Per file block: erase, one write of its pages, one read of them.
  std::vector<Bytes> nand;
  // head[1] == 1 picks the NAND drive slot, and lengths 15 and 21 pick command heads over data
  // packets.
  for (const Packet& p : Writes(player))
    if (p.head.size() >= 2 && p.head[1] == 1 && (p.length == 15 || p.length == 21))
      nand.push_back(p.head);
  // The first erase head (opcode 0x04) starts block 960's sequence of erase, write (0x01) and read
  // (0x03). Block 961 repeats that sequence, so six heads are needed.
  auto first = std::find_if(nand.begin(), nand.end(), [](const Bytes& h) { return h[0] == 0x04; });
  ASSERT_GE(nand.end() - first, 6);
  // Byte address of block 960: 960 blocks × 32 pages × 512 bytes = 15,728,640.
  const uint32_t blockAddress = 960u * 32 * 512;
  EXPECT_EQ(Le32(&first[0][3]), blockAddress);
  EXPECT_EQ(Le16(&first[0][9]), 32);
  for (int i : {1, 2}) {
    const Bytes& h = first[i];
    ASSERT_EQ(h.size(), 21u);
    EXPECT_EQ(h[0], i == 1 ? 0x01 : 0x03);
    EXPECT_EQ(h[2], i == 1 ? 0x40 : 0x80);
    EXPECT_EQ(Le32(&h[3]), blockAddress);
    // 528 is the 512 data bytes plus 16 spare bytes of each page. The field at 15 equals pages ×
    // 528 / 64: 32 × 528 / 64 = 264 here, and 8 × 528 / 64 = 66 for the second block.
    EXPECT_EQ(Le16(&h[9]), 528);
    EXPECT_EQ(Le24(&h[12]), 32u);
    EXPECT_EQ(Le24(&h[15]), 264u);
    EXPECT_EQ(h[18] | h[19] | h[20], 0);
  }
  // The second block: its 8 pages only.
  EXPECT_EQ(first[3][0], 0x04);
  EXPECT_EQ(Le24(&first[4][12]), 8u);
  EXPECT_EQ(Le24(&first[4][15]), 66u);
  EXPECT_EQ(Le24(&first[5][12]), 8u);

  FlashImage flash = FlashImage::Load(player, 4);
  Bytes a = PackSectors(set.files[0]), b = PackSectors(set.files[1]);
  // 40 sectors is what makes block 961 hold 40 − 32 = 8 pages.
  ASSERT_EQ(a.size(), 40u * 512);
  // File 0 first from the start of the flash, then every file from block 100.
  ExpectFileBlock(flash, 960, a, 0, 32, 'A', kVersionA);
  // Only the first copy of file 0, in block 960, gets version stamps. The repeat in 962-963 leaves
  // pages 2-5 of its spare at 0xFF.
  ExpectFileBlock(flash, 961, a, 32 * 512, 8, 'A', nullptr);
  ExpectFileBlock(flash, 962, a, 0, 32, 'A', nullptr);
  ExpectFileBlock(flash, 963, a, 32 * 512, 8, 'A', nullptr);
  // B: two pages of image; pages 2-5 stamped with all-0xFF data.
  for (uint32_t p = 0; p < 2; ++p)
    EXPECT_EQ(Bytes(flash.page(964, p), flash.page(964, p) + 512),
              Bytes(b.begin() + p * 512, b.begin() + (p + 1) * 512));
  ExpectSystemSpare(flash.spare(964, 0), kMagic0, kMagic1);
  ExpectSystemSpare(flash.spare(964, 1), 'M', 'B');
  for (uint32_t p = 2; p < 6; ++p) {
    EXPECT_EQ(Bytes(flash.page(964, p), flash.page(964, p) + 512), Bytes(512, 0xFF));
    // The high byte is 0 because every word in kVersionB is below 256. Pages 2-5 of B hold no
    // image data, so their data stays 0xFF while the spare still takes the stamp.
    ExpectSystemSpare(flash.spare(964, p), uint8_t(kVersionB[p - 2]), 0);
  }
  for (uint32_t p = 6; p < 32; ++p) EXPECT_TRUE(flash.PageIs(964, p, 0xFF));
  // The rest: empty system blocks with the last file's letter.
  for (uint32_t blk = 965; blk < 1024; ++blk) {
    SCOPED_TRACE(blk);
    for (uint32_t p = 0; p < 32; ++p) {
      EXPECT_EQ(Bytes(flash.page(blk, p), flash.page(blk, p) + 512), Bytes(512, 0xFF));
      uint8_t s6 = p == 0 ? kMagic0 : p == 1 ? 'M' : 0xFF;
      uint8_t s7 = p == 0 ? kMagic1 : p == 1 ? 'B' : 0xFF;
      ExpectSystemSpare(flash.spare(blk, p), s6, s7);
    }
    // Stops after the first failing block so that one mismatch does not repeat for dozens of
    // blocks.
    if (HasFailure()) break;
  }
  // Nothing below the system area changed.
  EXPECT_TRUE(std::equal(flash.bytes().begin(), flash.bytes().begin() + size_t(960) * 32 * kRaw,
                         before.bytes().begin()));

  // The next query finds the area intact and reads back the stamps.
  EXPECT_EQ(VlynGetFirmwareVersion(std::array<unsigned long, 1>{4}.data(), 0, &set.info), 0);
  EXPECT_EQ(set.info.flashVersion12[0].first, 1);
  EXPECT_EQ(set.info.flashVersion12[0].second, 2);
  EXPECT_EQ(set.info.flashVersion34[0].first, 3);
  EXPECT_EQ(set.info.flashVersion34[0].second, 4);
  EXPECT_EQ(set.info.flashVersion12[1].first, 5);
  EXPECT_EQ(set.info.flashVersion34[1].second, 8);
}

TEST_F(ConformProgram, BlockFailingItsReadBackIsRetired) {
  TempPlayer player(PlayerConfig(4, {{"faults", {{"programFail", {961}}}}}));
  MarkedFlash().Save(player);
  player.setReservedKilobytes(kReservedKib);
  Connection c;
  ASSERT_TRUE(c.ok());
  FileSetInput set = TwoFiles();
  ASSERT_EQ(Scan(&set.info), 0);
  ASSERT_EQ(Program(set), 0);
  FlashImage flash = FlashImage::Load(player, 4);
  // A block whose read-back fails is retired by clearing all 16 spare bytes of its pages 0 and 1.
  for (uint32_t p = 0; p < 2; ++p)
    EXPECT_EQ(Bytes(flash.spare(961, p), flash.spare(961, p) + 16), Bytes(16, 0x00))
        << "cleared page " << p;
  Bytes a = PackSectors(set.files[0]);
  // With 961 retired, file 0's second block moves up to 962.
  ExpectFileBlock(flash, 962, a, 32 * 512, 8, 'A', nullptr);
  // One block short of the reservation now.
  EXPECT_EQ(VlynGetFirmwareVersion(std::array<unsigned long, 1>{4}.data(), 0, &set.info), 9);
}

TEST_F(ConformProgram, BootFileLetterPAndOnePageSRecordFile) {
  // File 0 is 'P' (code 3, the code of a free system block), so its second
  // write from block 100 lands on the same blocks again. File 1 is a one-page
  // S-record file with a version in its S9 record: written as two pages.
  TempPlayer player(PlayerConfig(4));
  MarkedFlash().Save(player);
  player.setReservedKilobytes(kReservedKib);
  Connection c;
  ASSERT_TRUE(c.ok());
  std::string text = "S0030001FB\r\nS1060000010203F3\r\nS90B00000001000200030004EA\r\n";
  FileSetInput set("PA", {TaggedBinary(20000, 3, kVersionA), Bytes(text.begin(), text.end())});
  set.info.isSRecord[1] = 1;
  ASSERT_EQ(Scan(&set.info), 0);
  ASSERT_EQ(Program(set), 0);
  // Loads from block 960 on, the start of the system area.
  FlashImage flash = FlashImage::Load(player, 4, 960);
  Bytes p = PackSectors(set.files[0]);
  ExpectFileBlock(flash, 960, p, 0, 32, 'P', kVersionA);
  ExpectFileBlock(flash, 961, p, 32 * 512, 8, 'P', nullptr);
  const uint8_t image[24] = {0x01, 0x00, 0x00, 0x00, 0x82, 0x11, 0x00, 0x01,
                             0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x80, 0x00,
                             0x81, 0x81, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00};
  Bytes a(image, image + 24);
  // The packed S-record image is padded with zeros to 1024 bytes, exactly two pages, with the rest
  // of block 962 stamped as a binary would be.
  a.resize(1024, 0);
  // The same four words that the S9 record carries; they are stamped like kVersionA.
  const uint16_t words[4] = {1, 2, 3, 4};
  for (uint32_t pg = 0; pg < 2; ++pg)
    EXPECT_EQ(Bytes(flash.page(962, pg), flash.page(962, pg) + 512),
              Bytes(a.begin() + pg * 512, a.begin() + (pg + 1) * 512));
  ExpectSystemSpare(flash.spare(962, 0), kMagic0, kMagic1);
  ExpectSystemSpare(flash.spare(962, 1), 'M', 'A');
  for (uint32_t pg = 2; pg < 6; ++pg)
    ExpectSystemSpare(flash.spare(962, pg), uint8_t(words[pg - 2]), 0);
  // The fill carries the last file's letter.
  ExpectSystemSpare(flash.spare(963, 1), 'M', 'A');
  // Blocks 963 to 1023 are fill, labelled with 'A', the letter of file 1.
  ExpectSystemSpare(flash.spare(1023, 1), 'M', 'A');
  EXPECT_EQ(VlynGetFirmwareVersion(std::array<unsigned long, 1>{4}.data(), 0, &set.info), 0);
  EXPECT_EQ(set.info.flashVersion12[0].first, 1);
  EXPECT_EQ(set.info.flashVersion34[0].second, 4);
  // The version of file 1 is read back from the S-record stamps, not from a binary tag.
  EXPECT_EQ(set.info.flashVersion12[1].first, 1);
  EXPECT_EQ(set.info.flashVersion12[1].second, 2);
  EXPECT_EQ(set.info.flashVersion34[1].first, 3);
  EXPECT_EQ(set.info.flashVersion34[1].second, 4);
}

TEST_F(ConformProgram, EraseFailureInsideTheSystemAreaFailsTheCall) {
  TempPlayer player(PlayerConfig(4, {{"faults", {{"eraseFail", {961}}}}}));
  MarkedFlash().Save(player);
  player.setReservedKilobytes(kReservedKib);
  Connection c;
  ASSERT_TRUE(c.ok());
  FileSetInput set = TwoFiles();
  ASSERT_EQ(Scan(&set.info), 0);
  ProgressWatcher watcher;
  // Status 6 when an erase fails inside the system area. Phase 5 is opened but never closed.
  EXPECT_EQ(Program(set, 4, 0, watcher.event()), 6);
  watcher.Stop();
  EXPECT_EQ(watcher.boundaries(), (ProgressWatcher::Marks{{5, 0.0}}));
  FlashImage flash = FlashImage::Load(player, 4, 960, 1);
  // Block 960 already holds file 0's first 32 pages but no version stamps, so stamping comes after
  // the pass that failed at 961.
  ExpectFileBlock(flash, 960, PackSectors(set.files[0]), 0, 32, 'A', nullptr);
}

TEST_F(ConformProgram, NoSystemBlockThatErases) {
  TempPlayer player(PlayerConfig(4, {{"faults", {{"eraseFail", {1022, 1023}}}}}));
  FlashImage flash = FlashImage::Erased(4);
  flash.MarkSystem(1022, 0xFF);
  flash.MarkSystem(1023, 0xFF);
  flash.Save(player);
  // 32 KiB at 16 KiB a block covers only blocks 1022 and 1023, and both are set to fail their
  // erase.
  player.setReservedKilobytes(32);  // 2 blocks
  Connection c;
  ASSERT_TRUE(c.ok());
  const uint16_t v[4] = {1, 1, 1, 1};
  FileSetInput set("A", {TaggedBinary(600, 1, v)});
  ASSERT_EQ(Scan(&set.info), 0);
  ProgressWatcher watcher;
  EXPECT_EQ(Program(set, 4, 0, watcher.event()), 6);
  watcher.Stop();
  // Even when every system block fails, the call returns without closing phase 5.
  EXPECT_EQ(watcher.boundaries(), (ProgressWatcher::Marks{{5, 0.0}})) << "phase 5 not closed";
}

TEST_F(ConformProgram, EightPageFlashGetsNoVersionStamps) {
  TempPlayer player(PlayerConfig(0));
  FlashImage flash = FlashImage::Erased(0);
  for (uint32_t b = 248; b < 256; ++b) flash.MarkSystem(b, 0xFF);
  for (uint32_t b = 248; b < 256; ++b) flash.spare(b, 1)[6] = 0xFF;
  flash.Save(player);
  // Type 0 has blocks of 8 pages, 4 KiB each, so 32 KiB reserves blocks 248-255.
  player.setReservedKilobytes(32);  // 8 blocks of 4 KiB
  Connection c;
  ASSERT_TRUE(c.ok());
  const uint16_t v[4] = {1, 2, 3, 4};
  FileSetInput set("A", {TaggedBinary(3000, 1, v)});  // 6 sectors: one block
  ASSERT_EQ(Scan(&set.info, 0), 0);
  ASSERT_EQ(Program(set, 0), 0);
  // Opcode 0x00 with a 15-byte head is the page write that carries no pages count. None may occur
  // on the NAND slot here.
  EXPECT_TRUE(Commands(player, 1, 0x00, 15).empty()) << "no marker page written";
  FlashImage after = FlashImage::Load(player, 0, 248);
  Bytes a = PackSectors(set.files[0]);
  for (uint32_t p = 0; p < 8; ++p) {
    SCOPED_TRACE(p);
    if (p < 6) {
      EXPECT_EQ(Bytes(after.page(248, p), after.page(248, p) + 512),
                Bytes(a.begin() + p * 512, a.begin() + (p + 1) * 512));
      ExpectSystemSpare(after.spare(248, p),
                        p == 0   ? kMagic0
                        : p == 1 ? 'M'
                                 : 0xFF,
                        p == 0   ? kMagic1
                        : p == 1 ? 'A'
                                 : 0xFF);
    } else {
      EXPECT_TRUE(after.PageIs(248, p, 0xFF));
    }
  }
  ASSERT_EQ(VlynGetFirmwareVersion(std::array<unsigned long, 1>{0}.data(), 0, &set.info), 0);
  // No stamp page exists on an eight-page flash, so both words read back as the erased value
  // 0xFFFF.
  EXPECT_EQ(set.info.flashVersion12[0].first, 0xFFFF);
  EXPECT_EQ(set.info.flashVersion34[0].second, 0xFFFF);
}

TEST_F(ConformProgram, SecondPassStartsAtBlock100) {
  // A system area from block 64: file 0 first goes to 64, then every file
  // from block 100; blocks 65..99 are left as they were.
  TempPlayer player(PlayerConfig(4));
  FlashImage before = FlashImage::Erased(4);
  for (uint32_t b = 64; b < 1024; ++b) before.MarkSystem(b, 0xFF);
  before.Save(player);
  // 960 blocks of 16 KiB reserve blocks 64 to 1023.
  player.setReservedKilobytes(960 * 16);
  Connection c;
  ASSERT_TRUE(c.ok());
  FileSetInput set("AB", {TaggedBinary(1000, 3, kVersionA), TaggedBinary(1000, 9, kVersionB)});
  ASSERT_EQ(Scan(&set.info), 0);
  ASSERT_EQ(Program(set), 0);
  FlashImage flash = FlashImage::Load(player, 4, 0, 103);
  Bytes a = PackSectors(set.files[0]), b = PackSectors(set.files[1]);
  EXPECT_EQ(Bytes(flash.page(64, 0), flash.page(64, 0) + 512), Bytes(a.begin(), a.begin() + 512));
  ExpectSystemSpare(flash.spare(64, 1), 'M', 'A');
  ExpectSystemSpare(flash.spare(64, 2), uint8_t(kVersionA[0]), 0);
  // Blocks 65-99 must match the saved image block for block.
  for (uint32_t blk = 65; blk < 100; ++blk) ASSERT_EQ(flash.block(blk), before.block(blk)) << blk;
  EXPECT_EQ(Bytes(flash.page(100, 0), flash.page(100, 0) + 512), Bytes(a.begin(), a.begin() + 512));
  ExpectSystemSpare(flash.spare(100, 1), 'M', 'A');
  // File 0 is only two sectors, and the second copy gets no stamps, so page 2 of block 100 stays
  // fully erased.
  EXPECT_TRUE(flash.PageIs(100, 2, 0xFF)) << "no stamp on the second copy";
  EXPECT_EQ(Bytes(flash.page(101, 0), flash.page(101, 0) + 512), Bytes(b.begin(), b.begin() + 512));
  ExpectSystemSpare(flash.spare(101, 1), 'M', 'B');
  // Block 102 carries no file, only the fill labelled with the last letter, 'B'.
  ExpectSystemSpare(flash.spare(102, 1), 'M', 'B');
}

TEST_F(ConformProgram, Statuses) {
  TempPlayer player(PlayerConfig(4));
  MarkedFlash().Save(player);
  player.setReservedKilobytes(kReservedKib);
  Connection c;
  ASSERT_TRUE(c.ok());
  FileSetInput set = TwoFiles();

  // Type 36 is refused with 8 before any scan is looked at.
  EXPECT_EQ(Program(set, 36), 8);
  EXPECT_EQ(Program(set), 9) << "no scan";
  ASSERT_EQ(Scan(&set.info), 0);
  EXPECT_EQ(Program(set, 4, 1), 8) << "no NAND slot for drive 1";
  EXPECT_EQ(Program(set, 5), 9) << "map built for another flash type";

  // S-record with a wrong checksum.
  std::string text = "S0030001FB\nS1060000010203F4\nS9030000FC\n";
  // The third argument marks the single file as S-record, so the bad checksum is met while parsing
  // and gives 2.
  FileSetInput bad("A", {Bytes(text.begin(), text.end())}, true);
  EXPECT_EQ(Program(bad), 2);

  // With no reservation set on the player the call returns 10. Any reserved size other than the
  // one scanned gives 9.
  player.setReservedKilobytes(std::nullopt);
  EXPECT_EQ(Program(set), 10);
  player.setReservedKilobytes(512);
  EXPECT_EQ(Program(set), 9) << "scan made with another reserved size";
  VlynFreeMemoryDevice(0);
  player.setReservedKilobytes(kReservedKib);
  EXPECT_EQ(Program(set), 9) << "map released";
}

TEST_F(ConformProgram, DeviceVersionFailure) {
  TempPlayer player(PlayerConfig(4, {{"deviceVersion", nullptr}}));
  MarkedFlash().Save(player);
  player.setReservedKilobytes(kReservedKib);
  Connection c;
  ASSERT_TRUE(c.ok());
  FileSetInput set = TwoFiles();
  ASSERT_EQ(Scan(&set.info), 0);
  // When the player gives no device version, Program returns 3.
  EXPECT_EQ(Program(set), 3);
}

}  // namespace
}  // namespace conform
