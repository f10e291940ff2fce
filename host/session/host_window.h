// The host's main window: owner of the module's dialogs, showing the image.
#pragma once

#include "host/images/image_file.h"

// A visible top-level window titled `title` that draws the image scaled to
// fit; 0 when no window can be made (no display).
void* CreateHostWindow(const Image* image, const char* title);
void DestroyHostWindow(void* window);
// Before the first window of a command that shows one: when the desktop
// this process starts on cannot show windows although a display is given
// (under Wine, a desktop first used without a display keeps that for the
// life of its server), this thread moves to a desktop of its own, which
// shows them on the display given.
void UseDesktopThatShows();
// The question whether the desktop shows windows is asked of a process of
// its own, since asking loads the asker's display driver for that desktop:
// qfhost with kDesktopProbe alone answers with its exit code.
constexpr const wchar_t* kDesktopProbe = L"--desktop-probe";
constexpr int kDesktopShowsNothing = 1;
int AnswerDesktopProbe();
