// A process without the host: loading the add-on must fail.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantor_wine_nohost <add-on file>\n");
    return 2;
  }
  HMODULE module = ::LoadLibraryW(argv[1]);
  if (module != nullptr) {
    std::fprintf(stderr, "the add-on loaded into a process without the host\n");
    ::FreeLibrary(module);
    return 1;
  }
  std::printf("the add-on refused to load without the host\n");
  return 0;
}
