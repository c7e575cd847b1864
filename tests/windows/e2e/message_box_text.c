/* Prints the caption and the text of every message box on the desktop, as UTF-8, one box per
   block: "caption: <caption>", then "text: <text>" (the text may run over several lines). The
   update check's end-to-end test reads the box that the panel shows with it. */
#include <windows.h>

static void write_utf8(const wchar_t* text) {
  char buffer[8192];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof(buffer), NULL, NULL);
  DWORD written = 0;
  if (bytes > 1) {
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, (DWORD)(bytes - 1), &written, NULL);
  }
}

static BOOL CALLBACK print_box(HWND window, LPARAM found) {
  wchar_t class_name[64];
  wchar_t caption[1024];
  wchar_t text[4096];
  /* Message boxes are dialogs; their text is the static control with the id 0xFFFF. */
  if (!GetClassNameW(window, class_name, 64) || lstrcmpW(class_name, L"#32770") != 0) return TRUE;
  if (!IsWindowVisible(window)) return TRUE;
  GetWindowTextW(window, caption, 1024);
  if (!GetDlgItemTextW(window, 0xFFFF, text, 4096)) text[0] = L'\0';
  write_utf8(L"caption: ");
  write_utf8(caption);
  write_utf8(L"\ntext: ");
  write_utf8(text);
  write_utf8(L"\n");
  *(int*)found += 1;
  return TRUE;
}

int main(void) {
  int found = 0;
  EnumWindows(print_box, (LPARAM)&found);
  return found > 0 ? 0 : 1;
}
