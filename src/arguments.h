#pragma once

#include <string>
#include <vector>

// What the program answers when it is started with arguments. It never starts the service
// then, and never touches main.log: a person who types `treekeeper --help` in an instance's
// log folder must not empty the live log, nor start a second service against the default root.
struct ArgumentsAnswer {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// `args` are the arguments after the program's name; there is at least one.
//   --help, -h   the usage on standard output, status 0
//   --version    "treekeeper <version>" on standard output, status 0
//   anything else (or more than one argument): one line that names the first argument not
//   understood, then the usage, on standard error, status 2
ArgumentsAnswer answerArguments(const std::vector<std::string>& args);

// The usage text that --help prints.
std::string usageText();
