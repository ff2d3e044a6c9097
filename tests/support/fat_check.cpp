/*
 * Checks a FAT volume image by running the external fsck.fat and mtools commands through a shell
 * and reading their merged output. RunCommand runs each command line, and Quote protects every
 * path it is given. VolumeOf copies a volume that starts partway into an image out to a sparse
 * sibling file, and each public function deletes that copy when it is done. FsckFindings filters
 * fsck.fat output through OnlyLabelNotes. CheckFatVolume then adds an mdir listing, an mcopy round
 * trip and a second fsck.
 */
#include "fat_check.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace vlyn::test {
namespace {

// status stays -1 when popen fails or the command did not exit normally; output holds stdout and
// stderr in the order they arrived.
struct Run {
  int status = -1;
  std::string output;
};

// Runs a shell command line, stdout and stderr together.
Run RunCommand(const std::string& command) {
  Run run;
  // The line goes through the shell, so every path in it must pass through Quote first.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk{};
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
    run.output.append(chunk.data(), got);
  }
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit code and reports -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Wraps text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// mtools run without any user or system configuration.
std::string Mtools(const std::string& tool, const std::string& arguments) {
  // The variable assignment prefix applies only to this one command, not to the test process.
  return "MTOOLSRC=/dev/null " + tool + " " + arguments;
}

// True when every non-blank line is one of the known banner, summary or empty-label lines; any
// other line is a finding, and empty output passes.
bool OnlyLabelNotes(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // The version banner and the summary line are not findings.
    if (line.rfind("fsck.fat ", 0) == 0) continue;
    if (line.find(" files, ") != std::string::npos) continue;
    if (line.find("Checking we can access the last sector") != std::string::npos) continue;
    // An empty volume label is the one finding allowed: fsck.fat calls it
    // invalid and would remove it, and exits with 1 for that alone.
    if (line == "Label '' stored in boot sector is not valid.") continue;
    if (line == "  Auto-removing label from boot sector.") continue;
    if (line == "Leaving filesystem unchanged.") continue;
    return false;
  }
  return true;
}

// fsck.fat checks whole files: a volume inside a larger image is copied out,
// its holes kept (only the data extents are read). Returns `image` itself for
// offset 0, an empty path on failure.
std::filesystem::path VolumeOf(const std::filesystem::path& image, uint64_t offset) {
  // Callers only delete the returned path when offset is non-zero, so the image itself is never
  // removed.
  if (offset == 0) return image;
  const std::filesystem::path volume = image.string() + ".volume";
  const int in = ::open(image.c_str(), O_RDONLY);
  if (in < 0) return {};
  const int out = ::open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = out >= 0;
  const off_t end = ok ? ::lseek(in, 0, SEEK_END) : -1;
  // Sizing the copy up front leaves every range that is never written as a hole that reads as
  // zeros; an offset past the end of the image fails here.
  ok = ok && end >= off_t(offset) && ::ftruncate(out, end - off_t(offset)) == 0;
  std::vector<char> chunk(1 << 20);
  off_t at = off_t(offset);
  while (ok && at < end) {
    // SEEK_DATA finds the next data extent at or after at, and SEEK_HOLE finds its end, which may
    // be the end of the file. With offset 1 MiB, data at 1.5 MiB lands at 0.5 MiB in the copy.
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    for (off_t p = data; ok && p < hole;) {
      const ssize_t got =
          ::pread(in, chunk.data(), size_t(std::min<off_t>(hole - p, chunk.size())), p);
      // A zero-length or failed read, or a short write, ends the copy as a failure.
      ok = got > 0 && ::pwrite(out, chunk.data(), size_t(got), p - off_t(offset)) == got;
      p += got > 0 ? got : 0;
    }
    at = hole;
  }
  ::close(in);
  if (out >= 0) ::close(out);
  // A partial copy is deleted so that no half-written volume is left behind.
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(volume, ignored);
    return {};
  }
  return volume;
}

// fsck.fat -n on a whole volume file: an empty string when it reported
// nothing but an empty volume label, else its exit status and output.
std::string FsckFindings(const std::filesystem::path& volume) {
  const Run fsck = RunCommand("fsck.fat -n " + Quote(volume.string()));
  // A status above 1 is a finding even when the output holds only label notes.
  if (fsck.status <= 1 && OnlyLabelNotes(fsck.output)) return "";
  return "(exit " + std::to_string(fsck.status) + "):\n" + fsck.output;
}

}  // namespace

bool FatToolsAvailable() {
  // The && chain stops at the first missing tool, so status 0 means all three were found.
  return RunCommand("command -v fsck.fat && command -v mdir && command -v mcopy").status == 0;
}

std::string FatTypeOf(const std::filesystem::path& image, uint64_t offset) {
  const std::filesystem::path volume = VolumeOf(image, offset);
  if (volume.empty()) return "";
  const Run run = RunCommand("fsck.fat -n -v " + Quote(volume.string()));
  if (offset != 0) {
    std::error_code ignored;
    std::filesystem::remove(volume, ignored);
  }
  // Searches the verbose output for the entry width, trying 12, 16 and 32 in that order; the first
  // match wins.
  for (const char* bits : {"12", "16", "32"}) {
    if (run.output.find(std::string("FATs, ") + bits + " bit entries") != std::string::npos) {
      return std::string("FAT") + bits;
    }
  }
  return "";
}

std::string FsckFatVolume(const std::filesystem::path& image, uint64_t offset) {
  const std::filesystem::path volume = VolumeOf(image, offset);
  if (volume.empty()) return "cannot cut the volume out of " + image.string();
  const std::string findings = FsckFindings(volume);
  if (offset != 0) {
    std::error_code ignored;
    std::filesystem::remove(volume, ignored);
  }
  return findings.empty() ? "" : "fsck.fat -n " + findings;
}

std::string CheckFatVolume(const std::filesystem::path& image, uint64_t offset) {
  const std::filesystem::path volume = VolumeOf(image, offset);
  if (volume.empty()) return "cannot cut the volume out of " + image.string();
  // Empty when the volume is the image itself, so the cleanup at the end never deletes the
  // caller's image.
  const std::filesystem::path extracted = offset != 0 ? volume : std::filesystem::path();
  std::string problems;
  if (const std::string findings = FsckFindings(volume); !findings.empty()) {
    problems += "fsck.fat -n " + findings;
  }

  const Run dir = RunCommand(Mtools("mdir", "-i " + Quote(volume.string()) + " ::"));
  // A volume that passes has no label and no files; anything else in the listing is reported.
  if (dir.status != 0 || dir.output.find("has no label") == std::string::npos ||
      dir.output.find("No files") == std::string::npos) {
    problems += "mdir (exit " + std::to_string(dir.status) + "):\n" + dir.output;
  }

  const std::filesystem::path in = volume.string() + ".in.txt";
  const std::filesystem::path out = volume.string() + ".out.txt";
  std::string content;
  // 2000 lines of 25 to 29 bytes each, 56,890 bytes in all, so the file spans many 512-byte
  // sectors.
  for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i) + " of the copied file\n";
  std::ofstream(in, std::ios::binary) << content;
  const Run copyIn = RunCommand(
      Mtools("mcopy", "-i " + Quote(volume.string()) + " " + Quote(in.string()) + " ::/HELLO.TXT"));
  const Run copyOut = RunCommand(
      Mtools("mcopy", "-n -i " + Quote(volume.string()) + " ::/HELLO.TXT " + Quote(out.string())));
  std::ifstream back(out, std::ios::binary);
  const std::string readBack((std::istreambuf_iterator<char>(back)), {});
  // Any mcopy output, even a warning with exit status 0, counts as a failed round trip.
  if (copyIn.status != 0 || copyOut.status != 0 || readBack != content || !copyIn.output.empty() ||
      !copyOut.output.empty()) {
    problems += "mcopy round trip failed:\n" + copyIn.output + copyOut.output;
  }
  // The second fsck checks that the write left the file system consistent.
  if (const std::string findings = FsckFindings(volume); !findings.empty()) {
    problems += "fsck.fat -n after the copy " + findings;
  }
  std::error_code ignored;
  std::filesystem::remove(in, ignored);
  std::filesystem::remove(out, ignored);
  if (!extracted.empty()) std::filesystem::remove(extracted, ignored);
  return problems;
}

}  // namespace vlyn::test
