#pragma once
// Everything the link test shows: a framed title and the preferences as read. printf only,
// bytes as they are; the console's code page is left alone (in 437 the frame bytes draw a
// double-line box).
#include "preferences/preferences.h"

void PrintBanner();

// found: whether preferences.ini opened. Each value is printed exactly as stored, a line feed
// at its end included.
void PrintPreferences(bool found, const Preferences& preferences);
