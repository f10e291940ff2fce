// The editor's Load and Save buttons: a settings file chosen with the
// system's file dialogs, which open in the module's own folder.
#pragma once

#include <windows.h>

void SaveSettings(HWND window);
void LoadSettings(HWND window);

// The file types of the dialogs from message 2000, its last character the
// separator; null when the message cannot be loaded.
char* LoadFilterList(char* buffer, int size);
// The module's own folder with its trailing backslash; null when the
// module's file name cannot be had.
char* ModuleDirectory(char* buffer, int size);
