// vantor-testhost.exe: a stand-in for the real host. It loads add-on DLLs,
// reports what they registered, prints their log lines and unloads them.
//
//   vantor-testhost.exe [--config FILE] [--refuse-version N] [--null-imgui] ADDON...
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "testhost/testhost.hpp"

namespace {

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

std::wstring BaseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void PrintNewLogLines(const vantor::testhost::TestHost& host, size_t& printed) {
  static const char* kLevels[] = {"?", "error", "warning", "info", "debug"};
  for (; printed < host.log().size(); ++printed) {
    const auto& entry = host.log()[printed];
    const int level = entry.level >= 1 && entry.level <= 4 ? entry.level : 0;
    std::printf("log %s: %s\n", kLevels[level], entry.text.c_str());
  }
}

int Usage() {
  std::fprintf(stderr, "usage: vantor-testhost [--config FILE] [--refuse-version N] [--null-imgui] ADDON...\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  vantor::testhost::Options options;
  std::vector<std::wstring> addons;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--config" && i + 1 < argc) {
      options.config_path = Narrow(argv[++i]);
    } else if (arg == L"--refuse-version" && i + 1 < argc) {
      options.refused_versions.insert(static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 10)));
    } else if (arg == L"--null-imgui") {
      options.null_imgui_table = true;
    } else if (arg.rfind(L"--", 0) == 0) {
      std::fprintf(stderr, "unknown option: %s\n", Narrow(arg).c_str());
      return Usage();
    } else {
      addons.push_back(arg);
    }
  }
  if (addons.empty()) return Usage();

  vantor::testhost::TestHost host(options);
  size_t printed = 0;
  std::vector<HMODULE> loaded;
  int failures = 0;
  for (const auto& path : addons) {
    std::printf("loading: %s\n", Narrow(path).c_str());
    HMODULE module = ::LoadLibraryW(path.c_str());
    PrintNewLogLines(host, printed);
    if (module == nullptr) {
      std::printf("load failed: %s (error %lu)\n", Narrow(BaseName(path)).c_str(), ::GetLastError());
      ++failures;
      continue;
    }
    loaded.push_back(module);
    for (const auto& registration : host.registrations()) {
      if (registration.module != module) continue;
      std::printf("registered: %s version %u\n",
                  Narrow(BaseName(vantor::platform::ModuleFileName(module))).c_str(), registration.api_version);
    }
    for (const char* symbol : {"NAME", "DESCRIPTION"}) {
      auto* text = reinterpret_cast<const char* const*>(::GetProcAddress(module, symbol));
      std::printf("%s: %s\n", symbol, text != nullptr && *text != nullptr ? *text : "(missing)");
    }
    std::printf("event handlers: %zu, overlays: %zu\n", host.handlers().size(), host.overlays().size());
  }
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) ::FreeLibrary(*it);
  PrintNewLogLines(host, printed);
  std::printf("unloaded: %zu add-ons registered, %zu event handlers, %zu overlays\n", host.registrations().size(),
              host.handlers().size(), host.overlays().size());
  return failures == 0 ? 0 : 1;
}
