// vlynctl card info | format | erase [--all]: the player's memory card.
#include "command.h"
#include "late_exports.h"
#include "progress.h"
#include "report.h"
#include "session.h"

namespace vlynctl {
namespace {

// Runs the card subcommands, each of which opens a Session and confirms a card through DetectCard
// before doing its work. info reads the size and the registers. format and erase run library calls
// that update a progress value while a ProgressFollower watches it. SetupCard's subcommand
// callbacks store the chosen run in a shared Action, and the Action it returns calls that run
// after parsing; require_subcommand(1) makes sure one callback has fired. The file-scope
// registration adds "card" to Commands(). Hex gives two lowercase hex digits per byte.
std::string Hex(const unsigned char* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += Format("%02x", data[i]);
  return text;
}

// Opens the player and finds the card; returns 0 and the card's size, or the
// exit code after reporting.
int DetectCard(Session& session, unsigned long* sectors, unsigned char* eraseUnit,
               unsigned char* attribute) {
  if (!session.ok()) return Fail(kExitNoPlayer, NoPlayerMessage());
  // Starts at 0xFF so that a value left unchanged by a failed call shows the player never replied,
  // as opposed to a card status it did send.
  unsigned char status = 0xFF;
  *sectors = 0;
  const int answered = VlynMMCDetectMedia(0, sectors, &status, attribute, eraseUnit);
  // Two failures are told apart: no answer with status still 0xFF means the player is silent,
  // while a nonzero status or a zero size means there is no usable card.
  if (!answered && status == 0xFF) {
    return Fail(kExitFailed, "the player did not answer the card query; reconnect it");
  }
  if (!answered || status != 0 || *sectors == 0) {
    return Fail(kExitFailed, Format("no memory card in the player (card status %u); insert one",
                                    unsigned(status)));
  }
  return kExitOk;
}

int RunCardInfo() {
  Session session;
  unsigned long sectors = 0;
  unsigned char eraseUnit = 0, attribute = 0;
  // A nonzero code has already been reported by Fail inside DetectCard and is passed on unchanged
  // as the exit code.
  if (int code = DetectCard(session, &sectors, &eraseUnit, &attribute)) return code;
  // Sizes assume 512-byte sectors: for example, 125440 sectors give 64225280 bytes, shown as 61
  // MiB after the shift by 20.
  json card = {{"sectors", sectors},
               {"bytes", uint64_t(sectors) * 512},
               {"eraseUnit", eraseUnit},
               {"attribute", attribute}};
  Say("%-16s %lu (%llu MiB)", "sectors:", sectors,
      static_cast<unsigned long long>(uint64_t(sectors) * 512 >> 20));
  Say("%-16s %u blocks", "erase unit:", unsigned(eraseUnit));
  Say("%-16s 0x%02x", "attribute:", unsigned(attribute));
  MMC_CID cid{};
  MMC_CSD csd{};
  unsigned long ocr = 0;
  unsigned char status = 0;
  // Each register is optional: a failed read only leaves its key out of the result and its line
  // out of the output, and the status it returns is not looked at.
  if (VlynMMCReadCID(0, &cid, &status)) {
    card["cid"] = Hex(cid.data, sizeof cid.data);
    Say("%-16s %s", "CID:", card["cid"].get<std::string>().c_str());
  }
  if (VlynMMCReadCSD(0, &csd, &status)) {
    card["csd"] = Hex(csd.data, sizeof csd.data);
    Say("%-16s %s", "CSD:", card["csd"].get<std::string>().c_str());
  }
  if (VlynMMCReadOCR(0, &ocr, &status)) {
    card["ocr"] = ocr;
    Say("%-16s 0x%08lx", "OCR:", ocr);
  }
  Result()["card"] = card;
  return kExitOk;
}

int RunCardFormat() {
  Session session;
  unsigned long sectors = 0;
  unsigned char eraseUnit = 0, attribute = 0;
  if (int code = DetectCard(session, &sectors, &eraseUnit, &attribute)) return code;
  // The format needs both library calls; without either it ends with kExitFailed before touching
  // the card.
  if (!VLYNCTL_PROVIDES(VlynMMCEraseFileSystemSectors) || !VLYNCTL_PROVIDES(VlynMMCFormat)) {
    return kExitFailed;
  }
  if (sectors < 2) return Fail(kExitFailed, "the card is too small to hold a file system");
  double progress = 0.0;
  int ok = 0;
  {
    ProgressFollower follower(&progress, "erasing the card's file-system area");
    ok = VlynMMCEraseFileSystemSectors(0, sectors, &progress);
  }
  // The format runs only after the erase succeeded; a failure of either one reaches the same
  // message.
  if (ok) {
    progress = 0.0;
    ProgressFollower follower(&progress, "formatting the card");
    ok = VlynMMCFormat(0, sectors, &progress);
  }
  if (!ok) return Fail(kExitFailed, "the card refused a write or erase; try another card");
  // The count shown is one less than the card's sectors, and above 0x20000 sectors it is named
  // FAT16, otherwise FAT12; for example, 125440 sectors show as 125439, FAT12.
  Say("card formatted: %lu sectors, %s", sectors - 1, sectors - 1 > 0x20000 ? "FAT16" : "FAT12");
  Result()["formatted"] = true;
  return kExitOk;
}

int RunCardErase(bool all) {
  Session session;
  unsigned long sectors = 0;
  unsigned char eraseUnit = 0, attribute = 0;
  if (int code = DetectCard(session, &sectors, &eraseUnit, &attribute)) return code;
  double progress = 0.0;
  int ok = 0;
  // --all erases every block of the card; without it only the file-system area is erased, the same
  // erase that format starts with.
  if (all) {
    if (!VLYNCTL_PROVIDES(VlynMMCEraseAllBlocks)) return kExitFailed;
    ProgressFollower follower(&progress, "erasing the whole card");
    ok = VlynMMCEraseAllBlocks(0, sectors, &progress);
  } else {
    if (!VLYNCTL_PROVIDES(VlynMMCEraseFileSystemSectors)) return kExitFailed;
    ProgressFollower follower(&progress, "erasing the card's file-system area");
    ok = VlynMMCEraseFileSystemSectors(0, sectors, &progress);
  }
  if (!ok) return Fail(kExitFailed, "the card refused an erase; try again or use another card");
  Say(all ? "whole card erased" : "card's file-system area erased");
  Result()["erased"] = all ? "all" : "file system";
  return kExitOk;
}

Action SetupCard(CLI::App& command) {
  command.require_subcommand(1);
  // Shared because the callbacks fill it in during parsing, after SetupCard has returned, and the
  // returned action reads it later.
  auto chosen = std::make_shared<Action>();
  command.add_subcommand("info", "Size, erase unit and registers of the card")->callback([chosen] {
    *chosen = RunCardInfo;
  });
  command.add_subcommand("format", "Erase the card's file-system area and write a FAT file system")
      ->callback([chosen] { *chosen = RunCardFormat; });
  CLI::App* erase = command.add_subcommand("erase", "Erase the card's file-system area");
  // The flag binds to a shared bool so the parsed value outlives SetupCard; RunCardErase reads it
  // only when the action runs.
  auto all = std::make_shared<bool>(false);
  erase->add_flag("--all", *all, "Erase the whole card");
  erase->callback([chosen, all] { *chosen = [all] { return RunCardErase(*all); }; });
  return [chosen] { return (*chosen)(); };
}

// Constructed at namespace scope, so "card" is appended to Commands() before main runs.
const CommandRegistration registration{"card", "The memory card: info, format, erase [--all]",
                                       SetupCard};

}  // namespace
}  // namespace vlynctl
