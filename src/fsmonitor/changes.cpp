#include "fsmonitor/changes.h"

namespace fsmonitor {

namespace {

// Watchman's answer to a query for a root it does not watch (4.9: "unable to resolve root R:
// directory R is not watched").
bool notWatched(const Failure& err) {
  return err.description().find("is not watched") != std::string::npos;
}

Failure clockOf(const bser::Value& answer, std::string& clock) {
  const bser::Value* value = answer.find("clock");
  if (value == nullptr || value->kind != bser::Value::Kind::String || value->text.empty() ||
      value->text.find('\0') != std::string::npos) {
    return Failure::of("unreadable answer: no clock");
  }
  clock = value->text;
  return {};
}

// Starts watching the root (nothing new when it is watched already) and takes its clock.
Changes startOver(const Watchman& watchman, const std::string& root) {
  Changes changes;
  changes.everything = true;
  const std::string quotedRoot = jsonString(root);
  Answer watched = ask(watchman, "[\"watch\"," + quotedRoot + "]");
  if (watched.err) {
    changes.err = watched.err;
    return changes;
  }
  Answer clock = ask(watchman, "[\"clock\"," + quotedRoot + "]");
  changes.err = clock.err ? clock.err : clockOf(clock.value, changes.clock);
  return changes;
}

}  // namespace

bool isWatchmanClock(const std::string& token) {
  constexpr size_t kLongest = 200;
  if (token.size() < 3 || token.size() > kLongest || token.compare(0, 2, "c:") != 0) {
    return false;
  }
  bool digit = false;  // whether the current field has one
  for (size_t i = 2; i < token.size(); ++i) {
    if (token[i] >= '0' && token[i] <= '9') {
      digit = true;
    } else if (token[i] == ':' && digit) {
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

Changes changesSince(const Watchman& watchman, const std::string& root, const std::string& token) {
  if (!isWatchmanClock(token)) {
    return startOver(watchman, root);
  }
  // Everything but the repository's own folder (or the file that points to it); what changed
  // since the token, deleted entries included, with the names alone; and no list of every file
  // when Watchman cannot answer since that token (it has restarted), which would cost its
  // memory and Git's time for nothing.
  const std::string command = "[\"query\"," + jsonString(root) +
                              ",{\"since\":" + jsonString(token) +
                              ",\"fields\":[\"name\"],\"empty_on_fresh_instance\":true,"
                              "\"expression\":[\"not\",[\"anyof\",[\"dirname\",\".git\"],"
                              "[\"name\",\".git\",\"wholename\"]]]}]";
  Answer answer = ask(watchman, command);
  if (answer.err) {
    if (notWatched(answer.err)) {
      return startOver(watchman, root);
    }
    return {"", {}, false, answer.err};
  }
  Changes changes;
  changes.err = clockOf(answer.value, changes.clock);
  if (changes.err) {
    return changes;
  }
  const bser::Value* fresh = answer.value.find("is_fresh_instance");
  if (fresh != nullptr && fresh->kind == bser::Value::Kind::Boolean && fresh->boolean) {
    changes.everything = true;
    return changes;
  }
  const bser::Value* files = answer.value.find("files");
  if (files == nullptr || files->kind != bser::Value::Kind::Array) {
    changes.err = Failure::of("unreadable answer: no files");
    return changes;
  }
  changes.paths.reserve(files->items.size());
  for (const bser::Value& file : files->items) {
    // With one field Watchman gives each file as that field's value, the name.
    if (file.kind != bser::Value::Kind::String || file.text.empty() ||
        file.text.find('\0') != std::string::npos) {
      changes.err = Failure::of("unreadable answer: a file without a name");
      return changes;
    }
    changes.paths.push_back(file.text);
  }
  return changes;
}

}  // namespace fsmonitor
