// A DLL that does nothing: the baseline of the add-on's attach time.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
