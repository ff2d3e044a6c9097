// Runs the vlynctl program as a person or a script would, against a
// throw-away emulated player, and hands back its exit code and output.
#ifndef VLYN_TESTS_VLYNCTL_RUN_H
#define VLYN_TESTS_VLYNCTL_RUN_H

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace vlyn::test {

struct ToolRun {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  nlohmann::json json() const { return nlohmann::json::parse(out); }
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `vlynctl <arguments>` with the environment the test set up (a
// TempPlayer points VLYN_PLAYER and VLYN_REGISTRY at its directory).
inline ToolRun RunVlynctl(const std::string& arguments) {
  const std::filesystem::path errFile =
      std::filesystem::temp_directory_path() / ("vlynctl-test-err-" + std::to_string(getpid()));
  const std::string command =
      std::string(VLYNCTL_PATH) + " " + arguments + " 2>" + errFile.string();
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = ReadText(errFile);
  std::filesystem::remove(errFile);
  return run;
}

inline std::string Describe(const ToolRun& run) {
  return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

}  // namespace vlyn::test

#endif  // VLYN_TESTS_VLYNCTL_RUN_H
