// UlvoHubBridge: a windowless per-user program. On Windows the entry is
// wWinMain in the GUI subsystem; here main calls the same entry.
#include "startup.h"

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return ulvo::bridge::RunBridge(); }

int main() { return wWinMain(nullptr, nullptr, nullptr, 0); }
