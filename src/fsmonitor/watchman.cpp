/*
 * Runs one Watchman client process per command and turns what it prints into either an Answer tree
 * or a one-line failure. ask passes the client socket, state, log and pid paths under the state
 * folder, writes the JSON command to its standard input, and decodes BSER from its standard
 * output. A failed run, unreadable output, a non-object answer or an "error" field each becomes a
 * Failure. lastLine condenses client text into that line. jsonString builds the command strings
 * that callers pass in.
 */
#include "fsmonitor/watchman.h"

#include "platform/platform.h"

namespace fsmonitor {

namespace {

// The last line of what the client printed that has anything in it, as one short line: the
// client writes its complaints there ("unable to talk to your watchman ...").
std::string lastLine(std::string_view out) {
  constexpr size_t kLongest = 200;
  // Worked example: "x\nunable to talk\r\n" is trimmed to "x\nunable to talk", and only "unable to
  // talk" is kept.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.remove_suffix(1);
  }
  const size_t start = out.find_last_of('\n');
  if (start != std::string_view::npos) {
    out.remove_prefix(start + 1);
  }
  std::string line;
  // The text is cut to 200 bytes before control bytes become spaces, so multi-byte UTF-8 may be
  // split at the cut.
  for (char c : out.substr(0, kLongest)) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
  return line;
}

}  // namespace

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xf];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string stateDirectory() {
  std::string tmp = platform::lookupEnv("TMPDIR").value_or("");
  // An empty or relative TMPDIR falls back to /tmp, so the socket path is always absolute.
  if (tmp.empty() || tmp[0] != '/') {
    tmp = "/tmp";
  }
  return platform::joinPath(tmp, "treekeeper-watchman-" + platform::userId());
}

Answer ask(const Watchman& watchman, const std::string& command) {
  Answer answer;
  // The command in JSON on standard input; the answer in BSER, which carries names exactly.
  platform::ChildOptions options;
  options.input = command;
  options.timeLimit = watchman.timeLimit;
  const std::string& state = watchman.stateDir;
  // The client is pointed at fixed paths in the state folder, so every command of this user and
  // instance reaches the same daemon.
  platform::ChildResult child = platform::runChild(
      watchman.program,
      {"watchman", "--sockname=" + state + "/sock", "--statefile=" + state + "/state",
       "--logfile=" + state + "/log", "--pidfile=" + state + "/pid", "--json-command",
       "--output-encoding=bser"},
      watchman.dir, watchman.env, options);
  if (child.err) {
    std::string why = child.err.description();
    const std::string line = lastLine(child.out.view());
    if (!line.empty()) {
      why += ": " + line;
    }
    answer.err = Failure::of(why);
    return answer;
  }
  bser::DecodeResult decoded = bser::decode(child.out.view());
  if (decoded.err) {
    std::string why = "unreadable answer: " + decoded.err.description();
    const std::string line = lastLine(child.out.view());
    // Output that starts with a NUL is BSER rather than the client's text, so its last line is not
    // appended.
    if (!line.empty() && child.out.view()[0] != '\0') {
      why += ": " + line;
    }
    answer.err = Failure::of(why);
    return answer;
  }
  if (decoded.value.kind != bser::Value::Kind::Object) {
    answer.err = Failure::of("unreadable answer: not an object");
    return answer;
  }
  if (const bser::Value* error = decoded.value.find("error")) {
    // Watchman's error text is condensed like client output; a non-string error still fails, with
    // a fixed text.
    answer.err = Failure::of(error->kind == bser::Value::Kind::String ? lastLine(error->text)
                                                                      : "error of no text");
    return answer;
  }
  answer.value = std::move(decoded.value);
  return answer;
}

}  // namespace fsmonitor
