// Resource identifiers of Uninstaller.exe (shared by the code and its .rc).
#pragma once

#define IDS_CANNOT_LAUNCH 1
#define IDS_CAPTION 2

#define IDI_LAUNCHER_16_COLOUR 132
#define IDI_LAUNCHER 133
