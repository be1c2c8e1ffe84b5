/*
 * Turns the arguments given at start into an answer. answerArguments accepts only a lone help or
 * version flag, and both help and the error reuse usageText so they print the same usage. The
 * version comes from TREEKEEPER_VERSION, without which compiling stops here.
 */
#include "arguments.h"

#ifndef TREEKEEPER_VERSION
#error "TREEKEEPER_VERSION must name the version (CMake passes PROJECT_VERSION)"
#endif

std::string usageText() {
  return "Usage: treekeeper [--help | --version]\n"
         "\n"
         "Keeps the Git working tree at ROOT committed. Every SCAN_INTERVAL it removes stale Git\n"
         "locks (.git/index.lock, HEAD.lock and the like), asks `git status -s`, and when Git\n"
         "prints anything stages everything and commits it as \"system\" with the message\n"
         "\"Update\". It runs until it is stopped.\n"
         "\n"
         "Settings, from the environment:\n"
         "  ROOT           the top folder of the working tree (default: /tmp)\n"
         "  SCAN_INTERVAL  the pause between cycles, such as 90s, 5m or 1h30m (default: 1m)\n"
         "\n"
         "Every step is logged on standard output and in main.log in the current directory,\n"
         "which each start empties: start it in a folder outside the tree it keeps.\n"
         "\n"
         "  -h, --help     print this help and exit\n"
         "  --version      print the version and exit\n"
         "\n"
         "More: man treekeeper (on Windows, README-windows.txt beside treekeeper.exe).\n";
}

ArgumentsAnswer answerArguments(const std::vector<std::string>& args) {
  // Only a lone flag counts, so "--help --version" falls through to the error below.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    return {0, usageText(), {}};
  }
  if (args.size() == 1 && args[0] == "--version") {
    return {0, std::string("treekeeper ") + TREEKEEPER_VERSION + "\n", {}};
  }
  // The first argument that is not understood: one of the answers above followed by more, or
  // anything else.
  const std::string& unknown =
      args.size() > 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")
          ? args[1]
          : args[0];
  // For {"--help", "-x"} the unknown argument is "-x"; for {"-x", "--help"} it is "-x" too, giving
  // status 2 with the usage on standard error.
  return {2, {}, "treekeeper: unknown argument: " + unknown + "\n" + usageText()};
}
