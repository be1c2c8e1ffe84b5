#pragma once

// Helpers for the Windows tests: temporary folders, files, and paths of the build's programs.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace win_support {

// A path given by the build (a Unix path when cross-built) as Windows sees it under Wine.
inline std::string hostPath(std::string path) {
  if (!path.empty() && path.front() == '/') {
    path = "Z:" + path;
  }
  for (char& c : path) {
    c = c == '/' ? '\\' : c;
  }
  return path;
}

class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    path_ = std::filesystem::path(base) / ("treekeeper-" + std::to_string(GetCurrentProcessId()) +
                                           "-" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void setVariable(const char* name, const char* value) {
  SetEnvironmentVariableA(name, value);
}

inline bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Under Wine only: runs `command` (no double quotes in it) with the host's /bin/sh in `dir`, for
// entries that only the host can make or remove without opening them (a FIFO, a symbolic
// link). Wine gives no handle to wait on for a host program, so the command leaves a mark when
// it is done, and that is waited for. False when it did not run to its end.
inline bool runOnHost(const std::string& command, const std::string& dir) {
  if (!underWine()) {
    return false;
  }
  const std::string mark = dir + "\\host-command-done";
  std::wstring line = L"/bin/sh -c \"" +
                      std::filesystem::path(command + "; : >host-command-done").wstring() + L"\"";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      std::filesystem::path(dir).wstring().c_str(), &info, &process)) {
    return false;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  for (int i = 0; i < 3000; ++i) {
    if (DeleteFileA(mark.c_str())) {
      return true;
    }
    Sleep(10);
  }
  return false;
}

}  // namespace win_support
