// Identifiers of the program's resources and of the controls of its dialogs.
// Read by the C++ code and by the resource compiler (plain #define lines only).
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// System-menu command
#define IDM_ABOUTBOX 0x0010

// Dialogs and strings
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDS_SCRIPT_HDD 103
#define IDS_SCRIPT_ZIP 104
#define IDS_SCRIPT_RESTORE 105

// Icon group and pictures of the animation area (type "GIF")
#define IDR_MAINFRAME 128
#define IDR_GIF_WORKING 145
#define IDR_GIF_SUCCESS 212
#define IDR_GIF_IDLE 217
#define IDR_GIF_EJECT 220

// Bitmaps
#define IDB_BACKGROUND 173
#define IDB_UPDATE 205
#define IDB_UPDATE_PRESSED 219
#define IDB_REFRESH_PRESSED 221
#define IDB_MAKE 222
#define IDB_MAKE_PRESSED 223
#define IDB_RESTORE 224
#define IDB_RESTORE_PRESSED 225
#define IDB_EXIT 226
#define IDB_EXIT_PRESSED 227
#define IDB_REFRESH 228

// Controls of IDD_MAIN
#define IDC_EXPLORER1 1000
#define IDC_REFRESH 1003
#define IDC_MODE_HDD 1004
#define IDC_MODE_ZIP 1005
#define IDC_MAKE 1007
#define IDC_RESTORE 1008
#define IDC_ANIMATION 1009
#define IDC_DISK_LIST 1016
#define IDC_HDD_SUPPORT 1017
#define IDC_EXIT 1019
#define IDC_STATUS 1031
#define IDC_UPDATE 1040
