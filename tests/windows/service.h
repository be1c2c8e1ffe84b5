#pragma once

// The service binary run as a child process, as a user would run it, and its log read back.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows_detail.h"
#include "win_support.h"

namespace win_support {

using Lines = std::vector<std::string>;

// This process's environment plus `settings` (a later entry of a name wins; a bare NAME without
// "=" removes that variable), as a block for CreateProcessW.
inline std::wstring environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::wstring> env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    env.emplace_back(p);
  }
  FreeEnvironmentStringsW(block);
  for (const std::string& s : settings) {
    env.push_back(platform::windows::widen(s));
  }
  env = platform::windows::adjustEnvironment(env, L"");
  for (const std::string& s : settings) {
    if (s.find('=') == std::string::npos) {
      const std::wstring name = platform::windows::widen(s);
      std::erase_if(env, [&](const std::wstring& e) {
        const std::wstring entryName = e.substr(0, e.find(L'=', 1));
        return CompareStringOrdinal(entryName.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
      });
    }
  }
  std::wstring envBlock;
  for (const std::wstring& e : env) {
    envBlock += e + L'\0';
  }
  envBlock += L'\0';
  return envBlock;
}

// The service in `workDir` with its environment plus `settings` and the command line's
// `arguments` after its name; standard output and standard error go to files beside main.log.
class Service {
 public:
  Service(const std::string& workDir, const std::vector<std::string>& settings,
          DWORD creationFlags = 0, const std::wstring& arguments = L"")
      : workDir_(workDir) {
    std::wstring envBlock = environmentWith(settings);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const std::string& name) {
      return CreateFileW(platform::windows::widen(capture(name)).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = open("stdout"), err = open("stderr");
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = nullptr;
    info.hStdOutput = out;
    info.hStdError = err;
    std::wstring app = platform::windows::widen(hostPath(TREEKEEPER_EXE));
    std::wstring cmd = arguments.empty() ? L"treekeeper" : L"treekeeper " + arguments;
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | creationFlags, envBlock.data(),
                        platform::windows::widen(workDir_).c_str(), &info, &process_)) {
      ADD_FAILURE() << "could not start " << hostPath(TREEKEEPER_EXE);
    }
    CloseHandle(out);
    CloseHandle(err);
  }
  ~Service() {
    stop();
    DeleteFileW(platform::windows::widen(capture("stdout")).c_str());
    DeleteFileW(platform::windows::widen(capture("stderr")).c_str());
  }

  std::string log() const { return readFile(workDir_ + "\\main.log"); }
  std::string stdErr() const { return readFile(capture("stderr")); }
  std::string stdOut() const { return readFile(capture("stdout")); }

  bool waitForLog(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The exit status once the process has ended on its own; -1 if it did not within a minute.
  long waitForExit() {
    if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
  }

  void stop() {
    if (process_.hProcess == nullptr) {
      return;
    }
    TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
  }

 private:
  std::string capture(const std::string& name) const { return workDir_ + "\\" + name + ".txt"; }

  std::string workDir_;
  PROCESS_INFORMATION process_{};
};

inline const std::string kErrorTag = "\x1b[0;101mERROR:\x1b[0m ";

// The log's lines as written, without their line feeds.
inline Lines rawLines(const std::string& log) {
  Lines lines;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    lines.push_back(log.substr(at, end - at));
    at = end == std::string::npos ? log.size() : end + 1;
  }
  return lines;
}

// The log's lines with their headers taken off ("ERROR: " marks an error line).
inline Lines messages(const std::string& log) {
  Lines lines;
  for (const std::string& line : rawLines(log)) {
    if (line.starts_with(kErrorTag) && line.size() >= kErrorTag.size() + 20) {
      lines.push_back("ERROR: " + line.substr(kErrorTag.size() + 20));  // date, time, space
    } else if (line.size() >= 16 && line[2] == ':' && line[8] == '.' && line[15] == ' ') {
      lines.push_back(line.substr(16));
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace win_support
