// A stand-in for git.exe in the Windows tests. Every call is appended to %FAKE_GIT_CTL%\calls
// as "working directory|arg|arg...", and whether it had a console window to
// %FAKE_GIT_CTL%\consoles ("console" or "none"). For a command named status, add, user.name,
// user.email or commit it prints the file <name>.out there and exits with the code in
// <name>.code when those exist. With FAKE_GIT_PRINT_ENV set it prints its environment instead,
// a line an entry. Started from the folder it lies in (a git.exe planted in the repository),
// it only leaves the file "planted-git-ran" there and fails.

#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string narrow(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void writeOut(const std::string& text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

}  // namespace

int main() {
  wchar_t self[1024], cwd[1024];
  GetModuleFileNameW(nullptr, self, 1024);
  GetCurrentDirectoryW(1024, cwd);
  std::wstring selfDir(self);
  selfDir = selfDir.substr(0, selfDir.find_last_of(L'\\'));
  std::wstring here(cwd);
  if (!here.empty() && here.back() == L'\\') {
    here.pop_back();
  }
  if (CompareStringOrdinal(selfDir.c_str(), -1, here.c_str(), -1, TRUE) == CSTR_EQUAL) {
    std::ofstream(narrow(cwd) + "\\planted-git-ran") << "ran\n";
    return 99;
  }
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (GetEnvironmentVariableW(L"FAKE_GIT_PRINT_ENV", nullptr, 0) != 0) {
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      writeOut(narrow(p) + "\n");
    }
    return 0;
  }
  wchar_t ctlBuffer[1024];
  if (GetEnvironmentVariableW(L"FAKE_GIT_CTL", ctlBuffer, 1024) == 0) {
    return 0;
  }
  const std::string ctl = narrow(ctlBuffer);
  std::ofstream(ctl + "\\consoles", std::ios::app | std::ios::binary)
      << (GetConsoleWindow() != nullptr ? "console" : "none") << "\n";
  std::string call = narrow(cwd);
  for (int i = 1; i < argc; ++i) {
    call += "|" + narrow(argv[i]);
  }
  std::ofstream(ctl + "\\calls", std::ios::app | std::ios::binary) << call << "\n";

  std::string name = argc > 1 ? narrow(argv[1]) : "";
  if (name == "config" && argc > 2) {
    name = narrow(argv[2]);
  }
  std::ifstream out(ctl + "\\" + name + ".out", std::ios::binary);
  if (out) {
    std::stringstream content;
    content << out.rdbuf();
    writeOut(content.str());
  }
  std::ifstream code(ctl + "\\" + name + ".code");
  unsigned long value = 0;
  if (code >> value) {
    ExitProcess(static_cast<UINT>(value));
  }
  return 0;
}
