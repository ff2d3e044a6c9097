// The command line that starts the product's setup program.
#pragma once

#include <cstddef>

namespace uninstaller {

// Size of the buffer that receives the "Uninstall Folder" value.
constexpr std::size_t kFolderBufferSize = 256;
// The program started in the folder.
constexpr char kSetupName[] = "\\setup.exe";
// Quote, folder text, "\setup.exe", quote, terminating zero.
constexpr std::size_t kCommandLineSize = 1 + kFolderBufferSize + (sizeof kSetupName - 1) + 1 + 1;

// Writes `"<folder>\setup.exe"` (with the quotes) into `commandLine`.
//
// `folder` holds the `folderBytes` bytes the registry returned; the folder text
// ends at the first zero byte among them, or with the last of them. Nothing past
// `folderBytes` is read and nothing past `commandLineSize` is written.
//
// Returns false, leaving `commandLine` an empty string when it has room for one,
// when the value cannot name a folder: more bytes than the folder buffer holds,
// a value that fills the whole buffer without a terminating zero (it did not fit
// with its terminator), a quote character (it would end the quoted program path
// early), or a command line longer than `commandLineSize`.
bool FormSetupCommandLine(const char* folder, std::size_t folderBytes, char* commandLine,
                          std::size_t commandLineSize);

}  // namespace uninstaller
